#include "data/community_models.h"

#include "data/errors.h"
#include "data/text_util.h"

namespace zendrel {

namespace {

// Missing or null reads none; anything else through _str.
std::optional<QString> optText(const QJsonObject& o, const char* key) {
    const QJsonValue v = fieldOf(o, key);
    if (isNone(v)) return std::nullopt;
    return _str(v);
}

// Missing or null reads none; anything else through _int.
std::optional<qint64> optInt(const QJsonObject& o, const char* key) {
    const QJsonValue v = fieldOf(o, key);
    if (isNone(v)) return std::nullopt;
    return _int(v);
}

// A list key: missing or null is empty, anything but an array fails the read.
QJsonArray listAt(const QJsonObject& o, const char* key) {
    const QJsonValue v = fieldOf(o, key);
    if (isNone(v)) return {};
    return requiredList(v, key);
}

// The objects of a list, read by T::fromJson; other items are skipped.
template <class T>
QList<T> objectsAt(const QJsonObject& o, const char* key) {
    const QJsonArray items = listAt(o, key);
    QList<T> out;
    out.reserve(items.size());
    for (const QJsonValue& item : items) {
        if (item.isObject()) out.append(T::fromJson(item.toObject()));
    }
    return out;
}

QList<QString> textsAt(const QJsonObject& o, const char* key) {
    const QJsonArray items = listAt(o, key);
    QList<QString> out;
    out.reserve(items.size());
    for (const QJsonValue& item : items) out.append(textForm(item));
    return out;
}

// Missing or null reads none; a text is taken as it is; anything else fails.
std::optional<QString> optStrictText(const QJsonObject& o, const char* key) {
    const QJsonValue v = fieldOf(o, key);
    if (isNone(v)) return std::nullopt;
    return requiredText(v, key);
}

}  // namespace

VoiceParticipant VoiceParticipant::fromJson(const QJsonObject& o) {
    VoiceParticipant p;
    p.userId = _int(fieldOf(o, "user_id"));
    p.name = _str(fieldOf(o, "name"));
    p.serverMuted = flag(fieldOf(o, "server_muted"));
    return p;
}

VoiceRoom VoiceRoom::fromJson(const QJsonObject& o) {
    VoiceRoom r;
    r.room = _str(fieldOf(o, "room"));
    r.title = optText(o, "title");
    r.createdAt = _int(fieldOf(o, "created_at"));
    r.presenceCount = _int(fieldOf(o, "presence_count"));
    r.liveCount = optInt(o, "live_count");
    r.canDelete = flag(fieldOf(o, "can_delete"));
    r.isMine = flag(fieldOf(o, "is_mine"));
    r.participants = objectsAt<VoiceParticipant>(o, "participants");
    r.serverSlug = optText(o, "server_slug");
    r.category = optText(o, "category");
    r.position = optInt(o, "position");
    r.userLimit = optInt(o, "user_limit");
    r.status = optText(o, "status");
    return r;
}

QString VoiceRoom::label() const {
    const QString t = title ? trimWhite(*title) : QString();
    return t.isEmpty() ? room : t;
}

AdHocRoom AdHocRoom::fromJson(const QJsonObject& o) {
    AdHocRoom r;
    r.room = _str(fieldOf(o, "room"));
    r.participants = objectsAt<VoiceParticipant>(o, "participants");
    r.presenceCount = _int(fieldOf(o, "presence_count"));
    r.liveCount = optInt(o, "live_count");
    return r;
}

Friend Friend::fromJson(const QJsonObject& o) {
    return Friend{_int(fieldOf(o, "user_id")), _str(fieldOf(o, "full_name"))};
}

FriendLists FriendLists::fromJson(const QJsonObject& o) {
    FriendLists f;
    f.friends = objectsAt<Friend>(o, "friends");
    f.incoming = objectsAt<Friend>(o, "incoming");
    f.outgoing = objectsAt<Friend>(o, "outgoing");
    f.blocked = objectsAt<Friend>(o, "blocked");
    return f;
}

FriendPlaying FriendPlaying::fromJson(const QJsonObject& o) {
    return FriendPlaying{_int(fieldOf(o, "zulip_user_id")), _str(fieldOf(o, "server")),
                         _str(fieldOf(o, "label"))};
}

Notice Notice::fromJson(const QJsonObject& o) {
    Notice n;
    n.id = _int(fieldOf(o, "id"));
    n.kind = _str(fieldOf(o, "kind"));
    n.title = _str(fieldOf(o, "title"));
    n.body = optText(o, "body");
    n.link = optText(o, "link");
    if (n.link && n.link->isEmpty()) n.link.reset();
    n.readAt = optInt(o, "read_at");
    return n;
}

RulesState RulesState::fromJson(const QJsonObject& o) {
    RulesState r;
    r.pending = flag(fieldOf(o, "pending"));
    r.version = _str(fieldOf(o, "version"));
    r.rules = textsAt(o, "rules");
    return r;
}

NameStyle NameStyle::fromJson(const QJsonObject& o) {
    const QJsonObject rank = _m(fieldOf(o, "rank"));
    NameStyle s;
    s.rankKey = _str(fieldOf(rank, "key"));
    s.rankLabel = _str(fieldOf(rank, "label"));
    s.rankColor = _str(fieldOf(rank, "color"));
    s.nameColor = optText(o, "name_color");
    s.nameEffect = optText(o, "name_effect");
    return s;
}

MemberBadge MemberBadge::fromJson(const QJsonObject& o) {
    MemberBadge b;
    b.key = _str(fieldOf(o, "key"));
    if (const QJsonValue label = fieldOf(o, "label"); !isNone(label)) {
        b.label = _str(label);
    } else if (const QJsonValue name = fieldOf(o, "name"); !isNone(name)) {
        b.label = _str(name);
    } else {
        b.label = b.key;
    }
    b.glyph = _str(fieldOf(o, "glyph"));
    b.color = hexColor(fieldOf(o, "color"));
    b.description = _str(fieldOf(o, "description"));
    b.tester = flag(fieldOf(o, "tester")) || b.key == QLatin1StringView("alpha_tester") ||
               b.key == QLatin1StringView("beta_tester");
    return b;
}

MyCosmetics MyCosmetics::fromJson(const QJsonObject& o) {
    MyCosmetics c;
    const QJsonValue rank = fieldOf(o, "rank");
    if (rank.isObject()) {
        c.rank = NameStyle::fromJson(QJsonObject{{QStringLiteral("rank"), rank}});
    }
    c.colors = textsAt(o, "colors");
    c.effects = textsAt(o, "effects");
    c.nameColor = optStrictText(o, "name_color");
    c.nameEffect = optStrictText(o, "name_effect");
    return c;
}

ModMe ModMe::fromJson(const QJsonObject& o) {
    ModMe m;
    m.userId = _int(fieldOf(o, "user_id"));
    m.role = _str(fieldOf(o, "role"));
    if (m.role.isEmpty()) m.role = QStringLiteral("member");
    for (const QJsonValue& c : listAt(o, "capabilities")) {
        m.capabilities.insert(c.isNull() ? QString() : textForm(c));
    }
    return m;
}

ChannelCategory ChannelCategory::fromJson(const QJsonObject& o) {
    return ChannelCategory{_int(fieldOf(o, "id")), _str(fieldOf(o, "name")),
                           _int(fieldOf(o, "position"))};
}

TextChannel TextChannel::fromJson(const QJsonObject& o) {
    return TextChannel{_int(fieldOf(o, "id")), _str(fieldOf(o, "topic")), optInt(o, "category_id"),
                       _int(fieldOf(o, "position"))};
}

ChannelLayout ChannelLayout::fromJson(const QJsonObject& o) {
    ChannelLayout l;
    l.categories = objectsAt<ChannelCategory>(o, "categories");
    l.channels = objectsAt<TextChannel>(o, "channels");
    l.canManage = flag(fieldOf(o, "can_manage"));
    return l;
}

GameServer GameServer::fromJson(const QJsonObject& o) {
    GameServer g;
    g.id = _int(fieldOf(o, "id"));
    g.name = _str(fieldOf(o, "name"));
    g.slug = optText(o, "slug");
    g.game = _str(fieldOf(o, "game"));
    g.status = _str(fieldOf(o, "status"));
    g.description = optText(o, "description");
    g.connect = optText(o, "connect");
    g.playerCount = optInt(o, "player_count");
    g.playerMax = optInt(o, "player_max");
    g.onDemand = flag(fieldOf(o, "on_demand"));
    g.powerState = optText(o, "power_state");
    g.canWake = flag(fieldOf(o, "can_wake"));
    g.hidden = flag(fieldOf(o, "hidden"));
    return g;
}

QString ViewCategory::key() const {
    return lower(trimWhite(name));
}

QString ChannelRow::label() const {
    if (channel) return channel->topic;
    if (room) return room->label();
    if (category) return category->name;
    return {};
}

}  // namespace zendrel
