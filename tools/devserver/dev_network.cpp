#include "dev_network.h"

#include "config.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace zendrel::dev {

namespace {

using Role = ChatServerDouble::Role;

const QString kApi = QStringLiteral("/api/v1");
const QByteArray kSessionName = "bi_voice_session";

// A parameter of a chat request: the query of a GET, the form body otherwise.
QString param(const HttpRecord& r, const QString& name) {
    const QUrlQuery q = r.method == "GET" || r.method == "DELETE" ? r.query : r.form();
    if (q.hasQueryItem(name)) return q.queryItemValue(name, QUrl::FullyDecoded);
    // Some clients send DELETE parameters in the body.
    return r.form().queryItemValue(name, QUrl::FullyDecoded);
}

QJsonValue jsonParam(const HttpRecord& r, const QString& name) {
    const QByteArray text = param(r, name).toUtf8();
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]");
    return doc.isArray() && doc.array().size() == 1 ? doc.array().at(0) : QJsonValue();
}

HttpAnswer ok(QJsonObject fields = {}) {
    return ChatServerDouble::success(std::move(fields));
}

HttpAnswer bad(const QString& msg, int status = 400) {
    return ChatServerDouble::error(status, msg, QStringLiteral("BAD_REQUEST"));
}

HttpAnswer accountOk(QJsonObject fields = {}) {
    fields.insert(QStringLiteral("ok"), true);
    return HttpAnswer::json(fields);
}

HttpAnswer accountError(const QString& error, int status) {
    return HttpAnswer::json(QJsonObject{{"ok", false}, {"error", error}}, status);
}

const QString kVoiceOff = QStringLiteral("Voice is unavailable on the local network.");

QString escapeHtml(const QString& s) {
    return s.toHtmlEscaped();
}

QString page(const QString& title, const QString& body) {
    return QStringLiteral(
               "<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title>"
               "</head><body style=\"background:#03060A;color:#D6E6DD;font-family:"
               "sans-serif;max-width:40em;margin:3em auto\"><h1>%1</h1>%2</body></html>")
        .arg(escapeHtml(title), body);
}

QList<qint64> idsOf(const QJsonValue& v) {
    QList<qint64> ids;
    for (const QJsonValue& item : v.toArray()) {
        if (item.isDouble()) ids.append(item.toInteger());
    }
    return ids;
}

}  // namespace

// --- set-up ------------------------------------------------------------------

DevNetwork::DevNetwork(Clock& clock, quint16 port, QObject* parent)
    : QObject(parent),
      _clock(clock),
      _http(std::make_unique<AccountServiceDouble>(nullptr, port)),
      _chat(std::make_unique<ChatServerDouble>(*_http)) {
    _chat->useClock(&_clock);
    seed();
    routeChat();
    routeAccount();
    _http->fallback([this](const ExchangePtr& ex) { other(ex); });
    // The doubles record every request for tests; a long run needs none of that.
    _forget = _clock.repeating(60000, [this] { _http->clearRequests(); });
}

DevNetwork::~DevNetwork() = default;

QString DevNetwork::origin() const {
    return _http->base();
}

DevNetwork::User& DevNetwork::addUser(const QString& name, const QString& email, Role role,
                                      bool bot, const QString& secret) {
    User u;
    u.id = _users.isEmpty() ? 1 : _users.last().id + 1;
    u.name = name;
    u.email = email;
    u.password = secret;
    u.bot = bot;
    u.role = role;
    // Not a secret: a local network's key, the same on every run so that a
    // stored sign-in still works after a restart.
    u.apiKey = QStringLiteral("dev-key-%1").arg(u.id);
    _users.append(u);
    _chat->addAccount(u.email, u.password, u.apiKey);
    // The double lists its users for every registration; "me" is set per request.
    _chat->addUser(u.id, u.name, u.email, bot);
    return _users.last();
}

void DevNetwork::seed() {
    addUser(QStringLiteral("Ada Lovelace"), memberEmail, Role::member);
    addUser(QStringLiteral("Brisko"), QStringLiteral("brisko@zendrel.test"), Role::owner);
    addUser(QStringLiteral("Mira Chen"), QStringLiteral("mira@zendrel.test"), Role::moderator);
    addUser(QStringLiteral("Tomas Varga"), QStringLiteral("tomas@zendrel.test"), Role::member);
    addUser(QStringLiteral("Zendrel Bot"), QStringLiteral("bot@zendrel.test"), Role::member, true);

    QList<qint64> everyone;
    for (const User& u : _users) everyone.append(u.id);
    // The streams of the built-in servers (the first server keeps "staff" apart).
    _streams = {{10, servers[0].stream, everyone},
                {11, QStringLiteral("staff"), {2, 3}},
                {12, servers[1].stream, everyone}};
    for (const Stream& s : _streams) _chat->addSubscription(s.id, s.name, s.subscribers);

    const qint64 now = nowSeconds();
    // Ada, Brisko and Tomas active, Mira idle, the bot never seen.
    _chat->setPresence(1, now - 30, now - 30);
    _chat->setPresence(2, now - 60, now - 60);
    _chat->setPresence(3, now - 900, now - 60);
    _chat->setPresence(4, now - 120, now - 120);

    // Made out of order, stored oldest first: ids grow with time, as on a real server.
    std::vector<std::pair<Msg, bool>> seeds;
    const auto post = [&](qint64 sender, qint64 streamId, const QString& topic, const QString& text,
                          qint64 minutesAgo, bool readByAll) {
        Msg m;
        m.senderId = sender;
        m.timestamp = now - minutesAgo * 60;
        m.raw = text;
        m.streamId = streamId;
        m.topic = topic;
        seeds.emplace_back(m, readByAll);
    };
    post(2, 10, QStringLiteral("announcements"),
         QStringLiteral("Welcome to **Brisko Industries** on the local network."), 600, true);
    post(3, 10, QStringLiteral("general"), QStringLiteral("Morning all. Builds are green."), 240,
         true);
    post(4, 10, QStringLiteral("general"), QStringLiteral("Nice. Anyone up for a test round?"), 230,
         false);
    post(2, 11, QStringLiteral("staff"), QStringLiteral("Staff sync at eight."), 120, true);
    post(2, 12, QStringLiteral("announcements"),
         QStringLiteral("Season three starts on Friday. Read the rules before you join."), 900,
         true);
    post(3, 12, QStringLiteral("general"), QStringLiteral("Hello, Zendrel!"), 180, true);
    post(4, 12, QStringLiteral("general"),
         QStringLiteral("@**Ada Lovelace** are you joining tonight?"), 45, false);
    post(4, 12, QStringLiteral("looking-for-group"),
         QStringLiteral("Two more for a DayZ run, EU evening."), 90, false);
    post(3, 12, QStringLiteral("smp-chat"), QStringLiteral("The nether hub is finished."), 300,
         true);
    post(5, 12, QStringLiteral("clips"), QStringLiteral("New clip of the week is up."), 30, false);
    post(3, 12, QStringLiteral("skyblock-chat"),
         QStringLiteral("Island reset is done, everyone starts fresh."), 70, false);
    post(4, 12, QStringLiteral("skyblock-chat"), QStringLiteral("Already lost my first tree."),
         65, false);
    post(2, 12, QStringLiteral("minigames-parties"),
         QStringLiteral("Party games every Saturday at nine."), 400, true);
    // A topic outside the layout: listed before the categories.
    post(2, 12, QStringLiteral("patch-notes"), QStringLiteral("Server patch 1.4 is live."), 500,
         true);
    post(3, 10, QStringLiteral("general"), QStringLiteral("Release checklist is in the wiki."),
         50, false);

    const auto dm = [&](qint64 sender, QList<qint64> members, const QString& text,
                        qint64 minutesAgo, bool read) {
        Msg m;
        m.isStream = false;
        m.senderId = sender;
        m.timestamp = now - minutesAgo * 60;
        m.raw = text;
        std::sort(members.begin(), members.end());
        m.members = members;
        seeds.emplace_back(m, read);
    };
    dm(3, {1, 3}, QStringLiteral("Hi Ada, welcome aboard."), 200, true);
    dm(1, {1, 3}, QStringLiteral("Thanks Mira!"), 190, true);
    dm(3, {1, 3}, QStringLiteral("Ping me if anything looks off."), 20, false);
    dm(4, {1, 3, 4}, QStringLiteral("Squad tonight? Mira's in."), 150, true);
    dm(3, {1, 3, 4}, QStringLiteral("I'll bring snacks."), 40, false);
    dm(2, {1, 2}, QStringLiteral("Thanks for testing the new build."), 1000, true);

    std::stable_sort(seeds.begin(), seeds.end(), [](const auto& a, const auto& b) {
        return a.first.timestamp < b.first.timestamp;
    });
    for (const auto& [m, read] : seeds) {
        const qint64 id = store(m);
        if (read) {
            for (qint64 u : recipientsOf(_messages[id])) _messages[id].readBy.insert(u);
        }
    }
}

