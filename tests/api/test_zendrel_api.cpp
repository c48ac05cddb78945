/*
 * Checks the account client ZendrelApi against HTTP doubles: logging in, sharing and renewing the
 * session cookie, reading answers, time-outs, and where requests may go. A typical test sets the
 * answers of a double, builds a client with apiFor, starts tasks and awaits them, then looks at
 * the requests the double recorded. Time-outs run on a TestClock that the tests advance by hand,
 * so a test first waits until the double holds the request and moves the clock after that. Where
 * failures must be kept or searched for secrets, failureOf and allTextsOf turn them into values
 * and text.
 */
#include "api/zendrel_api.h"
#include "data/app_log.h"
#include "data/errors.h"
#include "support/account_service_double.h"
#include "support/await.h"
#include "support/dead_port.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

namespace test_zendrel_api {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Opens the request families that the typed operations build on.
class Api : public ZendrelApi {
public:
    using ZendrelApi::_json;
    using ZendrelApi::_ok;
    using ZendrelApi::_raw;
    using ZendrelApi::ZendrelApi;
};

// The expected login body in concurrentRequestsShareOneLogin spells this key out, so the two have
// to change together.
const QString someKey = QStringLiteral("key-7f3a9c");

// Every failure text a screen or a log could show of it.
QString allTextsOf(const std::exception_ptr& error) {
    // A Failure carries three texts that may differ, so they are joined for one search. Its
    // handler has to stay first: if the general one caught it, message() and text() would go
    // unsearched. The pointer must not be null, as rethrowing a null one is undefined.
    try {
        std::rethrow_exception(error);
    } catch (const Failure& f) {
        return f.message() + u'\n' + f.text() + u'\n' + QString::fromUtf8(f.what());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// Awaits the task to its end and returns what it threw, or null when it finished. Taking the task
// by rvalue lets a test pass a fresh call as well as std::move of a task started earlier.
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T>&& task) {
    try {
        await(task);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace

// init() and cleanup() run around each test function and each data row, so the clock and the log
// start fresh. The clients are locals of the test functions and are gone before cleanup() drops
// the clock they were given.
class TestZendrelApi : public QObject {
    Q_OBJECT

    // Fresh for every test function, so no time-out of one fires in the next.
    std::unique_ptr<TestClock> _clock;

    // Both services are the same double here. The voice base gets a trailing slash and the account
    // base none, so the check of the login path also shows that the slash is not doubled. The
    // plus, blank and at sign in the address are there to exercise the form encoding.
    std::unique_ptr<Api> apiFor(const HttpDouble& d, const QString& key = someKey) {
        return std::make_unique<Api>(QStringLiteral("a.b+c d@x.org"), key, d.base() + "/", d.base(),
                                     *_clock);
    }

    static QJsonObject okAnswer() { return QJsonObject{{"ok", true}}; }

private Q_SLOTS:
    void init() {
        // The log is one object for the whole process; lines left by an earlier test would mix
        // into the text that secretsStayOutOfLogsAndErrors searches.
        AppLog::instance().clear();
        _clock = std::make_unique<TestClock>();
    }
    void cleanup() { _clock.reset(); }

    void concurrentRequestsShareOneLogin() {
        AccountServiceDouble d;
        d.on("GET", "/api/x", HttpAnswer::json(okAnswer()));
        d.on("POST", "/api/x", HttpAnswer::json(okAnswer()));
        auto api = apiFor(d);
        QVERIFY(!api->cookie());
        // The three tasks run up to their first wait as they are created, before one is awaited,
        // so the second and third find a login already under way and have to join it.
        auto t1 = api->get(d.base() + "/api/x");
        auto t2 = api->get(d.base() + "/api/x");
        auto t3 = api->send("POST", d.base() + "/api/x");
        await(t1);
        await(t2);
        await(t3);
        QCOMPARE(d.logins(), 1);
        QCOMPARE(api->cookie(), std::optional<QString>("bi_voice_session=session-1"));
        const auto sent = d.requests();
        QCOMPARE(sent.size(), 4);
        for (const HttpRecord& r : sent.mid(1)) QCOMPARE(r.header("cookie"), d.cookie());

        const HttpRecord login = sent.first();
        QCOMPARE(login.method, QByteArray("POST"));
        QCOMPARE(login.path, AccountServiceDouble::loginPath);
        QCOMPARE(login.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(login.header("cookie").isNull());
        QCOMPARE(login.body, QByteArray("email=a.b%2Bc+d%40x.org&api_key=key-7f3a9c&next=%2F"));

        // Once there is a session nobody logs in again.
        await(api->get(d.base() + "/api/x"));
        QCOMPARE(d.logins(), 1);
    }

    void formFieldsAreEncoded() {
        AccountServiceDouble d;
        d.on("GET", "/api/x", HttpAnswer::json(okAnswer()));
        // The key holds characters that would break a form if sent raw: & starts a new field, =
        // splits name and value, and + stands for a blank. The last letter checks that text
        // outside ASCII survives too.
        auto api = apiFor(d, QStringLiteral("k&y=1 2+\u00e9"));
        await(api->get(d.base() + "/api/x"));
        const QUrlQuery form = d.requestsTo("POST", AccountServiceDouble::loginPath).first().form();
        QCOMPARE(form.queryItemValue("email", QUrl::FullyDecoded), QStringLiteral("a.b+c d@x.org"));
        QCOMPARE(form.queryItemValue("api_key", QUrl::FullyDecoded),
                 QStringLiteral("k&y=1 2+\u00e9"));
        QCOMPARE(form.queryItemValue("next", QUrl::FullyDecoded), QStringLiteral("/"));
    }

    void sessionCookieGoesToBothServices() {
        AccountServiceDouble voice;
        HttpDouble account;
        voice.on("GET", "/api/auth/zulip-call/rooms", HttpAnswer::json(QJsonObject{{"rooms", 1}}));
        account.on("GET", "/api/x", HttpAnswer::json(QJsonArray{1}));
        // The login goes to the voice double, and the account double gets one request that already
        // carries that cookie, without a login of its own.
        Api api(QStringLiteral("e@x.org"), someKey, voice.base(), account.base(), *_clock);
        QCOMPARE(await(api.voice("GET", "/api/auth/zulip-call/rooms")),
                 (QJsonObject{{"rooms", 1}}));
        QCOMPARE(await(api.bi("GET", "/api/x")), (QJsonObject{{"data", QJsonArray{1}}}));
        QCOMPARE(voice.logins(), 1);
        QCOMPARE(account.requests().size(), 1);
        QCOMPARE(account.requests().first().header("cookie"), voice.cookie());
    }

    void failedLoginFailsEveryWaiterAndTheNextRequestLogsInAgain() {
        AccountServiceDouble d;
        d.on("GET", "/api/x", HttpAnswer::json(okAnswer()));
        d.on("POST", "/api/x", HttpAnswer::json(okAnswer()));
        d.refuseLogins(403);
        auto api = apiFor(d);
        auto t1 = api->get(d.base() + "/api/x");
        auto t2 = api->send("POST", d.base() + "/api/x");
        // Both tasks waited for the same login, so both must fail with the same message and
        // status. The counts below show one attempt for the two, and that the GET did not go out
        // without a session.
        for (const auto& failure : {failureOf(std::move(t1)), failureOf(std::move(t2))}) {
            try {
                std::rethrow_exception(failure);
            } catch (const ZendrelApiException& e) {
                QCOMPARE(e.message(), QStringLiteral("The Zendrel did not sign you in (HTTP 403)"));
                QCOMPARE(e.status(), std::optional<int>(403));
            }
        }
        QCOMPARE(d.logins(), 1);
        QCOMPARE(d.requestsTo("GET", "/api/x").size(), 0);
        QVERIFY(!api->cookie());

        d.acceptLogins();
        await(api->get(d.base() + "/api/x"));
        QCOMPARE(d.logins(), 2);
    }

    // A login that never answers must not hold the account service for good.
    void unansweredLoginTimesOutAndTheNextRequestLogsInAfresh() {
        AccountServiceDouble d;
        d.on("GET", "/api/x", HttpAnswer::json(okAnswer()));
        d.hold("POST", AccountServiceDouble::loginPath);
        auto api = apiFor(d);
        auto t1 = api->get(d.base() + "/api/x");
        auto t2 = api->bi("GET", "/api/x");
        // The clock must not move before the login has reached the double, or the time-out might
        // not be running yet.
        QTRY_COMPARE(d.held("POST", AccountServiceDouble::loginPath), 1);
        // One millisecond short of the limit the first task must still be waiting; the next step
        // reaches the limit exactly, and both waiters fail on the one login's time-out.
        _clock->advance(ZendrelApi::requestTimeoutMs - 1);
        QVERIFY(!t1.isReady());
        _clock->advance(1);
        QVERIFY_THROWS_EXCEPTION(TimeoutError, await(t1));
        QVERIFY_THROWS_EXCEPTION(TimeoutError, await(t2));
        QVERIFY(!api->cookie());

        // The abandoned login may be answered from here on, but the next request has to make a
        // login of its own: two logins in total, and a single GET that carries the cookie the
        // double reports.
        d.release("POST", AccountServiceDouble::loginPath);
        await(api->get(d.base() + "/api/x"));
        QCOMPARE(d.logins(), 2);
        QCOMPARE(d.requestsTo("GET", "/api/x").size(), 1);
        QCOMPARE(d.requestsTo("GET", "/api/x").first().header("cookie"), d.cookie());
    }

    void requestTimesOutAfterThirtySeconds() {
        AccountServiceDouble d;
        d.on("GET", "/api/slow", HttpAnswer::json(okAnswer()));
        d.hold("GET", "/api/slow");
        auto api = apiFor(d);
        auto task = api->get(d.base() + "/api/slow");
        // A held GET means that the login is already done, so the time measured from here is that
        // of the request alone.
        QTRY_COMPARE(d.held("GET", "/api/slow"), 1);
        _clock->advance(ZendrelApi::requestTimeoutMs - 1);
        QVERIFY(!task.isReady());
        _clock->advance(1);
        QVERIFY_THROWS_EXCEPTION(TimeoutError, await(task));
        d.release("GET", "/api/slow");
        QVERIFY(api->cookie());  // a slow request says nothing about the session
    }

    void transportFailureIsTheHttpClientsError() {
        const DeadPort down;
        // Nothing listens at this address, so already the login fails. The error comes through as
        // a NetworkError and is not turned into a ZendrelApiException.
        Api api(QStringLiteral("e@x.org"), someKey, down.base(), down.base(), *_clock);
        QVERIFY_THROWS_EXCEPTION(NetworkError, await(api.get(api.apiBase() + "/api/x")));
    }

    void loginCookieIsFoundInSetCookie_data() {
        QTest::addColumn<QList<QByteArray>>("headers");
        QTest::addColumn<QString>("cookie");
        // The comma inside the Expires date means that a folded header cannot simply be cut at
        // commas. The double fills in {session}, so v{session} becomes vsession-1, and the v must
        // not get lost.
        QTest::newRow("another cookie first, all folded in one header")
            << QList<QByteArray>{"theme=dark; Path=/; Expires=Wed, 01 Jan 2031 00:00:00 GMT, "
                                 "bi_voice_session=v{session}; Path=/; HttpOnly; Secure"}
            << "bi_voice_session=vsession-1";
        QTest::newRow("separate headers")
            << QList<QByteArray>{"theme=dark; Path=/", "bi_voice_session={session}; HttpOnly"}
            << "bi_voice_session=session-1";
        QTest::newRow("value ends at a comma")
            << QList<QByteArray>{"bi_voice_session={session},other=2"}
            << "bi_voice_session=session-1";
        QTest::newRow("value ends at a blank")
            << QList<QByteArray>{"bi_voice_session={session} x"} << "bi_voice_session=session-1";
        // The first header clears the cookie with an empty value. Stopping at the first match
        // would leave no session, so the search has to go on to the next.
        QTest::newRow("an emptied session first is skipped")
            << QList<QByteArray>{"bi_voice_session=; Max-Age=0",
                                 "bi_voice_session={session}; Path=/"}
            << "bi_voice_session=session-1";
    }
    void loginCookieIsFoundInSetCookie() {
        QFETCH(QList<QByteArray>, headers);
        QFETCH(QString, cookie);
        AccountServiceDouble d;
        d.setLoginCookies(headers);
        d.on("GET", "/api/x", HttpAnswer::json(okAnswer()));
        auto api = apiFor(d);
        await(api->get(d.base() + "/api/x"));
        QCOMPARE(api->cookie(), std::optional<QString>(cookie));
        QCOMPARE(d.requestsTo("GET", "/api/x").first().header("cookie"), cookie.toLatin1());
    }

    void loginWithoutSessionCookieFails_data() {
        QTest::addColumn<QList<QByteArray>>("headers");
        QTest::newRow("no Set-Cookie") << QList<QByteArray>{};
        QTest::newRow("other cookies only") << QList<QByteArray>{"theme=dark; Path=/"};
        QTest::newRow("empty session value") << QList<QByteArray>{"bi_voice_session=; Max-Age=0"};
        QTest::newRow("name differs") << QList<QByteArray>{"xbi_voice_session_old=1"};
    }
    void loginWithoutSessionCookieFails() {
        QFETCH(QList<QByteArray>, headers);
        AccountServiceDouble d;
        d.setLoginCookies(headers);
        auto api = apiFor(d);
        try {
            await(api->get(d.base() + "/api/x"));
            QFAIL("no failure");
        } catch (const ZendrelApiException& e) {
            // The double's login answers 302: the status is reported, not judged.
            QCOMPARE(e.message(), QStringLiteral("The Zendrel did not sign you in (HTTP 302)"));
            QCOMPARE(e.status(), std::optional<int>(302));
        }
        QVERIFY(!api->cookie());
    }

    // The refused column tells whether an answer counts as a lost session. A 401 does, and so does
    // a redirect whose path is exactly /login, with a query or fragment allowed, given as a bare
    // path or as a full address with a lower-case http or https scheme and a host. The other rows
    // must fail as they are, without a new login.
    void refusalRenewsTheSessionOnce_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<bool>("refused");
        QTest::newRow("401") << 401 << QByteArray() << true;
        QTest::newRow("302 /login") << 302 << QByteArray("/login") << true;
        QTest::newRow("302 /login?next=/x") << 302 << QByteArray("/login?next=/x") << true;
        QTest::newRow("302 full URL with #a")
            << 302 << QByteArray("https://any.host:8443/login#a") << true;
        QTest::newRow("303 http URL") << 303 << QByteArray("http://h/login") << true;
        QTest::newRow("307 /login?") << 307 << QByteArray("/login?") << true;
        QTest::newRow("302 /loginpage") << 302 << QByteArray("/loginpage") << false;
        QTest::newRow("302 /app/login") << 302 << QByteArray("/app/login") << false;
        QTest::newRow("302 /login/") << 302 << QByteArray("/login/") << false;
        QTest::newRow("302 /Login") << 302 << QByteArray("/Login") << false;
        QTest::newRow("302 upper-case scheme") << 302 << QByteArray("HTTP://h/login") << false;
        QTest::newRow("302 no host") << 302 << QByteArray("https:///login") << false;
        QTest::newRow("302 ftp") << 302 << QByteArray("ftp://h/login") << false;
        QTest::newRow("302 no Location") << 302 << QByteArray() << false;
        QTest::newRow("403") << 403 << QByteArray() << false;
    }
    void refusalRenewsTheSessionOnce() {
        QFETCH(int, status);
        QFETCH(QByteArray, location);
        QFETCH(bool, refused);
        AccountServiceDouble d;
        HttpAnswer first = HttpAnswer::text("<html>moved</html>", status, "text/html");
        // A null QByteArray stands for a row without the header; with() changes the answer in
        // place, so its result is not needed.
        if (!location.isNull()) first.with("Location", location);
        // The queued answer is used up by the first request and the standing one serves what
        // follows, so n = 2 shows that the answer to the retry was returned.
        d.enqueue("GET", "/api/x", first);
        d.on("GET", "/api/x", HttpAnswer::json(QJsonObject{{"ok", true}, {"n", 2}}));
        auto api = apiFor(d);
        if (refused) {
            QCOMPARE(await(api->get(d.base() + "/api/x")).value("n"), QJsonValue(2));
            const auto sent = d.requestsTo("GET", "/api/x");
            // The refused try and its repeat make two requests, the old and the new session two
            // logins. The cookies show that the repeat went out with session-2 and not with the
            // refused session-1.
            QCOMPARE(sent.size(), 2);
            QCOMPARE(d.logins(), 2);
            QCOMPARE(sent.at(0).header("cookie"), QByteArray("bi_voice_session=session-1"));
            QCOMPARE(sent.at(1).header("cookie"), QByteArray("bi_voice_session=session-2"));
        } else {
            try {
                await(api->get(d.base() + "/api/x"));
                QFAIL("no failure");
            } catch (const ZendrelApiException& e) {
                QCOMPARE(e.message(), QStringLiteral("The Zendrel answered HTTP %1").arg(status));
                QCOMPARE(e.status(), std::optional<int>(status));
            }
            QCOMPARE(d.requestsTo("GET", "/api/x").size(), 1);
            QCOMPARE(d.logins(), 1);
            QVERIFY(api->cookie());
        }
    }

    void refusedTwiceReadsTheSecondAnswer() {
        AccountServiceDouble d;
        const HttpAnswer expired = HttpAnswer::json(QJsonObject{{"error", "Session expired"}}, 401);
        // Two queued refusals use up the one renewal. The standing success behind them must not be
        // reached: a third try would return it instead of failing.
        d.enqueue("GET", "/api/x", expired);
        d.enqueue("GET", "/api/x", expired);
        d.on("GET", "/api/x", HttpAnswer::json(okAnswer()));
        auto api = apiFor(d);
        try {
            await(api->get(d.base() + "/api/x"));
            QFAIL("no failure");
        } catch (const ZendrelApiException& e) {
            QCOMPARE(e.message(), QStringLiteral("Session expired"));
            QCOMPARE(e.status(), std::optional<int>(401));
        }
        QCOMPARE(d.requestsTo("GET", "/api/x").size(), 2);
        QCOMPARE(d.logins(), 2);
    }

    void requestsRefusedTogetherRetryOnOneLogin() {
        AccountServiceDouble d;
        d.on("GET", "/api/x", HttpAnswer::json(okAnswer()));
        auto api = apiFor(d);
        await(api->get(d.base() + "/api/x"));
        d.hold("GET", "/api/x");
        auto t1 = api->get(d.base() + "/api/x");
        auto t2 = api->get(d.base() + "/api/x");
        QTRY_COMPARE(d.held("GET", "/api/x"), 2);
        // The refusals are queued after both requests are held and before release(), so these two
        // requests receive them and the retries get the standing success.
        d.enqueue("GET", "/api/x", HttpAnswer::json(QJsonObject{}, 401));
        d.enqueue("GET", "/api/x", HttpAnswer::json(QJsonObject{}, 401));
        d.release("GET", "/api/x");
        await(t1);
        await(t2);
        QCOMPARE(d.logins(), 2);
        // One first request, two refused and two retries make 5; the two logins are the one at the
        // start and one that both retries share.
        QCOMPARE(d.requestsTo("GET", "/api/x").size(), 5);
    }

    // Each row runs one call against one canned answer. get wants an object with ok true; send
    // takes an object and getAny other JSON too, unless ok is false. _raw hands back status and
    // value, _json puts what is not an object under data, and _ok wants ok true but reports a "no"
    // that came with a good status without a status.
    void families_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The answer as JSON text; for _raw {"status": s, "value": v}, without
        // "value" when there is none. Empty when the call fails.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("errorStatus");  // -1: none

        auto row = [](const char* name, const char* op, int status, const QByteArray& body,
                      const QByteArray& answer, const QString& error = {}, int errorStatus = -1) {
            QTest::newRow(name) << QString::fromLatin1(op) << status << body << answer << error
                                << errorStatus;
        };
        // This longer text is expected where the body is not JSON that the call can use; for get
        // and send that includes lists and null. Usable JSON that names no error gives the short
        // form, such as HTTP 404.
        const QString answered = QStringLiteral("The Zendrel answered HTTP %1");

        row("get ok true", "get", 200, R"({"ok":true,"x":1})", R"({"ok":true,"x":1})");
        row("get without ok", "get", 200, R"({"x":1})", "", "HTTP 200", 200);
        row("get ok text", "get", 200, R"({"ok":"true"})", "", "HTTP 200", 200);
        row("get error text", "get", 200, R"({"ok":false,"error":"nope"})", "", "nope", 200);
        row("get error number", "get", 400, R"({"ok":false,"error":7})", "", "7", 400);
        row("get error null", "get", 200, R"({"ok":false,"error":null})", "", "HTTP 200", 200);
        row("get ok but 404", "get", 404, R"({"ok":true})", "", "HTTP 404", 404);
        row("get list", "get", 200, "[1,2]", "", answered.arg(200), 200);
        row("get html", "get", 502, "<html>", "", answered.arg(502), 502);
        row("get empty", "get", 200, "", "", answered.arg(200), 200);
        // One bad byte spoils the whole body: it is not replaced by a substitute character, and
        // the answer counts as no JSON.
        row("get bad utf-8", "get", 200, "{\"ok\":true,\"x\":\"\xff\"}", "", answered.arg(200),
            200);
        row("get 399 ok", "get", 299, R"({"ok":true})", R"({"ok":true})");

        row("send without ok", "send", 200, R"({"x":1})", R"({"x":1})");
        row("send ok zero", "send", 200, R"({"ok":0})", R"({"ok":0})");
        row("send ok false", "send", 200, R"({"ok":false})", "", "HTTP 200", 200);
        row("send error", "send", 200, R"({"ok":false,"error":"bad"})", "", "bad", 200);
        row("send 400", "send", 400, R"({"x":1})", "", "HTTP 400", 400);
        row("send null", "send", 200, "null", "", answered.arg(200), 200);

        row("getAny list", "getAny", 200, "[1,2]", "[1,2]");
        row("getAny number", "getAny", 200, "42", "42");
        row("getAny text", "getAny", 200, R"("t")", R"("t")");
        row("getAny object", "getAny", 200, R"({"a":1})", R"({"a":1})");
        row("getAny ok false", "getAny", 200, R"({"ok":false})", "", "HTTP 200", 200);
        row("getAny ok false error", "getAny", 200, R"({"ok":false,"error":"no"})", "", "no", 200);
        row("getAny list 500", "getAny", 500, "[1]", "", "HTTP 500", 500);
        row("getAny error 410", "getAny", 410, R"({"error":"gone"})", "", "gone", 410);
        row("getAny not json", "getAny", 200, "oops", "", answered.arg(200), 200);

        // _raw passes an empty body on without a value as long as the status is no failure: 204
        // and 302 go through, 500 throws. A JSON body goes through even with 404, left to the
        // caller to judge.
        row("raw 204 empty", "raw", 204, "", R"({"status":204})");
        row("raw 500 empty", "raw", 500, "", "", answered.arg(500), 500);
        row("raw 200 not json", "raw", 200, "x", "", answered.arg(200), 200);
        row("raw 404 object", "raw", 404, R"({"error":"e"})",
            R"({"status":404,"value":{"error":"e"}})");
        row("raw 200 null", "raw", 200, "null", R"({"status":200,"value":null})");
        row("raw 302 empty", "raw", 302, "", R"({"status":302})");

        row("json list", "json", 200, "[1,2]", R"({"data":[1,2]})");
        row("json object", "json", 200, R"({"a":1})", R"({"a":1})");
        row("json number", "json", 200, "5", R"({"data":5})");
        row("json empty", "json", 204, "", R"({"data":null})");
        row("json 404 error", "json", 404, R"({"error":"missing"})", "", "missing", 404);
        row("json 500 list", "json", 500, "[1]", "", "HTTP 500", 500);
        row("json 503 empty", "json", 503, "", "", answered.arg(503), 503);

        row("ok true", "ok", 200, R"({"ok":true,"a":1})", R"({"ok":true,"a":1})");
        row("ok false", "ok", 200, R"({"ok":false})", "", "The Zendrel said no.");
        row("ok false error", "ok", 200, R"({"ok":false,"error":"Room full"})", "", "Room full");
        row("ok missing", "ok", 200, R"({"a":1})", "", "The Zendrel said no.");
        row("ok empty", "ok", 204, "", "", "The Zendrel said no.");
        row("ok 403", "ok", 403, R"({"error":"forbidden"})", "", "forbidden", 403);
    }
    void families() {
        QFETCH(QString, op);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        QFETCH(int, errorStatus);
        AccountServiceDouble d;
        const QByteArray method = (op == "get" || op == "getAny") ? "GET" : "POST";
        d.on(method, "/api/x", HttpAnswer::text(body, status, "application/json"));
        auto api = apiFor(d);
        const QString url = d.base() + "/api/x";

        // The lambda is a coroutine that uses its captures after it was suspended. run is a local
        // that lives until the await below is over, so the references stay valid.
        auto run = [&]() -> QCoro::Task<QJsonValue> {
            if (op == "get") co_return co_await api->get(url);
            if (op == "send") co_return co_await api->send("POST", url);
            if (op == "getAny") co_return co_await api->getAny(url);
            if (op == "json") co_return co_await api->_json("POST", url);
            if (op == "ok") co_return co_await api->_ok("POST", url);
            const RawAnswer raw = co_await api->_raw("POST", url);
            QJsonObject o{{"status", raw.status}};
            if (raw.value) o.insert("value", *raw.value);
            co_return o;
        };
        if (!answer.isEmpty()) {
            const QJsonValue expected = decodeJsonValue(answer).value();
            QCOMPARE(await(run()), expected);
            return;
        }
        try {
            await(run());
            QFAIL("no failure");
        } catch (const ZendrelApiException& e) {
            QCOMPARE(e.message(), error);
            QCOMPARE(e.text(), error);
            QCOMPARE(e.status(), errorStatus < 0 ? std::nullopt : std::optional<int>(errorStatus));
        }
        QCOMPARE(d.requestsTo(method, "/api/x").size(), 1);
    }

    void requestShapes() {
        AccountServiceDouble d;
        for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
            d.on(m, "/api/x", HttpAnswer::json(okAnswer()));
        }
        auto api = apiFor(d);
        const QString url = d.base() + "/api/x";
        const QJsonObject body{{"name", QStringLiteral("caf\u00e9")}, {"n", 1}};

        // The calls are awaited one after another, so their order here is the order of the
        // expected list below; change both together.
        await(api->send("POST", url));
        await(api->send("PUT", url, body));
        await(api->_raw("DELETE", url));
        await(api->_raw("GET", url, body));
        await(api->_json("PATCH", url, body));
        await(api->_ok("POST", url));
        await(api->getAny(url));

        const auto sent = d.requests().mid(1);  // after the login
        QCOMPARE(sent.size(), 7);
        struct Expect {
            QByteArray method;
            QByteArray contentType;
            QByteArray body;
        };
        const QByteArray bodyText = QJsonDocument(body).toJson(QJsonDocument::Compact);
        // send without a body sends none, while _raw and _ok fill in an empty object with its
        // content type. With GET even a body that was passed in is left out.
        const QList<Expect> expected{
            {"POST", {}, {}},
            {"PUT", "application/json", bodyText},
            {"DELETE", "application/json", "{}"},
            {"GET", {}, {}},
            {"PATCH", "application/json", bodyText},
            {"POST", "application/json", "{}"},
            {"GET", {}, {}},
        };
        for (int i = 0; i < sent.size(); ++i) {
            const HttpRecord& r = sent.at(i);
            QCOMPARE(r.method, expected.at(i).method);
            QCOMPARE(r.header("content-type"), expected.at(i).contentType);
            QCOMPARE(r.body, expected.at(i).body);
            QCOMPARE(r.header("cookie"), d.cookie());
        }
        QVERIFY(bodyText.contains("caf\xc3\xa9"));  // UTF-8, not escaped
    }

    void redirectIsAnsweredNotFollowed() {
        AccountServiceDouble d;
        d.on("POST", "/api/x", HttpAnswer::text("", 302).with("Location", "/elsewhere"));
        d.on("POST", "/elsewhere", HttpAnswer::json(okAnswer()));
        auto api = apiFor(d);
        // _raw gives the status back without judging it, so the redirect stays visible. Its target
        // is not the login page, so the session is not renewed either.
        const RawAnswer a = await(api->_raw("POST", d.base() + "/api/x"));
        QCOMPARE(a.status, 302);
        QVERIFY(!a.value);
        QCOMPARE(d.requestsTo("POST", "/elsewhere").size(), 0);
    }

    // Neither the API key nor the session cookie reaches a log line or the text
    // of a failure, whatever goes wrong.
    void secretsStayOutOfLogsAndErrors() {
        const QString key = QStringLiteral("SECRET-KEY-5d1e");
        AccountServiceDouble d;
        d.setLoginCookies({"bi_voice_session=SECRETCOOKIE{session}; Path=/"});
        auto api = apiFor(d, key);
        QList<std::exception_ptr> failures;

        // Five ways to fail follow: a refused login, a login that times out, a session refused
        // twice, a server error and a dead address. The first two leave no session behind, which
        // is why the requests after them log in again; reordering them changes what is tested.
        d.refuseLogins(500);
        failures << failureOf(api->get(d.base() + "/api/x"));
        d.acceptLogins();
        d.hold("POST", AccountServiceDouble::loginPath);
        auto late = api->get(d.base() + "/api/x");
        QTRY_COMPARE(d.held("POST", AccountServiceDouble::loginPath), 1);
        _clock->advance(ZendrelApi::requestTimeoutMs);
        failures << failureOf(std::move(late));
        d.release("POST", AccountServiceDouble::loginPath);
        d.on("GET", "/api/x", HttpAnswer::json(QJsonObject{}, 401));
        failures << failureOf(api->get(d.base() + "/api/x"));
        d.on("GET", "/api/y", HttpAnswer::text("<html>", 500));
        failures << failureOf(api->get(d.base() + "/api/y"));
        const DeadPort down;
        Api dead(QStringLiteral("e@x.org"), key, down.base(), down.base(), *_clock);
        failures << failureOf(dead.get(dead.apiBase() + "/api/x"));

        const QString log = AppLog::instance().text();
        // Shows that the log was written to at all; an empty log would pass the searches below
        // without proving anything.
        QVERIFY(log.contains(QStringLiteral("account login failed")));
        QVERIFY(api->cookie());
        // The same for the cookie: the marker really is in the session in use, so its absence from
        // the texts means something.
        const QString cookieValue = api->cookie()->mid(QStringLiteral("bi_voice_session=").size());
        QVERIFY(cookieValue.startsWith(QStringLiteral("SECRETCOOKIE")));
        QVERIFY2(!log.contains(key), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("SECRETCOOKIE")), qPrintable(log));
        QCOMPARE(failures.size(), 5);
        for (const auto& f : failures) {
            // A null entry would mean that a call succeeded; it has to be caught before allTextsOf
            // rethrows it.
            QVERIFY(f);
            const QString texts = allTextsOf(f);
            QVERIFY2(!texts.contains(key), qPrintable(texts));
            QVERIFY2(!texts.contains(QStringLiteral("SECRETCOOKIE")), qPrintable(texts));
        }
    }

    // The session cookie goes to the services and nowhere else: a path or an
    // address that would lead elsewhere is refused before anything is sent,
    // the login included.
    void requestsStayOnTheServices_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("target");  // {base}: the services' base
        QTest::addColumn<bool>("sent");
        QTest::newRow("bi path") << "bi"
                                 << "/api/x" << true;
        QTest::newRow("voice path") << "voice"
                                    << "/api/x" << true;
        QTest::newRow("get on the service") << "get"
                                            << "{base}/api/x" << true;
        // Once this is appended to the base, the host and port in front of the at sign turn into
        // user info and elsewhere.invalid becomes the host.
        QTest::newRow("bi path naming a host") << "bi"
                                               << "@elsewhere.invalid/api/x" << false;
        QTest::newRow("voice path naming a host") << "voice"
                                                  << "@elsewhere.invalid/x" << false;
        QTest::newRow("bi path without its slash") << "bi"
                                                   << "api/x" << false;
        // Appended to a base that ends in port 1234 this would read as port 12340, another server
        // on the same machine.
        QTest::newRow("bi path going on the port") << "bi"
                                                   << "0/api/x" << false;
        QTest::newRow("get elsewhere") << "get"
                                       << "http://elsewhere.invalid/api/x" << false;
        QTest::newRow("get with user info") << "get"
                                            << "{base}@elsewhere.invalid/x" << false;
        QTest::newRow("send elsewhere") << "send"
                                        << "http://elsewhere.invalid/api/x" << false;
        QTest::newRow("raw on another port") << "raw"
                                             << "{otherport}/api/x" << false;
    }
    void requestsStayOnTheServices() {
        QFETCH(QString, op);
        QFETCH(QString, target);
        QFETCH(bool, sent);
        AccountServiceDouble d;
        d.on("GET", "/api/x", HttpAnswer::json(okAnswer()));
        d.on("POST", "/api/x", HttpAnswer::json(okAnswer()));
        auto api = apiFor(d);
        target.replace(QStringLiteral("{base}"), d.base());
        // Nothing needs to listen on that port, since the request has to be refused before it is
        // sent.
        target.replace(QStringLiteral("{otherport}"),
                       QStringLiteral("http://127.0.0.1:%1").arg(d.port() + 1));
        const auto run = [&]() -> QCoro::Task<QJsonObject> {
            if (op == "bi") return api->bi("GET", target);
            if (op == "voice") return api->voice("GET", target);
            if (op == "get") return api->get(target);
            if (op == "send") return api->send("POST", target);
            // This inner coroutine takes the client and the address as parameters, not as
            // captures: the closure is a temporary that is gone soon after the call returns, while
            // parameters live on in the coroutine. It reduces the raw answer to an object, an
            // empty one where the value is missing or no object.
            return [](Api& a, QString url) -> QCoro::Task<QJsonObject> {
                co_return (co_await a._raw("GET", url)).value.value_or(QJsonValue()).toObject();
            }(*api, target);
        };
        const std::exception_ptr failure = failureOf(run());
        if (sent) {
            QVERIFY(!failure);
            QCOMPARE(d.requestsTo("GET", "/api/x").size() + d.requestsTo("POST", "/api/x").size(),
                     1);
            return;
        }
        QVERIFY_THROWS_EXCEPTION(ArgumentError, std::rethrow_exception(failure));
        QVERIFY(allTextsOf(failure).contains(target));
        // Zero includes the login, so the key was not sent either.
        QCOMPARE(d.requests().size(), 0);
    }

