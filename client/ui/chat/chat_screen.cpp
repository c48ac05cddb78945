/*
 * Shows one conversation, either as a page of its own (ChatScreen) or as the main column of the
 * wide layout (_ChatArea). The area stacks a ChatHeader over a _ChatBody for the open narrow, and
 * puts _NothingOpen there when neither a conversation nor the call panel is up. Both forms take
 * their title from ChatTitle and their buttons from chatActions, which refreshChatActions then
 * keeps in step with state and width. The screens name the aspects they read, build their widgets
 * once and update them in rebuild(); the header and body also react to resizing, because their
 * width decides on the side panel.
 */
#include "ui/chat/chat_screen.h"

#include "state/app_state.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/find_screens.h"
#include "ui/common/app_scope.h"
#include "ui/common/home_routes.h"
#include "ui/common/pages.h"
#include "ui/common/titled_page.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/icon.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/theme.h"
#include "ui/people/friends_screen.h"
#include "ui/people/people.h"
#include "ui/people/people_picker.h"
#include "ui/voice/voice_rooms.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace zendrel {

namespace {

// These object names are also how refreshChatActions recognises the two buttons in the list, so
// they have to stay the ones chatActions gives out.
const QString membersKey = QStringLiteral("open-members");
const QString searchKey = QStringLiteral("open-search");

}  // namespace

// The order of the tests is the priority: too little width rules out any panel, and an open search
// covers the member list. With room, a server, and both flags set the result is search; when the
// search closes, the same call gives members again. A direct conversation has no server and so
// never gets the member list.
SidePanel sidePanelFor(qreal width, bool sideSearchOpen, bool showMembers, bool hasServer) {
    if (width < sidePanelMinWidth) return SidePanel::none;
    if (sideSearchOpen) return SidePanel::search;
    if (showMembers && hasServer) return SidePanel::members;
    return SidePanel::none;
}

// ---- ChatTitle --------------------------------------------------------------------------

ChatTitle::ChatTitle(Narrow narrow, AppState& state, QWidget* parent)
    : QWidget(parent), _narrow(std::move(narrow)), _state(state) {
    setObjectName(QStringLiteral("chat-title"));
    setMinimumWidth(0);
    // Ignored, here and on both labels, keeps the length of the text out of the layout's sums.
    // Otherwise a long title would push the buttons beside it or widen the window instead of being
    // cut with an ellipsis.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    const bool dm = std::holds_alternative<DmNarrow>(_narrow);
    row->addWidget(new Icon(dm ? QStringLiteral("alternate_email") : QStringLiteral("tag"), 20,
                            rgba(palette::muted), this));
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("chat-title-text"));
    // Names are written by people, so the label must not take a title such as <b>x</b> for markup.
    _title->setTextFormat(Qt::PlainText);
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    serifStyle(0.8, 15, rgba(palette::text), QFont::DemiBold).applyTo(_title);
    _sub = new QLabel(this);
    _sub->setObjectName(QStringLiteral("chat-title-sub"));
    _sub->setTextFormat(Qt::PlainText);
    _sub->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    TextStyle{faceFont(outfitFamilies, 11.5), rgba(palette::muted)}.applyTo(_sub);
    column->addWidget(_title);
    column->addWidget(_sub);
    row->addLayout(column, 1);
    refresh();
}

// Reads the names from the state again, since they can change while the widget lives. A channel
// gets its server's name below the title, or the stream's name when no server has that stream. A
// direct conversation gets no second line, and the empty label is hidden so that the title sits
// centred.
void ChatTitle::refresh() {
    const QString title = _state.titleOf(_narrow).value_or(QString());
    QString sub;
    if (const auto* channel = std::get_if<ChannelNarrow>(&_narrow)) {
        const std::optional<ServerDef> server = _state.serverOfStream(channel->streamName);
        sub = server ? server->name : channel->streamName;
    }
    // The label holds the shortened text, so the whole title is kept in this property. elide() and
    // title() read it from there, and it must be set before elide() runs.
    _title->setProperty("full", title);
    _title->setToolTip(title);
    elide();
    _sub->setText(sub);
    _sub->setVisible(!sub.isEmpty());
}