const DevNetwork::User* DevNetwork::userByEmail(const QString& email) const {
    for (const User& u : _users) {
        if (u.email.compare(email.trimmed(), Qt::CaseInsensitive) == 0) return &u;
    }
    return nullptr;
}

const DevNetwork::User* DevNetwork::userById(qint64 id) const {
    for (const User& u : _users) {
        if (u.id == id) return &u;
    }
    return nullptr;
}

const DevNetwork::Stream* DevNetwork::streamById(qint64 id) const {
    for (const Stream& s : _streams) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

const DevNetwork::Stream* DevNetwork::streamByName(const QString& name) const {
    for (const Stream& s : _streams) {
        if (s.name.compare(name, Qt::CaseInsensitive) == 0) return &s;
    }
    return nullptr;
}

const DevNetwork::User* DevNetwork::chatUser(const HttpRecord& r) const {
    const QByteArray header = r.header("authorization");
    if (!header.startsWith("Basic ")) return nullptr;
    const QString pair = QString::fromUtf8(QByteArray::fromBase64(header.mid(6)));
    const qsizetype colon = pair.indexOf(u':');
    if (colon < 0) return nullptr;
    const User* u = userByEmail(pair.left(colon));
    return u && u->apiKey == pair.mid(colon + 1) ? u : nullptr;
}

const DevNetwork::User* DevNetwork::sessionUser(const HttpRecord& r) const {
    for (const QByteArray& part : r.header("cookie").split(';')) {
        const QByteArray c = part.trimmed();
        if (c.startsWith(kSessionName + '=')) {
            const auto it = _sessions.constFind(c.mid(kSessionName.size() + 1));
            if (it != _sessions.constEnd()) return userById(*it);
        }
    }
    return nullptr;
}

// --- the message store ----------------------------------------------------------

QString DevNetwork::render(const QString& markdown, const QList<User>& users) {
    static const QRegularExpression link(QStringLiteral("\\[([^\\]]+)\\]\\(([^)\\s]+)\\)"));
    static const QRegularExpression mention(QStringLiteral("@\\*\\*([^*]+)\\*\\*"));
    static const QRegularExpression bold(QStringLiteral("\\*\\*([^*]+)\\*\\*"));
    const auto inline_ = [&](const QString& line) {
        QString out = escapeHtml(line);
        out.replace(mention, QStringLiteral("\x01\\1\x02"));
        QRegularExpressionMatchIterator it = link.globalMatch(out);
        QString linked;
        qsizetype at = 0;
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            linked += out.mid(at, m.capturedStart() - at);
            const QString target = m.captured(2);
            const bool safe = target.startsWith(u'/') || target.startsWith(u'#') ||
                              target.startsWith(QLatin1String("http://")) ||
                              target.startsWith(QLatin1String("https://"));
            linked += safe ? QStringLiteral("<a href=\"%1\">%2</a>").arg(target, m.captured(1))
                           : m.captured(0);
            at = m.capturedEnd();
        }
        linked += out.mid(at);
        linked.replace(bold, QStringLiteral("<strong>\\1</strong>"));
        // Mentions last, so that their names are not taken for bold text.
        static const QRegularExpression marked(QStringLiteral("\x01([^\x02]*)\x02"));
        QString done;
        at = 0;
        it = marked.globalMatch(linked);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            done += linked.mid(at, m.capturedStart() - at);
            qint64 id = 0;
            for (const User& u : users) {
                if (escapeHtml(u.name) == m.captured(1)) id = u.id;
            }
            done += QStringLiteral("<span class=\"user-mention\" data-user-id=\"%1\">@%2</span>")
                        .arg(id)
                        .arg(m.captured(1));
            at = m.capturedEnd();
        }
        return done + linked.mid(at);
    };

    QString html;
    QStringList paragraph;
    QStringList quote;
    const auto flush = [&] {
        if (!quote.isEmpty()) {
            html += QStringLiteral("<blockquote>\n<p>") + quote.join(QStringLiteral("<br>\n")) +
                    QStringLiteral("</p>\n</blockquote>\n");
            quote.clear();
        }
        if (!paragraph.isEmpty()) {
            html += QStringLiteral("<p>") + paragraph.join(QStringLiteral("<br>\n")) +
                    QStringLiteral("</p>\n");
            paragraph.clear();
        }
    };
    for (const QString& line : markdown.split(u'\n')) {
        if (line.trimmed().isEmpty()) {
            flush();
        } else if (line.startsWith(QLatin1String("> ")) || line == QLatin1String(">")) {
            if (!paragraph.isEmpty()) flush();
            quote.append(inline_(line.mid(2)));
        } else {
            if (!quote.isEmpty()) flush();
            paragraph.append(inline_(line));
        }
    }
    flush();
    return html.trimmed();
}

