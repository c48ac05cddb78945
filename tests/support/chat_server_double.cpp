#include "support/chat_server_double.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QJsonDocument>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace zendrel::test {

namespace {

QJsonArray idArray(const QList<qint64>& ids) {
    QJsonArray a;
    for (qint64 id : ids) a.append(id);
    return a;
}

QJsonValue nullable(const std::optional<bool>& v) {
    return v ? QJsonValue(*v) : QJsonValue();
}

const QString kApi = QStringLiteral("/api/v1");

// Subscription settings that can be "as the user's defaults" (null), and what
// a client that cannot tell null from off is told instead.
const std::pair<const char*, bool> kDefaultSettings[] = {
    {"desktop_notifications", false},   {"email_notifications", false},
    {"push_notifications", false},      {"audible_notifications", false},
    {"wildcard_mentions_notify", true},
};

QJsonArray withDefaultSettings(const QJsonArray& subscriptions) {
    QJsonArray out;
    for (const QJsonValue& item : subscriptions) {
        QJsonObject sub = item.toObject();
        for (const auto& [key, value] : kDefaultSettings) {
            if (sub.value(key).isNull()) sub.insert(key, value);
        }
        out.append(sub);
    }
    return out;
}

// The subscription settings a user may change, and the kind of value each takes.
bool settingTakes(const QString& property, const QJsonValue& value) {
    if (property == QLatin1String("color")) return value.isString();
    for (const char* flag : {"is_muted", "in_home_view", "pin_to_top"}) {
        if (property == QLatin1String(flag)) return value.isBool();
    }
    for (const auto& [key, unused] : kDefaultSettings) {
        if (property == QLatin1String(key)) return value.isBool() || value.isNull();
    }
    return false;
}

// The user id and key of a request's Basic authentication.
std::optional<std::pair<QString, QString>> credentialsOf(const HttpRecord& r) {
    const QByteArray header = r.header("authorization");
    if (!header.startsWith("Basic ")) return std::nullopt;
    const QString pair = QString::fromUtf8(QByteArray::fromBase64(header.mid(6)));
    const qsizetype colon = pair.indexOf(u':');
    if (colon < 0) return std::nullopt;
    return std::make_pair(pair.left(colon), pair.mid(colon + 1));
}

// A parameter of a form body; none when absent.
std::optional<QString> formValue(const QUrlQuery& form, const char* name) {
    if (!form.hasQueryItem(QLatin1String(name))) return std::nullopt;
    return form.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

}  // namespace

ChatServerDouble::ChatServerDouble() : ChatServerDouble(*new HttpDouble) {
    _own.reset(&_http);
}

ChatServerDouble::ChatServerDouble(HttpDouble& http) : _http(http) {
    route("POST", QStringLiteral("/fetch_api_key"),
          [this](const HttpRecord& r) { return fetchApiKey(r); });
    route("POST", QStringLiteral("/register"), [this](const HttpRecord& r) {
        const std::optional<qint64> user = userOf(r);
        if (!user)
            return error(401, QStringLiteral("Invalid API key"), QStringLiteral("INVALID_API_KEY"));
        return HttpAnswer::json(asRequested(registerAnswer(*user), r.form()));
    });
    routeExchange("GET", QStringLiteral("/events"), [this](const ExchangePtr& ex) { poll(ex); });
    route("POST", QStringLiteral("/user_uploads"),
          [this](const HttpRecord& r) { return acceptUpload(r); });
    route("POST", QStringLiteral("/user_topics"),
          [this](const HttpRecord& r) { return updateUserTopic(r); });
    // As a real server routes them: muted topics take PATCH, properties POST.
    route("PATCH", QStringLiteral("/users/me/subscriptions/muted_topics"),
          [this](const HttpRecord& r) { return updateMutedTopic(r); });
    route("POST", QStringLiteral("/users/me/subscriptions/properties"),
          [this](const HttpRecord& r) { return updateSubscriptionSettings(r); });
    route("POST", QStringLiteral("/typing"), [this](const HttpRecord& r) { return typing(r); });
    route("POST", QStringLiteral("/users/me/presence"), [this](const HttpRecord& r) {
        const std::optional<qint64> user = userOf(r);
        if (!user)
            return error(401, QStringLiteral("Invalid API key"), QStringLiteral("INVALID_API_KEY"));
        return updatePresence(r, *user);
    });
    // The one route a client may ask without a key, to learn about the server.
    route("GET", QStringLiteral("/server_settings"),
          [this](const HttpRecord&) { return serverSettings(); });
    for (const auto& [id, name] : {std::pair{1, "zendrel"}, std::pair{2, "gg"}}) {
        _realmEmoji.insert(QString::number(id), QJsonObject{{"id", QString::number(id)},
                                                            {"name", name},
                                                            {"source_url", customEmojiPath(id)},
                                                            {"deactivated", false},
                                                            {"author_id", 1}});
        // Beside the API, as a real server keeps uploaded files; to a signed-in client.
        _http.handle("GET", customEmojiPath(id), [this, id](const ExchangePtr& ex) {
            ex->respond(userOf(ex->request())
                            ? HttpAnswer::text(customEmojiPng(id), 200, "image/png")
                            : HttpAnswer::text("not found", 404));
        });
    }
    _userSettings = QJsonObject{
        {"send_private_typing_notifications", true},
        {"send_stream_typing_notifications", true},
        {"send_read_receipts", true},
        {"presence_enabled", true},
        {"enter_sends", false},
        {"twenty_four_hour_time", true},
        {"emojiset", "google"},
    };
}

void ChatServerDouble::useClock(Clock* clock) {
    _clock = clock;
    _startTimer = nullptr;
    if (clock) {
        _startTimer = [clock](qint64 ms, std::function<void()> fn) {
            return clock->singleShot(ms, std::move(fn));
        };
    }
}

qint64 ChatServerDouble::meId() const {
    return _me.value("user_id").toInteger();
}

QByteArray ChatServerDouble::httpDate(qint64 unixMs) {
    return QLocale::c()
        .toString(QDateTime::fromMSecsSinceEpoch(unixMs, Qt::UTC),
                  QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

void ChatServerDouble::addAccount(const QString& email, const QString& password,
                                  const QString& apiKey) {
    _accountsByEmail[email.toLower()].append(_accounts.size());
    _accounts.append({email, password, apiKey});
}

QJsonObject ChatServerDouble::userObject(qint64 userId, const QString& fullName,
                                         const QString& email, bool bot, Role role) {
    QJsonObject u{
        {"user_id", userId},
        {"email", email},
        {"delivery_email", QJsonValue()},
        {"full_name", fullName},
        {"is_bot", bot},
        {"is_active", true},
        {"role", int(role)},
        {"is_owner", role == Role::owner},
        {"is_admin", role == Role::owner || role == Role::admin},
        {"is_guest", role == Role::guest},
        {"is_billing_admin", false},
        {"avatar_version", 1},
        {"avatar_url", avatarPath(userId)},
        {"timezone", "Europe/Berlin"},
        {"date_joined", "2024-03-01T10:00:00.000000+00:00"},
        {"is_active", true},
    };
    if (bot) {
        u.insert("bot_type", 1);
        u.insert("bot_owner_id", QJsonValue());
    } else {
        u.insert("profile_data", QJsonObject());
    }
    return u;
}

void ChatServerDouble::setMe(qint64 userId, const QString& fullName, const QString& email,
                             Role role) {
    _me = QJsonObject{
        {"user_id", userId},
        {"email", email},
        {"delivery_email", email},
        {"full_name", fullName},
        {"is_owner", role == Role::owner},
        {"is_admin", role == Role::owner || role == Role::admin},
        {"is_moderator", role == Role::moderator},
        {"is_guest", role == Role::guest},
        {"is_billing_admin", false},
        {"role", int(role)},
        {"avatar_url", avatarPath(userId)},
        {"avatar_source", "U"},
        {"can_create_streams", true},
    };
    _users.append(userObject(userId, fullName, email, false, role));
    if (!_userIdByEmail.contains(email.toLower())) _userIdByEmail.insert(email.toLower(), userId);
}

void ChatServerDouble::addUser(qint64 userId, const QString& fullName, const QString& email,
                               bool bot, Role role) {
    _users.append(userObject(userId, fullName, email, bot, role));
    // The first user of an e-mail is the one it names.
    if (!_userIdByEmail.contains(email.toLower())) _userIdByEmail.insert(email.toLower(), userId);
}

void ChatServerDouble::addSubscription(qint64 streamId, const QString& name,
                                       const QList<qint64>& subscribers, const Sub& s) {
    QJsonObject sub{
        {"stream_id", streamId},
        {"name", name},
        {"description", ""},
        {"rendered_description", ""},
        {"date_created", 1700000000},
        {"invite_only", s.inviteOnly},
        {"is_web_public", false},
        {"stream_post_policy", 1},
        {"history_public_to_subscribers", !s.inviteOnly},
        {"first_message_id", QJsonValue()},
        {"message_retention_days", QJsonValue()},
        {"is_announcement_only", false},
        {"color", "#76ce90"},
        {"is_muted", s.isMuted},
        {"in_home_view", s.inHomeView ? *s.inHomeView : !s.isMuted},
        {"pin_to_top", false},
        {"audible_notifications", QJsonValue()},
        {"desktop_notifications", nullable(s.desktopNotifications)},
        {"email_notifications", QJsonValue()},
        {"push_notifications", nullable(s.pushNotifications)},
        {"wildcard_mentions_notify", QJsonValue()},
        {"stream_weekly_traffic", QJsonValue()},
        {"email_address", QStringLiteral("stream.%1@chat.example").arg(streamId)},
    };
    if (s.withSubscribers) sub.insert("subscribers", idArray(subscribers));
    if (!_subscriptionAt.contains(streamId))
        _subscriptionAt.insert(streamId, _subscriptions.size());
    _subscriptions.append(sub);
    route("GET", QStringLiteral("/streams/%1/members").arg(streamId),
          [this, streamId](const HttpRecord& r) {
              if (!userOf(r))
                  return error(401, QStringLiteral("Invalid API key"),
                               QStringLiteral("INVALID_API_KEY"));
              return success({{"subscribers", subscription(streamId).value("subscribers")}});
          });
}

QJsonArray ChatServerDouble::partialSubscriptions(const QJsonArray& subscriptions) const {
    const qint64 now = (_clock ? _clock->nowMs() : QDateTime::currentMSecsSinceEpoch()) / 1000;
    // The bots again only when the users changed (the same users compare at once).
    QSet<qint64> bots;
    if (_lastCut && _lastCut->users == _users) {
        bots = _lastCut->bots;
    } else {
        for (const QJsonValue& u : _users) {
            if (u.toObject().value("is_bot").toBool())
                bots.insert(u.toObject().value("user_id").toInteger());
        }
    }
    QSet<qint64> kept = bots;
    for (auto it = _presences.constBegin(); it != _presences.constEnd(); ++it) {
        const qint64 active = it.value().toObject().value("active_timestamp").toInteger();
        if (now - active <= 14 * 24 * 3600) kept.insert(it.key().toLongLong());
    }
    if (_lastCut && _lastCut->partialFrom == _partialFrom && _lastCut->kept == kept &&
        _lastCut->from == subscriptions) {
        return _lastCut->cut;
    }
    QJsonArray out;
    for (const QJsonValue& item : subscriptions) {
        QJsonObject sub = item.toObject();
        const QJsonArray all = sub.value("subscribers").toArray();
        if (all.size() >= _partialFrom) {
            QJsonArray part;
            for (const QJsonValue& id : all) {
                if (kept.contains(id.toInteger())) part.append(id);
            }
            sub.remove("subscribers");
            sub.insert("partial_subscribers", part);
        }
        out.append(sub);
    }
    _lastCut = PartialCut{subscriptions, std::move(kept), _partialFrom, out, _users, bots};
    return out;
}

void ChatServerDouble::addUnreadStream(qint64 streamId, const QString& topic,
                                       const QList<qint64>& ids) {
    _unreadStreams.append(QJsonObject{
        {"stream_id", streamId}, {"topic", topic}, {"unread_message_ids", idArray(ids)}});
}

void ChatServerDouble::addUnreadDm(qint64 otherUserId, const QList<qint64>& ids) {
    // "sender_id" is the deprecated name the server still sends beside "other_user_id".
    _unreadDms.append(QJsonObject{{"other_user_id", otherUserId},
                                  {"sender_id", otherUserId},
                                  {"unread_message_ids", idArray(ids)}});
}

void ChatServerDouble::addUnreadGroup(const QList<qint64>& members, const QList<qint64>& ids) {
    QList<qint64> sorted = members;
    std::sort(sorted.begin(), sorted.end());
    QStringList parts;
    for (qint64 id : sorted) parts << QString::number(id);
    _unreadGroups.append(
        QJsonObject{{"user_ids_string", parts.join(u',')}, {"unread_message_ids", idArray(ids)}});
}

void ChatServerDouble::addMentions(const QList<qint64>& ids) {
    for (qint64 id : ids) _mentions.append(id);
}

void ChatServerDouble::clearUnread() {
    _unreadStreams = {};
    _unreadDms = {};
    _unreadGroups = {};
    _mentions = {};
}

void ChatServerDouble::setSubscribers(qint64 streamId, const QList<qint64>& subscribers) {
    const auto at = _subscriptionAt.constFind(streamId);
    if (at == _subscriptionAt.cend()) return;
    QJsonObject sub = _subscriptions.at(*at).toObject();
    sub.insert("subscribers", idArray(subscribers));
    _subscriptions.replace(*at, sub);
}

void ChatServerDouble::renameStream(qint64 streamId, const QString& name) {
    const auto at = _subscriptionAt.constFind(streamId);
    if (at == _subscriptionAt.cend()) return;
    QJsonObject sub = _subscriptions.at(*at).toObject();
    sub.insert("name", name);
    _subscriptions.replace(*at, sub);
}

void ChatServerDouble::muteTopic(const QString& streamName, const QString& topic) {
    for (const QJsonValue& sub : std::as_const(_subscriptions)) {
        const QJsonObject o = sub.toObject();
        if (o.value("name").toString().compare(streamName, Qt::CaseInsensitive) == 0) {
            setTopicVisibility(o.value("stream_id").toInteger(), topic, 1);
            return;
        }
    }
    _mutedTopics.append(QJsonArray{streamName, topic, 1700000000});
}

ChatServerDouble::UserTopic* ChatServerDouble::userTopic(qint64 userId, qint64 streamId,
                                                         const QString& topic) {
    for (UserTopic& t : _userTopics[ownerId(userId)]) {
        if (t.streamId == streamId && t.topic.compare(topic, Qt::CaseInsensitive) == 0) return &t;
    }
    return nullptr;
}

void ChatServerDouble::setTopicVisibility(qint64 streamId, const QString& topic, int policy,
                                          qint64 userId) {
    const qint64 now = (_clock ? _clock->nowMs() : QDateTime::currentMSecsSinceEpoch()) / 1000;
    if (UserTopic* known = userTopic(userId, streamId, topic)) {
        known->policy = policy;
        known->lastUpdated = now;
    } else {
        _userTopics[ownerId(userId)].append(UserTopic{streamId, topic, policy, now});
    }
    _userTopics[ownerId(userId)].removeIf([](const UserTopic& t) { return t.policy == 0; });
}

int ChatServerDouble::topicVisibility(qint64 streamId, const QString& topic, qint64 userId) const {
    const auto it = _userTopics.find(ownerId(userId));
    if (it == _userTopics.end()) return 0;
    for (const UserTopic& t : it->second) {
        if (t.streamId == streamId && t.topic.compare(topic, Qt::CaseInsensitive) == 0) {
            return t.policy;
        }
    }
    return 0;
}

QJsonArray ChatServerDouble::userTopicsOf(qint64 userId) const {
    QJsonArray out;
    const auto it = _userTopics.find(ownerId(userId));
    if (it == _userTopics.end()) return out;
    for (const UserTopic& t : it->second) {
        out.append(QJsonObject{{"stream_id", t.streamId},
                               {"topic_name", t.topic},
                               {"last_updated", t.lastUpdated},
                               {"visibility_policy", t.policy}});
    }
    return out;
}

QJsonArray ChatServerDouble::mutedTopicsOf(qint64 userId) const {
    QJsonArray out;
    if (const auto it = _userTopics.find(ownerId(userId)); it != _userTopics.end()) {
        for (const UserTopic& t : it->second) {
            const QJsonObject stream = subscriptionById(t.streamId);
            if (t.policy != 1 || stream.isEmpty()) continue;
            out.append(QJsonArray{stream.value("name"), t.topic, t.lastUpdated});
        }
    }
    if (ownerId(userId) == meId()) {
        for (const QJsonValue& orphan : _mutedTopics) out.append(orphan);
    }
    return out;
}

QJsonObject ChatServerDouble::subscriptionById(qint64 streamId) const {
    const auto at = _subscriptionAt.constFind(streamId);
    return at == _subscriptionAt.constEnd() ? QJsonObject() : _subscriptions.at(*at).toObject();
}

QJsonObject ChatServerDouble::subscription(qint64 streamId, qint64 userId) const {
    QJsonObject sub = subscriptionById(streamId);
    if (sub.isEmpty()) return sub;
    const auto user = _subscriptionSettings.find(ownerId(userId));
    if (user != _subscriptionSettings.end()) {
        if (const auto changed = user->second.find(streamId); changed != user->second.end()) {
            for (auto it = changed->second.constBegin(); it != changed->second.constEnd(); ++it) {
                sub.insert(it.key(), it.value());
            }
        }
    }
    if (_deactivated.isEmpty()) return sub;
    QJsonArray active;
    for (const QJsonValue& id : sub.value("subscribers").toArray()) {
        if (!_deactivated.contains(id.toInteger())) active.append(id);
    }
    if (sub.contains("subscribers")) sub.insert("subscribers", active);
    return sub;
}

void ChatServerDouble::addRecentConversation(const QList<qint64>& otherUserIds,
                                             qint64 maxMessageId) {
    _recent.append(
        QJsonObject{{"max_message_id", maxMessageId}, {"user_ids", idArray(otherUserIds)}});
}

void ChatServerDouble::touchPresence(qint64 userId) {
    _presenceUpdateIds.insert(userId, ++_presenceSequence);
}

void ChatServerDouble::setPresence(qint64 userId, qint64 activeTimestamp, qint64 idleTimestamp) {
    _presences.insert(QString::number(userId), QJsonObject{{"active_timestamp", activeTimestamp},
                                                           {"idle_timestamp", idleTimestamp}});
    touchPresence(userId);
}

void ChatServerDouble::setPresences(const QHash<qint64, std::pair<qint64, qint64>>& presences) {
    QVariantHash all = _presences.toVariantHash();
    for (auto it = presences.constBegin(); it != presences.constEnd(); ++it) {
        all.insert(QString::number(it.key()),
                   QVariantHash{{QStringLiteral("active_timestamp"), it->first},
                                {QStringLiteral("idle_timestamp"), it->second}});
        touchPresence(it.key());
    }
    _presences = QJsonObject::fromVariantHash(all);
}

QByteArray ChatServerDouble::customEmojiPng(int id) {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromHsv((id * 97) % 360, 200, 230));
    painter.drawRoundedRect(QRectF(1, 1, 30, 30), 8, 8);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(9, 9, 14, 14));
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

void ChatServerDouble::setStatus(qint64 userId, const QJsonObject& status) {
    _statuses.insert(QString::number(userId), status);
}

QJsonObject ChatServerDouble::registerAnswer(qint64 userId) {
    const qint64 owner = ownerId(userId);
    ++_queues;
    qsizetype unreadCount = 0;
    for (const QJsonArray* list : {&_unreadStreams, &_unreadDms, &_unreadGroups}) {
        for (const QJsonValue& item : *list) {
            unreadCount += item.toObject().value("unread_message_ids").toArray().size();
        }
    }
    const QString queueId = QStringLiteral("1767225600:%1").arg(_queues);
    EventQueue& queue = _eventQueues[queueId];
    queue = EventQueue();
    queue.id = queueId;
    queue.owner = owner;
    _newestQueue = queueId;
    keepTime(queue);
    QJsonObject answer = _me;
    answer.insert("result", "success");
    answer.insert("msg", "");
    answer.insert("queue_id", queueId);
    answer.insert("last_event_id", -1);
    answer.insert("zulip_version", "9.2");
    answer.insert("zulip_feature_level", _featureLevel);
    answer.insert("zulip_merge_base", "9.2");
    // Users are kept with is_active set: at 20,000 people a copy of each per
    // register is most of its time.
    QJsonArray active, inactive;
    if (_deactivated.isEmpty()) {
        active = _users;
    } else {
        for (const QJsonValue& u : std::as_const(_users)) {
            (u.toObject().value("is_active").toBool() ? active : inactive).append(u);
        }
    }
    answer.insert("realm_users", active);
    answer.insert("realm_non_active_users", inactive);
    answer.insert("cross_realm_bots", QJsonArray());
    QJsonArray subscriptions;
    for (const QJsonValue& sub : std::as_const(_subscriptions)) {
        subscriptions.append(subscription(sub.toObject().value("stream_id").toInteger(), owner));
    }
    answer.insert("subscriptions", subscriptions);
    answer.insert("unsubscribed", QJsonArray());
    answer.insert("never_subscribed", QJsonArray());
    answer.insert("unread_msgs", QJsonObject{
                                     {"count", unreadCount},
                                     {"pms", _unreadDms},
                                     {"streams", _unreadStreams},
                                     {"huddles", _unreadGroups},
                                     {"mentions", _mentions},
                                     {"old_unreads_missing", false},
                                 });
    answer.insert("recent_private_conversations", _recent);
    answer.insert("presences", _presences);
    if (_featureLevel >= 263) answer.insert("presence_last_update_id", _presenceSequence);
    answer.insert("max_message_id", 1000);
    // The "realm" section: the server's own settings among the organisation's.
    answer.insert("realm_name", "Zendrel");
    answer.insert("event_queue_longpoll_timeout_seconds", 90);
    if (_featureLevel >= 164) {
        answer.insert("server_presence_ping_interval_seconds", 60);
        answer.insert("server_presence_offline_threshold_seconds", 140);
    }
    if (_featureLevel >= 204) {
        answer.insert("server_typing_started_expiry_period_milliseconds", 15000);
        answer.insert("server_typing_stopped_wait_period_milliseconds", 5000);
        answer.insert("server_typing_started_wait_period_milliseconds", 10000);
    }
    if (_featureLevel >= 89) answer.insert("user_settings", _userSettings);
    answer.insert("server_timestamp", 1767225600.5);
    answer.insert("user_status", _statuses);
    answer.insert("realm_emoji", _realmEmoji);
    answer.insert("muted_topics", mutedTopicsOf(owner));
    if (_featureLevel >= 134) answer.insert("user_topics", userTopicsOf(owner));
    return answer;
}

QJsonObject ChatServerDouble::asRequested(QJsonObject answer, const QUrlQuery& form) {
    const auto listIn = [&](const char* name) -> std::optional<QSet<QString>> {
        if (!form.hasQueryItem(name)) return std::nullopt;
        QSet<QString> out;
        const QJsonDocument doc =
            QJsonDocument::fromJson(form.queryItemValue(name, QUrl::FullyDecoded).toUtf8());
        for (const QJsonValue& v : doc.array()) out.insert(v.toString());
        return out;
    };
    // Without fetch_event_types a server fetches what event_types names.
    std::optional<QSet<QString>> wanted = listIn("fetch_event_types");
    if (!wanted) wanted = listIn("event_types");
    if (wanted) {
        const auto want = [&](const char* type) { return wanted->contains(type); };
        const std::pair<const char*, QStringList> sections[] = {
            {"realm_user", {"realm_users", "realm_non_active_users", "cross_realm_bots"}},
            {"subscription", {"subscriptions", "unsubscribed", "never_subscribed"}},
            {"recent_private_conversations", {"recent_private_conversations"}},
            {"presence", {"presences", "presence_last_update_id"}},
            {"user_status", {"user_status"}},
            {"realm_emoji", {"realm_emoji"}},
            {"muted_topics", {"muted_topics"}},
            {"user_topic", {"user_topics"}},
            {"message", {"max_message_id"}},
        };
        for (const auto& [type, keys] : sections) {
            if (want(type)) continue;
            for (const QString& key : keys) answer.remove(key);
        }
        if (!want("realm")) {
            for (const QString& key : answer.keys()) {
                if (key.startsWith(QLatin1String("realm_")) &&
                    key != QLatin1String("realm_users") && key != QLatin1String("realm_emoji") &&
                    key != QLatin1String("realm_non_active_users")) {
                    answer.remove(key);
                }
                if (key.startsWith(QLatin1String("server_")) && key != "server_timestamp")
                    answer.remove(key);
            }
            answer.remove("event_queue_longpoll_timeout_seconds");
        }
        // The member's own fields come with the users.
        if (!want("realm_user")) {
            for (const char* key : {"user_id", "email", "delivery_email", "full_name", "is_owner",
                                    "is_admin", "is_moderator", "is_guest", "is_billing_admin",
                                    "role", "avatar_url", "avatar_source", "can_create_streams"}) {
                answer.remove(key);
            }
        }
        if (!want("user_settings")) answer.remove("user_settings");
        // A client of per-topic visibility gets that alone.
        if (_featureLevel >= 134 && want("user_topic")) answer.remove("muted_topics");
        if (!(want("unread_msgs") && want("message") && want("update_message_flags"))) {
            answer.remove("unread_msgs");
        }
    }

    if (_featureLevel >= partialSubscribersLevel && answer.contains("subscriptions") &&
        formValue(form, "include_subscribers") == QLatin1String("partial")) {
        answer.insert("subscriptions",
                      partialSubscriptions(answer.value("subscriptions").toArray()));
    }
    const QJsonObject capabilities =
        QJsonDocument::fromJson(
            form.queryItemValue("client_capabilities", QUrl::FullyDecoded).toUtf8())
            .object();
    const bool nullSettings = capabilities.value("notification_settings_null").toBool();
    if (!nullSettings && answer.contains("subscriptions")) {
        // The user's defaults take the place of "as the defaults".
        answer.insert("subscriptions",
                      withDefaultSettings(answer.value("subscriptions").toArray()));
    }
    if (EventQueue* q = eventQueue(answer.value("queue_id").toString())) {
        q->eventTypes = listIn("event_types");
        q->channelTyping = capabilities.value("stream_typing_notifications").toBool();
        q->bulkDeletion = capabilities.value("bulk_message_deletion").toBool();
        q->simplifiedPresence = _featureLevel >= simplifiedPresenceLevel &&
                                capabilities.value("simplified_presence_events").toBool();
        q->nullSettings = nullSettings;
    }
    return answer;
}

bool ChatServerDouble::followsChannelTyping(const QString& queueId) const {
    const auto it = _eventQueues.find(queueId);
    return it != _eventQueues.end() && it->second.channelTyping;
}

QStringList ChatServerDouble::eventTypesOf(const QString& queueId) const {
    const EventQueue* q = eventQueue(queueId);
    if (!q || !q->eventTypes) return {};
    QStringList types(q->eventTypes->cbegin(), q->eventTypes->cend());
    types.sort();
    return types;
}

HttpAnswer ChatServerDouble::success(QJsonObject fields) {
    fields.insert("result", "success");
    fields.insert("msg", "");
    return HttpAnswer::json(fields);
}

HttpAnswer ChatServerDouble::error(int status, const QString& msg, const QString& code) {
    QJsonObject body{{"result", "error"}, {"msg", msg}};
    if (!code.isEmpty()) body.insert("code", code);
    return HttpAnswer::json(body, status);
}

void ChatServerDouble::on(const QByteArray& method, const QString& path, const HttpAnswer& answer) {
    _scripted[{method, path}].standing = answer;
    route(method, path,
          [](const HttpRecord&) { return HttpAnswer::text("no answer scripted", 404); });
}

void ChatServerDouble::enqueue(const QByteArray& method, const QString& path,
                               const HttpAnswer& answer) {
    _scripted[{method, path}].queued.push_back(answer);
    route(method, path,
          [](const HttpRecord&) { return HttpAnswer::text("no answer scripted", 404); });
}

void ChatServerDouble::route(const QByteArray& method, const QString& path,
                             std::function<HttpAnswer(const HttpRecord&)> build) {
    routeExchange(method, path,
                  [this, build](const ExchangePtr& ex) { respond(ex, build(ex->request())); });
}

void ChatServerDouble::routeExchange(const QByteArray& method, const QString& path,
                                     std::function<void(const ExchangePtr&)> handler) {
    // A route keeps its first builder; refusals and scripted answers go in front of it.
    if (!_routed.insert({method, path}).second) return;
    _http.handle(method, kApi + path, [this, method, path, handler](const ExchangePtr& ex) {
        if (auto refused = refusalFor(ex->request())) {
            respond(ex, *refused);
        } else if (auto unfit = checkRequest(ex->request())) {
            respond(ex, *unfit);
        } else if (const auto scripted = scriptedFor(method, path)) {
            respond(ex, *scripted);
        } else {
            handler(ex);
        }
    });
}

// --- refusals ----------------------------------------------------------------

void ChatServerDouble::rateLimit(int requests, double retryAfterSeconds, const QString& path) {
    _rateLimits.push_back(RateLimit{path, requests, retryAfterSeconds});
}

QString ChatServerDouble::regenerateKey(const QString& email) {
    for (Account& a : _accounts) {
        if (a.email.compare(email, Qt::CaseInsensitive) != 0) continue;
        _oldKeys.insert(a.email.toLower() + u':' + a.apiKey);
        a.apiKey = QStringLiteral("regenerated-%1").arg(_oldKeys.size());
        return a.apiKey;
    }
    return {};
}

void ChatServerDouble::deactivateUser(qint64 userId) {
    _deactivated.insert(userId);
    for (qsizetype i = 0; i < _users.size(); ++i) {
        QJsonObject user = _users.at(i).toObject();
        if (user.value("user_id").toInteger() != userId) continue;
        user.insert("is_active", false);
        _users.replace(i, user);
    }
    QJsonArray streams;
    for (const QJsonValue& sub : std::as_const(_subscriptions)) {
        const QJsonObject o = sub.toObject();
        if (o.value("subscribers").toArray().contains(userId)) streams.append(o.value("stream_id"));
    }
    QString name;
    for (const QJsonValue& u : std::as_const(_users)) {
        if (u.toObject().value("user_id").toInteger() == userId) {
            name = u.toObject().value("full_name").toString();
        }
    }
    // Newer servers take the user out of the subscriber lists first, then say
    // "no longer active"; older ones removed the user.
    const QJsonObject peers{{"type", "subscription"},
                            {"op", "peer_remove"},
                            {"stream_ids", streams},
                            {"user_ids", QJsonArray{userId}}};
    const QJsonObject deactivated =
        _featureLevel >= 222
            ? QJsonObject{{"type", "realm_user"},
                          {"op", "update"},
                          {"person", QJsonObject{{"user_id", userId}, {"is_active", false}}}}
            : QJsonObject{{"type", "realm_user"},
                          {"op", "remove"},
                          {"person", QJsonObject{{"user_id", userId}, {"full_name", name}}}};
    for (auto& [id, q] : _eventQueues) {
        if (q.expired || q.owner == userId) continue;
        if (_featureLevel >= 377 && !streams.isEmpty()) pushEvent(peers, id);
        pushEvent(deactivated, id);
    }
}

void ChatServerDouble::deactivateRealm() {
    _realmDeactivated = true;
}

std::optional<HttpAnswer> ChatServerDouble::refusalFor(const HttpRecord& r) {
    const QString path = r.path.startsWith(kApi) ? r.path.mid(kApi.size()) : r.path;
    for (auto it = _rateLimits.begin(); it != _rateLimits.end(); ++it) {
        if (!it->path.isEmpty() && it->path != path) continue;
        const double seconds = it->seconds;
        if (--it->remaining <= 0) _rateLimits.erase(it);
        HttpAnswer limited = HttpAnswer::json(QJsonObject{{"result", "error"},
                                                          {"msg", "API usage exceeded rate limit"},
                                                          {"code", "RATE_LIMIT_HIT"},
                                                          {"retry-after", seconds}},
                                              429);
        limited.with("Retry-After", QByteArray::number(qint64(std::ceil(seconds))));
        return limited;
    }
    if (_realmDeactivated) {
        return error(401, QStringLiteral("This organization is deactivated"),
                     QStringLiteral("REALM_DEACTIVATED"));
    }
    const auto credentials = credentialsOf(r);
    if (!credentials) return std::nullopt;
    if (_oldKeys.contains(credentials->first.toLower() + u':' + credentials->second)) {
        return error(401, QStringLiteral("Invalid API key"), QStringLiteral("INVALID_API_KEY"));
    }
    // Every request passes here: the walk over all users only when someone is gone.
    for (const QJsonValue& u : _deactivated.isEmpty() ? QJsonArray() : _users) {
        const QJsonObject user = u.toObject();
        if (user.value("email").toString().compare(credentials->first, Qt::CaseInsensitive) == 0 &&
            _deactivated.contains(user.value("user_id").toInteger())) {
            return error(401, QStringLiteral("Account is deactivated"),
                         QStringLiteral("USER_DEACTIVATED"));
        }
    }
    return std::nullopt;
}

// --- the event queue ---------------------------------------------------------

ChatServerDouble::EventQueue* ChatServerDouble::eventQueue(const QString& queueId) {
    const auto it = _eventQueues.find(queueId.isEmpty() ? _newestQueue : queueId);
    return it == _eventQueues.end() ? nullptr : &it->second;
}

const ChatServerDouble::EventQueue* ChatServerDouble::eventQueue(const QString& queueId) const {
    const auto it = _eventQueues.find(queueId.isEmpty() ? _newestQueue : queueId);
    return it == _eventQueues.end() ? nullptr : &it->second;
}

QList<QJsonValue> ChatServerDouble::shapedFor(const EventQueue& q, const QJsonValue& item) const {
    if (!item.isObject()) return {item};
    QJsonObject event = item.toObject();
    const QString type = event.value("type").toString();
    if (type == QLatin1String("heartbeat")) return {item};
    if (q.eventTypes && !q.eventTypes->contains(type)) return {};
    const bool followsTopics = q.eventTypes && q.eventTypes->contains(QStringLiteral("user_topic"));
    if (type == QLatin1String("user_topic") && _featureLevel < 134) return {};
    if (type == QLatin1String("muted_topics") && _featureLevel >= 134 && followsTopics) return {};
    if (type == QLatin1String("typing") &&
        event.value("message_type").toString() == QLatin1String("stream") && !q.channelTyping) {
        return {};
    }
    if (type == QLatin1String("subscription") && !q.nullSettings &&
        event.value("op").toString() == QLatin1String("add")) {
        event.insert("subscriptions", withDefaultSettings(event.value("subscriptions").toArray()));
    }
    if (type == QLatin1String("presence") && q.simplifiedPresence && !event.contains("presences") &&
        event.value("user_id").isDouble()) {
        // The user's whole presence as the server now has it, in the modern form.
        const QString user = QString::number(event.value("user_id").toInteger());
        QJsonObject modern = _presences.value(user).toObject();
        if (modern.isEmpty()) {
            qint64 active = 0;
            qint64 seen = 0;
            for (const QJsonValue& client : event.value("presence").toObject()) {
                const qint64 at = client.toObject().value("timestamp").toInteger();
                if (client.toObject().value("status").toString() == QLatin1String("active"))
                    active = std::max(active, at);
                seen = std::max(seen, at);
            }
            modern = {{"active_timestamp", active}, {"idle_timestamp", seen}};
        }
        QJsonObject simplified{{"type", "presence"}, {"presences", QJsonObject{{user, modern}}}};
        if (event.contains("id")) simplified.insert("id", event.value("id"));
        return {simplified};
    }
    if (type == QLatin1String("delete_message")) {
        const QJsonValue many = event.value("message_ids");
        const QJsonValue one = event.value("message_id");
        if (q.bulkDeletion) {
            if (!many.isArray() && one.isDouble()) event.insert("message_ids", QJsonArray{one});
            event.remove("message_id");
        } else if (many.isArray()) {
            // One event per message for a client that reads only one.
            QList<QJsonValue> each;
            for (const QJsonValue& id : many.toArray()) {
                QJsonObject single = event;
                single.remove("message_ids");
                single.insert("message_id", id);
                if (!each.isEmpty()) single.remove("id");
                each.append(single);
            }
            return each;
        }
    }
    return {event};
}

qint64 ChatServerDouble::pushEvent(QJsonObject event, const QString& queueId) {
    EventQueue* q = eventQueue(queueId);
    Q_ASSERT_X(q, "pushEvent", "no such event queue");
    if (q->expired || shapedFor(*q, event).isEmpty()) return -1;
    if (!event.contains("id")) event.insert("id", q->nextId);
    const qint64 id = event.value("id").toInteger(q->nextId);
    pushEvents(QJsonArray{event}, queueId);
    return id;
}

void ChatServerDouble::pushEvents(const QJsonArray& items, const QString& queueId) {
    EventQueue* q = eventQueue(queueId);
    Q_ASSERT_X(q, "pushEvents", "no such event queue");
    // A queue that is gone keeps nothing.
    if (q->expired) return;
    for (const QJsonValue& pushed : items) {
        for (QJsonValue item : shapedFor(*q, pushed)) {
            if (item.isObject()) {
                QJsonObject event = item.toObject();
                if (!event.contains("id")) {
                    event.insert("id", q->nextId);
                    item = event;
                }
                const QJsonValue id = event.value("id");
                if (id.isDouble()) q->nextId = std::max(q->nextId, id.toInteger() + 1);
            }
            q->pending.append(item);
        }
    }
    answerHeld(*q);
}

void ChatServerDouble::pushToUser(const QJsonObject& event, qint64 userId) {
    QStringList queues;
    for (const auto& [id, q] : _eventQueues) {
        if (!q.expired && q.owner == ownerId(userId)) queues.append(id);
    }
    for (const QString& id : std::as_const(queues)) pushEvent(event, id);
}

QJsonObject ChatServerDouble::echoSent(const HttpRecord& sent, qint64 messageId, qint64 timestamp) {
    const QUrlQuery form = sent.form();
    const auto value = [&form](const char* name) {
        return form.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
    };
    QJsonObject message{{"id", messageId},
                        {"sender_id", meId()},
                        {"sender_full_name", _me.value("full_name")},
                        {"sender_email", _me.value("email")},
                        {"timestamp", timestamp},
                        {"content", QStringLiteral("<p>") + value("content").toHtmlEscaped() +
                                        QStringLiteral("</p>")},
                        {"reactions", QJsonArray()},
                        {"flags", QJsonArray{"read"}}};
    const QString type = value("type");
    if (type == QLatin1String("stream") || type == QLatin1String("channel")) {
        const qint64 streamId = value("to").toLongLong();
        QString name;
        for (const QJsonValue sub : std::as_const(_subscriptions)) {
            if (sub.toObject().value("stream_id").toInteger() == streamId)
                name = sub.toObject().value("name").toString();
        }
        message.insert("type", "stream");
        message.insert("stream_id", streamId);
        message.insert("display_recipient", name);
        message.insert("subject", value("topic"));
    } else {
        QJsonArray people{QJsonObject{
            {"id", meId()}, {"full_name", _me.value("full_name")}, {"email", _me.value("email")}}};
        for (const QJsonValue id : QJsonDocument::fromJson(value("to").toUtf8()).array()) {
            if (id.toInteger() != meId()) people.append(QJsonObject{{"id", id.toInteger()}});
        }
        message.insert("type", "private");
        message.insert("display_recipient", people);
        message.insert("subject", "");
    }
    const QJsonObject event{
        {"type", "message"}, {"message", message}, {"flags", QJsonArray{"read"}}};
    const QString senderQueue = value("queue_id");
    const QString localId = value("local_id");
    QStringList queues;
    for (const auto& [id, q] : _eventQueues) {
        if (!q.expired && q.owner == meId()) queues.append(id);
    }
    QJsonObject toSender = event;
    if (!senderQueue.isEmpty() && !localId.isEmpty()) toSender.insert("local_message_id", localId);
    for (const QString& id : std::as_const(queues))
        pushEvent(id == senderQueue ? toSender : event, id);
    return toSender;
}

void ChatServerDouble::expireQueue(const QString& queueId) {
    const QString id = queueId.isEmpty() ? _newestQueue : queueId;
    EventQueue* q = eventQueue(id);
    Q_ASSERT_X(q, "expireQueue", "no such event queue");
    q->expired = true;
    q->pending.clear();
    q->heartbeat.reset();
    q->expiry.reset();
    const auto held = std::move(q->held);
    q->held.clear();
    for (const HeldPoll& h : held) respond(h.exchange, badQueue(id));
}

bool ChatServerDouble::expired(const QString& queueId) const {
    const EventQueue* q = eventQueue(queueId);
    return q && q->expired;
}

void ChatServerDouble::keepTime(EventQueue& q) {
    if (!_startTimer || q.expired) return;
    const bool polled = std::any_of(q.held.cbegin(), q.held.cend(),
                                    [](const HeldPoll& h) { return h.exchange->isOpen(); });
    const QString id = q.id;
    if (polled) {
        q.expiry.reset();
        if (q.heartbeat || !_heartbeatMs) return;
        q.heartbeat = _startTimer(*_heartbeatMs, [this, id] {
            EventQueue* queue = eventQueue(id);
            if (!queue) return;
            queue->heartbeat.reset();
            // Answers the poll that waits, if its client is still there.
            pushEvents(QJsonArray{QJsonObject{{"type", "heartbeat"}}}, id);
        });
        return;
    }
    q.heartbeat.reset();
    if (q.expiry || !_queueLifetimeMs) return;
    q.expiry = _startTimer(*_queueLifetimeMs, [this, id] {
        EventQueue* queue = eventQueue(id);
        if (!queue) return;
        queue->expiry.reset();
        expireQueue(id);
    });
}

QStringList ChatServerDouble::pendingTypes(const QString& queueId) const {
    QStringList types;
    if (const EventQueue* q = eventQueue(queueId)) {
        for (const QJsonValue& e : q->pending) types.append(e.toObject().value("type").toString());
    }
    return types;
}

int ChatServerDouble::heldPolls() const {
    int n = 0;
    for (const auto& [id, q] : _eventQueues) {
        for (const HeldPoll& h : q.held) n += h.exchange->isOpen() ? 1 : 0;
    }
    return n;
}

HttpAnswer ChatServerDouble::badQueue(const QString& queueId) {
    HttpAnswer a = error(400, QStringLiteral("Bad event queue ID: %1").arg(queueId),
                         QStringLiteral("BAD_EVENT_QUEUE_ID"));
    QJsonObject body = QJsonDocument::fromJson(a.body).object();
    body.insert("queue_id", queueId);
    a.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return a;
}

void ChatServerDouble::poll(const ExchangePtr& ex) {
    const HttpRecord& r = ex->request();
    if (!authorised(r)) {
        respond(ex,
                error(401, QStringLiteral("Invalid API key"), QStringLiteral("INVALID_API_KEY")));
        return;
    }
    const QString queueId = r.params().queryItemValue("queue_id", QUrl::FullyDecoded);
    EventQueue* q = queueId.isEmpty() ? nullptr : eventQueue(queueId);
    if (!q || q->expired) {
        respond(ex, badQueue(queueId));
        return;
    }
    bool ok = false;
    const qint64 last = r.params().queryItemValue("last_event_id").toLongLong(&ok);
    if (!ok) {
        respond(ex,
                error(400, QStringLiteral("Invalid last_event_id"), QStringLiteral("BAD_REQUEST")));
        return;
    }
    // A poll restarts the count-down to the queue's expiry.
    q->expiry.reset();
    if (auto answer = eventsAnswer(*q, last)) {
        respond(ex, *answer);
    } else {
        q->held.append({ex, last});
    }
    keepTime(*q);
}

std::optional<HttpAnswer> ChatServerDouble::eventsAnswer(EventQueue& q, qint64 lastEventId) {
    q.pending.removeIf([&](const QJsonValue& item) {
        const QJsonValue id = item.toObject().value("id");
        return item.isObject() && id.isDouble() && id.toInteger() <= lastEventId;
    });
    if (q.pending.isEmpty()) return std::nullopt;
    QJsonArray events;
    for (const QJsonValue& item : q.pending) events.append(item);
    // Items without a numeric id can never be acknowledged: they go out once.
    q.pending.removeIf(
        [](const QJsonValue& item) { return !item.toObject().value("id").isDouble(); });
    return success({{"events", events}, {"queue_id", q.id}});
}

void ChatServerDouble::answerHeld(EventQueue& q) {
    auto held = std::move(q.held);
    q.held.clear();
    for (const HeldPoll& h : held) {
        if (!h.exchange->isOpen()) continue;
        if (auto answer = eventsAnswer(q, h.lastEventId)) {
            respond(h.exchange, *answer);
        } else {
            q.held.append(h);
        }
    }
    keepTime(q);
}

// --- uploads -----------------------------------------------------------------

HttpAnswer ChatServerDouble::acceptUpload(const HttpRecord& r) {
    if (!authorised(r))
        return error(401, QStringLiteral("Invalid API key"), QStringLiteral("INVALID_API_KEY"));
    const auto parts = r.multipart();
    if (!parts) return error(400, QStringLiteral("You must specify a file to upload"));
    QList<Upload> files;
    for (const FormPart& part : *parts) {
        files.append(Upload{part.name, part.fileName, part.contentType, part.bytes});
    }
    const auto it =
        std::find_if(files.begin(), files.end(), [](const Upload& f) { return f.field == "file"; });
    if (it == files.end()) return error(400, QStringLiteral("You must specify a file to upload"));
    _uploads.append(files);
    const QString uri =
        QStringLiteral("/user_uploads/2/%1/%2").arg(_uploads.size()).arg(it->fileName);
    return success({{"uri", uri}, {"url", uri}, {"filename", it->fileName}});
}

std::optional<HttpAnswer> ChatServerDouble::scriptedFor(const QByteArray& method,
                                                        const QString& path) {
    auto it = _scripted.find({method, path});
    if (it == _scripted.end()) return std::nullopt;
    Scripted& s = it->second;
    if (!s.queued.empty()) {
        HttpAnswer a = s.queued.front();
        s.queued.pop_front();
        return a;
    }
    return s.standing;
}

void ChatServerDouble::respond(const ExchangePtr& ex, HttpAnswer answer) const {
    const qint64 now = _clock ? _clock->nowMs() : QDateTime::currentMSecsSinceEpoch();
    const bool dated = std::any_of(answer.headers.begin(), answer.headers.end(), [](const auto& h) {
        return h.first.compare("date", Qt::CaseInsensitive) == 0;
    });
    if (!dated) answer.with("Date", httpDate(now));
    ex->respond(answer);
}

std::optional<qint64> ChatServerDouble::userOf(const HttpRecord& r) const {
    if (!authorised(r)) return std::nullopt;
    return _userIdByEmail.value(credentialsOf(r)->first.toLower(), 0);
}

// --- topic visibility and subscription settings -------------------------------

void ChatServerDouble::announceTopic(qint64 userId, const UserTopic& topic) {
    // Clients of older servers' events hear the whole list; the others the one topic.
    pushToUser(QJsonObject{{"type", "muted_topics"}, {"muted_topics", mutedTopicsOf(userId)}},
               userId);
    pushToUser(QJsonObject{{"type", "user_topic"},
                           {"stream_id", topic.streamId},
                           {"topic_name", topic.topic},
                           {"last_updated", topic.lastUpdated},
                           {"visibility_policy", topic.policy}},
               userId);
}

HttpAnswer ChatServerDouble::updateUserTopic(const HttpRecord& r) {
    const std::optional<qint64> user = userOf(r);
    if (!user) {
        return error(401, QStringLiteral("Invalid API key"), QStringLiteral("INVALID_API_KEY"));
    }
    if (_featureLevel < 170) return error(404, QStringLiteral("Not Found"));
    const QUrlQuery form = r.form();
    for (const char* name : {"stream_id", "topic", "visibility_policy"}) {
        if (!formValue(form, name)) {
            return error(400, QStringLiteral("Missing '%1' argument").arg(QLatin1String(name)),
                         QStringLiteral("REQUEST_VARIABLE_MISSING"));
        }
    }
    bool ok = false;
    const qint64 streamId = formValue(form, "stream_id")->toLongLong(&ok);
    if (!ok || subscriptionById(streamId).isEmpty()) {
        return error(400, QStringLiteral("Invalid channel ID"), QStringLiteral("BAD_REQUEST"));
    }
    const int policy = formValue(form, "visibility_policy")->toInt(&ok);
    // Following a topic came with feature level 219.
    if (!ok || policy < 0 || policy > (_featureLevel >= 219 ? 3 : 2)) {
        return error(400, QStringLiteral("Invalid visibility_policy"),
                     QStringLiteral("BAD_REQUEST"));
    }
    const QString topic = *formValue(form, "topic");
    setTopicVisibility(streamId, topic, policy, *user);
    const UserTopic* stored = userTopic(*user, streamId, topic);
    announceTopic(*user, stored ? *stored : UserTopic{streamId, topic, 0, 0});
    return success();
}

HttpAnswer ChatServerDouble::updateMutedTopic(const HttpRecord& r) {
    const std::optional<qint64> user = userOf(r);
    if (!user) {
        return error(401, QStringLiteral("Invalid API key"), QStringLiteral("INVALID_API_KEY"));
    }
    const QUrlQuery form = r.form();
    std::optional<qint64> streamId;
    if (const auto id = formValue(form, "stream_id")) {
        if (!subscriptionById(id->toLongLong()).isEmpty()) streamId = id->toLongLong();
    } else if (const auto name = formValue(form, "stream")) {
        for (const QJsonValue& sub : std::as_const(_subscriptions)) {
            const QJsonObject o = sub.toObject();
            if (o.value("name").toString().compare(*name, Qt::CaseInsensitive) == 0) {
                streamId = o.value("stream_id").toInteger();
            }
        }
    }
    if (!streamId) {
        return error(400, QStringLiteral("Invalid channel ID"), QStringLiteral("BAD_REQUEST"));
    }
    const std::optional<QString> topic = formValue(form, "topic");
    const std::optional<QString> op = formValue(form, "op");
    if (!topic || !op) {
        return error(
            400, QStringLiteral("Missing '%1' argument").arg(QLatin1String(topic ? "op" : "topic")),
            QStringLiteral("REQUEST_VARIABLE_MISSING"));
    }
    const bool muted = topicVisibility(*streamId, *topic, *user) == 1;
    if (*op == QLatin1String("add")) {
        if (muted) return error(400, QStringLiteral("Topic already muted"));
        setTopicVisibility(*streamId, *topic, 1, *user);
    } else if (*op == QLatin1String("remove")) {
        if (!muted) return error(400, QStringLiteral("Topic is not muted"));
        setTopicVisibility(*streamId, *topic, 0, *user);
    } else {
        return error(400, QStringLiteral("Invalid op"));
    }
    const UserTopic* stored = userTopic(*user, *streamId, *topic);
    announceTopic(*user, stored ? *stored : UserTopic{*streamId, *topic, 0, 0});
    return success();
}

HttpAnswer ChatServerDouble::updateSubscriptionSettings(const HttpRecord& r) {
    const std::optional<qint64> user = userOf(r);
    if (!user) {
        return error(401, QStringLiteral("Invalid API key"), QStringLiteral("INVALID_API_KEY"));
    }
    const std::optional<QString> data = formValue(r.form(), "subscription_data");
    if (!data) {
        return error(400, QStringLiteral("Missing 'subscription_data' argument"),
                     QStringLiteral("REQUEST_VARIABLE_MISSING"));
    }
    const QJsonDocument doc = QJsonDocument::fromJson(data->toUtf8());
    if (!doc.isArray()) {
        return error(400, QStringLiteral("subscription_data is not a list"),
                     QStringLiteral("BAD_REQUEST"));
    }
    // All of it is checked before any of it is stored, as the server does.
    for (const QJsonValue& item : doc.array()) {
        const QJsonObject change = item.toObject();
        const QString property = change.value("property").toString();
        if (subscriptionById(change.value("stream_id").toInteger()).isEmpty()) {
            return error(400, QStringLiteral("Invalid channel ID"), QStringLiteral("BAD_REQUEST"));
        }
        if (!settingTakes(property, change.value("value"))) {
            return error(400, QStringLiteral("Unknown subscription property: %1").arg(property),
                         QStringLiteral("BAD_REQUEST"));
        }
    }
    for (const QJsonValue& item : doc.array()) {
        const QJsonObject change = item.toObject();
        const qint64 streamId = change.value("stream_id").toInteger();
        QString property = change.value("property").toString();
        QJsonValue value = change.value("value");
        QJsonObject& stored = _subscriptionSettings[ownerId(*user)][streamId];
        const auto announce = [&](const char* name, const QJsonValue& v) {
            pushToUser(QJsonObject{{"type", "subscription"},
                                   {"op", "update"},
                                   {"stream_id", streamId},
                                   {"property", QLatin1String(name)},
                                   {"value", v}},
                       *user);
        };
        if (property == QLatin1String("is_muted") || property == QLatin1String("in_home_view")) {
            // One setting under two names of opposite sense: both are kept, and
            // newer servers tell of both.
            const bool mutedNow =
                property == QLatin1String("is_muted") ? value.toBool() : !value.toBool();
            stored.insert("is_muted", mutedNow);
            stored.insert("in_home_view", !mutedNow);
            if (_featureLevel >= 139) announce("is_muted", mutedNow);
            announce("in_home_view", !mutedNow);
            continue;
        }
        stored.insert(property, value);
        announce(property.toLatin1().constData(), value);
    }
    return success({{"subscription_data", doc.array()}});
}

bool ChatServerDouble::authorised(const HttpRecord& r) const {
    const auto credentials = credentialsOf(r);
    if (!credentials) return false;
    const auto& [email, key] = *credentials;
    const QList<qsizetype> accounts = _accountsByEmail.value(email.toLower());
    return std::any_of(accounts.begin(), accounts.end(),
                       [&](qsizetype at) { return _accounts.at(at).apiKey == key; });
}

HttpAnswer ChatServerDouble::fetchApiKey(const HttpRecord& r) const {
    const QUrlQuery form = r.form();
    for (const char* name : {"username", "password"}) {
        if (!form.hasQueryItem(QLatin1StringView(name))) {
            return error(400, QStringLiteral("Missing '%1' argument").arg(QLatin1StringView(name)),
                         QStringLiteral("REQUEST_VARIABLE_MISSING"));
        }
    }
    const QString username = form.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded);
    const QString password = form.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
    for (const Account& a : _accounts) {
        if (a.email.compare(username, Qt::CaseInsensitive) == 0 && a.password == password) {
            qint64 userId = 0;
            for (const QJsonValue& u : _users) {
                if (u.toObject().value("email").toString().compare(a.email, Qt::CaseInsensitive) ==
                    0) {
                    userId = u.toObject().value("user_id").toInteger();
                }
            }
            if (_deactivated.contains(userId)) {
                return error(401, QStringLiteral("Account is deactivated"),
                             QStringLiteral("USER_DEACTIVATED"));
            }
            return success({{"api_key", a.apiKey}, {"email", a.email}, {"user_id", userId}});
        }
    }
    return error(401, QStringLiteral("Your username or password is incorrect"),
                 QStringLiteral("AUTHENTICATION_FAILED"));
}

}  // namespace zendrel::test

