#pragma once

#include "api/http.h"
#include "api/zulip_snapshot.h"

#include "data/models.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace zendrel {

class JsonParser;

// The chat events that the event queue yields. Each is a plain immutable value;
// the application state applies them one kind at a time (std::visit, or
// get_if for the one it wants).

struct NewMessage {
    NewMessage() = default;
    NewMessage(Message m, QString local = {}) : message(std::move(m)), localId(std::move(local)) {}
    Message message;
    // The event's "local_message_id": the local id this client sent the
    // message with, on this client's own queue; empty otherwise.
    QString localId;
};

// Messages the user has read, here or elsewhere; all of them when `all` is set.
struct MessagesRead {
    QList<qint64> ids;
    bool all = false;
};

// Where a message marked unread again belongs, as far as the event tells.
struct UnreadMessage {
    qint64 id = 0;
    bool known = false;  // the event said where the message is
    bool isDm = false;
    qint64 streamId = 0;
    QString topic;
    QList<qint64> userIds;  // the other people of a direct conversation
    bool mentioned = false;
};

// Messages marked unread, here or on another device.
struct MessagesUnread {
    QList<UnreadMessage> messages;
};

// A flag of some messages turned on or off; only "starred" is reported.
struct FlagChanged {
    QList<qint64> ids;
    QString flag;
    bool add = false;
};

// A message's content changed, or messages moved to another topic or channel,
// or both.
struct MessageEdited {
    qint64 messageId = 0;
    std::optional<QString> renderedContent;  // none when the content stayed
    std::optional<qint64> editTimestamp;
    // Only a new rendering (a link preview came): not an edit by anyone.
    bool renderingOnly = false;
    // Every message moved, with where they were and where they went; empty
    // when nothing moved.
    QList<qint64> movedIds;
    qint64 fromStreamId = 0;
    QString fromTopic;
    qint64 toStreamId = 0;
    QString toTopic;
    // Which messages of the topic moved: "change_one", "change_later" or
    // "change_all"; empty when the server did not say.
    QString propagateMode;
    // The member's flags of the message after the edit ("mentioned" comes and
    // goes with the content); none when the event did not carry them.
    std::optional<QStringList> flags;
};

struct MessagesDeleted {
    QList<qint64> ids;
};

struct ReactionChanged {
    qint64 messageId = 0;
    Reaction reaction;
    bool added = false;
};

struct TypingChanged {
    qint64 userId = 0;
    bool started = false;
    bool isDm = false;
    qint64 streamId = 0;  // 0 for direct conversations
    QString topic;
    QList<qint64> recipients;
};

// Presences as the server now has them, by user: one in the older form of the
// event, one or more in the simplified form (the modern presence of each).
struct PresenceChanged {
    QList<std::pair<qint64, Presence>> presences;

    PresenceChanged() = default;
    PresenceChanged(qint64 userId, Presence presence) : presences{{userId, presence}} {}
    explicit PresenceChanged(QList<std::pair<qint64, Presence>> all) : presences(std::move(all)) {}
};

// A status change carries only the fields that changed; none keeps the stored value.
struct StatusChanged {
    qint64 userId = 0;
    std::optional<QString> text;
    std::optional<QString> emojiName;
    std::optional<QString> emojiCode;
    std::optional<bool> away;
    std::optional<QString> reactionType;

    UserStatus over(UserStatus stored) const;
};

struct SubscribersChanged {
    QList<qint64> streamIds;
    QList<qint64> userIds;
    bool added = false;
};

// A user added or changed; a part the event does not carry is none.
struct UserChanged {
    qint64 userId = 0;
    std::optional<QString> fullName;
    std::optional<QString> avatarUrl;
    std::optional<QString> email;
    std::optional<bool> isBot;
    bool added = false;
    // False when the user was deactivated (or is no longer visible to the
    // member), true when reactivated.
    std::optional<bool> isActive;
};

// The user's whole list of muted topics, as (stream name, topic) pairs.
struct MutedTopicsChanged {
    QList<std::pair<QString, QString>> topics;
};

// The member's visibility setting of one topic.
struct TopicVisibilityChanged {
    qint64 streamId = 0;
    QString topic;
    TopicVisibility visibility = TopicVisibility::inherit;
};

// The member joined streams, here or elsewhere.
struct SubscriptionsAdded {
    QList<SubscriptionInfo> subscriptions;
};

// The member left streams, or lost them (archived, or no longer accessible).
struct SubscriptionsRemoved {
    QList<qint64> streamIds;
};

// One of the member's own settings of a stream ("is_muted", "color", ...).
struct SubscriptionChanged {
    qint64 streamId = 0;
    QString property;
    QJsonValue value;
};

// A property of a stream itself ("name", "invite_only", ...).
struct StreamChanged {
    qint64 streamId = 0;
    QString property;
    QJsonValue value;
};

// One of the member's own settings, changed here or elsewhere.
struct UserSettingChanged {
    QString property;
    QJsonValue value;
};

// The organisation's emoji, all of them as they are now ("realm_emoji" update).
struct RealmEmojiChanged {
    QHash<QString, RealmEmoji> emoji;
};

class ZendrelEvent
    : public std::variant<NewMessage, MessagesRead, MessagesUnread, FlagChanged, MessageEdited,
                          MessagesDeleted, ReactionChanged, TypingChanged, PresenceChanged,
                          StatusChanged, SubscribersChanged, UserChanged, MutedTopicsChanged,
                          TopicVisibilityChanged, SubscriptionsAdded, SubscriptionsRemoved,
                          SubscriptionChanged, StreamChanged, UserSettingChanged,
                          RealmEmojiChanged> {
public:
    using variant::variant;

    template <typename T>
    const T* as() const {
        return std::get_if<T>(this);
    }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(*this);
    }
};

using ZendrelEvents = QList<ZendrelEvent>;

// One raw event of the queue as a typed event; none for heartbeats and every
// kind the client does not follow. A required value that is missing or of the
// wrong kind throws FormatError.
std::optional<ZendrelEvent> eventFrom(const QJsonObject& event);

// The typed events of one "/events" answer, in the server's order. lastEventId
// moves to the highest id seen, skipped and unreadable events included, so a
// bad event can never stall the queue. An unreadable event is logged and left
// out; the others are still delivered. Throws FormatError only when "events"
// itself is not a list.
ZendrelEvents eventsFrom(const QJsonObject& answer, qint64& lastEventId);
// The same from a poll answer's bytes, with the answer rule of every request.
ZendrelEvents eventsFromAnswer(const HttpResponse& response, qint64& lastEventId,
                               JsonParser& parser);

}  // namespace zendrel
