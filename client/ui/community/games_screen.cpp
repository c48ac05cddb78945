// The game servers list, and the readers and pieces every games page shares.
#include "ui/community/games_screen.h"

#include "data/models.h"
#include "ui/common/titled_page.h"
#include "ui/common/util.h"
#include "ui/community/dayz_panel.h"
#include "ui/community/isle_panel.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/icon.h"
#include "ui/kit/load.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/refresh_gesture.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zendrel {

// ---- Readers and texts -------------------------------------------------------------

QString _s(const QJsonValue& v) {
    return _str(v);
}

// An on-demand server is judged by its power state alone and its status field is not read; a
// missing or unrecognised power state counts as "Sleeping". For the other servers an unrecognised
// status falls through to "Offline". The label is more than display text: _card compares it with
// "Online" before it shows the player count.
std::pair<QString, QRgb> serverStatus(const GameServer& server) {
    if (server.onDemand) {
        const QString power = server.powerState.value_or(QString());
        if (power == QLatin1String("running")) return {QStringLiteral("Online"), games::good};
        if (power == QLatin1String("starting")) return {QStringLiteral("Starting"), games::between};
        if (power == QLatin1String("stopping")) return {QStringLiteral("Stopping"), games::between};
        return {QStringLiteral("Sleeping"), games::bad};
    }
    if (server.status == QLatin1String("online")) return {QStringLiteral("Online"), games::good};
    if (server.status == QLatin1String("degraded"))
        return {QStringLiteral("Slow to respond"), games::between};
    if (server.status == QLatin1String("maintenance"))
        return {QStringLiteral("Maintenance"), games::between};
    return {QStringLiteral("Offline"), games::bad};
}

// A numeric amount goes on as a number and anything else as its original text, so the QVariant
// overload can tell the two apart.
QString fmtNum(const Amount& amount) {
    return fmtNum(amount.number ? QVariant(amount.value) : QVariant(amount.text));
}

QString amountText(const Amount& value, const QString& unit) {
    if (unit.isEmpty()) return fmtNum(value);
    QString shown = unit;
    // Singular by dropping the final "s": 1 with "kills" gives "1 kill", while 3 keeps "3 kills".
    // Units of one or two letters are left whole, so a short unit such as "ms" does not become
    // "m".
    if (value.value == 1 && unit.size() > 2 && unit.endsWith(u's')) shown.chop(1);
    return fmtNum(value) + u' ' + shown;
}

QString amountText(const QJsonValue& value, const QString& unit) {
    return amountText(Amount::fromJson(value), unit);
}

// The match is exact and case-sensitive, so "Rare" finds nothing. The empty result lets a caller
// tell an unknown rarity from a coloured one; rarityShade is the variant that falls back to grey.
std::optional<QRgb> rarityColor(const QString& rarity) {
    static const QHash<QString, QRgb> colors{
        {QStringLiteral("common"), 0xFF8AA194},    {QStringLiteral("uncommon"), 0xFF7FD47F},
        {QStringLiteral("rare"), 0xFF6FB3FF},      {QStringLiteral("epic"), 0xFFC08CFF},
        {QStringLiteral("legendary"), 0xFFD3B15A}, {QStringLiteral("mythic"), 0xFFFF7AD9},
        {QStringLiteral("rank"), 0xFF3DFFA0},
    };
    const auto it = colors.constFind(rarity);
    if (it == colors.constEnd()) return std::nullopt;
    return *it;
}

QRgb rarityShade(const QString& rarity) {
    return rarityColor(rarity).value_or(games::grey);
}

QString coloredText(const QString& text, std::optional<QRgb> color) {
    // Escaping comes before the span is added, so markup characters in the text show as characters
    // while the span itself still works. The result belongs in a rich text label.
    const QString escaped = text.toHtmlEscaped();
    if (!color) return escaped;
    // QColor::name() yields #rrggbb, so the alpha byte is dropped: 0xFF6FB3FF becomes #6fb3ff.
    return QStringLiteral("<span style=\"color:%1\">%2</span>")
        .arg(QColor::fromRgba(*color).name(), escaped);
}