// Cuts from the full title each time, never from the text on show, so a title shortened in a
// narrow window grows back when there is room.
void ChatTitle::elide() {
    const QString full = _title->property("full").toString();
    _title->setText(QFontMetrics(_title->font())
                        .elidedText(full, Qt::ElideRight, std::max(0, _title->width())));
}

void ChatTitle::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elide();
}

QString ChatTitle::title() const {
    return _title->property("full").toString();
}

QString ChatTitle::subLine() const {
    // isVisible() is also false while a parent is hidden, so the text is what decides. The line
    // can therefore be read before the window is shown.
    return _sub->isVisible() || !_sub->text().isEmpty() ? _sub->text() : QString();
}

// ---- chatActions ------------------------------------------------------------------------

namespace {

IconButton* actionButton(const QString& key, const QString& icon, const QString& tooltip,
                         QWidget* parent) {
    auto* button = new IconButton(icon, 20, rgba(palette::muted), tooltip, parent);
    button->setObjectName(key);
    return button;
}

// The property of the members button that says whether it toggles the side
// panel (else it opens the members as a page).
const char* const togglesPanel = "togglesPanel";

// The narrow is taken by value because the coroutine outlives the click that started it, and a
// reference could dangle after the first co_await. For the same reason the widgets are held by
// QPointer and tested again afterwards.
QCoro::Task<> searchNarrow(QWidget* context, Narrow narrow) {
    QPointer<QWidget> guard(context);
    // The search page outlives the page it was opened from when the layout
    // changes under it: a result chosen then opens from the window's layer.
    QPointer<QWidget> layer(OverlayLayer::of(context));
    const std::optional<Narrow> chosen = co_await openSearchScreen(context, narrow);
    // Leaving the search without a choice, or choosing the conversation it was opened from,
    // changes nothing.
    if (!chosen || *chosen == narrow) co_return;
    QWidget* from = guard ? guard.data() : layer.data();
    if (!from) co_return;
    // In the wide layout the search was a page of the main column, already
    // closed; the conversation under it makes way for the result.
    if (wideLayout(from)) {
        co_await HomeNavigation::openChat(from, *chosen);
        co_return;
    }
    // In the narrow layout the old conversation is a page that has to go first. If maybePop()
    // returns false the result is not opened. After it the popped page is no longer a fit starting
    // point, so the navigator itself is passed on.
    PageNavigator* nav = guard ? PageNavigator::of(guard) : nullptr;
    if (nav && !nav->maybePop()) co_return;
    co_await HomeNavigation::openChat(nav ? static_cast<QWidget*>(nav) : from, *chosen);
}

}  // namespace

