#include "api/zulip_snapshot.h"

#include "api/answer_reader.h"
#include "data/errors.h"
#include "data/json_view.h"
#include "data/text_util.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace zendrel {

namespace {

// A list that may be missing; present, it must be a list.
template <class J, class F>
void itemsOrNone(const J& v, const char* field, F&& f) {
    if (v.isNone()) return;
    jv::requiredItems(v, field, f);
}

template <class J>
J objectOrNone(const J& v, const char* field) {
    if (v.isNone()) return J();
    if (!v.isObject())
        throw FormatError(QStringLiteral("\"%1\" is not an object").arg(QLatin1StringView(field)));
    return v;
}

// The narrow key of a topic, made from the document's bytes where it has them.
template <class J>
QString topicKey(qint64 stream, const J& topic) {
    if (const auto bytes = topic.utf8()) return channelKey(stream, *bytes);
    return ChannelNarrow{stream, {}, jv::textForm(topic)}.key();
}

// One sorted array per conversation: tens of thousands of unread ids in
// thousands of conversations read far faster so than as one hash set each.
template <class J>
void addUnread(Snapshot& s, const QString& key, const J& list) {
    IdSet ids = IdSet::fromUnsorted(jv::requiredIntList(list, "unread_message_ids"));
    // Two entries may name one conversation (topics told apart by case only).
    IdSet& known = s.unread[key];
    if (known.isEmpty()) {
        known = std::move(ids);
    } else {
        known.unite(ids);
    }
}

// A person has many more members than are read: found in one walk, not one
// lookup each.
template <class J>
UserInfo readUser(const J& u) {
    static constexpr JsonKeys keys{"user_id", "full_name", "avatar_url", "email", "is_bot"};
    const auto [id, name, avatar, email, bot] = u.members(keys);
    UserInfo info;
    info.userId = jv::requiredInt(id, "user_id");
    info.fullName = jv::textForm(name);
    if (!avatar.isNone()) info.avatarUrl = jv::requiredText(avatar, "avatar_url");
    info.email = jv::str(email);
    info.isBot = jv::flag(bot);
    return info;
}

template <class J>
void readUsers(Snapshot& s, const J& answer) {
    const J users = answer.at("realm_users");
    // Read first, then put in the hash in a walk of its own: each insert
    // lands somewhere else in a large table, and back to back their cache
    // misses overlap instead of waiting between the reads.
    std::vector<UserInfo> read;
    read.reserve(size_t(users.size()));
    itemsOrNone(users, "realm_users", [&](const J& u) {
        if (u.isObject()) read.push_back(readUser(u));
    });
    s.users.reserve(qsizetype(read.size()));
    for (UserInfo& info : read) {
        const qint64 id = info.userId;
        s.users.emplace(id, std::move(info));
    }
    const J inactive = answer.at("realm_non_active_users");
    s.inactiveUsers.reserve(inactive.size());
    itemsOrNone(inactive, "realm_non_active_users", [&](const J& u) {
        if (!u.isObject()) return;
        UserInfo info = readUser(u);
        const qint64 id = info.userId;
        if (!s.users.contains(id)) s.inactiveUsers.insert(id, std::move(info));
    });
}

// null means "as the user's defaults": neither on nor off.
template <class J>
std::optional<bool> optionalFlag(const J& v) {
    if (!v.isBool()) return std::nullopt;
    return v.boolean();
}

// The members of a subscription, found in one walk of it.
template <class J>
SubscriptionInfo readSubscription(const J& sub) {
    static constexpr JsonKeys keys{
        "stream_id",           "name",         "invite_only", "subscribers",
        "partial_subscribers", "in_home_view", "is_muted",    "desktop_notifications",
        "push_notifications",  "color",        "pin_to_top"};
    const auto [id, name, inviteOnly, subscribers, partial, inHome, muted, desktop, push, color,
                pinned] = sub.members(keys);
    SubscriptionInfo info;
    info.streamId = jv::requiredInt(id, "stream_id");
    info.name = jv::textForm(name);
    info.inviteOnly = jv::flag(inviteOnly);
    // The whole list, where both came, is the one to keep.
    if (subscribers.isArray()) {
        info.subscribers = jv::requiredIntList(subscribers, "subscribers");
    } else if (partial.isArray()) {
        info.subscribers = jv::requiredIntList(partial, "partial_subscribers");
        info.partialSubscribers = true;
    }
    SubscriptionSettings& settings = info.settings;
    settings.isMuted = jv::flag(muted) || (inHome.isBool() && !inHome.boolean());
    settings.desktopNotifications = optionalFlag(desktop);
    settings.pushNotifications = optionalFlag(push);
    // Most streams share a handful of colours.
    settings.color = jv::label(color);
    settings.pinToTop = jv::flag(pinned);
    return info;
}

template <class J>
void readStreams(Snapshot& s, const J& answer) {
    const J subs = answer.at("subscriptions");
    s.streamIds.reserve(subs.size());
    s.levels.reserve(subs.size());
    s.settings.reserve(subs.size());
    s.subscribers.reserve(subs.size());
    itemsOrNone(subs, "subscriptions", [&](const J& sub) {
        if (!sub.isObject()) return;
        s.subscribe(readSubscription(sub));
    });
}

// The per-topic visibility of newer servers. Unknown policies are left out.
template <class J>
void readUserTopics(Snapshot& s, const J& answer) {
    itemsOrNone(answer.at("user_topics"), "user_topics", [&](const J& o) {
        if (!o.isObject()) return;
        const qint64 stream = jv::requiredInt(o.at("stream_id"), "stream_id");
        const qint64 policy = jv::integer(o.at("visibility_policy"));
        if (policy < 1 || policy > 3) return;
        s.setVisibility(topicKey(stream, o.at("topic_name")), TopicVisibility(policy));
    });
}

// Found in one walk of the status, not one lookup each.
template <class J>
UserStatus readStatus(const J& o) {
    static constexpr JsonKeys keys{"status_text", "emoji_name", "emoji_code", "reaction_type",
                                   "away"};
    const auto [text, emojiName, emojiCode, reactionType, away] = o.members(keys);
    UserStatus status;
    status.text = jv::str(text);
    status.emojiName = jv::label(emojiName);
    status.emojiCode = jv::label(emojiCode);
    status.reactionType = jv::label(reactionType);
    status.away = jv::flag(away);
    return status;
}

template <class J>
QHash<QString, RealmEmoji> readRealmEmoji(const J& all) {
    QHash<QString, RealmEmoji> out;
    if (!all.isObject()) return out;
    out.reserve(all.size());
    QSet<QString> seen;
    all.forEachMember([&](const QString& key, const J& o) {
        // Qt's reader keeps only the last of a repeated key.
        if (seen.contains(key)) all.ambiguous();
        seen.insert(key);
        if (!o.isObject()) return;
        RealmEmoji emoji;
        const J id = o.at("id");
        emoji.id = id.isNone() ? key : jv::textForm(id);
        emoji.name = jv::str(o.at("name"));
        emoji.sourceUrl = jv::str(o.at("source_url"));
        emoji.deactivated = jv::flag(o.at("deactivated"));
        if (emoji.id.isEmpty() || emoji.name.isEmpty() || emoji.sourceUrl.isEmpty()) return;
        out.insert(emoji.id, emoji);
    });
    return out;
}

// Whether two keys of an object keyed by ids name one id (like "5" and "05").
// The hash of the entries kept tells a repeat among them by not growing; the
// ids of the few entries left out are collected and looked at once the walk
// is done.
class IdKeys {
public:
    // Inserts an entry kept; false when its id was there already.
    template <class V>
    static bool insertNew(QHash<qint64, V>& kept, qint64 id, V value) {
        const qsizetype before = kept.size();
        kept.insert(id, std::move(value));
        return kept.size() != before;
    }
    void addLeftOut(qint64 id) { _leftOut.push_back(id); }
    // Whether an id left out repeats another one left out, or one kept.
    template <class V>
    bool repeated(const QHash<qint64, V>& kept) {
        if (_leftOut.empty()) return false;
        std::sort(_leftOut.begin(), _leftOut.end());
        if (std::adjacent_find(_leftOut.cbegin(), _leftOut.cend()) != _leftOut.cend()) return true;
        return std::any_of(_leftOut.cbegin(), _leftOut.cend(),
                           [&](qint64 id) { return kept.contains(id); });
    }

private:
    std::vector<qint64> _leftOut;
};

template <class J>
void readStatuses(Snapshot& s, const J& answer) {
    const J statuses = answer.at("user_status");
    if (!statuses.isObject()) return;
    IdKeys seen;
    s.statuses.reserve(statuses.size());
    statuses.forEachIdMember([&](const std::optional<qint64>& id, const J& value) {
        if (!id) return;
        if (!value.isObject()) {
            seen.addLeftOut(*id);
        } else if (!IdKeys::insertNew(s.statuses, *id, readStatus(value))) {
            statuses.ambiguous();
        }
    });
    if (seen.repeated(s.statuses)) statuses.ambiguous();
}

template <class J>
void readUnread(Snapshot& s, const J& answer) {
    const J unread = objectOrNone(answer.at("unread_msgs"), "unread_msgs");
    const qint64 me = s.me.userId;
    const J streams = unread.at("streams");
    const J pms = unread.at("pms");
    const J huddles = unread.at("huddles");
    s.unread.reserve(streams.size() + pms.size() + huddles.size());

    itemsOrNone(streams, "streams", [&](const J& o) {
        if (!o.isObject()) return;
        static constexpr JsonKeys keys{"stream_id", "topic", "unread_message_ids"};
        const auto [streamId, topic, ids] = o.members(keys);
        const qint64 stream = jv::requiredInt(streamId, "stream_id");
        addUnread(s, topicKey(stream, topic), ids);
    });

    itemsOrNone(pms, "pms", [&](const J& o) {
        if (!o.isObject()) return;
        J other = o.at("other_user_id");
        if (other.isNone()) other = o.at("sender_id");
        const qint64 id = jv::requiredInt(other, "other_user_id");
        // One's own notes come with one's own id here; their narrow is the empty one.
        addUnread(s, id == me ? dmKey({}) : dmKey({id}), o.at("unread_message_ids"));
    });

    itemsOrNone(huddles, "huddles", [&](const J& o) {
        if (!o.isObject()) return;
        const QString text = jv::textForm(o.at("user_ids_string"));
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
        addUnread(s, DmNarrow(std::move(ids)).key(), o.at("unread_message_ids"));
    });

    const J mentions = unread.at("mentions");
    s.mentions.reserve(mentions.size());
    itemsOrNone(mentions, "mentions",
                [&](const J& id) { s.mentions.insert(jv::requiredInt(id, "mentions")); });
}

template <class J>
void readMutedTopics(Snapshot& s, const J& answer) {
    itemsOrNone(answer.at("muted_topics"), "muted_topics", [&](const J& pair) {
        if (!pair.isArray() || pair.size() < 2) return;
        J first, second;
        qsizetype i = 0;
        pair.forEachItem([&](const J& item) {
            if (i == 0) first = item;
            if (i == 1) second = item;
            ++i;
        });
        const auto stream = s.streamIds.constFind(lower(jv::textForm(first)));
        if (stream == s.streamIds.constEnd()) return;
        s.mutedTopics.insert(topicKey(*stream, second));
    });
}

template <class J>
void readDms(Snapshot& s, const J& answer) {
    const J recent = answer.at("recent_private_conversations");
    s.dms.reserve(recent.size());
    itemsOrNone(recent, "recent_private_conversations", [&](const J& o) {
        if (!o.isObject()) return;
        QList<qint64> ids = jv::requiredIntList(o.at("user_ids"), "user_ids");
        ids.removeAll(s.me.userId);
        const qint64 maxId = jv::requiredInt(o.at("max_message_id"), "max_message_id");
        s.dms.append(DmConversation{DmNarrow(std::move(ids)), maxId});
    });
    std::stable_sort(s.dms.begin(), s.dms.end(),
                     [](const DmConversation& a, const DmConversation& b) {
                         return a.maxMessageId > b.maxMessageId;
                     });
}

template <class J>
QHash<qint64, Presence> readPresences(const J& answer) {
    QHash<qint64, Presence> out;
    const J presences = answer.at("presences");
    if (!presences.isObject()) return out;
    out.reserve(presences.size());
    IdKeys seen;
    // A broken entry fails the read only once no repeat of its user follows:
    // Qt's reader keeps the last of a repeated key, never having seen the first.
    std::exception_ptr broken;
    presences.forEachIdMember([&](const std::optional<qint64>& id, const J& p) {
        if (!id) return;
        if (!p.isObject() || broken) {
            seen.addLeftOut(*id);
            return;
        }
        try {
            static constexpr JsonKeys keys{"active_timestamp", "idle_timestamp"};
            const auto [active, idle] = p.members(keys);
            Presence presence;
            presence.activeTimestamp = jv::optionalInt(active, "active_timestamp").value_or(0);
            presence.idleTimestamp = jv::optionalInt(idle, "idle_timestamp").value_or(0);
            if (!IdKeys::insertNew(out, *id, presence)) presences.ambiguous();
        } catch (const FormatError&) {
            seen.addLeftOut(*id);
            broken = std::current_exception();
        }
    });
    if (seen.repeated(out)) presences.ambiguous();
    if (broken) std::rethrow_exception(broken);
    return out;
}

template <class J>
Snapshot readSnapshot(const J& answer) {
    Snapshot s;
    s.me = jv::me(answer);
    readUsers(s, answer);
    readStreams(s, answer);
    s.presences = readPresences(answer);
    readStatuses(s, answer);
    s.realmEmoji = readRealmEmoji(answer.at("realm_emoji"));
    readUnread(s, answer);
    readMutedTopics(s, answer);
    readUserTopics(s, answer);
    readDms(s, answer);
    s.queueId = jv::textForm(answer.at("queue_id"));
    s.lastEventId = jv::optionalInt(answer.at("last_event_id"), "last_event_id").value_or(-1);
    const J level = answer.at("zulip_feature_level");
    if (level.isDouble()) s.featureLevel = int(std::clamp<qint64>(jv::integer(level), 0, 1 << 20));
    const J settings = answer.at("user_settings");
    if (settings.isObject()) {
        for (const char* name :
             {"send_private_typing_notifications", "send_stream_typing_notifications"}) {
            const J v = settings.at(name);
            if (v.isBool()) applyUserSetting(s, QLatin1StringView(name), QJsonValue(v.boolean()));
        }
    }
    // Lenient: a timing that is missing or unusable leaves the default.
    const auto timing = [&](const char* name, qint64& into) {
        const J v = answer.at(name);
        if (!v.isDouble()) return;
        const double ms = v.value().toDouble();
        if (ms >= 100 && ms <= 10 * 60 * 1000) into = qint64(ms);
    };
    timing("server_typing_started_wait_period_milliseconds", s.typingStartedWaitMs);
    timing("server_typing_stopped_wait_period_milliseconds", s.typingStoppedWaitMs);
    timing("server_typing_started_expiry_period_milliseconds", s.typingExpiryMs);
    const auto seconds = [&](const char* name, qint64& into) {
        const J v = answer.at(name);
        if (!v.isDouble()) return;
        const double n = v.value().toDouble();
        if (n >= 5 && n <= 3600) into = qint64(n);
    };
    seconds("server_presence_ping_interval_seconds", s.presencePingSeconds);
    seconds("server_presence_offline_threshold_seconds", s.presenceOfflineSeconds);
    const J presenceId = answer.at("presence_last_update_id");
    if (presenceId.isDouble()) s.presenceLastUpdateId = jv::integer(presenceId);
    const J hold = answer.at("event_queue_longpoll_timeout_seconds");
    // Lenient: an unusable value leaves the client's own time-out.
    if (hold.isDouble()) {
        const double seconds = hold.value().toDouble();
        if (seconds >= 1 && seconds <= 3600) s.longpollTimeoutSeconds = qint64(seconds);
    }
    return s;
}

}  // namespace