QString serverRequirement(qint64 serverId) {
    switch (serverId) {
        case 1:
        case 14:
            return QStringLiteral("Minecraft Java 1.18 or newer, or Bedrock");
        case 12:
            return QStringLiteral("Any Minecraft Java version from 1.7.10, or Bedrock");
        default:
            return QString();
    }
}

// Joins the two lists by user id: the playing list says who is on which server, the friends list
// supplies the name. An entry whose server slug is not in the table, or whose user is not in the
// friends list, is skipped. Names keep the order of the playing list, and nobody found gives an
// empty string, which callers take as "no line".
QString friendsOnServer(qint64 serverId, const QList<Friend>& friends,
                        const QList<FriendPlaying>& playing) {
    static const QHash<QString, qint64> slugs{{QStringLiteral("smp"), 1},
                                              {QStringLiteral("minigames"), 12},
                                              {QStringLiteral("skyblock"), 14}};
    // Built once up front so that each playing entry costs one lookup and not a walk through all
    // friends.
    QHash<qint64, QString> names;
    names.reserve(friends.size());
    for (const Friend& f : friends) names.insert(f.userId, f.fullName);
    QStringList on;
    for (const FriendPlaying& p : playing) {
        const auto slug = slugs.constFind(p.server);
        if (slug == slugs.constEnd() || *slug != serverId) continue;
        const auto name = names.constFind(p.userId);
        if (name != names.constEnd()) on << *name;
    }
    if (on.isEmpty()) return QString();
    if (on.size() == 1) return on.first() + QStringLiteral(" is on here");
    // The last name is split off to take the "and": Ann, Ben and Cy become "Ann, Ben" plus " and
    // Cy are on here". With two names the join has one element and adds no comma.
    const QString last = on.takeLast();
    return on.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last +
           QStringLiteral(" are on here");
}

// A slash inside the slug is encoded too, so "a/b" becomes "/a%2Fb/" and not two segments.
QString serverPagePath(const QString& slug) {
    // The slug comes from the service: one path segment, whatever it holds.
    return u'/' + QString::fromLatin1(QUrl::toPercentEncoding(slug)) + u'/';
}

// ---- Pieces ------------------------------------------------------------------------

QLabel* gamesText(const QString& text, qreal size, QRgb color, int weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // QLabel guesses the format by default and would render text that looks like HTML. Plain text
    // is forced here because names, descriptions and error messages pass through this function;
    // richLine switches it back on purpose.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    TextStyle{faceFont(outfitFamilies, size, weight), QColor::fromRgba(color)}.applyTo(label);
    return label;
}

// Wraps the child in a bordered frame, which takes ownership of it through its layout. The key
// becomes both the object name and the id in the style sheet, so it must be usable as a selector,
// as "server-12" is.
QFrame* _box(QWidget* child, QRgb border, const QString& key) {
    auto* box = new QFrame;
    box->setObjectName(key.isEmpty() ? QStringLiteral("games-box") : key);
    box->setAttribute(Qt::WA_StyledBackground);
    const QColor c = QColor::fromRgba(border);
    // The #id selector keeps the border and background on this frame; a bare QFrame rule would
    // also reach labels inside it, since QLabel is a QFrame. Each arg() call fills the lowest
    // markers still open, so the calls must stay in the order name, surface, red, green, blue,
    // alpha.
    box->setStyleSheet(
        QStringLiteral("QFrame#%1 { background: %2; border: 1px solid rgba(%3,%4,%5,%6);"
                       " border-radius: 10px; }")
            .arg(box->objectName(), themeColor(palette::surface).name())
            .arg(c.red())
            .arg(c.green())
            .arg(c.blue())
            .arg(c.alpha()));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->addWidget(child);
    return box;
}