qint64 DevNetwork::store(Msg m) {
    m.id = _nextMessageId++;
    m.rendered = render(m.raw, _users);
    m.readBy.insert(m.senderId);
    const qint64 id = m.id;
    _messages[id] = std::move(m);
    return id;
}

QList<qint64> DevNetwork::recipientsOf(const Msg& m) const {
    if (!m.isStream) return m.members;
    const Stream* s = streamById(m.streamId);
    return s ? s->subscribers : QList<qint64>();
}

bool DevNetwork::canSee(const Msg& m, qint64 userId) const {
    return recipientsOf(m).contains(userId);
}

QJsonArray DevNetwork::flagsFor(const Msg& m, qint64 userId) const {
    QJsonArray flags;
    if (m.readBy.contains(userId)) flags.append(QStringLiteral("read"));
    if (m.starredBy.contains(userId)) flags.append(QStringLiteral("starred"));
    const User* u = userById(userId);
    if (u && m.senderId != userId && m.raw.contains(QStringLiteral("@**") + u->name + "**")) {
        flags.append(QStringLiteral("mentioned"));
    }
    return flags;
}

QJsonObject DevNetwork::messageJson(const Msg& m, qint64 forUser) const {
    const User* sender = userById(m.senderId);
    QJsonObject o{
        {"id", m.id},
        {"sender_id", m.senderId},
        {"sender_full_name", sender ? sender->name : QString()},
        {"sender_email", sender ? sender->email : QString()},
        {"avatar_url", QJsonValue()},
        {"timestamp", m.timestamp},
        {"content", m.rendered},
        {"content_type", "text/html"},
        {"client", "devserver"},
        {"is_me_message", false},
        {"reactions", m.reactions},
        {"flags", flagsFor(m, forUser)},
        {"submessages", QJsonArray()},
        {"topic_links", QJsonArray()},
    };
    if (m.isStream) {
        const Stream* s = streamById(m.streamId);
        o.insert("type", "stream");
        o.insert("stream_id", m.streamId);
        o.insert("subject", m.topic);
        o.insert("display_recipient", s ? s->name : QString());
    } else {
        QJsonArray people;
        for (qint64 id : m.members) {
            const User* u = userById(id);
            people.append(QJsonObject{{"id", id},
                                      {"email", u ? u->email : QString()},
                                      {"full_name", u ? u->name : QString()},
                                      {"is_mirror_dummy", false}});
        }
        o.insert("type", "private");
        o.insert("subject", "");
        o.insert("display_recipient", people);
    }
    if (m.editedAt) o.insert("last_edit_timestamp", *m.editedAt);
    return o;
}

void DevNetwork::pushTo(qint64 userId, const QJsonObject& event) {
    for (auto it = _queueOwners.constBegin(); it != _queueOwners.constEnd(); ++it) {
        if (it.value() == userId) _chat->pushEvent(event, it.key());
    }
}

void DevNetwork::pushToAll(const QList<qint64>& userIds, const QJsonObject& event) {
    for (qint64 id : userIds) pushTo(id, event);
}

// --- chat server -----------------------------------------------------------------

void DevNetwork::answer(const ExchangePtr& ex, HttpAnswer a) const {
    a.with("Date", ChatServerDouble::httpDate(_clock.nowMs()));
    ex->respond(a);
}

void DevNetwork::routeChat() {
    const auto authed = [this](std::function<HttpAnswer(const User&, const HttpRecord&)> fn) {
        return [this, fn](const ExchangePtr& ex) {
            const User* me = chatUser(ex->request());
            answer(ex, me ? fn(*me, ex->request())
                          : ChatServerDouble::error(401, QStringLiteral("Invalid API key"),
                                                    QStringLiteral("INVALID_API_KEY")));
        };
    };
    HttpDouble& h = *_http;
    h.handle("POST", kApi + QStringLiteral("/register"),
             authed([this](const User& me, const HttpRecord&) { return registerFor(me); }));
    h.handle("GET", kApi + QStringLiteral("/messages"),
             authed([this](const User& me, const HttpRecord& r) { return getMessages(me, r); }));
    h.handle("POST", kApi + QStringLiteral("/messages"),
             authed([this](const User& me, const HttpRecord& r) { return sendMessage(me, r); }));
    h.handle("POST", kApi + QStringLiteral("/messages/flags"),
             authed([this](const User& me, const HttpRecord& r) { return changeFlags(me, r); }));
    h.handle("POST", kApi + QStringLiteral("/typing"),
             authed([this](const User& me, const HttpRecord& r) { return typing(me, r); }));
    h.handle("POST", kApi + QStringLiteral("/users/me/status"),
             authed([this](const User& me, const HttpRecord& r) { return setStatus(me, r); }));
    h.handle("POST", kApi + QStringLiteral("/users/me/presence"),
             authed([this](const User&, const HttpRecord&) {
                 return ok({{"presences", QJsonObject()},
                            {"server_timestamp", double(_clock.nowMs()) / 1000.0},
                            {"presence_last_update_id", 42}});
             }));
    for (const char* path :
         {"/users/me/subscriptions/muted_topics", "/users/me/subscriptions/properties"}) {
        h.handle("POST", kApi + QLatin1String(path),
                 authed([](const User&, const HttpRecord&) { return ok(); }));
    }
}