void applyUserSetting(Snapshot& s, const QString& property, const QJsonValue& value) {
    if (!value.isBool()) return;
    if (property == QLatin1StringView("send_private_typing_notifications")) {
        s.sendPrivateTyping = value.toBool();
    } else if (property == QLatin1StringView("send_stream_typing_notifications")) {
        s.sendStreamTyping = value.toBool();
    }
}

QString notifyLevelOf(const SubscriptionSettings& settings) {
    if (settings.isMuted) return QStringLiteral("muted");
    if (settings.desktopNotifications == false && settings.pushNotifications == false) {
        return QStringLiteral("mentions");
    }
    return QStringLiteral("all");
}

SubscriptionInfo subscriptionFrom(const QJsonObject& sub) {
    return readSubscription(QtJsonView(sub));
}

TopicVisibility Snapshot::visibilityOf(const QString& channelKey) const {
    if (mutedTopics.contains(channelKey)) return TopicVisibility::muted;
    if (followedTopics.contains(channelKey)) return TopicVisibility::followed;
    if (unmutedTopics.contains(channelKey)) return TopicVisibility::unmuted;
    return TopicVisibility::inherit;
}

void Snapshot::setVisibility(const QString& channelKey, TopicVisibility visibility) {
    mutedTopics.remove(channelKey);
    unmutedTopics.remove(channelKey);
    followedTopics.remove(channelKey);
    switch (visibility) {
        case TopicVisibility::muted:
            mutedTopics.insert(channelKey);
            break;
        case TopicVisibility::unmuted:
            unmutedTopics.insert(channelKey);
            break;
        case TopicVisibility::followed:
            followedTopics.insert(channelKey);
            break;
        case TopicVisibility::inherit:
            break;
    }
}

