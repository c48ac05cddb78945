#include "ui/home/main_column.h"

#include "ui/chat/chat_screen.h"
#include "ui/common/app_scope.h"
#include "ui/common/pages.h"
#include "ui/kit/frame.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"
#include "ui/voice/call_panel.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace zendrel {

// ---- The call panel's height ---------------------------------------------------------

qreal callPanelCap(qreal available) {
    return std::max(callPanelMinHeight, available - 200);
}

qreal callPanelHeight(const CallPanelSizing& s) {
    if (!s.visible) return 0;
    if (!s.narrowOpen || s.chatHidden) return s.available;
    if (s.minimised) return callPanelHeaderHeight;
    const qreal wanted = s.dragged.value_or(s.saved.value_or(0.55 * s.available));
    return std::clamp(wanted, callPanelMinHeight, callPanelCap(s.available));
}

// ---- Pages of the main column ----------------------------------------------------------

void PagesFlag::set(bool value) {
    if (value == _value) return;
    _value = value;
    Q_EMIT valueChanged(value);
}

PagesFlag& mainColumnPages() {
    static PagesFlag* flag = new PagesFlag(QCoreApplication::instance());
    return *flag;
}

bool pageOpen() {
    PageNavigator* nav = mainColumnNav().navigator();
    return nav && nav->canPop();
}

MainColumnPages::MainColumnPages(QObject* parent) : QObject(parent) {}

void MainColumnPages::observe(PageNavigator* navigator) {
    if (_navigator) disconnect(_navigator, nullptr, this, nullptr);
    _navigator = navigator;
    if (!navigator) return;
    connect(navigator, &PageNavigator::routesChanged, this, [this] {
        afterFrame(this, [this] { mainColumnPages().set(_navigator && _navigator->canPop()); });
    });
}

// ---- The column ---------------------------------------------------------------------------

namespace {

// The navigator's layer: Tab stays inside it, and the mouse's back button
// pops a page.
class PageLayer : public QWidget {
public:
    explicit PageLayer(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("main-column-pages"));
    }
    PageNavigator* navigator = nullptr;

protected:
    bool focusNextPrevChild(bool next) override { return moveFocusWithin(this, next); }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::BackButton && navigator && navigator->canPop()) {
            event->accept();
            navigator->maybePop();
            return;
        }
        QWidget::mousePressEvent(event);
    }
};

}  // namespace

_MainColumn::_MainColumn(QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent),
      _state(AppScope::read(parent)),
      _observer(new MainColumnPages(this)) {
    reads(aspect::navigation | aspect::call);
    setObjectName(QStringLiteral("main-column"));
    mainColumnPages().set(false);
    auto* layer = new PageLayer(this);
    _pages = layer;
    auto* box = new QVBoxLayout(layer);
    box->setContentsMargins(0, 0, 0, 0);
    _navigator = new PageNavigator(new _ChatArea(layer), {}, layer, &mainColumnNav());
    _navigator->setObjectName(QStringLiteral("main-column-navigator"));
    layer->navigator = _navigator;
    box->addWidget(_navigator);
    _observer->observe(_navigator);
    connect(&mainColumnPages(), &PagesFlag::valueChanged, this, [this](bool pages) {
        place();
        if (!pages) requestRebuild();
    });
    // The open conversation moved by someone else is still the one open: the
    // pages over it stay. Told before the rebuild that would see a new key.
    connect(&_state, &AppState::conversationMoved, this,
            [this](const Narrow& from, const Narrow& to) {
                if (_lastNarrowKey == from.key() && _state.narrow == to) _lastNarrowKey = to.key();
            });
    rebuildNow();
}

_MainColumn::~_MainColumn() {
    // The navigator goes with the column; whether a page is still open is
    // known only once it has.
    afterFrame(QCoreApplication::instance(), [] { mainColumnPages().set(pageOpen()); });
}

void _MainColumn::rebuild() {
    // A view to show: the one last shown for the server, once no page
    // covers it (a conversation opened under a page would be read unseen).
    if (!_state.narrow && !_state.callPanelVisible() && !_state.showingDms && !_restoring &&
        !pageOpen()) {
        _restoring = true;
        afterFrame(this, [this] { restore(); });
    }
    // Another conversation, or none: the pages stacked over the old one go
    // (the open one followed to where it was moved is not another).
    const std::optional<QString> key =
        _state.narrow ? std::optional<QString>(_state.narrow->key()) : std::nullopt;
    if (key != _lastNarrowKey) {
        _lastNarrowKey = key;
        // Not when a conversation page of the column opened it (one opened
        // over the pages, from a notification), nor the column's own restore
        // of the last view, which a page opened meanwhile stays over.
        if (pageOpen() && !_restoring && !(key && shownOnPage(*key)))
            afterFrame(this, [] { closePages(); });
    }
    if (_state.callPanelVisible()) {
        if (!_panel) {
            _panel = new CallPanel(
                _state.narrow.has_value(), [this](qreal dy) { dragBy(dy); }, [this] { dragEnd(); },
                this);
            _panel->show();
        }
        _panel->setWithChat(_state.narrow.has_value());
    } else if (_panel) {
        _panel->hide();
        _panel->deleteLater();
        _panel = nullptr;
        _drag.reset();
    }
    place();
}

bool _MainColumn::shownOnPage(const QString& key) const {
    for (int i = _navigator->depth() - 1; i > 0; --i) {
        if (auto* page = qobject_cast<const ChatScreen*>(_navigator->pageAt(i)))
            return page->narrow().key() == key;
    }
    return false;
}

QCoro::Task<> _MainColumn::restore() {
    QPointer<_MainColumn> self(this);
    // Something was opened meanwhile, or a page came over the column.
    if (_state.narrow || _state.callPanelVisible() || _state.showingDms || pageOpen()) {
        _restoring = false;
        co_return;
    }
    co_await _state.restoreView(_state.serverSlug);
    if (self) self->_restoring = false;
}

void _MainColumn::resizeEvent(QResizeEvent* event) {
    StateScreen::resizeEvent(event);
    place();
}

void _MainColumn::place() {
    const qreal available = height();
    CallPanelSizing sizing;
    sizing.available = available;
    sizing.visible = _state.callPanelVisible();
    sizing.narrowOpen = _state.narrow.has_value();
    sizing.chatHidden = _state.callChatHidden;
    sizing.minimised = _state.callPanelMinimised;
    sizing.dragged = _drag;
    sizing.saved = _state.callPanelHeight;
    _panelHeight = callPanelHeight(sizing);
    const bool pages = mainColumnPages().value();
    const int panel = qRound(_panelHeight);
    if (_panel) {
        _panel->setGeometry(0, 0, width(), panel);
        _panel->setVisible(!pages);
    }
    const int top = pages ? 0 : panel;
    _pages->setGeometry(0, top, width(), std::max(0, height() - top));
}

void _MainColumn::dragBy(qreal dy) {
    const qreal from = _drag.value_or(_panelHeight);
    _drag = std::clamp(from + dy, callPanelMinHeight, callPanelCap(height()));
    place();
}

void _MainColumn::dragEnd() {
    if (!_drag) return;
    const qreal height = *_drag;
    _drag.reset();
    _state.setCallPanelHeight(height);
}

}  // namespace zendrel
