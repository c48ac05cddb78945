#pragma once

#include "data/clock.h"
#include "support/http_double.h"
#include "support/virtual_clock.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace zendrel::test {

// A Zulip chat server on 127.0.0.1. It answers "/api/v1/fetch_api_key",
// "/api/v1/register", the event queue, uploads, topic visibility and
// subscription settings in the shapes the Zulip REST API documents, from a
// realm the test describes, and any other route from scripted answers. Every
// answer carries a "Date" header; every request is recorded by http().
class ChatServerDouble {
public:
    // Zulip's role codes.
    enum class Role { owner = 100, admin = 200, moderator = 300, member = 400, guest = 600 };

    // Per-subscription settings; none sends null, as the server does for
    // "use my defaults".
    struct Sub {
        bool inviteOnly = false;
        bool isMuted = false;
        std::optional<bool> inHomeView = std::nullopt;  // none: sent as !isMuted
        std::optional<bool> desktopNotifications = std::nullopt;
        std::optional<bool> pushNotifications = std::nullopt;
        bool withSubscribers = true;
    };

    ChatServerDouble();
    // Serves its routes under "/api/v1" on another double's port (one origin
    // for several services); http must outlive it.
    explicit ChatServerDouble(HttpDouble& http);
    ChatServerDouble(const ChatServerDouble&) = delete;
    ChatServerDouble& operator=(const ChatServerDouble&) = delete;

    HttpDouble& http() { return _http; }
    // The chat server's base URL (an origin without a trailing "/").
    QString base() const { return _http.base(); }

    // Every answer's "Date" header and the server's own timers (heartbeats,
    // queue expiry): by default the real time and no timers; with a clock,
    // that clock's time and timers. A test clock keeps the server's timers
    // apart from the client's, which tests count.
    void useClock(Clock* clock);
    void useClock(TestClock* clock) {
        useClock(static_cast<Clock*>(clock));
        _startTimer = [clock](qint64 ms, std::function<void()> fn) {
            return clock->startAside(ms, std::move(fn), false);
        };
    }
    static QByteArray httpDate(qint64 unixMs);

    // A poll held this long without events is answered with a heartbeat, as
    // the server does every minute; none: never.
    static constexpr qint64 heartbeatMs = 60 * 1000;
    void setHeartbeat(std::optional<qint64> ms) { _heartbeatMs = ms; }
    // A queue that nobody polls this long is gone, as the server collects an
    // idle queue after ten minutes; none: never.
    static constexpr qint64 queueLifetimeMs = 10 * 60 * 1000;
    void setQueueLifetime(std::optional<qint64> ms) { _queueLifetimeMs = ms; }

    // The server's API feature level ("zulip_feature_level"). Below 170 it has
    // no POST /user_topics, below 134 no "user_topic" events or section; the
    // request forms it takes are those of its level (see checkRequest).
    void setFeatureLevel(int level) { _featureLevel = level; }
    int featureLevel() const { return _featureLevel; }
    // From level 412 a client may ask for a part of each large channel's
    // subscribers ("include_subscribers=partial"): a channel of at least this
    // many comes as "partial_subscribers", its bots and those active in the
    // last 14 days; GET /streams/{id}/members lists them all.
    static constexpr int partialSubscribersLevel = 412;
    void setPartialFrom(int subscribers) { _partialFrom = subscribers; }
    // The subscriptions cut to a part where the request asked for that. The same
    // cut again is the same array (a writer keeping texts by value finds it at once).
    QJsonArray partialSubscriptions(const QJsonArray& subscriptions) const;
    // From level 419 a client may ask for presence events in the modern form
    // ("simplified_presence_events"): a user's whole presence under "presences".
    static constexpr int simplifiedPresenceLevel = 419;
    // The oldest and the newest level the client is tried against: the
    // newest the double speaks.
    static constexpr int oldestLevel = 122;
    static constexpr int newestLevel = simplifiedPresenceLevel;

