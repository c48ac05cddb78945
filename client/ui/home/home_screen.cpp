#include "ui/home/home_screen.h"

#include "config.h"
#include "ui/home/channel_panel.h"
#include "ui/home/home_routes.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/plain_views.h"
#include "ui/home/main_column.h"
#include "ui/common/pages.h"
#include "ui/home/root.h"
#include "ui/home/server_rail.h"
#include "ui/chat/chat_screen.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zendrel {

namespace {

QColor rgba(QRgb v) {
    return QColor::fromRgba(v);
}

void fill(QWidget* holder, QWidget* child) {
    auto* box = new QVBoxLayout(holder);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(child);
}

}  // namespace

// ---- Release notes ----------------------------------------------------------------------

const QList<ReleaseNotes>& releaseNotes() {
    static const QList<ReleaseNotes> table = {
        {QStringLiteral("0.2.68"),
         {QStringLiteral(
             "Speaker mode on Windows: when you play on speakers, your microphone no longer sends "
             "what they play. The game, music and the call itself are cancelled out of it, every "
             "channel of surround sound included. Auto turns it on for speakers and leaves "
             "headphones alone; set it in Settings > Voice & Push-to-Talk.")}},
        {QStringLiteral("0.2.67"),
         {QStringLiteral("Calls reconnect by themselves after a short drop of your connection, "
                         "without leaving the channel.")}},
        {QStringLiteral("0.2.66"),
         {QStringLiteral("Fixed a crash when the voice channel you were in was deleted.")}},
        {QStringLiteral("0.2.65"),
         {QStringLiteral("Unread badges on the server rail update as soon as you read a channel "
                         "on another device.")}},
        {QStringLiteral("0.2.64"),
         {QStringLiteral("Push-to-talk works with the side buttons of your mouse."),
          QStringLiteral("The overlay shows who is speaking in the corner of your game.")}},
        {QStringLiteral("0.2.63"),
         {QStringLiteral("Reply to any message: the quote shows above your answer and leads back "
                         "to the original."),
          QStringLiteral("Hover over a reaction to see who reacted."),
          QStringLiteral("Pinned messages open from the conversation's header."),
          QStringLiteral("Search finds messages in every conversation, not only the open one."),
          QStringLiteral("Pasting an image uploads it straight away."),
          QStringLiteral("Typing indicators go away sooner when someone stops."),
          QStringLiteral("Long channel names no longer push the unread badge out of view.")}},
        {QStringLiteral("0.2.62"),
         {QStringLiteral("Direct calls: start a voice call from any direct conversation."),
          QStringLiteral("An incoming call rings for up to 45 seconds.")}},
        {QStringLiteral("0.2.61"),
         {QStringLiteral("Friends: send, accept and decline friend requests."),
          QStringLiteral("See which friends are online and what they are playing."),
          QStringLiteral("People you block can no longer send you direct messages."),
          QStringLiteral("Waiting friend requests show as a count under Home.")}},
        {QStringLiteral("0.2.60"),
         {QStringLiteral("Categories stay collapsed the way you left them."),
          QStringLiteral("Right-click a channel to mute it or mark it as read.")}},
        {QStringLiteral("0.2.59"),
         {QStringLiteral("Play together: find people for a game, or start a session of your own."),
          QStringLiteral("Sessions show who is coming, when they start and how to join."),
          QStringLiteral("Mark yourself open to play so friends know you're free."),
          QStringLiteral("Ask for a game the network doesn't host yet under Game requests."),
          QStringLiteral("Game Servers lists each server with its status and players."),
          QStringLiteral("Wake a sleeping game server from the list when you want to play."),
          QStringLiteral("Linked game accounts are listed in Settings > Account."),
          QStringLiteral("The session list refreshes after you join a session.")}},
        {QStringLiteral("0.2.58"),
         {QStringLiteral("Screen sharing: share a screen or a single window in any call."),
          QStringLiteral("Share your game's sound along with the picture."),
          QStringLiteral("Choose the quality of your stream in Settings > Voice."),
          QStringLiteral("Viewers set the volume of a shared stream for themselves.")}},
        {QStringLiteral("0.2.57"),
         {QStringLiteral("Achievements and login streaks, with a badge showcase on your profile."),
          QStringLiteral("Reward crates and rank vouchers under Rewards.")}},
        {QStringLiteral("0.2.56"),
         {QStringLiteral("A new look: darker panels, clearer headings and unread badges."),
          QStringLiteral("The server rail marks servers with unread messages."),
          QStringLiteral("Direct messages have a home of their own with your recent "
                         "conversations."),
          QStringLiteral("Group conversations: add people to any direct conversation."),
          QStringLiteral("Notes to self: message yourself to keep links and reminders."),
          QStringLiteral("Profiles open beside the name you clicked."),
          QStringLiteral("Name colours and effects for supporters."),
          QStringLiteral("Emoji in names show everywhere again.")}},
        {QStringLiteral("0.2.55"),
         {QStringLiteral("Choose which channels send you notifications."),
          QStringLiteral("Muted channels no longer count towards the badge on the server rail.")}},
        {QStringLiteral("0.2.54"),
         {QStringLiteral("The window opens where you left it, at the same size."),
          QStringLiteral("Close to the tray to keep receiving messages.")}},
        {QStringLiteral("0.2.53"),
         {QStringLiteral("Voice channels: join with one click from the channel list."),
          QStringLiteral("Mute, deafen and leave from the voice bar under the channel list."),
          QStringLiteral("See who is in a voice channel before you join."),
          QStringLiteral("Set the volume of each person in a call."),
          QStringLiteral("Echo cancellation and noise suppression for your microphone."),
          QStringLiteral("Choose your microphone and speakers in Settings > Audio & Video "
                         "Devices."),
          QStringLiteral("Push-to-talk on a key of your choice."),
          QStringLiteral("Moderators can mute people in voice channels."),
          QStringLiteral("A sound plays when someone joins or leaves your channel."),
          QStringLiteral("The microphone no longer stays on after you leave a call.")}},
        {QStringLiteral("0.2.52"),
         {QStringLiteral("Signing in works with e-mail addresses written in capitals.")}},
        {QStringLiteral("0.2.51"),
         {QStringLiteral("The first release of the Zendrel for the desktop."),
          QStringLiteral("Chat in the network's servers and their channels."),
          QStringLiteral("Direct messages with anyone on the network."),
          QStringLiteral("Emoji, reactions and file uploads."),
          QStringLiteral("Desktop notifications, and an unread count on the tray icon.")}},
    };
    return table;
}

