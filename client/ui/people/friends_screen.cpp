/*
 * Builds the friends page: four lists of people and a search for someone to add, behind a bar of
 * tabs. AppState holds the data; syncTab turns it into keyed Items from which KeyedList makes or
 * updates widgets, and button presses go back to AppState as friend actions. rebuild and selectTab
 * sync just the showing tab. The add tab goes through syncAdd, which addFriendMatches feeds and
 * sendRequest calls before and after its wait, with _sending and _result as shared state. One tab
 * number indexes the buttons, the stack and the lists.
 */
#include "ui/people/friends_screen.h"

#include "data/text_util.h"
#include "state/app_state.h"
#include "ui/common/app_scope.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/pages.h"
#include "ui/common/person_views.h"
#include "ui/common/titled_page.h"
#include "ui/common/util.h"
#include "ui/kit/frame.h"
#include "ui/kit/hover_tint.h"
#include "ui/kit/icon.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/keyed_list.h"
#include "ui/kit/load.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"
#include "ui/people/profile_card.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace zendrel {

namespace {

constexpr QRgb grey = 0xFF8AA194;
constexpr QRgb darkGrey = 0xFF4F6259;

// The presence that counts as online. onlineFriends and _doing both compare with it, so the Online
// tab and the subtitles agree.
const QString active = QStringLiteral("active");

// Gives #aarrggbb, the form with alpha that Qt style sheets read, so a translucent colour keeps
// its transparency.
QString css(QRgb c) {
    return QColor::fromRgba(c).name(QColor::HexArgb);
}

// alpha runs from 0 to 255 and replaces the colour's own. The error bar passes 31, which is about
// 12 % opaque.
QString rgba(QRgb c, int alpha) {
    const QColor q = QColor::fromRgba(c);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(q.red())
        .arg(q.green())
        .arg(q.blue())
        .arg(alpha);
}

QLabel* label(const QString& text, const TextStyle& style, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    style.applyTo(l);
    return l;
}

// A section heading of a tab, in capitals.
QWidget* _heading(const QString& text) {
    QFont f = faceFont(outfitFamilies, 12, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    // The update step in syncTab puts the text in capitals as well; the two must match, or a
    // heading would change its look when it is refreshed.
    auto* l = label(text.toUpper(), TextStyle{f, QColor::fromRgba(grey)}, nullptr);
    l->setObjectName(QStringLiteral("friends-heading"));
    l->setContentsMargins(16, 16, 16, 6);
    return l;
}

// A tab with nothing in it: the lizard over a grey message.
QWidget* _empty(const QString& message) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("friends-empty"));
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(24, 64, 24, 24);
    col->setSpacing(10);
    auto* lizard =
        label(QStringLiteral("🦎"), TextStyle{faceFont(outfitFamilies, 36), Qt::white}, box);
    lizard->setAlignment(Qt::AlignCenter);
    auto* half = new QGraphicsOpacityEffect(lizard);
    half->setOpacity(0.5);
    lizard->setGraphicsEffect(half);
    col->addWidget(lizard);
    auto* text =
        label(message, TextStyle{faceFont(outfitFamilies, 14), QColor::fromRgba(grey)}, box);
    // syncTab finds the label by this name to change the message of a kept widget, so the name
    // must be the same in both places.
    text->setObjectName(QStringLiteral("friends-empty-text"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    col->addWidget(text);
    return box;
}

// One tab of the bar: its label, an optional count badge, an accent line
// under it while selected.
class TabButton : public QAbstractButton {
public:
    static constexpr int pad = 16;
    static constexpr int gap = 6;

    TabButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFont(faceFont(outfitFamilies, 14, QFont::DemiBold));
    }
    // The badge should already be a child of this button, because placeBadge sets its position in
    // the button's coordinates. The filter is what tells the button that the badge was shown or
    // hidden.
    void setBadge(QWidget* badge) {
        _badge = badge;
        badge->installEventFilter(this);
    }
    // A text 50 wide gives 16 + 50 + 16 = 82, and a shown badge 20 wide makes it 82 + 6 + 20 =
    // 108. isHidden is used rather than isVisible, which is also false while the window itself is
    // not up, so the width is right before the first show. The height of 46 is that of the scroll
    // area round the bar.
    QSize sizeHint() const override {
        int w = pad + fontMetrics().horizontalAdvance(text()) + pad;
        if (_badge && !_badge->isHidden()) w += gap + _badge->sizeHint().width();
        return QSize(w, 46);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(font());
        p.setPen(QColor::fromRgba(isChecked() ? palette::accent
                                              : (underMouse() ? palette::text : grey)));
        p.drawText(QRect(pad, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        if (isChecked()) {
            p.fillRect(QRect(0, height() - 2, width(), 2), QColor::fromRgba(palette::accent));
        }
    }
    void resizeEvent(QResizeEvent*) override { placeBadge(); }
    // The badge's count (a layout request from it) or its showing and hiding
    // change the tab's width.
    bool event(QEvent* event) override {
        // The button has no layout of its own, so a badge that changes its size hint just causes
        // this event. The button must then report its new width and move the badge itself. The
        // event still goes on to the base class.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            placeBadge();
        }
        return QAbstractButton::event(event);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // These two events come when the badge itself is shown or hidden, even while the window is
        // not visible. The plain Show and Hide events would miss that case. The filter returns
        // false so that the badge handles the event too.
        if (watched == _badge &&
            (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
            updateGeometry();
            placeBadge();
        }
        return false;
    }
    // The text colour depends on underMouse(), so entering and leaving each need a repaint.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    QWidget* _badge = nullptr;

    // Uses the same pad, text width and gap as sizeHint; change them together or the badge will be
    // cut off or stand apart. The badge is centred in height: 18 high in a button of 46 puts it at
    // y = 14.
    void placeBadge() {
        if (!_badge) return;
        const QSize size = _badge->sizeHint();
        _badge->setGeometry(pad + fontMetrics().horizontalAdvance(text()) + gap,
                            (height() - size.height()) / 2, size.width(), size.height());
    }
};

// Turns the wheel's up and down into sideways scrolling of a bar without a
// visible scroll bar, so tabs past the edge of a narrow window can be reached.
class SidewaysWheel : public QObject {
public:
    // The area is also the parent, so the filter is deleted with it and _area stays valid for the
    // filter's whole life.
    SidewaysWheel(QScrollArea* area) : QObject(area), _area(area) {}

protected:
    // A sideways delta wins over the vertical one. One usual notch is 120 units and moves the bar
    // by 60 pixels; turning up gives a positive step, which lowers the value and scrolls to the
    // left. QScrollBar keeps the value in its range, so no clamp is needed here.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint delta = wheel->angleDelta();
        const int step = delta.x() != 0 ? delta.x() : delta.y();
        QScrollBar* bar = _area->horizontalScrollBar();
        // With all tabs in view there is nothing to scroll, so the event is left to others.
        if (bar->maximum() == 0) return false;
        bar->setValue(bar->value() - step / 2);
        return true;
    }

private:
    QScrollArea* _area;
};

QPushButton* textButton(const QString& text, const QString& key) {
    auto* b = new QPushButton(text);
    b->setObjectName(key);
    b->setProperty("kind", QStringLiteral("text"));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The controls at a row's end, laid out in a row.
QWidget* trailingOf(std::initializer_list<QWidget*> controls) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // The controls come without a parent; the box takes them over here and deletes them when it is
    // deleted.
    for (QWidget* c : controls) {
        c->setParent(box);
        row->addWidget(c);
    }
    return box;
}

// The circular tonal "Message" button.
class RoundButton : public IconButton {
public:
    RoundButton(const QString& icon, const QString& tooltip)
        : IconButton(icon, 18, QColor::fromRgba(palette::text), tooltip) {}

protected:
    // The disc goes under the icon, so it is drawn before the base class paints. The inner block
    // ends this painter first, because a widget can have only one active painter at a time. A
    // button of 36 by 36 gets a disc 34 across, with one pixel free on each side.
    void paintEvent(QPaintEvent* e) override {
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(palette::bar));
            const int d = std::min(width(), height()) - 2;
            p.drawEllipse(QRectF((width() - d) / 2.0, (height() - d) / 2.0, d, d));
        }
        IconButton::paintEvent(e);
    }
};