HttpAnswer DevNetwork::registerFor(const User& me) {
    // The double opens the queue and describes the realm; what is the member's
    // own is put in here.
    QJsonObject a = _chat->registerAnswer();
    _queueOwners.insert(a.value("queue_id").toString(), me.id);
    const int role = int(me.role);
    a.insert("user_id", me.id);
    a.insert("email", me.email);
    a.insert("delivery_email", me.email);
    a.insert("full_name", me.name);
    a.insert("role", role);
    a.insert("is_owner", me.role == Role::owner);
    a.insert("is_admin", me.role == Role::owner || me.role == Role::admin);
    a.insert("is_moderator", me.role == Role::moderator);
    a.insert("is_guest", me.role == Role::guest);
    a.insert("avatar_url", QJsonValue());
    a.insert("server_timestamp", double(_clock.nowMs()) / 1000.0);

    QJsonArray subscriptions;
    for (const QJsonValue& s : a.value("subscriptions").toArray()) {
        const Stream* stream = streamById(s.toObject().value("stream_id").toInteger());
        if (!stream || !stream->subscribers.contains(me.id)) continue;
        // As they are now: people who signed up since are in them.
        QJsonObject sub = s.toObject();
        QJsonArray subscribers;
        for (qint64 id : stream->subscribers) subscribers.append(id);
        sub.insert("subscribers", subscribers);
        subscriptions.append(sub);
    }
    a.insert("subscriptions", subscriptions);

    // Unread messages and recent conversations from the store.
    std::map<std::pair<qint64, QString>, QJsonArray> byTopic;
    std::map<qint64, QJsonArray> byPerson;
    std::map<QList<qint64>, QJsonArray> byGroup;
    std::map<QList<qint64>, qint64> recent;
    QJsonArray mentions;
    int count = 0;
    for (const auto& [id, m] : _messages) {
        if (!canSee(m, me.id)) continue;
        if (!m.isStream) {
            QList<qint64> others = m.members;
            others.removeAll(me.id);
            recent[others] = std::max(recent[others], id);
        }
        if (m.readBy.contains(me.id)) continue;
        ++count;
        if (flagsFor(m, me.id).contains(QStringLiteral("mentioned"))) mentions.append(id);
        if (m.isStream) {
            byTopic[{m.streamId, m.topic}].append(id);
        } else if (m.members.size() <= 2) {
            QList<qint64> others = m.members;
            others.removeAll(me.id);
            byPerson[others.isEmpty() ? me.id : others.first()].append(id);
        } else {
            byGroup[m.members].append(id);
        }
    }
    QJsonArray streams, pms, huddles, recentList;
    for (const auto& [key, ids] : byTopic) {
        streams.append(QJsonObject{
            {"stream_id", key.first}, {"topic", key.second}, {"unread_message_ids", ids}});
    }
    for (const auto& [other, ids] : byPerson) {
        pms.append(QJsonObject{
            {"other_user_id", other}, {"sender_id", other}, {"unread_message_ids", ids}});
    }
    for (const auto& [members, ids] : byGroup) {
        QStringList parts;
        for (qint64 id : members) parts << QString::number(id);
        huddles.append(
            QJsonObject{{"user_ids_string", parts.join(u',')}, {"unread_message_ids", ids}});
    }
    for (const auto& [others, maxId] : recent) {
        QJsonArray ids;
        for (qint64 id : others) ids.append(id);
        recentList.append(QJsonObject{{"max_message_id", maxId}, {"user_ids", ids}});
    }
    a.insert("unread_msgs", QJsonObject{{"count", count},
                                        {"pms", pms},
                                        {"streams", streams},
                                        {"huddles", huddles},
                                        {"mentions", mentions},
                                        {"old_unreads_missing", false}});
    a.insert("recent_private_conversations", recentList);
    return HttpAnswer::json(a);
}

HttpAnswer DevNetwork::getMessages(const User& me, const HttpRecord& r) const {
    std::optional<qint64> streamId;
    std::optional<QString> topic;
    std::optional<QList<qint64>> dm;
    bool starred = false;
    bool mentioned = false;
    QString search;
    for (const QJsonValue& item : jsonParam(r, QStringLiteral("narrow")).toArray()) {
        const QJsonObject op = item.toObject();
        const QString name = op.value("operator").toString();
        const QJsonValue operand = op.value("operand");
        if (name == QLatin1String("stream") || name == QLatin1String("channel")) {
            const Stream* s = operand.isDouble() ? streamById(operand.toInteger())
                                                 : streamByName(operand.toString());
            streamId = s ? s->id : -1;
        } else if (name == QLatin1String("topic")) {
            topic = operand.toString();
        } else if (name == QLatin1String("dm") || name == QLatin1String("pm-with")) {
            QList<qint64> ids = idsOf(operand);
            ids.append(me.id);
            std::sort(ids.begin(), ids.end());
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
            dm = ids;
        } else if (name == QLatin1String("is")) {
            starred = starred || operand.toString() == QLatin1String("starred");
            mentioned = mentioned || operand.toString() == QLatin1String("mentioned");
        } else if (name == QLatin1String("search")) {
            search = operand.toString();
        } else {
            return bad(QStringLiteral("Invalid narrow operator: unknown operator"));
        }
    }
    const QString anchorText = param(r, QStringLiteral("anchor"));
    const qint64 numBefore = std::max(0LL, param(r, QStringLiteral("num_before")).toLongLong());
    const qint64 numAfter = std::max(0LL, param(r, QStringLiteral("num_after")).toLongLong());
    const bool includeAnchor = param(r, QStringLiteral("include_anchor")) != QLatin1String("false");
    const bool newest = anchorText.isEmpty() || anchorText == QLatin1String("newest");
    const qint64 anchor = newest ? std::numeric_limits<qint64>::max() : anchorText.toLongLong();

    QList<const Msg*> matching;
    for (const auto& [id, m] : _messages) {
        if (!canSee(m, me.id)) continue;
        if (streamId && (!m.isStream || m.streamId != *streamId)) continue;
        if (topic && (!m.isStream || m.topic.compare(*topic, Qt::CaseInsensitive) != 0)) continue;
        if (dm && (m.isStream || m.members != *dm)) continue;
        if (starred && !m.starredBy.contains(me.id)) continue;
        if (mentioned && !flagsFor(m, me.id).contains(QStringLiteral("mentioned"))) continue;
        if (!search.isEmpty() && !m.raw.contains(search, Qt::CaseInsensitive)) continue;
        matching.append(&m);
    }
    QList<const Msg*> before, after;
    for (const Msg* m : matching) {
        if (m->id < anchor || (m->id == anchor && includeAnchor)) before.append(m);
        if (m->id > anchor) after.append(m);
    }
    const bool foundOldest = before.size() <= numBefore;
    const bool foundNewest = after.size() <= numAfter;
    before = before.mid(std::max<qsizetype>(0, before.size() - numBefore));
    after = after.mid(0, numAfter);
    QJsonArray out;
    for (const Msg* m : before + after) out.append(messageJson(*m, me.id));
    return ok({{"messages", out},
               {"anchor", newest ? QJsonValue(qint64(10000000000000000LL)) : QJsonValue(anchor)},
               {"found_anchor", false},
               {"found_oldest", foundOldest},
               {"found_newest", newest || foundNewest},
               {"history_limited", false}});
}

