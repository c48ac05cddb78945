#include "support/chat_server_double.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLocale>
#include <QSet>
#include <QStringList>

#include <algorithm>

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

}  // namespace

ChatServerDouble::ChatServerDouble() : ChatServerDouble(*new HttpDouble) {
    _own.reset(&_http);
}

ChatServerDouble::ChatServerDouble(HttpDouble& http) : _http(http) {
    route("POST", QStringLiteral("/fetch_api_key"),
          [this](const HttpRecord& r) { return fetchApiKey(r); });
    route("POST", QStringLiteral("/register"), [this](const HttpRecord& r) {
        if (!authorised(r))
            return error(401, QStringLiteral("Invalid API key"), QStringLiteral("INVALID_API_KEY"));
        return HttpAnswer::json(asRequested(registerAnswer(), r.form()));
    });
    routeExchange("GET", QStringLiteral("/events"), [this](const ExchangePtr& ex) { poll(ex); });
    route("POST", QStringLiteral("/user_uploads"),
          [this](const HttpRecord& r) { return acceptUpload(r); });
}

QByteArray ChatServerDouble::httpDate(qint64 unixMs) {
    return QLocale::c()
        .toString(QDateTime::fromMSecsSinceEpoch(unixMs, Qt::UTC),
                  QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

void ChatServerDouble::addAccount(const QString& email, const QString& password,
                                  const QString& apiKey) {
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
}

void ChatServerDouble::addUser(qint64 userId, const QString& fullName, const QString& email,
                               bool bot, Role role) {
    _users.append(userObject(userId, fullName, email, bot, role));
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
    _subscriptions.append(sub);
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

void ChatServerDouble::muteTopic(const QString& streamName, const QString& topic) {
    _mutedTopics.append(QJsonArray{streamName, topic, 1700000000});
}

void ChatServerDouble::addRecentConversation(const QList<qint64>& otherUserIds,
                                             qint64 maxMessageId) {
    _recent.append(
        QJsonObject{{"max_message_id", maxMessageId}, {"user_ids", idArray(otherUserIds)}});
}

void ChatServerDouble::setPresence(qint64 userId, qint64 activeTimestamp, qint64 idleTimestamp) {
    _presences.insert(QString::number(userId), QJsonObject{{"active_timestamp", activeTimestamp},
                                                           {"idle_timestamp", idleTimestamp}});
}

void ChatServerDouble::setStatus(qint64 userId, const QJsonObject& status) {
    _statuses.insert(QString::number(userId), status);
}

QJsonObject ChatServerDouble::registerAnswer() {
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
    _newestQueue = queueId;
    QJsonObject answer = _me;
    answer.insert("result", "success");
    answer.insert("msg", "");
    answer.insert("queue_id", queueId);
    answer.insert("last_event_id", -1);
    answer.insert("zulip_version", "9.2");
    answer.insert("zulip_feature_level", 278);
    answer.insert("zulip_merge_base", "9.2");
    answer.insert("realm_users", _users);
    answer.insert("realm_non_active_users", QJsonArray());
    answer.insert("cross_realm_bots", QJsonArray());
    answer.insert("subscriptions", _subscriptions);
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
    answer.insert("presence_last_update_id", 42);
    answer.insert("max_message_id", 1000);
    answer.insert("event_queue_longpoll_timeout_seconds", 90);
    answer.insert("server_timestamp", 1767225600.5);
    answer.insert("user_status", _statuses);
    answer.insert("muted_topics", _mutedTopics);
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
            {"muted_topics", {"muted_topics"}},
            {"message", {"max_message_id"}},
        };
        for (const auto& [type, keys] : sections) {
            if (want(type)) continue;
            for (const QString& key : keys) answer.remove(key);
        }
        if (!(want("unread_msgs") && want("message") && want("update_message_flags"))) {
            answer.remove("unread_msgs");
        }
    }

    const QJsonObject capabilities =
        QJsonDocument::fromJson(
            form.queryItemValue("client_capabilities", QUrl::FullyDecoded).toUtf8())
            .object();
    if (!capabilities.value("notification_settings_null").toBool()) {
        // The user's defaults take the place of "as the defaults".
        const std::pair<const char*, bool> defaults[] = {
            {"desktop_notifications", false}, {"email_notifications", false},
            {"push_notifications", false},    {"audible_notifications", false},
            {"wildcard_mentions_notify", true},
        };
        QJsonArray subs;
        for (const QJsonValue& item : answer.value("subscriptions").toArray()) {
            QJsonObject sub = item.toObject();
            for (const auto& [key, value] : defaults) {
                if (sub.value(key).isNull()) sub.insert(key, value);
            }
            subs.append(sub);
        }
        if (answer.contains("subscriptions")) answer.insert("subscriptions", subs);
    }
    if (EventQueue* q = eventQueue(answer.value("queue_id").toString())) {
        q->channelTyping = capabilities.value("stream_typing_notifications").toBool();
    }
    return answer;
}

bool ChatServerDouble::followsChannelTyping(const QString& queueId) const {
    const auto it = _eventQueues.find(queueId);
    return it != _eventQueues.end() && it->second.channelTyping;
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
    // A route keeps its first builder; scripted answers only go in front of it.
    if (!_routed.insert({method, path}).second) return;
    _http.handle(method, kApi + path, [this, method, path, build](const ExchangePtr& ex) {
        const auto scripted = scriptedFor(method, path);
        respond(ex, scripted ? *scripted : build(ex->request()));
    });
}

void ChatServerDouble::routeExchange(const QByteArray& method, const QString& path,
                                     std::function<void(const ExchangePtr&)> handler) {
    if (!_routed.insert({method, path}).second) return;
    _http.handle(method, kApi + path, [this, method, path, handler](const ExchangePtr& ex) {
        if (const auto scripted = scriptedFor(method, path)) {
            respond(ex, *scripted);
        } else {
            handler(ex);
        }
    });
}

// --- the event queue ---------------------------------------------------------

ChatServerDouble::EventQueue* ChatServerDouble::eventQueue(const QString& queueId) {
    const auto it = _eventQueues.find(queueId.isEmpty() ? _newestQueue : queueId);
    return it == _eventQueues.end() ? nullptr : &it->second;
}

qint64 ChatServerDouble::pushEvent(QJsonObject event, const QString& queueId) {
    EventQueue* q = eventQueue(queueId);
    Q_ASSERT_X(q, "pushEvent", "no such event queue");
    if (!event.contains("id")) event.insert("id", q->nextId);
    const qint64 id = event.value("id").toInteger(q->nextId);
    pushEvents(QJsonArray{event}, queueId);
    return id;
}

void ChatServerDouble::pushEvents(const QJsonArray& items, const QString& queueId) {
    EventQueue* q = eventQueue(queueId);
    Q_ASSERT_X(q, "pushEvents", "no such event queue");
    for (QJsonValue item : items) {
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
    answerHeld(*q);
}

void ChatServerDouble::expireQueue(const QString& queueId) {
    const QString id = queueId.isEmpty() ? _newestQueue : queueId;
    EventQueue* q = eventQueue(id);
    Q_ASSERT_X(q, "expireQueue", "no such event queue");
    q->expired = true;
    q->pending.clear();
    const auto held = std::move(q->held);
    q->held.clear();
    for (const HeldPoll& h : held) respond(h.exchange, badQueue(id));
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
    const QString queueId = r.query.queryItemValue("queue_id", QUrl::FullyDecoded);
    EventQueue* q = queueId.isEmpty() ? nullptr : eventQueue(queueId);
    if (!q || q->expired) {
        respond(ex, badQueue(queueId));
        return;
    }
    bool ok = false;
    const qint64 last = r.query.queryItemValue("last_event_id").toLongLong(&ok);
    if (!ok) {
        respond(ex,
                error(400, QStringLiteral("Invalid last_event_id"), QStringLiteral("BAD_REQUEST")));
        return;
    }
    if (auto answer = eventsAnswer(*q, last)) {
        respond(ex, *answer);
    } else {
        q->held.append({ex, last});
    }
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
}

// --- uploads -----------------------------------------------------------------

HttpAnswer ChatServerDouble::acceptUpload(const HttpRecord& r) {
    if (!authorised(r))
        return error(401, QStringLiteral("Invalid API key"), QStringLiteral("INVALID_API_KEY"));
    const QByteArray type = r.header("content-type");
    const qsizetype at = type.indexOf("boundary=");
    if (!type.startsWith("multipart/form-data") || at < 0) {
        return error(400, QStringLiteral("You must specify a file to upload"));
    }
    QByteArray boundary = type.mid(at + 9);
    if (boundary.startsWith('"') && boundary.endsWith('"')) boundary = boundary.mid(1).chopped(1);
    const QByteArray delimiter = "--" + boundary;

    QList<Upload> files;
    qsizetype pos = r.body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        if (r.body.mid(pos, 2) == "--") break;  // the closing delimiter
        pos += 2;                               // CRLF after the delimiter
        const qsizetype headersEnd = r.body.indexOf("\r\n\r\n", pos);
        const qsizetype next = r.body.indexOf("\r\n" + delimiter, pos);
        if (headersEnd < 0 || next < 0 || headersEnd > next) break;
        Upload file;
        for (const QByteArray& line : r.body.mid(pos, headersEnd - pos).split('\n')) {
            const QByteArray header = line.trimmed();
            const qsizetype colon = header.indexOf(':');
            if (colon < 0) continue;
            const QByteArray name = header.left(colon).trimmed().toLower();
            const QByteArray value = header.mid(colon + 1).trimmed();
            if (name == "content-type") file.contentType = value;
            if (name != "content-disposition") continue;
            for (const char* key : {"name=\"", "filename=\""}) {
                const qsizetype start = value.indexOf(key);
                if (start < 0 ||
                    (start > 0 && value.at(start - 1) != ' ' && value.at(start - 1) != ';')) {
                    continue;
                }
                const qsizetype from = start + qstrlen(key);
                const QString text =
                    QString::fromUtf8(value.mid(from, value.indexOf('"', from) - from));
                (qstrcmp(key, "name=\"") == 0 ? file.field : file.fileName) = text;
            }
        }
        file.bytes = r.body.mid(headersEnd + 4, next - headersEnd - 4);
        files.append(file);
        pos = next + 2;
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

bool ChatServerDouble::authorised(const HttpRecord& r) const {
    const QByteArray header = r.header("authorization");
    if (!header.startsWith("Basic ")) return false;
    const QString pair = QString::fromUtf8(QByteArray::fromBase64(header.mid(6)));
    const qsizetype colon = pair.indexOf(u':');
    if (colon < 0) return false;
    const QString email = pair.left(colon);
    const QString key = pair.mid(colon + 1);
    return std::any_of(_accounts.begin(), _accounts.end(), [&](const Account& a) {
        return a.email.compare(email, Qt::CaseInsensitive) == 0 && a.apiKey == key;
    });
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
            return success({{"api_key", a.apiKey}, {"email", a.email}, {"user_id", userId}});
        }
    }
    return error(401, QStringLiteral("Your username or password is incorrect"),
                 QStringLiteral("AUTHENTICATION_FAILED"));
}

}  // namespace zendrel::test
