#include "api/zulip.h"

#include "api/simd_json.h"

#include "data/heap.h"
#include "data/models.h"
#include "data/probe_mark.h"
#include "data/server_clock.h"
#include "data/text_util.h"

#include <QCoroFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace zendrel {

namespace {

const QByteArray kFormType = QByteArrayLiteral("application/x-www-form-urlencoded");

// Every character outside the unreserved set is escaped, so "+", "&" and "="
// inside a value stay part of it.
QByteArray formEncode(const ZulipParams& params) {
    QByteArray out;
    for (const auto& [name, value] : params) {
        if (!out.isEmpty()) out += '&';
        out += QUrl::toPercentEncoding(name);
        out += '=';
        out += QUrl::toPercentEncoding(value);
    }
    return out;
}

QString compactJson(const QJsonArray& a) {
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

// "muted_topics" is what servers before "user_topic" send; a server that has
// both sends only "user_topic" to a client that asks for it.
const QJsonArray kEventTypes{
    QStringLiteral("message"),        QStringLiteral("update_message_flags"),
    QStringLiteral("delete_message"), QStringLiteral("update_message"),
    QStringLiteral("reaction"),       QStringLiteral("typing"),
    QStringLiteral("presence"),       QStringLiteral("user_status"),
    QStringLiteral("subscription"),   QStringLiteral("stream"),
    QStringLiteral("muted_topics"),   QStringLiteral("user_topic"),
    QStringLiteral("realm_user"),     QStringLiteral("user_settings"),
    QStringLiteral("realm_emoji"),
};

// A server answers "unread_msgs" only when "message" and "update_message_flags"
// are asked for as well.
const QJsonArray kFetchEventTypes{
    QStringLiteral("message"),      QStringLiteral("update_message_flags"),
    QStringLiteral("realm_user"),   QStringLiteral("subscription"),
    QStringLiteral("unread_msgs"),  QStringLiteral("recent_private_conversations"),
    QStringLiteral("presence"),     QStringLiteral("user_status"),
    QStringLiteral("muted_topics"), QStringLiteral("user_topic"),
    QStringLiteral("realm"),        QStringLiteral("user_settings"),
    QStringLiteral("realm_emoji"),
};

// Null notification settings tell "as the defaults" from "off"; channel typing
// notices come only to clients that say they follow them; a deletion of many
// messages comes as one event; a change of one's own settings as a
// "user_settings" event.
const QJsonObject kClientCapabilities{
    {QStringLiteral("notification_settings_null"), true},
    {QStringLiteral("stream_typing_notifications"), true},
    {QStringLiteral("bulk_message_deletion"), true},
    {QStringLiteral("user_settings_object"), true},
};

// level: the server's, 0 when unknown. Large channels' full subscriber
// lists are megabytes; a server that can send a part of them is asked to.
// A server that can tell presences in their modern form in events is asked to.
ZulipParams registerParams(int level) {
    const bool partial = level >= ZulipClient::partialSubscribersLevel;
    QJsonObject capabilities = kClientCapabilities;
    if (level >= ZulipClient::simplifiedPresenceLevel) {
        capabilities.insert(QStringLiteral("simplified_presence_events"), true);
    }
    return {
        {QStringLiteral("event_types"), compactJson(kEventTypes)},
        {QStringLiteral("fetch_event_types"), compactJson(kFetchEventTypes)},
        {QStringLiteral("apply_markdown"), QStringLiteral("true")},
        {QStringLiteral("client_gravatar"), QStringLiteral("false")},
        {QStringLiteral("slim_presence"), QStringLiteral("true")},
        {QStringLiteral("include_subscribers"),
         partial ? QStringLiteral("partial") : QStringLiteral("true")},
        {QStringLiteral("client_capabilities"),
         QString::fromUtf8(QJsonDocument(capabilities).toJson(QJsonDocument::Compact))},
    };
}

// The parser for a register answer, made ready on a pooled thread while the
// answer downloads (see JsonParser::prepare) and taken by the thread that reads
// it. A read that starts first takes nothing and the preparation is skipped.
struct ReadyParser {
    std::mutex lock;
    std::unique_ptr<JsonParser> parser;
    bool taken = false;

    // The prepared parser, once it is ready; a fresh one when none was begun.
    std::unique_ptr<JsonParser> take() {
        const std::lock_guard hold(lock);
        taken = true;
        return parser ? std::move(parser) : std::make_unique<JsonParser>();
    }
};

// The first step of memory made ready for an answer; each later one doubles
// what is ready once half of it has arrived.
constexpr qint64 kFirstPreparedStep = qint64(1) << 20;

void prepareOn(QThreadPool& pool, std::shared_ptr<ReadyParser> ready, qint64 length, qint64 upTo) {
    pool.start([ready = std::move(ready), length, upTo] {
        const std::lock_guard hold(ready->lock);
        if (ready->taken) return;
        if (!ready->parser) ready->parser = std::make_unique<JsonParser>();
        ready->parser->prepare(size_t(length), size_t(upTo));
    });
}

// Reads a register answer on a pooled thread with a parser of its own, whose
// buffers (three times the answer) go as soon as it is read. The reader touches
// nothing but the answer, so whoever asked may be gone by the time it is done.
QFuture<Snapshot> readSnapshotOn(QThreadPool& pool, HttpResponse response,
                                 std::shared_ptr<ReadyParser> ready) {
    auto promise = std::make_shared<QPromise<Snapshot>>();
    QFuture<Snapshot> future = promise->future();
    promise->start();
    pool.start([promise, response = std::move(response), ready = std::move(ready)] {
        try {
            const std::unique_ptr<JsonParser> parser = ready->take();
            // Reading it allocates about its size again in small pieces.
            warmHeap(std::min(size_t(response.body.size()), JsonParser::kLargestPrepared));
            promise->addResult(snapshotFromAnswer(response, *parser));
        } catch (...) {
            // The failure arrives as it was thrown: a refusal stays a ZulipException.
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

}  // namespace

bool refusesCredentials(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ZulipException& e) {
        return e.status() == 401 || e.status() == 403;
    } catch (...) {
        return false;
    }
}

ZulipClient::ZulipClient(QString baseUrl, QString email, QString apiKey, Clock& clock,
                         QNetworkAccessManager* http, QObject* parent)
    : QObject(parent),
      _baseUrl(std::move(baseUrl)),
      _email(std::move(email)),
      _apiKey(std::move(apiKey)),
      _clock(clock),
      _http(http ? http : new QNetworkAccessManager(this)),
      _parser(std::make_unique<JsonParser>()) {}

ZulipClient::~ZulipClient() = default;

QMap<QByteArray, QByteArray> ZulipClient::authHeaders() const {
    const QByteArray credentials = (_email + u':' + _apiKey).toUtf8();
    return {{QByteArrayLiteral("Authorization"), "Basic " + credentials.toBase64()}};
}

QCoro::Task<QJsonObject> ZulipClient::call(QString method, QString path,
                                           std::optional<ZulipParams> params, qint64 timeoutMs) {
    const HttpResponse response =
        co_await _fetch(std::move(method), std::move(path), std::move(params), timeoutMs);
    co_return _decode(response);
}

QCoro::Task<HttpResponse> ZulipClient::_fetch(QString method, QString path,
                                              std::optional<ZulipParams> params, qint64 timeoutMs,
                                              qint64 maxBytes,
                                              std::function<void(qint64, qint64)> arriving) {
    const bool get = method == QLatin1StringView("GET");
    const bool withForm = method == QLatin1StringView("POST") ||
                          method == QLatin1StringView("PATCH") ||
                          method == QLatin1StringView("DELETE");
    if (!get && !withForm) {
        throw ArgumentError(QStringLiteral("unsupported HTTP method: %1").arg(method));
    }

    QUrl url(_baseUrl + QStringLiteral("/api/v1") + path);
    if (get && params) {
        if (params->isEmpty()) {
            url.setQuery(QString());
        } else {
            url.setQuery(QString::fromLatin1(formEncode(*params)), QUrl::StrictMode);
        }
    }
    QNetworkRequest request = makeRequest(url);
    const auto headers = authHeaders();
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        request.setRawHeader(it.key(), it.value());
    }

    QNetworkReply* reply = nullptr;
    if (get) {
        reply = _http->get(request);
    } else {
        QByteArray body;
        if (params) {
            body = formEncode(*params);
            request.setHeader(QNetworkRequest::ContentTypeHeader, kFormType);
        }
        if (method == QLatin1StringView("POST")) {
            reply = _http->post(request, body);
        } else if (params || method == QLatin1StringView("PATCH")) {
            reply = _http->sendCustomRequest(request, method.toLatin1(), body);
        } else {
            reply = _http->sendCustomRequest(request, method.toLatin1());
        }
    }

    // Nothing of this object is touched after the wait: it may be gone by then.
    Clock& clock = _clock;
    const std::weak_ptr<const void> clockLife = clock.lifetime();
    const HttpResponse response =
        co_await awaitReply(clock, reply, timeoutMs, maxBytes, std::move(arriving));
    if (!clockLife.expired()) {
        const QByteArray date = response.header(QByteArrayLiteral("date"));
        heardServerDate(clock, date.isNull() ? QString() : QString::fromLatin1(date));
    }
    co_return response;
}

QJsonObject ZulipClient::_decode(const HttpResponse& response) {
    const int status = response.status;
    QJsonParseError error;
    // The parser rejects malformed UTF-8 as well as malformed JSON.
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        throw ZulipException(QStringLiteral("The server answered HTTP %1").arg(status), status);
    }
    const QJsonObject body = doc.object();
    const QJsonValue result = body.value(QLatin1StringView("result"));
    const bool refused = result.isString() && result.toString() == QLatin1StringView("error");
    if (status <= 399 && !refused) return body;

    const QJsonValue msg = body.value(QLatin1StringView("msg"));
    const QJsonValue code = body.value(QLatin1StringView("code"));
    throw ZulipException(isNone(msg) ? QStringLiteral("HTTP %1").arg(status) : textForm(msg),
                         status,
                         code.isString() ? std::optional<QString>(code.toString()) : std::nullopt,
                         _retryAfterMs(response, body.value(QLatin1StringView("retry-after"))));
}

std::optional<qint64> ZulipClient::_retryAfterMs(const HttpResponse& response,
                                                 const QJsonValue& field) {
    const auto bounded = [](double seconds) -> std::optional<qint64> {
        // A wait in the past is no wait; one without end is taken as the longest.
        if (!(seconds >= 0)) return std::nullopt;
        return qint64(std::min(std::ceil(seconds * 1000), double(longestRetryAfterMs)));
    };
    if (field.isDouble()) return bounded(field.toDouble());
    const QByteArray header = response.header(QByteArrayLiteral("retry-after")).trimmed();
    if (header.isEmpty()) return std::nullopt;
    bool number = false;
    const double seconds = header.toDouble(&number);
    if (number) return bounded(seconds);
    const auto until = parseHttpDate(QString::fromLatin1(header));
    const auto sent =
        parseHttpDate(QString::fromLatin1(response.header(QByteArrayLiteral("date"))));
    if (!until || !sent) return std::nullopt;
    return bounded(double(sent->msecsTo(*until)) / 1000);
}

QCoro::Task<ApiKeyAnswer> ZulipClient::fetchApiKey(QString baseUrl, Clock& clock, QString email,
                                                   QString password) {
    const QString username = trimWhite(email);
    // A client of its own: signing in happens before any ZulipClient exists.
    auto http = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request = makeRequest(QUrl(baseUrl + QStringLiteral("/api/v1/fetch_api_key")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, kFormType);
    const QByteArray body = formEncode(
        {{QStringLiteral("username"), username}, {QStringLiteral("password"), password}});
    // Bounded like the account login: a server that takes the request and never
    // answers must not hold the sign-in screen for ever. The sign-in answer's
    // date does not set the server clock.
    const HttpResponse response =
        co_await awaitReply(clock, http->post(request, body), defaultTimeoutMs, kSmallAnswerBytes);
    const QJsonObject answer = _decode(response);

    const QJsonValue apiKey = answer.value(QLatin1StringView("api_key"));
    // Storing "null" as the key would only fail later, at every start.
    if (isNone(apiKey)) {
        throw FormatError(QStringLiteral("the sign-in answer carries no API key"));
    }
    const QJsonValue answeredEmail = answer.value(QLatin1StringView("email"));
    co_return ApiKeyAnswer{textForm(apiKey),
                           isNone(answeredEmail) ? username : textForm(answeredEmail)};
}

QCoro::Task<int> ZulipClient::_askFeatureLevel() {
    try {
        const QJsonObject answer =
            co_await call(QStringLiteral("GET"), QStringLiteral("/server_settings"));
        const QJsonValue level = answer.value(QLatin1StringView("zulip_feature_level"));
        co_return level.isDouble() ? std::clamp(level.toInt(), 0, 1 << 20) : 0;
    } catch (...) {
        // Not knowing only costs the larger answer: registration asks for the full lists.
        co_return 0;
    }
}

QCoro::Task<Snapshot> ZulipClient::register_() {
    QPointer<ZulipClient> self(this);
    // Asked every time: a server upgraded since the last registration is
    // used fully from this one. Without an answer the last one's level holds.
    int level = co_await _askFeatureLevel();
    if (!self) throw NetworkError(QStringLiteral("the request was cancelled"));
    if (level == 0) level = self->_featureLevel;
    // Built outside the co_await: g++ 12 cannot build an initializer list inside one.
    const ZulipParams params = registerParams(level);
    QThreadPool& pool = *QThreadPool::globalInstance();
    // The reading thread's memory is made ready while the answer downloads,
    // in step with what arrives: the announced length alone is not trusted.
    auto ready = std::make_shared<ReadyParser>();
    const auto arriving = [&pool, ready, prepared = qint64(0)](qint64 received,
                                                               qint64 length) mutable {
        if (prepared >= length || received < prepared / 2) return;
        prepared = std::min(length, std::max({kFirstPreparedStep, 2 * prepared, 2 * received}));
        prepareOn(pool, ready, length, prepared);
    };
    probeMark("register-asked");
    HttpResponse answer;
    try {
        answer = co_await self->_fetch(QStringLiteral("POST"), QStringLiteral("/register"), params,
                                       defaultTimeoutMs, kRegisterAnswerBytes, arriving);
    } catch (const AnswerTooLong&) {
        throw ZulipException(
            QStringLiteral("The chat server's answer is larger than Zendrel takes (%1 MiB).")
                .arg(kRegisterAnswerBytes >> 20));
    }
    probeMark("register-answered");
    // The window keeps painting while the answer is read.
    Snapshot snapshot = co_await readSnapshotOn(pool, std::move(answer), std::move(ready));
    probeMark("register-read");
    // (An answer without a level is read leniently, as every answer is.)
    if (snapshot.featureLevel > 0 && snapshot.featureLevel < oldestLevel) {
        throw ZulipException(QStringLiteral(
            "This chat server runs a version of Zulip older than 5.0, which Zendrel does not "
            "support."));
    }
    if (self) {
        self->_myId = snapshot.me.userId;
        self->_featureLevel = snapshot.featureLevel;
    }
    co_return snapshot;
}

}  // namespace zendrel