// --- requests a server of the level takes --------------------------------------

namespace zendrel::test {

namespace {

const QRegularExpression kEditTyping(QStringLiteral("^/api/v1/messages/\\d+/typing$"));

HttpAnswer refuseMissing(const char* name) {
    return ChatServerDouble::error(400,
                                   QStringLiteral("Missing '%1' argument").arg(QLatin1String(name)),
                                   QStringLiteral("REQUEST_VARIABLE_MISSING"));
}

HttpAnswer refuseBad(const QString& msg) {
    return ChatServerDouble::error(400, msg, QStringLiteral("BAD_REQUEST"));
}

// A JSON list of integers, as "to" and "stream_id" lists are sent.
std::optional<QList<qint64>> idList(const QString& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isArray()) return std::nullopt;
    QList<qint64> ids;
    for (const QJsonValue& v : doc.array()) {
        if (!v.isDouble()) return std::nullopt;
        ids.append(v.toInteger());
    }
    return ids;
}

}  // namespace

std::optional<HttpAnswer> ChatServerDouble::checkRequest(const HttpRecord& r) const {
    const QString path = r.path.startsWith(kApi) ? r.path.mid(kApi.size()) : r.path;
    const QUrlQuery form = r.method == "GET" ? r.params() : r.form();
    const int level = _featureLevel;

    if (r.method == "POST" && path == QLatin1String("/typing")) {
        const auto op = formValue(form, "op");
        if (!op) return refuseMissing("op");
        if (*op != QLatin1String("start") && *op != QLatin1String("stop"))
            return refuseBad(QStringLiteral("Invalid op"));
        // "direct" came with level 174 and became the default; "private" went with 215.
        const QString type =
            formValue(form, "type")
                .value_or(level >= 174 ? QStringLiteral("direct") : QStringLiteral("private"));
        const bool direct = (type == QLatin1String("direct") && level >= 174) ||
                            (type == QLatin1String("private") && level < 215);
        const bool channel =
            type == QLatin1String("stream") || (type == QLatin1String("channel") && level >= 248);
        if (!direct && !channel) return refuseBad(QStringLiteral("Invalid type"));
        if (direct) {
            const auto to = formValue(form, "to");
            if (!to) return refuseMissing("to");
            if (!idList(*to) || idList(*to)->isEmpty())
                return refuseBad(QStringLiteral("Invalid to"));
            return std::nullopt;
        }
        if (!formValue(form, "topic")) return refuseMissing("topic");
        // Channel typing names its channel by "stream_id" from level 215, by a
        // one-item "to" list before.
        if (level >= 215) {
            if (!formValue(form, "stream_id")) return refuseMissing("stream_id");
        } else {
            const auto to = formValue(form, "to");
            if (!to) return refuseMissing("to");
            if (!idList(*to) || idList(*to)->size() != 1)
                return refuseBad(QStringLiteral("Invalid to"));
        }
        return std::nullopt;
    }

    if (r.method == "POST" && kEditTyping.match(r.path).hasMatch()) {
        // Typing while editing a message came with level 351, at this path with 361.
        if (level < 361) return error(404, QStringLiteral("Not Found"));
        const auto op = formValue(form, "op");
        if (!op) return refuseMissing("op");
        if (*op != QLatin1String("start") && *op != QLatin1String("stop"))
            return refuseBad(QStringLiteral("Invalid op"));
        return std::nullopt;
    }

    if (r.method == "POST" && path == QLatin1String("/messages")) {
        const auto type = formValue(form, "type");
        if (!type) return refuseMissing("type");
        const bool known = *type == QLatin1String("private") || *type == QLatin1String("stream") ||
                           (*type == QLatin1String("direct") && level >= 174) ||
                           (*type == QLatin1String("channel") && level >= 248);
        if (!known) return refuseBad(QStringLiteral("Invalid message type"));
        return std::nullopt;
    }

    if (form.hasQueryItem(QStringLiteral("narrow"))) {
        const QJsonDocument doc = QJsonDocument::fromJson(formValue(form, "narrow")->toUtf8());
        if (!doc.isArray()) return refuseBad(QStringLiteral("Invalid narrow"));
        for (const QJsonValue& item : doc.array()) {
            const QString name = item.toObject().value("operator").toString();
            // "dm" came with level 177 in place of "pm-with", which stays accepted.
            const bool known =
                name == QLatin1String("stream") || name == QLatin1String("topic") ||
                name == QLatin1String("pm-with") || name == QLatin1String("is") ||
                name == QLatin1String("search") || name == QLatin1String("sender") ||
                name == QLatin1String("id") || name == QLatin1String("near") ||
                name == QLatin1String("has") || name == QLatin1String("streams") ||
                name == QLatin1String("group-pm-with") ||
                (level >= 177 &&
                 (name == QLatin1String("dm") || name == QLatin1String("dm-including"))) ||
                (level >= 250 &&
                 (name == QLatin1String("channel") || name == QLatin1String("channels")));
            if (!known)
                return refuseBad(QStringLiteral("Invalid narrow operator: unknown operator"));
        }
        return std::nullopt;
    }

    if (r.method == "POST" && path == QLatin1String("/register")) {
        // A flag before level 412, which added "partial".
        const auto subscribers = formValue(form, "include_subscribers");
        const bool known =
            !subscribers || *subscribers == QLatin1String("true") ||
            *subscribers == QLatin1String("false") ||
            (*subscribers == QLatin1String("partial") && level >= partialSubscribersLevel);
        if (!known) return refuseBad(QStringLiteral("Invalid include_subscribers"));
        return std::nullopt;
    }

    if (r.method == "POST" && path == QLatin1String("/users/me/presence")) {
        const auto status = formValue(form, "status");
        if (!status) return refuseMissing("status");
        if (*status != QLatin1String("active") && *status != QLatin1String("idle"))
            return refuseBad(QStringLiteral("Invalid status: %1").arg(*status));
        return std::nullopt;
    }
    return std::nullopt;
}