// Makes the buttons in the order they appear: call and add people for a direct conversation or
// members for a channel, then pins, then search. The caller places them in its own row and keeps
// the list for refreshChatActions. The handlers hold a plain pointer to the state, which must
// outlive the buttons.
QList<QWidget*> chatActions(QWidget* parent, AppState& state, const Narrow& narrow, bool wide) {
    QList<QWidget*> out;
    AppState* s = &state;
    if (const auto* dm = std::get_if<DmNarrow>(&narrow)) {
        auto* call = actionButton(QStringLiteral("dm-call"), QStringLiteral("call"),
                                  QStringLiteral("Start a voice call"), parent);
        // A copy for the handlers, since dm points into the caller's narrow, which may be gone by
        // the time of a click.
        DmNarrow d = *dm;
        QObject::connect(call, &IconButton::clicked, call, [call, s, d] { callDm(call, *s, d); });
        auto* add = actionButton(QStringLiteral("dm-add-people"), QStringLiteral("person_add"),
                                 QStringLiteral("Add people"), parent);
        QObject::connect(add, &IconButton::clicked, add,
                         [add, s, d] { addPeopleToDm(add, *s, d); });
        out << call << add;
    } else {
        const auto channel = std::get<ChannelNarrow>(narrow);
        auto* members = actionButton(membersKey, QStringLiteral("people_outlined"),
                                     QStringLiteral("Members"), parent);
        QObject::connect(members, &IconButton::clicked, members, [members, s, channel] {
            // Read at the click and not fixed when the button is made, because resizing the header
            // can switch it between the two uses.
            if (members->property(togglesPanel).toBool()) {
                s->toggleMemberList();
                return;
            }
            if (const std::optional<ServerDef> server = s->serverOfStream(channel.streamName))
                openMembersScreen(members, *server, channel.streamName);
        });
        out << members;
    }
    auto* pins = actionButton(QStringLiteral("open-pins"), QStringLiteral("push_pin_outlined"),
                              QStringLiteral("Pinned messages"), parent);
    QObject::connect(pins, &IconButton::clicked, pins, [pins, narrow] { showPins(pins, narrow); });
    out << pins;
    // The wide header has both searches and shows the one its width allows.
    if (wide) out << new HeaderSearch(narrow, parent);
    auto* search =
        actionButton(searchKey, QStringLiteral("search"), QStringLiteral("Search"), parent);
    QObject::connect(search, &IconButton::clicked, search,
                     [search, narrow] { searchNarrow(search, narrow); });
    out << search;
    // Comes last because it walks the finished list and gives each entry its first visibility,
    // icon and tooltip.
    refreshChatActions(out, state, wide);
    return out;
}

// With sidePanels the wide search field shows and the search button hides, and without it the
// reverse, so one search is on offer at any width. The members button follows both the width and
// showMembers, and other buttons are left as they are.
void refreshChatActions(const QList<QWidget*>& actions, AppState& state, bool sidePanels) {
    for (QWidget* w : actions) {
        if (qobject_cast<HeaderSearch*>(w)) {
            w->setVisible(sidePanels);
            continue;
        }
        if (w->objectName() == searchKey) {
            w->setVisible(!sidePanels);
            continue;
        }
        if (w->objectName() != membersKey) continue;
        auto* button = static_cast<IconButton*>(w);
        button->setProperty(togglesPanel, sidePanels);
        // The look is set back in full, because the button may have been showing the filled icon
        // and the "Hide member list" tooltip a moment ago, before the header became too narrow.
        if (!sidePanels) {
            button->setToolTip(QStringLiteral("Members"));
            button->setIconName(QStringLiteral("people_outlined"));
            button->setColor(rgba(palette::muted));
            continue;
        }
        const bool shown = state.showMembers;
        button->setToolTip(shown ? QStringLiteral("Hide member list")
                                 : QStringLiteral("Show member list"));
        button->setIconName(shown ? QStringLiteral("people") : QStringLiteral("people_outlined"));
        button->setColor(rgba(shown ? palette::text : palette::muted));
    }
}

// ---- ChatHeader -------------------------------------------------------------------------

ChatHeader::ChatHeader(Narrow narrow, QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent),
      _state(AppScope::read(parent)),
      _narrow(std::move(narrow)) {
    // These cover the title, the server's name and the state of the members button. Messages and
    // typing are not among them, so a busy conversation does not wake the header.
    reads(aspect::navigation | aspect::channels | aspect::call | aspect::voiceRooms |
          aspect::people | aspect::session | aspect::ringing);
    setObjectName(QStringLiteral("chat-header"));
    setFixedHeight(chatHeaderHeight);
    auto* row = new QHBoxLayout(this);
    // The one pixel at the bottom keeps the children off the divider that paintEvent draws in the
    // last row.
    row->setContentsMargins(20, 0, 20, 1);
    row->setSpacing(4);
    _title = new ChatTitle(_narrow, _state, this);
    row->addWidget(_title, 1);
    _actions = chatActions(this, _state, _narrow, true);
    for (QWidget* w : std::as_const(_actions)) row->addWidget(w);
    rebuildNow();
}

// The bound is the one sidePanelFor uses, and a width exactly equal to it counts as wide in both.
// The button therefore toggles the panel just when the body has room for one.
bool ChatHeader::sidePanels() const {
    // The header spans its chat area, whose width decides the side panel.
    return width() >= sidePanelMinWidth;
}

