#pragma once

#include "api/http.h"
#include "data/id_set.h"
#include "data/models.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace zendrel {

class JsonParser;

// The chat state that registering the event queue answers. The application
// state keeps it and changes it event by event; the poll advances lastEventId.
struct Snapshot {
    QString queueId;
    qint64 lastEventId = -1;
    Me me;
    QHash<qint64, UserInfo> users;
    // Stream id by lower-cased stream name, subscribed streams only.
    QHash<QString, qint64> streamIds;
    // Unread message ids by narrow key.
    QHash<QString, QSet<qint64>> unread;
    QSet<qint64> mentions;
    // Newest message first.
    QList<DmConversation> dms;
    QSet<qint64> inviteOnly;
    QHash<qint64, Presence> presences;
    QHash<qint64, UserStatus> statuses;
    // Only streams whose subscriber list came with the answer.
    QHash<qint64, IdSet> subscribers;
    // "all", "mentions" or "muted" by stream id.
    QHash<qint64, QString> levels;
    // Channel narrow keys of muted topics.
    QSet<QString> mutedTopics;
    // How long the server holds a poll of the event queue before a heartbeat.
    std::optional<qint64> longpollTimeoutSeconds;
};

// Reads the answer of "/register". A required value that is missing or of the
// wrong kind throws FormatError; items of the wrong kind inside lists are skipped.
Snapshot snapshotFrom(const QJsonObject& answer);
// The same from the register answer's bytes, with the answer rule of every
// request (a refusal throws ZulipException); reads as snapshotFrom does, faster.
Snapshot snapshotFromAnswer(const HttpResponse& response, JsonParser& parser);

// A user's status from a status object; a field it omits reads empty.
UserStatus statusFrom(const QJsonObject& o);

// The "presences" of a register or presence answer, by user id (the slim form).
QHash<qint64, Presence> presencesFrom(const QJsonObject& answer);

}  // namespace zendrel
