#include "api/zulip.h"
#include "data/server_clock.h"
#include "support/await.h"
#include "support/chat_server_double.h"
#include "support/dead_port.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTest>

#include <memory>

namespace test_zulip {

using namespace zendrel;
using namespace zendrel::test;

namespace {

const QString kEmail = QStringLiteral("ana@x.example");
const QString kKey = QStringLiteral("KEY");

QStringList keys(const QList<QPair<QString, QString>>& items) {
    QStringList out;
    for (const auto& [k, v] : items) out << k;
    return out;
}

}  // namespace

class TestZulip : public QObject {
    Q_OBJECT

    // Made afresh for every test function, so no time-out of one fires in the next.
    std::unique_ptr<TestClock> clock;
    std::unique_ptr<ChatServerDouble> server;
    std::unique_ptr<ZulipClient> client;

    void expectRefusal(QCoro::Task<QJsonObject>& task, const QString& message,
                       std::optional<int> status, std::optional<QString> code) {
        try {
            await(task);
            QFAIL("the call succeeded");
        } catch (const ZulipException& e) {
            QCOMPARE(e.message(), message);
            QCOMPARE(e.status(), status);
            QCOMPARE(e.code(), code);
        }
    }

private Q_SLOTS:
    void init() {
        clock = std::make_unique<TestClock>();
        server = std::make_unique<ChatServerDouble>();
        server->useClock(clock.get());
        server->addAccount(kEmail, QStringLiteral("pw"), kKey);
        client = std::make_unique<ZulipClient>(server->base(), kEmail, kKey, *clock);
    }
    void cleanup() {
        client.reset();
        server.reset();
        clock.reset();
    }

    // --- the answer rule ---