// The html is shown as given, so the caller must have escaped any outside text, for example
// through coloredText. The "plain" property carries the same line without markup, because text()
// on this label returns the HTML.
QLabel* richLine(const QString& html, const QString& plain, qreal size, QRgb color) {
    QLabel* label = gamesText(QString(), size, color);
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    label->setProperty("plain", plain);
    return label;
}

QLabel* sectionHeading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text.toUpper(), parent);
    monoStyle(11, QColor::fromRgba(palette::gold), 2, QFont::DemiBold).applyTo(label);
    return label;
}

QLabel* staffMark(QWidget* parent) {
    auto* label = new QLabel(QStringLiteral("HIDDEN: STAFF"), parent);
    label->setObjectName(QStringLiteral("staff-mark"));
    monoStyle(9.5, QColor::fromRgba(palette::gold), 1).applyTo(label);
    label->setStyleSheet(
        QStringLiteral("border: 1px solid rgba(211,177,90,150); border-radius: 4px;"
                       " padding: 1px 5px;"));
    return label;
}

// The value is a share from 0 to 1: 1.4 is held at 1 and -0.2 at 0. The finite check has to come
// first because clamping a NaN returns the NaN; NaN and both infinities become an empty bar.
_Bar::_Bar(double value, QWidget* parent, int height, QRgb fill, QRgb track)
    : QWidget(parent),
      _value(std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0),
      _height(height),
      _fill(fill),
      _track(track) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize _Bar::sizeHint() const {
    return QSize(120, _height);
}

void _Bar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Half the height as radius gives fully round ends.
    const qreal r = _height / 2.0;
    p.setBrush(QColor::fromRgba(_track));
    p.drawRoundedRect(rect(), r, r);
    if (_value <= 0) return;
    p.setBrush(QColor::fromRgba(_fill));
    // The fill is a share of the current width, so a value of 0.25 on a bar 200 wide paints 50 and
    // follows a resize without further work.
    p.drawRoundedRect(QRectF(0, 0, width() * _value, _height), r, r);
}

_Bar* _bar(double value) {
    return new _Bar(value);
}

_RefreshingScroll::_RefreshingScroll(const QString& key, RefreshGesture::Reload reload,
                                     QWidget* parent)
    : QScrollArea(parent) {
    setObjectName(key);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    _gesture = new RefreshGesture(this, this, std::move(reload));
}