QStringList notesOf(const QString& version) {
    for (const ReleaseNotes& entry : releaseNotes()) {
        if (entry.version == version) return entry.notes;
    }
    return {};
}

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
    UnlockedMessage(const Notice& notice, std::function<void()> view,
                    std::function<void()> dismiss, QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("unlocked-") + QString::number(notice.id));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 8, 8, 8);
        row->setSpacing(0);
        row->addWidget(new Icon(QStringLiteral("emoji_events"), 22, rgba(palette::gold), this));
        row->addSpacing(10);
        auto* text = new QLabel(QStringLiteral("Achievement unlocked: ") + unlockedText(notice),
                                this);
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
    const int h = _message->hasHeightForWidth() ? _message->heightForWidth(w)
                                                : _message->sizeHint().height();
    _message->setGeometry((width() - w) / 2, height() - h - 12, w, h);
}

// ---- HomeScreen ---------------------------------------------------------------------------

HomeScreen::HomeScreen(QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent), _state(AppScope::read(parent)) {
    setObjectName(QStringLiteral("home-screen"));
    _row = new QWidget(this);
    _row->setObjectName(QStringLiteral("home-row"));
    _row->setAutoFillBackground(true);
    QPalette back = _row->palette();
    back.setColor(QPalette::Window, rgba(palette::background));
    _row->setPalette(back);
    _box = new QHBoxLayout(_row);
    _box->setContentsMargins(0, 0, 0, 0);
    _box->setSpacing(0);
    _rail = new ServerRail(_row);
    _panel = new ChannelPanel(_row);
    _box->addWidget(_rail);
    _box->addWidget(_panel);
    auto* watcher = new _UnlockWatcher(_state, _row, this);
    fill(this, new _EscapeKeys(_state, this, watcher, this));
    rebuildNow();
}

void HomeScreen::rebuild() {
    if (_state.whatsNewDue) {
        _state.whatsNewDue = false;
        afterFrame(this, [this] { showWhatsNew(); });
    }
    if (_state.welcomeDue) {
        _state.welcomeDue = false;
        afterFrame(this, [this] { showWelcome(this); });
    }
    applyLayout();
}

QCoro::Task<> HomeScreen::showWhatsNew() {
    QPointer<AppState> state(&_state);
    co_await showDialog(this, whatsNewDialog(), QStringLiteral("Close"));
    if (state) state->markWhatsNewSeen();
}

void HomeScreen::showEvent(QShowEvent* event) {
    watchWindow();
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

bool HomeScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _watchedWindow && event->type() == QEvent::Resize) applyLayout();
    return StateScreen::eventFilter(watched, event);
}

void HomeScreen::applyLayout() {
    const bool wide = wideLayout(this);
    if (wide == _wide && (wide == (_main != nullptr))) return;
    _wide = wide;
    if (wide) {
        _panel->setFixedWidth(ChannelPanel::wideWidth);
        _box->setStretchFactor(_panel, 0);
        if (!_main) {
            _main = new _MainColumn(_row);
            _box->addWidget(_main, 1);
        }
    } else {
        _panel->setMinimumWidth(0);
        _panel->setMaximumWidth(QWIDGETSIZE_MAX);
        _box->setStretchFactor(_panel, 1);
        if (_main) {
            _box->removeWidget(_main);
            _main->hide();
            _main->deleteLater();
            _main = nullptr;
        }
    }
}

QCoro::Task<> HomeScreen::openChat(QWidget* context, Narrow narrow) {
    if (!context) co_return;
    AppState& state = AppScope::read(context);
    QPointer<AppState> guard(&state);
    state.openNarrow(narrow);
    if (wideLayout(context)) {
        if (state.callChatHidden && state.callPanelVisible()) state.setCallChatHidden(false);
        closePages();
        co_return;
    }
    PageNavigator* nav = PageNavigator::of(context);
    if (!nav) co_return;
    nav->popUntilFirst();
    co_await nav->push(new ChatScreen(narrow, nav), RouteSettings(QStringLiteral("chat")));
    // The conversation lives as long as its page, unless another took its place.
    if (guard && guard->narrow && *guard->narrow == narrow) guard->closeNarrow();
}

QCoro::Task<> HomeScreen::openServer(QWidget* context, QString slug) {
    if (!context) co_return;
    AppState& state = AppScope::read(context);
    const bool wasShown = !state.showingDms && state.serverSlug == slug;
    state.selectServer(slug);
    if (!wideLayout(context) || wasShown) co_return;
    closePages();
    co_await state.restoreView(slug);
}

QCoro::Task<> HomeScreen::openHome(QWidget* context) {
    if (!context) co_return;
    AppState& state = AppScope::read(context);
    const bool wasShown = state.showingDms;
    state.selectDms();
    if (!wideLayout(context) || wasShown) co_return;
    closePages();
    co_await state.restoreView(QString());
}

}  // namespace zendrel
