#pragma once

#include "config.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QUtf8StringView>

#include <optional>
#include <variant>

namespace zendrel {

// ---------------------------------------------------------------------------
// Lenient readers. A missing or mistyped value in a service answer never fails
// the whole answer: every model reads raw JSON through these.

// Strict decimal integer with an optional sign; none for anything else.
std::optional<qint64> parseInteger(QStringView text);
// The same of bytes, as when read from a JSON document's keys: a byte above
// ASCII is no digit, so UTF-8 text reads as its decoded form would.
std::optional<qint64> parseInteger(QLatin1StringView text);

// A value written as text: a text unchanged, a number or flag as written,
// JSON null (and a missing value) as "null".
QString textForm(const QJsonValue& v);

// An integer unchanged, another number truncated, anything else parsed from
// its text form; 0 when that fails.
qint64 _int(const QJsonValue& v);
// Missing or null as the empty text, anything else as its text form.
QString _str(const QJsonValue& v);
// Like _int, but none when the text form does not parse.
std::optional<qint64> _i(const QJsonValue& v);
// A number unchanged, anything else parsed from its text form; 0 when that fails.
double _n(const QJsonValue& v);
// A number's whole part toward zero, held at qint64's ends (NaN as 0): the
// only way a double read from an answer becomes a whole number, since a plain
// cast of one out of range (1e300) is undefined.
qint64 saturatedWhole(double d);
QJsonObject _m(const QJsonValue& v);
QJsonArray _l(const QJsonValue& v);
// True only for JSON true.
inline bool flag(const QJsonValue& v) {
    return v.isBool() && v.toBool();
}
// A member by a literal name, without making a QString of it.
inline QJsonValue fieldOf(const QJsonObject& o, const char* key) {
    return o.value(QLatin1StringView(key));
}
// Missing or null.
inline bool isNone(const QJsonValue& v) {
    return v.isUndefined() || v.isNull();
}
// "#3dffa0" or "3DFFA0" as opaque ARGB; none for anything else.
std::optional<quint32> hexColor(const QJsonValue& v);

// Required values: anything but the expected JSON kind, absence included,
// throws FormatError naming the field.
qint64 requiredInt(const QJsonValue& v, const char* field);
QJsonArray requiredList(const QJsonValue& v, const char* field);
QString requiredText(const QJsonValue& v, const char* field);
// A required list of required numbers.
QList<qint64> requiredIntList(const QJsonValue& v, const char* field);
// Missing or null reads none; anything present must be a number.
std::optional<qint64> optionalInt(const QJsonValue& v, const char* field);

// ---------------------------------------------------------------------------
// Narrows: what a message view shows. The key indexes every per-conversation map.

struct ChannelNarrow {
    qint64 streamId = 0;
    QString streamName;  // for display only; not part of the identity
    QString topic;       // as written

    // "s:<stream id>:<topic lower-cased>"
    QString key() const;
    bool operator==(const ChannelNarrow& o) const { return key() == o.key(); }
};

// The key of a topic given as its UTF-8 text, with no string of the topic made:
// a large register answer names thousands of topics.
QString channelKey(qint64 streamId, QUtf8StringView topic);

class DmNarrow {
public:
    // Any collection of ids: duplicates go, the rest ascending. The empty
    // narrow is one's own notes.
    DmNarrow() = default;
    explicit DmNarrow(QList<qint64> ids);

    const QList<qint64>& userIds() const { return _userIds; }
    // "d:" and the ids joined by ","
    QString key() const;
    bool operator==(const DmNarrow& o) const { return _userIds == o._userIds; }

private:
    QList<qint64> _userIds;
};

// The key of a one-to-one or group conversation from ids already distinct and ascending.
QString dmKey(const QList<qint64>& sortedIds);

class Narrow : public std::variant<ChannelNarrow, DmNarrow> {
public:
    using variant::variant;

    QString key() const;
    bool isChannel() const { return index() == 0; }
    bool isDm() const { return index() == 1; }
    const ChannelNarrow* channel() const { return std::get_if<ChannelNarrow>(this); }
    const DmNarrow* dm() const { return std::get_if<DmNarrow>(this); }
    bool operator==(const Narrow& o) const { return index() == o.index() && key() == o.key(); }
};

inline size_t qHash(const ChannelNarrow& n, size_t seed = 0) {
    return qHash(n.key(), seed);
}
inline size_t qHash(const DmNarrow& n, size_t seed = 0) {
    return qHash(n.key(), seed);
}
inline size_t qHash(const Narrow& n, size_t seed = 0) {
    return qHash(n.key(), seed);
}

// ---------------------------------------------------------------------------
// Chat data.

struct Reaction {
    qint64 userId = 0;
    QString emojiName;
    QString emojiCode;
    QString reactionType;

