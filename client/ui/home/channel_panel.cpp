#include "ui/home/channel_panel.h"

#include "ui/voice/voice_bar.h"

#include "data/text_util.h"
#include "ui/common/app_scope.h"
#include "ui/common/home_routes.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/person_views.h"
#include "ui/common/util.h"
#include "ui/home/home_screen.h"
#include "ui/kit/icon.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/keyed_list.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"
#include "ui/people/people_picker.h"
#include "ui/server/server_menus.h"
#include "ui/voice/voice_rooms.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace zendrel {

namespace {

constexpr QRgb lightRed = 0xFFFF9B9B;
constexpr int tileHeight = 36;
constexpr int rowInset = 8;  // the rows' distance from the panel's edges

// The tint of a selected row, and the lighter one under the pointer.
void paintRowBack(QPainter& p, const QRectF& box, bool selected, bool hovered) {
    if (!selected && !hovered) return;
    QPainterPath path;
    path.addRoundedRect(box, 8, 8);
    p.fillPath(path,
               selected ? themeColor(palette::deepGreen, 0.25) : themeColor(palette::bar, 0.4));
}

void drawGlyph(QPainter& p, QWidget* w, const QString& name, qreal size, QColor color,
               QPointF topLeft) {
    p.drawPixmap(topLeft, Icon::pixmap(name, size, color, w->devicePixelRatioF()));
}

// A text elided to width in that font, drawn left and vertically centred.
void drawLine(QPainter& p, const QRectF& box, const QString& text, const QFont& font,
              QColor color) {
    p.setFont(font);
    p.setPen(color);
    p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font).elidedText(text, Qt::ElideRight, int(box.width())));
}

// Places badge at the right end of box, vertically centred.
void placeAtEnd(QWidget* badge, const QRect& box) {
    const QSize s = badge->sizeHint();
    badge->setGeometry(box.right() - s.width() + 1, box.center().y() - s.height() / 2 + 1,
                       s.width(), s.height());
}

// A list that scrolls, with 8 above and below its rows.
QScrollArea* scrollingColumn(QWidget* parent, QVBoxLayout*& column) {
    auto* inner = new QWidget;
    column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(0);
    return clearScrollArea(inner, parent);
}

// Each row shown on its own in a list on screen costs a pass over its
// siblings; many new rows at once (a server's topics arriving) are shown
// together while the list is hidden. Not while focus is inside the list,
// which hiding would take away.
class BatchShow {
public:
    BatchShow(QWidget* list, qsizetype fresh)
        : _list(list),
          _hidden(fresh > 32 && list->isVisible() &&
                  !list->isAncestorOf(QApplication::focusWidget())) {
        if (_hidden) _list->hide();
    }
    ~BatchShow() {
        if (_hidden) _list->show();
    }
    BatchShow(const BatchShow&) = delete;
    BatchShow& operator=(const BatchShow&) = delete;

private:
    QWidget* _list;
    bool _hidden;
};

}  // namespace

// ---- What to show --------------------------------------------------------------------------

PanelHeaderLook panelHeaderLook(bool home, const std::optional<ServerDef>& server,
                                qsizetype members, qsizetype online, bool counting) {
    PanelHeaderLook look;
    if (home || !server) {
        look.title = home ? QStringLiteral("Home") : QStringLiteral("The Zendrel");
        look.color = palette::accent;
        look.line = QStringLiteral("FRIENDS · GAMES · DMS");
        look.newDm = home;
    } else {
        look.title = server->name;
        look.color = server->color;
        look.serverShown = true;
        look.line = counting       ? QStringLiteral("COUNTING MEMBERS…")
                    : members == 0 ? QStringLiteral("CHANNELS")
                                   : QStringLiteral("%1 ONLINE · %2 %3")
                                         .arg(online)
                                         .arg(members)
                                         .arg(members == 1 ? QStringLiteral("MEMBER")
                                                           : QStringLiteral("MEMBERS"));
    }
    look.letterSpacing = look.title.size() <= 18 ? 2.2 : 1.4;
    return look;
}