HttpAnswer DevNetwork::sendMessage(const User& me, const HttpRecord& r) {
    Msg m;
    m.senderId = me.id;
    m.timestamp = nowSeconds();
    m.raw = param(r, QStringLiteral("content"));
    if (m.raw.trimmed().isEmpty()) return bad(QStringLiteral("Message must not be empty"));
    const QString type = param(r, QStringLiteral("type"));
    if (type == QLatin1String("stream") || type == QLatin1String("channel")) {
        const QJsonValue to = jsonParam(r, QStringLiteral("to"));
        const Stream* s = to.isDouble() ? streamById(to.toInteger())
                                        : streamByName(param(r, QStringLiteral("to")));
        if (!s) return bad(QStringLiteral("Channel does not exist"));
        if (!s->subscribers.contains(me.id)) {
            return bad(QStringLiteral("Not authorized to send to channel '%1'").arg(s->name));
        }
        m.streamId = s->id;
        m.topic = param(r, QStringLiteral("topic")).trimmed();
        if (m.topic.isEmpty()) return bad(QStringLiteral("Topic can't be empty!"));
    } else if (type == QLatin1String("private") || type == QLatin1String("direct")) {
        m.isStream = false;
        QList<qint64> members{me.id};
        const QJsonValue to = jsonParam(r, QStringLiteral("to"));
        for (const QJsonValue& item : to.toArray()) {
            const User* u =
                item.isDouble() ? userById(item.toInteger()) : userByEmail(item.toString());
            if (!u)
                return bad(QStringLiteral("Invalid user ID %1").arg(item.toVariant().toString()));
            members.append(u->id);
        }
        std::sort(members.begin(), members.end());
        members.erase(std::unique(members.begin(), members.end()), members.end());
        m.members = members;
    } else {
        return bad(QStringLiteral("Invalid message type"));
    }
    const qint64 id = store(m);
    const Msg& stored = _messages[id];
    for (qint64 user : recipientsOf(stored)) {
        pushTo(user, QJsonObject{{"type", "message"},
                                 {"message", messageJson(stored, user)},
                                 {"flags", flagsFor(stored, user)}});
    }
    return ok({{"id", id}});
}

HttpAnswer DevNetwork::changeFlags(const User& me, const HttpRecord& r) {
    const QList<qint64> ids = idsOf(jsonParam(r, QStringLiteral("messages")));
    const QString op = param(r, QStringLiteral("op"));
    const QString flag = param(r, QStringLiteral("flag"));
    if ((op != QLatin1String("add") && op != QLatin1String("remove")) ||
        (flag != QLatin1String("read") && flag != QLatin1String("starred"))) {
        return bad(QStringLiteral("Invalid flag operation"));
    }
    QJsonArray changed;
    for (qint64 id : ids) {
        auto it = _messages.find(id);
        if (it == _messages.end() || !canSee(it->second, me.id)) continue;
        QSet<qint64>& set =
            flag == QLatin1String("read") ? it->second.readBy : it->second.starredBy;
        if (op == QLatin1String("add")) {
            set.insert(me.id);
        } else {
            set.remove(me.id);
        }
        changed.append(id);
    }
    pushTo(me.id, QJsonObject{{"type", "update_message_flags"},
                              {"op", op},
                              {"operation", op},
                              {"flag", flag},
                              {"messages", changed},
                              {"all", false}});
    return ok({{"messages", changed}});
}

HttpAnswer DevNetwork::typing(const User& me, const HttpRecord& r) {
    const QString type = param(r, QStringLiteral("type"));
    QJsonObject event{{"type", "typing"},
                      {"op", param(r, QStringLiteral("op"))},
                      {"sender", QJsonObject{{"user_id", me.id}, {"email", me.email}}}};
    QList<qint64> to;
    if (type == QLatin1String("stream") || type == QLatin1String("channel")) {
        const Stream* s = streamById(param(r, QStringLiteral("stream_id")).toLongLong());
        if (!s) return bad(QStringLiteral("Invalid channel ID"));
        event.insert("message_type", "stream");
        event.insert("stream_id", s->id);
        event.insert("topic", param(r, QStringLiteral("topic")));
        to = s->subscribers;
    } else {
        QJsonArray recipients;
        to = idsOf(jsonParam(r, QStringLiteral("to")));
        to.append(me.id);
        for (qint64 id : to) {
            if (const User* u = userById(id))
                recipients.append(QJsonObject{{"user_id", id}, {"email", u->email}});
        }
        event.insert("message_type", "direct");
        event.insert("recipients", recipients);
    }
    to.removeAll(me.id);
    pushToAll(to, event);
    return ok();
}

HttpAnswer DevNetwork::setStatus(const User& me, const HttpRecord& r) {
    QJsonObject event{{"type", "user_status"}, {"user_id", me.id}};
    for (const char* key : {"status_text", "emoji_name", "emoji_code", "reaction_type"}) {
        const QString name = QLatin1String(key);
        if (r.form().hasQueryItem(name)) event.insert(name, param(r, name));
    }
    if (r.form().hasQueryItem(QStringLiteral("away"))) {
        event.insert("away", param(r, QStringLiteral("away")) == QLatin1String("true"));
    }
    QList<qint64> everyone;
    for (const User& u : _users) everyone.append(u.id);
    pushToAll(everyone, event);
    return ok();
}

HttpAnswer DevNetwork::messageRoute(const User& me, const HttpRecord& r, qint64 id,
                                    bool reactions) {
    auto it = _messages.find(id);
    if (it == _messages.end() || !canSee(it->second, me.id)) {
        return bad(QStringLiteral("Invalid message(s)"));
    }
    Msg& m = it->second;
    const QList<qint64> audience = recipientsOf(m);
    if (reactions) {
        const bool add = r.method == "POST";
        const QString name = param(r, QStringLiteral("emoji_name"));
        if (name.isEmpty()) return bad(QStringLiteral("Missing 'emoji_name' argument"));
        QString code = param(r, QStringLiteral("emoji_code"));
        QString type = param(r, QStringLiteral("reaction_type"));
        if (type.isEmpty()) type = QStringLiteral("unicode_emoji");
        qsizetype found = -1;
        for (qsizetype i = 0; i < m.reactions.size(); ++i) {
            const QJsonObject x = m.reactions.at(i).toObject();
            if (x.value("user_id").toInteger() == me.id && x.value("emoji_name").toString() == name)
                found = i;
        }
        if (add && found >= 0) return bad(QStringLiteral("Reaction already exists."));
        if (!add && found < 0) return bad(QStringLiteral("Reaction doesn't exist."));
        if (!add && code.isEmpty())
            code = m.reactions.at(found).toObject().value("emoji_code").toString();
        const QJsonObject reaction{{"emoji_name", name},
                                   {"emoji_code", code},
                                   {"reaction_type", type},
                                   {"user_id", me.id}};
        if (add) {
            m.reactions.append(reaction);
        } else {
            m.reactions.removeAt(found);
        }
        QJsonObject event = reaction;
        event.insert("type", "reaction");
        event.insert("op", add ? "add" : "remove");
        event.insert("message_id", id);
        event.insert("user",
                     QJsonObject{{"user_id", me.id}, {"email", me.email}, {"full_name", me.name}});
        pushToAll(audience, event);
        return ok();
    }
    if (r.method == "GET") {
        QJsonObject message = messageJson(m, me.id);
        message.insert("content", m.raw);
        return ok({{"message", message}, {"raw_content", m.raw}});
    }
    const bool mayChange = m.senderId == me.id || me.role == Role::owner ||
                           me.role == Role::admin || me.role == Role::moderator;
    if (r.method == "DELETE") {
        if (!mayChange)
            return bad(QStringLiteral("You don't have permission to delete this message"));
        QJsonObject event{{"type", "delete_message"},
                          {"message_id", id},
                          {"message_ids", QJsonArray{id}},
                          {"message_type", m.isStream ? "stream" : "private"}};
        if (m.isStream) {
            event.insert("stream_id", m.streamId);
            event.insert("topic", m.topic);
        }
        _messages.erase(it);
        pushToAll(audience, event);
        return ok();
    }
    // PATCH: new content from its sender, or a topic move by anyone who may change it.
    const QString content = param(r, QStringLiteral("content"));
    const QString newTopic = param(r, QStringLiteral("topic")).trimmed();
    if (!content.isEmpty()) {
        if (m.senderId != me.id)
            return bad(QStringLiteral("You don't have permission to edit this message"));
        m.raw = content;
        m.rendered = render(content, _users);
        m.editedAt = nowSeconds();
        pushToAll(audience, QJsonObject{{"type", "update_message"},
                                        {"message_id", id},
                                        {"message_ids", QJsonArray{id}},
                                        {"user_id", me.id},
                                        {"content", m.raw},
                                        {"rendered_content", m.rendered},
                                        {"edit_timestamp", *m.editedAt},
                                        {"flags", QJsonArray()}});
    }
    if (!newTopic.isEmpty() && m.isStream) {
        if (!mayChange)
            return bad(QStringLiteral("You don't have permission to edit this message"));
        const QString old = m.topic;
        QJsonArray moved;
        for (auto& [otherId, other] : _messages) {
            if (other.isStream && other.streamId == m.streamId &&
                other.topic.compare(old, Qt::CaseInsensitive) == 0) {
                other.topic = newTopic;
                moved.append(otherId);
            }
        }
        pushToAll(audience, QJsonObject{{"type", "update_message"},
                                        {"message_id", id},
                                        {"message_ids", moved},
                                        {"user_id", me.id},
                                        {"stream_id", m.streamId},
                                        {"orig_subject", old},
                                        {"subject", newTopic},
                                        {"edit_timestamp", nowSeconds()},
                                        {"flags", QJsonArray()}});
    }
    return ok();
}