// One row of a list tab: what KeyedList gets per item.
struct Item {
    // Identifies the item within its tab: "h:" and the text for a heading, "empty" for the message
    // of an empty tab, role and user id for a row, such as "1:42".
    QString key;
    enum class Kind { heading, empty, row } kind = Kind::row;
    QString text;  // heading or empty message; the name of a row
    qint64 userId = 0;
    // For rows. Without a value, as for blocked people, the row hides its second line.
    std::optional<FriendDoing> subtitle;
    // For rows: 0 friend, 1 incoming, 2 outgoing, 3 blocked.
    int role = 0;
};

// The name in the friend entry wins; if it is empty, the name AppState has for the id is used.
QString nameIn(const AppState& state, const Friend& f) {
    if (!f.fullName.isEmpty()) return f.fullName;
    return state.nameOf(f.userId);
}

}  // namespace

// ---- Rules -----------------------------------------------------------------------------

QList<Friend> onlineFriends(const AppState& state) {
    // Collects the ids of those playing first, so each friend needs one lookup instead of a pass
    // over the playing list. A friend who is playing counts as online whatever their presence
    // says, while one who is merely idle does not. The result keeps the order of the friends list.
    QSet<qint64> playing;
    for (const FriendPlaying& p : state.friendsPlaying) playing.insert(p.userId);
    QList<Friend> out;
    for (const Friend& f : state.friends.friends) {
        if (playing.contains(f.userId) || state.presenceOf(f.userId) == active) out.append(f);
    }
    return out;
}

