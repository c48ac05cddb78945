#include "ui/home/sign_in_screen.h"

#include "api/zendrel_api.h"
#include "ui/common/app_scope.h"
#include "ui/common/util.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/load.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/theme.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QUrl>
#include <QVBoxLayout>

namespace zendrel {

namespace {

constexpr int kColumnWidth = 380;
// "•" for each hidden character.
const QString kHiddenStyle = QStringLiteral("QLineEdit { lineedit-password-character: 8226; }");

// A scrolling page whose content is one centred column at most width wide.
QVBoxLayout* centredColumn(QWidget* page, int width) {
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget;
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(24, 24, 24, 24);
    auto* column = new QWidget(inner);
    column->setMaximumWidth(width);
    row->addStretch();
    row->addWidget(column, 1);
    row->addStretch();
    scroll->setWidget(inner);
    outer->addWidget(scroll);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    return layout;
}

QLineEdit* field(const QString& key, const QString& hint, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(key);
    edit->setPlaceholderText(hint);
    return edit;
}

void leadingIcon(QLineEdit* edit, const QString& icon) {
    edit->addAction(QIcon(Icon::pixmap(icon, 18, rgba(palette::muted), edit->devicePixelRatioF())),
                    QLineEdit::LeadingPosition);
}

QPushButton* button(const QString& key, const QString& text, const char* kind, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(key);
    b->setProperty("kind", QLatin1String(kind));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QLabel* note(const QString& text, QWidget* parent, qreal size = 12) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    TextStyle{faceFont(outfitFamilies, size), rgba(palette::muted)}.applyTo(label);
    return label;
}

// The network's mark, drawn from its SVG at the size it is shown.
class Logo : public QWidget {
public:
    explicit Logo(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("sign-in-logo"));
        setFixedSize(96, 96);
        _svg.load(QStringLiteral("assets:images/zendrel_logo.svg"));
    }
    bool loaded() const { return _svg.isValid(); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!_svg.isValid()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        _svg.render(&p, QRectF(rect()));
    }

private:
    QSvgRenderer _svg;
};

}  // namespace

void openPasswordReset(QWidget* context, const QString& zulipBase) {
    openLink(context, QUrl(zulipBase + QStringLiteral("/accounts/password/reset/")));
}

// ---- Sign-in ------------------------------------------------------------------------

