#include "ui/home/home_screen.h"

#include "config.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/find_screens.h"
#include "ui/common/app_scope.h"
#include "ui/common/pages.h"
#include "ui/home/channel_panel.h"
#include "ui/home/main_column.h"
#include "ui/home/server_rail.h"
#include "ui/kit/answer.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "ui/people/people.h"
#include "ui/voice/call_screen.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <memory>

namespace zendrel {

namespace {

void fill(QWidget* holder, QWidget* child) {
    auto* box = new QVBoxLayout(holder);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(child);
}

}  // namespace

// ---- What's new ---------------------------------------------------------------------------

QWidget* whatsNewDialog() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("whats-new"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 12);
    column->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("What's new"), content);
    title->setObjectName(QStringLiteral("whats-new-title"));
    TextStyle{faceFont(outfitFamilies, 22), rgba(palette::text)}.applyTo(title);
    column->addWidget(title);

    auto* notes = new QWidget;
    notes->setMaximumWidth(520);
    auto* list = new QVBoxLayout(notes);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(8);
    for (const QString& note : notesOf(appVersion)) {
        auto* line = new QLabel(QStringLiteral("• ") + note, notes);
        line->setObjectName(QStringLiteral("whats-new-note"));
        line->setWordWrap(true);
        TextStyle{faceFont(outfitFamilies, 14), rgba(palette::text)}.applyTo(line);
        list->addWidget(line);
    }
    list->addStretch(1);
    QScrollArea* scroll = clearScrollArea(notes, content);
    // As tall as the notes at the dialog's width, scrolling beyond 360.
    scroll->setMinimumHeight(std::min(360, notes->heightForWidth(512)));
    column->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* gotIt = new QPushButton(QStringLiteral("Got it"), content);
    gotIt->setObjectName(QStringLiteral("whats-new-got-it"));
    gotIt->setProperty("kind", QStringLiteral("text"));
    QObject::connect(gotIt, &QPushButton::clicked, content,
                     [content] { OverlayRoute::closeFrom(content); });
    actions->addWidget(gotIt);
    column->addLayout(actions);
    return content;
}

// ---- _EscapeKeys --------------------------------------------------------------------------

_EscapeKeys::_EscapeKeys(AppState& state, QWidget* home, QWidget* child, QWidget* parent)
    : QWidget(parent), _state(state), _home(home) {
    setObjectName(QStringLiteral("escape-keys"));
    fill(this, child);
    // Before any control sees the key, as a hardware-key handler would.
    qApp->installEventFilter(this);
}

_EscapeKeys::~_EscapeKeys() {
    qApp->removeEventFilter(this);
}

bool _EscapeKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->isAutoRepeat()) return false;
    if (!_home || !wideLayout(_home.data()) || !PageNavigator::isCurrent(_home)) return false;
    // The key belongs to an open drop-down or menu, which closes on it.
    if (QApplication::activePopupWidget()) return false;
    if (pageOpen()) {
        mainColumnNav().navigator()->maybePop();
        return true;
    }
    if (_state.sideSearch) {
        _state.closeSideSearch();
        return true;
    }
    return false;
}

// ---- _UnlockWatcher ------------------------------------------------------------------------

QString unlockedText(const Notice& notice) {
    static const QString prefix = QStringLiteral("Achievement: ");
    return notice.title.startsWith(prefix) ? notice.title.mid(prefix.size()) : notice.title;
}