// Swaps the content while keeping the reader's place. The scroll position is read before the old
// widget is taken out, since the range changes with the content, and set again at the end, where
// the scroll bar limits it to what the new content allows.
void _RefreshingScroll::replace(QWidget* content) {
    const int at = verticalScrollBar()->value();
    // takeWidget hands ownership back, so the old content must be deleted here. That is deferred
    // because the call may come from a handler of a widget inside it; hiding it first keeps it
    // from showing until then.
    if (QWidget* old = takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    _content = content;
    setWidget(content);
    // Must follow setWidget, which turns the background fill on for the widget it is given.
    content->setAutoFillBackground(false);
    verticalScrollBar()->setValue(at);
}

// Builds the shell of a panel page in its loading state: placeholder visible, scroll area and foot
// hidden. The body has no parent yet, so whoever makes the frame must put it in a layout or parent
// it; the other widgets then live and die with the body.
GamePanelFrame::GamePanelFrame(const QString& key, const QString& loading, QRgb footColor,
                               RefreshGesture::Reload reload) {
    body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    placeholder = gamesText(loading, 13, palette::muted);
    placeholder->setAlignment(Qt::AlignCenter);
    column->addWidget(placeholder, 1);
    scroll = new _RefreshingScroll(key, std::move(reload));
    scroll->hide();
    column->addWidget(scroll, 1);
    foot = gamesText(QString(), 13, footColor);
    foot->setContentsMargins(16, 10, 16, 10);
    foot->setStyleSheet(QStringLiteral("background: #04120B;"));
    foot->hide();
    column->addWidget(foot);
}

// Also hides the foot, and showBody does not bring it back. After returning to the body, setFoot
// must be called again for the foot to appear.
void GamePanelFrame::showPlaceholder(const QString& text) {
    placeholder->setText(text);
    placeholder->show();
    scroll->hide();
    foot->hide();
}

void GamePanelFrame::showBody() {
    placeholder->hide();
    scroll->show();
}

void GamePanelFrame::setFoot(const QString& text) {
    foot->setText(text);
    foot->setVisible(!text.isEmpty());
}

// Replaces the one tile in a holder, which must already have a layout, and carries keyboard focus
// over. Focus is matched by object name, so a control keeps it only if it has a name and the fresh
// tile holds a descendant with the same name.
void putTile(QWidget* holder, QWidget* fresh) {
    QLayout* box = holder->layout();
    QWidget* old = box->count() > 0 ? box->itemAt(0)->widget() : nullptr;
    QString focused;
    if (old) {
        QWidget* f = QApplication::focusWidget();
        // Read before the old tile is hidden, because hiding a widget that holds the focus moves
        // the focus elsewhere.
        if (f && old->isAncestorOf(f)) focused = f->objectName();
        box->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    box->addWidget(fresh);
    if (!focused.isEmpty()) {
        if (auto* again = fresh->findChild<QWidget*>(focused))
            again->setFocus(Qt::OtherFocusReason);
    }
}

// ---- The list of game servers ------------------------------------------------------------

namespace {

constexpr qint64 reloadMs = 60000;
constexpr qint64 pollMs = 5000;
// With a poll each 5000 ms, 60 polls give a starting server about five minutes before _poll stops
// waiting.
constexpr int maxPolls = 60;

// A missing power state is not settling, so _poll treats such a server as done waiting.
bool settling(const std::optional<QString>& power) {
    return power == QLatin1String("starting") || power == QLatin1String("stopping");
}

// A row that opens something, with a chevron at its end.
QWidget* entryRow(const QString& key, const QString& text, std::function<void()> tap) {
    struct Entry : QWidget {
        std::function<void()> tap;
        using QWidget::QWidget;
        void mouseReleaseEvent(QMouseEvent* e) override {
            // Acts on release and only while the pointer is still over the row, so a press can be
            // cancelled by dragging away. The tap function must be set, since calling an empty
            // std::function throws.
            if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) tap();
        }
    };
    auto* entry = new Entry;
    entry->tap = std::move(tap);
    entry->setObjectName(key);
    entry->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 6, 0, 2);
    row->addWidget(gamesText(text, 13, palette::text), 1);
    row->addWidget(new Icon(QStringLiteral("chevron_right"), 20, themeColor(palette::muted)));
    return entry;
}

}  // namespace

GameServersView::GameServersView(AppState& state, QWidget* parent)
    : StateScreen(&state, parent), _state(state) {
    // Subscribes to the parts of the state the friend lines depend on; rebuild() then filters out
    // the changes that leave those lines the same.
    setObjectName(QStringLiteral("game-servers-view"));
    // The friends on each card follow the state's lists.
    reads(aspect::community | aspect::people);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(this);
    spinner->setObjectName(QStringLiteral("game-servers-loading"));
    // A range of 0 to 0 makes the bar a busy indicator with no percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 4);
    _spinner = spinner;
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    _scroll = new _RefreshingScroll(
        QStringLiteral("game-servers"), [this] { return _reloaded(); }, this);
    _scroll->hide();
    layout->addWidget(_scroll, 1);
    // The returned task is dropped: a QCoro task starts running when called and carries on without
    // its handle. The same holds for the first load below and for the button handlers.
    _reloadTimer = _state.clock.repeating(reloadMs, [this] { _load(); });
    _load();
}

GameServersView::~GameServersView() = default;