ChannelTileLook channelTileLook(bool resolved, qint64 count, bool muted, bool mentioned,
                                bool selected) {
    if (!resolved) {
        count = 0;
        muted = false;
        selected = false;
        mentioned = false;
    }
    ChannelTileLook look;
    look.hashColor = count == 0 ? palette::dim : palette::text;
    look.titleColor = muted                     ? palette::dim
                      : count == 0 && !selected ? palette::muted
                                                : palette::text;
    look.weight = count > 0 ? QFont::Bold : QFont::Medium;
    look.mutedIcon = muted;
    look.badge = !muted && count > 0 ? count : 0;
    look.mention = look.badge > 0 && mentioned;
    look.tinted = selected;
    look.opens = resolved;
    return look;
}

QString statusLine(const std::optional<UserStatus>& status, const QString& presence) {
    if (status && !status->text.isEmpty()) return status->text;
    if (presence == QLatin1String("active")) return QStringLiteral("online");
    if (presence == QLatin1String("idle")) return QStringLiteral("idle");
    return QStringLiteral("offline");
}

bool settingsDot(qint64 unreadNotices, qint64 reportsOpen, qint64 appealsPending) {
    return unreadNotices > 0 || reportsOpen + appealsPending >= 1;
}

int friendsTab(qsizetype incomingRequests) {
    return incomingRequests > 0 ? 2 : 0;
}

QList<DmNarrow> dmListRows(const AppState& state) {
    QList<DmNarrow> rows;
    if (state.snapshot) {
        rows.reserve(state.snapshot->dms.size() + 1);
        for (const DmConversation& c : state.snapshot->dms) rows.append(c.narrow);
    }
    if (const DmNarrow* open = state.narrow ? state.narrow->dm() : nullptr) {
        // A new conversation has no message yet: it is listed while it is open.
        if (!rows.contains(*open)) rows.prepend(*open);
    }
    return rows;
}

// ---- _CategoryRow ----------------------------------------------------------------------------

_CategoryRow::_CategoryRow(const ServerDef& server, const ViewCategory& category, AppState& state,
                           QWidget* parent)
    : PressArea(state.clock, parent), _state(state), _server(server), _category(category) {
    setFixedHeight(34);
    _add = new IconButton(QStringLiteral("add"), 16, rgba(palette::muted),
                          QStringLiteral("Create Text Channel"), this);
    _add->hide();
    connect(_add, &IconButton::clicked, this,
            [this] { createTextChannel(this, _state, _server, _category.name); });
    connect(this, &PressArea::tapped, this, [this] { _state.toggleCollapsed(_server, _category); });
    const auto menu = [this] { showCategoryMenu(this, _state, _server, _category); };
    connect(this, &PressArea::longPressed, this, menu);
    connect(this, &PressArea::secondaryClicked, this, menu);
}

void _CategoryRow::set(const ServerDef& server, const ViewCategory& category, bool collapsed,
                       bool canManage) {
    const bool changed = category.name != _category.name || collapsed != _collapsed;
    _server = server;
    _category = category;
    _collapsed = collapsed;
    setObjectName(QStringLiteral("category-") + category.name);
    _add->setObjectName(QStringLiteral("category-add-") + category.name);
    _add->setVisible(canManage);
    if (changed) update();
}

void _CategoryRow::resizeEvent(QResizeEvent* event) {
    PressArea::resizeEvent(event);
    const QSize s = _add->sizeHint();
    _add->setGeometry(width() - rowInset - s.width(), (height() - s.height()) / 2 + 2, s.width(),
                      s.height());
}

void _CategoryRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = rgba(hovered() ? palette::text : palette::muted);
    const qreal mid = height() / 2.0 + 3;
    drawGlyph(p, this, _collapsed ? QStringLiteral("chevron_right") : QStringLiteral("expand_more"),
              16, ink, QPointF(rowInset + 2, mid - 8));
    QFont font = faceFont(outfitFamilies, 12, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    qreal right = width() - rowInset - (_add->isVisible() ? _add->width() + 4 : 4);
    drawLine(p, QRectF(rowInset + 22, mid - 10, right - rowInset - 22, 20),
             _category.name.toUpper(), font, ink);
}

// ---- _ChannelTile ------------------------------------------------------------------------------