namespace {

// The message that stays at the foot of the screen until it is dismissed.
class UnlockedMessage : public QWidget {
public:
    UnlockedMessage(const Notice& notice, std::function<void()> view, std::function<void()> dismiss,
                    QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("unlocked-") + QString::number(notice.id));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 8, 8, 8);
        row->setSpacing(0);
        row->addWidget(new Icon(QStringLiteral("emoji_events"), 22, rgba(palette::gold), this));
        row->addSpacing(10);
        auto* text =
            new QLabel(QStringLiteral("Achievement unlocked: ") + unlockedText(notice), this);
        text->setObjectName(QStringLiteral("unlocked-text"));
        text->setWordWrap(true);
        TextStyle{faceFont(outfitFamilies, 14), rgba(palette::surface)}.applyTo(text);
        row->addWidget(text, 1);
        auto* button = new QPushButton(QStringLiteral("View"), this);
        button->setObjectName(QStringLiteral("unlocked-view"));
        button->setProperty("kind", QStringLiteral("text"));
        button->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(palette::deepGreen).name()));
        connect(button, &QPushButton::clicked, this, std::move(view));
        row->addWidget(button);
        auto* close = new IconButton(QStringLiteral("close"), 18, rgba(palette::surface),
                                     QStringLiteral("Dismiss"), this);
        close->setObjectName(QStringLiteral("unlocked-close"));
        connect(close, &IconButton::clicked, this, std::move(dismiss));
        row->addWidget(close);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(rgba(palette::text));
        p.drawRoundedRect(QRectF(rect()), 4, 4);
    }
};

}  // namespace

_UnlockWatcher::_UnlockWatcher(AppState& state, QWidget* child, QWidget* parent)
    : QWidget(parent), _state(&state), _child(child) {
    setObjectName(QStringLiteral("unlock-watcher"));
    fill(this, child);
    connect(&state.achievementNotice, &NoticeValue::valueChanged, this,
            &_UnlockWatcher::noticeChanged);
}

void _UnlockWatcher::noticeChanged() {
    if (!_state) return;
    const std::optional<Notice>& notice = _state->achievementNotice.value();
    if (!notice) return;
    _waiting.push_back(*notice);
    if (!_message) showNext();
}

void _UnlockWatcher::showNext() {
    if (_waiting.empty()) return;
    const Notice notice = _waiting.front();
    _waiting.pop_front();
    auto* message = new UnlockedMessage(
        notice,
        [this] {
            dismiss();
            openAchievementsScreen(this);
        },
        [this] { dismiss(); }, this);
    _message = message;
    if (const ToastHost* toasts = ToastHost::of(this))
        connect(toasts, &ToastHost::footChanged, this, &_UnlockWatcher::place,
                Qt::UniqueConnection);
    place();
    message->show();
    message->raise();
}

void _UnlockWatcher::dismiss() {
    if (_message) {
        _message->hide();
        _message->deleteLater();
        _message = nullptr;
    }
    showNext();
}

void _UnlockWatcher::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void _UnlockWatcher::place() {
    if (!_message) return;
    const int w = std::min(width() - 24, 560);
    const int h =
        _message->hasHeightForWidth() ? _message->heightForWidth(w) : _message->sizeHint().height();
    const int x = (width() - w) / 2;
    // Above a composer at the foot, as the toasts: it stays until dismissed,
    // and would hide the field and Send meanwhile.
    const ToastHost* toasts = ToastHost::of(this);
    const int bottom = toasts ? toasts->footAbove(this, x, w) : height();
    _message->setGeometry(x, bottom - h - 12, w, h);
}

// ---- HomeScreen ---------------------------------------------------------------------------

HomeScreen::HomeScreen(QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent), _state(AppScope::read(parent)) {
    reads(aspect::community | aspect::session | aspect::navigation | aspect::call);
    setObjectName(QStringLiteral("home-screen"));
    _row = new QWidget(this);
    _row->setObjectName(QStringLiteral("home-row"));
    _row->setAutoFillBackground(true);
    QPalette back = _row->palette();
    back.setColor(QPalette::Window, rgba(palette::background));
    _row->setPalette(back);
    // The row goes into its holders while it is empty: a widget moved under
    // another parent is styled again with all that is inside it.
    auto* watcher = new _UnlockWatcher(_state, _row, this);
    fill(this, new _EscapeKeys(_state, this, watcher, this));
    _box = new QHBoxLayout(_row);
    _box->setContentsMargins(0, 0, 0, 0);
    _box->setSpacing(0);
    _rail = new ServerRail(_row);
    _panel = new ChannelPanel(_row);
    _box->addWidget(_rail);
    _box->addWidget(_panel);
    connect(&_state, &AppState::whatsNewDue, this, [this] {
        _whatsNewDue = true;
        requestRebuild();
    });
    connect(&_state, &AppState::welcomeDue, this, [this] {
        _welcomeDue = true;
        requestRebuild();
    });
    // The pages have followed the move by then.
    connect(&_state, &AppState::conversationMoved, this,
            [this] { afterFrame(this, [this] { dropTwinPages(); }); });
    rebuildNow();
}

