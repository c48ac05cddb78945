#pragma once

#include "data/models.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace zendrel {

// What the account and voice services answer about the community, read leniently
// with the readers of models.h. A list that the answer lacks (or sends as null) is
// empty; a list key sent as anything but an array fails the read with FormatError;
// list items that are not objects are skipped.

// ---------------------------------------------------------------------------
// Voice.

struct VoiceParticipant {
    qint64 userId = 0;
    QString name;
    bool serverMuted = false;

    static VoiceParticipant fromJson(const QJsonObject& o);
    bool operator==(const VoiceParticipant&) const = default;
};

// A voice channel of the voice service; `room` (its slug) is its identity.
struct VoiceRoom {
    QString room;
    std::optional<QString> title;
    qint64 createdAt = 0;
    qint64 presenceCount = 0;
    std::optional<qint64> liveCount;
    bool canDelete = false;
    bool isMine = false;
    QList<VoiceParticipant> participants;
    std::optional<QString> serverSlug;
    std::optional<QString> category;
    std::optional<qint64> position;
    std::optional<qint64> userLimit;
    std::optional<QString> status;

    static VoiceRoom fromJson(const QJsonObject& o);
    // The trimmed title, or the slug when the title is blank or missing.
    QString label() const;
    bool operator==(const VoiceRoom&) const = default;
};

// A call room outside the servers' voice channels.
struct AdHocRoom {
    QString room;
    QList<VoiceParticipant> participants;
    qint64 presenceCount = 0;
    std::optional<qint64> liveCount;

    static AdHocRoom fromJson(const QJsonObject& o);
    bool operator==(const AdHocRoom&) const = default;
};

// ---------------------------------------------------------------------------
// Friends, notices, rules.

struct Friend {
    qint64 userId = 0;
    QString fullName;

    static Friend fromJson(const QJsonObject& o);
    bool operator==(const Friend&) const = default;
};

struct FriendLists {
    QList<Friend> friends;
    QList<Friend> incoming;
    QList<Friend> outgoing;
    QList<Friend> blocked;

    static FriendLists fromJson(const QJsonObject& o);
    bool operator==(const FriendLists&) const = default;
};

// A friend on one of the network's game servers.
struct FriendPlaying {
    qint64 userId = 0;  // the friend's chat user id
    QString server;
    QString label;

    static FriendPlaying fromJson(const QJsonObject& o);
    bool operator==(const FriendPlaying&) const = default;
};

struct Notice {
    qint64 id = 0;
    QString kind;
    QString title;
    std::optional<QString> body;
    std::optional<QString> link;   // never the empty text
    std::optional<qint64> readAt;  // none while unread

    static Notice fromJson(const QJsonObject& o);
    bool operator==(const Notice&) const = default;
};

struct RulesState {
    bool pending = false;  // the member has still to accept
    QString version;
    QList<QString> rules;

    static RulesState fromJson(const QJsonObject& o);
    bool operator==(const RulesState&) const = default;
};

// ---------------------------------------------------------------------------
// Name styles and badges.

// How a member's name is shown. The rank colour stays text: the views that draw
// it convert it.
struct NameStyle {
    QString rankKey;
    QString rankLabel;
    QString rankColor;
    std::optional<QString> nameColor;
    std::optional<QString> nameEffect;

    static NameStyle fromJson(const QJsonObject& o);
    bool operator==(const NameStyle&) const = default;
};

struct MemberBadge {
    QString key;
    QString label;
    QString glyph;
    std::optional<quint32> color;  // opaque ARGB
    QString description;
    bool tester = false;

    static MemberBadge fromJson(const QJsonObject& o);
    bool operator==(const MemberBadge&) const = default;
};

// Everybody's cosmetics, by chat user id. Lists in `badges` and `showcase` are
// never empty; the empty Cosmetics stands for none.
struct Cosmetics {
    QHash<qint64, NameStyle> styles;
    QHash<qint64, QList<MemberBadge>> badges;
    QHash<qint64, QList<MemberBadge>> showcase;

    bool isEmpty() const { return styles.isEmpty() && badges.isEmpty() && showcase.isEmpty(); }
    bool operator==(const Cosmetics&) const = default;
};

