#pragma once

// The network's game servers, and what the games' pages share: lenient
// readers of the service's answers, status and amount texts, rarity colours,
// and the panel, bar, heading and staff mark they are drawn with.

#include "data/clock.h"
#include "data/community_models.h"
#include "data/game_panel_models.h"
#include "state/app_state.h"
#include "ui/kit/refresh_gesture.h"
#include "ui/kit/state_screen.h"

#include <QCoroTask>
#include <QFrame>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

class QLabel;

namespace zendrel {

// ---- Readers and texts -------------------------------------------------------------

// No value gives the empty text, anything else its text form (12 gives "12").
QString _s(const QJsonValue& v);

// Good, in between, bad; the last also for error texts.
namespace games {
constexpr QRgb good = 0xFF3DFFA0;
constexpr QRgb between = 0xFFD3B15A;
constexpr QRgb bad = 0xFFE85A5A;
constexpr QRgb grey = 0xFF8AA194;
constexpr QRgb panelBorder = 0x22FFFFFF;
}  // namespace games

// A server's state for a member: label and colour.
std::pair<QString, QRgb> serverStatus(const GameServer& server);
// An amount for people, as fmtNum shows the value sent.
QString fmtNum(const Amount& amount);
// value with its unit: "1 kill", "2 kills", "1 hs", "1,234".
QString amountText(const Amount& value, const QString& unit);
QString amountText(const QJsonValue& value, const QString& unit);
// The colour of a rarity ("common" to "mythic", "rank"); none for others.
std::optional<QRgb> rarityColor(const QString& rarity);
// The colour a rarity is drawn in: grey for one not known.
QRgb rarityShade(const QString& rarity);
// text in its colour, as rich text; escaped and uncoloured without one.
QString coloredText(const QString& text, std::optional<QRgb> color);
// What a server needs to join, by its id; empty when nothing is known.
QString serverRequirement(qint64 serverId);
// "Ann is on here", "Ann, Bo and Cy are on here"; empty when no friend is on it.
QString friendsOnServer(qint64 serverId, const QList<Friend>& friends,
                        const QList<FriendPlaying>& playing);
// The website path of a server's page: its slug as one path segment between two "/".
QString serverPagePath(const QString& slug);

// ---- Pieces of the games' pages ----------------------------------------------------------

// A wrapping label in the body face.
QLabel* gamesText(const QString& text, qreal size = 13, QRgb color = 0xFFD6E6DD, int weight = 400,
                  QWidget* parent = nullptr);
// A full-width bordered panel around child.
QFrame* _box(QWidget* child, QRgb border = games::panelBorder, const QString& key = QString());
// A label of rich text that also keeps its words as plain text (property
// "plain") for readers and tests.
QLabel* richLine(const QString& html, const QString& plain, qreal size, QRgb color);
// A short gold heading in capitals.
QLabel* sectionHeading(const QString& text, QWidget* parent = nullptr);
// "HIDDEN: STAFF" in gold, for what members do not see.
QLabel* staffMark(QWidget* parent = nullptr);

// A thin progress bar (5 high) in green, its value clamped to 0..1.
class _Bar : public QWidget {
    Q_OBJECT

public:
    explicit _Bar(double value, QWidget* parent = nullptr, int height = 5, QRgb fill = games::good,
                  QRgb track = 0xFF04120B);
    double value() const { return _value; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double _value;
    int _height;
    QRgb _fill;
    QRgb _track;
};
_Bar* _bar(double value);

// A page body that scrolls; its screen puts the content in once and keeps
// its parts in place, and a replaced content keeps the scroll position. The
// refresh gesture runs reload, one at a time, showing that it runs.
class _RefreshingScroll : public QScrollArea {
    Q_OBJECT

public:
    _RefreshingScroll(const QString& key, RefreshGesture::Reload reload, QWidget* parent = nullptr);
    // Takes content; the old content goes once the event loop turns (it may
    // hold the button whose press caused this).
    void replace(QWidget* content);
    QWidget* content() const { return _content; }
    RefreshGesture* gesture() const { return _gesture; }

private:
    RefreshGesture* _gesture;
    QWidget* _content = nullptr;
};

// The frame a game's panel is drawn in: a centred placeholder while there is
// no answer (or the member is not linked), the scrolling body, and the foot
// line with the outcome of the latest action. F5 and the pull run reload.
struct GamePanelFrame {
    QWidget* body = nullptr;  // holds the three
    QLabel* placeholder = nullptr;
    _RefreshingScroll* scroll = nullptr;
    QLabel* foot = nullptr;