void HomeScreen::rebuild() {
    if (std::exchange(_whatsNewDue, false)) afterFrame(this, [this] { showWhatsNew(); });
    if (std::exchange(_welcomeDue, false)) afterFrame(this, [this] { showWelcome(this); });
    applyLayout();
}

QCoro::Task<> HomeScreen::showWhatsNew() {
    QPointer<AppState> state(&_state);
    co_await showDialog(this, whatsNewDialog(), QStringLiteral("Close"));
    if (state) state->markWhatsNewSeen();
}

void HomeScreen::showEvent(QShowEvent* event) {
    watchWindow();
    watchPages();
    StateScreen::showEvent(event);
    applyLayout();
}

void HomeScreen::watchWindow() {
    QWidget* w = window();
    if (w == _watchedWindow) return;
    if (_watchedWindow) _watchedWindow->removeEventFilter(this);
    _watchedWindow = w;
    w->installEventFilter(this);
}

void HomeScreen::watchPages() {
    PageNavigator* nav = PageNavigator::of(this);
    if (nav == _pages) return;
    if (_pages) disconnect(_pages, nullptr, this, nullptr);
    _pages = nav;
    if (nav) connect(nav, &PageNavigator::routesChanged, this, &HomeScreen::decideOpen);
}

namespace {

// The topmost conversation page of nav: pages about it above it (members,
// pins, the call) leave it open.
ChatScreen* topConversationPage(const PageNavigator* nav) {
    if (!nav) return nullptr;
    for (int i = nav->depth() - 1; i > 0; --i) {
        if (auto* page = qobject_cast<ChatScreen*>(nav->pageAt(i))) return page;
    }
    return nullptr;
}

}  // namespace

void HomeScreen::decideOpen() {
    if (_arranging) return;
    // The pages of the layout in use: the main column's in the wide one.
    const PageNavigator* nav = _wide ? (_main ? _main->navigator() : nullptr) : _pages.data();
    if (!nav) return;
    if (const ChatScreen* page = topConversationPage(nav)) {
        if (_state.narrow != std::optional<Narrow>(page->narrow()))
            _state.openNarrow(page->narrow());
        return;
    }
    // The wide layout's chat area shows the open one; the narrow home shows none.
    if (!_wide && _state.narrow) _state.closeNarrow();
}

bool HomeScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _watchedWindow && event->type() == QEvent::Resize) applyLayout();
    return StateScreen::eventFilter(watched, event);
}

void HomeScreen::applyLayout() {
    const bool wide = wideLayout(this);
    if (wide == _wide && (wide == (_main != nullptr))) return;
    _wide = wide;
    // What the member was typing in stays focused in the page's new place.
    const QPointer<QWidget> focused = QApplication::focusWidget();
    if (wide) {
        _panel->setFixedWidth(ChannelPanel::wideWidth);
        _box->setStretchFactor(_panel, 0);
        if (!_main) {
            _main = new _MainColumn(_row);
            _box->addWidget(_main, 1);
            connect(_main->navigator(), &PageNavigator::routesChanged, this,
                    &HomeScreen::decideOpen);
        }
        movePagesToWide();
    } else {
        _panel->setMinimumWidth(0);
        _panel->setMaximumWidth(QWIDGETSIZE_MAX);
        _box->setStretchFactor(_panel, 1);
        if (_main) {
            movePagesToNarrow();
            _box->removeWidget(_main);
            _main->hide();
            _main->deleteLater();
            _main = nullptr;
        }
    }
    decideOpen();
    if (focused && focused->isVisible() && QApplication::focusWidget() != focused)
        focused->setFocus(Qt::OtherFocusReason);
}

