/*
 * Runs a small chat community in one process: a chat server, an account service and a website
 * share one HTTP port and keep their state in memory. The constructor seeds people and channels,
 * then sets fixed routes; a request without one falls to other(), which matches paths with ids and
 * hands signed-in account paths to accountRoute(). Chat handlers change the message store or
 * stream list first, then push events to the queues opened by registration, so _queueOwners
 * decides who hears them. Users and streams are found through position indexes that must stay in
 * step with their lists. Register answers can be made ahead, and their JSON text is cached by key.
 */
#include "dev_network.h"

#include "dev_answers.h"
#include "dev_games.h"
#include "dev_lfg.h"
#include "dev_moderation.h"
#include "dev_rewards.h"
#include "dev_voice.h"

#include "config.h"
#include "data/heap.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace zendrel::dev {

namespace {

using Role = ChatServerDouble::Role;

const QString kApi = QStringLiteral("/api/v1");
// The login handler sets this cookie and sessionUser() looks for it, so both must go on using this
// one name.
const QByteArray kSessionName = "bi_voice_session";

// A parameter of a chat request, as the server reads it whatever the method:
// from the form body, else from the query.
bool hasParam(const HttpRecord& r, const QString& name) {
    // A parameter sent with an empty value still counts as present. setStatus() relies on this to
    // tell a text being cleared from a text not mentioned at all.
    return r.form().hasQueryItem(name) || r.params().hasQueryItem(name);
}

QString param(const HttpRecord& r, const QString& name) {
    // The form wins as soon as it has the name, even with an empty value; the query is read only
    // when the form lacks it. A parameter in neither place gives an empty string, which callers
    // treat as not given.
    const QUrlQuery form = r.form();
    return (form.hasQueryItem(name) ? form : r.params()).queryItemValue(name, QUrl::FullyDecoded);
}

// A message as its sender wrote it, where a client asks not to have it rendered.
void withMarkdown(QJsonObject& message, const QString& raw) {
    // Both inserts replace what messageJson() put there, the rendered HTML and its "text/html"
    // type, so this has to run after it.
    message.insert("content", raw);
    message.insert("content_type", "text/x-markdown");
}

// A message's topic: "topic", or "subject" as older clients name it.
QString topicParam(const HttpRecord& r) {
    // "topic" wins whenever it is present, even if empty. The result is trimmed, so a topic of
    // spaces comes back empty and the callers handle it as missing.
    const QString name =
        hasParam(r, QStringLiteral("topic")) ? QStringLiteral("topic") : QStringLiteral("subject");
    return param(r, name).trimmed();
}

QJsonValue jsonParam(const HttpRecord& r, const QString& name) {
    // The brackets let a bare value be parsed, since a JSON document's top level is read here as
    // an array. "7" becomes [7] and gives 7; "[1,2]" becomes [[1,2]] and gives the list. A missing
    // parameter becomes "[]", has no element and gives null, as does text that is not JSON or
    // holds two values such as "1,2". Calling toArray() on that null gives an empty list.
    const QByteArray text = param(r, name).toUtf8();
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]");
    return doc.isArray() && doc.array().size() == 1 ? doc.array().at(0) : QJsonValue();
}

HttpAnswer ok(QJsonObject fields = {}) {
    return ChatServerDouble::success(std::move(fields));
}

HttpAnswer bad(const QString& msg, int status = 400) {
    // The error code is the same whatever the status, so the 404 for an unknown endpoint carries
    // it too. Answers that need another code, such as INVALID_API_KEY, call the double's error()
    // directly.
    return ChatServerDouble::error(status, msg, QStringLiteral("BAD_REQUEST"));
}

QString escapeHtml(const QString& s) {
    return s.toHtmlEscaped();
}

QString page(const QString& title, const QString& body) {
    // Only the title is escaped; the body goes in as HTML, so a caller must escape any plain text
    // it puts there. Both are filled by one arg() call, so a "%2" inside the title is not mistaken
    // for the body's place.
    return QStringLiteral(
               "<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title>"
               "</head><body style=\"background:#03060A;color:#D6E6DD;font-family:"
               "sans-serif;max-width:40em;margin:3em auto\"><h1>%1</h1>%2</body></html>")
        .arg(escapeHtml(title), body);
}

// What a real server answers a method its endpoint does not take.
HttpAnswer methodNotAllowed(const QStringList& allowed) {
    // The list of methods goes out twice, as JSON for a client that reads the body and joined by
    // commas in the Allow header, which HTTP asks for with a 405.
    QJsonArray methods;
    for (const QString& m : allowed) methods.append(m);
    return HttpAnswer::json(QJsonObject{{"result", "error"},
                                        {"msg", "Method Not Allowed"},
                                        {"allowed_methods", methods}},
                            405)
        .with("Allow", allowed.join(QStringLiteral(", ")).toLatin1());
}

// A plain round picture in a colour of the person's own.
QByteArray avatarPng(qint64 userId) {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    // A QImage made by size starts with undefined pixels, so it is cleared before drawing; the
    // corners outside the circle stay transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The hue follows from the id, so a person keeps their colour between runs: id 2 gives 134, id
    // 6 gives 402 % 360 = 42. As 67 and 360 share no factor, 360 ids in a row get 360 different
    // hues.
    painter.setBrush(QColor::fromHsv(int((userId * 67) % 360), 150, 200));
    painter.drawEllipse(QRectF(0, 0, 64, 64));
    painter.setBrush(QColor(255, 255, 255, 200));
    painter.drawEllipse(QRectF(22, 14, 20, 20));
    // Qt counts angles in sixteenths of a degree from three o'clock, anticlockwise. 180 * 16 is
    // therefore the upper half of the circle: shoulders under the head drawn just before.
    painter.drawPie(QRectF(12, 38, 40, 40), 0, 180 * 16);
    // Painting has to be over before the image is read for saving below; the painter would
    // otherwise stay active on it until the function returns.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QList<qint64> idsOf(const QJsonValue& v) {
    QList<qint64> ids;
    for (const QJsonValue& item : v.toArray()) {
        // Items that are not numbers are passed over without an error, and a value that is not a
        // list gives no ids at all.
        if (item.isDouble()) ids.append(item.toInteger());
    }
    return ids;
}

// The terms of a search filter: its words, with a phrase in double quotation
// marks kept as one term. Empty terms are dropped.
QStringList searchTerms(const QString& operand) {
    QStringList terms;
    const QStringList parts = operand.split(u'"');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // Splitting at the quotation marks puts quoted text at the odd positions. For red "big
        // door" key the parts are "red ", "big door" and " key", which give the terms red, big
        // door and key. With an unclosed mark, the rest of the text after it is one term.
        if (i % 2 == 1) {
            if (!parts[i].trimmed().isEmpty()) terms.append(parts[i].trimmed());
        } else {
            terms.append(
                parts[i].split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts));
        }
    }
    return terms;
}

// As a chat server's keyword search: every term in the message's text or its topic.
bool matchesTerms(const QString& text, const QString& topic, const QStringList& terms) {
    // Each term may be found in a different place, one in the text and another in the topic,
    // without regard to case. An empty list matches every message.
    for (const QString& term : terms) {
        if (!text.contains(term, Qt::CaseInsensitive) && !topic.contains(term, Qt::CaseInsensitive))
            return false;
    }
    return true;
}

}  // namespace

// --- set-up ------------------------------------------------------------------

DevNetwork::DevNetwork(Clock& clock, quint16 port, const Size& size, QObject* parent)
    : QObject(parent),
      _clock(clock),
      _http(std::make_unique<AccountServiceDouble>(nullptr, port)),
      _chat(std::make_unique<ChatServerDouble>(*_http)) {
    _chat->useClock(&_clock);
    // Live streams carry keep-alives between events, as the service's do.
    _http->useClock(&_clock);
    // As a server of today, at the newest level it speaks: it can leave out
    // most of a large channel's subscribers, and tells presences in the
    // modern form.
    _chat->setFeatureLevel(ChatServerDouble::newestLevel);
    // The seeded people and streams have to exist before the steps below: the subscriber lists,
    // the answer made ahead and the services' look-ups all draw on them.
    seed();
    seedLarge(size);
    // Made now rather than by the first register, which a sign-in waits for.
    for (const Stream& s : std::as_const(_streams)) subscriberIds(s);
    // So is the member's whole register answer at a large size, with its text:
    // a sign-in soon after the start then waits for the program, not for this
    // network's making of the answer.
    if (size.people > 0) {
        // This also opens an event queue for the member, long before a client asks. takeAhead()
        // decides at the first registration whether that queue can still be used.
        if (const User* member = userByEmail(memberEmail)) makeAhead(*member);
    }
    // The services get look-ups instead of copies of the user list. Each look-up runs at the time
    // of the call, so people who sign up later are found as well; an unknown id gives an empty
    // name. The callbacks hold this object's address and must not be used after it is gone.
    _moderation = std::make_unique<DevModeration>(_clock, [this](qint64 id) {
        const User* u = userById(id);
        return u ? u->name : QString();
    });
    _gaming = std::make_unique<DevGames>(_clock);
    DevVoice::Hooks voice;
    voice.nameOf = [this](qint64 id) {
        const User* u = userById(id);
        return u ? u->name : QString();
    };
    voice.postDirect = [this](qint64 from, QList<qint64> members, QString markdown) {
        postDirect(from, members, markdown);
    };
    // The authority is the host with its port and without the scheme, taken from the address the
    // HTTP double really listens on.
    voice.voiceHost = [this] { return QUrl(origin()).authority(); };
    voice.callRoom = [this] { return _callRoom; };
    voice.tell = [this](qint64 userId, QString event, QJsonObject data) {
        tellLive(userId, event, data);
    };
    _voice = std::make_unique<DevVoice>(_clock, std::move(voice));
    _lfg = std::make_unique<DevLfg>(
        _clock,
        [this](qint64 id) {
            const User* u = userById(id);
            return u ? u->name : QString();
        },
        [this](qint64 a, qint64 b) {
            // A friendship is stored once, with the smaller id first, so a look-up has to order
            // the two ids in the same way: asking about 5 and 3 looks for {3, 5}.
            return _friendships.contains({std::min(a, b), std::max(a, b)});
        });
    _rewards = std::make_unique<DevRewards>(_clock, [this] {
        // The list is built anew at each call, so it holds people who signed up in the meantime.
        // Bots are left out.
        QList<DevRewards::Person> people;
        for (const User& u : _users) {
            if (!u.bot) people.append({u.id, u.name});
        }
        return people;
    });
    routeChat();
    routeAccount();
    routeSite();
    // The fallback takes the requests that none of the routes set above match, so a new fixed
    // route takes its path away from other().
    _http->fallback([this](const ExchangePtr& ex) { other(ex); });
    _http->watchExchanges([this](const ExchangePtr& ex) { holdIfAsked(ex); });
    // The doubles record every request for tests; a long run needs none of that.
    _forget = _clock.repeating(60000, [this] { _http->clearRequests(); });
}

// Defaulted here rather than in a header because destroying a unique_ptr needs its complete type,
// and the services' headers are included in this file.
DevNetwork::~DevNetwork() = default;

void DevNetwork::holdAnswers(const QString& path, qint64 ms) {
    // The path has to match exactly when a request comes. Zero or less lifts the hold for later
    // requests only: answers already waiting keep their timers and still go out.
    if (ms > 0) {
        _holds.insert(path, ms);
    } else {
        _holds.remove(path);
    }
}