void ChatHeader::rebuild() {
    _title->refresh();
    refreshChatActions(_actions, _state, sidePanels());
}

// A new width is no change of state, so rebuild() would not run for it.
void ChatHeader::resizeEvent(QResizeEvent* event) {
    StateScreen::resizeEvent(event);
    refreshChatActions(_actions, _state, sidePanels());
}

void ChatHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(0, height() - 1, width(), 1), rgba(palette::divider));
}

// ---- ChatScreen --------------------------------------------------------------------------

ChatScreen::ChatScreen(Narrow narrow, QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent),
      _state(AppScope::read(parent)),
      _narrow(std::move(narrow)) {
    reads(aspect::navigation | aspect::channels | aspect::call | aspect::voiceRooms |
          aspect::people | aspect::session | aspect::ringing);
    setObjectName(QStringLiteral("chat-screen"));
    _box = new QVBoxLayout(this);
    _box->setContentsMargins(0, 0, 0, 0);
    // Has to come before rebuildNow(), since rebuild() uses the title and the actions made here.
    build();
    // A renamed channel or moved topic is this page's conversation under its
    // new name; what was being written there went along with it.
    connect(&_state, &AppState::conversationMoved, this,
            [this](const Narrow& from, const Narrow& to) {
                if (from == _narrow) follow(to);
            });
    rebuildNow();
}

// Makes the page and what is in it for the current _narrow. The buttons are children of the page
// and go when it goes. Passing false leaves out the wide search field, so the plain search button
// stays visible.
void ChatScreen::build() {
    _page = new TitledPage(QString(), nullptr, this);
    _title = new ChatTitle(_narrow, _state);
    _page->setTitleWidget(_title);
    _actions = chatActions(_page, _state, _narrow, false);
    for (QWidget* w : std::as_const(_actions)) _page->addAction(w);
    _view = new ChatView(_narrow, _page);
    _view->setObjectName(_narrow.key());
    _page->setBody(_view);
    _box->addWidget(_page);
}

// Replaces the whole page, because the title, the view and the button handlers each hold their own
// copy of the narrow. _narrow is set first since build() reads it.
void ChatScreen::follow(const Narrow& to) {
    _narrow = to;
    _box->removeWidget(_page);
    // deleteLater() acts once control is back in the event loop, so without hide() the old page
    // could still be seen beside the new one.
    _page->hide();
    _page->deleteLater();
    _actions.clear();
    build();
    rebuildNow();
}

void ChatScreen::rebuild() {
    _title->refresh();
    refreshChatActions(_actions, _state, false);
}

// ---- _ChatBody --------------------------------------------------------------------------

_ChatBody::_ChatBody(Narrow narrow, QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent),
      _state(AppScope::read(parent)),
      _narrow(std::move(narrow)) {
    reads(aspect::navigation | aspect::channels | aspect::session);
    setObjectName(QStringLiteral("chat-body"));
    if (const auto* channel = std::get_if<ChannelNarrow>(&_narrow))
        _server = _state.serverOfStream(channel->streamName);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(0);
    _view = new ChatView(_narrow, this);
    _view->setObjectName(_narrow.key());
    _row->addWidget(_view, 1);
    rebuildNow();
}

// The server may not be known yet when the body is made, so a channel keeps asking until one is
// found and then stays with it. Without it place() shows no member list.
void _ChatBody::rebuild() {
    if (const auto* channel = std::get_if<ChannelNarrow>(&_narrow); channel && !_server)
        _server = _state.serverOfStream(channel->streamName);
    place();
}

void _ChatBody::resizeEvent(QResizeEvent* event) {
    StateScreen::resizeEvent(event);
    place();
}