void HomeScreen::movePagesToNarrow() {
    if (!_pages) return;
    // The main column's pages, with all they hold, stack over the narrow home.
    std::vector<PageNavigator::Route> routes =
        _main->navigator()->takeRoutes([](const QWidget*) { return true; });
    _pages->adoptRoutes(std::move(routes));
}

namespace {

// What a page of the narrow layout is in the wide one.
enum class Paged { chat, members, pins, call, ring, page };

Paged pagedAs(const QWidget* page, const QString& name) {
    if (qobject_cast<const ChatScreen*>(page)) return Paged::chat;
    if (qobject_cast<const MembersScreen*>(page)) return Paged::members;
    if (qobject_cast<const PinsScreen*>(page)) return Paged::pins;
    if (qobject_cast<const VoiceCallScreen*>(page)) return Paged::call;
    // The ringing page: the wide layout rings with its card.
    if (name == QLatin1String("ring")) return Paged::ring;
    return Paged::page;
}

}  // namespace

void HomeScreen::movePagesToWide() {
    if (!_pages || !_main) return;
    bool pages = false;
    for (int i = 1; i < _pages->depth(); ++i) {
        if (pagedAs(_pages->pageAt(i), _pages->nameAt(i)) == Paged::page) pages = true;
    }
    if (!pages) {
        showPagedInWide();
        return;
    }
    // Pages the member opened (settings, a review, a search...) move to the
    // main column with what they hold, and conversation pages with them, in
    // their order, so the one on top stays on top. What the wide layout shows
    // its own way beside a page (members, pins, the call) goes.
    QList<QPointer<QWidget>> going;
    for (int i = 1; i < _pages->depth(); ++i) {
        const Paged kind = pagedAs(_pages->pageAt(i), _pages->nameAt(i));
        if (kind == Paged::members || kind == Paged::pins || kind == Paged::call)
            going.append(_pages->pageAt(i));
    }
    const QScopedValueRollback arranging(_arranging, true);
    for (const QPointer<QWidget>& page : std::as_const(going)) {
        if (page) _pages->removeRoute(page);
    }
    QSet<const QWidget*> moving;
    for (int i = 1; i < _pages->depth(); ++i) {
        const Paged kind = pagedAs(_pages->pageAt(i), _pages->nameAt(i));
        if (kind == Paged::page || kind == Paged::chat) moving.insert(_pages->pageAt(i));
    }
    std::vector<PageNavigator::Route> routes =
        _pages->takeRoutes([&moving](const QWidget* page) { return moving.contains(page); });
    _main->navigator()->adoptRoutes(std::move(routes));
}

void HomeScreen::showPagedInWide() {
    if (!_pages) return;
    // The topmost of these pages says what the wide layout shows: a
    // conversation in the chat area, its members beside it, its pins (a
    // popover there, opened on demand) over it, the call in the call panel.
    enum class Kind { chat, members, pins, call };
    std::optional<Kind> top;
    std::optional<Narrow> conversation;
    QList<QPointer<QWidget>> going;
    for (int i = _pages->depth() - 1; i > 0; --i) {
        QWidget* page = _pages->pageAt(i);
        std::optional<Kind> kind;
        if (auto* chat = qobject_cast<ChatScreen*>(page)) {
            kind = Kind::chat;
            if (!conversation) conversation = chat->narrow();
        } else if (qobject_cast<MembersScreen*>(page)) {
            kind = Kind::members;
        } else if (qobject_cast<PinsScreen*>(page)) {
            kind = Kind::pins;
        } else if (qobject_cast<VoiceCallScreen*>(page)) {
            kind = Kind::call;
        }
        if (!kind) continue;
        if (!top) top = kind;
        going.append(page);
    }
    if (going.isEmpty()) return;
    {
        const QScopedValueRollback arranging(_arranging, true);
        for (const QPointer<QWidget>& page : std::as_const(going)) {
            if (page) _pages->removeRoute(page);
        }
    }
    if (top == Kind::call) {
        _state.goToCall();
        return;
    }
    if (conversation && _state.narrow != conversation) _state.openNarrow(*conversation);
    if (top == Kind::members && !_state.showMembers) _state.toggleMemberList();
}