_ChannelTile::_ChannelTile(const ServerDef& server, const ViewChannel& channel,
                           const std::optional<ViewCategory>& category, AppState& state,
                           QWidget* parent)
    : PressArea(state.clock, parent), _state(state) {
    setFixedHeight(tileHeight);
    set(server, channel, category);
    connect(this, &PressArea::tapped, this, [this] {
        if (_narrow) HomeScreen::openChat(this, *_narrow);
    });
    const auto menu = [this] { showChannelMenu(this, _state, _server, _channel, _category); };
    connect(this, &PressArea::longPressed, this, menu);
    connect(this, &PressArea::secondaryClicked, this, menu);
    refresh();
}

void _ChannelTile::set(const ServerDef& server, const ViewChannel& channel,
                       const std::optional<ViewCategory>& category) {
    if (channel.topic != _channel.topic) {
        setObjectName(QStringLiteral("channel-") + channel.topic);
        update();
    }
    _server = server;
    _channel = channel;
    _category = category;
}

void _ChannelTile::refresh() {
    _narrow = _state.channel(_server, _channel.topic);
    qint64 count = 0;
    bool muted = false;
    bool mentioned = false;
    bool selected = false;
    if (_narrow) {
        count = _state.badgeIn(*_narrow);
        muted = _state.isMuted(*_narrow);
        mentioned = count > 0 && _state.mentionedIn(*_narrow);
        selected = _state.narrow && *_state.narrow == Narrow(*_narrow);
    }
    const ChannelTileLook look =
        channelTileLook(_narrow.has_value(), count, muted, mentioned, selected);
    if (look.opens != _look.opens) setCursor(look.opens ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (look.badge > 0) {
        if (!_badge) {
            _badge = new CountBadge(0, false, this);
            _badge->setAttribute(Qt::WA_TransparentForMouseEvents);
            _badge->show();
        }
        _badge->setCount(int(std::min<qint64>(look.badge, 1000)), look.mention);
        placeBadge();
    } else if (_badge) {
        _badge->deleteLater();
        _badge = nullptr;
    }
    if (look == _look) return;
    _look = look;
    update();
}

void _ChannelTile::placeBadge() {
    if (_badge) placeAtEnd(_badge, rect().adjusted(rowInset, 0, -rowInset - 10, 0));
}

void _ChannelTile::resizeEvent(QResizeEvent* event) {
    PressArea::resizeEvent(event);
    placeBadge();
}

void _ChannelTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(rowInset, 1, -rowInset, -1);
    paintRowBack(p, box, _look.tinted, hovered() && _look.opens);
    drawGlyph(p, this, QStringLiteral("tag"), 20, rgba(_look.hashColor),
              QPointF(box.left() + 10, box.center().y() - 10));
    qreal right = box.right() - 10;
    if (_look.mutedIcon) {
        drawGlyph(p, this, QStringLiteral("notifications_off"), 16, rgba(palette::dim),
                  QPointF(right - 16, box.center().y() - 8));
        right -= 16 + 8;
    } else if (_badge) {
        right = _badge->geometry().left() - 8;
    }
    drawLine(p, QRectF(box.left() + 38, box.top(), right - box.left() - 38, box.height()),
             _channel.topic, faceFont(outfitFamilies, 15, _look.weight), rgba(_look.titleColor));
}

// ---- _ChannelList ------------------------------------------------------------------------------