void _ChatBody::place() {
    const SidePanel want = sidePanelFor(width(), _state.sideSearch.has_value(), _state.showMembers,
                                        _server.has_value());
    // Nothing to do if the panel asked for is already there. place() runs on each resize and each
    // wake, and building the panel anew would lose what it holds, such as a search being typed.
    if (want == _panel && (want == SidePanel::none) == (_side == nullptr)) return;
    if (_side) {
        _row->removeWidget(_side);
        _side->hide();
        _side->deleteLater();
        _side = nullptr;
    }
    _panel = want;
    if (want == SidePanel::search) {
        // The panel calls back when a result is chosen, and the body may have been replaced by
        // then; the QPointer turns a late call into nothing.
        QPointer<_ChatBody> self(this);
        _side = new SearchPanel(
            [self](Narrow chosen) {
                if (self) HomeNavigation::openChat(self, chosen);
            },
            this);
        _side->setFixedWidth(searchPanelWidth);
    } else if (want == SidePanel::members) {
        // Both std::get and *_server rely on sidePanelFor: it answers members only with a server,
        // and _server is set for channel narrows alone.
        const auto& channel = std::get<ChannelNarrow>(_narrow);
        _side = new MemberPanel(*_server, channel.streamName, this);
        _side->setFixedWidth(memberPanelWidth);
    }
    if (_side) {
        _row->addWidget(_side);
        _side->show();
    }
}

// ---- _NothingOpen ----------------------------------------------------------------------