    void droppingTheClientFailsWhatIsInFlight() {
        AccountServiceDouble d;
        d.on("GET", "/api/x", HttpAnswer::json(okAnswer()));
        d.hold("GET", "/api/x");
        auto api = apiFor(d);
        auto inFlight = api->get(d.base() + "/api/x");
        QTRY_COMPARE(d.held("GET", "/api/x"), 1);
        // The login is held from here on, after the first client has logged in; held earlier, that
        // client would wait at its login and its GET would not reach the double.
        d.hold("POST", AccountServiceDouble::loginPath);
        auto other = apiFor(d);
        auto waitingForLogin = other->get(d.base() + "/api/x");
        QTRY_COMPARE(d.held("POST", AccountServiceDouble::loginPath), 1);

        // The tasks outlive their clients from here on and must end with an error instead of
        // waiting forever. The clock does not move in this test, so no time-out could end them.
        api.reset();
        other.reset();
        QVERIFY_THROWS_EXCEPTION(NetworkError, await(inFlight));
        QVERIFY_THROWS_EXCEPTION(NetworkError, await(waitingForLogin));
        d.release("GET", "/api/x");
        d.release("POST", AccountServiceDouble::loginPath);
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestZendrelApi)

}  // namespace test_zendrel_api

#include "test_zendrel_api.moc"
