/*
 * Sends the requests of one signed-in account to two services, turns their JSON answers into
 * values or failures, and reads a live event stream. A public call goes through _request, which
 * waits for the session cookie, starts the reply and, on a refusal, logs in and sends once more.
 * Requests that find no cookie share a single login through a LoginWait record, and the cookie it
 * stores serves both services and the stream. The client may be destroyed while a coroutine is
 * suspended, so code that uses its members after a wait tests a QPointer first.
 */
#include "api/zendrel_api.h"
#include "api/zendrel_api_text.h"

#include "data/app_log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include <coroutine>
#include <exception>
#include <limits>
#include <vector>

namespace zendrel {

using namespace account;

namespace {

const QString loginPath = QStringLiteral("/api/auth/zulip-call/login");
const QString streamPath = QStringLiteral("/api/rt/stream");
const QString sessionName = QStringLiteral("bi_voice_session=");

NetworkError closed() {
    return NetworkError(QStringLiteral("the account client was closed"));
}

// A path goes after a service's address: without its leading "/" it could
// name another host ("@elsewhere/...") and take the session there.
void checkPath(const QString& path) {
    if (!path.startsWith(u'/')) {
        throw ArgumentError(QStringLiteral("a service path starts with \"/\": ") + path);
    }
}

// Scheme, user info, host and port: where a request goes.
QUrl originOf(const QUrl& url) {
    // Addresses that differ only in path, query or fragment give equal results, which is what the
    // comparison in _request relies on.
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// Paths are appended to a base with their own leading "/", so a base ending in "//" loses both
// slashes here.
QString withoutTrailingSlash(QString url) {
    while (url.endsWith(u'/')) url.chop(1);
    return url;
}

// application/x-www-form-urlencoded: blanks as "+", everything but letters,
// digits and "-._*~" percent-encoded.
QByteArray formField(const QString& value) {
    // Blanks are spared from the encoding and then replaced. A "+" in the value is already "%2B"
    // by then, so the two stay distinct: "a+b c" becomes "a%2Bb+c".
    return QByteArray(value.toUtf8().toPercentEncoding(" *")).replace(' ', '+');
}

// Every Set-Cookie of the answer in one text, as servers that fold them send it.
QString setCookieText(const HttpResponse& response) {
    // The comma between two headers also ends a cookie value for the pattern in _login, so
    // neighbouring cookies cannot run together. Without such a header the text is empty and the
    // login finds no cookie.
    QByteArray joined;
    for (const auto& [name, value] : response.headers) {
        if (name.compare("set-cookie", Qt::CaseInsensitive) != 0) continue;
        if (!joined.isEmpty()) joined += ',';
        joined += value;
    }
    return QString::fromLatin1(joined);
}

// Owns the live stream's reply: replacing or dropping it aborts the request and
// releases the connection.
class StreamReply {
public:
    StreamReply() = default;
    StreamReply(const StreamReply&) = delete;
    ~StreamReply() { reset(); }

    QNetworkReply* get() const { return _reply.data(); }
    // Takes over `next` and schedules the old reply for deletion from the event loop, so a call
    // made inside a signal of the old reply does not destroy it there. `next` must not be the
    // reply already held.
    void reset(QNetworkReply* next = nullptr) {
        QPointer<QNetworkReply> old = _reply;
        _reply = next;
        // Deleting a reply aborts it without reporting an end to anyone.
        if (old) old->deleteLater();
    }

private:
    // Reads null once the reply is destroyed by its manager, which is how _stream notices that the
    // client has gone.
    QPointer<QNetworkReply> _reply;
};

}  // namespace

// The one login that every request without a cookie waits on.
struct ZendrelApi::LoginWait {
    bool done = false;
    std::exception_ptr failure;
    std::vector<std::coroutine_handle<>> waiting;