    // The form inside a message object.
    static Reaction fromJson(const QJsonObject& o);
    bool operator==(const Reaction&) const = default;
    // The emoji as the server identifies it: its type and code, not its name
    // (an organisation's emoji may share a name with a built-in one).
    QString emojiKey() const { return emojiKeyOf(reactionType, emojiCode, emojiName); }
    static QString emojiKeyOf(const QString& type, const QString& code, const QString& name) {
        return (type.isEmpty() ? QStringLiteral("unicode_emoji") : type) + u':' +
               (code.isEmpty() ? name : code);
    }
};

// The reactions of one emoji on one message.
struct ReactionGroup {
    QString name;
    QString code;
    QString type;
    QList<qint64> userIds;
    bool operator==(const ReactionGroup&) const = default;
};

// Groups in first-seen order, one per emoji (type and code); a group takes
// its name from its first reaction.
QList<ReactionGroup> groupReactions(const QList<Reaction>& reactions);

// The reply quote at the top of a rendered message.
struct ReplyRef {
    qint64 messageId = 0;
    QString senderName;
    QString quote;
};

struct Message {
    // Only content, lastEdit, flags and reactions change after the read (edits,
    // flag changes and reactions arriving); the rest is fixed.
    qint64 id = 0;
    qint64 senderId = 0;
    QString senderName;
    QString senderEmail;
    std::optional<QString> avatarUrl;  // may be server-relative
    qint64 timestamp = 0;              // Unix seconds
    QString content;                   // rendered HTML
    bool isDm = false;
    qint64 streamId = 0;  // 0 for direct messages
    QString topic;
    QSet<QString> flags;
    QList<qint64> dmIds;  // every participant, oneself included, as the server lists them
    QList<Reaction> reactions;
    std::optional<qint64> lastEdit;

    // Never fails on a missing field; throws FormatError when "flags" or
    // "reactions" is present and not a list.
    static Message fromJson(const QJsonObject& o);

    bool mentionsMe() const;
    bool starred() const;
    // The conversation the message belongs to; oneself is left out of a direct narrow.
    Narrow narrowFor(qint64 myUserId, const QHash<qint64, QString>& streamNames) const;
};

struct UserInfo {
    qint64 userId = 0;
    QString fullName;
    std::optional<QString> avatarUrl;
    QString email;
    bool isBot = false;
    bool operator==(const UserInfo&) const = default;
};

// The signed-in user.
struct Me {
    qint64 userId = 0;
    QString fullName;
    QString email;
    PostRole role = PostRole::everyone;

    static Me fromJson(const QJsonObject& o);
};

struct UserStatus {
    QString text;
    QString emojiName;
    QString emojiCode;
    bool away = false;
    // "unicode_emoji", "realm_emoji" or "zulip_extra_emoji"; empty when not said.
    QString reactionType;

    bool isEmpty() const { return text.isEmpty() && emojiName.isEmpty() && !away; }
    bool operator==(const UserStatus&) const = default;
};

// One of the organisation's own emoji. Its id is the "emoji_code" of
// reactions and statuses that use it, with "reaction_type" "realm_emoji".
struct RealmEmoji {
    QString id;
    QString name;
    QString sourceUrl;  // may be relative to the chat server
    bool deactivated = false;
    bool operator==(const RealmEmoji&) const = default;
};

struct Presence {
    qint64 activeTimestamp = 0;  // Unix seconds, 0 for never
    qint64 idleTimestamp = 0;
    bool operator==(const Presence&) const = default;
};

// One recent direct conversation.
struct DmConversation {
    DmNarrow narrow;
    qint64 maxMessageId = 0;
};

}  // namespace zendrel

// Their texts move with them: large hashes of them grow by moving bytes.
Q_DECLARE_TYPEINFO(zendrel::UserInfo, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(zendrel::UserStatus, Q_RELOCATABLE_TYPE);
