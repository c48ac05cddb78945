#include "ui/home/root.h"

#include "desktop/desktop_scope.h"
#include "desktop/desktop_state.h"
#include "ui/chat/writing_notices.h"
#include "ui/home/home_screen.h"
#include "ui/home/sign_in_screen.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "ui/settings/desktop_frame.h"
#include "ui/voice/ringing.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QThreadPool>
#include <QVBoxLayout>

namespace zendrel {

// ---- Helpers ------------------------------------------------------------------------------

namespace {

void fillHolder(QWidget* holder, QWidget* child) {
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
}

}  // namespace

// ---- Root pages ------------------------------------------------------------------------------

RootPage rootPageFor(const AppState& state) {
    if (state.signingOut) return {RootPage::Kind::splash, QStringLiteral("Signing out…")};
    switch (state.phase) {
        case Phase::signedOut:
            return {RootPage::Kind::signIn, {}};
        case Phase::ready:
            return {RootPage::Kind::home, {}};
        case Phase::offline:
            return {RootPage::Kind::offline, {}};
        case Phase::starting:
            return {RootPage::Kind::splash, {}};
        case Phase::connecting:
            // After "Try again" the old error is still there: no text then.
            if (!state.snapshot && !state.error) {
                return {RootPage::Kind::splash, QStringLiteral("Connecting to the Zendrel…")};
            }
            return {RootPage::Kind::splash, {}};
    }
    return {};
}

namespace {

QLabel* centredLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

}  // namespace

_Splash::_Splash(const QString& text, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("splash"));
    auto* column = new QVBoxLayout(this);
    column->addStretch();
    auto* shield = new Icon(QStringLiteral("shield"), 56, QColor::fromRgba(palette::gold), this);
    shield->setObjectName(QStringLiteral("splash-shield"));
    column->addWidget(shield, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    column->addWidget(makeSpinner(28, QColor::fromRgba(palette::accent), this), 0,
                      Qt::AlignHCenter);
    _text = centredLabel(QString(), this);
    _text->setObjectName(QStringLiteral("splash-text"));
    monoStyle(12).applyTo(_text);
    column->addSpacing(16);
    column->addWidget(_text);
    column->addStretch();
    setText(text);
}

void _Splash::setText(const QString& text) {
    _text->setText(text);
    _text->setVisible(!text.isEmpty());
}

QString _Splash::text() const {
    return _text->text();
}

_Offline::_Offline(AppState& state, QWidget* parent) : StateScreen(&state, parent), _state(state) {
    reads(aspect::session);
    setObjectName(QStringLiteral("offline"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->addStretch();
    column->addWidget(
        new Icon(QStringLiteral("cloud_off"), 56, QColor::fromRgba(palette::muted), this), 0,
        Qt::AlignHCenter);
    column->addSpacing(16);
    _message = centredLabel(QString(), this);
    _message->setObjectName(QStringLiteral("offline-error"));
    column->addWidget(_message);
    column->addSpacing(20);
    auto* retry = new QPushButton(QStringLiteral("Try again"), this);
    retry->setObjectName(QStringLiteral("offline-retry"));
    retry->setProperty("kind", QStringLiteral("filled"));
    connect(retry, &QPushButton::clicked, this, [this] { _state.retry(); });
    column->addWidget(retry, 0, Qt::AlignHCenter);
    auto* signOut = new QPushButton(QStringLiteral("Sign out"), this);
    signOut->setObjectName(QStringLiteral("offline-sign-out"));
    signOut->setProperty("kind", QStringLiteral("text"));
    connect(signOut, &QPushButton::clicked, this, [this] { _state.signOut(); });
    column->addWidget(signOut, 0, Qt::AlignHCenter);
    column->addStretch();
    rebuildNow();
}

void _Offline::rebuild() {
    _message->setText(_state.error.value_or(QStringLiteral("Couldn't reach the Zendrel.")));
}

_Root::_Root(QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent), _state(AppScope::read(parent)) {
    setObjectName(QStringLiteral("root"));
    auto* layout = new QStackedLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Also while pages cover the root, when its own rebuild waits.
    reads(aspect::session);
    connect(&_state, &AppState::changed, this, [this](Aspects changed) {
        if (!(changed & aspect::session)) return;
        // The page at once, so that what the state says right after a change
        // (a notice after signing in) finds the page that shows it.
        rebuildNow();
        if (_state.phase == Phase::ready && !_state.signingOut) return;
        // Pages, sheets and dialogs of a signed-in session go with the connection.
        afterFrame(this, [this] {
            if (PageNavigator* nav = PageNavigator::of(this); nav && nav->canPop()) {
                nav->popUntilFirst();
            }
            while (OverlayRoute* top = OverlayRoute::topOf(this)) top->close();
        });
    });
    rebuildNow();
}

void _Root::rebuild() {
    const RootPage want = rootPageFor(_state);
    if (!_first && want.kind == _shown.kind) {
        if (auto* splash = qobject_cast<_Splash*>(_page)) splash->setText(want.splashText);
        _shown = want;
        return;
    }
    _first = false;
    _shown = want;
    QWidget* next = nullptr;
    switch (want.kind) {
        case RootPage::Kind::signIn:
            if (!_signIn) _signIn = new SignInScreen(this);
            next = _signIn;
            break;
        case RootPage::Kind::home: {
            // The holders first and the screen made inside them: a built
            // screen moved under another parent is styled again, all of it.
            auto* call = new CallWatcher(_state, nullptr, this);
            // Sends and uploads that fail where the member isn't are told here.
            new WritingNotices(_state, call);
            auto* desktop = new DesktopWatcher(nullptr, call);
            desktop->setChild(new HomeScreen(desktop));
            call->setChild(desktop);
            next = call;
            break;
        }
        case RootPage::Kind::offline:
            next = new _Offline(_state, this);
            break;
        case RootPage::Kind::splash:
            next = new _Splash(want.splashText, this);
            break;
    }
    auto* layout = static_cast<QStackedLayout*>(this->layout());
    if (layout->indexOf(next) < 0) layout->addWidget(next);
    layout->setCurrentWidget(next);
    // The sign-in screen waits under the splash of the sign-in it started: a
    // failed sign-in brings it back with what was typed.
    if (_signIn && want.kind != RootPage::Kind::signIn && want.kind != RootPage::Kind::splash) {
        if (_page == _signIn) _page = nullptr;
        _drop(_signIn);
        _signIn = nullptr;
    }
    if (_page && _page != next && _page != _signIn) _drop(_page);
    _page = next;
}

void _Root::_drop(QWidget* page) {
    static_cast<QStackedLayout*>(layout())->removeWidget(page);
    page->hide();
    page->deleteLater();
}

// ---- The application --------------------------------------------------------------------------

ClientParts::ClientParts() = default;
ClientParts::ClientParts(ClientParts&&) noexcept = default;
ClientParts::~ClientParts() {
    // The state and the desktop layer use the others; they go first.
    desktop.reset();
    updater.reset();
    state.reset();
    backend.reset();
    shell.reset();
    clock.reset();
}

ZendrelApp::ZendrelApp(ClientParts parts, QWidget* parent)
    : ZendrelApp(*parts.state, parts.desktop.get(), parent) {
    _parts = std::make_unique<ClientParts>(std::move(parts));
}

ZendrelApp::ZendrelApp(AppState& state, DesktopState* desktop, QWidget* parent)
    : QWidget(parent), _state(state), _desktop(desktop) {
    setObjectName(QStringLiteral("zendrel-app"));
    setWindowTitle(title);
    setAutoFillBackground(true);

    // The navigator is made first, with a placeholder page: _Root finds the
    // state through the scope, which has to be above it already.
    auto* holder = new QWidget;
    _navigator = new PageNavigator(holder);
    _navigator->setObjectName(QStringLiteral("app-navigator"));
    // Sheets, dialogs and popovers open over the navigator, inside the scopes,
    // and go with this view (never on the host's window around it).
    QWidget* content = new OverlayLayer(_navigator);
    if (_desktop) content = new DesktopFrame(content);
    content = new AppScope(_state, content);
    if (_desktop) content = new DesktopScope(*_desktop, content);
    _content = content;
    fillHolder(this, content);
    fillHolder(holder, _root = new _Root(holder));

    _toasts = new ToastHost(this, _state.clock);

    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &ZendrelApp::lifecycleChanged);
    qApp->installEventFilter(this);
    // The picture formats' plugins are loaded at their first use, some 10 ms
    // of linking: here on a pooled thread rather than by the first avatar on
    // this one, while the home screen is made.
    QThreadPool::globalInstance()->start([] { QImageReader::supportedImageFormats(); });
}

bool ZendrelApp::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
            _state.noteInput();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

ZendrelApp::~ZendrelApp() {
    // Every page before the objects they show.
    delete _toasts;
    delete _content;
    _parts.reset();
}

void ZendrelApp::lifecycleChanged(Qt::ApplicationState state) {
    _state.setForeground(state == Qt::ApplicationActive);
}

}  // namespace zendrel