    // The refusal a real server of this feature level gives a request it
    // does not take, if any: typing "type" and "op" and their addressing,
    // a sent message's "type", narrow operators, the presence "status".
    // Every routed and scripted request passes here.
    std::optional<HttpAnswer> checkRequest(const HttpRecord& r) const;

    // The member's own settings ("user_settings", from feature level 89); a
    // change is told to the member's queues as a real server tells it.
    void setUserSetting(const QString& name, const QJsonValue& value);
    QJsonObject userSettings() const { return _userSettings; }

    // An account that fetch_api_key and Basic authentication accept.
    void addAccount(const QString& email, const QString& password, const QString& apiKey);

    // The realm that register describes. setMe also lists oneself among the users.
    void setMe(qint64 userId, const QString& fullName, const QString& email,
               Role role = Role::member);
    void addUser(qint64 userId, const QString& fullName, const QString& email, bool bot = false,
                 Role role = Role::member);
    void addSubscription(qint64 streamId, const QString& name, const QList<qint64>& subscribers,
                         const Sub& settings);
    void addSubscription(qint64 streamId, const QString& name,
                         const QList<qint64>& subscribers = {}) {
        addSubscription(streamId, name, subscribers, Sub{});
    }
    // A channel's subscribers as later registrations and GET /streams/{id}/members
    // give them (events are the test's to send).
    void setSubscribers(qint64 streamId, const QList<qint64>& subscribers);
    void addUnreadStream(qint64 streamId, const QString& topic, const QList<qint64>& ids);
    // A one-to-one conversation; one's own notes have one's own id as the other.
    void addUnreadDm(qint64 otherUserId, const QList<qint64>& ids);
    // A group conversation: the ids of every member, oneself included.
    void addUnreadGroup(const QList<qint64>& members, const QList<qint64>& ids);
    void addMentions(const QList<qint64>& ids);
    // Forgets the unread messages and mentions described so far, for a test
    // that describes them anew as its messages are read.
    void clearUnread();
    // The stream's new name, as register lists it from now on (the test tells
    // the queues).
    void renameStream(qint64 streamId, const QString& name);
    void muteTopic(const QString& streamName, const QString& topic);
    // A user's visibility policy of a topic (0 none, 1 muted, 2 unmuted, 3
    // followed); userId 0 is oneself.
    void setTopicVisibility(qint64 streamId, const QString& topic, int policy, qint64 userId = 0);
    int topicVisibility(qint64 streamId, const QString& topic, qint64 userId = 0) const;
    // A subscription as register lists it for the user (0: oneself), with the
    // settings the user changed; empty for a stream the realm does not have.
    QJsonObject subscription(qint64 streamId, qint64 userId = 0) const;
    // The others of the conversation (empty for one's own notes).
    void addRecentConversation(const QList<qint64>& otherUserIds, qint64 maxMessageId);
    void setPresence(qint64 userId, qint64 activeTimestamp, qint64 idleTimestamp);
    // Many presences at once (user id to active and idle timestamps), for a
    // large realm: one at a time costs a copy of all before it.
    void setPresences(const QHash<qint64, std::pair<qint64, qint64>>& presences);
    // Where a user's avatar is, relative to the server, as the user lists give it.
    static QString avatarPath(qint64 userId) {
        return QStringLiteral("/user_avatars/2/%1.png").arg(userId);
    }
    // The presences as register and the presence ping answer them, by user id.
    QJsonObject presences() const { return _presences; }
    // The presence ping of a user (0: oneself), "/users/me/presence", as a
    // real server answers it: "status" required, "idle" keeps the active time,
    // with "last_update_id" only what changed since, and others told when the
    // user comes back or goes idle.
    HttpAnswer updatePresence(const HttpRecord& r, qint64 userId);
    // Where the server's presence changes have got to ("presence_last_update_id").
    qint64 presenceSequence() const { return _presenceSequence; }
    void setStatus(qint64 userId, const QJsonObject& status);
    // The organisation's own emoji ("realm_emoji" of register), by id. Two come
    // from the start, "zendrel" (1) and "gg" (2), their pictures served at
    // customEmojiPath.
    QJsonObject realmEmoji() const { return _realmEmoji; }
    void setRealmEmoji(const QJsonObject& all) { _realmEmoji = all; }
    static QString customEmojiPath(int id) {
        return QStringLiteral("/user_avatars/2/emoji/images/%1.png").arg(id);
    }
    // A small made-up picture for the custom emoji with that id.
    static QByteArray customEmojiPng(int id);