// Fetches the list, stores it and redraws. An empty result covers both a failed request and a view
// that is gone; in the second case no member may be touched after the await, so it returns at
// once.
QCoro::Task<std::optional<QList<GameServer>>> GameServersView::_load() {
    auto got = co_await loadFor(this, _state.backend.gameServers());
    if (got.gone()) co_return std::nullopt;
    if (!got) {
        _error = got.error();
        // A failure keeps the list already shown. When there is none yet an empty one is put in,
        // because render() shows the spinner as long as _servers has no value and the error line
        // would stay out of sight.
        if (!_servers) _servers = QList<GameServer>();
        _changed();
        co_return std::nullopt;
    }
    _servers = *got;
    _error.clear();
    _changed();
    // The answer can be moved out here because _servers took its own copy above.
    co_return std::move(*got);
}

QCoro::Task<> GameServersView::_reloaded() {
    co_await _load();
}

// The server is taken by value because the function suspends, and a reload in the meantime
// replaces the list that a reference would point into. The path is: mark as waking, redraw, ask
// the backend, store the returned power state, then let _poll watch until the server settles.
QCoro::Task<> GameServersView::_wake(GameServer server) {
    if (!server.canWake || _waking == server.id) co_return;
    const qint64 id = server.id;
    _waking = id;
    _messages.remove(id);
    _changed();
    auto got = co_await loadFor(this, _state.backend.wake(id));
    if (got.gone()) co_return;
    if (!got) {
        // Another server may have been started during the await, so the mark is cleared only if it
        // still belongs to this one.
        if (_waking == id) _waking.reset();
        _messages.insert(id, got.error());
        _changed();
        co_return;
    }
    // The answer is written into the present list so the card shows the new state without waiting
    // for the next load.
    if (_servers) {
        for (GameServer& s : *_servers) {
            if (s.id == id) s.powerState = *got;
        }
    }
    _changed();
    // _waking stays set on success; it keeps the button at "Starting…" until _poll clears it. The
    // count restarts so this start gets its full number of polls.
    _polls = 0;
    _pollTimer = _state.clock.repeating(pollMs, [this, id] { _poll(id); });
}

// One tick of the wait. It reloads the whole list, so other cards are refreshed too. The outer
// result tells whether the view still exists, the inner one whether the load worked; a failed load
// does not settle anything but does count towards maxPolls.
QCoro::Task<> GameServersView::_poll(qint64 id) {
    ++_polls;
    auto loaded = co_await loadFor(this, _load());
    if (loaded.gone()) co_return;
    const std::optional<QList<GameServer>>& list = *loaded;
    bool settled = false;
    if (list) {
        for (const GameServer& s : *list) {
            // A server that has dropped out of the list matches nothing here, so its wait ends
            // through the poll limit.
            if (s.id == id && !settling(s.powerState)) settled = true;
        }
    }
    if (settled) {
        _pollTimer.reset();
        if (_waking == id) _waking.reset();
        // _load has already redrawn, but with _waking still set; this second pass lets the button
        // change.
        _changed();
    } else if (_polls >= maxPolls && _pollTimer) {
        _pollTimer.reset();
        if (_waking == id) _waking.reset();
        // Stays on the card until the server is woken again, when _wake removes it. The timer
        // check in the condition matters when loads outlast the interval and several polls
        // overlap: the first to reach the limit drops the timer and the others leave the message
        // alone.
        _messages.insert(
            id, QStringLiteral("Startup is taking longer than expected. Refresh to check again."));
        _changed();
    }
}

// One entry per server, in list order and empty where nobody is on, so comparing two results also
// notices a friend moving from one server to another.
QStringList GameServersView::_friendLines() const {
    QStringList lines;
    if (!_servers) return lines;
    for (const GameServer& server : *_servers)
        lines << friendsOnServer(server.id, _state.friends.friends, _state.friendsPlaying);
    return lines;
}