HttpAnswer ChatServerDouble::typing(const HttpRecord& r) {
    const std::optional<qint64> user = userOf(r);
    if (!user)
        return error(401, QStringLiteral("Invalid API key"), QStringLiteral("INVALID_API_KEY"));
    const qint64 me = ownerId(*user);
    const QUrlQuery form = r.form();
    const QString type = formValue(form, "type").value_or(QStringLiteral("direct"));
    QJsonObject event{{"type", "typing"},
                      {"op", *formValue(form, "op")},
                      {"sender", QJsonObject{{"user_id", me}}}};
    QList<qint64> audience;
    if (type == QLatin1String("stream") || type == QLatin1String("channel")) {
        const auto id = formValue(form, "stream_id");
        const qint64 streamId = id ? id->toLongLong() : idList(*formValue(form, "to"))->first();
        const QJsonObject stream = subscriptionById(streamId);
        if (stream.isEmpty()) return refuseBad(QStringLiteral("Invalid channel ID"));
        event.insert("message_type", "stream");
        event.insert("stream_id", streamId);
        event.insert("topic", *formValue(form, "topic"));
        for (const QJsonValue& id : stream.value("subscribers").toArray())
            audience.append(id.toInteger());
    } else {
        audience = *idList(*formValue(form, "to"));
        audience.append(me);
        QJsonArray recipients;
        for (qint64 id : audience) recipients.append(QJsonObject{{"user_id", id}});
        // Servers before level 215 said "private".
        event.insert("message_type", _featureLevel >= 215 ? "direct" : "private");
        event.insert("recipients", recipients);
    }
    for (const auto& [id, q] : _eventQueues) {
        if (!q.expired && q.owner != me && audience.contains(q.owner)) pushEvent(event, id);
    }
    return success();
}