namespace {

QPushButton* outlinedButton(const QString& key, const QString& icon, const QString& text,
                            QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(key);
    button->setProperty("kind", "outlined");
    button->setIcon(QIcon(Icon::pixmap(icon, 18, rgba(palette::text), 2.0)));
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

_NothingOpen::_NothingOpen(QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent), _state(AppScope::read(parent)) {
    reads(aspect::navigation | aspect::channels | aspect::session);
    setObjectName(QStringLiteral("nothing-open-area"));
    _box = new QVBoxLayout(this);
    _box->setContentsMargins(0, 0, 0, 0);
    rebuildNow();
}

// Sums up what should be on show in one string and rebuilds only if that differs from last time.
// The friends page comes up in the direct view or without a server; otherwise a hint and a few
// buttons do.
void _NothingOpen::rebuild() {
    const std::optional<ServerDef> server = _state.server();
    QString shown;
    std::optional<ChannelNarrow> first;
    if (_state.showingDms || !server) {
        shown = QStringLiteral("friends");
    } else {
        // Rows without a channel are passed over, so the button offers the first real channel in
        // the order of the list. A server with none leaves first empty and gets no such button.
        for (const ChannelRow& row : _state.rowsFor(*server)) {
            if (!row.channel) continue;
            first = _state.channel(*server, row.channel->topic);
            break;
        }
        // For the slug "dev" and a first channel "general" this gives "start:dev:", the channel's
        // key, a separator character and "general". The topic is included because the button
        // spells it out, so a new name forces a rebuild even if the key is unchanged.
        shown = QStringLiteral("start:") + server->slug + u':' +
                (first ? first->key() + u'\x1f' + first->topic : QString());
    }
    if (shown == _shown && _content) return;
    _shown = shown;
    if (_content) {
        _box->removeWidget(_content);
        _content->hide();
        _content->deleteLater();
    }
    if (shown == QLatin1String("friends")) {
        _content = new FriendsScreen(0, this);
        _content->setObjectName(QStringLiteral("home-friends"));
        _box->addWidget(_content);
        return;
    }
    _content = new QWidget(this);
    auto* outer = new QVBoxLayout(_content);
    // This stretch and the equal one after the block keep it in the middle of the height.
    outer->addStretch(1);
    auto* block = new QWidget(_content);
    block->setObjectName(QStringLiteral("nothing-open"));
    block->setMaximumWidth(600);
    auto* column = new QVBoxLayout(block);
    column->setSpacing(10);
    column->addWidget(new Icon(QStringLiteral("tag"), 40, rgba(palette::dim), block), 0,
                      Qt::AlignHCenter);
    auto* pick = new QLabel(QStringLiteral("Pick a channel on the left"), block);
    pick->setAlignment(Qt::AlignCenter);
    TextStyle{faceFont(outfitFamilies, 17, QFont::DemiBold), rgba(palette::text)}.applyTo(pick);
    column->addWidget(pick);
    auto* hint =
        new QLabel(QStringLiteral("Voice channels are in the list too: one click joins."), block);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    TextStyle{faceFont(outfitFamilies, 14), rgba(palette::muted)}.applyTo(hint);
    column->addWidget(hint);
    auto* buttons = new QWidget(block);
    auto* flow = new FlowLayout(buttons, 8, 8);
    flow->setContentsMargins(0, 8, 0, 0);
    if (first) {
        auto* open = outlinedButton(QStringLiteral("open-first-channel"), QStringLiteral("tag"),
                                    QStringLiteral("Open #") + first->topic, buttons);
        // The click comes long after this function has returned, so the handler takes its own copy
        // of the channel.
        const ChannelNarrow target = *first;
        connect(open, &QPushButton::clicked, this,
                [this, target] { HomeNavigation::openChat(this, target); });
        flow->addWidget(open);
    }
    auto* friends = outlinedButton(QStringLiteral("nothing-friends"), QStringLiteral("people"),
                                   QStringLiteral("Friends"), buttons);
    connect(friends, &QPushButton::clicked, this,
            [this] { openPage(this, new FriendsScreen(0, this)); });
    flow->addWidget(friends);
    auto* play = outlinedButton(QStringLiteral("nothing-play"), QStringLiteral("groups"),
                                QStringLiteral("Play together"), buttons);
    connect(play, &QPushButton::clicked, this, [this] { openLfg(this); });
    flow->addWidget(play);
    column->addWidget(buttons, 0, Qt::AlignHCenter);
    outer->addWidget(block, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    _box->addWidget(_content);
}

// ---- _ChatArea --------------------------------------------------------------------------

_ChatArea::_ChatArea(QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent), _state(AppScope::read(parent)) {
    reads(aspect::navigation | aspect::call);
    setObjectName(QStringLiteral("chat-area"));
    _box = new QVBoxLayout(this);
    _box->setContentsMargins(0, 0, 0, 0);
    _box->setSpacing(0);
    rebuildNow();
}

// Settles three things in turn: the column for the open narrow, whether it is visible beside the
// call panel, and whether the empty page is needed. The later steps depend on the column made or
// dropped by the first.
void _ChatArea::rebuild() {
    const std::optional<QString> key =
        _state.narrow ? std::optional(_state.narrow->key()) : std::nullopt;
    // The column is rebuilt only when the key changes, including to or from no conversation. Other
    // wakes, such as a call's flags, leave the view, its scroll position and its composer alone.
    if (key != _columnKey) {
        if (_column) {
            _box->removeWidget(_column);
            _column->hide();
            _column->deleteLater();
            _column = nullptr;
            // The body is a child of the column and is deleted with it, so its pointer must not be
            // kept.
            _body = nullptr;
        }
        _columnKey = key;
        if (key) {
            _column = new QWidget(this);
            _column->setObjectName(QStringLiteral("chat-") + *key);
            auto* column = new QVBoxLayout(_column);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            column->addWidget(new ChatHeader(*_state.narrow, _column));
            _body = new _ChatBody(*_state.narrow, _column);
            column->addWidget(_body, 1);
            _box->addWidget(_column);
        }
    }
    const bool panel = _state.callPanelVisible();
    if (_column) {
        // A hidden call chat stays built, keeping its scroll and composer.
        _column->setVisible(!(panel && _state.callChatHidden));
    }
    // A hidden column still counts as open, so hiding the chat during a call does not bring up the
    // empty page. With no conversation but a visible call panel, the area shows neither.
    const bool nothing = !_column && !panel;
    if (nothing && !_nothing) {
        _nothing = new _NothingOpen(this);
        _box->addWidget(_nothing);
    } else if (!nothing && _nothing) {
        _box->removeWidget(_nothing);
        _nothing->hide();
        _nothing->deleteLater();
        _nothing = nullptr;
    }
}

}  // namespace zendrel