    void decode_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");  // empty: none
        QTest::newRow("error result with 200")
            << 200 << QByteArray(R"({"result":"error","msg":"Bad narrow","code":"BAD_NARROW"})")
            << false << "Bad narrow"
            << "BAD_NARROW";
        QTest::newRow("html error page")
            << 502 << QByteArray("<html><body>Bad gateway</body></html>") << false
            << "The server answered HTTP 502"
            << "";
        QTest::newRow("error without msg")
            << 404 << QByteArray(R"({"result":"error"})") << false << "HTTP 404"
            << "";
        QTest::newRow("empty body")
            << 204 << QByteArray() << false << "The server answered HTTP 204"
            << "";
        QTest::newRow("array") << 200 << QByteArray("[1,2]") << false
                               << "The server answered HTTP 200"
                               << "";
        QTest::newRow("json null")
            << 200 << QByteArray("null") << false << "The server answered HTTP 200"
            << "";
        QTest::newRow("malformed utf-8") << 200 << QByteArray("{\"msg\":\"\xff\xfe\"}") << false
                                         << "The server answered HTTP 200"
                                         << "";
        QTest::newRow("trailing garbage")
            << 200 << QByteArray("{} x") << false << "The server answered HTTP 200"
            << "";
        QTest::newRow("success status refuses")
            << 400 << QByteArray(R"({"result":"success","msg":"Nope"})") << false << "Nope"
            << "";
        QTest::newRow("msg that is no text") << 500 << QByteArray(R"({"msg":42})") << false << "42"
                                             << "";
        QTest::newRow("code that is no text")
            << 401 << QByteArray(R"({"result":"error","msg":"Invalid API key","code":7})") << false
            << "Invalid API key"
            << "";
        QTest::newRow("empty object") << 200 << QByteArray("{}") << true << ""
                                      << "";
        QTest::newRow("result of another kind")
            << 200 << QByteArray(R"({"result":5})") << true << ""
            << "";
        QTest::newRow("redirect counts as success")
            << 302 << QByteArray(R"({"result":"success"})") << true << ""
            << "";
        QTest::newRow("399 still succeeds") << 399 << QByteArray("{}") << true << ""
                                            << "";
    }
    void decode() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        QFETCH(QString, code);
        HttpResponse response;
        response.status = status;
        response.body = body;
        if (ok) {
            QCOMPARE(ZulipClient::_decode(response), QJsonDocument::fromJson(body).object());
            return;
        }
        try {
            ZulipClient::_decode(response);
            QFAIL("the answer was taken as a success");
        } catch (const ZulipException& e) {
            QCOMPARE(e.message(), message);
            QCOMPARE(e.status(), std::optional<int>(status));
            QCOMPARE(e.code(), code.isEmpty() ? std::nullopt : std::optional<QString>(code));
        }
    }

    // A rate limit's wait, as the body and the headers of a refusal give it.
    void retryAfter_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("header");  // empty: none
        QTest::addColumn<QByteArray>("date");    // empty: none
        QTest::addColumn<qint64>("waitMs");      // -1: none
        const QByteArray limited = R"({"result":"error","msg":"API usage exceeded rate limit",)"
                                   R"("code":"RATE_LIMIT_HIT","retry-after":2.25})";
        const QByteArray bare = R"({"result":"error","msg":"slow down","code":"RATE_LIMIT_HIT"})";
        QTest::newRow("the body's seconds win")
            << limited << QByteArray("9") << QByteArray() << 2250LL;
        QTest::newRow("header seconds") << bare << QByteArray("12") << QByteArray() << 12000LL;
        QTest::newRow("header date, from the answer's date")
            << bare << QByteArray("Thu, 01 Jan 2026 00:00:30 GMT")
            << QByteArray("Thu, 01 Jan 2026 00:00:05 GMT") << 25000LL;
        QTest::newRow("date without the answer's date")
            << bare << QByteArray("Thu, 01 Jan 2026 00:00:30 GMT") << QByteArray() << -1LL;
        QTest::newRow("nothing said") << bare << QByteArray() << QByteArray() << -1LL;
        QTest::newRow("nonsense") << bare << QByteArray("soon") << QByteArray() << -1LL;
        QTest::newRow("in the past") << bare << QByteArray("-5") << QByteArray() << -1LL;
        QTest::newRow("a day is ten minutes")
            << bare << QByteArray("86400") << QByteArray() << ZulipClient::longestRetryAfterMs;
    }
    void retryAfter() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, date);
        QFETCH(qint64, waitMs);
        HttpResponse response;
        response.status = 429;
        response.body = body;
        if (!header.isEmpty()) response.headers.append({"Retry-After", header});
        if (!date.isEmpty()) response.headers.append({"Date", date});
        try {
            ZulipClient::_decode(response);
            QFAIL("a rate limit was taken as a success");
        } catch (const ZulipException& e) {
            QVERIFY(e.rateLimited());
            QCOMPARE(e.retryAfterMs(), waitMs < 0 ? std::nullopt : std::optional<qint64>(waitMs));
        }
    }

    // The double's rate limit reaches the caller with its wait, also through
    // the fast reader of large answers.
    void rateLimitArrivesWithItsWait() {
        server->setMe(8, "Ana", kEmail);
        server->on("GET", "/messages", ChatServerDouble::success());
        // The first registration asks the server's level, refused as well.
        server->rateLimit(3, 3.5);
        try {
            await(client->register_());
            QFAIL("a rate limit registered");
        } catch (const ZulipException& e) {
            QCOMPARE(e.status(), 429);
            QCOMPARE(e.code(), QStringLiteral("RATE_LIMIT_HIT"));
            QCOMPARE(e.retryAfterMs(), std::optional<qint64>(3500));
        }
        auto call = client->call("GET", "/messages");
        try {
            await(call);
            QFAIL("a rate limit answered");
        } catch (const ZulipException& e) {
            QCOMPARE(e.retryAfterMs(), std::optional<qint64>(3500));
        }
        QCOMPARE(await(client->register_()).me.userId, 8);
    }

    void refusalsArriveThroughCall() {
        server->on("GET", "/messages",
                   ChatServerDouble::error(400, "Invalid narrow operator: unknown", "BAD_REQUEST"));
        auto task = client->call("GET", "/messages");
        expectRefusal(task, "Invalid narrow operator: unknown", 400, QStringLiteral("BAD_REQUEST"));
    }

    // --- request forms ---

    void requestForms_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("inQuery");
        QTest::newRow("GET") << "GET" << true;
        QTest::newRow("POST") << "POST" << false;
        QTest::newRow("PATCH") << "PATCH" << false;
        QTest::newRow("DELETE") << "DELETE" << false;
    }
    void requestForms() {
        QFETCH(QString, method);
        QFETCH(bool, inQuery);
        const QByteArray m = method.toLatin1();
        server->on(m, "/messages/9", ChatServerDouble::success({{"id", 9}}));
        // Values that a careless encoder would change: "+", "&", "=", blanks,
        // compact JSON and a non-ASCII letter.
        const ZulipParams params{
            {"narrow", R"([{"operator":"stream","operand":12}])"},
            {"content", " a+b & c=d é "},
            {"anchor", "newest"},
        };
        const QJsonObject answer = await(client->call(method, "/messages/9?stale=1", params));
        QCOMPARE(answer.value("id").toInt(), 9);

        const QList<HttpRecord> sent = server->requestsTo(m, "/messages/9");
        QCOMPARE(sent.size(), 1);
        const HttpRecord& r = sent.first();
        QCOMPARE(r.header("authorization"), QByteArray("Basic YW5hQHguZXhhbXBsZTpLRVk="));
        const QUrlQuery got = inQuery ? r.query : r.form();
        QCOMPARE(keys(got.queryItems()), (QStringList{"narrow", "content", "anchor"}));
        for (const auto& [name, value] : params) {
            QCOMPARE(got.queryItemValue(name, QUrl::FullyDecoded), value);
        }
        if (inQuery) {
            QVERIFY(r.body.isEmpty());
            QVERIFY(!r.query.hasQueryItem("stale"));  // replaced, not added to
            // A bare "+" in a query reads as a blank on the server.
            QVERIFY(r.query.query(QUrl::FullyEncoded).contains("a%2Bb"));
        } else {
            // The parameters go in the body; the path's own query is left as it was.
            QCOMPARE(r.query.query(), QStringLiteral("stale=1"));
            QVERIFY(r.header("content-type").startsWith("application/x-www-form-urlencoded"));
        }
    }

    void redirectIsNotFollowed() {
        // Following it would send the credentials wherever the Location points.
        server->on(
            "GET", "/users/me",
            HttpAnswer::text("", 302).with("Location", server->base().toUtf8() + "/elsewhere"));
        server->http().on("GET", "/elsewhere",
                          HttpAnswer::json(QJsonObject{{"result", "success"}}));
        auto task = client->call("GET", "/users/me");
        expectRefusal(task, "The server answered HTTP 302", 302, std::nullopt);
        QCOMPARE(server->http().requestsTo("GET", "/elsewhere").size(), 0);
    }

    void getWithoutParamsKeepsThePathsQuery() {
        server->on("GET", "/messages", ChatServerDouble::success());
        await(client->call("GET", "/messages?anchor=newest"));
        const HttpRecord r = server->requestsTo("GET", "/messages").first();
        QCOMPARE(r.query.queryItemValue("anchor"), QStringLiteral("newest"));
    }

    void deleteWithoutParamsSendsNoBody() {
        server->on("DELETE", "/messages/5", ChatServerDouble::success());
        await(client->call("DELETE", "/messages/5"));
        const HttpRecord r = server->requestsTo("DELETE", "/messages/5").first();
        QVERIFY(r.body.isEmpty());
        QVERIFY(r.query.isEmpty());
    }

    void otherMethodsAreRefusedBeforeSending_data() {
        QTest::addColumn<QString>("method");
        QTest::newRow("PUT") << "PUT";
        QTest::newRow("lower-case get") << "get";
        QTest::newRow("empty") << "";
    }
    void otherMethodsAreRefusedBeforeSending() {
        QFETCH(QString, method);
        QVERIFY_THROWS_EXCEPTION(ArgumentError, await(client->call(method, "/messages")));
        QCoreApplication::processEvents();
        QCOMPARE(server->http().requests().size(), 0);
    }

    void authHeaderIsNotTrimmed() {
        ZulipClient c(server->base(), QStringLiteral(" Ana@X.example "), QStringLiteral("k:ey é "),
                      *clock);
        const auto headers = c.authHeaders();
        QCOMPARE(headers.size(), 1);
        QCOMPARE(headers.value("Authorization"),
                 QByteArray("Basic IEFuYUBYLmV4YW1wbGUgOms6ZXkgw6kg"));
    }

    // --- time, transport and lifetime ---

    void lateAnswerTimesOutAndIsAborted_data() {
        QTest::addColumn<qint64>("timeoutMs");
        QTest::newRow("default 30 s") << qint64(0);
        QTest::newRow("event poll 120 s") << qint64(120000);
    }
    void lateAnswerTimesOutAndIsAborted() {
        QFETCH(qint64, timeoutMs);
        ExchangePtr kept;
        server->http().handle("GET", "/api/v1/events", [&](const ExchangePtr& ex) { kept = ex; });
        auto task = timeoutMs ? client->call("GET", "/events", std::nullopt, timeoutMs)
                              : client->call("GET", "/events");
        const qint64 limit = timeoutMs ? timeoutMs : 30000;
        QTRY_VERIFY(kept);
        clock->advance(limit - 1);
        QVERIFY(!task.isReady());
        clock->advance(1);
        QVERIFY_THROWS_EXCEPTION(TimeoutError, await(task));
        // The late request does not linger on the connection.
        QTRY_VERIFY(!kept->isOpen());
    }

    void transportFailurePassesThrough() {
        const DeadPort dead;
        ZulipClient c(dead.base(), kEmail, kKey, *clock);
        QVERIFY_THROWS_EXCEPTION(NetworkError, await(c.call("GET", "/users/me")));
    }

    void droppedClientEndsItsRequests() {
        server->http().hold("POST", "/api/v1/register");
        auto task = client->register_();
        QTRY_COMPARE(server->http().held("POST", "/api/v1/register"), 1);
        client.reset();
        QVERIFY_THROWS_EXCEPTION(NetworkError, await(task));
        server->http().release("POST", "/api/v1/register");
    }

    // During shut-down an answer can arrive after the program's clock is gone.
    void answerAfterTheClockIsGone() {
        auto ownClock = std::make_unique<TestClock>();
        ZulipClient c(server->base(), kEmail, kKey, *ownClock);
        server->on("GET", "/users/me",
                   ChatServerDouble::success().with("Date", ChatServerDouble::httpDate(0)));
        server->http().hold("GET", "/api/v1/users/me");
        auto task = c.call("GET", "/users/me");
        QTRY_COMPARE(server->http().held("GET", "/api/v1/users/me"), 1);
        ownClock.reset();
        server->http().release("GET", "/api/v1/users/me");
        await(task);
        QCOMPARE(serverClockOffsetMs(), 0);
    }

    void givenHttpClientIsUsed() {
        QNetworkAccessManager nam;
        ZulipClient c(server->base(), kEmail, kKey, *clock, &nam);
        QCOMPARE(c.http(), &nam);
        server->on("GET", "/users/me", ChatServerDouble::success());
        await(c.call("GET", "/users/me"));
    }

    void dateHeaderSetsTheServerClock_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("success") << 200 << QByteArray(R"({"result":"success","msg":""})");
        QTest::newRow("html error page") << 502 << QByteArray("<html>down</html>");
    }
    void dateHeaderSetsTheServerClock() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        server->on("GET", "/users/me",
                   HttpAnswer::text(body, status)
                       .with("Date", ChatServerDouble::httpDate(clock->nowMs() + 95000)));
        try {
            await(client->call("GET", "/users/me"));
        } catch (const ZulipException&) {
        }
        QCOMPARE(serverClockOffsetMs(), 95000);
        // Back in step: an answer dated now.
        server->on("GET", "/users/me", ChatServerDouble::success());
        await(client->call("GET", "/users/me"));
        QCOMPARE(serverClockOffsetMs(), 0);
    }

    // --- signing in ---

    void fetchApiKeyTrimsTheAddressOnly() {
        server->addAccount(QStringLiteral("bo@x.example"), QStringLiteral("  pass word "),
                           QStringLiteral("K2"));
        const ApiKeyAnswer a = await(ZulipClient::fetchApiKey(
            server->base(), *clock, QStringLiteral(" \t bo@x.example\u00a0"),
            QStringLiteral("  pass word ")));
        QCOMPARE(a.apiKey, QStringLiteral("K2"));
        QCOMPARE(a.email, QStringLiteral("bo@x.example"));
        const HttpRecord r = server->requestsTo("POST", "/fetch_api_key").first();
        QCOMPARE(r.form().queryItemValue("username", QUrl::FullyDecoded),
                 QStringLiteral("bo@x.example"));
        QCOMPARE(r.form().queryItemValue("password", QUrl::FullyDecoded),
                 QStringLiteral("  pass word "));
        QVERIFY(r.header("authorization").isNull());
    }

    void fetchApiKeyTakesTheServersAddress() {
        server->enqueue("POST", "/fetch_api_key",
                        ChatServerDouble::success({{"api_key", "K3"}, {"email", "Ana@X.example"}}));
        const ApiKeyAnswer a =
            await(ZulipClient::fetchApiKey(server->base(), *clock, " ana@x.example ", "pw"));
        QCOMPARE(a.email, QStringLiteral("Ana@X.example"));

        server->enqueue("POST", "/fetch_api_key", ChatServerDouble::success({{"api_key", "K4"}}));
        const ApiKeyAnswer b =
            await(ZulipClient::fetchApiKey(server->base(), *clock, " ana@x.example ", "pw"));
        QCOMPARE(b.apiKey, QStringLiteral("K4"));
        QCOMPARE(b.email, QStringLiteral("ana@x.example"));
    }

    void fetchApiKeyRefusalCarriesTheServersWords() {
        try {
            await(ZulipClient::fetchApiKey(server->base(), *clock, kEmail, "wrong"));
            QFAIL("signed in with a wrong password");
        } catch (const ZulipException& e) {
            QCOMPARE(e.message(), QStringLiteral("Your username or password is incorrect"));
            QCOMPARE(e.status(), 401);
            QCOMPARE(e.code(), QStringLiteral("AUTHENTICATION_FAILED"));
        }
    }

    void fetchApiKeyWithoutKeyFails() {
        server->enqueue("POST", "/fetch_api_key", ChatServerDouble::success({{"email", kEmail}}));
        QVERIFY_THROWS_EXCEPTION(
            FormatError, await(ZulipClient::fetchApiKey(server->base(), *clock, kEmail, "pw")));
    }

    void fetchApiKeyGivesUpAfterThirtySeconds() {
        server->http().hold("POST", "/api/v1/fetch_api_key");
        auto task = ZulipClient::fetchApiKey(server->base(), *clock, kEmail, "pw");
        QVERIFY(waitFor([&] { return server->http().held("POST", "/api/v1/fetch_api_key") == 1; }));
        clock->advance(ZulipClient::defaultTimeoutMs - 1);
        settle();
        QVERIFY(!task.isReady());
        clock->advance(1);
        QVERIFY_THROWS_EXCEPTION(TimeoutError, await(task));
        server->http().release("POST", "/api/v1/fetch_api_key");
    }

    void fetchApiKeyLeavesTheServerClockAlone() {
        server->enqueue("POST", "/fetch_api_key",
                        ChatServerDouble::success({{"api_key", "K"}})
                            .with("Date", ChatServerDouble::httpDate(clock->nowMs() + 600000)));
        await(ZulipClient::fetchApiKey(server->base(), *clock, kEmail, "pw"));
        QCOMPARE(serverClockOffsetMs(), 0);
    }

    // --- registering the event queue ---

    void registerSendsItsFormAndSetsMyId() {
        server->setMe(8, "Ana", kEmail);
        QCOMPARE(client->myId(), std::nullopt);
        const Snapshot s = await(client->register_());
        QCOMPARE(client->myId(), 8);
        QCOMPARE(client->featureLevel(), server->featureLevel());
        QCOMPARE(s.me.userId, 8);
        QCOMPARE(s.queueId, QStringLiteral("1767225600:1"));
        QCOMPARE(s.lastEventId, -1);

        const HttpRecord r = server->requestsTo("POST", "/register").first();
        const QUrlQuery form = r.form();
        QCOMPARE(
            keys(form.queryItems()),
            (QStringList{"event_types", "fetch_event_types", "apply_markdown", "client_gravatar",
                         "slim_presence", "include_subscribers", "client_capabilities"}));
        auto value = [&](const char* name) {
            return form.queryItemValue(name, QUrl::FullyDecoded);
        };
        QCOMPARE(
            value("event_types"),
            QStringLiteral(R"(["message","update_message_flags","delete_message","update_message",)"
                           R"("reaction","typing","presence","user_status","subscription",)"
                           R"("stream","muted_topics","user_topic","realm_user","user_settings",)"
                           R"("realm_emoji"])"));
        QCOMPARE(value("fetch_event_types"),
                 QStringLiteral(
                     R"(["message","update_message_flags","realm_user","subscription",)"
                     R"("unread_msgs","recent_private_conversations","presence","user_status",)"
                     R"("muted_topics","user_topic","realm","user_settings","realm_emoji"])"));
        QCOMPARE(QJsonDocument::fromJson(value("client_capabilities").toUtf8()).object(),
                 (QJsonObject{{"notification_settings_null", true},
                              {"stream_typing_notifications", true},
                              {"bulk_message_deletion", true},
                              {"user_settings_object", true}}));
        // What came of the sections asked for: the server's timings and the
        // member's own settings.
        QCOMPARE(s.longpollTimeoutSeconds, std::optional<qint64>(90));
        QCOMPARE(s.typingStoppedWaitMs, 5000);
        QVERIFY(s.sendPrivateTyping);
        QCOMPARE(value("apply_markdown"), QStringLiteral("true"));
        QCOMPARE(value("client_gravatar"), QStringLiteral("false"));
        QCOMPARE(value("slim_presence"), QStringLiteral("true"));
        QCOMPARE(value("include_subscribers"), QStringLiteral("true"));

        // Every registration is a fresh queue.
        QCOMPARE(await(client->register_()).queueId, QStringLiteral("1767225600:2"));
    }

    // A server that can leave out most of a large channel's subscribers is
    // asked to, and one that tells presences in the modern form is asked for
    // that; its level is asked before every registration. Without an answer
    // the last registration's level holds, and at first the older forms go.
    void registerAsksForWhatTheServerHas_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("settingsAnswer");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("simplified");
        QTest::newRow("oldest") << ZulipClient::oldestLevel << true << "true" << false;
        QTest::newRow("just before partial")
            << ZulipClient::partialSubscribersLevel - 1 << true << "true" << false;
        QTest::newRow("partial") << ZulipClient::partialSubscribersLevel << true << "partial"
                                 << false;
        QTest::newRow("just before simplified")
            << ZulipClient::simplifiedPresenceLevel - 1 << true << "partial" << false;
        QTest::newRow("simplified")
            << ZulipClient::simplifiedPresenceLevel << true << "partial" << true;
        QTest::newRow("settings unanswered")
            << ZulipClient::simplifiedPresenceLevel << false << "true" << false;
    }
    void registerAsksForWhatTheServerHas() {
        QFETCH(int, level);
        QFETCH(bool, settingsAnswer);
        QFETCH(QString, asked);
        QFETCH(bool, simplified);
        server->setMe(8, "Ana", kEmail);
        server->setFeatureLevel(level);
        if (!settingsAnswer)
            server->enqueue("GET", "/server_settings", ChatServerDouble::error(500, "Down"));
        await(client->register_());
        await(client->register_());
        const QList<HttpRecord> registers = server->requestsTo("POST", "/register");
        QCOMPARE(registers.size(), 2);
        const auto capabilities = [](const HttpRecord& r) {
            return QJsonDocument::fromJson(
                       r.form().queryItemValue("client_capabilities", QUrl::FullyDecoded).toUtf8())
                .object();
        };
        QCOMPARE(registers[0].form().queryItemValue("include_subscribers"), asked);
        QCOMPARE(capabilities(registers[0]).value("simplified_presence_events").toBool(),
                 simplified);
        // The second asks again; unanswered, it knows the level from the first.
        QCOMPARE(registers[1].form().queryItemValue("include_subscribers"),
                 level >= ZulipClient::partialSubscribersLevel ? QStringLiteral("partial")
                                                               : QStringLiteral("true"));
        QCOMPARE(capabilities(registers[1]).value("simplified_presence_events").toBool(),
                 level >= ZulipClient::simplifiedPresenceLevel);
        QCOMPARE(server->requestsTo("GET", "/server_settings").size(), 2);
        for (const HttpRecord& r : registers) QVERIFY(!server->checkRequest(r));
    }

    // A server upgraded during a session is used fully from the next registration.
    void anUpgradeIsUsedAtTheNextRegistration() {
        server->setMe(8, "Ana", kEmail);
        server->setFeatureLevel(ZulipClient::partialSubscribersLevel - 1);
        await(client->register_());
        server->setFeatureLevel(ZulipClient::simplifiedPresenceLevel);
        await(client->register_());
        const QList<HttpRecord> registers = server->requestsTo("POST", "/register");
        QCOMPARE(registers[0].form().queryItemValue("include_subscribers"), QStringLiteral("true"));
        QCOMPARE(registers[1].form().queryItemValue("include_subscribers"),
                 QStringLiteral("partial"));
        QVERIFY(registers[1]
                    .form()
                    .queryItemValue("client_capabilities", QUrl::FullyDecoded)
                    .contains("\"simplified_presence_events\":true"));
        QCOMPARE(client->featureLevel(), ZulipClient::simplifiedPresenceLevel);
    }

    void failedRegisterLeavesMyIdAlone() {
        server->setMe(8, "Ana", kEmail);
        await(client->register_());

        ZulipClient stranger(server->base(), kEmail, QStringLiteral("stale key"), *clock);
        try {
            await(stranger.register_());
            QFAIL("registered with a stale key");
        } catch (const ZulipException& e) {
            QCOMPARE(e.status(), 401);
            QCOMPARE(e.code(), QStringLiteral("INVALID_API_KEY"));
        }
        QCOMPARE(stranger.myId(), std::nullopt);

        // An answer the snapshot cannot be read from.
        QJsonObject broken = server->registerAnswer();
        broken.insert("realm_users", QJsonArray{QJsonObject{{"full_name", "No Id"}}});
        broken.insert("user_id", 99);
        server->enqueue("POST", "/register", HttpAnswer::json(broken));
        QVERIFY_THROWS_EXCEPTION(FormatError, await(client->register_()));
        QCOMPARE(client->myId(), 8);
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestZulip)

}  // namespace test_zulip

#include "test_zulip.moc"