void DevNetwork::holdIfAsked(const ExchangePtr& ex) {
    // Only the path is compared, so the hold applies whatever the request's method or query.
    const auto hold = _holds.constFind(ex->request().path);
    if (hold == _holds.cend()) return;
    ex->keepAnswer();
    // Several requests to one path can wait at the same time, so each timer is kept under its own
    // number. The timer's callback holds a share of the exchange, which keeps it alive until the
    // answer is delivered; the entry is then dropped.
    const quint64 id = ++_holdCounter;
    _holding[id] = _clock.singleShot(*hold, [this, ex, id] {
        ex->deliver();
        _holding.erase(id);
    });
}

QString DevNetwork::origin() const {
    return _http->base();
}

DevNetwork::User& DevNetwork::addUser(const QString& name, const QString& email, Role role,
                                      bool bot, const QString& secret) {
    User u;
    // Ids start at 1 and go up by one from the last user in the list, so the list has to stay in
    // id order for them to remain unique.
    u.id = _users.isEmpty() ? 1 : _users.last().id + 1;
    u.name = name;
    u.email = email;
    u.password = secret;
    u.bot = bot;
    u.role = role;
    // Not a secret: a local network's key, the same on every run so that a
    // stored sign-in still works after a restart.
    u.apiKey = QStringLiteral("dev-key-%1").arg(u.id);
    // The size before the append is the position the new user will get, so both indexes are
    // written first. The e-mail key is in lower case, as userByEmail() looks it up.
    _userAt.insert(u.id, _users.size());
    _userAtEmail.insert(u.email.toLower(), _users.size());
    _users.append(u);
    _chat->addAccount(u.email, u.password, u.apiKey);
    // The double lists its users for every registration; "me" is set per request.
    _chat->addUser(u.id, u.name, u.email, bot, role);
    // This refers to an element of the list. Adding another user can move the elements, so the
    // reference must not be kept across a further addUser().
    return _users.last();
}

QByteArray DevNetwork::picture(const QString& name) {
    // A small gradient as a BMP: Qt reads it without any image plugin.
    const int w = 320, h = 180;
    // Any name other than "sunset" gets the second set of colours. BMP rows must fill a multiple
    // of four bytes; 320 * 3 = 960 does, so no padding is written. Another width might need some.
    const bool sunset = name == QLatin1String("sunset");
    QByteArray pixels;
    pixels.reserve(w * h * 3);
    // A BMP with a positive height stores its bottom row first, so the rows are written from the
    // last to the first.
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            // Both run from 0 to at most 254 across the picture, which keeps the sums below within
            // a byte. At the last row t is 253, so the sunset's red falls from 255 to 255 - 84 =
            // 171 and its green rises from 120 to 204.
            const int t = y * 255 / h, u = x * 255 / w;
            const int r = sunset ? 255 - t / 3 : 30 + u / 4;
            const int g = sunset ? 120 + t / 3 : 90 + t / 2;
            const int b = sunset ? 60 + u / 3 : 60 + (255 - t) / 3;
            // A 24-bit BMP holds its colours in the order blue, green, red.
            pixels.append(char(b)).append(char(g)).append(char(r));
        }
    }
    // The numbers of a BMP header are little-endian, so they are written byte by byte instead of
    // copied from memory, whose order depends on the machine.
    const auto le32 = [](QByteArray& out, quint32 v) {
        for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
    };
    QByteArray bmp("BM");
    // The 54 bytes are the file header of 14 and the information header of 40. With 172800 bytes
    // of pixels, the file size written here is 172854. The same 54 is written again below as the
    // place where the pixels start.
    le32(bmp, 54 + pixels.size());
    le32(bmp, 0);
    le32(bmp, 54);
    le32(bmp, 40);
    le32(bmp, w);
    le32(bmp, h);
    // Two 16-bit fields: one colour plane, then 24 bits for each pixel.
    bmp.append(char(1)).append(char(0)).append(char(24)).append(char(0));
    le32(bmp, 0);
    le32(bmp, pixels.size());
    le32(bmp, 2835);
    le32(bmp, 2835);
    le32(bmp, 0);
    le32(bmp, 0);
    return bmp + pixels;
}

QString DevNetwork::queueOf(qint64 userId) const {
    // Queue ids grow with each registration; the newest one is the one in use.
    QString newest;
    // Ids are compared by the number after the colon, not as text, where "10" would sort before
    // "9". A user without a queue gets an empty string.
    for (auto it = _queueOwners.constBegin(); it != _queueOwners.constEnd(); ++it) {
        if (it.value() != userId) continue;
        const qint64 n = it.key().section(u':', 1).toLongLong();
        if (newest.isEmpty() || n > newest.section(u':', 1).toLongLong()) newest = it.key();
    }
    return newest;
}

const DevNetwork::User* DevNetwork::userByEmail(const QString& email) const {
    // The address is trimmed and put in lower case, so sign-in and friend requests find a person
    // however it is typed. The pointer returned here leads into _users and holds only until a user
    // is added.
    const auto at = _userAtEmail.constFind(email.trimmed().toLower());
    return at == _userAtEmail.constEnd() ? nullptr : &_users.at(*at);
}

const DevNetwork::User* DevNetwork::userById(qint64 id) const {
    const auto at = _userAt.constFind(id);
    return at == _userAt.constEnd() ? nullptr : &_users.at(*at);
}

void DevNetwork::indexStreams() {
    // The indexes hold positions, so they have to be rebuilt after a stream is added or removed:
    // taking out position 1 moves the stream at 2 to 1. Pointers to streams taken before such a
    // change must be looked up again.
    _streamAt.clear();
    _streamAtName.clear();
    for (qsizetype i = _streams.size() - 1; i >= 0; --i) {
        Stream& s = _streams[i];
        // The set repeats the subscriber list so that membership can be asked without a search.
        // Code that changes one between rebuilds has to change the other too, as subscribe() and
        // unsubscribe() do.
        s.members = QSet<qint64>(s.subscribers.cbegin(), s.subscribers.cend());
        // The first of an id or a name is the one found, as a search from the front would.
        _streamAt.insert(s.id, i);
        _streamAtName.insert(s.name.toLower(), i);
    }
}

const DevNetwork::Stream* DevNetwork::streamById(qint64 id) const {
    const auto at = _streamAt.constFind(id);
    return at == _streamAt.constEnd() ? nullptr : &_streams.at(*at);
}

const DevNetwork::Stream* DevNetwork::streamByName(const QString& name) const {
    // Channel names are compared without regard to case, so subscribing to "General" where
    // "general" exists joins that channel and makes no second one.
    const auto at = _streamAtName.constFind(name.toLower());
    return at == _streamAtName.constEnd() ? nullptr : &_streams.at(*at);
}

const DevNetwork::User* DevNetwork::chatUser(const HttpRecord& r) const {
    const QByteArray header = r.header("authorization");
    if (!header.startsWith("Basic ")) return nullptr;
    // HTTP Basic credentials are the base64 text of "e-mail:key", which starts after the six
    // characters of "Basic ". The pair is split at its first colon, so the key could hold another.
    // Another scheme, a missing colon, an unknown address and a wrong key all give null.
    const QString pair = QString::fromUtf8(QByteArray::fromBase64(header.mid(6)));
    const qsizetype colon = pair.indexOf(u':');
    if (colon < 0) return nullptr;
    const User* u = userByEmail(pair.left(colon));
    return u && u->apiKey == pair.mid(colon + 1) ? u : nullptr;
}