HttpAnswer DevNetwork::topics(const User& me, qint64 streamId) const {
    const Stream* s = streamById(streamId);
    if (!s || !s->subscribers.contains(me.id)) return bad(QStringLiteral("Invalid channel ID"));
    std::map<QString, std::pair<QString, qint64>> newest;  // lower-cased name
    for (const auto& [id, m] : _messages) {
        if (m.isStream && m.streamId == streamId) newest[m.topic.toLower()] = {m.topic, id};
    }
    QList<std::pair<QString, qint64>> list;
    for (const auto& [key, entry] : newest) list.append(entry);
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    QJsonArray out;
    for (const auto& [name, maxId] : list)
        out.append(QJsonObject{{"name", name}, {"max_id", maxId}});
    return ok({{"topics", out}});
}

HttpAnswer DevNetwork::deleteTopic(const User& me, const HttpRecord& r, qint64 streamId) {
    if (me.role != Role::owner && me.role != Role::admin) {
        return bad(QStringLiteral("Must be an organization administrator"));
    }
    const QString topic = param(r, QStringLiteral("topic_name"));
    const Stream* s = streamById(streamId);
    if (!s) return bad(QStringLiteral("Invalid channel ID"));
    QJsonArray gone;
    for (auto it = _messages.begin(); it != _messages.end();) {
        if (it->second.isStream && it->second.streamId == streamId &&
            it->second.topic.compare(topic, Qt::CaseInsensitive) == 0) {
            gone.append(it->first);
            it = _messages.erase(it);
        } else {
            ++it;
        }
    }
    if (!gone.isEmpty()) {
        pushToAll(s->subscribers, QJsonObject{{"type", "delete_message"},
                                              {"message_ids", gone},
                                              {"message_type", "stream"},
                                              {"stream_id", streamId},
                                              {"topic", topic}});
    }
    return ok({{"complete", true}});
}

// --- account and voice services ---------------------------------------------------

void DevNetwork::routeAccount() {
    HttpDouble& h = *_http;
    // The session login checks the chat account's e-mail and API key.
    h.handle("POST", AccountServiceDouble::loginPath, [this](const ExchangePtr& ex) {
        const QUrlQuery form = ex->request().form();
        const User* u =
            userByEmail(form.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded));
        if (!u || u->apiKey != form.queryItemValue(QStringLiteral("api_key"), QUrl::FullyDecoded)) {
            ex->respond(accountError(QStringLiteral("Unknown account."), 403));
            return;
        }
        const QByteArray session = "dev-session-" + QByteArray::number(++_sessionCounter);
        _sessions.insert(session, u->id);
        ex->respond(HttpAnswer::text("", 302)
                        .with("Location", "/")
                        .with("Set-Cookie", kSessionName + '=' + session + "; Path=/; HttpOnly"));
    });
    h.handle("GET", AccountServiceDouble::streamPath, [this](const ExchangePtr& ex) {
        if (!sessionUser(ex->request())) {
            ex->respond(accountError(QStringLiteral("not signed in"), 401));
            return;
        }
        // Kept open and quiet: nothing happens live on the local network yet.
        ex->beginStream(200,
                        {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}});
        ex->write("event: hello\ndata: {}\n\n");
    });
    h.on("GET", QStringLiteral("/api/auth/signup/platforms"),
         accountOk({{"enabled", true}, {"invite_required", false}}));
    h.handle("POST", QStringLiteral("/api/auth/signup"),
             [this](const ExchangePtr& ex) { ex->respond(signUp(ex->request())); });
}