_ChannelList::_ChannelList(const ServerDef& server, QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent),
      _state(AppScope::read(parent)),
      _server(server) {
    reads(aspect::channels | aspect::unread | aspect::navigation | aspect::voiceRooms |
          aspect::call | aspect::session | aspect::moderation);
    setObjectName(QStringLiteral("channel-list"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* column = nullptr;
    _scroll = scrollingColumn(this, column);
    _rows = new KeyedList(Qt::Vertical, _scroll->widget());
    column->addWidget(_rows);
    column->addStretch(1);
    box->addWidget(_scroll);
    rebuildNow();
}

void _ChannelList::rebuild() {
    struct Item {
        QString key;
        qsizetype at;
    };
    const QList<ChannelRow> rows = _state.rowsFor(_server);
    const bool manage = _state.canManage(_server);
    QList<Item> items;
    items.reserve(rows.size());
    QHash<QString, int> headers;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const ChannelRow& row = rows[i];
        QString key;
        if (row.channel) {
            key = QStringLiteral("ch:") + zendrel::lower(row.channel->topic);
        } else if (row.room) {
            key = QStringLiteral("room:") + row.room->room;
        } else {
            key = QStringLiteral("cat:") + row.category->name;
            // Two categories may share a name; each keeps its own header.
            if (const int n = headers[key]++) key += u'#' + QString::number(n);
        }
        items.append(Item{std::move(key), i});
    }
    const auto make = [&](const Item& item) -> QWidget* {
        const ChannelRow& row = rows[item.at];
        if (row.channel)
            return new _ChannelTile(_server, *row.channel, row.category, _state, _rows);
        if (row.room) return new VoiceRoomTile(_server, *row.room, _rows);
        auto* header = new _CategoryRow(_server, *row.category, _state, _rows);
        header->set(_server, *row.category, _state.isCollapsed(_server, *row.category), manage);
        return header;
    };
    const auto update = [&](QWidget* w, const Item& item) {
        const ChannelRow& row = rows[item.at];
        if (row.channel) {
            auto* tile = static_cast<_ChannelTile*>(w);
            tile->set(_server, *row.channel, row.category);
            tile->refresh();
        } else if (row.room) {
            static_cast<VoiceRoomTile*>(w)->setRoom(*row.room);
        } else {
            static_cast<_CategoryRow*>(w)->set(_server, *row.category,
                                               _state.isCollapsed(_server, *row.category), manage);
        }
    };
    qsizetype fresh = 0;
    for (const Item& item : items) fresh += _rows->widgetFor(item.key) ? 0 : 1;
    const BatchShow batch(_rows, fresh);
    _rows->sync(
        items, [](const Item& item) { return item.key; }, make, update);
}

// ---- The direct-message home --------------------------------------------------------------------

namespace {

// A shortcut of the home list: an icon in a dark circle, a label and a count.
class Shortcut : public PressArea {
public:
    Shortcut(const QString& key, const QString& icon, const QString& label, Clock& clock,
             QWidget* parent)
        : PressArea(clock, parent), _icon(icon), _label(label) {
        setObjectName(key);
        setFixedHeight(44);
        badge = new CountBadge(0, false, this);
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        badge->hide();
    }
    CountBadge* badge;

protected:
    void resizeEvent(QResizeEvent* event) override {
        PressArea::resizeEvent(event);
        placeAtEnd(badge, rect().adjusted(rowInset, 0, -rowInset - 10, 0));
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(rowInset, 2, -rowInset, -2);
        paintRowBack(p, box, false, hovered());
        const QPointF centre(box.left() + 8 + 16, box.center().y());
        p.setPen(Qt::NoPen);
        p.setBrush(rgba(palette::bar));
        p.drawEllipse(centre, 16, 16);
        drawGlyph(p, this, _icon, 18, rgba(palette::accent), centre - QPointF(9, 9));
        const qreal left = box.left() + 8 + 32 + 12;
        const qreal right = badge->isVisible() ? badge->geometry().left() - 8 : box.right() - 8;
        drawLine(p, QRectF(left, box.top(), right - left, box.height()), _label,
                 faceFont(outfitFamilies, 15, QFont::DemiBold), rgba(palette::text));
    }

private:
    QString _icon;
    QString _label;
};

// The circle of a group conversation.
class GroupMark : public QWidget {
public:
    explicit GroupMark(QWidget* parent) : QWidget(parent) { setFixedSize(32, 32); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(rgba(palette::bar));
        p.drawEllipse(QRectF(0, 0, 32, 32));
        drawGlyph(p, this, QStringLiteral("group"), 18, rgba(palette::muted), QPointF(7, 7));
    }
};

}  // namespace

_DmRow::_DmRow(const DmNarrow& narrow, AppState& state, QWidget* parent)
    : PressArea(state.clock, parent), _state(state), _narrow(narrow) {
    setObjectName(QStringLiteral("dm-") + narrow.key());
    setFixedHeight(44);
    const qint64 me = state.snapshot ? state.snapshot->me.userId : 0;
    QList<qint64> others;
    for (qint64 id : narrow.userIds()) {
        if (id != me) others.append(id);
    }
    if (others.size() == 1) {
        _avatar = new PersonAvatar(others.first(), state, 32, this);
        _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    } else {
        (new GroupMark(this))->setObjectName(QStringLiteral("dm-group-mark"));
    }
    _badge = new CountBadge(0, true, this);
    _badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    _badge->hide();
    connect(this, &PressArea::tapped, this, [this] { HomeScreen::openChat(this, _narrow); });
    refresh();
}

void _DmRow::refresh() {
    const QString title = _state.titleOf(Narrow(_narrow)).value_or(QString());
    const qint64 unread = _state.snapshot ? _state.snapshot->unread.value(_narrow.key()).size() : 0;
    const bool selected = _state.narrow && *_state.narrow == Narrow(_narrow);
    if (_avatar) _avatar->refresh();
    _badge->setVisible(unread > 0);
    _badge->setCount(int(std::min<qint64>(unread, 1000)), true);
    if (title == _title && unread == _unread && selected == _selected) return;
    _title = title;
    _unread = unread;
    _selected = selected;
    placeChildren();
    update();
}

void _DmRow::resizeEvent(QResizeEvent* event) {
    PressArea::resizeEvent(event);
    placeChildren();
}

void _DmRow::placeChildren() {
    const QRect box = rect().adjusted(rowInset, 0, -rowInset, 0);
    for (QWidget* lead : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (lead == _badge) continue;
        lead->move(box.left() + 8, box.center().y() - 16 + 1);
    }
    placeAtEnd(_badge, box.adjusted(0, 0, -10, 0));
}

void _DmRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(rowInset, 2, -rowInset, -2);
    paintRowBack(p, box, _selected, hovered());
    const qreal left = box.left() + 8 + 32 + 12;
    const qreal right = _badge->isVisible() ? _badge->geometry().left() - 8 : box.right() - 8;
    drawLine(p, QRectF(left, box.top(), right - left, box.height()), _title,
             faceFont(outfitFamilies, 15, _unread > 0 ? QFont::Bold : QFont::Medium),
             rgba(_unread > 0 || _selected ? palette::text : palette::muted));
}

