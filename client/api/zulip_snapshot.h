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

// What the member wants to see of a topic, as the server keeps it per user.
enum class TopicVisibility { inherit = 0, muted = 1, unmuted = 2, followed = 3 };

// The member's own settings of a subscribed stream. Notification settings are
// none where the server says "as the member's defaults".
struct SubscriptionSettings {
    bool isMuted = false;
    std::optional<bool> desktopNotifications;
    std::optional<bool> pushNotifications;
    QString color;
    bool pinToTop = false;
};

// "muted", "mentions" (desktop and push notifications both off) or "all".
QString notifyLevelOf(const SubscriptionSettings& settings);

// One subscription as registration and the "subscription" event describe it.
struct SubscriptionInfo {
    qint64 streamId = 0;
    QString name;
    bool inviteOnly = false;
    // None when the answer did not list them.
    std::optional<QList<qint64>> subscribers;
    // The list is a part of a large channel's subscribers ("partial_subscribers"):
    // its bots and those active lately.
    bool partialSubscribers = false;
    SubscriptionSettings settings;
};

// A subscription object of the server. A missing or non-numeric "stream_id"
// throws FormatError.
SubscriptionInfo subscriptionFrom(const QJsonObject& sub);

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
    QHash<QString, IdSet> unread;
    QSet<qint64> mentions;
    // Newest message first.
    QList<DmConversation> dms;
    QSet<qint64> inviteOnly;
    QHash<qint64, Presence> presences;
    QHash<qint64, UserStatus> statuses;
    // Only streams whose subscriber list came with the answer.
    QHash<qint64, IdSet> subscribers;
    // Streams of subscribers whose list holds only a part of them, until the
    // whole list is fetched.
    QSet<qint64> partialSubscribers;
    // "all", "mentions" or "muted" by stream id.
    QHash<qint64, QString> levels;
    // Channel narrow keys of muted topics.
    QSet<QString> mutedTopics;
    // Channel narrow keys of topics unmuted inside a muted stream, and of followed topics.
    QSet<QString> unmutedTopics;
    QSet<QString> followedTopics;
    // The member's settings of each subscribed stream.
    QHash<qint64, SubscriptionSettings> settings;
    // Deactivated users, so that a reactivation finds them again.
    QHash<qint64, UserInfo> inactiveUsers;
    // The server's API feature level; 0 when it did not say.
    int featureLevel = 0;
    // How long the server holds a poll of the event queue before a heartbeat.
    std::optional<qint64> longpollTimeoutSeconds;
    // The member's own typing settings: notices go unless turned off.
    bool sendPrivateTyping = true;
    bool sendStreamTyping = true;
    // The server's timings of typing notices (its defaults where it does not
    // say): a start repeated while typing goes on, a stop after a pause, and
    // how long another's start holds.
    qint64 typingStartedWaitMs = 10000;
    qint64 typingStoppedWaitMs = 5000;
    qint64 typingExpiryMs = 15000;
    // How often the server wants a presence ping, and after how long without
    // one a person counts as offline (and the member, without input, as idle).
    qint64 presencePingSeconds = 60;
    qint64 presenceOfflineSeconds = 140;
    // The newest presence change heard, on servers that number them.
    std::optional<qint64> presenceLastUpdateId;
    // The organisation's own emoji by id, deactivated ones too: old
    // reactions and statuses still show them.
    QHash<QString, RealmEmoji> realmEmoji;

    TopicVisibility visibilityOf(const QString& channelKey) const;
    void setVisibility(const QString& channelKey, TopicVisibility visibility);
    // Joins the stream with the subscription's name, settings and subscribers.
    // Taken by value: the subscriber list moves into the set it becomes.
    void subscribe(SubscriptionInfo sub);
    // Forgets a stream the member left or lost: its name, settings and
    // subscribers (what is unread in it is the application state's to drop).
    void unsubscribe(qint64 streamId);
};

// One of the member's own settings changed ("user_settings"); the typing
// settings are the ones kept.
void applyUserSetting(Snapshot& s, const QString& property, const QJsonValue& value);

// Reads the answer of "/register". A required value that is missing or of the
// wrong kind throws FormatError; items of the wrong kind inside lists are skipped.
Snapshot snapshotFrom(const QJsonObject& answer);
// The same from the register answer's bytes, with the answer rule of every
// request (a refusal throws ZulipException); reads as snapshotFrom does, faster.
Snapshot snapshotFromAnswer(const HttpResponse& response, JsonParser& parser);

// The organisation's emoji of a "realm_emoji" object, by id. Entries that are
// not objects, or lack a name or a picture, are skipped.
QHash<QString, RealmEmoji> realmEmojiFrom(const QJsonObject& all);

// A user's status from a status object; a field it omits reads empty.
UserStatus statusFrom(const QJsonObject& o);

// The "presences" of a register or presence answer, by user id (the slim form).
QHash<qint64, Presence> presencesFrom(const QJsonObject& answer);

}  // namespace zendrel