    // key names the scroll; loading is the placeholder's first text.
    GamePanelFrame(const QString& key, const QString& loading, QRgb footColor,
                   RefreshGesture::Reload reload);
    // The placeholder with text in place of the body and the foot.
    void showPlaceholder(const QString& text);
    // The body, and the foot when text is not empty.
    void showBody();
    void setFoot(const QString& text);
};

// Shows fresh in holder in place of the tile there; the focus in the old tile
// moves to the control of the same key in the fresh one. The old tile goes
// later (it may hold the sender of what caused this).
void putTile(QWidget* holder, QWidget* fresh);

// Brings tiles (each a holder and the look it was made from) to the keys of
// looks, in their order: a tile whose look is the same stays as it is, one
// whose look changed is made anew by make, and holders of keys that went away
// go. Answers the holders in order.
template <class Tile, class Look, class Make>
QList<QWidget*> keyedTiles(QHash<QString, Tile>& tiles, QWidget* parent,
                           const QList<std::pair<QString, Look>>& looks, Make make) {
    QHash<QString, Tile> next;
    next.reserve(looks.size());
    QList<QWidget*> order;
    order.reserve(looks.size());
    for (const auto& [key, look] : looks) {
        if (next.contains(key)) continue;
        Tile tile = tiles.take(key);
        if (!tile.holder) {
            tile.holder = new QWidget(parent);
            auto* box = new QVBoxLayout(tile.holder);
            box->setContentsMargins(0, 0, 0, 0);
            putTile(tile.holder, make(look));
        } else if (!(tile.look == look)) {
            putTile(tile.holder, make(look));
        }
        tile.look = look;
        order << tile.holder;
        next.insert(key, std::move(tile));
    }
    for (const Tile& gone : std::as_const(tiles)) {
        gone.holder->hide();
        gone.holder->deleteLater();
    }
    tiles = std::move(next);
    return order;
}

// ---- The list of game servers ------------------------------------------------------------

// The list keeps each card that still says the same after a reload or a
// change of friends, and waits for the release when the user holds a button.
class GameServersView : public StateScreen {
    Q_OBJECT

public:
    explicit GameServersView(AppState& state, QWidget* parent = nullptr);
    ~GameServersView() override;

    // Answers the list, or none when it failed.
    QCoro::Task<std::optional<QList<GameServer>>> _load();
    QCoro::Task<> _wake(GameServer server);

    const std::optional<QList<GameServer>>& servers() const { return _servers; }
    const QString& error() const { return _error; }
    std::optional<qint64> waking() const { return _waking; }
    QString messageOf(qint64 id) const { return _messages.value(id); }
    int polls() const { return _polls; }
    bool polling() const { return bool(_pollTimer); }

private:
    AppState& _state;
    std::optional<QList<GameServer>> _servers;
    QString _error;
    std::optional<qint64> _waking;
    QHash<qint64, QString> _messages;
    std::unique_ptr<Timer> _reloadTimer;
    std::unique_ptr<Timer> _pollTimer;
    int _polls = 0;
    _RefreshingScroll* _scroll;
    QWidget* _spinner;
    QWidget* _content = nullptr;
    QVBoxLayout* _column = nullptr;
    // What a card shows; a card is made anew only when it changes.
    struct CardLook {
        GameServer server;
        QString friends;
        bool waking = false;
        QString message;
        bool operator==(const CardLook&) const = default;
    };
    struct CardTile {
        QWidget* holder = nullptr;
        CardLook look;
    };
    QWidget* _cardBox = nullptr;
    QHash<QString, CardTile> _cards;
    QLabel* _errorLine = nullptr;
    QLabel* _none = nullptr;

    QStringList _shownFriends;
    // The list itself changed (a load, a wake), not only the state.
    bool _ownChange = false;

    void rebuild() override;
    // Shows the list's own change now, or at the release when something is held.
    void _changed();
    void render();
    const GameServer* _server(qint64 id) const;
    QStringList _friendLines() const;
    QWidget* _card(const GameServer& server);
    QCoro::Task<> _poll(qint64 id);
    // A load for the refresh gesture, which needs no answer.
    QCoro::Task<> _reloaded();
};

// The page "Game Servers" around the list (key "game-servers-page").
QWidget* gameServersPage(AppState& state, QWidget* parent = nullptr);

}  // namespace zendrel
