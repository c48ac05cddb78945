#include "api/zulip_snapshot.h"

#include "data/errors.h"
#include "data/text_util.h"

#include <algorithm>

namespace zendrel {

namespace {

QJsonValue at(const QJsonObject& o, const char* key) {
    return o.value(QLatin1StringView(key));
}

// A list that may be missing; present, it must be a list.
QJsonArray listOrEmpty(const QJsonValue& v, const char* field) {
    if (isNone(v)) return {};
    return requiredList(v, field);
}

QJsonObject objectOrEmpty(const QJsonValue& v, const char* field) {
    if (isNone(v)) return {};
    if (!v.isObject())
        throw FormatError(QStringLiteral("\"%1\" is not an object").arg(QLatin1StringView(field)));
    return v.toObject();
}

void addUnread(Snapshot& s, const QString& key, const QJsonObject& item) {
    const QJsonArray ids = requiredList(at(item, "unread_message_ids"), "unread_message_ids");
    QSet<qint64>& set = s.unread[key];
    set.reserve(set.size() + ids.size());
    for (const QJsonValue& id : ids) set.insert(requiredInt(id, "unread_message_ids"));
}

void readUsers(Snapshot& s, const QJsonObject& answer) {
    const QJsonArray users = listOrEmpty(at(answer, "realm_users"), "realm_users");
    s.users.reserve(users.size());
    for (const QJsonValue& item : users) {
        if (!item.isObject()) continue;
        const QJsonObject u = item.toObject();
        UserInfo info;
        info.userId = requiredInt(at(u, "user_id"), "user_id");
        info.fullName = textForm(at(u, "full_name"));
        const QJsonValue avatar = at(u, "avatar_url");
        if (!isNone(avatar)) info.avatarUrl = requiredText(avatar, "avatar_url");
        info.email = _str(at(u, "email"));
        info.isBot = flag(at(u, "is_bot"));
        s.users.insert(info.userId, std::move(info));
    }
}

QString levelOf(const QJsonObject& sub) {
    const QJsonValue inHome = at(sub, "in_home_view");
    if (flag(at(sub, "is_muted")) || (inHome.isBool() && !inHome.toBool())) {
        return QStringLiteral("muted");
    }
    const QJsonValue desktop = at(sub, "desktop_notifications");
    const QJsonValue push = at(sub, "push_notifications");
    // null means "as the user's defaults": neither on nor off.
    if (desktop.isBool() && !desktop.toBool() && push.isBool() && !push.toBool()) {
        return QStringLiteral("mentions");
    }
    return QStringLiteral("all");
}

void readStreams(Snapshot& s, const QJsonObject& answer) {
    const QJsonArray subs = listOrEmpty(at(answer, "subscriptions"), "subscriptions");
    s.streamIds.reserve(subs.size());
    s.levels.reserve(subs.size());
    for (const QJsonValue& item : subs) {
        if (!item.isObject()) continue;
        const QJsonObject sub = item.toObject();
        const qint64 id = requiredInt(at(sub, "stream_id"), "stream_id");
        s.streamIds.insert(lower(textForm(at(sub, "name"))), id);
        if (flag(at(sub, "invite_only"))) s.inviteOnly.insert(id);
        const QJsonValue subscribers = at(sub, "subscribers");
        if (subscribers.isArray()) {
            const QJsonArray ids = subscribers.toArray();
            QSet<qint64> set;
            set.reserve(ids.size());
            for (const QJsonValue& uid : ids) set.insert(requiredInt(uid, "subscribers"));
            s.subscribers.insert(id, std::move(set));
        }
        s.levels.insert(id, levelOf(sub));
    }
}

void readStatuses(Snapshot& s, const QJsonObject& answer) {
    const QJsonValue statuses = at(answer, "user_status");
    if (!statuses.isObject()) return;
    const QJsonObject byUser = statuses.toObject();
    for (auto it = byUser.constBegin(); it != byUser.constEnd(); ++it) {
        const auto id = parseInteger(it.key());
        if (!id || !it.value().isObject()) continue;
        s.statuses.insert(*id, statusFrom(it.value().toObject()));
    }
}

void readUnread(Snapshot& s, const QJsonObject& answer) {
    const QJsonObject unread = objectOrEmpty(at(answer, "unread_msgs"), "unread_msgs");
    const qint64 me = s.me.userId;

    for (const QJsonValue& item : listOrEmpty(at(unread, "streams"), "streams")) {
        if (!item.isObject()) continue;
        const QJsonObject o = item.toObject();
        const qint64 stream = requiredInt(at(o, "stream_id"), "stream_id");
        addUnread(s, ChannelNarrow{stream, {}, textForm(at(o, "topic"))}.key(), o);
    }

    for (const QJsonValue& item : listOrEmpty(at(unread, "pms"), "pms")) {
        if (!item.isObject()) continue;
        const QJsonObject o = item.toObject();
        QJsonValue other = at(o, "other_user_id");
        if (isNone(other)) other = at(o, "sender_id");
        const qint64 id = requiredInt(other, "other_user_id");
        // One's own notes come with one's own id here; their narrow is the empty one.
        addUnread(s, id == me ? dmKey({}) : dmKey({id}), o);
    }

    for (const QJsonValue& item : listOrEmpty(at(unread, "huddles"), "huddles")) {
        if (!item.isObject()) continue;
        const QJsonObject o = item.toObject();
        const QString text = textForm(at(o, "user_ids_string"));
        QList<qint64> ids;
        for (const QStringView part : QStringView(text).split(u',')) {
            const auto id = parseInteger(part);
            if (!id) {
                throw FormatError(
                    QStringLiteral("\"user_ids_string\" holds a part that is no id: %1")
                        .arg(part.toString()));
            }
            if (*id != me) ids.append(*id);
        }
        addUnread(s, DmNarrow(std::move(ids)).key(), o);
    }

    const QJsonArray mentions = listOrEmpty(at(unread, "mentions"), "mentions");
    s.mentions.reserve(mentions.size());
    for (const QJsonValue& id : mentions) s.mentions.insert(requiredInt(id, "mentions"));
}

void readMutedTopics(Snapshot& s, const QJsonObject& answer) {
    for (const QJsonValue& item : listOrEmpty(at(answer, "muted_topics"), "muted_topics")) {
        if (!item.isArray()) continue;
        const QJsonArray pair = item.toArray();
        if (pair.size() < 2) continue;
        const auto stream = s.streamIds.constFind(lower(textForm(pair.at(0))));
        if (stream == s.streamIds.constEnd()) continue;
        s.mutedTopics.insert(ChannelNarrow{*stream, {}, textForm(pair.at(1))}.key());
    }
}

void readDms(Snapshot& s, const QJsonObject& answer) {
    const QJsonArray recent =
        listOrEmpty(at(answer, "recent_private_conversations"), "recent_private_conversations");
    s.dms.reserve(recent.size());
    for (const QJsonValue& item : recent) {
        if (!item.isObject()) continue;
        const QJsonObject o = item.toObject();
        QList<qint64> ids = requiredIntList(at(o, "user_ids"), "user_ids");
        ids.removeAll(s.me.userId);
        const qint64 maxId = requiredInt(at(o, "max_message_id"), "max_message_id");
        s.dms.append(DmConversation{DmNarrow(std::move(ids)), maxId});
    }
    std::stable_sort(s.dms.begin(), s.dms.end(),
                     [](const DmConversation& a, const DmConversation& b) {
                         return a.maxMessageId > b.maxMessageId;
                     });
}

}  // namespace

QHash<qint64, Presence> presencesFrom(const QJsonObject& answer) {
    QHash<qint64, Presence> out;
    const QJsonValue presences = at(answer, "presences");
    if (!presences.isObject()) return out;
    const QJsonObject byUser = presences.toObject();
    out.reserve(byUser.size());
    for (auto it = byUser.constBegin(); it != byUser.constEnd(); ++it) {
        const auto id = parseInteger(it.key());
        if (!id || !it.value().isObject()) continue;
        const QJsonObject p = it.value().toObject();
        Presence presence;
        presence.activeTimestamp =
            optionalInt(at(p, "active_timestamp"), "active_timestamp").value_or(0);
        presence.idleTimestamp = optionalInt(at(p, "idle_timestamp"), "idle_timestamp").value_or(0);
        out.insert(*id, presence);
    }
    return out;
}

UserStatus statusFrom(const QJsonObject& o) {
    UserStatus status;
    status.text = _str(at(o, "status_text"));
    status.emojiName = _str(at(o, "emoji_name"));
    status.emojiCode = _str(at(o, "emoji_code"));
    status.away = flag(at(o, "away"));
    return status;
}

Snapshot snapshotFrom(const QJsonObject& answer) {
    Snapshot s;
    s.me = Me::fromJson(answer);
    readUsers(s, answer);
    readStreams(s, answer);
    s.presences = presencesFrom(answer);
    readStatuses(s, answer);
    readUnread(s, answer);
    readMutedTopics(s, answer);
    readDms(s, answer);
    s.queueId = textForm(at(answer, "queue_id"));
    s.lastEventId = optionalInt(at(answer, "last_event_id"), "last_event_id").value_or(-1);
    const QJsonValue hold = at(answer, "event_queue_longpoll_timeout_seconds");
    // Lenient: an unusable value leaves the client's own time-out.
    if (hold.isDouble() && hold.toDouble() >= 1 && hold.toDouble() <= 3600) {
        s.longpollTimeoutSeconds = qint64(hold.toDouble());
    }
    return s;
}

}  // namespace zendrel