// The first case that fits wins: playing, then a status text, then the presence. Someone who plays
// and has a status is shown as playing, and a status text hides "Idle" or "Offline". An empty
// status text counts as none.
FriendDoing _doing(const AppState& state, qint64 userId) {
    for (const FriendPlaying& p : state.friendsPlaying) {
        if (p.userId == userId) return {QStringLiteral("Playing on ") + p.label, palette::accent};
    }
    if (const std::optional<UserStatus> status = state.statusOf(userId);
        status && !status->text.isEmpty()) {
        return {status->text, grey};
    }
    const QString presence = state.presenceOf(userId);
    if (presence == active) return {QStringLiteral("Online"), grey};
    if (presence == QLatin1String("idle")) return {QStringLiteral("Idle"), grey};
    return {QStringLiteral("Offline"), darkGrey};
}

// Finds people whose name contains the query, ignoring case and outer blanks, and returns at most
// limit of them by lower-cased name. A blank query, a missing snapshot or a limit of zero or less
// gives an empty list.
QList<UserInfo> addFriendMatches(const AppState& state, const QString& query, int limit) {
    const QString q = lower(trimWhite(query));
    if (q.isEmpty() || !state.snapshot || limit <= 0) return {};
    const qint64 me = state.snapshot->me.userId;
    // The best `limit` so far, in order; a new one enters only when it sorts
    // before the last, so the pass stays linear.
    struct Hit {
        QString key;
        // Points into the snapshot's user list, which does not change during this function.
        // as_const in the loop also keeps the list from detaching, which could move its elements.
        const UserInfo* user;
        // The user id settles equal names, so the order does not depend on that of the snapshot.
        bool operator<(const Hit& o) const {
            return std::pair(key, user->userId) < std::pair(o.key, o.user->userId);
        }
    };
    std::vector<Hit> best;
    // One place more than limit, because a new hit is inserted before the last one is dropped.
    // With that the vector does not have to grow during the pass.
    best.reserve(size_t(limit) + 1);
    for (const UserInfo& u : std::as_const(state.snapshot->users)) {
        if (u.isBot || u.userId == me) continue;
        QString key = lower(u.fullName);
        if (!key.contains(q)) continue;
        Hit hit{std::move(key), &u};
        // With limit 2 and best holding "ana" and "anna", a hit "anton" sorts after "anna" and is
        // skipped. A hit "an" goes in front, which makes three, and "anna" is then dropped.
        if (int(best.size()) == limit && !(hit < best.back())) continue;
        best.insert(std::upper_bound(best.begin(), best.end(), hit), std::move(hit));
        if (int(best.size()) > limit) best.pop_back();
    }
    QList<UserInfo> out;
    out.reserve(qsizetype(best.size()));
    for (const Hit& h : best) out.append(*h.user);
    return out;
}

// ---- _FriendRow ------------------------------------------------------------------------