    // What "/register" answers now for a user (0: oneself) (a new queue id
    // each time; the queue is opened for "/events" at once, and its events are
    // that user's).
    QJsonObject registerAnswer(qint64 userId = 0);
    int registrations() const { return _queues; }
    // A full register answer cut to what the request asked for, as a real
    // server does: only the sections "fetch_event_types" names ("unread_msgs"
    // only together with "message" and "update_message_flags"), and
    // notification settings as booleans unless "client_capabilities" has
    // "notification_settings_null". Remembers the queue's capabilities.
    QJsonObject asRequested(QJsonObject answer, const QUrlQuery& form);
    // Whether the queue's client said it follows typing in channels.
    bool followsChannelTyping(const QString& queueId) const;
    // The queue's event types as its client registered them ("event_types").
    QStringList eventTypesOf(const QString& queueId = {}) const;

    // The event queues behind "/events". A poll answers the events after its
    // "last_event_id" (those up to it count as acknowledged and go); with none
    // pending it is held until events are pushed. An empty queueId means the
    // newest registered queue.
    QString queueId() const { return _newestQueue; }
    // Appends one event; without an "id" it gets the queue's next one, which
    // it answers (-1 when the queue does not take it). As the server does,
    // a queue takes only the event types its client registered for, in the
    // shapes its client capabilities ask for (one deletion event per message
    // without "bulk_message_deletion", presences in the modern form with
    // "simplified_presence_events", channel typing only with
    // "stream_typing_notifications", settings of new subscriptions as the
    // defaults without "notification_settings_null"; "muted_topics" not for
    // a client of "user_topic").
    qint64 pushEvent(QJsonObject event, const QString& queueId = {});
    // Appends items that reach the client in one answer. Objects without an
    // "id" get the next ones; other items (ids of any kind, non-objects) stay as
    // they are and are answered once.
    void pushEvents(const QJsonArray& items, const QString& queueId = {});
    // An event to every live queue of a user (0: oneself).
    void pushToUser(const QJsonObject& event, qint64 userId = 0);
    // The message a POST /messages of oneself sent, as the server tells it
    // once it holds it: a "message" event to each of one's live queues, and
    // to the queue the request named by "queue_id", the request's "local_id"
    // as "local_message_id" (Zulip's local echo). Answers the event as that
    // queue hears it.
    QJsonObject echoSent(const HttpRecord& sent, qint64 messageId, qint64 timestamp = 0);
    // The queue vanishes as when the server garbage-collects it: held and later
    // polls are refused with "BAD_EVENT_QUEUE_ID".
    void expireQueue(const QString& queueId = {});
    // Polls waiting for events, over all queues.
    int heldPolls() const;
    bool expired(const QString& queueId = {}) const;
    // The types of the events a queue holds for its next poll, oldest first.
    QStringList pendingTypes(const QString& queueId) const;

    // Refusals a real server makes, for tests of what a client does then.
    // The next `requests` requests (to path, such as "/messages/flags", or to
    // any) answer 429 with a wait of retryAfterSeconds, in the body's
    // "retry-after" and the "Retry-After" header.
    void rateLimit(int requests, double retryAfterSeconds, const QString& path = {});
    // The account's key is replaced, as when it is regenerated elsewhere: the
    // old one is refused from now on. Answers the new key.
    QString regenerateKey(const QString& email);
    // Refused with the server's codes from now on; others hear of a user's
    // deactivation through "realm_user".
    void deactivateUser(qint64 userId);
    void deactivateRealm();
    // The refusal a request meets before its route, if any: a rate limit, a
    // deactivation, a regenerated key.
    std::optional<HttpAnswer> refusalFor(const HttpRecord& r);

