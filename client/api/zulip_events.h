#pragma once

#include "data/models.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace zendrel {

// The chat events that the event queue yields. Each is a plain immutable value;
// the application state applies them one kind at a time (std::visit, or
// get_if for the one it wants).

struct NewMessage {
    Message message;
};

// Messages the user has read, here or elsewhere.
struct MessagesRead {
    QList<qint64> ids;
};

// A flag of some messages turned on or off; only "starred" is reported.
struct FlagChanged {
    QList<qint64> ids;
    QString flag;
    bool add = false;
};

struct MessageEdited {
    qint64 messageId = 0;
    QString renderedContent;
    std::optional<qint64> editTimestamp;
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

struct PresenceChanged {
    qint64 userId = 0;
    Presence presence;
};

struct StatusChanged {
    qint64 userId = 0;
    UserStatus status;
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
};

// The user's whole list of muted topics, as (stream name, topic) pairs.
struct MutedTopicsChanged {
    QList<std::pair<QString, QString>> topics;
};

class ZendrelEvent
    : public std::variant<NewMessage, MessagesRead, FlagChanged, MessageEdited, MessagesDeleted,
                          ReactionChanged, TypingChanged, PresenceChanged, StatusChanged,
                          SubscribersChanged, UserChanged, MutedTopicsChanged> {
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

}  // namespace zendrel