const DevNetwork::User* DevNetwork::sessionUser(const HttpRecord& r) const {
    // One Cookie header carries all cookies, as in "a=1; b=2", so it is split and each part
    // trimmed. The name is compared together with its "=", so a cookie whose name only begins the
    // same way does not match. An unknown session value does not end the search.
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
    // Renders one line in steps that depend on their order: escape, set the mentions aside, links,
    // bold, code, then the mentions again. Each step works on the output of the one before.
    const auto inline_ = [&](const QString& line) {
        // Escaping comes first because the later steps add real tags, which it would turn into
        // text. From here on, the patterns see "&amp;" where the sender typed "&".
        QString out = escapeHtml(line);
        // "@**Mira**" becomes the name between the bytes 1 and 2. Its stars are gone, so the bold
        // pattern finds nothing in it, and the two bytes show where the name stands for the last
        // step.
        out.replace(mention, QStringLiteral("\x01\\1\x02"));
        QRegularExpressionMatchIterator it = link.globalMatch(out);
        QString linked;
        qsizetype at = 0;
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            linked += out.mid(at, m.capturedStart() - at);
            const QString target = m.captured(2);
            // Only paths, fragments and http or https targets become links; anything else stays as
            // the sender typed it. Target and label need no escaping here, since the whole line
            // has already had it.
            const bool safe = target.startsWith(u'/') || target.startsWith(u'#') ||
                              target.startsWith(QLatin1String("http://")) ||
                              target.startsWith(QLatin1String("https://"));
            linked += safe ? QStringLiteral("<a href=\"%1\">%2</a>").arg(target, m.captured(1))
                           : m.captured(0);
            at = m.capturedEnd();
        }
        linked += out.mid(at);
        linked.replace(bold, QStringLiteral("<strong>\\1</strong>"));
        static const QRegularExpression inlineCode(QStringLiteral("`([^`]+)`"));
        linked.replace(inlineCode, QStringLiteral("<code>\\1</code>"));
        // Mentions last, so that their names are not taken for bold text.
        static const QRegularExpression marked(QStringLiteral("\x01([^\x02]*)\x02"));
        QString done;
        at = 0;
        it = marked.globalMatch(linked);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            done += linked.mid(at, m.capturedStart() - at);
            qint64 id = 0;
            // Names are compared in escaped form, because the marked text was escaped with its
            // line. Where two people share a name, the later one in the list is taken; where
            // nobody has it, the mention is still written, with id 0.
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
    // Closes the block being collected. Only one of the two lists holds lines at a time, because
    // the branches below flush the other kind before they add to their own.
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
    // An image is shown only when it stands alone on its line and lies under /user_uploads/.
    // Elsewhere the link pattern takes the same markdown and leaves the "!" in front of an
    // ordinary link.
    static const QRegularExpression image(
        QStringLiteral("^!\\[([^\\]]*)\\]\\((/user_uploads/[^)\\s]+)\\)$"));
    bool inCode = false;
    QStringList code;
    for (const QString& line : markdown.split(u'\n')) {
        // A fence is a line that begins with three backquotes; what follows them, such as a
        // language name, is dropped. The opening fence ends the paragraph or quote before it, and
        // the closing one writes out the collected lines.
        if (line.startsWith(QLatin1String("```"))) {
            if (inCode) {
                html += QStringLiteral("<div class=\"codehilite\"><pre>") +
                        escapeHtml(code.join(u'\n')) + QStringLiteral("</pre></div>\n");
                code.clear();
            } else {
                flush();
            }
            inCode = !inCode;
            continue;
        }
        // This comes before the image and quote tests, so lines inside a fence keep their text
        // untouched until they are escaped together at the end.
        if (inCode) {
            code.append(line);
            continue;
        }
        if (const QRegularExpressionMatch m = image.match(line.trimmed()); m.hasMatch()) {
            flush();
            html += QStringLiteral(
                        "<div class=\"message_inline_image\"><a href=\"%1\" title=\"%2\">"
                        "<img src=\"%1\"></a></div>\n")
                        .arg(m.captured(2), escapeHtml(m.captured(1)));
            continue;
        }
        // A blank line ends the current block. Lines in a row of the same kind share one, so "> a"
        // and "> b" give a single blockquote with a line break inside. A lone ">" passes the empty
        // rest of its line and makes an empty quoted line.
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
    // Ids are given out here, in rising order, whatever the caller set. The store is ordered by
    // id, so walking it goes from the oldest message to the newest, which getMessages(), topics()
    // and first_unread rely on.
    m.id = _nextMessageId++;
    // The large network renders each of its few texts once.
    if (m.rendered.isEmpty()) m.rendered = render(m.raw, _users);
    // A sender has read their own message from the start, so it does not count as unread for them
    // in the register answer.
    m.readBy.insert(m.senderId);
    const qint64 id = m.id;
    _messages[id] = std::move(m);
    return id;
}

QList<qint64> DevNetwork::recipientsOf(const Msg& m) const {
    // For a direct message this includes its sender. A stream that has been archived is no longer
    // found and gives nobody.
    if (!m.isStream) return m.members;
    const Stream* s = streamById(m.streamId);
    return s ? s->subscribers : QList<qint64>();
}

const QJsonArray& DevNetwork::subscriberIds(const Stream& s) const {
    QJsonArray& ids = _subscriberIds[s.id];
    // The kept array only grows: with 3 ids in it and 5 subscribers, positions 3 and 4 are added.
    // New subscribers must therefore go at the end of the list, and whoever removes one has to
    // drop the array, as unsubscribe() does.
    for (qsizetype i = ids.size(); i < s.subscribers.size(); ++i) ids.append(s.subscribers.at(i));
    return ids;
}

bool DevNetwork::canSee(const Msg& m, qint64 userId) const {
    // Membership is judged as it is now, not as it was when the message was sent: leaving a
    // channel hides its old messages too, and those of an archived channel are hidden from
    // everyone.
    if (!m.isStream) return m.members.contains(userId);
    const Stream* s = streamById(m.streamId);
    return s && s->has(userId);
}

QJsonArray DevNetwork::flagsFor(const Msg& m, qint64 userId) const {
    QJsonArray flags;
    if (m.readBy.contains(userId)) flags.append(QStringLiteral("read"));
    if (m.starredBy.contains(userId)) flags.append(QStringLiteral("starred"));
    const User* u = userById(userId);
    // A mention is not stored but read from the raw text each time, so an edit can add or remove
    // it. The name must match in its exact letters, and senders are not flagged for naming
    // themselves.
    if (u && m.senderId != userId && m.raw.contains(QStringLiteral("@**") + u->name + "**")) {
        flags.append(QStringLiteral("mentioned"));
    }
    return flags;
}

QJsonObject DevNetwork::messageJson(const Msg& m, qint64 forUser) const {
    const User* sender = userById(m.senderId);
    // The answer depends on the reader only through its flags. A sender who cannot be found leaves
    // name and address empty instead of failing.
    QJsonObject o{
        {"id", m.id},
        {"sender_id", m.senderId},
        {"sender_full_name", sender ? sender->name : QString()},
        {"sender_email", sender ? sender->email : QString()},
        {"avatar_url", ChatServerDouble::avatarPath(m.senderId)},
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
    // Clients tell the two kinds apart by the type, and display_recipient changes its form with
    // it: a channel's name here, a list of people for a direct message. That list holds all the
    // members, the reader included.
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
    // Somebody with several clients has a queue for each, and every one of them gets the event.
    for (auto it = _queueOwners.constBegin(); it != _queueOwners.constEnd(); ++it) {
        if (it.value() == userId) _chat->pushEvent(event, it.key());
    }
}

void DevNetwork::pushToAll(const QList<qint64>& userIds, const QJsonObject& event) {
    // Only those with a queue hear anything: of a large stream's thousands of
    // subscribers, ask only about them.
    QSet<qint64> listening;
    for (auto it = _queueOwners.constBegin(); it != _queueOwners.constEnd(); ++it) {
        listening.insert(it.value());
    }
    for (qint64 id : userIds) {
        if (listening.contains(id)) pushTo(id, event);
    }
}

// --- chat server -----------------------------------------------------------------

void DevNetwork::answer(const ExchangePtr& ex, HttpAnswer a) const {
    // The date is that of the network's clock, which also stamps the messages, so a client that
    // compares the two sees one time even when the clock is not the machine's own.
    a.with("Date", ChatServerDouble::httpDate(_clock.nowMs()));
    ex->respond(a);
}

void DevNetwork::routeChat() {
    // Wraps a handler in the checks shared by the chat routes made below, in a fixed order:
    // refusals, then the form, then the credentials. The handler can therefore count on a known
    // user. It is copied into the wrapper, which lives on after routeChat() returns.
    const auto authed = [this](std::function<HttpAnswer(const User&, const HttpRecord&)> fn) {
        return [this, fn](const ExchangePtr& ex) {
            // A rate limit, a regenerated key or a deactivation, where a test set one.
            if (auto refused = _chat->refusalFor(ex->request())) {
                answer(ex, *refused);
                return;
            }
            // A form this server's feature level does not take.
            if (auto unfit = _chat->checkRequest(ex->request())) {
                answer(ex, *unfit);
                return;
            }
            const User* me = chatUser(ex->request());
            answer(ex, me ? fn(*me, ex->request())
                          : ChatServerDouble::error(401, QStringLiteral("Invalid API key"),
                                                    QStringLiteral("INVALID_API_KEY")));
        };
    };
    const auto route = [this, authed](
                           const char* method, const QString& path,
                           std::function<HttpAnswer(const User&, const HttpRecord&)> fn) {
        // Kept so that other() can answer a fixed path asked with another method by 405 and the
        // methods that do work, rather than by an unknown endpoint.
        _methods[kApi + path].append(QLatin1String(method));
        _http->handle(method, kApi + path, authed(std::move(fn)));
    };
    route("POST", QStringLiteral("/register"),
          [this](const User& me, const HttpRecord& r) { return registerFor(me, r); });
    for (const char* name : {"sunset", "map"}) {
        const QString file = QLatin1String(name);
        // These pictures are registered directly, without the credential check. They need fixed
        // routes because the upload branch in other() expects a number where their paths have the
        // file name.
        _http->handle("GET", QStringLiteral("/user_uploads/dev/") + file + QStringLiteral(".bmp"),
                      [this, file](const ExchangePtr& ex) {
                          answer(ex, HttpAnswer::text(picture(file), 200, "image/bmp"));
                      });
    }
    route("GET", QStringLiteral("/messages"),
          [this](const User& me, const HttpRecord& r) { return getMessages(me, r); });
    route("POST", QStringLiteral("/messages"),
          [this](const User& me, const HttpRecord& r) { return sendMessage(me, r); });
    route("POST", QStringLiteral("/messages/flags"),
          [this](const User& me, const HttpRecord& r) { return changeFlags(me, r); });
    route("POST", QStringLiteral("/typing"),
          [this](const User& me, const HttpRecord& r) { return typing(me, r); });
    route("POST", QStringLiteral("/users/me/status"),
          [this](const User& me, const HttpRecord& r) { return setStatus(me, r); });
    route("POST", QStringLiteral("/users/me/presence"),
          [this](const User& me, const HttpRecord& r) { return pingPresence(me, r); });
    route("POST", QStringLiteral("/users/me/subscriptions"),
          [this](const User& me, const HttpRecord& r) { return subscribe(me, r); });
    route("DELETE", QStringLiteral("/users/me/subscriptions"),
          [this](const User& me, const HttpRecord& r) { return unsubscribe(me, r); });
    // Topic visibility and subscription settings are the chat double's, kept
    // per member and told through their events.
    _methods[kApi + QStringLiteral("/user_topics")].append(QStringLiteral("POST"));
    _methods[kApi + QStringLiteral("/users/me/subscriptions/muted_topics")].append(
        QStringLiteral("PATCH"));
    // These three paths have no handler in this file, so their methods are noted by hand for the
    // 405 answers.
    _methods[kApi + QStringLiteral("/users/me/subscriptions/properties")].append(
        QStringLiteral("POST"));
}

void DevNetwork::refreshSeededPresences() {
    const qint64 now = nowSeconds();
    // The stored pairs are ages in seconds, not times. Taken off the present time, an age of 60
    // always reads as a minute ago, so the seeded people do not grow stale while the program runs.
    for (auto it = _seededPresence.cbegin(); it != _seededPresence.cend(); ++it) {
        _chat->setPresence(it.key(), now - it->first, now - it->second);
    }
}

HttpAnswer DevNetwork::pingPresence(const User& me, const HttpRecord& r) {
    // From now on the member's own client speaks for them.
    _seededPresence.remove(me.id);
    // This comes after the removal, so the member's own entry is not overwritten with a seeded
    // time, and before the answer, which then finds the others' presences fresh.
    refreshSeededPresences();
    return _chat->updatePresence(r, me.id);
}

// --- subscriptions and channels --------------------------------------------------

QJsonObject DevNetwork::subscriptionFor(const Stream& s, qint64 userId) const {
    // The double keeps each member's settings, such as the colour; the list of subscribers is
    // replaced by this network's own, which is the full one.
    QJsonObject sub = _chat->subscription(s.id, userId);
    sub.insert("subscribers", subscriberIds(s));
    return sub;
}

void DevNetwork::addChatChannel(const Stream& s, const ChatServerDouble::Sub& settings) {
    _chat->addSubscription(s.id, s.name, s.subscribers, settings);
    // In place of the double's own answer, which knows only the first members.
    const qint64 id = s.id;
    // The handler keeps the id instead of the stream, since streams move and disappear, and looks
    // it up at each request. After an archive the route is still there but answers with an invalid
    // channel.
    _http->handle("GET", kApi + QStringLiteral("/streams/%1/members").arg(id),
                  [this, id](const ExchangePtr& ex) {
                      if (auto refused = _chat->refusalFor(ex->request())) {
                          answer(ex, *refused);
                          return;
                      }
                      const Stream* stream = streamById(id);
                      if (!chatUser(ex->request())) {
                          answer(ex, ChatServerDouble::error(401, QStringLiteral("Invalid API key"),
                                                             QStringLiteral("INVALID_API_KEY")));
                      } else if (!stream) {
                          answer(ex, bad(QStringLiteral("Invalid channel ID")));
                      } else {
                          answer(ex, ok({{"subscribers", subscriberIds(*stream)}}));
                      }
                  });
}

HttpAnswer DevNetwork::subscribe(const User& me, const HttpRecord& r) {
    const QJsonValue asked = jsonParam(r, QStringLiteral("subscriptions"));
    if (!asked.isArray())
        return ChatServerDouble::error(400, QStringLiteral("Missing 'subscriptions' argument"),
                                       QStringLiteral("REQUEST_VARIABLE_MISSING"));
    // This matters only for channels made by this request; joining one that exists does not change
    // it.
    const bool inviteOnly = param(r, QStringLiteral("invite_only")) == QLatin1String("true");
    QJsonArray subscribed, already;
    for (const QJsonValue& item : asked.toArray()) {
        const QString name = item.toObject().value("name").toString().trimmed();
        if (name.isEmpty()) return bad(QStringLiteral("Channel name can't be empty."));
        const Stream* found = streamByName(name);
        if (!found) {
            // A new channel: everyone hears of it, its creator is in it.
            Stream created;
            created.id = _nextStreamId++;
            created.name = name;
            _streams.append(created);
            // Needed before the look-up by id below, which reads the index. Appending can also
            // have moved the streams, so the new one is fetched again instead of used from here.
            indexStreams();
            addChatChannel(created, ChatServerDouble::Sub{inviteOnly});
            found = streamById(created.id);
            QJsonObject stream = _chat->subscription(found->id);
            for (const char* own :
                 {"color", "is_muted", "in_home_view", "pin_to_top", "audible_notifications",
                  "desktop_notifications", "email_notifications", "push_notifications",
                  "wildcard_mentions_notify", "subscribers"}) {
                // The event describes the channel to everybody, so the settings that belong to one
                // subscriber are taken out of the entry first.
                stream.remove(QLatin1String(own));
            }
            QList<qint64> everyone;
            for (const User& u : _users) everyone.append(u.id);
            // An invite-only channel is not announced. Its maker still learns of it from the
            // subscription event further down.
            if (!inviteOnly) {
                pushToAll(everyone, QJsonObject{{"type", "stream"},
                                                {"op", "create"},
                                                {"streams", QJsonArray{stream}}});
            }
        }
        if (found->has(me.id)) {
            already.append(found->name);
            continue;
        }
        Stream& s = _streams[_streamAt.value(found->id)];
        // Taken before the member is added: the people already there hear that someone joined,
        // while the new member gets the subscription itself instead.
        const QList<qint64> before = s.subscribers;
        s.subscribers.append(me.id);
        s.members.insert(me.id);
        subscribed.append(s.name);
        pushTo(me.id, QJsonObject{{"type", "subscription"},
                                  {"op", "add"},
                                  {"subscriptions", QJsonArray{subscriptionFor(s, me.id)}}});
        pushToAll(before, QJsonObject{{"type", "subscription"},
                                      {"op", "peer_add"},
                                      {"stream_ids", QJsonArray{s.id}},
                                      {"user_ids", QJsonArray{me.id}}});
    }
    // Keyed by user id from level 342, by e-mail address before.
    const QString key = _chat->featureLevel() >= 342 ? QString::number(me.id) : me.email;
    return ok(
        {{"subscribed", subscribed.isEmpty() ? QJsonObject() : QJsonObject{{key, subscribed}}},
         {"already_subscribed", already.isEmpty() ? QJsonObject() : QJsonObject{{key, already}}}});
}

HttpAnswer DevNetwork::unsubscribe(const User& me, const HttpRecord& r) {
    const QJsonValue asked = jsonParam(r, QStringLiteral("subscriptions"));
    if (!asked.isArray())
        return ChatServerDouble::error(400, QStringLiteral("Missing 'subscriptions' argument"),
                                       QStringLiteral("REQUEST_VARIABLE_MISSING"));
    QJsonArray removed, notRemoved;
    for (const QJsonValue& item : asked.toArray()) {
        // The items here are plain names, unlike the objects with a "name" that subscribe() reads.
        const Stream* found = streamByName(item.toString());
        if (!found) return bad(QStringLiteral("Channel(s) (%1) do not exist").arg(item.toString()));
        if (!found->has(me.id)) {
            notRemoved.append(found->name);
            continue;
        }
        Stream& s = _streams[_streamAt.value(found->id)];
        s.subscribers.removeAll(me.id);
        s.members.remove(me.id);
        // subscriberIds() can only add to what it keeps, so its array is dropped and built again
        // at the next use. Without this, the member who left would stay in the answers.
        _subscriberIds.remove(s.id);
        removed.append(s.name);
        pushTo(me.id, QJsonObject{{"type", "subscription"},
                                  {"op", "remove"},
                                  {"subscriptions", QJsonArray{QJsonObject{{"name", s.name},
                                                                           {"stream_id", s.id}}}}});
        // The member is already off the list here, so they get only the removal above and not the
        // notice meant for the others.
        pushToAll(s.subscribers, QJsonObject{{"type", "subscription"},
                                             {"op", "peer_remove"},
                                             {"stream_ids", QJsonArray{s.id}},
                                             {"user_ids", QJsonArray{me.id}}});
    }
    return ok({{"removed", removed}, {"not_removed", notRemoved}});
}

HttpAnswer DevNetwork::archiveStream(const User& me, qint64 streamId) {
    if (me.role != Role::owner && me.role != Role::admin) {
        return bad(QStringLiteral("Must be an organization administrator"));
    }
    const Stream* found = streamById(streamId);
    if (!found) return bad(QStringLiteral("Invalid channel ID"));
    // Copied out before the stream is removed, because found points into the list and means
    // nothing afterwards.
    const QJsonObject gone{{"stream_id", found->id}, {"name", found->name}};
    QList<qint64> everyone;
    for (const User& u : _users) everyone.append(u.id);
    const qsizetype at = _streamAt.value(streamId);
    _streams.removeAt(at);
    _subscriberIds.remove(streamId);
    // The streams behind the removed one have moved up by one, so the index is rebuilt before
    // anything looks up a stream again. The channel's messages stay in the store, but canSee() no
    // longer finds their stream.
    indexStreams();
    pushToAll(everyone, QJsonObject{{"type", "stream"},
                                    {"op", "delete"},
                                    {"streams", QJsonArray{gone}},
                                    {"stream_ids", QJsonArray{streamId}}});
    return ok();
}

HttpAnswer DevNetwork::registerFor(const User& me, const HttpRecord& r) {
    // Done for both ways to an answer, since a fresh one and one made ahead both read the
    // presences from the chat double.
    refreshSeededPresences();
    std::optional<QJsonObject> ahead = takeAhead(me.id, r);
    QJsonObject a = ahead ? std::move(*ahead) : answerFor(me);
    // Cut to what the request asked for, as a real server does.
    return written(_chat->asRequested(a, r.form()));
}

void DevNetwork::makeAhead(const User& me) {
    // Fills two stores: the answer itself, to be handed out once, and the text of its members,
    // which later answers can share where the value is the same. From this moment the new queue
    // collects events for the member.
    const QJsonObject a = answerFor(me);
    for (auto it = a.constBegin(); it != a.constEnd(); ++it) memberText(it.key(), it.value());
    // The program asks for a part of large channels' subscribers where the
    // server can send that: that text is made ready in place of the whole.
    if (_chat->featureLevel() >= ChatServerDouble::partialSubscribersLevel) {
        memberText(QStringLiteral("subscriptions"),
                   _chat->partialSubscriptions(a.value("subscriptions").toArray()));
    }
    // The time is that of the monotonic clock, so a change of the wall clock does not alter the
    // answer's age.
    _ahead.insert(me.id, Ahead{a, _clock.monotonicMs()});
}

std::optional<QJsonObject> DevNetwork::takeAhead(qint64 userId, const HttpRecord& r) {
    const auto it = _ahead.constFind(userId);
    if (it == _ahead.constEnd()) return std::nullopt;
    // Copied before the entry is erased, which ends the iterator's use. The entry goes whatever is
    // decided below, so an answer and its queue are given out at most once.
    const Ahead ahead = *it;
    _ahead.erase(it);
    QJsonObject a = ahead.answer;
    const QString queue = a.value("queue_id").toString();
    // Its queue took events before the request said which it wants and in
    // what form: messages and presences come the same to every client, the
    // other kinds take the client's capabilities.
    const QJsonValue types = jsonParam(r, QStringLiteral("event_types"));
    bool fits = true;
    for (const QString& type : _chat->pendingTypes(queue)) {
        // Each kind of event waiting in the queue must be one that looks the same to every client
        // and that the request asked for. With event_types ["message"], a waiting presence makes
        // the answer unfit; without a list, both kinds are accepted.
        fits = fits && (type == QLatin1String("message") || type == QLatin1String("presence")) &&
               (!types.isArray() || types.toArray().contains(type));
    }
    if (!fits || _chat->expired(queue) || _clock.monotonicMs() - ahead.madeMs > aheadForMs) {
        // Not as the request would have it, or nobody came for it in time: its
        // queue is let go rather than handing over what piled up in it.
        if (!_chat->expired(queue)) _chat->expireQueue(queue);
        // Without its owner entry, pushTo() no longer writes to the old queue. The caller then
        // makes a new answer, which opens another one.
        _queueOwners.remove(queue);
        return std::nullopt;
    }
    // What changed since came to its queue; the clock and the seeded people's
    // presences, which change without events, are as of now.
    a.insert("server_timestamp", double(_clock.nowMs()) / 1000.0);
    a.insert("presences", _chat->presences());
    if (a.contains("presence_last_update_id"))
        a.insert("presence_last_update_id", _chat->presenceSequence());
    return a;
}

QJsonObject DevNetwork::answerFor(const User& me) {
    // The double opens the queue and describes the realm; what is the member's
    // own is put in here.
    QJsonObject a = _chat->registerAnswer(me.id);
    // pushTo() and pushToAll() reach a client only through this entry, so it is made as soon as
    // the queue exists.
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
    a.insert("avatar_url", ChatServerDouble::avatarPath(me.id));
    a.insert("server_timestamp", double(_clock.nowMs()) / 1000.0);

    QJsonArray subscriptions;
    for (const QJsonValue& s : a.value("subscriptions").toArray()) {
        const Stream* stream = streamById(s.toObject().value("stream_id").toInteger());
        // The double lists the streams it knows; those that are gone or that the member is not in
        // are left out.
        if (!stream || !stream->has(me.id)) continue;
        // As they are now: people who signed up since are in them.
        QJsonObject sub = s.toObject();
        sub.insert("subscribers", subscriberIds(*stream));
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
    const QString mention = QStringLiteral("@**") + me.name + QStringLiteral("**");
    // Whether the member is in a stream, asked once per stream rather than per message.
    QHash<qint64, bool> inStream;
    for (const auto& [id, m] : _messages) {
        if (m.isStream) {
            auto in = inStream.constFind(m.streamId);
            if (in == inStream.constEnd()) in = inStream.insert(m.streamId, canSee(m, me.id));
            if (!*in) continue;
        } else if (!canSee(m, me.id)) {
            continue;
        }
        if (!m.isStream) {
            QList<qint64> others = m.members;
            others.removeAll(me.id);
            // The key is the other members, so a note to oneself has an empty list. A new key
            // starts at 0, and the largest message id seen is kept, read messages included: this
            // comes before the test for unread ones.
            recent[others] = std::max(recent[others], id);
        }
        if (m.readBy.contains(me.id)) continue;
        ++count;
        if (m.senderId != me.id && m.raw.contains(mention)) mentions.append(id);
        if (m.isStream) {
            byTopic[{m.streamId, m.topic}].append(id);
        } else if (m.members.size() <= 2) {
            // With one other person the key is that person. In a conversation with oneself nobody
            // is left after the removal, and the member's own id is used.
            QList<qint64> others = m.members;
            others.removeAll(me.id);
            byPerson[others.isEmpty() ? me.id : others.first()].append(id);
        } else {
            // Groups are keyed by all members, the reader included. sendMessage() stores them
            // sorted, so the same people always come to the same key.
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
        // The ids are joined in the order they are stored, so a group of 1, 4 and 9 is "1,4,9".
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
    // The last id given out, even if that message has been deleted since or the member cannot see
    // it.
    a.insert("max_message_id", _nextMessageId - 1);
    return a;
}

HttpAnswer DevNetwork::written(const QJsonObject& answer) {
    // Written as HttpAnswer::json writes an object, a member at a time.
    QList<QByteArray> texts;
    // Two for the braces, and one for each member's comma. The last member has none, so the count
    // is one more than needed: texts of 5 and 7 bytes count 16 and make 15.
    qsizetype size = 2;
    for (auto it = answer.constBegin(); it != answer.constEnd(); ++it) {
        texts.append(memberText(it.key(), it.value()));
        size += texts.last().size() + 1;
    }
    // An empty JSON answer supplies the status and headers; only its body is replaced.
    HttpAnswer a = HttpAnswer::json(QJsonObject());
    a.body.clear();
    // The two calls below are given the buffer's address, so it has to be reserved before them.
    // The appends stay within the size counted above; growing past it would move the text to
    // another buffer.
    a.body.reserve(size);
    // A register answer is megabytes: its pages are mapped in one go.
    preferLargePages(a.body.data(), size_t(size));
    mapPagesNow(a.body.data(), size_t(size));
    a.body.append('{');
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0) a.body.append(',');
        a.body.append(texts.at(i));
    }
    a.body.append('}');
    return a;
}

QByteArray DevNetwork::memberText(const QString& key, const QJsonValue& value) {
    Written& w = _written[key];
    // One text is kept for each key, with the value it was made from, and used again while that
    // value is equal. The test for a null text covers the first use: a fresh entry's value is null
    // and would otherwise count as the text of a null member.
    if (w.text.isNull() || value != w.from) {
        w.from = value;
        // An object of one member, without its braces.
        const QByteArray one = HttpAnswer::json(QJsonObject{{key, value}}).body;
        // {"a":1} becomes "a":1, which written() can put between its own braces and commas.
        w.text = one.mid(1, one.size() - 2);
    }
    return w.text;
}

HttpAnswer DevNetwork::getMessages(const User& me, const HttpRecord& r) const {
    std::optional<qint64> streamId;
    std::optional<QString> topic;
    std::optional<QList<qint64>> dm;
    bool starred = false;
    bool mentioned = false;
    QString search;
    // Without a narrow the list is empty and the member's whole history matches. The conditions
    // collected here all have to hold together.
    for (const QJsonValue& item : jsonParam(r, QStringLiteral("narrow")).toArray()) {
        const QJsonObject op = item.toObject();
        const QString name = op.value("operator").toString();
        const QJsonValue operand = op.value("operand");
        if (name == QLatin1String("stream") || name == QLatin1String("channel")) {
            const Stream* s = operand.isDouble() ? streamById(operand.toInteger())
                                                 : streamByName(operand.toString());
            // An unknown channel becomes -1, which no message has, so the answer is an empty list
            // and not an error.
            streamId = s ? s->id : -1;
        } else if (name == QLatin1String("topic")) {
            topic = operand.toString();
        } else if (name == QLatin1String("dm") || name == QLatin1String("pm-with")) {
            const std::optional<QList<qint64>> people = peopleOf(operand);
            if (!people) return bad(QStringLiteral("Invalid user ID"));
            QList<qint64> ids = *people;
            // The reader is added, and the ids are sorted without doubles, because the list is
            // compared whole with a message's members. Asked by 1 for [3, 2], it looks for exactly
            // [1, 2, 3], not for larger groups with the same people in them.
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
    // A missing or unreadable number becomes 0, as does a negative one, so the arithmetic below
    // needs no further care about signs.
    const qint64 numBefore = std::max(0LL, param(r, QStringLiteral("num_before")).toLongLong());
    const qint64 numAfter = std::max(0LL, param(r, QStringLiteral("num_after")).toLongLong());
    if (numBefore + numAfter > 5000)
        return bad(QStringLiteral("Too many messages requested (maximum 5000)."));
    // Both switches are on unless the request says "false", so leaving them out gives the anchor
    // message and rendered HTML.
    const bool includeAnchor = param(r, QStringLiteral("include_anchor")) != QLatin1String("false");
    const bool markdown = param(r, QStringLiteral("apply_markdown")) != QLatin1String("false");

    const QStringList terms = searchTerms(search);
    QList<const Msg*> matching;  // by id, as the store keeps them
    for (const auto& [id, m] : _messages) {
        if (!canSee(m, me.id)) continue;
        if (streamId && (!m.isStream || m.streamId != *streamId)) continue;
        if (topic && (!m.isStream || m.topic.compare(*topic, Qt::CaseInsensitive) != 0)) continue;
        if (dm && (m.isStream || m.members != *dm)) continue;
        if (starred && !m.starredBy.contains(me.id)) continue;
        if (mentioned && !flagsFor(m, me.id).contains(QStringLiteral("mentioned"))) continue;
        if (!terms.isEmpty() && !matchesTerms(m.raw, m.topic, terms)) continue;
        matching.append(&m);
    }

    // The anchor: a message id, or where the server is told to find one.
    const QString anchorText = param(r, QStringLiteral("anchor"));
    constexpr qint64 largerThanAny = 10000000000000000LL;
    qint64 anchor = largerThanAny;
    if (anchorText == QLatin1String("oldest")) {
        anchor = 0;
    } else if (anchorText == QLatin1String("first_unread")) {
        // The search is in the messages that passed the narrow, so this is the first unread one of
        // the conversation asked for. If all are read, the anchor stays above every id and the
        // newest messages come back.
        const auto unread = std::find_if(matching.cbegin(), matching.cend(),
                                         [&](const Msg* m) { return !m->readBy.contains(me.id); });
        if (unread != matching.cend()) anchor = (*unread)->id;
    } else if (!anchorText.isEmpty() && anchorText != QLatin1String("newest")) {
        bool number = false;
        anchor = anchorText.toLongLong(&number);
        if (!number) return bad(QStringLiteral("Invalid anchor"));
    }
    // Up to num_before below the anchor, the anchor itself where asked and
    // found, and up to num_after above it.
    const auto firstAtAnchor =
        std::lower_bound(matching.cbegin(), matching.cend(), anchor,
                         [](const Msg* m, qint64 value) { return m->id < value; });
    // With the ids 10, 20, 30, 40, anchor 20 and one message wanted on each side, below is 1,
    // aboveFrom is 2 and above is 2. The answer is 10, 20, 30; found_oldest holds as 1 <= 1, and
    // found_newest does not as 2 > 1.
    const qsizetype below = firstAtAnchor - matching.cbegin();
    const bool anchorHere = firstAtAnchor != matching.cend() && (*firstAtAnchor)->id == anchor;
    // An anchor that matches is stepped over even when it was not asked for, so it cannot come
    // back as the first message after itself.
    const qsizetype aboveFrom = below + (anchorHere ? 1 : 0);
    const qsizetype above = matching.size() - aboveFrom;
    QJsonArray out;
    const auto add = [&](const Msg* m) {
        QJsonObject o = messageJson(*m, me.id);
        if (!markdown) withMarkdown(o, m->raw);
        out.append(o);
    };
    // The start is held at 0 when fewer messages lie below than were asked for. The three parts
    // are added in this order, so the result runs from the oldest to the newest.
    for (qsizetype i = std::max<qsizetype>(0, below - numBefore); i < below; ++i)
        add(matching.at(i));
    if (anchorHere && includeAnchor) add(matching.at(below));
    for (qsizetype i = aboveFrom; i < std::min<qsizetype>(matching.size(), aboveFrom + numAfter);
         ++i) {
        add(matching.at(i));
    }
    return ok({{"messages", out},
               {"anchor", anchor},
               {"found_anchor", anchorHere && includeAnchor},
               {"found_oldest", below <= numBefore},
               {"found_newest", above <= numAfter},
               {"history_limited", false}});
}

std::optional<QList<qint64>> DevNetwork::peopleOf(const QJsonValue& operand) const {
    // Ids, or e-mail addresses: a list of either, or one text of addresses
    // joined by commas.
    QJsonArray items = operand.toArray();
    if (operand.isString()) {
        for (const QString& email : operand.toString().split(u',', Qt::SkipEmptyParts))
            items.append(email.trimmed());
    } else if (operand.isDouble()) {
        items.append(operand);
    }
    QList<qint64> ids;
    for (const QJsonValue& item : std::as_const(items)) {
        const User* u = item.isDouble() ? userById(item.toInteger()) : userByEmail(item.toString());
        // One unknown person fails the whole look-up. An empty list is a different result: nobody
        // was named, and getMessages() then narrows to the member alone.
        if (!u) return std::nullopt;
        ids.append(u->id);
    }
    return ids;
}

void DevNetwork::deliver(const Msg& stored, const QString& senderQueue, const QString& localId) {
    QSet<qint64> listening;
    for (auto it = _queueOwners.constBegin(); it != _queueOwners.constEnd(); ++it) {
        listening.insert(it.value());
    }
    for (qint64 user : recipientsOf(stored)) {
        if (!listening.contains(user)) continue;
        // The event is made for each recipient, because the flags differ from reader to reader.
        const QJsonObject event{{"type", "message"},
                                {"message", messageJson(stored, user)},
                                {"flags", flagsFor(stored, user)}};
        // Everybody but the sender gets the plain event, and so does the sender when the client
        // gave no local id. Only the remaining case has to look at the queues one by one.
        if (user != stored.senderId || localId.isEmpty()) {
            pushTo(user, event);
            continue;
        }
        // As the server does for the sending client's own queue only.
        for (auto it = _queueOwners.constBegin(); it != _queueOwners.constEnd(); ++it) {
            if (it.value() != user) continue;
            QJsonObject told = event;
            // The local id goes back to the client that sent the message, so it can match its own
            // copy. The sender's other clients get the event without it.
            if (it.key() == senderQueue) told.insert("local_message_id", localId);
            _chat->pushEvent(told, it.key());
        }
    }
}

void DevNetwork::postDirect(qint64 from, const QList<qint64>& members, const QString& markdown) {
    Msg m;
    m.senderId = from;
    m.timestamp = nowSeconds();
    m.raw = markdown;
    m.isStream = false;
    // Used as given: the list has to hold the sender and be sorted, as sendMessage() makes it, or
    // a narrow to these people does not find the message. The voice service is not told of
    // messages posted here.
    m.members = members;
    const qint64 id = store(m);
    Q_EMIT said(QStringLiteral("message %1 from user %2: %3").arg(id).arg(from).arg(markdown));
    deliver(_messages[id]);
}

HttpAnswer DevNetwork::sendMessage(const User& me, const HttpRecord& r) {
    Msg m;
    m.senderId = me.id;
    m.timestamp = nowSeconds();
    m.raw = param(r, QStringLiteral("content"));
    if (m.raw.trimmed().isEmpty()) return bad(QStringLiteral("Message must not be empty"));
    const QString type = param(r, QStringLiteral("type"));
    if (type == QLatin1String("stream") || type == QLatin1String("channel")) {
        // As the server reads "to" of a channel message: an id or a name, either
        // plain or JSON, or a JSON list of exactly one of them.
        const QString text = param(r, QStringLiteral("to"));
        QJsonParseError parse;
        const QJsonDocument doc = QJsonDocument::fromJson("[" + text.toUtf8() + "]", &parse);
        // Text that is not JSON is itself the name. So general and "general" in quotation marks
        // both name a channel, 7 and [7] mean the id 7, and a channel whose name is 7 has to be
        // sent in quotation marks.
        QJsonValue to = parse.error == QJsonParseError::NoError && doc.array().size() == 1
                            ? doc.array().at(0)
                            : QJsonValue(text);
        if (to.isArray()) {
            if (to.toArray().size() != 1)
                return bad(QStringLiteral("Expected exactly one channel"));
            to = to.toArray().at(0);
        }
        if (!to.isDouble() && !to.isString()) {
            return bad(QStringLiteral("Invalid data type for channel"));
        }
        const Stream* s = to.isDouble() ? streamById(to.toInteger()) : streamByName(to.toString());
        if (!s) return bad(QStringLiteral("Channel does not exist"));
        if (!s->has(me.id)) {
            return bad(QStringLiteral("Not authorized to send to channel '%1'").arg(s->name));
        }
        m.streamId = s->id;
        m.topic = topicParam(r);
        if (m.topic.isEmpty()) return bad(QStringLiteral("Topic can't be empty!"));
    } else if (type == QLatin1String("private") || type == QLatin1String("direct")) {
        m.isStream = false;
        // The sender is in the list from the start, so a message to oneself ends up with a single
        // member.
        QList<qint64> members{me.id};
        // A JSON list of ids or addresses, or addresses joined by commas.
        QJsonArray to = jsonParam(r, QStringLiteral("to")).toArray();
        if (to.isEmpty()) {
            for (const QString& email :
                 param(r, QStringLiteral("to")).split(u',', Qt::SkipEmptyParts))
                to.append(email.trimmed());
        }
        for (const QJsonValue& item : std::as_const(to)) {
            const User* u =
                item.isDouble() ? userById(item.toInteger()) : userByEmail(item.toString());
            if (!u)
                return bad(QStringLiteral("Invalid user ID %1").arg(item.toVariant().toString()));
            members.append(u->id);
        }
        // Sorted and without doubles, one set of people has one form whoever writes: 1 writing to
        // [9, 4] and 9 writing to [1, 4] both give [1, 4, 9].
        std::sort(members.begin(), members.end());
        members.erase(std::unique(members.begin(), members.end()), members.end());
        m.members = members;
    } else {
        return bad(QStringLiteral("Invalid message type"));
    }
    const qint64 id = store(m);
    // The reference is used until the end of the method, though the voice service may store
    // another message meanwhile through postDirect(). A standard map leaves its elements in place
    // when others are added.
    Msg& stored = _messages[id];
    Q_EMIT said(QStringLiteral("message %1 from %2: %3").arg(id).arg(me.email, stored.raw));
    deliver(stored, param(r, QStringLiteral("queue_id")), param(r, QStringLiteral("local_id")));
    // Told after the delivery, so whatever the service posts in reply reaches the queues behind
    // the message that caused it. Channel messages are not passed on.
    if (!stored.isStream) _voice->heard(me.id, stored.members, stored.raw);
    // A link gets its preview after the message, as a new rendering only.
    static const QRegularExpression link(QStringLiteral("https?://[^\\s<>\"]+"));
    if (const auto found = link.match(stored.raw); found.hasMatch()) {
        const QString url = found.captured(0);
        // Only the first link gets a preview. It is added to the rendering and not to the raw
        // text, so an edit, which renders the raw text again, drops it.
        stored.rendered += QStringLiteral(
                               "<div class=\"message_embed\"><div class=\"data-container\">"
                               "<div class=\"message_embed_title\"><a href=\"%1\">%2</a>"
                               "</div></div></div>")
                               .arg(url.toHtmlEscaped(), QUrl(url).host().toHtmlEscaped());
        QJsonObject preview{{"type", "update_message"},       {"message_id", id},
                            {"message_ids", QJsonArray{id}},  {"user_id", QJsonValue()},
                            {"rendering_only", true},         {"rendered_content", stored.rendered},
                            {"edit_timestamp", nowSeconds()}, {"flags", QJsonArray()}};
        pushToAll(recipientsOf(stored), preview);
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
        // Messages that do not exist or are hidden from the member are passed over; the answer
        // lists only the ids that were really handled.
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
    QJsonObject event{{"type", "update_message_flags"},
                      {"op", op},
                      {"operation", op},
                      {"flag", flag},
                      {"messages", changed},
                      {"all", false}};
    if (op == QLatin1String("remove") && flag == QLatin1String("read")) {
        // Where each message is, so the client can count it again.
        QJsonObject details;
        for (const QJsonValue& id : std::as_const(changed)) {
            // The ids come from the loop above, which found each of them, so this look-up cannot
            // fail.
            const Msg& m = _messages.at(id.toInteger());
            QJsonObject d;
            if (m.isStream) {
                d = {{"type", "stream"}, {"stream_id", m.streamId}, {"topic", m.topic}};
            } else {
                QJsonArray others;
                for (qint64 u : m.members) {
                    // The member is left out of the list; for a note to oneself it is therefore
                    // empty.
                    if (u != me.id) others.append(u);
                }
                d = {{"type", "private"}, {"user_ids", others}};
            }
            if (flagsFor(m, me.id).contains(QStringLiteral("mentioned")))
                d.insert("mentioned", true);
            details.insert(QString::number(m.id), d);
        }
        event.insert("message_details", details);
    }
    // Flags are private, so only the member's own queues hear of the change, the one of the asking
    // client among them.
    pushTo(me.id, event);
    return ok({{"messages", changed}});
}

HttpAnswer DevNetwork::typing(const User& me, const HttpRecord& r) {
    const QString type = param(r, QStringLiteral("type"));
    QJsonObject event{{"type", "typing"},
                      {"op", param(r, QStringLiteral("op"))},
                      {"sender", QJsonObject{{"user_id", me.id}, {"email", me.email}}}};
    QList<qint64> to;
    if (type == QLatin1String("stream") || type == QLatin1String("channel")) {
        // Servers before level 215 named the channel in a one-item "to" list.
        const QList<qint64> named = idsOf(jsonParam(r, QStringLiteral("to")));
        // A stream_id is used when it is present, even if it names no channel; the list is looked
        // at only without one.
        const Stream* s = hasParam(r, QStringLiteral("stream_id"))
                              ? streamById(param(r, QStringLiteral("stream_id")).toLongLong())
                          : named.isEmpty() ? nullptr
                                            : streamById(named.first());
        if (!s) return bad(QStringLiteral("Invalid channel ID"));
        event.insert("message_type", "stream");
        event.insert("stream_id", s->id);
        event.insert("topic", param(r, QStringLiteral("topic")));
        to = s->subscribers;
    } else {
        QJsonArray recipients;
        to = idsOf(jsonParam(r, QStringLiteral("to")));
        // The sender belongs to the recipients named in the event but does not get the event: they
        // are taken off the list again before it is sent.
        to.append(me.id);
        for (qint64 id : to) {
            if (const User* u = userById(id))
                recipients.append(QJsonObject{{"user_id", id}, {"email", u->email}});
        }
        // Clients of older levels know this kind as "private", so the word follows the level the
        // double is set to.
        event.insert("message_type", _chat->featureLevel() >= 215 ? "direct" : "private");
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
        // Only fields in the request go into the event. An empty value is passed on and clears the
        // field; a missing one leaves it as it is. The method stores nothing, so the change
        // reaches only the queues open now.
        if (hasParam(r, name)) event.insert(name, param(r, name));
    }
    if (hasParam(r, QStringLiteral("away"))) {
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
    // A message the member may not see gets the same answer as one that does not exist.
    if (it == _messages.end() || !canSee(it->second, me.id)) {
        return bad(QStringLiteral("Invalid message(s)"));
    }
    Msg& m = it->second;
    // Copied before anything changes, so the people who could see the message before a deletion or
    // a move are the ones told about it.
    const QList<qint64> audience = recipientsOf(m);
    if (reactions) {
        const bool add = r.method == "POST";
        const QString name = param(r, QStringLiteral("emoji_name"));
        if (name.isEmpty()) return bad(QStringLiteral("Missing 'emoji_name' argument"));
        QString code = param(r, QStringLiteral("emoji_code"));
        QString type = param(r, QStringLiteral("reaction_type"));
        if (type.isEmpty()) type = QStringLiteral("unicode_emoji");
        if (type == QLatin1String("realm_emoji")) {
            // Custom emoji are looked up by their code, which is the key in the double's list, and
            // the name has to belong to that same emoji.
            const QJsonObject emoji = _chat->realmEmoji().value(code).toObject();
            if (emoji.isEmpty()) return bad(QStringLiteral("Invalid custom emoji."));
            if (emoji.value("name").toString() != name)
                return bad(QStringLiteral("Invalid custom emoji name."));
        }
        // As the server does: the emoji is its type and code; the name only without a code.
        qsizetype found = -1;
        for (qsizetype i = 0; i < m.reactions.size(); ++i) {
            const QJsonObject x = m.reactions.at(i).toObject();
            // Only the member's own reactions count, so several people can react with the same
            // emoji while one person cannot do it twice.
            if (x.value("user_id").toInteger() != me.id) continue;
            const bool same = code.isEmpty() ? x.value("emoji_name").toString() == name
                                             : x.value("emoji_code").toString() == code &&
                                                   x.value("reaction_type").toString() == type;
            if (same) found = i;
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
        // Rendered unless the markdown is asked for.
        QJsonObject message = messageJson(m, me.id);
        if (param(r, QStringLiteral("apply_markdown")) == QLatin1String("false"))
            withMarkdown(message, m.raw);
        return ok({{"message", message}, {"raw_content", m.raw}});
    }
    // Deleting and moving are open to the sender and to these staff roles. Changing the text is
    // stricter: the check further down lets only the sender through.
    const bool mayChange = m.senderId == me.id || me.role == Role::owner ||
                           me.role == Role::admin || me.role == Role::moderator;
    if (r.method == "DELETE") {
        if (!mayChange)
            return bad(QStringLiteral("You don't have permission to delete this message"));
        // The event is complete before the erase below, because m refers to the element that goes
        // away there. Its fields are not to be read after that.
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
    const QString newTopic = topicParam(r);
    if (content.isEmpty() && newTopic.isEmpty() && !hasParam(r, QStringLiteral("stream_id"))) {
        return bad(QStringLiteral("Nothing to change"));
    }
    if (!content.isEmpty()) {
        // A request can carry new text and a move together. The text comes first and is told in an
        // event of its own, with the flags worked out for each reader.
        if (m.senderId != me.id)
            return bad(QStringLiteral("You don't have permission to edit this message"));
        m.raw = content;
        m.rendered = render(content, _users);
        m.editedAt = nowSeconds();
        QJsonObject event{{"type", "update_message"},       {"message_id", id},
                          {"message_ids", QJsonArray{id}},  {"user_id", me.id},
                          {"rendering_only", false},        {"content", m.raw},
                          {"rendered_content", m.rendered}, {"edit_timestamp", *m.editedAt}};
        if (m.isStream) event.insert("stream_id", m.streamId);
        // Each hears their own flags: a mention the edit added or took away among them.
        for (qint64 user : audience) {
            event.insert("flags", flagsFor(m, user));
            pushToAll({user}, event);
        }
        Q_EMIT said(QStringLiteral("edited %1 by %2: %3").arg(id).arg(me.email, content));
    }
    // A move of the whole topic: to a new name, another channel, or both.
    const Stream* toStream = nullptr;
    if (hasParam(r, QStringLiteral("stream_id"))) {
        toStream = streamById(param(r, QStringLiteral("stream_id")).toLongLong());
        if (!toStream) return bad(QStringLiteral("Invalid channel ID"));
    }
    // Naming the channel the message is already in is not a move, so the event then carries no new
    // channel.
    const bool newChannel = toStream && m.isStream && toStream->id != m.streamId;
    if (m.isStream && (!newTopic.isEmpty() || newChannel)) {
        if (!mayChange)
            return bad(QStringLiteral("You don't have permission to edit this message"));
        // Without a word on it the server moves the one message.
        QString mode = param(r, QStringLiteral("propagate_mode"));
        if (mode.isEmpty()) mode = QStringLiteral("change_one");
        if (mode != QLatin1String("change_one") && mode != QLatin1String("change_later") &&
            mode != QLatin1String("change_all")) {
            return bad(QStringLiteral("Invalid propagate_mode"));
        }
        // Old topic and channel are copied first: the loop below also changes m itself, and the
        // later messages are still compared with where it was.
        const QString old = m.topic;
        const qint64 fromStream = m.streamId;
        const QString topic = newTopic.isEmpty() ? old : newTopic;
        QJsonArray moved;
        for (auto& [otherId, other] : _messages) {
            const bool inTopic = other.isStream && other.streamId == fromStream &&
                                 other.topic.compare(old, Qt::CaseInsensitive) == 0;
            // With the topic's messages 10, 20 and 30 and a request for 20, change_one moves 20,
            // change_later moves 20 and 30, and change_all moves all three. The topic is compared
            // without regard to case.
            const bool chosen = mode == QLatin1String("change_all")     ? true
                                : mode == QLatin1String("change_later") ? otherId >= id
                                                                        : otherId == id;
            if (inTopic && chosen) {
                other.topic = topic;
                if (newChannel) other.streamId = toStream->id;
                moved.append(otherId);
            }
        }
        QJsonObject event{
            {"type", "update_message"}, {"message_id", id},        {"message_ids", moved},
            {"user_id", me.id},         {"rendering_only", false}, {"stream_id", fromStream},
            {"orig_subject", old},      {"propagate_mode", mode},  {"edit_timestamp", nowSeconds()},
            {"flags", QJsonArray()}};
        // stream_id and orig_subject say where the messages were; a new place is named only for
        // what the request changes, so a client can tell a rename from a move.
        if (!newTopic.isEmpty()) event.insert("subject", topic);
        if (newChannel) event.insert("new_stream_id", toStream->id);
        QList<qint64> everyone = audience;
        if (newChannel) {
            for (qint64 u : toStream->subscribers) {
                // Members of the new channel hear of the move as well. Someone in both channels
                // must be listed once, or the event would reach them twice.
                if (!everyone.contains(u)) everyone.append(u);
            }
        }
        pushToAll(everyone, event);
    }
    return ok();
}

HttpAnswer DevNetwork::topics(const User& me, qint64 streamId) const {
    const Stream* s = streamById(streamId);
    if (!s || !s->has(me.id)) return bad(QStringLiteral("Invalid channel ID"));
    std::map<QString, std::pair<QString, qint64>> newest;  // lower-cased name
    for (const auto& [id, m] : _messages) {
        // Topics that differ only in case are one entry. Messages come in rising id order, so each
        // one replaces the last: "Maps" at 5 and "maps" at 9 leave "maps" with 9.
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
            // erase() gives back the next element, since the erased one's iterator can no longer
            // be moved on.
            it = _messages.erase(it);
        } else {
            ++it;
        }
    }
    // If nothing matched, there is no event to send, and the request still succeeds.
    if (!gone.isEmpty()) {
        pushToAll(s->subscribers, QJsonObject{{"type", "delete_message"},
                                              {"message_ids", gone},
                                              {"message_type", "stream"},
                                              {"stream_id", streamId},
                                              {"topic", topic}});
    }
    // Everything is removed within this one request, so there is no rest for a client to ask for
    // again.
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
        // An unknown address and a wrong key get the same answer. The user's password is not asked
        // for here: the chat API key stands for the account.
        if (!u || u->apiKey != form.queryItemValue(QStringLiteral("api_key"), QUrl::FullyDecoded)) {
            ex->respond(accountError(QStringLiteral("Unknown account."), 403));
            return;
        }
        // Each login makes a new session and leaves earlier ones in place, so several clients of
        // one person can be signed in together.
        const QByteArray session = "dev-session-" + QByteArray::number(++_sessionCounter);
        _sessions.insert(session, u->id);
        // The answer is a redirect that carries the cookie; a client has to take the cookie from
        // this first answer.
        ex->respond(HttpAnswer::text("", 302)
                        .with("Location", "/")
                        .with("Set-Cookie", kSessionName + '=' + session + "; Path=/; HttpOnly"));
    });
    h.handle("GET", AccountServiceDouble::streamPath, [this](const ExchangePtr& ex) {
        if (!sessionUser(ex->request())) {
            ex->respond(accountError(QStringLiteral("not signed in"), 401));
            return;
        }
        // Kept open after the greeting, which says who plays what, with only
        // keep-alives after it.
        ex->beginStream(200,
                        {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}});
        _http->adoptStream(ex);
        // The entries do not keep their exchanges alive, so those of closed connections expire.
        // They are swept out here, when a new stream opens, which keeps the list from growing with
        // every reconnection.
        _liveStreams.removeIf([](const auto& open) { return open.second.expired(); });
        _liveStreams.append({sessionUser(ex->request())->id, ex});
        QJsonObject games;
        for (auto it = _games.cbegin(); it != _games.cend(); ++it) {
            games.insert(QString::number(it.key()), it.value());
        }
        const QJsonObject hello{{"presence", QJsonObject{{"app", QJsonArray()}, {"game", games}}}};
        // A server-sent event is a set of named lines ended by an empty one, so without the two
        // line breaks a client would go on waiting for the rest.
        ex->write("event: hello\ndata: " + QJsonDocument(hello).toJson(QJsonDocument::Compact) +
                  "\n\n");
    });
    h.on("GET", QStringLiteral("/api/auth/signup/platforms"),
         accountOk({{"enabled", true}, {"invite_required", false}}));
    h.handle("POST", QStringLiteral("/api/auth/signup"),
             [this](const ExchangePtr& ex) { ex->respond(signUp(ex->request())); });
}

void DevNetwork::tellLive(qint64 userId, const QString& event, const QJsonObject& data) {
    // Compact JSON has no line breaks, which matters here: a break would end the "data" line and
    // cut the event's text.
    const QByteArray text = "event: " + event.toUtf8() +
                            "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) +
                            "\n\n";
    for (const auto& [user, open] : std::as_const(_liveStreams)) {
        // The lock fails once an exchange is gone, and an exchange that still exists may already
        // be closed; both are passed over. All open streams of the user get the event.
        const ExchangePtr ex = open.lock();
        if (user == userId && ex && ex->isOpen()) ex->write(text);
    }
}

void DevNetwork::routeSite() {
    // The build that runs here, so the updater finds itself current and never
    // downloads anything from the local network.
    _http->on("GET", QStringLiteral("/app/linux/latest.json"),
              HttpAnswer::json(
                  QJsonObject{{"versionCode", 28}, {"versionName", "0.2.68"}, {"notes", ""}}));
}

HttpAnswer DevNetwork::signUp(const HttpRecord& r) {
    const QJsonObject body = r.json().toObject();
    const QString email = body.value("email").toString().trimmed().toLower();
    const QString verification = body.value("verification_id").toString();
    // The two steps of a sign-up share this path and are told apart by the verification id: with
    // one, the code is checked and the account made; without one, the details are checked and a
    // code is given out.
    if (!verification.isEmpty()) {
        const auto it = _signups.find(verification);
        if (it == _signups.end()) {
            return accountError(QStringLiteral("That sign-up has expired. Start again."), 400);
        }
        // A wrong code leaves the sign-up waiting, so it can be tried again with the same id.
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
        // Copied before the entry is erased, because the account is made from it. The same id
        // cannot be used again.
        const Pending p = *it;
        _signups.erase(it);
        // Checked again although the first step did so: two sign-ups with one address can wait at
        // the same time, and the first to be confirmed takes it.
        if (userByEmail(p.email)) {
            return accountError(QStringLiteral("That email already has an account."), 409);
        }
        const User& u = addUser(p.name, p.email, Role::member, false, p.password);
        for (Stream& s : _streams) {
            if (s.name == QLatin1String("staff")) continue;
            // New people join every channel but "staff". The id goes at the end of the list and
            // into the set as well, which is all that subscriberIds() and has() need, without a
            // new index.
            s.subscribers.append(u.id);
            s.members.insert(u.id);
        }
        QList<qint64> everyone;
        for (const User& other : _users) everyone.append(other.id);
        const QJsonObject person{{"user_id", u.id},
                                 {"full_name", u.name},
                                 {"email", u.email},
                                 {"is_bot", false},
                                 {"avatar_url", ChatServerDouble::avatarPath(u.id)}};
        pushToAll(everyone, QJsonObject{{"type", "realm_user"}, {"op", "add"}, {"person", person}});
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
    // The number lies between 0 and 999999 and is filled up with zeros to six digits, so 42
    // becomes "000042". It has to be compared as text for those zeros to count.
    const QString code = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6,
                                                  10, QLatin1Char('0'));
    _signups.insert(id, Pending{email, name, password, code});
    // The local stand-in for the e-mail the real network sends.
    Q_EMIT said(QStringLiteral("sign-up code for %1: %2").arg(email, code));
    // "ok" is false because there is no account yet; "verify" and the id tell the client to come
    // back with the code.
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
        // The ids are made from the server's place, so they stay the same between requests. The
        // first server gets categories from 101 and channels from 1001, another one categories
        // from 201 and channels from 2001.
        qint64 categoryId = server.slug == servers[0].slug ? 100 : 200;
        qint64 channelId = categoryId * 10;
        int position = 0;
        const auto category = [&](const QString& name, const QList<QString>& names) {
            ++categoryId;
            categories.append(
                QJsonObject{{"id", categoryId}, {"name", name}, {"position", position++}});
            int at = 0;
            // A channel's position starts at 0 in each category, while its id goes on counting
            // through the whole server.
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
    // An unknown slug gives empty lists here, which accountRoute() turns into a 404.
    return {
        {"ok", true}, {"categories", categories}, {"channels", channels}, {"can_manage", false}};
}

HttpAnswer DevNetwork::friendLists(const User& me) const {
    const auto person = [this](qint64 id) {
        const User* u = userById(id);
        return QJsonObject{{"user_id", id}, {"full_name", u ? u->name : QString()}};
    };
    // In id order, so that lists keep their places between loads.
    QList<qint64> friends, incoming, outgoing, blocked;
    for (const auto& [a, b] : _friendships) {
        // A friendship is stored once for both people, so the member can be on either side.
        // Requests and blocks have a direction, from the first id to the second.
        if (a == me.id) friends.append(b);
        if (b == me.id) friends.append(a);
    }
    for (const auto& [from, to] : _requests) {
        if (to == me.id) incoming.append(from);
        if (from == me.id) outgoing.append(to);
    }
    for (const auto& [by, whom] : _blocks) {
        if (by == me.id) blocked.append(whom);
    }
    const auto array = [&person](QList<qint64> ids) {
        std::sort(ids.begin(), ids.end());
        QJsonArray out;
        for (qint64 id : ids) out.append(person(id));
        return out;
    };
    return accountOk({{"friends", array(friends)},
                      {"incoming", array(incoming)},
                      {"outgoing", array(outgoing)},
                      {"blocked", array(blocked)}});
}

HttpAnswer DevNetwork::friendAction(const User& me, const QString& action, const HttpRecord& r) {
    const QJsonObject body = r.json().toObject();
    const User* other = nullptr;
    // An e-mail address is used whenever the body has one, even if a user id is there as well. A
    // bot is treated like an unknown person below.
    if (body.contains("email"))
        other = userByEmail(body.value("email").toString());
    else
        other = userById(body.value("user_id").toInteger());
    if (!other || other->bot)
        return accountError(QStringLiteral("No account found for that member."), 404);
    const qint64 them = other->id;
    if (them == me.id) return accountError(QStringLiteral("That's you."), 400);
    const std::pair<qint64, qint64> pair{std::min(me.id, them), std::max(me.id, them)};
    if (action == QLatin1String("request")) {
        if (_friendships.contains(pair))
            return accountError(QStringLiteral("You're already friends."), 400);
        // A block in either direction refuses the request. This is asked before the other's own
        // request is looked at, so that one cannot turn into a friendship either.
        if (_blocks.contains({me.id, them}) || _blocks.contains({them, me.id})) {
            return accountError(QStringLiteral("You can't send this member a request."), 403);
        }
        // A request to someone who asked first makes friends at once.
        if (_requests.remove({them, me.id})) {
            _friendships.insert(pair);
        } else {
            _requests.insert({me.id, them});
        }
        return accountOk();
    }
    if (action == QLatin1String("accept")) {
        if (!_requests.remove({them, me.id}))
            return accountError(QStringLiteral("No request from that member."), 404);
        _friendships.insert(pair);
        return accountOk();
    }
    if (action == QLatin1String("remove")) {
        // One action ends a friendship, takes back a request and turns one down. It succeeds even
        // if there was nothing to remove.
        _friendships.remove(pair);
        _requests.remove({me.id, them});
        _requests.remove({them, me.id});
        return accountOk();
    }
    if (action == QLatin1String("block")) {
        // A block also ends the friendship and any request between the two. Unblocking takes away
        // only the block; to be friends again, somebody has to ask anew.
        _friendships.remove(pair);
        _requests.remove({me.id, them});
        _requests.remove({them, me.id});
        _blocks.insert({me.id, them});
        return accountOk();
    }
    if (action == QLatin1String("unblock")) {
        _blocks.remove({me.id, them});
        return accountOk();
    }
    return accountError(QStringLiteral("Unknown friend action."), 404);
}

QJsonArray DevNetwork::friendsPlaying(const User& me) const {
    QJsonArray out;
    QList<qint64> ids = _onServers.keys();
    // Sorted so that the same people come in the same order at each request.
    std::sort(ids.begin(), ids.end());
    for (qint64 id : ids) {
        if (!_friendships.contains({std::min(me.id, id), std::max(me.id, id)})) continue;
        const auto [server, label] = _onServers.value(id);
        out.append(QJsonObject{{"zulip_user_id", id}, {"server", server}, {"label", label}});
    }
    return out;
}

HttpAnswer DevNetwork::accountRoute(const User& me, const HttpRecord& r) {
    const QString& path = r.path;
    const bool get = r.method == "GET";
    static const QRegularExpression layout(QStringLiteral("^/api/app/servers/([^/]+)/layout$"));
    if (const auto m = layout.match(path); m.hasMatch() && get) {
        const QString slug = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
        const QJsonObject l = layoutOf(slug);
        // layoutOf() has no error of its own: a known server always has the "Text Channels"
        // category, so a layout without categories means that no server has this slug.
        if (l.value("categories").toArray().isEmpty())
            return accountError(QStringLiteral("No such server."), 404);
        return HttpAnswer::json(l);
    }
    if (path == QLatin1String("/api/friends") && get) return friendLists(me);
    static const QRegularExpression friendOp(QStringLiteral("^/api/friends/([a-z]+)$"));
    if (const auto m = friendOp.match(path); m.hasMatch() && r.method == "POST") {
        return friendAction(me, m.captured(1), r);
    }
    if (path == QLatin1String("/api/community/game-presence") && get) {
        return accountOk({{"friends", friendsPlaying(me)}});
    }
    // Both paths answer alike for any method. Nothing is pending, so there is no acceptance to
    // store.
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
        // Brisko holds the owner rank, Mira a coloured rank; both wear badges,
        // so profile cards show roles and badges.
        const auto badge = [](const char* key, const char* label, const char* glyph,
                              const char* colour) {
            return QJsonObject{{"key", key}, {"label", label}, {"glyph", glyph}, {"color", colour}};
        };
        const QJsonObject members{
            {"2",
             QJsonObject{
                 {"rank", QJsonObject{{"key", "owner"}, {"label", "Owner"}, {"color", "OWNER"}}},
                 {"name_effect", "OWNER"}}},
            {"3",
             QJsonObject{{"rank", QJsonObject{{"key", "vip"}, {"label", "VIP"}, {"color", "AQUA"}}},
                         {"name_color", "AQUA"}}}};
        return accountOk(
            {{"members", members},
             {"badges",
              QJsonObject{
                  {"2", QJsonArray{badge("founder", "Founder", "crown", "#D3B15A"),
                                   badge("alpha_tester", "Alpha Tester", "alpha", "#3DFFA0")}},
                  {"3", QJsonArray{badge("streak_30", "30-Day Streak", "flame", "#FF9F43")}}}},
             {"showcase",
              QJsonObject{
                  {"3", QJsonArray{badge("raid_lead", "Raid Leader", "swords", "#4FA3FF"),
                                   badge("night_owl", "Night Owl", "hourglass", "#A77BFF")}}}}});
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
        // Kept as sent, without a check against the colours and effects on offer; the GET above
        // hands the choice back.
        _nameChoices.insert(me.id, {body.value("name_color"), body.value("name_effect")});
        return accountOk();
    }
    if (path == QLatin1String("/api/app/bug-report") && r.method == "POST") {
        // The first report gets "DEV-1". Only the description is kept, under that reference, which
        // other() needs to delete it.
        const QString ref = QStringLiteral("DEV-%1").arg(++_bugReportCounter);
        _bugReports.insert(ref, r.json().toObject().value("description").toString());
        return accountOk({{"ref", ref}, {"retention_days", 30}});
    }
    if (path == QLatin1String("/api/app/staff") && get) {
        return accountOk(
            {{"staff", QJsonArray{QJsonObject{{"user_id", 2}, {"role", "owner"}},
                                  QJsonObject{{"user_id", 3}, {"role", "moderator"}}}}});
    }
    // The services with an optional answer are asked in turn, and one without an answer leaves the
    // path to the next. A path that none of them takes ends in the 404 at the bottom.
    if (std::optional<HttpAnswer> games = _gaming->route(me.id, r)) return *games;
    if (DevLfg::owns(path)) return _lfg->route(me.id, me.role != Role::member, r);
    if (path.startsWith(QLatin1String("/api/mod/"))) {
        // The moderation service takes the role as text and knows these two; any other role is
        // passed as empty, which means none.
        const QString staffRole = me.role == Role::owner       ? QStringLiteral("owner")
                                  : me.role == Role::moderator ? QStringLiteral("moderator")
                                                               : QString();
        return _moderation->route(me.id, staffRole, r);
    }
    if (path == QLatin1String("/api/app/voice/act") && r.method == "POST") {
        // Moderators count as staff for voice actions, but not for the voice service's other paths
        // below, where only owners and admins do.
        const bool staff =
            me.role == Role::owner || me.role == Role::admin || me.role == Role::moderator;
        return _voice->act(me.id, staff, r.json().toObject());
    }
    if (auto voice = _voice->route(me.id, me.role == Role::owner || me.role == Role::admin, r))
        return *voice;
    if (auto rewards = _rewards->route(me.id, r)) return *rewards;
    return accountError(QStringLiteral("Not on the local network yet."), 404);
}

// Everything without a fixed route: paths with ids in them, the account
// service's paths, uploads and the website's pages.
void DevNetwork::other(const ExchangePtr& ex) {
    const HttpRecord& r = ex->request();
    const QString& path = r.path;
    if (path.startsWith(kApi + u'/')) {
        // A fixed path asked with a method it does not take.
        if (const auto methods = _methods.constFind(path); methods != _methods.constEnd()) {
            answer(ex, methodNotAllowed(*methods));
            return;
        }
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
        static const QRegularExpression stream(QStringLiteral("^/api/v1/streams/(\\d+)$"));
        // The patterns cover the whole path and do not overlap, so their order is free. A known
        // path with a wrong method gets a 405 here, and messageRoute() can then take what is
        // neither GET, DELETE nor a reaction for a PATCH.
        if (const auto m = message.match(path); m.hasMatch()) {
            const bool reactions = m.capturedLength(2) > 0;
            const bool allowed =
                reactions ? (r.method == "POST" || r.method == "DELETE")
                          : (r.method == "GET" || r.method == "PATCH" || r.method == "DELETE");
            answer(ex, allowed ? messageRoute(*me, r, m.captured(1).toLongLong(), reactions)
                       : reactions
                           ? methodNotAllowed({QStringLiteral("POST"), QStringLiteral("DELETE")})
                           : methodNotAllowed({QStringLiteral("GET"), QStringLiteral("PATCH"),
                                               QStringLiteral("DELETE")}));
        } else if (const auto t = topicList.match(path); t.hasMatch()) {
            answer(ex, r.method == "GET" ? topics(*me, t.captured(1).toLongLong())
                                         : methodNotAllowed({QStringLiteral("GET")}));
        } else if (const auto c = stream.match(path); c.hasMatch()) {
            answer(ex, r.method == "DELETE" ? archiveStream(*me, c.captured(1).toLongLong())
                                            : methodNotAllowed({QStringLiteral("DELETE")}));
        } else if (const auto d = deleteTopic.match(path); d.hasMatch()) {
            // The pattern above has the same name as the method and hides it, so the call goes
            // through this.
            answer(ex, r.method == "POST" ? this->deleteTopic(*me, r, d.captured(1).toLongLong())
                                          : methodNotAllowed({QStringLiteral("POST")}));
        } else {
            answer(ex, bad(QStringLiteral("Invalid API endpoint"), 404));
        }
        return;
    }
    static const QRegularExpression customEmoji(
        QStringLiteral("^/user_avatars/2/emoji/images/(\\d+)\\.png$"));
    if (const auto e = customEmoji.match(path); e.hasMatch() && r.method == "GET") {
        const bool known = _chat->realmEmoji().contains(e.captured(1));
        // Custom emoji need chat credentials, unlike the avatars below. An unknown emoji and a
        // missing sign-in give the same 404.
        ex->respond(known && chatUser(r)
                        ? HttpAnswer::text(ChatServerDouble::customEmojiPng(e.captured(1).toInt()),
                                           200, "image/png")
                        : HttpAnswer::text("not found", 404));
        return;
    }
    static const QRegularExpression avatar(QStringLiteral("^/user_avatars/2/(\\d+)\\.png$"));
    if (const auto a = avatar.match(path); a.hasMatch() && r.method == "GET") {
        const User* u = userById(a.captured(1).toLongLong());
        ex->respond(u ? HttpAnswer::text(avatarPng(u->id), 200, "image/png")
                      : HttpAnswer::text("not found", 404));
        return;
    }
    if (path.startsWith(QLatin1String("/user_uploads/")) && r.method == "GET") {
        // "/user_uploads/2/<n>/<name>", as the double answers an upload.
        const QStringList parts = path.split(u'/');
        // The path starts with a slash, so the first part is empty and the number is the fourth.
        // It counts from 1: "/user_uploads/2/1/cat.png" is the first upload, at index 0. Text that
        // is no number gives 0 and is refused below.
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
        // A second deletion of the same report still succeeds, with "deleted" false. This branch
        // has to stay above the general one for "/api/", which would ask for a session.
        answer(ex, accountOk({{"deleted", _bugReports.remove(ref) > 0}}));
        return;
    }
    if (path.startsWith(QLatin1String("/api/"))) {
        const User* me = sessionUser(r);
        // Everything behind accountRoute() can count on a signed-in user. Login and sign-up work
        // without a session only because they have fixed routes and do not come here.
        ex->respond(me ? accountRoute(*me, r) : accountError(QStringLiteral("not signed in"), 401));
        return;
    }
    if (r.method == "GET") {
        QString title = QStringLiteral("The Zendrel (local network)");
        QString body = QStringLiteral(
                           "<p>This is the local network of tools/devserver. Sign in "
                           "with %1 and the password %2.</p><p>Write \"ring me\" to someone "
                           "in a direct message and they call you back.</p>")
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
    // What is left is a method other than GET outside the two APIs.
    ex->respond(HttpAnswer::text("not found", 404));
}

}  // namespace zendrel::dev