    // Files received by "/user_uploads" (multipart form data), in order. Each
    // upload answers the "uri" "/user_uploads/2/<n>/<file name>".
    struct Upload {
        QString field;
        QString fileName;
        QByteArray contentType;
        QByteArray bytes;
    };
    const QList<Upload>& uploads() const { return _uploads; }

    // Scripted answers for a route under "/api/v1" (path such as "/messages").
    // For fetch_api_key and register they take the place of the built answer.
    void on(const QByteArray& method, const QString& path, const HttpAnswer& answer);
    // A route whose handler answers at once, later (held back, out of order)
    // or with a failure; refusals and scripted answers go first, as for the
    // double's own routes. A kept exchange is answered with answer().
    void serve(const QByteArray& method, const QString& path,
               std::function<void(const ExchangePtr&)> handler) {
        routeExchange(method, path, std::move(handler));
    }
    void answer(const ExchangePtr& ex, HttpAnswer answer) const { respond(ex, std::move(answer)); }
    void enqueue(const QByteArray& method, const QString& path, const HttpAnswer& answer);
    QList<HttpRecord> requestsTo(const QByteArray& method, const QString& path) const {
        return _http.requestsTo(method, QStringLiteral("/api/v1") + path);
    }

    // The server's answer bodies.
    static HttpAnswer success(QJsonObject fields = {});
    static HttpAnswer error(int status, const QString& msg, const QString& code = {});

private:
    struct Account {
        QString email;
        QString password;
        QString apiKey;
    };
    struct Scripted {
        std::deque<HttpAnswer> queued;
        std::optional<HttpAnswer> standing;
    };
    struct HeldPoll {
        ExchangePtr exchange;
        qint64 lastEventId = -1;
    };
    struct EventQueue {
        QString id;
        qint64 owner = 0;
        qint64 nextId = 0;
        bool expired = false;
        // What its client registered for; none: every type.
        std::optional<QSet<QString>> eventTypes;
        bool channelTyping = false;
        bool bulkDeletion = false;
        bool nullSettings = false;
        bool simplifiedPresence = false;
        QList<QJsonValue> pending;
        QList<HeldPoll> held;
        std::unique_ptr<Timer> heartbeat;
        std::unique_ptr<Timer> expiry;
    };
    struct UserTopic {
        qint64 streamId = 0;
        QString topic;
        int policy = 0;
        qint64 lastUpdated = 0;
    };
    struct RateLimit {
        QString path;
        int remaining = 0;
        double seconds = 0;
    };

    std::unique_ptr<HttpDouble> _own;
    HttpDouble& _http;
    const Clock* _clock = nullptr;
    std::function<std::unique_ptr<Timer>(qint64, std::function<void()>)> _startTimer;
    std::optional<qint64> _heartbeatMs = heartbeatMs;
    std::optional<qint64> _queueLifetimeMs = queueLifetimeMs;
    int _featureLevel = 278;
    // A real server sends every channel below 250 subscribers whole.
    int _partialFrom = 250;
    // The last cut, handed out again while nothing it came from changed.
    struct PartialCut {
        QJsonArray from;
        QSet<qint64> kept;
        int partialFrom = 0;
        QJsonArray cut;
        QJsonArray users;
        QSet<qint64> bots;
    };
    mutable std::optional<PartialCut> _lastCut;
    std::deque<RateLimit> _rateLimits;
    // "email:key" pairs that were replaced.
    QSet<QString> _oldKeys;
    QSet<qint64> _deactivated;
    bool _realmDeactivated = false;
    // Per user (0: oneself): topic visibility, and subscription settings by stream.
    std::map<qint64, QList<UserTopic>> _userTopics;
    std::map<qint64, std::map<qint64, QJsonObject>> _subscriptionSettings;
    QList<Account> _accounts;
    std::map<std::pair<QByteArray, QString>, Scripted> _scripted;
    std::set<std::pair<QByteArray, QString>> _routed;
    int _queues = 0;

