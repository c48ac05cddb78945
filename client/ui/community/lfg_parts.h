#pragma once

// What every play-together screen shares: how a session entry reads (state,
// times, places, roles), the small tag and panel views, the page insets, the
// request paths, and the way into the looking-for-group channel. The state
// keeps the entries as the service sent them; screens read them as the models
// of data/lfg_models.

#include "data/lfg_models.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMargins>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>

class QLabel;

namespace zendrel {

class AppState;

// Colours with meaning on the play-together screens.
namespace lfgColor {
constexpr QRgb green = 0xFF3DFFA0;
constexpr QRgb gold = 0xFFD3B15A;
constexpr QRgb grey = 0xFF8AA194;
constexpr QRgb red = 0xFFE85A5A;
constexpr QRgb darkGrey = 0xFF4F6259;
constexpr QRgb light = 0xFFD6E6DD;
}  // namespace lfgColor
// A colour for a style sheet, "rgba(r, g, b, a)", at a share of its opacity.
QString rgbaCss(QRgb c, qreal alpha = 1.0);

struct LfgStateLook {
    QString label;
    QRgb color = 0;
    bool operator==(const LfgStateLook&) const = default;
};
// A session's "state" as label and colour; anything unknown is "Over".
LfgStateLook lfgState(const QString& state);

// At least two digits, "0" in front.
QString _two(qint64 n);
// "Mon 5 Jan, 20:05" in local time.
QString lfgTime(qint64 ms);
// "now", "in 12 min", "in 3 h" (up to 36) or "in 2 days", from nowMs.
QString lfgAway(qint64 ms, qint64 nowMs);
// "Playing now", or the start's time, how far away and "every week".
QString lfgWhen(const LfgSession& entry, qint64 nowMs);
QString lfgWhen(const QJsonObject& entry, qint64 nowMs);
// "3 playing", "2 of 4 players · 1 interested".
QString _places(const LfgSession& entry);
QString _places(const QJsonObject& entry);

// The signed-in member's roles in a session.
struct LfgRoles {
    bool host = false;
    std::optional<QString> standing;  // "joined", "interested", ...
    bool full = false;
    bool in = false;
};
LfgRoles lfgRoles(const LfgSession& entry, const AppState& state);
LfgRoles lfgRoles(const QJsonObject& entry, const AppState& state);

// "/api/lfg/<id>/<action>" (no action: "/api/lfg/<id>"). The id comes from
// the service and goes in as one encoded path segment, so it cannot reach
// another path; one that can be no segment throws (see pathSegment).
QString lfgPath(const QJsonValue& id, const QString& action = {});
// A JSON value as one encoded path segment. "." and ".." stay dots when
// encoded and would still be read as steps up the path: ArgumentError.
QString pathSegment(const QJsonValue& id);

// What AppState::lfgCall answers: the answer, or the error text.
using LfgAnswer = std::pair<std::optional<QJsonObject>, std::optional<QString>>;
// AppState::lfgCall on lfgPath(id, action). An id that can be no path segment
// answers its error as a failed call does, and nothing is sent.
QCoro::Task<LfgAnswer> lfgSessionCall(AppState& state, QByteArray method, QJsonValue id,
                                      QString action,
                                      std::optional<QJsonObject> body = std::nullopt);

// The Sessions tab's filters: "all", "now", "planned", "events", "mine".
bool lfgFilterShows(const QString& filter, const LfgSession& entry);
bool lfgFilterShows(const QString& filter, const QJsonObject& entry);

// The looking-for-group banner: whether it shows above a channel
// conversation, and its line.
bool lfgBannerShown(const QString& stream, const QString& topic, const AppState& state);
QString lfgBannerLine(const AppState& state);

// A small tag: the text in capitals in the colour, over a faint fill of it.
QLabel* _pill(const QString& text, QRgb color, const QString& key = {});
// A card's bordered panel around content.
QWidget* _box(QWidget* content, const QString& key, QRgb border = 0x22FFFFFF);
// The insets of a play-together page: a centred column 820 wide when there is room.
QMargins _pagePadding(const QWidget* context, int inset = 12);
QMargins _pagePadding(qreal windowWidth, bool wide, int inset = 12);

// A gold heading in capitals, letter-spaced.
QLabel* lfgHeading(const QString& text, QWidget* parent = nullptr);
// A wrapping text in a colour.
QLabel* lfgText(const QString& text, QRgb color, qreal size = 14, QWidget* parent = nullptr);

// Opens the looking-for-group channel of the network's own server.
QCoro::Task<> openLfgChannel(QWidget* context, AppState& state);

}  // namespace zendrel