_FriendRow::_FriendRow(qint64 userId, const QString& name, AppState& state, QWidget* trailing,
                       QWidget* parent)
    : PressArea(state.clock, parent), _userId(userId) {
    setObjectName(QStringLiteral("friend-") + QString::number(userId));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 12, 8);
    row->setSpacing(12);
    _avatar = new PersonAvatar(userId, state, 36, this);
    row->addWidget(_avatar, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    _name = new StyledName(
        userId, name, state,
        TextStyle{faceFont(outfitFamilies, 14.5, QFont::DemiBold), QColor::fromRgba(palette::text)},
        this);
    // An ignored width lets a long name shrink to the space that is left instead of pushing the
    // buttons out of the row. The stretch of 1 on the column gives it that space.
    _name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(_name);
    _subtitle = new SpanLabel({}, this);
    _subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(_subtitle);
    row->addLayout(column, 1);
    // trailing may be null for a row without controls. Otherwise the row takes it over.
    if (trailing) {
        trailing->setParent(this);
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
}

// Brings a row up to date in place. syncTab calls it right after making a row, since the
// constructor leaves the subtitle empty, and again when a kept row gets new data.
void _FriendRow::refresh(const QString& name, const std::optional<FriendDoing>& subtitle) {
    _avatar->refresh();
    _name->setName(name);
    _name->refresh();
    _sub = subtitle;
    StyledSpan span;
    if (subtitle) {
        span.runs.append(SpanRun{subtitle->text, faceFont(outfitFamilies, 12),
                                 QColor::fromRgba(subtitle->color), std::nullopt});
    }
    _subtitle->setSpan(span);
    _subtitle->setVisible(subtitle.has_value());
}

// ---- FriendsScreen ---------------------------------------------------------------------

FriendsScreen::FriendsScreen(int initialTab, QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent), _state(AppScope::read(parent)) {
    reads(aspect::community | aspect::people | aspect::session);
    setObjectName(QStringLiteral("friends-screen"));
    // A tab number out of range becomes the nearest tab: -1 opens Online and 9 opens Add Friend.
    _tab = std::clamp(initialTab, 0, 4);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    _page = new TitledPage(QStringLiteral("Friends"), body, this);
    layout->addWidget(_page);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The tab bar, on the app bar's colour, scrolling sideways when narrow.
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("friends-tabs"));
    auto* tabs = new QHBoxLayout(bar);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(0);
    // The order is fixed by the tab numbers: the index is compared with pending, picks the page of
    // the stack and, for the first four, the list. A tab moved here must move in those places too.
    const std::pair<const char*, const char*> tabDefs[] = {{"Online", "tab-online"},
                                                           {"All", "tab-all"},
                                                           {"Pending", "tab-pending"},
                                                           {"Blocked", "tab-blocked"},
                                                           {"Add Friend", "tab-add"}};
    for (int i = 0; i < 5; ++i) {
        auto* b = new TabButton(QString::fromUtf8(tabDefs[i].first), bar);
        b->setObjectName(QLatin1String(tabDefs[i].second));
        if (i == pending) {
            _pendingBadge = new CountBadge(0, false, b);
            _pendingBadge->setObjectName(QStringLiteral("pending-badge"));
            _pendingBadge->hide();
            b->setBadge(_pendingBadge);
        }
        // A click toggles a checkable button by itself, so clicking the selected tab would uncheck
        // it. selectTab sets the checked state of all five again and puts that right.
        connect(b, &QAbstractButton::clicked, this, [this, i] { selectTab(i); });
        tabs->addWidget(b);
        _tabButtons.append(b);
    }
    tabs->addStretch(1);
    auto* tabScroll = new QScrollArea;
    tabScroll->setWidget(bar);
    tabScroll->setWidgetResizable(true);
    tabScroll->setFrameShape(QFrame::NoFrame);
    tabScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabScroll->setFixedHeight(46);
    // Wheel events reach the viewport, not the scroll area, so the filter goes there. Both scroll
    // bars are off, which leaves the wheel as the way to move the bar by hand.
    tabScroll->viewport()->installEventFilter(new SidewaysWheel(tabScroll));
    _tabScroll = tabScroll;
    tabScroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { "
                                            "background: %1; }")
                                 .arg(css(palette::bar)));
    column->addWidget(tabScroll);
    column->addWidget(hairline(body));

    _error = new QLabel(body);
    _error->setObjectName(QStringLiteral("friends-error"));
    _error->setWordWrap(true);
    _error->setContentsMargins(16, 10, 16, 10);
    _error->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; }")
                              .arg(css(palette::red), rgba(palette::red, 31)));
    _error->setFont(faceFont(outfitFamilies, 13));
    _error->hide();
    column->addWidget(_error);

    _stack = new QStackedWidget(body);
    column->addWidget(_stack, 1);
    // Pages 0 to 3 are the lists. The Add Friend page must be added after them so that it gets
    // index 4.
    for (int i = 0; i < 4; ++i) {
        _lists[i] = new KeyedList;
        auto* content = new QWidget;
        auto* c = new QVBoxLayout(content);
        c->setContentsMargins(0, 0, 0, 16);
        c->addWidget(_lists[i]);
        // Takes up the spare height, so a short list stays at the top.
        c->addStretch(1);
        _stack->addWidget(clearScrollArea(content, _stack));
    }

    // Add Friend.
    auto* addPage = new QWidget;
    auto* a = new QVBoxLayout(addPage);
    a->setContentsMargins(20, 20, 20, 20);
    a->setSpacing(8);
    auto* title = label(QStringLiteral("ADD FRIEND"), serifStyle(2, 16), addPage);
    title->setObjectName(QStringLiteral("add-title"));
    a->addWidget(title);
    a->addWidget(label(QStringLiteral("Search for someone by their username."),
                       TextStyle{faceFont(outfitFamilies, 13.5), QColor::fromRgba(grey)}, addPage));
    _search = new QLineEdit(addPage);
    _search->setObjectName(QStringLiteral("add-search"));
    _search->setPlaceholderText(QStringLiteral("Start typing a username…"));
    _search->addAction(QIcon(Icon::pixmap(QStringLiteral("search"), 20, QColor::fromRgba(grey), 2)),
                       QLineEdit::LeadingPosition);
    a->addSpacing(4);
    a->addWidget(_search);
    _noMatch = label(QStringLiteral("Nobody here by that name. They need to have signed in at "
                                    "least once."),
                     TextStyle{faceFont(outfitFamilies, 13.5), QColor::fromRgba(grey)}, addPage);
    _noMatch->setObjectName(QStringLiteral("add-none"));
    _noMatch->setWordWrap(true);
    _noMatch->hide();
    a->addWidget(_noMatch);
    _matches = new KeyedList(Qt::Vertical, addPage);
    a->addWidget(_matches);
    _resultLine = new QLabel(addPage);
    _resultLine->setObjectName(QStringLiteral("add-result"));
    _resultLine->setWordWrap(true);
    _resultLine->setFont(faceFont(outfitFamilies, 13.5));
    _resultLine->hide();
    a->addWidget(_resultLine);
    a->addStretch(1);
    _stack->addWidget(clearScrollArea(addPage, _stack));
    // Connected after all the widgets that syncAdd touches exist.
    connect(_search, &QLineEdit::textChanged, this, [this] { syncAdd(); });

    // Shows what AppState already holds, before the first load has answered.
    selectTab(_tab);
    // The lists now, then every 20 s while the screen lives.
    _state.loadFriends();
    // The timer callback goes through a QPointer, so a tick after the screen is gone does nothing.
    QPointer<FriendsScreen> self(this);
    _reload = _state.clock.repeating(reloadMs, [self] {
        if (self) self->_state.loadFriends();
    });
}