_DmList::_DmList(QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent), _state(AppScope::read(parent)) {
    reads(aspect::messages | aspect::unread | aspect::people | aspect::community |
          aspect::navigation | aspect::session);
    setObjectName(QStringLiteral("dm-list"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* column = nullptr;
    QScrollArea* scroll = scrollingColumn(this, column);
    QWidget* inner = scroll->widget();

    struct Entry {
        const char* key;
        const char* icon;
        const char* label;
    };
    const Entry entries[] = {
        {"open-friends", "people", "Friends"},
        {"open-play", "sports_esports", "Game Servers"},
        {"open-lfg", "groups", "Play together"},
        {"open-achievements", "emoji_events", "Achievements"},
        {"open-rewards", "card_giftcard", "Rewards"},
    };
    for (const Entry& e : entries) {
        auto* entry = new Shortcut(QLatin1String(e.key), QLatin1String(e.icon),
                                   QLatin1String(e.label), _state.clock, inner);
        _shortcutBadges.insert(QLatin1String(e.key), entry->badge);
        column->addWidget(entry);
        const QString key = QLatin1String(e.key);
        connect(entry, &PressArea::tapped, this, [this, key] {
            if (key == QLatin1String("open-friends")) {
                openFriendsScreen(this, friendsTab(_state.friends.incoming.size()));
            } else if (key == QLatin1String("open-play")) {
                openGameServers(this);
            } else if (key == QLatin1String("open-lfg")) {
                openLfg(this);
            } else if (key == QLatin1String("open-achievements")) {
                openAchievementsScreen(this);
            } else {
                openRewardsScreen(this);
            }
        });
    }
    auto* divider = new QWidget(inner);
    divider->setFixedHeight(17);
    auto* dividerBox = new QVBoxLayout(divider);
    dividerBox->setContentsMargins(16, 8, 16, 8);
    dividerBox->addWidget(hairline(divider));
    column->addWidget(divider);

    _empty = new QLabel(QStringLiteral("No direct messages yet."), inner);
    _empty->setObjectName(QStringLiteral("dm-empty"));
    _empty->setContentsMargins(16, 8, 16, 8);
    TextStyle{faceFont(outfitFamilies, 13), rgba(palette::muted)}.applyTo(_empty);
    column->addWidget(_empty);
    _rows = new KeyedList(Qt::Vertical, inner);
    column->addWidget(_rows);
    column->addStretch(1);
    box->addWidget(scroll);
    rebuildNow();
}

void _DmList::rebuild() {
    const auto badge = [this](const char* key, qint64 count, bool mention) {
        CountBadge* b = _shortcutBadges.value(QLatin1String(key));
        b->setCount(int(std::min<qint64>(count, 1000)), mention);
        b->setVisible(count >= 1);
        if (QWidget* entry = b->parentWidget()) {
            placeAtEnd(b, entry->rect().adjusted(rowInset, 0, -rowInset - 10, 0));
            entry->update();
        }
    };
    badge("open-friends", _state.friends.incoming.size(), true);
    badge("open-lfg", _state.lfgSessions.size(), false);

    const QList<DmNarrow> rows = dmListRows(_state);
    _empty->setVisible(rows.isEmpty());
    qsizetype fresh = 0;
    for (const DmNarrow& n : rows) fresh += _rows->widgetFor(n.key()) ? 0 : 1;
    const BatchShow batch(_rows, fresh);
    _rows->sync(
        rows, [](const DmNarrow& n) { return n.key(); },
        [this](const DmNarrow& n) { return new _DmRow(n, _state, _rows); },
        [](QWidget* w, const DmNarrow&) { static_cast<_DmRow*>(w)->refresh(); });
}

_NoServers::_NoServers(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("no-servers"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(16, 24, 16, 24);
    auto* text = new QLabel(QStringLiteral("You aren't in any Zendrel server yet."), this);
    text->setObjectName(QStringLiteral("no-servers-text"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    TextStyle{faceFont(outfitFamilies, 14), rgba(palette::muted)}.applyTo(text);
    box->addWidget(text);
    box->addStretch(1);
}

// ---- UserPanel
// -----------------------------------------------------------------------------------

namespace {

// A round area that a tap opens something from.
class RoundTap : public PressArea {
public:
    RoundTap(Clock& clock, QWidget* parent) : PressArea(clock, parent) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!hovered() && !down()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, down() ? 30 : 16));
        p.drawEllipse(QRectF(rect()));
    }
};

class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) {
        setFixedSize(7, 7);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(rgba(palette::red));
        p.drawEllipse(QRectF(rect()));
    }
};

QCoro::Task<> confirmSignOut(QWidget* context, AppState& state) {
    QPointer<AppState> guard(&state);
    ConfirmOptions options;
    options.confirm = QStringLiteral("Sign out");
    options.danger = true;
    const bool yes =
        co_await askConfirm(context, QStringLiteral("Sign out?"),
                            QStringLiteral("Sign out of the Zendrel on this device?"), options);
    if (yes && guard) guard->signOut();
}

}  // namespace

