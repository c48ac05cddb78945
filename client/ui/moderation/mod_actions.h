#pragma once

// Staff acting on one member: the timeout, remove-timeout, kick, ban and
// revoke-ban sheets and the role picker, with the moderation requests and
// the table of role labels and colours that every moderation screen shares.

#include "state/app_state.h"

#include <QColor>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace zendrel {

// ---- Roles ----------------------------------------------------------------------------

struct ModRoleInfo {
    QString key;
    int rank = 0;
    QString label;
    std::optional<QRgb> color;
};

// Every known role: the ladder from "member" to "owner", then
// "senior_moderator" and "infrastructure_operator".
const QList<ModRoleInfo>& modRoleTable();
// The role's label; a role without one is shown as its key.
QString modRoleLabel(const QString& role);
// The role's colour; 0xFF8A9A92 for a role without one.
QColor modRoleColor(const QString& role);
// The ladder roles the role picker offers a viewer of that role, highest
// first: those strictly below the viewer's rank.
QStringList pickableRoles(const QString& viewerRole);

// ---- Requests --------------------------------------------------------------------------

// A text as one path segment, percent-encoded; "." and ".." are refused
// (ArgumentError), since they would step up the path.
QString idSegment(const QString& id);

// The moderation action request: POST "/api/mod/actions" with request, then a
// fresh member standing; answers the service's answer.
QCoro::Task<QJsonObject> _act(AppState& state, QJsonObject request);
// The revoke request of one action; the reason is left out when blank.
QCoro::Task<QJsonObject> revokeAction(AppState& state, QString actionId, QString reason);
// The role request.
QCoro::Task<QJsonObject> setModRole(AppState& state, qint64 userId, QString role);
// What an action changed and is read again after it.
enum class Refresh { standing, queue };
// Awaits request, then reads again what it changed, in order: the members'
// standing, the queue's counters. That runs even when the screen that asked
// has gone meanwhile; a failed request reads nothing again.
QCoro::Task<QJsonObject> thenRefresh(AppState& state, QCoro::Task<QJsonObject> request,
                                     Refresh first, std::optional<Refresh> then = std::nullopt);

// ---- Sheets ------------------------------------------------------------------------------

// Each opens its sheet and answers true when the action was done, false when
// the user pressed Cancel (or Done), none when the sheet was dismissed.
// Callers treat anything but true as "nothing changed".
QCoro::Task<std::optional<bool>> showTimeoutDialog(QWidget* context, AppState& state, qint64 userId,
                                                   QString name);
QCoro::Task<std::optional<bool>> showRemoveTimeoutDialog(QWidget* context, AppState& state,
                                                         qint64 userId, QString name);
QCoro::Task<std::optional<bool>> showKickDialog(QWidget* context, AppState& state, qint64 userId,
                                                QString name);
QCoro::Task<std::optional<bool>> showBanDialog(QWidget* context, AppState& state, qint64 userId,
                                               QString name);
// description follows "Banned ": the ban's end as untilText writes it, ", by " and who issued it.
QCoro::Task<std::optional<bool>> showRevokeBanDialog(QWidget* context, AppState& state,
                                                     qint64 actionId, QString name,
                                                     std::optional<QString> reason,
                                                     QString description);

// The role picker; does nothing without a moderator profile. onChanged runs
// after a role change went through.
QCoro::Task<> showRolePicker(QWidget* context, AppState& state, qint64 userId, QString name,
                             std::function<void()> onChanged = {});

// ---- Rules of the sheets -------------------------------------------------------------------

// The timeout lengths offered, in order.
struct DurationChoice {
    qint64 ms;
    QString label;
};
const QList<DurationChoice>& timeoutChoices();
// How far back a ban deletes messages (seconds), and how long it lasts (ms; 0 permanent).
const QList<DurationChoice>& banHistoryChoices();
const QList<DurationChoice>& banLengthChoices();

// Where a kick applies: the open server, or none in the direct-message view
// or without a server.
struct KickPlace {
    QString slug;
    QString name;
};
std::optional<KickPlace> _where(const AppState& state);
// True without a place, or for the network-wide server.
bool _fromNetwork(const std::optional<KickPlace>& place);

}  // namespace zendrel