FriendsScreen::~FriendsScreen() = default;

// Buttons, page and list are brought into line here. Tabs that are not showing are not kept up to
// date, so the final syncTab is needed to fill the new page with current data.
void FriendsScreen::selectTab(int tab) {
    _tab = std::clamp(tab, 0, 4);
    for (int i = 0; i < _tabButtons.size(); ++i) _tabButtons[i]->setChecked(i == _tab);
    _stack->setCurrentIndex(_tab);
    _tabScroll->ensureWidgetVisible(_tabButtons[_tab], 24, 0);
    syncTab(_tab);
}

// Updates what is seen on all tabs, the badge and the error bar, and then the showing tab. The
// badge counts incoming requests only; requests the user has sent do not show in it.
void FriendsScreen::rebuild() {
    const qsizetype incoming = _state.friends.incoming.size();
    _pendingBadge->setCount(int(incoming), false);
    _pendingBadge->setVisible(incoming > 0);
    _error->setText(_state.friendsError.value_or(QString()));
    _error->setVisible(_state.friendsError.has_value());
    syncTab(_tab);
}

// Add Friend has no entry in _lists, so tab 4 and numbers out of range give an empty list. For the
// others these are the keys of the last sync, which may be none if the tab has not been opened.
QStringList FriendsScreen::listedKeys(int tab) const {
    if (tab < 0 || tab > 3) return {};
    return _lists[tab]->keys();
}