void Snapshot::subscribe(SubscriptionInfo sub) {
    // A stream known already (renamed since) leaves no entry under its old name.
    if (settings.contains(sub.streamId)) {
        streamIds.removeIf(
            [&](const QHash<QString, qint64>::iterator& it) { return it.value() == sub.streamId; });
    }
    streamIds.insert(lower(sub.name), sub.streamId);
    if (sub.inviteOnly) {
        inviteOnly.insert(sub.streamId);
    } else {
        inviteOnly.remove(sub.streamId);
    }
    if (sub.subscribers) {
        subscribers.insert(sub.streamId, IdSet::fromUnsorted(std::move(*sub.subscribers)));
        if (sub.partialSubscribers) {
            partialSubscribers.insert(sub.streamId);
        } else {
            partialSubscribers.remove(sub.streamId);
        }
    }
    levels.insert(sub.streamId, notifyLevelOf(sub.settings));
    settings.insert(sub.streamId, std::move(sub.settings));
}

void Snapshot::unsubscribe(qint64 streamId) {
    streamIds.removeIf(
        [&](const QHash<QString, qint64>::iterator& it) { return it.value() == streamId; });
    inviteOnly.remove(streamId);
    subscribers.remove(streamId);
    partialSubscribers.remove(streamId);
    settings.remove(streamId);
    levels.remove(streamId);
}

QHash<qint64, Presence> presencesFrom(const QJsonObject& answer) {
    return readPresences(QtJsonView(answer));
}

QHash<QString, RealmEmoji> realmEmojiFrom(const QJsonObject& all) {
    return readRealmEmoji(QtJsonView(all));
}

UserStatus statusFrom(const QJsonObject& o) {
    return readStatus(QtJsonView(o));
}

Snapshot snapshotFrom(const QJsonObject& answer) {
    return readSnapshot(QtJsonView(answer));
}

Snapshot snapshotFromAnswer(const HttpResponse& response, JsonParser& parser) {
    return readAnswer(response, parser, [](const auto& root) { return readSnapshot(root); });
}

}  // namespace zendrel