    QJsonObject _me;
    QJsonArray _users;
    QJsonArray _subscriptions;
    // Lookups every request makes, by lower-case e-mail and by stream id: a
    // large realm has 20,000 users and 2,000 streams.
    QHash<QString, QList<qsizetype>> _accountsByEmail;
    QHash<QString, qint64> _userIdByEmail;
    QHash<qint64, qsizetype> _subscriptionAt;
    QJsonArray _unreadStreams;
    QJsonArray _unreadDms;
    QJsonArray _unreadGroups;
    QJsonArray _mentions;
    // Muted topics of streams the realm does not list, by name.
    QJsonArray _mutedTopics;
    QJsonArray _recent;
    QJsonObject _presences;
    QJsonObject _statuses;
    QJsonObject _realmEmoji;

    QHash<qint64, qint64> _presenceUpdateIds;  // user id to the change that last touched it
    qint64 _presenceSequence = 0;
    QJsonObject _userSettings;

    std::map<QString, EventQueue> _eventQueues;
    QString _newestQueue;
    QList<Upload> _uploads;

    void route(const QByteArray& method, const QString& path,
               std::function<HttpAnswer(const HttpRecord&)> build);
    // Like route, for a handler that may keep the exchange and answer later.
    void routeExchange(const QByteArray& method, const QString& path,
                       std::function<void(const ExchangePtr&)> handler);
    void poll(const ExchangePtr& ex);
    EventQueue* eventQueue(const QString& queueId);
    const EventQueue* eventQueue(const QString& queueId) const;
    // The events a queue takes of one pushed item, as its client asked for them.
    QList<QJsonValue> shapedFor(const EventQueue& q, const QJsonValue& item) const;
    // Heartbeat while a poll is held; the expiry count-down while none is.
    void keepTime(EventQueue& q);
    qint64 meId() const;
    // The user whose key the request carries (0 for oneself); none without one.
    std::optional<qint64> userOf(const HttpRecord& r) const;
    qint64 ownerId(qint64 userId) const { return userId == 0 ? meId() : userId; }
    UserTopic* userTopic(qint64 userId, qint64 streamId, const QString& topic);
    QJsonArray userTopicsOf(qint64 userId) const;
    QJsonArray mutedTopicsOf(qint64 userId) const;
    QJsonObject subscriptionById(qint64 streamId) const;
    void announceTopic(qint64 userId, const UserTopic& topic);
    HttpAnswer updateUserTopic(const HttpRecord& r);
    HttpAnswer updateMutedTopic(const HttpRecord& r);
    HttpAnswer updateSubscriptionSettings(const HttpRecord& r);
    // Typing notices to the others of the conversation.
    HttpAnswer typing(const HttpRecord& r);
    HttpAnswer serverSettings() const;
    void touchPresence(qint64 userId);
    // Drops what the poll acknowledged; answers the rest, or nothing when none.
    std::optional<HttpAnswer> eventsAnswer(EventQueue& q, qint64 lastEventId);
    void answerHeld(EventQueue& q);
    static HttpAnswer badQueue(const QString& queueId);
    HttpAnswer acceptUpload(const HttpRecord& r);
    std::optional<HttpAnswer> scriptedFor(const QByteArray& method, const QString& path);
    void respond(const ExchangePtr& ex, HttpAnswer answer) const;
    bool authorised(const HttpRecord& r) const;
    HttpAnswer fetchApiKey(const HttpRecord& r) const;
    static QJsonObject userObject(qint64 userId, const QString& fullName, const QString& email,
                                  bool bot, Role role);
};

}  // namespace zendrel::test