void HomeScreen::dropTwinPages() {
    for (PageNavigator* nav : {_pages.data(), _main ? _main->navigator() : nullptr}) {
        if (!nav) continue;
        QSet<QString> shown;
        QList<QPointer<QWidget>> twins;
        for (int i = nav->depth() - 1; i > 0; --i) {
            auto* page = qobject_cast<ChatScreen*>(nav->pageAt(i));
            if (!page) continue;
            if (shown.contains(page->narrow().key())) {
                twins.append(page);
            } else {
                shown.insert(page->narrow().key());
            }
        }
        for (const QPointer<QWidget>& page : std::as_const(twins)) {
            if (page) nav->removeRoute(page);
        }
    }
}

namespace {

// A navigator given as the context is the one to push on; otherwise the
// nearest one above the context.
PageNavigator* navigatorFor(QWidget* context) {
    if (auto* nav = qobject_cast<PageNavigator*>(context)) return nav;
    return PageNavigator::of(context);
}

// The navigator the narrow layout's conversation pages stack on: the one the
// home screen is on, whichever page, sheet or pane asks.
PageNavigator* conversationPages(QWidget* context) {
    if (PageNavigator* root = PageNavigator::rootOf(context)) return root;
    return navigatorFor(context);
}

// The page of that conversation in the stack, when there is one.
ChatScreen* pageOf(const PageNavigator* nav, const Narrow& narrow) {
    for (int i = nav->depth() - 1; i > 0; --i) {
        auto* page = qobject_cast<ChatScreen*>(nav->pageAt(i));
        if (page && page->narrow() == narrow) return page;
    }
    return nullptr;
}

// Done once page has left the stack of nav, or nav has gone.
Answer leftStack(PageNavigator* nav, QWidget* page) {
    Answer gone;
    QPointer<QWidget> held(page);
    // Both connections go with the first of the two.
    auto watches = std::make_shared<std::pair<QMetaObject::Connection, QMetaObject::Connection>>();
    const auto done = [gone, watches] {
        QObject::disconnect(watches->first);
        QObject::disconnect(watches->second);
        gone.complete();
    };
    watches->first = QObject::connect(nav, &PageNavigator::routesChanged, nav, [=] {
        if (!held || !nav->holds(held)) done();
    });
    watches->second = QObject::connect(nav, &QObject::destroyed, done);
    return gone;
}

// How a conversation's page comes: over the home alone, over the pages open,
// or over every page open, closing none that the member may have written in
// (for what is asked for from outside the window).
enum class Placement { alone, onTop, overAll };

bool aboutConversations(const PageNavigator* nav, int index) {
    return HomeNavigation::aboutConversations(nav->pageAt(index), nav->nameAt(index));
}

// The depth of the nearest page of the member's (a page they opened, or the
// ringing page) from the top down; 0 for the home.
int nearestOwnPage(const PageNavigator* nav) {
    for (int i = nav->depth() - 1; i > 0; --i) {
        if (!aboutConversations(nav, i)) return i;
    }
    return 0;
}

// Every conversation page comes on screen here, so that a conversation has
// one page at most, and none of them closes a page of the member's. When the
// stack holds its page, that one shows again (done when it has gone): the
// pages about conversations above it go, and it is raised over the member's
// pages above it, which stay open under it. Otherwise a new one is pushed,
// over the pages open, or in place of the pages about conversations above
// the nearest page of the member's (done when it is popped).
QCoro::Task<> showConversationPage(PageNavigator* nav, Narrow narrow, Placement placement) {
    // Collected first: removing a route renumbers those above it.
    QList<QPointer<QWidget>> about;
    const auto removeAbout = [nav, &about] {
        for (const QPointer<QWidget>& above : std::as_const(about)) {
            if (above) nav->removeRoute(above);
        }
    };
    if (ChatScreen* page = pageOf(nav, narrow)) {
        for (int i = nav->depth() - 1; i > 0 && nav->pageAt(i) != page; --i) {
            if (aboutConversations(nav, i)) about.append(nav->pageAt(i));
        }
        removeAbout();
        nav->raiseRoute(page);
        co_await leftStack(nav, page);
        co_return;
    }
    if (placement == Placement::alone) dropConversationPagesOnTop(nav);
    co_await nav->push(new ChatScreen(narrow, nav), RouteSettings(QStringLiteral("chat")));
}

}  // namespace