SignInScreen::SignInScreen(QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent), _state(AppScope::read(parent)) {
    reads(aspect::session);
    setObjectName(QStringLiteral("sign-in-screen"));
    QVBoxLayout* column = centredColumn(this, kColumnWidth);
    column->addStretch();

    column->addWidget(new Logo(this), 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("THE ZENDREL"), this);
    title->setObjectName(QStringLiteral("sign-in-title"));
    title->setAlignment(Qt::AlignCenter);
    serifStyle(4, 24, rgba(palette::gold), QFont::Bold).applyTo(title);
    column->addWidget(title);
    auto* line = new QLabel(QStringLiteral("Sign in with your Zendrel account"), this);
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    monoStyle(10.5, rgba(palette::muted), 2).applyTo(line);
    column->addWidget(line);
    column->addSpacing(12);

    _email = field(QStringLiteral("email"), QStringLiteral("Email"), this);
    leadingIcon(_email, QStringLiteral("alternate_email"));
    _email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    _email->setProperty("autofillHint", QStringLiteral("email"));
    column->addWidget(_email);

    _password = field(QStringLiteral("password"), QStringLiteral("Password"), this);
    leadingIcon(_password, QStringLiteral("lock"));
    _password->setEchoMode(QLineEdit::Password);
    _password->setStyleSheet(kHiddenStyle);
    _password->setProperty("autofillHint", QStringLiteral("password"));
    _reveal = _password->addAction(QIcon(), QLineEdit::TrailingPosition);
    _reveal->setObjectName(QStringLiteral("password-reveal"));
    column->addWidget(_password);

    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("signin-error"));
    _error->setWordWrap(true);
    TextStyle{faceFont(outfitFamilies, 13), rgba(palette::red)}.applyTo(_error);
    column->addWidget(_error);

    _signIn = button(QStringLiteral("signin"), QStringLiteral("Sign in"), "filled", this);
    _signIn->setMinimumHeight(40);
    auto* inButton = new QHBoxLayout(_signIn);
    inButton->setContentsMargins(0, 0, 0, 0);
    _spinner = makeSpinner(18, rgba(palette::onAccent), _signIn);
    _spinner->setObjectName(QStringLiteral("signin-spinner"));
    inButton->addWidget(_spinner, 0, Qt::AlignCenter);
    column->addWidget(_signIn);

    _forgot = button(QStringLiteral("forgot-password"), QStringLiteral("Forgot your password?"),
                     "text", this);
    column->addWidget(_forgot, 0, Qt::AlignHCenter);
    _create =
        button(QStringLiteral("create-account"), QStringLiteral("Create an account"), "text", this);
    column->addWidget(_create, 0, Qt::AlignHCenter);
    column->addStretch();

    connect(_email, &QLineEdit::returnPressed, _password, [this] { _password->setFocus(); });
    connect(_password, &QLineEdit::returnPressed, this, &SignInScreen::_submit);
    connect(_signIn, &QPushButton::clicked, this, &SignInScreen::_submit);
    connect(_reveal, &QAction::triggered, this, &SignInScreen::_toggleHidden);
    connect(_forgot, &QPushButton::clicked, this,
            [this] { openPasswordReset(this, _state.backend.config().zulipBase); });
    connect(_create, &QPushButton::clicked, this, &SignInScreen::_openSignUp);

    _askSignupInfo();
    rebuildNow();
}

void SignInScreen::rebuild() {
    const bool connecting = _state.phase == Phase::connecting;
    for (QWidget* w :
         std::initializer_list<QWidget*>{_email, _password, _signIn, _forgot, _create}) {
        w->setEnabled(!connecting);
    }
    _reveal->setEnabled(!connecting);
    _signIn->setText(connecting ? QString() : QStringLiteral("Sign in"));
    _spinner->setVisible(connecting);

    _password->setEchoMode(_hidden ? QLineEdit::Password : QLineEdit::Normal);
    _reveal->setIcon(QIcon(
        Icon::pixmap(_hidden ? QStringLiteral("visibility") : QStringLiteral("visibility_off"), 18,
                     rgba(palette::muted), devicePixelRatioF())));
    _reveal->setToolTip(_hidden ? QStringLiteral("Show password")
                                : QStringLiteral("Hide password"));

    _error->setText(_state.error.value_or(QString()));
    _error->setVisible(_state.error.has_value());
    _create->setVisible(_signupInfo && _signupInfo->enabled);
}

void SignInScreen::_submit() {
    // The state drives what shows next; nothing here waits for it.
    if (_state.phase == Phase::connecting) return;
    _state.signIn(_email->text(), _password->text());
}

void SignInScreen::_toggleHidden() {
    _hidden = !_hidden;
    rebuild();
}

void SignInScreen::_openSignUp() {
    if (!_signupInfo || !_signupInfo->enabled) return;
    if (PageNavigator* nav = PageNavigator::of(this)) {
        nav->push(new SignUpScreen(_signupInfo->inviteRequired, this),
                  RouteSettings(QStringLiteral("sign-up")));
    }
}

QCoro::Task<> SignInScreen::_askSignupInfo() {
    QPointer<SignInScreen> self(this);
    // Lives until the answer is in, whatever happens to the screen meanwhile.
    std::shared_ptr<QNetworkAccessManager> http(new QNetworkAccessManager,
                                                [](QNetworkAccessManager* n) { n->deleteLater(); });
    const QString base = _state.backend.config().apiBase;
    const SignupInfo info = co_await ZendrelApi::signupInfo(*http, _state.clock, base);
    if (!self) co_return;
    _signupInfo = info;
    rebuild();
}