    // Called once, at the end of _login. `done` is set before anyone is resumed, so a coroutine
    // arriving from then on does not suspend. The handles are moved out first because a resumed
    // coroutine runs at once and could otherwise touch the list during the loop.
    void finish(std::exception_ptr error) {
        done = true;
        failure = std::move(error);
        const auto resume = std::move(waiting);
        waiting.clear();
        for (auto h : resume) h.resume();
    }
};

// Suspends a coroutine until the shared login ends, or not at all when it already has. It shares
// ownership of the record, since _loggingIn is cleared before the waiters read `failure` from it.
// A failed login throws the same exception in each waiter.
class ZendrelApi::LoginAwaiter {
public:
    explicit LoginAwaiter(std::shared_ptr<LoginWait> wait) : _wait(std::move(wait)) {}
    bool await_ready() const { return _wait->done; }
    void await_suspend(std::coroutine_handle<> h) { _wait->waiting.push_back(h); }
    void await_resume() const {
        if (_wait->failure) std::rethrow_exception(_wait->failure);
    }

private:
    std::shared_ptr<LoginWait> _wait;
};

// Sends nothing; the login waits for the first request. The clock is kept by reference, so
// coroutines check its lifetime token before using it after a wait.
ZendrelApi::ZendrelApi(QString email, QString apiKey, QString voiceBase, QString apiBase,
                       Clock& clock, QObject* parent)
    : QObject(parent),
      _email(std::move(email)),
      _apiKey(std::move(apiKey)),
      _voiceBase(withoutTrailingSlash(std::move(voiceBase))),
      _apiBase(withoutTrailingSlash(std::move(apiBase))),
      _clock(clock),
      // A child, so that it and its replies go only after QPointers to this
      // read null: a coroutine woken by a dying reply then sees the client gone.
      _client(new QNetworkAccessManager(this)) {}

ZendrelApi::~ZendrelApi() = default;

QNetworkRequest ZendrelApi::_prepare(const QUrl& url) const {
    QNetworkRequest request = makeRequest(url);
    // The session travels in our own Cookie header only; Qt's jar stays out of it.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    // The login's Set-Cookie is therefore not stored by Qt; _login reads it from the answer's
    // headers.
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    return request;
}

// The caller takes charge of the returned reply. Headers are set in the order cookie, extra
// headers, Content-Type, and setRawHeader replaces an earlier value, so for equal names the later
// one wins.
QNetworkReply* ZendrelApi::_start(const Outgoing& out, bool withCookie) {
    QNetworkRequest request = _prepare(out.url);
    if (withCookie) {
        for (const auto& [name, value] : _auth()) request.setRawHeader(name, value);
    }
    for (const auto& [name, value] : out.headers) request.setRawHeader(name, value);
    if (out.jsonBody) {
        request.setRawHeader("Content-Type", "application/json");
        return _client->sendCustomRequest(request, out.method, *out.jsonBody);
    }
    if (out.method == "GET") return _client->get(request);
    // No body and, unlike post(), no Content-Type made up for it.
    return _client->sendCustomRequest(request, out.method, static_cast<QIODevice*>(nullptr));
}

// Latin-1 reverses the decoding in setCookieText, so the service gets back the bytes it sent.
// Callers await _session first; with no cookie set the header value would be empty.
QList<QPair<QByteArray, QByteArray>> ZendrelApi::_auth() const {
    return {{QByteArray("Cookie"), _cookie.value_or(QString()).toLatin1()}};
}

QCoro::Task<> ZendrelApi::_session() {
    // A stored cookie is taken as good without asking the service; a refused answer is what
    // reveals that it has expired.
    if (_cookie) co_return;
    if (!_loggingIn) {
        _loggingIn = std::make_shared<LoginWait>();
        // Runs on its own; every caller, this one included, waits on _loggingIn.
        _login(_loggingIn);
    }
    std::shared_ptr<LoginWait> wait = _loggingIn;
    co_await LoginAwaiter(std::move(wait));
}

// Posts the credentials and stores the cookie from the answer. Nobody awaits this task, so every
// exception is caught and handed to the waiters through finish() instead of being lost.
QCoro::Task<> ZendrelApi::_login(std::shared_ptr<LoginWait> wait) {
    QPointer<ZendrelApi> self(this);
    std::exception_ptr failure;
    try {
        QNetworkRequest request = _prepare(QUrl(_voiceBase + loginPath));
        request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
        const QByteArray form = "email=" + formField(_email) + "&api_key=" + formField(_apiKey) +
                                "&next=" + formField(QStringLiteral("/"));
        // Bounded like every other request: an unanswered login must not hold
        // every account request of the session with it.
        const HttpResponse response =
            co_await awaitReply(_clock, _client->sendCustomRequest(request, "POST", form),
                                requestTimeoutMs, kSmallAnswerBytes);
        // The client may have been destroyed during the wait, and the lines below write to its
        // members.
        if (!self) throw closed();
        // The value runs up to ";", "," or white space: "bi_voice_session=abc; Path=/" yields
        // "abc". At least one character is required, so a cookie sent with an empty value counts
        // as no login.
        static const QRegularExpression session(QStringLiteral("bi_voice_session=([^;,\\s]+)"));
        const QRegularExpressionMatch match = session.match(setCookieText(response));
        // The cookie decides, not the status: a redirect that sets it is a successful login, and a
        // 200 without it is a failed one.
        if (!match.hasMatch()) {
            throw ZendrelApiException(
                QStringLiteral("The Zendrel did not sign you in (HTTP %1)").arg(response.status),
                response.status);
        }
        _cookie = sessionName + match.captured(1);
    } catch (const Failure& f) {
        failure = std::current_exception();
        // Not when the client is being dropped: that is no failure of the service.
        if (self) {
            logWarn(QStringLiteral("zendrel"),
                    QStringLiteral("account login failed: %1").arg(f.text()));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the waiters wake: one of them may call _session again, and it must start a
    // new login instead of finding this finished one. Nothing of the client is used after
    // finish(), because a waiter may destroy it.
    if (self && self->_loggingIn == wait) self->_loggingIn.reset();
    wait->finish(std::move(failure));
}

// The redirect target must be exactly "/login", with or without a host, optionally followed by a
// query or fragment. "/login?next=/" matches, "/login/help" and "/logins" do not.
bool ZendrelApi::_refused(const HttpResponse& response) {
    if (response.status == 401) return true;
    if (response.status < 300 || response.status > 399) return false;
    static const QRegularExpression loginPage(
        QStringLiteral("\\A(?:https?://[^/]+)?/login(?:[?#][\\s\\S]*)?\\z"));
    return loginPage.match(QString::fromLatin1(response.header("location"))).hasMatch();
}

QCoro::Task<HttpResponse> ZendrelApi::_request(Outgoing out, bool retryOnRefusal) {
    // The session cookie goes to the two services and nowhere else.
    const QUrl origin = originOf(out.url);
    if (!out.url.isValid() ||
        (origin != originOf(QUrl(_apiBase)) && origin != originOf(QUrl(_voiceBase)))) {
        throw ArgumentError(QStringLiteral("not an address of the Zendrel services: ") +
                            out.url.toString());
    }
    QPointer<ZendrelApi> self(this);
    const std::weak_ptr<const void> clockLife = _clock.lifetime();
    // At most two rounds. A 401 in round 0 clears the cookie, so _session logs in again and round
    // 1 sends the same request; whatever round 1 answers is returned, even another 401.
    for (int attempt = 0;; ++attempt) {
        co_await self->_session();
        if (!self || clockLife.expired()) throw closed();
        HttpResponse response =
            co_await awaitReply(_clock, _start(out, true), requestTimeoutMs, kServiceAnswerBytes);
        if (!self || clockLife.expired()) throw closed();
        if (!retryOnRefusal || attempt > 0 || !_refused(response)) co_return response;
        _cookie.reset();
    }
}

QString ZendrelApi::textOf(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: {
            // The smallest qint64 marks "not a whole number". 3.0 becomes "3", while 3.5 falls
            // through to the shortest text that reads back as the same double.
            constexpr qint64 none = std::numeric_limits<qint64>::min();
            const qint64 whole = value.toInteger(none);
            if (whole != none) return QString::number(whole);
            return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        }
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(
                QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        default:
            return QStringLiteral("null");
    }
}

// A missing or null "error" gives none, so that callers can fall back to a text made from the
// status. An empty string is still returned as the error.
std::optional<QString> ZendrelApi::errorOf(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonValue error = value.toObject().value(QStringLiteral("error"));
    if (error.isUndefined() || error.isNull()) return std::nullopt;
    return textOf(error);
}

QCoro::Task<QJsonObject> ZendrelApi::get(QString url) {
    Outgoing out{"GET", QUrl(url), std::nullopt, {}};
    const HttpResponse r = co_await _request(std::move(out));
    const std::optional<QJsonValue> value = decodeJsonValue(r.body);
    if (!value || !value->isObject()) throw ZendrelApiException(answeredStatus(r.status), r.status);
    const QJsonObject answer = value->toObject();
    // The strict reading: an object without "ok" fails even with status 200.
    if (r.status <= 399 && isTrue(answer.value(QStringLiteral("ok")))) co_return answer;
    throw ZendrelApiException(errorOf(answer).value_or(httpStatus(r.status)), r.status);
}

QCoro::Task<QJsonObject> ZendrelApi::send(QByteArray method, QString url,
                                          std::optional<QJsonObject> body) {
    // No body leaves both the content and the Content-Type out, whereas an empty object is sent as
    // "{}".
    std::optional<QByteArray> json;
    if (body) json = jsonText(*body);
    Outgoing out{method, QUrl(url), json, {}};
    const HttpResponse r = co_await _request(std::move(out));
    const std::optional<QJsonValue> value = decodeJsonValue(r.body);
    if (!value || !value->isObject()) throw ZendrelApiException(answeredStatus(r.status), r.status);
    const QJsonObject answer = value->toObject();
    // The lenient counterpart of get(): {"unread": 0} passes because "ok" is absent, {"ok": false}
    // fails.
    if (r.status <= 399 && !isFalse(answer.value(QStringLiteral("ok")))) co_return answer;
    throw ZendrelApiException(errorOf(answer).value_or(httpStatus(r.status)), r.status);
}

QCoro::Task<QJsonValue> ZendrelApi::getAny(QString url) {
    Outgoing out{"GET", QUrl(url), std::nullopt, {}};
    const HttpResponse r = co_await _request(std::move(out));
    const std::optional<QJsonValue> value = decodeJsonValue(r.body);
    if (!value) throw ZendrelApiException(answeredStatus(r.status), r.status);
    // Lists, numbers and other non-objects carry no "ok" and are judged by the status alone.
    if (r.status <= 399 &&
        !(value->isObject() && isFalse(value->toObject().value(QStringLiteral("ok"))))) {
        co_return *value;
    }
    throw ZendrelApiException(errorOf(*value).value_or(httpStatus(r.status)), r.status);
}

QCoro::Task<RawAnswer> ZendrelApi::_raw(QByteArray method, QString url,
                                        std::optional<QJsonObject> body) {
    std::optional<QByteArray> json;
    // A body passed along with GET is dropped; any other method without one sends "{}".
    if (method != "GET") json = jsonText(body.value_or(QJsonObject()));
    Outgoing out{method, QUrl(url), json, {}};
    const HttpResponse r = co_await _request(std::move(out));
    std::optional<QJsonValue> value = decodeJsonValue(r.body);
    // An unreadable body is accepted only when it is empty and the status is below 400. An empty
    // 204 gives a RawAnswer without a value, while an empty 500 or a 200 with an HTML page throws.
    if (!value && (r.status > 399 || !r.body.isEmpty())) {
        throw ZendrelApiException(answeredStatus(r.status), r.status);
    }
    co_return RawAnswer{r.status, std::move(value)};
}

QCoro::Task<QJsonObject> ZendrelApi::_json(QByteArray method, QString url,
                                           std::optional<QJsonObject> body) {
    const RawAnswer a = co_await _raw(std::move(method), std::move(url), std::move(body));
    // An empty successful answer is treated as null and so comes out as {"data": null}.
    const QJsonValue value = a.value.value_or(QJsonValue(QJsonValue::Null));
    if (a.status >= 400) {
        throw ZendrelApiException(errorOf(value).value_or(httpStatus(a.status)), a.status);
    }
    if (value.isObject()) co_return value.toObject();
    co_return QJsonObject{{QStringLiteral("data"), value}};
}

QCoro::Task<QJsonObject> ZendrelApi::_ok(QByteArray method, QString url,
                                         std::optional<QJsonObject> body) {
    const QJsonObject answer = co_await _json(std::move(method), std::move(url), std::move(body));
    // A value that _json wrapped as "data" has no "ok" and therefore fails here as well.
    if (isTrue(answer.value(QStringLiteral("ok")))) co_return answer;
    throw ZendrelApiException(errorOf(answer).value_or(QStringLiteral("The Zendrel said no.")));
}

QCoro::Task<QJsonObject> ZendrelApi::voice(QByteArray method, QString path,
                                           std::optional<QJsonObject> body) {
    checkPath(path);
    co_return co_await _json(std::move(method), _voiceBase + path, std::move(body));
}

QCoro::Task<QJsonObject> ZendrelApi::bi(QByteArray method, QString path,
                                        std::optional<QJsonObject> body) {
    checkPath(path);
    co_return co_await _json(std::move(method), _apiBase + path, std::move(body));
}

QCoro::AsyncGenerator<RealtimeEvent> ZendrelApi::realtime() {
    return _stream(QPointer<ZendrelApi>(this));
}

// Static and handed a QPointer, so the frame does not depend on the client staying alive between
// two events.
QCoro::AsyncGenerator<RealtimeEvent> ZendrelApi::_stream(QPointer<ZendrelApi> self) {
    if (!self) throw closed();
    Clock& clock = self->_clock;
    const std::weak_ptr<const void> clockLife = clock.lifetime();
    // Waits for news of the reply; a connection quiet for too long is dead.
    const auto news = [&clock, &clockLife](QNetworkReply* r) {
        if (clockLife.expired()) throw closed();
        return ReplyWait(r, ReplyWait::Until::News, clock, streamIdleMs);
    };
    const auto silent = [] {
        return TimeoutError(
            QStringLiteral("the live stream was silent for %1 s").arg(streamIdleMs / 1000));
    };
    StreamReply reply;
    for (int attempt = 0;; ++attempt) {
        if (!self) throw closed();
        co_await self->_session();
        if (!self) throw closed();
        const Outgoing out{"GET",
                           QUrl(self->_apiBase + streamPath),
                           std::nullopt,
                           {{QByteArray("Accept"), QByteArray("text/event-stream")}}};
        reply.reset(self->_start(out, true));
        QVariant status;
        // Waits for the status line. A reply that finishes without a status never got an HTTP
        // answer, so its network error is reported.
        for (;;) {
            QNetworkReply* r = reply.get();
            if (!r || !self) throw closed();
            status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (status.isValid()) break;
            if (r->isFinished()) throw NetworkError(r->errorString());
            if (co_await news(r)) throw silent();
        }
        // Only a 401 renews the session here, and only once.
        if (status.toInt() == 401 && attempt == 0) {
            // Lets go of the refused connection before the new login. A second 401 arrives with
            // attempt 1 and ends in the exception below.
            reply.reset();
            self->_cookie.reset();
            continue;
        }
        if (status.toInt() != 200) {
            throw ZendrelApiException(
                QStringLiteral("The live stream answered HTTP %1").arg(status.toInt()),
                status.toInt());
        }
        break;
    }

    EventStreamParser parser;
    for (;;) {
        QNetworkReply* r = reply.get();
        if (!r) throw closed();
        // Read before testing for the end, so bytes that arrived together with the end are still
        // delivered.
        const QByteArray chunk = r->readAll();
        if (!chunk.isEmpty()) {
            // Each event is handled by the listener before the next is read;
            // the listener may leave the loop, which destroys this frame here.
            for (RealtimeEvent& event : parser.feed(chunk)) {
                co_yield event;
                // Signed out while the listener had the event: nothing more.
                if (!self || !reply.get()) throw closed();
            }
            parser.check();
            // Reads again before waiting, as more bytes may have come in while the listener was
            // busy.
            continue;
        }
        if (r->isFinished()) {
            // Qt numbers its connection-level errors from 1 to 99, such as 2 for a connection
            // closed by the remote host. Those fail; with any other code the body counts as ended.
            const int error = r->error();
            if (error > 0 && error < 100) throw NetworkError(r->errorString());
            parser.finish();
            co_return;
        }
        if (co_await news(r)) throw silent();
    }
}

}  // namespace zendrel