// Works in two steps: first it describes the tab as a flat list of Items, then it hands them to
// the KeyedList with functions that give the key, make a widget and update one.
void FriendsScreen::syncTab(int tab) {
    if (tab == add) {
        syncAdd();
        return;
    }
    QList<Item> items;
    const auto heading = [&items](const QString& text) {
        Item it;
        // The key holds the whole text with its count, so "Online — 3" and "Online — 4" are two
        // different items.
        it.key = QStringLiteral("h:") + text;
        it.kind = Item::Kind::heading;
        it.text = text;
        items.append(std::move(it));
    };
    const auto empty = [&items](const QString& text) {
        Item it;
        it.key = QStringLiteral("empty");
        it.kind = Item::Kind::empty;
        it.text = text;
        items.append(std::move(it));
    };
    // The role is part of the key: a person who moves from incoming to friend goes from "1:42" to
    // "0:42" and so counts as a new item with other controls. With doing set the subtitle is
    // worked out for each person; otherwise all rows get fixed.
    const auto rows = [&](const QList<Friend>& people, int role,
                          const std::optional<FriendDoing>& fixed, bool doing) {
        for (const Friend& f : people) {
            Item it{QString::number(role) + QLatin1Char(':') + QString::number(f.userId),
                    Item::Kind::row,
                    nameIn(_state, f),
                    f.userId,
                    doing ? std::optional(_doing(_state, f.userId)) : fixed,
                    role};
            items.append(std::move(it));
        }
    };
    const FriendLists& lists = _state.friends;
    switch (tab) {
        case online:
        case all: {
            const QList<Friend> people = tab == online ? onlineFriends(_state) : lists.friends;
            if (people.isEmpty()) {
                empty(tab == online ? QStringLiteral("No friends online right now.")
                                    : QStringLiteral("No friends yet. Search for someone by "
                                                     "username."));
            } else {
                heading((tab == online ? QStringLiteral("Online — ")
                                       : QStringLiteral("All Friends — ")) +
                        QString::number(people.size()));
                rows(people, 0, std::nullopt, true);
            }
            break;
        }
        case pending:
            // The message appears when both lists are empty. If just one has people, the other
            // gets no heading.
            if (lists.incoming.isEmpty() && lists.outgoing.isEmpty()) {
                empty(QStringLiteral("No pending requests."));
                break;
            }
            if (!lists.incoming.isEmpty()) {
                heading(QStringLiteral("Incoming — ") + QString::number(lists.incoming.size()));
                rows(lists.incoming, 1,
                     FriendDoing{QStringLiteral("wants to be friends"), darkGrey}, false);
            }
            if (!lists.outgoing.isEmpty()) {
                heading(QStringLiteral("Outgoing — ") + QString::number(lists.outgoing.size()));
                rows(lists.outgoing, 2, FriendDoing{QStringLiteral("request sent"), darkGrey},
                     false);
            }
            break;
        case blocked:
            if (lists.blocked.isEmpty()) {
                empty(QStringLiteral("No blocked users."));
            } else {
                heading(QStringLiteral("Blocked — ") + QString::number(lists.blocked.size()));
                rows(lists.blocked, 3, std::nullopt, false);
            }
            break;
        default:
            return;
    }

    AppState& state = _state;
    // The controls a row ends with; their presses report errors as toasts.
    const auto controls = [this, &state](const Item& it) -> QWidget* {
        const qint64 id = it.userId;
        const QString n = QString::number(id);
        QPointer<FriendsScreen> self(this);
        // Names the person by id and passes no e-mail address. The check comes first because a
        // menu entry can call this after the screen has closed. Removing a friend, declining a
        // request and cancelling one all send "remove"; the roles differ in their buttons, not in
        // the action.
        const auto act = [self, &state, id](const QString& action) {
            if (!self) return;
            const std::optional<QString> noEmail;
            const std::optional<qint64> byId = id;
            _report(self, state.friendAction(action, noEmail, byId));
        };
        switch (it.role) {
            case 0: {
                auto* message =
                    new RoundButton(QStringLiteral("chat_bubble"), QStringLiteral("Message"));
                message->setObjectName(QStringLiteral("message-") + n);
                connect(message, &QAbstractButton::clicked, this,
                        [this, &state, id] { openDmWith(this, state, id); });
                auto* more = new IconButton(QStringLiteral("more_vert"), 20, QColor::fromRgba(grey),
                                            QStringLiteral("More"));
                more->setObjectName(QStringLiteral("friend-more-") + n);
                const QString name = it.text;
                // The menu entries run later than this click, so the profile entry tests its own
                // QPointer and the remove entry relies on the check inside act.
                connect(more, &QAbstractButton::clicked, this, [this, &state, id, name, act] {
                    QPointer<FriendsScreen> self(this);
                    showActions(
                        this, name,
                        {MenuAction{QStringLiteral("profile-of-") + QString::number(id),
                                    QStringLiteral("person"), QStringLiteral("Profile"), false,
                                    [self, &state, id]() -> QCoro::Task<> {
                                        if (self) co_await showProfile(self, state, id);
                                    }},
                         MenuAction{QStringLiteral("remove-") + QString::number(id),
                                    QStringLiteral("person_remove"),
                                    QStringLiteral("Remove Friend"), true,
                                    [act]() -> QCoro::Task<> {
                                        act(QStringLiteral("remove"));
                                        co_return;
                                    }}});
                });
                return trailingOf({message, more});
            }
            case 1: {
                auto* accept =
                    new IconButton(QStringLiteral("check"), 20, QColor::fromRgba(palette::accent),
                                   QStringLiteral("Accept"));
                accept->setObjectName(QStringLiteral("accept-") + n);
                connect(accept, &QAbstractButton::clicked, this,
                        [act] { act(QStringLiteral("accept")); });
                auto* decline = new IconButton(QStringLiteral("close"), 20, QColor::fromRgba(grey),
                                               QStringLiteral("Decline"));
                decline->setObjectName(QStringLiteral("decline-") + n);
                connect(decline, &QAbstractButton::clicked, this,
                        [act] { act(QStringLiteral("remove")); });
                return trailingOf({accept, decline});
            }
            case 2: {
                auto* cancel = textButton(QStringLiteral("Cancel"), QStringLiteral("cancel-") + n);
                connect(cancel, &QAbstractButton::clicked, this,
                        [act] { act(QStringLiteral("remove")); });
                return trailingOf({cancel});
            }
            default: {
                auto* unblock =
                    textButton(QStringLiteral("Unblock"), QStringLiteral("unblock-") + n);
                connect(unblock, &QAbstractButton::clicked, this,
                        [act] { act(QStringLiteral("unblock")); });
                return trailingOf({unblock});
            }
        }
    };

    // Controls are made with the widget and not renewed on update. That works because they depend
    // on role and id, which are both in the key; name and subtitle can change and go through
    // refresh.
    _lists[tab]->sync(
        items, [](const Item& it) { return it.key; },
        [&state, controls](const Item& it) -> QWidget* {
            switch (it.kind) {
                case Item::Kind::heading: {
                    return _heading(it.text);
                }
                case Item::Kind::empty:
                    return _empty(it.text);
                case Item::Kind::row:
                    break;
            }
            auto* row = new _FriendRow(it.userId, it.text, state, controls(it));
            row->refresh(it.text, it.subtitle);
            const qint64 id = it.userId;
            // Copied out, since the handler runs long after the Item is gone. In a narrow window,
            // or for someone who is not a friend, a tap opens the profile instead of the
            // conversation.
            const bool friendRow = it.role == 0;
            connect(row, &PressArea::tapped, row, [row, &state, id, friendRow] {
                // Friends open the conversation where there is room for it.
                if (friendRow && wideLayout(row))
                    openDmWith(row, state, id);
                else
                    showProfile(row, state, id);
            });
            // The list holds the tint, not the row, so the update step has to go through child()
            // to reach the row.
            return new HoverTint(row);
        },
        [](QWidget* w, const Item& it) {
            // The widget's type follows from the item's kind: a label, the empty box or a tinted
            // row. The casts skip a widget of another type.
            if (it.kind == Item::Kind::heading) {
                if (auto* l = qobject_cast<QLabel*>(w)) l->setText(it.text.toUpper());
            } else if (it.kind == Item::Kind::empty) {
                if (auto* t = w->findChild<QLabel*>(QStringLiteral("friends-empty-text")))
                    t->setText(it.text);
            } else if (auto* tint = qobject_cast<HoverTint*>(w)) {
                if (auto* row = qobject_cast<_FriendRow*>(tint->child()))
                    row->refresh(it.text, it.subtitle);
            }
        });
}