HttpAnswer DevNetwork::signUp(const HttpRecord& r) {
    const QJsonObject body = r.json().toObject();
    const QString email = body.value("email").toString().trimmed().toLower();
    const QString verification = body.value("verification_id").toString();
    if (!verification.isEmpty()) {
        const auto it = _signups.find(verification);
        if (it == _signups.end()) {
            return accountError(QStringLiteral("That sign-up has expired. Start again."), 400);
        }
        if (body.value("code").toString() != it->code) {
            return HttpAnswer::json(
                QJsonObject{{"ok", false},
                            {"verify", true},
                            {"verification_id", verification},
                            {"email", it->email},
                            {"error", QStringLiteral("That code isn't right. Check the email and "
                                                     "try again.")}},
                400);
        }
        const Pending p = *it;
        _signups.erase(it);
        if (userByEmail(p.email)) {
            return accountError(QStringLiteral("That email already has an account."), 409);
        }
        const User& u = addUser(p.name, p.email, Role::member, false, p.password);
        for (Stream& s : _streams) {
            if (s.name != QLatin1String("staff")) s.subscribers.append(u.id);
        }
        QList<qint64> everyone;
        for (const User& other : _users) everyone.append(other.id);
        pushToAll(everyone, QJsonObject{{"type", "realm_user"},
                                        {"op", "add"},
                                        {"person", QJsonObject{{"user_id", u.id},
                                                               {"full_name", u.name},
                                                               {"email", u.email},
                                                               {"is_bot", false},
                                                               {"avatar_url", QJsonValue()}}}});
        Q_EMIT said(QStringLiteral("account made: %1").arg(u.email));
        return accountOk({{"email", u.email}});
    }
    const QString name = body.value("full_name").toString().trimmed();
    const QString password = body.value("password").toString();
    if (name.isEmpty()) return accountError(QStringLiteral("Tell us your name."), 400);
    if (!email.contains(u'@'))
        return accountError(QStringLiteral("That email doesn't look right."), 400);
    if (password.size() < 8) {
        return accountError(QStringLiteral("Use a password of at least 8 characters."), 400);
    }
    if (userByEmail(email))
        return accountError(QStringLiteral("That email already has an account."), 409);
    const QString id = QStringLiteral("verify-%1").arg(++_signupCounter);
    const QString code = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6,
                                                  10, QLatin1Char('0'));
    _signups.insert(id, Pending{email, name, password, code});
    // The local stand-in for the e-mail the real network sends.
    Q_EMIT said(QStringLiteral("sign-up code for %1: %2").arg(email, code));
    return HttpAnswer::json(QJsonObject{{"ok", false},
                                        {"verify", true},
                                        {"verification_id", id},
                                        {"email", email},
                                        {"error", QStringLiteral("We emailed you a code.")}},
                            202);
}

QJsonObject DevNetwork::layoutOf(const QString& slug) const {
    QJsonArray categories, channels;
    for (const ServerDef& server : servers) {
        if (server.slug != slug) continue;
        qint64 categoryId = server.slug == servers[0].slug ? 100 : 200;
        qint64 channelId = categoryId * 10;
        int position = 0;
        const auto category = [&](const QString& name, const QList<QString>& names) {
            ++categoryId;
            categories.append(
                QJsonObject{{"id", categoryId}, {"name", name}, {"position", position++}});
            int at = 0;
            for (const QString& channel : names) {
                channels.append(QJsonObject{{"id", ++channelId},
                                            {"topic", channel},
                                            {"category_id", categoryId},
                                            {"position", at++}});
            }
        };
        category(QStringLiteral("Text Channels"), server.channels);
        for (const ChannelGroupDef& group : server.groups) category(group.name, group.channels);
    }
    return {
        {"ok", true}, {"categories", categories}, {"channels", channels}, {"can_manage", false}};
}

QJsonArray DevNetwork::voiceRooms() const {
    QJsonArray rooms;
    int position = 0;
    for (const ServerDef& server : servers) {
        // People sit in the network's lounge; nobody talks in the other.
        QJsonArray people;
        if (server.slug == QLatin1String("zendrel-gaming-network")) {
            for (qint64 id : {3, 4}) {
                const User* u = userById(id);
                people.append(QJsonObject{{"user_id", id}, {"name", u ? u->name : QString()}});
            }
        }
        rooms.append(QJsonObject{{"room", server.slug + QStringLiteral("-lounge")},
                                 {"title", QStringLiteral("Lounge")},
                                 {"server_slug", server.slug},
                                 {"category", QStringLiteral("Voice")},
                                 {"position", position++},
                                 {"presence_count", people.size()},
                                 {"live_count", people.size()},
                                 {"participants", people},
                                 {"can_delete", false},
                                 {"is_mine", false}});
    }
    return rooms;
}

HttpAnswer DevNetwork::accountRoute(const User& me, const HttpRecord& r) {
    const QString& path = r.path;
    const bool get = r.method == "GET";
    static const QRegularExpression layout(QStringLiteral("^/api/app/servers/([^/]+)/layout$"));
    if (const auto m = layout.match(path); m.hasMatch() && get) {
        const QString slug = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
        const QJsonObject l = layoutOf(slug);
        if (l.value("categories").toArray().isEmpty())
            return accountError(QStringLiteral("No such server."), 404);
        return HttpAnswer::json(l);
    }
    if (path == QLatin1String("/api/friends") && get) {
        const auto person = [this](qint64 id) {
            const User* u = userById(id);
            return QJsonObject{{"user_id", id}, {"full_name", u ? u->name : QString()}};
        };
        QJsonArray friends, incoming;
        if (me.id == 1) {
            friends = {person(3)};
            incoming = {person(4)};
        }
        return accountOk({{"friends", friends},
                          {"incoming", incoming},
                          {"outgoing", QJsonArray()},
                          {"blocked", QJsonArray()}});
    }
    if (path == QLatin1String("/api/community/game-presence") && get) {
        return accountOk({{"friends", QJsonArray()}});
    }
    if (path == QLatin1String("/api/app/rules") || path == QLatin1String("/api/app/rules/accept")) {
        return accountOk({{"pending", false},
                          {"version", "1"},
                          {"rules", QJsonArray{QStringLiteral("Be kind."),
                                               QStringLiteral("No cheating, no exploits."),
                                               QStringLiteral("Keep it legal.")}}});
    }
    if (path == QLatin1String("/api/me/notices") && get) {
        return accountOk(
            {{"notices", QJsonArray{QJsonObject{{"id", 1},
                                                {"kind", "info"},
                                                {"title", "Welcome to the local network"},
                                                {"body", "Everything here lives in memory."},
                                                {"read_at", QJsonValue()}}}},
             {"unread", 0}});
    }
    if (path == QLatin1String("/api/me/notices/read")) return accountOk({{"unread", 0}});
    if (path == QLatin1String("/api/app/cosmetics") && get) {
        return accountOk(
            {{"members", QJsonObject()}, {"badges", QJsonObject()}, {"showcase", QJsonObject()}});
    }
    if (path == QLatin1String("/api/app/me/cosmetics") && get) {
        // The member holds a rank that unlocks a few colours and effects; the others none.
        const auto chosen = _nameChoices.value(me.id, {QJsonValue(), QJsonValue()});
        if (me.id != 1) {
            return accountOk({{"rank", QJsonValue()},
                              {"colors", QJsonArray()},
                              {"effects", QJsonArray()},
                              {"name_color", QJsonValue()},
                              {"name_effect", QJsonValue()}});
        }
        return accountOk(
            {{"rank", QJsonObject{{"key", "vip"}, {"label", "VIP"}, {"color", "GOLD"}}},
             {"colors", QJsonArray{"GOLD", "AQUA", "GREEN", "RED"}},
             {"effects", QJsonArray{"BOLD", "ITALIC", "RAINBOW"}},
             {"name_color", chosen.first},
             {"name_effect", chosen.second}});
    }
    if (path == QLatin1String("/api/app/me/cosmetics") && r.method == "PUT") {
        const QJsonObject body = r.json().toObject();
        _nameChoices.insert(me.id, {body.value("name_color"), body.value("name_effect")});
        return accountOk();
    }
    if (path == QLatin1String("/api/app/bug-report") && r.method == "POST") {
        const QString ref = QStringLiteral("DEV-%1").arg(++_bugReportCounter);
        _bugReports.insert(ref, r.json().toObject().value("description").toString());
        return accountOk({{"ref", ref}, {"retention_days", 30}});
    }
    if (path == QLatin1String("/api/app/staff") && get) {
        return accountOk(
            {{"staff", QJsonArray{QJsonObject{{"user_id", 2}, {"role", "owner"}},
                                  QJsonObject{{"user_id", 3}, {"role", "moderator"}}}}});
    }
    if (path == QLatin1String("/api/mod/me") && get) {
        if (me.role != Role::owner && me.role != Role::moderator) {
            return accountError(QStringLiteral("Not staff."), 403);
        }
        return accountOk({{"user_id", me.id},
                          {"role", me.role == Role::owner ? "owner" : "moderator"},
                          {"capabilities", QJsonArray{QStringLiteral("reports.view")}}});
    }
    if (path == QLatin1String("/api/mod/queue") && get) {
        return accountOk({{"reports_open", 0}, {"appeals_pending", 0}});
    }
    if (path == QLatin1String("/api/mod/members") && get)
        return accountOk({{"members", QJsonArray()}});
    if (path == QLatin1String("/api/auth/zulip-call/rooms") && get) {
        return accountOk({{"rooms", voiceRooms()}, {"ad_hoc", QJsonArray()}});
    }
    if (path == QLatin1String("/api/auth/zulip-call/leave") ||
        path == QLatin1String("/api/auth/zulip-call/heartbeat")) {
        return accountOk();
    }
    if (path == QLatin1String("/api/app/livekit/token") ||
        path.startsWith(QLatin1String("/api/auth/zulip-call/")) ||
        path == QLatin1String("/api/app/voice/act")) {
        return accountError(kVoiceOff, 503);
    }
    return accountError(QStringLiteral("Not on the local network yet."), 404);
}