// For changes the view makes itself. The flag gets the next rebuild() past its filter; when the
// user is holding something the immediate redraw is left out, and the flag stays set until that
// rebuild happens.
void GameServersView::_changed() {
    _ownChange = true;
    requestRebuild();
    if (!userHolds(this)) rebuildNow();
}

// std::exchange reads the flag and clears it in one step, so one own change allows one redraw.
// Without the flag a redraw needs a loaded list and friend lines that differ from those last
// drawn.
void GameServersView::rebuild() {
    // The state changes often (presence, typing): only a change of what the
    // cards say is worth making them again.
    if (!std::exchange(_ownChange, false) && (!_servers || _friendLines() == _shownFriends)) return;
    render();
}

// The pointer leads into _servers and is valid only until the list is next replaced, so use it at
// once and do not keep it across an await.
const GameServer* GameServersView::_server(qint64 id) const {
    if (!_servers) return nullptr;
    for (const GameServer& s : *_servers) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

// Draws the current state in steps that reuse what is there: the spinner until a list exists, the
// page skeleton once, the error and empty lines as needed, then the cards by key. The friend lines
// are recorded first because rebuild() compares against them.
void GameServersView::render() {
    _shownFriends = _friendLines();
    if (!_servers) {
        _spinner->show();
        _scroll->hide();
        return;
    }
    _spinner->hide();
    _scroll->show();
    // Made a single time; later passes change its parts in place, which leaves the scroll position
    // and the kept cards undisturbed.
    if (!_content) {
        _content = new QWidget;
        _column = new QVBoxLayout(_content);
        _column->setContentsMargins(16, 14, 16, 24);
        _column->setSpacing(10);
        _column->addWidget(sectionHeading(QStringLiteral("GAME SERVERS")));
        _column->addWidget(gamesText(
            QStringLiteral("One account for all of them. Join with the address below, then walk "
                           "into a portal in the hub."),
            13, palette::muted));
        _cardBox = new QWidget(_content);
        auto* cards = new QVBoxLayout(_cardBox);
        cards->setContentsMargins(0, 0, 0, 0);
        cards->setSpacing(10);
        _column->addWidget(_cardBox);
        _column->addStretch(1);
        _scroll->replace(_content);
    }
    // The failure and the empty line are there only while they say something.
    const auto line = [this](QLabel*& label, bool shown, const QString& key, const QString& text,
                             QRgb color, int at) {
        if (!shown) {
            if (label) {
                label->hide();
                // Deferred deletion leaves the hidden label in the layout for a moment, so
                // positions after it still count it.
                label->deleteLater();
                label = nullptr;
            }
            return;
        }
        if (!label) {
            label = gamesText(text, 13, color);
            label->setObjectName(key);
            _column->insertWidget(at, label);
        }
        label->setText(text);
    };
    // Position 2 comes after the heading at 0 and the introduction at 1.
    line(_errorLine, !_error.isEmpty(), QStringLiteral("game-servers-error"), _error, games::bad,
         2);
    // Needs an empty error as well, since a failed first load also leaves an empty list and must
    // not read as "no servers". The position is looked up, not fixed, because an error line above
    // shifts the card box.
    line(_none, _servers->isEmpty() && _error.isEmpty(), QStringLiteral("game-servers-none"),
         QStringLiteral("No servers are listed right now."), palette::muted,
         _column->indexOf(_cardBox) + 1);

    // A card that says the same stays, with what the user holds in it.
    QList<std::pair<QString, CardLook>> looks;
    looks.reserve(_servers->size());
    for (const GameServer& server : *_servers) {
        // CardLook must hold everything _card reads: the server, the friend line, the waking mark
        // and the message. Anything _card shows that is absent from it could change without the
        // card being made again.
        looks.append(
            {QStringLiteral("server-") + QString::number(server.id),
             CardLook{server,
                      friendsOnServer(server.id, _state.friends.friends, _state.friendsPlaying),
                      _waking == server.id, _messages.value(server.id)}});
    }
    const QList<QWidget*> holders = keyedTiles(
        _cards, _cardBox, looks, [this](const CardLook& look) { return _card(look.server); });
    // The layout is emptied and refilled so the cards follow the order of the list. Deleting a
    // layout item does not delete the widget it refers to, so kept cards survive this.
    QLayout* cards = _cardBox->layout();
    while (QLayoutItem* item = cards->takeAt(0)) delete item;
    for (QWidget* holder : holders) cards->addWidget(holder);
}

QWidget* GameServersView::_card(const GameServer& server) {
    const QString id = QString::number(server.id);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // Header: name, staff mark, status, players.
    auto* header = new QWidget;
    auto* flow = new FlowLayout(header, 8, 4);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->addWidget(gamesText(server.name, 15, palette::text, QFont::DemiBold));
    if (server.hidden) flow->addWidget(staffMark());
    const auto [label, color] = serverStatus(server);
    auto* status = new QLabel(QStringLiteral("● ") + label.toUpper());
    status->setObjectName(QStringLiteral("server-status-") + id);
    status->setProperty("plain", label.toUpper());
    monoStyle(11, QColor::fromRgba(color), 1).applyTo(status);
    flow->addWidget(status);
    // The label covers both kinds of server, on-demand and permanent. With 5 players and a maximum
    // of 60 the text is "5 / 60 playing"; with a maximum missing or below 1 it is "5 playing".
    if (label == QLatin1String("Online") && server.playerCount) {
        QString players = QString::number(*server.playerCount);
        if (server.playerMax && *server.playerMax >= 1)
            players += QStringLiteral(" / ") + QString::number(*server.playerMax);
        QLabel* count = gamesText(players + QStringLiteral(" playing"), 12, palette::muted);
        count->setObjectName(QStringLiteral("server-players-") + id);
        count->setWordWrap(false);
        flow->addWidget(count);
    }
    column->addWidget(header);

    if (server.description && !server.description->isEmpty())
        column->addWidget(gamesText(*server.description, 13, palette::muted));
    if (const QString needs = serverRequirement(server.id); !needs.isEmpty())
        column->addWidget(gamesText(QStringLiteral("Needs: ") + needs, 12.5, palette::muted));
    const QString friends =
        friendsOnServer(server.id, _state.friends.friends, _state.friendsPlaying);
    if (!friends.isEmpty()) {
        QLabel* line = gamesText(friends, 12.5, games::good);
        line->setObjectName(QStringLiteral("server-friends-") + id);
        column->addWidget(line);
    }

    // The address.
    if (!server.connect) {
        column->addWidget(
            gamesText(QStringLiteral("The address is on the server's page for signed-in members."),
                      12.5, palette::dim));
    } else {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* address = new QLabel;
        address->setObjectName(QStringLiteral("address-") + id);
        address->setTextFormat(Qt::PlainText);
        monoStyle(12.5, QColor::fromRgba(palette::text)).applyTo(address);
        address->setStyleSheet(
            QStringLiteral("background: #04120B; border: 1px solid rgba(78,128,99,56);"
                           " border-radius: 6px; padding: 6px 8px;"));
        address->setMinimumWidth(40);
        // With the Ignored policy a long address cannot widen the card; it is cut off at the space
        // available, and the tooltip carries the whole text.
        address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        const QString text = *server.connect;
        address->setText(text);
        address->setProperty("plain", text);
        address->setToolTip(text);
        row->addWidget(address, 1);
        auto* copy = new QPushButton(QStringLiteral("Copy"));
        copy->setObjectName(QStringLiteral("copy-") + id);
        copy->setCursor(Qt::PointingHandCursor);
        // The text is captured by value, so the button copies the address this card displays. A
        // changed address changes the CardLook and brings a new card.
        connect(copy, &QPushButton::clicked, this,
                [this, text] { copyText(this, text, QStringLiteral("Address copied")); });
        row->addWidget(copy);
        column->addLayout(row);
    }

    // Buttons.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    bool anyButton = false;
    // A missing power state counts as not running, so the button is offered.
    if (server.onDemand && server.canWake &&
        server.powerState.value_or(QString()) != QLatin1String("running")) {
        QString text = QStringLiteral("Start server");
        if (_waking == server.id || server.powerState == QLatin1String("starting"))
            text = QStringLiteral("Starting…");
        else if (server.powerState == QLatin1String("stopping"))
            text = QStringLiteral("Stopping…");
        auto* wake = new QPushButton(text);
        wake->setObjectName(QStringLiteral("wake-") + id);
        wake->setProperty("kind", QStringLiteral("filled"));
        wake->setCursor(Qt::PointingHandCursor);
        // The wording decides whether the button works: "Starting…" and "Stopping…" both disable
        // it. The waking mark is tested first, so a server just asked to start reads "Starting…"
        // whatever its last known power state.
        wake->setEnabled(text == QLatin1String("Start server"));
        // A kept card's buttons act on the list as it is now.
        connect(wake, &QPushButton::clicked, this, [this, serverId = server.id] {
            if (const GameServer* now = _server(serverId)) _wake(*now);
        });
        buttons->addWidget(wake);
        anyButton = true;
    }
    if (server.slug && !server.slug->isEmpty()) {
        auto* page = new QPushButton(QStringLiteral("Server page"));
        page->setObjectName(QStringLiteral("page-") + id);
        page->setCursor(Qt::PointingHandCursor);
        connect(page, &QPushButton::clicked, this, [this, serverId = server.id] {
            const GameServer* now = _server(serverId);
            if (now && now->slug && !now->slug->isEmpty())
                openSite(this, serverPagePath(*now->slug));
        });
        buttons->addWidget(page);
        anyButton = true;
    }
    buttons->addStretch(1);
    // The row is given to the card only when it has a button. Otherwise it has no parent that
    // would free it, so it is deleted here along with its stretch.
    if (anyButton)
        column->addLayout(buttons);
    else
        delete buttons;

    if (const QString message = _messages.value(server.id); !message.isEmpty()) {
        QLabel* line = gamesText(message, 12.5, games::bad);
        line->setObjectName(QStringLiteral("server-message-") + id);
        column->addWidget(line);
    }
    const QString slug = server.slug.value_or(QString());
    if (slug == QLatin1String("isle")) {
        column->addWidget(
            entryRow(QStringLiteral("open-isle-") + id,
                     QStringLiteral("Your dinosaurs: prime, food drops, garage, skins"),
                     [this, serverId = server.id] {
                         // Both the server and the navigator are looked up at the tap; if either
                         // is missing the tap does nothing.
                         const GameServer* now = _server(serverId);
                         PageNavigator* nav = PageNavigator::of(this);
                         if (now && nav) nav->push(new IslePanelScreen(_state, *now, nav));
                     }));
    } else if (slug == QLatin1String("dayz")) {
        column->addWidget(entryRow(QStringLiteral("open-dayz-") + id,
                                   QStringLiteral("Your milestones and wardrobe"),
                                   [this, serverId = server.id] {
                                       // The screen takes the server by value, so later reloads of
                                       // this list do not affect an open page.
                                       const GameServer* now = _server(serverId);
                                       PageNavigator* nav = PageNavigator::of(this);
                                       if (now && nav)
                                           nav->push(new DayzPanelScreen(_state, *now, nav));
                                   }));
    }
    // The same key that render() builds for this server, here used as the frame's object name.
    return _box(inner, games::panelBorder, QStringLiteral("server-") + id);
}

QWidget* gameServersPage(AppState& state, QWidget* parent) {
    auto* page = new TitledPage(QStringLiteral("Game Servers"), new GameServersView(state), parent);
    page->setObjectName(QStringLiteral("game-servers-page"));
    return page;
}

}  // namespace zendrel