// ---- Sign-up ------------------------------------------------------------------------

SignUpScreen::SignUpScreen(bool inviteRequired, QWidget* parent)
    : QWidget(parent), _state(AppScope::read(parent)), _inviteRequired(inviteRequired) {
    setObjectName(QStringLiteral("sign-up-screen"));
    setAutoFillBackground(true);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("sign-up-bar"));
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, rgba(palette::bar));
    bar->setPalette(barPalette);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 16, 8);
    auto* back = new QPushButton(bar);
    back->setObjectName(QStringLiteral("sign-up-back"));
    back->setProperty("kind", QStringLiteral("text"));
    back->setIcon(QIcon(Icon::pixmap(QStringLiteral("arrow_back"), 22, rgba(palette::text))));
    back->setToolTip(QStringLiteral("Back"));
    connect(back, &QPushButton::clicked, this, [this] {
        if (PageNavigator* nav = PageNavigator::of(this)) nav->maybePop();
    });
    barRow->addWidget(back);
    auto* title = new QLabel(QStringLiteral("Create an account"), bar);
    TextStyle{faceFont(outfitFamilies, 18, QFont::DemiBold), rgba(palette::text)}.applyTo(title);
    barRow->addWidget(title, 1);
    page->addWidget(bar);

    auto* body = new QWidget(this);
    page->addWidget(body, 1);
    QVBoxLayout* column = centredColumn(body, 440);

    _first = new QWidget(this);
    auto* first = new QVBoxLayout(_first);
    first->setContentsMargins(0, 0, 0, 0);
    first->setSpacing(8);
    _intro = note(QStringLiteral("<p style=\"line-height: 140%\">One free account for the "
                                 "Zendrel's chat, voice and every game server. No invite "
                                 "needed.</p>"),
                  _first, 14);
    _intro->setTextFormat(Qt::RichText);
    first->addWidget(_intro);
    first->addSpacing(8);
    _name = field(QStringLiteral("su-name"), QStringLiteral("Your name"), _first);
    first->addWidget(_name);
    first->addWidget(note(QStringLiteral("What everyone sees. You can change it later."), _first));
    _email = field(QStringLiteral("su-email"), QStringLiteral("Email"), _first);
    _email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    first->addWidget(_email);
    first->addWidget(
        note(QStringLiteral("We email a six-digit code to check it's yours."), _first));
    _password = field(QStringLiteral("su-password"), QStringLiteral("Password"), _first);
    _password->setEchoMode(QLineEdit::Password);
    _password->setStyleSheet(kHiddenStyle);
    first->addWidget(_password);
    first->addWidget(note(QStringLiteral("At least 8 characters."), _first));
    if (_inviteRequired) {
        _invite = field(QStringLiteral("su-invite"), QStringLiteral("Invite code"), _first);
        first->addWidget(_invite);
        // Enter in either submits once everything is filled in; until then
        // it moves to the first field still empty.
        const auto enter = [this] {
            for (QLineEdit* f : {_name, _email, _password, _invite}) {
                if (f->text().isEmpty()) {
                    f->setFocus();
                    return;
                }
            }
            _submit();
        };
        connect(_password, &QLineEdit::returnPressed, this, enter);
        connect(_invite, &QLineEdit::returnPressed, this, enter);
    } else {
        connect(_password, &QLineEdit::returnPressed, this, [this] { _submit(); });
    }
    connect(_name, &QLineEdit::returnPressed, _email, [this] { _email->setFocus(); });
    connect(_email, &QLineEdit::returnPressed, _password, [this] { _password->setFocus(); });
    column->addWidget(_first);

    _second = new QWidget(this);
    auto* second = new QVBoxLayout(_second);
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(8);
    _sentTo = note(QString(), _second, 14);
    _sentTo->setObjectName(QStringLiteral("su-sent-to"));
    second->addWidget(_sentTo);
    _code = field(QStringLiteral("su-code"), QStringLiteral("123456"), _second);
    _code->setMaxLength(6);
    _code->setInputMethodHints(Qt::ImhDigitsOnly);
    second->addWidget(_code);
    column->addWidget(_second);

    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("su-error"));
    _error->setWordWrap(true);
    TextStyle{faceFont(outfitFamilies, 13), rgba(palette::red)}.applyTo(_error);
    column->addWidget(_error);

    _go = button(QStringLiteral("su-go"), QString(), "filled", this);
    _go->setMinimumHeight(40);
    connect(_go, &QPushButton::clicked, this, [this] { _submit(); });
    column->addWidget(_go);

    _terms = new QWidget(this);
    auto* terms = new QVBoxLayout(_terms);
    terms->setContentsMargins(0, 8, 0, 0);
    auto* agree = note(QStringLiteral("Creating an account means you agree to the Zendrel's rules. "
                                      "The privacy page says what's kept and why."),
                       _terms, 11);
    agree->setAlignment(Qt::AlignCenter);
    terms->addWidget(agree);
    auto* links = new QHBoxLayout;
    links->addStretch();
    auto* rules = button(QStringLiteral("su-rules"), QStringLiteral("The rules"), "text", _terms);
    connect(rules, &QPushButton::clicked, this,
            [this] { openSite(this, QStringLiteral("/rules/")); });
    links->addWidget(rules);
    auto* privacy = button(QStringLiteral("su-privacy"), QStringLiteral("Privacy"), "text", _terms);
    connect(privacy, &QPushButton::clicked, this,
            [this] { openSite(this, QStringLiteral("/privacy/")); });
    links->addWidget(privacy);
    links->addStretch();
    terms->addLayout(links);
    column->addWidget(_terms);
    column->addStretch();

    _show();
}