// Everything without a fixed route: paths with ids in them, the account
// service's paths, uploads and the website's pages.
void DevNetwork::other(const ExchangePtr& ex) {
    const HttpRecord& r = ex->request();
    const QString& path = r.path;
    if (path.startsWith(kApi + u'/')) {
        const User* me = chatUser(r);
        if (!me) {
            answer(ex, ChatServerDouble::error(401, QStringLiteral("Invalid API key"),
                                               QStringLiteral("INVALID_API_KEY")));
            return;
        }
        static const QRegularExpression message(
            QStringLiteral("^/api/v1/messages/(\\d+)(/reactions)?$"));
        static const QRegularExpression topicList(
            QStringLiteral("^/api/v1/users/me/(\\d+)/topics$"));
        static const QRegularExpression deleteTopic(
            QStringLiteral("^/api/v1/streams/(\\d+)/delete_topic$"));
        if (const auto m = message.match(path); m.hasMatch()) {
            const bool reactions = m.capturedLength(2) > 0;
            const bool allowed =
                reactions ? (r.method == "POST" || r.method == "DELETE")
                          : (r.method == "GET" || r.method == "PATCH" || r.method == "DELETE");
            answer(ex, allowed ? messageRoute(*me, r, m.captured(1).toLongLong(), reactions)
                               : bad(QStringLiteral("Method not allowed"), 405));
        } else if (const auto t = topicList.match(path); t.hasMatch() && r.method == "GET") {
            answer(ex, topics(*me, t.captured(1).toLongLong()));
        } else if (const auto d = deleteTopic.match(path); d.hasMatch() && r.method == "POST") {
            answer(ex, this->deleteTopic(*me, r, d.captured(1).toLongLong()));
        } else {
            answer(ex, bad(QStringLiteral("Invalid API endpoint"), 404));
        }
        return;
    }
    if (path.startsWith(QLatin1String("/user_uploads/")) && r.method == "GET") {
        // "/user_uploads/2/<n>/<name>", as the double answers an upload.
        const QStringList parts = path.split(u'/');
        const qsizetype n = parts.size() > 3 ? parts[3].toLongLong() : 0;
        if (!chatUser(r) || n < 1 || n > _chat->uploads().size()) {
            ex->respond(HttpAnswer::text("not found", 404));
            return;
        }
        const auto& upload = _chat->uploads()[n - 1];
        ex->respond(HttpAnswer::text(
            upload.bytes, 200,
            upload.contentType.isEmpty() ? "application/octet-stream" : upload.contentType));
        return;
    }
    // A report's reference is all its deletion carries: no session.
    if (path.startsWith(QLatin1String("/api/app/bug-report/")) && r.method == "DELETE") {
        const QString ref =
            QUrl::fromPercentEncoding(path.mid(int(qstrlen("/api/app/bug-report/"))).toUtf8());
        answer(ex, accountOk({{"deleted", _bugReports.remove(ref) > 0}}));
        return;
    }
    if (path.startsWith(QLatin1String("/api/"))) {
        const User* me = sessionUser(r);
        ex->respond(me ? accountRoute(*me, r) : accountError(QStringLiteral("not signed in"), 401));
        return;
    }
    if (r.method == "GET") {
        QString title = QStringLiteral("The Zendrel (local network)");
        QString body = QStringLiteral(
                           "<p>This is the local network of tools/devserver. Sign in "
                           "with %1 and the password %2.</p>")
                           .arg(memberEmail, password);
        if (path == QLatin1String("/rules/")) {
            title = QStringLiteral("Rules");
            body = QStringLiteral(
                "<ol><li>Be kind.</li><li>No cheating, no exploits.</li>"
                "<li>Keep it legal.</li></ol>");
        } else if (path == QLatin1String("/privacy/")) {
            title = QStringLiteral("Privacy");
            body = QStringLiteral(
                "<p>The local network keeps everything in memory and forgets "
                "it when it stops.</p>");
        } else if (path == QLatin1String("/accounts/password/reset/")) {
            title = QStringLiteral("Password reset");
            body = QStringLiteral("<p>Every local account's password is %1.</p>").arg(password);
        } else if (path != QLatin1String("/")) {
            ex->respond(HttpAnswer::text(page(QStringLiteral("Not found"), QString()).toUtf8(), 404,
                                         "text/html; charset=utf-8"));
            return;
        }
        ex->respond(HttpAnswer::text(page(title, body).toUtf8(), 200, "text/html; charset=utf-8"));
        return;
    }
    ex->respond(HttpAnswer::text("not found", 404));
}

}  // namespace zendrel::dev