// Brings the match rows, the "nobody here" line and the result line into line with the search
// text, _sending and _result. It runs on each change of the text and round each request, so it
// must work from the current state alone.
void FriendsScreen::syncAdd() {
    const QString query = zendrel::lower(trimWhite(_search->text()));
    const QList<UserInfo> matches = addFriendMatches(_state, query, maxMatches);
    // A blank field also gives no matches, so the query is tested too; otherwise the line would
    // show before anything was typed.
    _noMatch->setVisible(!query.isEmpty() && matches.isEmpty());
    AppState& state = _state;
    const bool sending = _sending;
    _matches->sync(
        matches, [](const UserInfo& u) { return QString::number(u.userId); },
        [this, &state](const UserInfo& u) -> QWidget* {
            const QString n = QString::number(u.userId);
            auto* row = new PressArea(state.clock);
            row->setObjectName(QStringLiteral("add-") + n);
            row->setCursor(Qt::PointingHandCursor);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(4, 6, 4, 6);
            line->setSpacing(12);
            line->addWidget(new PersonAvatar(u.userId, state, 30, row), 0, Qt::AlignVCenter);
            // Left empty here; the loop after the sync fills in the name. That loop finds the
            // label and the button by their object names.
            auto* name = new SpanLabel({}, row);
            name->setObjectName(QStringLiteral("add-name"));
            name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            line->addWidget(name, 1);
            auto* send = new QPushButton(QStringLiteral("Add"), row);
            send->setObjectName(QStringLiteral("add-send-") + n);
            send->setProperty("kind", QStringLiteral("filled"));
            send->setCursor(Qt::PointingHandCursor);
            line->addWidget(send, 0, Qt::AlignVCenter);
            const qint64 id = u.userId;
            connect(send, &QPushButton::clicked, this, [this, id] { sendRequest(id); });
            connect(row, &PressArea::tapped, row,
                    [row, &state, id] { showProfile(row, state, id); });
            return row;
        },
        [](QWidget*, const UserInfo&) {});
    // Names and the one shared sending flag, on kept and new rows alike.
    for (const UserInfo& u : matches) {
        QWidget* row = _matches->widgetFor(QString::number(u.userId));
        if (!row) continue;
        if (auto* name = row->findChild<SpanLabel*>(QStringLiteral("add-name"))) {
            StyledSpan span;
            span.runs.append(SpanRun{u.fullName, faceFont(outfitFamilies, 14),
                                     QColor::fromRgba(palette::text), std::nullopt});
            name->setSpan(span);
        }
        if (auto* send = row->findChild<QPushButton*>(QStringLiteral("add-send-") +
                                                      QString::number(u.userId))) {
            // One request runs at a time, so while it does the buttons of all matches show "…" and
            // are disabled, not just the one that was pressed.
            send->setText(sending ? QStringLiteral("…") : QStringLiteral("Add"));
            send->setEnabled(!sending);
        }
    }
    // The result stays while the user goes on typing. The next sendRequest resets it, and the line
    // is hidden again.
    if (_result) {
        _resultLine->setText(_result->text);
        _resultLine->setStyleSheet(QStringLiteral("QLabel { color: %1; }")
                                       .arg(css(_result->ok ? palette::accent : palette::red)));
    }
    _resultLine->setVisible(_result.has_value());
}

// Sends one friend request and shows how it went. The first syncAdd locks the buttons and hides
// the old result; the last one unlocks them and shows the new one.
QCoro::Task<> FriendsScreen::sendRequest(qint64 userId) {
    // Backs up the disabled buttons: a second call during the wait ends here and leaves _result
    // alone.
    if (_sending) co_return;
    _sending = true;
    _result.reset();
    syncAdd();
    const QString name = _state.nameOf(userId);
    auto got = co_await loadFor(this, _state.requestFriend(userId));
    // If the screen went away during the wait, its members are gone too, so this test comes before
    // they are used.
    if (got.gone()) co_return;
    // An error can come from two places: the call itself may fail, or it may answer with an error
    // text. No value means that the request went through.
    const std::optional<QString> error = got ? *got : got.error();
    _sending = false;
    if (error) {
        _result = Result{false, *error};
    } else {
        _result = Result{true, QStringLiteral("Friend request sent to ") + name + QLatin1Char('.')};
        // Clearing the field lets the match list go; only the result stays.
        _search->clear();
    }
    // Needed even after the clear: on an error the field keeps its text, and an empty field sends
    // no change signal.
    syncAdd();
}

}  // namespace zendrel