UserPanel::UserPanel(QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent), _state(AppScope::read(parent)) {
    reads(aspect::people | aspect::moderation | aspect::community | aspect::session | aspect::call);
    setObjectName(QStringLiteral("user-panel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    _row = new QWidget(this);
    _row->setFixedHeight(56);
    auto* row = new QHBoxLayout(_row);
    row->setContentsMargins(8, 0, 6, 0);
    row->setSpacing(4);

    auto* avatarTap = new RoundTap(_state.clock, _row);
    avatarTap->setObjectName(QStringLiteral("user-panel-avatar"));
    avatarTap->setToolTip(QStringLiteral("Set status"));
    _avatarArea = avatarTap;
    connect(avatarTap, &PressArea::tapped, this, [this] { openStatusPage(this); });
    row->addWidget(avatarTap);

    auto* block = new PressArea(_state.clock, _row);
    block->setObjectName(QStringLiteral("user-panel-status"));
    block->setToolTip(QStringLiteral("Set status"));
    connect(block, &PressArea::tapped, this, [this] { openStatusPage(this); });
    auto* lines = new QVBoxLayout(block);
    lines->setContentsMargins(4, 0, 4, 0);
    lines->setSpacing(1);
    lines->addStretch(1);
    _name = new QLabel(block);
    _name->setObjectName(QStringLiteral("user-panel-name"));
    TextStyle{faceFont(outfitFamilies, 12.5, QFont::Medium), rgba(palette::text)}.applyTo(_name);
    _name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _status = new QLabel(block);
    _status->setObjectName(QStringLiteral("user-panel-status-line"));
    TextStyle{faceFont(outfitFamilies, 10.5), rgba(palette::muted)}.applyTo(_status);
    _status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addWidget(_name);
    lines->addWidget(_status);
    lines->addStretch(1);
    row->addWidget(block, 1);

    auto* settings = new IconButton(QStringLiteral("settings"), 20, rgba(palette::muted),
                                    QStringLiteral("Settings"), _row);
    settings->setObjectName(QStringLiteral("user-panel-settings"));
    connect(settings, &IconButton::clicked, this, [this] { openSettingsScreen(this); });
    _dot = new Dot(settings);
    _dot->setObjectName(QStringLiteral("user-panel-settings-dot"));
    _dot->move(settings->sizeHint().width() - 11, 6);
    row->addWidget(settings);

    auto* signOut = new IconButton(QStringLiteral("logout"), 20, rgba(palette::muted),
                                   QStringLiteral("Sign out"), _row);
    signOut->setObjectName(QStringLiteral("user-panel-sign-out"));
    connect(signOut, &IconButton::clicked, this, [this] { confirmSignOut(this, _state); });
    row->addWidget(signOut);

    outer->addWidget(hairline(this));
    outer->addWidget(_row);
    rebuildNow();
}

void UserPanel::rebuild() {
    const bool known = _state.snapshot && _state.snapshot->me.userId != 0;
    setVisible(known);
    if (!known) return;
    const Me& me = _state.snapshot->me;
    if (!_avatar || _avatar->userId() != me.userId) {
        delete _avatar;
        _avatar = new PersonAvatar(me.userId, _state, 32, _avatarArea);
        _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        _avatar->move(4, 4);
        _avatar->show();
    } else {
        _avatar->refresh();
    }
    _name->setText(me.fullName);
    _status->setText(statusLine(_state.statusOf(me.userId), _state.presenceOf(me.userId)));
    _dot->setVisible(settingsDot(_state.unreadNotices, _state.reportsOpen, _state.appealsPending));
}

void UserPanel::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), QColor(0, 0, 0, 64));
}