HttpAnswer ChatServerDouble::updatePresence(const HttpRecord& r, qint64 userId) {
    const QUrlQuery form = r.form();
    if (auto unfit = checkRequest(r)) return *unfit;
    const qint64 me = ownerId(userId);
    const qint64 now = (_clock ? _clock->nowMs() : QDateTime::currentMSecsSinceEpoch()) / 1000;
    const bool active = *formValue(form, "status") == QLatin1String("active");
    const QJsonObject before = _presences.value(QString::number(me)).toObject();
    const qint64 activeBefore = before.value("active_timestamp").toInteger();
    const qint64 seenBefore = std::max(activeBefore, before.value("idle_timestamp").toInteger());
    // "idle" says the member is there but away from the keyboard: the last
    // active time stays.
    setPresence(me, active ? now : activeBefore, now);
    // Others hear of it when the member comes back, or goes idle or active again.
    const bool wasActive = activeBefore >= before.value("idle_timestamp").toInteger();
    if (now - seenBefore > 140 || wasActive != active) {
        const QJsonObject event{
            {"type", "presence"},
            {"user_id", me},
            {"server_timestamp", double(now)},
            {"presence", QJsonObject{{"website", QJsonObject{{"client", "website"},
                                                             {"status", active ? "active" : "idle"},
                                                             {"timestamp", now},
                                                             {"pushable", false}}}}}};
        for (const auto& [id, q] : _eventQueues) {
            if (!q.expired && q.owner != me) pushEvent(event, id);
        }
    }

    QJsonObject answer{{"server_timestamp", double(now)}};
    // From level 263 a client names the last change it has and hears only newer ones.
    const auto last = formValue(form, "last_update_id");
    if (_featureLevel >= 263 && last) {
        const qint64 since = last->toLongLong();
        QJsonObject changed;
        for (auto it = _presenceUpdateIds.cbegin(); it != _presenceUpdateIds.cend(); ++it) {
            if (it.value() > since) {
                const QString key = QString::number(it.key());
                changed.insert(key, _presences.value(key));
            }
        }
        answer.insert("presences", changed);
        answer.insert("presence_last_update_id", std::max(since, _presenceSequence));
    } else {
        answer.insert("presences", _presences);
        if (_featureLevel >= 263) answer.insert("presence_last_update_id", _presenceSequence);
    }
    return success(answer);
}

HttpAnswer ChatServerDouble::serverSettings() const {
    return success({{"authentication_methods", QJsonObject{{"password", true}, {"dev", false}}},
                    {"external_authentication_methods", QJsonArray()},
                    {"zulip_feature_level", _featureLevel},
                    {"zulip_version", "9.2"},
                    {"zulip_merge_base", "9.2"},
                    {"push_notifications_enabled", false},
                    {"is_incompatible", false},
                    {"email_auth_enabled", true},
                    {"require_email_format_usernames", true},
                    {"realm_uri", base()},
                    {"realm_url", base()},
                    {"realm_name", "Zendrel"},
                    {"realm_icon", "/static/images/logo/zulip-icon-128x128.png"},
                    {"realm_description", ""},
                    {"realm_web_public_access_enabled", false}});
}

void ChatServerDouble::setUserSetting(const QString& name, const QJsonValue& value) {
    _userSettings.insert(name, value);
    if (_featureLevel < 89) return;
    pushToUser(QJsonObject{
        {"type", "user_settings"}, {"op", "update"}, {"property", name}, {"value", value}});
}

}  // namespace zendrel::test