bool HomeNavigation::aboutConversations(const QWidget* page, const QString& routeName) {
    const Paged kind = pagedAs(page, routeName);
    return kind != Paged::page && kind != Paged::ring;
}

// In the narrow layout the pages decide what is open (HomeScreen::decideOpen):
// these only bring the page.
QCoro::Task<> HomeNavigation::openChat(QWidget* context, Narrow narrow) {
    if (!context) co_return;
    AppState& state = AppScope::read(context);
    if (wideLayout(context)) {
        // From a page of the main column it comes over the member's pages there,
        // which stay; with none of theirs open, the chat area shows it.
        if (PageNavigator* main = mainColumnNav().navigator(); main && nearestOwnPage(main) > 0) {
            const QWidget* page = main->pageHolding(context);
            if (page && page != main->pageAt(0)) {
                co_await showConversationPage(main, std::move(narrow), Placement::alone);
                co_return;
            }
        }
        state.openNarrow(narrow);
        if (state.callChatHidden && state.callPanelVisible()) state.setCallChatHidden(false);
        closePages();
        co_return;
    }
    PageNavigator* nav = conversationPages(context);
    if (!nav) co_return;
    co_await showConversationPage(nav, std::move(narrow), Placement::alone);
}

QCoro::Task<> HomeNavigation::openChatOnTop(QWidget* context, Narrow narrow) {
    if (!context) co_return;
    if (wideLayout(context)) {
        // Over the main column's pages, which stay; with none, the chat area shows it.
        PageNavigator* main = mainColumnNav().navigator();
        if (main && nearestOwnPage(main) > 0) {
            co_await showConversationPage(main, std::move(narrow), Placement::onTop);
        } else {
            co_await openChat(context, std::move(narrow));
        }
        co_return;
    }
    PageNavigator* nav = conversationPages(context);
    if (!nav) co_return;
    co_await showConversationPage(nav, std::move(narrow), Placement::onTop);
}

QCoro::Task<> HomeNavigation::openChatOverAll(QWidget* context, Narrow narrow) {
    if (!context) co_return;
    PageNavigator* nav = nullptr;
    if (wideLayout(context)) {
        // Over the main column's pages; with none, the chat area shows it.
        nav = mainColumnNav().navigator();
        if (!nav || !nav->canPop()) {
            co_await openChat(context, std::move(narrow));
            co_return;
        }
    } else {
        nav = conversationPages(context);
    }
    if (!nav) co_return;
    co_await showConversationPage(nav, std::move(narrow), Placement::overAll);
}

QCoro::Task<> HomeNavigation::openServer(QWidget* context, QString slug) {
    if (!context) co_return;
    AppState& state = AppScope::read(context);
    const bool wasShown = !state.showingDms && state.serverSlug == slug;
    state.selectServer(slug);
    if (!wideLayout(context) || wasShown) co_return;
    closePages();
    co_await state.restoreView(slug);
}

QCoro::Task<> HomeNavigation::openHome(QWidget* context) {
    if (!context) co_return;
    AppState& state = AppScope::read(context);
    const bool wasShown = state.showingDms;
    state.selectDms();
    if (!wideLayout(context) || wasShown) co_return;
    closePages();
    co_await state.restoreView(QString());
}

}  // namespace zendrel