// The member's own choices and what they may choose from.
struct MyCosmetics {
    std::optional<NameStyle> rank;  // without name colour and effect
    QList<QString> colors;
    QList<QString> effects;
    std::optional<QString> nameColor;
    std::optional<QString> nameEffect;

    // Throws FormatError when "name_color" or "name_effect" is present and not text.
    static MyCosmetics fromJson(const QJsonObject& o);
    bool operator==(const MyCosmetics&) const = default;
};

// The member's standing with the moderation service.
struct ModMe {
    qint64 userId = 0;
    QString role = QStringLiteral("member");
    QSet<QString> capabilities;

    static ModMe fromJson(const QJsonObject& o);
    bool operator==(const ModMe&) const = default;
};

// ---------------------------------------------------------------------------
// A server's channel layout as the account service keeps it.

struct ChannelCategory {
    qint64 id = 0;
    QString name;
    qint64 position = 0;

    static ChannelCategory fromJson(const QJsonObject& o);
    bool operator==(const ChannelCategory&) const = default;
};

// A text channel is one topic of the server's chat stream.
struct TextChannel {
    qint64 id = 0;
    QString topic;
    std::optional<qint64> categoryId;
    qint64 position = 0;

    static TextChannel fromJson(const QJsonObject& o);
    bool operator==(const TextChannel&) const = default;
};

struct ChannelLayout {
    QList<ChannelCategory> categories;  // in the order sent
    QList<TextChannel> channels;        // in the order sent
    bool canManage = false;

    static ChannelLayout fromJson(const QJsonObject& o);
    bool operator==(const ChannelLayout&) const = default;
};

// ---------------------------------------------------------------------------
// Game servers, voice access, sign-up.

struct GameServer {
    qint64 id = 0;
    QString name;
    std::optional<QString> slug;
    QString game;
    QString status;
    std::optional<QString> description;
    std::optional<QString> connect;  // the address players connect to
    std::optional<qint64> playerCount;
    std::optional<qint64> playerMax;
    bool onDemand = false;  // started when somebody wants to play
    std::optional<QString> powerState;
    bool canWake = false;
    bool hidden = false;

    static GameServer fromJson(const QJsonObject& o);
    bool operator==(const GameServer&) const = default;
};

// The answer to a request for voice access.
struct LivekitToken {
    bool available = false;         // false only when voice is unavailable
    std::optional<QString> denied;  // the refusal text when access was refused
    std::optional<QString> url;     // url and token come together on success
    std::optional<QString> token;
    std::optional<QString> room;
    bool livekit = false;
    bool serverMuted = false;

    bool operator==(const LivekitToken&) const = default;
};

struct SignupResult {
    std::optional<QString> verificationId;  // set while an e-mailed code is awaited
    QString email;
    QString message;  // empty when sign-up finished at once

    bool complete() const { return !verificationId.has_value(); }
    bool operator==(const SignupResult&) const = default;
};

struct SignupInfo {
    bool enabled = false;
    bool inviteRequired = false;

    bool operator==(const SignupInfo&) const = default;
};

// ---------------------------------------------------------------------------
// Rows of a server's channel list, built by the application state.

struct ViewChannel {
    QString topic;

    bool operator==(const ViewChannel&) const = default;
};

struct ViewCategory {
    QString name;
    QList<ViewChannel> channels;
    QList<VoiceRoom> rooms;
    bool roomsOnly = false;  // made from the category names of voice rooms

    // Trimmed and lower-cased: keys the category's collapsed state.
    QString key() const;
    bool operator==(const ViewCategory&) const = default;
};

struct ChannelView {
    QList<ViewChannel> channels;  // outside any category, shown first
    QList<ViewCategory> categories;

    bool operator==(const ChannelView&) const = default;
};

// A category header row has only its category; a channel or room row has its item
// and, inside a category, that category.
struct ChannelRow {
    std::optional<ViewChannel> channel;
    std::optional<VoiceRoom> room;
    std::optional<ViewCategory> category;

    QString label() const;
    bool operator==(const ChannelRow&) const = default;
};

}  // namespace zendrel