// ---- ChannelPanel
// ---------------------------------------------------------------------------------

namespace {

// One line of text in a style, scaled down (never up) to fit its width.
class FitText : public QWidget {
public:
    explicit FitText(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(20);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void set(const QString& text, const TextStyle& style) {
        // The panel sets it on every change it reads (each new message counts
        // as unread): the same title is not shaped and painted again.
        if (text == _text && style.font == _style.font && style.color == _style.color) return;
        _text = text;
        _style = style;
        setAccessibleName(text);
        update();
    }
    QString text() const { return _text; }
    const TextStyle& style() const { return _style; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(_style.font);
        p.setPen(_style.color);
        const QFontMetricsF fm(_style.font);
        const qreal natural = fm.horizontalAdvance(_text);
        const qreal scale = natural > width() && natural > 0 ? width() / natural : 1.0;
        p.translate(0, height() / 2.0);
        p.scale(scale, scale);
        p.drawText(QPointF(0, (fm.ascent() - fm.descent()) / 2), _text);
    }

private:
    QString _text;
    TextStyle _style;
};

}  // namespace

ChannelPanel::ChannelPanel(QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent), _state(AppScope::read(parent)) {
    reads(aspect::navigation | aspect::channels | aspect::people | aspect::voiceRooms |
          aspect::call | aspect::session | aspect::unread | aspect::community);
    setObjectName(QStringLiteral("channel-panel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _header = new PressArea(_state.clock, this);
    _header->setObjectName(QStringLiteral("server-menu"));
    _header->setFixedHeight(55);
    auto* headerRow = new QHBoxLayout(_header);
    headerRow->setContentsMargins(16, 0, 8, 0);
    headerRow->setSpacing(6);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addStretch(1);
    auto* title = new FitText(_header);
    title->setObjectName(QStringLiteral("server-title"));
    _title = title;
    titles->addWidget(title);
    _line = new QLabel(_header);
    _line->setObjectName(QStringLiteral("server-line"));
    monoStyle(9, rgba(palette::muted), 1.8).applyTo(_line);
    titles->addWidget(_line);
    titles->addStretch(1);
    headerRow->addLayout(titles, 1);
    _chevron = new Icon(QStringLiteral("expand_more"), 20, rgba(palette::muted), _header);
    _chevron->setObjectName(QStringLiteral("server-chevron"));
    headerRow->addWidget(_chevron);
    _newDm = new IconButton(QStringLiteral("edit"), 18, rgba(palette::muted),
                            QStringLiteral("New direct message"), _header);
    _newDm->setObjectName(QStringLiteral("new-dm"));
    connect(_newDm, &IconButton::clicked, this, [this] { newDirectMessage(this, _state); });
    headerRow->addWidget(_newDm);
    connect(_header, &PressArea::tapped, this, [this] {
        if (_look.serverShown && _server) showServerMenu(this, _state, *_server);
    });
    column->addWidget(_header);
    column->addWidget(hairline(this));

    _voiceError = new QWidget(this);
    _voiceError->setObjectName(QStringLiteral("voice-error"));
    _voiceError->setAutoFillBackground(true);
    QPalette errorBack = _voiceError->palette();
    errorBack.setColor(QPalette::Window, themeColor(palette::red, 0.12));
    _voiceError->setPalette(errorBack);
    auto* errorRow = new QHBoxLayout(_voiceError);
    errorRow->setContentsMargins(12, 6, 4, 6);
    _voiceErrorText = new QLabel(_voiceError);
    _voiceErrorText->setObjectName(QStringLiteral("voice-error-text"));
    _voiceErrorText->setWordWrap(true);
    TextStyle{faceFont(outfitFamilies, 12.5), rgba(lightRed)}.applyTo(_voiceErrorText);
    errorRow->addWidget(_voiceErrorText, 1);
    auto* close = new IconButton(QStringLiteral("close"), 16, rgba(lightRed),
                                 QStringLiteral("Dismiss"), _voiceError);
    close->setObjectName(QStringLiteral("voice-error-close"));
    connect(close, &IconButton::clicked, this, [this] { _state.clearVoiceError(); });
    errorRow->addWidget(close, 0, Qt::AlignTop);
    column->addWidget(_voiceError);

    auto* body = new QWidget(this);
    _body = new QStackedLayout(body);
    column->addWidget(body, 1);
    column->addWidget(new VoiceBar(this));
    column->addWidget(new UserPanel(this));
    rebuildNow();
}

QWidget* ChannelPanel::body() const {
    return _body->currentWidget();
}

void ChannelPanel::rebuild() {
    const bool home = _state.showingDms;
    _server = _state.server();
    qsizetype members = 0;
    qsizetype online = 0;
    bool counting = false;
    if (!home && _server) {
        // Only the numbers: sorting and grouping everyone is the member list's.
        const AppState::MemberCounts counts = _state.memberCountsOf(*_server);
        online = counts.around;
        members = counts.members;
        // The numbers count everyone: a list registration gave in part is
        // fetched whole, and said to be coming meanwhile (a failed fetch is
        // tried again by the state).
        if (const std::optional<qint64> part = _state.partialMembersOf(*_server)) {
            counting = true;
            if (!_state.membersFailed.contains(*part)) _state.fetchMembers(*part);
        }
    }
    _look = panelHeaderLook(home, _server, members, online, counting);
    static_cast<FitText*>(_title)->set(_look.title.toUpper(),
                                       serifStyle(_look.letterSpacing, 13.5, rgba(_look.color)));
    _line->setText(_look.line);
    _chevron->setVisible(_look.serverShown);
    _newDm->setVisible(_look.newDm);
    _header->setCursor(_look.serverShown ? Qt::PointingHandCursor : Qt::ArrowCursor);

    const bool error = _state.voiceError.has_value() && !home;
    _voiceError->setVisible(error);
    if (error) _voiceErrorText->setText(*_state.voiceError);

    QWidget* show = nullptr;
    if (home) {
        if (!_dms) _body->addWidget(_dms = new _DmList(_body->parentWidget()));
        show = _dms;
    } else if (!_server) {
        if (!_none) _body->addWidget(_none = new _NoServers(_body->parentWidget()));
        show = _none;
    } else {
        _ChannelList*& list = _lists[_server->slug];
        if (!list) _body->addWidget(list = new _ChannelList(*_server, _body->parentWidget()));
        show = list;
    }
    _body->setCurrentWidget(show);
}

void ChannelPanel::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), rgba(palette::surface));
}

}  // namespace zendrel