void SignUpScreen::_show() {
    const bool second = _result.has_value();
    _first->setVisible(!second);
    _terms->setVisible(!second);
    _second->setVisible(second);
    if (second) {
        _sentTo->setText(QStringLiteral("We emailed a 6-digit code to ") + _result->email +
                         QStringLiteral(". Enter it to finish."));
    }
    _error->setText(_errorText.value_or(QString()));
    _error->setVisible(_errorText.has_value());
    _go->setEnabled(!_busy);
    _go->setText(_busy    ? QStringLiteral("Working…")
                 : second ? QStringLiteral("Finish")
                          : QStringLiteral("Create account"));
}

QCoro::Task<> SignUpScreen::_submit() {
    if (_busy) co_return;
    QPointer<SignUpScreen> self(this);
    _busy = true;
    _errorText.reset();
    _show();

    const QString email = _email->text();
    const QString password = _password->text();
    const QString name = _name->text();
    const QString invite = _invite ? _invite->text() : QString();
    const std::optional<QString> verificationId =
        _result ? _result->verificationId : std::optional<QString>();
    const std::optional<QString> code = _result ? std::optional(_code->text()) : std::nullopt;
    AppState& state = _state;
    const auto result =
        co_await loadFor(this, state.signUp(code, email, name, invite, password, verificationId));
    if (result.gone()) co_return;
    if (result.failed()) {
        _errorText = result.error();
    } else if (!result->verificationId) {
        // Signed in meanwhile: the root shows what the phase calls for.
        if (PageNavigator* nav = PageNavigator::of(this)) nav->popUntilFirst();
    } else {
        // A second request for a code means the last one was not accepted.
        if (_result) _errorText = result->message;
        _result = *result;
    }
    // Popping may have taken the screen.
    if (!self) co_return;
    self->_busy = false;
    self->_show();
}

}  // namespace zendrel
