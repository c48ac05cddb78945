#include "data/app_log.h"
#include "support/test_main.h"

#include <QTest>

namespace test_app_log {

using namespace zendrel;

class TestAppLog : public QObject {
    Q_OBJECT

    static AppLog fixedLog(const QDateTime& at) {
        return AppLog([at] { return at; });
    }

private Q_SLOTS:
    void lineFormat() {
        AppLog log = fixedLog(QDateTime(QDate(2026, 5, 1), QTime(12, 0, 0, 123), Qt::UTC));
        log.warn(QStringLiteral("zulip"), QStringLiteral("boom"));
        log.info(QStringLiteral("voice"), QStringLiteral("two\nlines"));
        QCOMPARE(log.text(), QStringLiteral("2026-05-01T12:00:00.123Z warn [zulip] boom\n"
                                            "2026-05-01T12:00:00.123Z info [voice] two\nlines"));
    }

    void localTimeIsWrittenAsUtc() {
        const QDateTime utc(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
        AppLog log = fixedLog(utc.toOffsetFromUtc(2 * 3600));
        log.info(QStringLiteral("app"), QStringLiteral("x"));
        QVERIFY(log.text().startsWith(QStringLiteral("2026-05-01T12:00:00.000Z info")));
    }

    void ringKeepsNewest400() {
        AppLog log;
        for (int i = 0; i <= 400; ++i) log.info(QStringLiteral("t"), QString::number(i));
        QCOMPARE(log.size(), 400);
        const QStringList lines = log.text().split(u'\n');
        QCOMPARE(lines.size(), 400);
        QVERIFY(lines.first().endsWith(QStringLiteral("[t] 1")));
        QVERIFY(lines.last().endsWith(QStringLiteral("[t] 400")));
    }

    void textCounts_data() {
        QTest::addColumn<int>("held");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("lines");
        QTest::newRow("fewer than asked") << 10 << 60 << 10;
        QTest::newRow("last of many") << 100 << 60 << 60;
        QTest::newRow("empty log") << 0 << 400 << 0;
        QTest::newRow("zero asked") << 5 << 0 << 0;
    }
    void textCounts() {
        QFETCH(int, held);
        QFETCH(int, count);
        QFETCH(int, lines);
        AppLog log;
        for (int i = 0; i < held; ++i) log.info(QStringLiteral("t"), QString::number(i));
        const QString text = log.text(count);
        QCOMPARE(text.isEmpty() ? 0 : int(text.split(u'\n').size()), lines);
        if (lines > 0) QVERIFY(text.endsWith(QStringLiteral("[t] %1").arg(held - 1)));
        QVERIFY(!text.endsWith(u'\n'));
    }

    void clearEmpties() {
        AppLog log;
        log.info(QStringLiteral("a"), QStringLiteral("b"));
        log.clear();
        QCOMPARE(log.text(), QString());
    }

    // Each kind of secret a log line may carry, and lines that carry none.
    void scrubHidesSecrets_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("scrubbed");
        QTest::addColumn<QString>("secret");  // must be gone; empty: nothing to hide
        const auto row = [](const char* name, const char* line, const char* scrubbed,
                            const char* secret) {
            QTest::newRow(name) << QString::fromUtf8(line) << QString::fromUtf8(scrubbed)
                                << QString::fromUtf8(secret);
        };
        row("api key as a form field", "POST /fetch_api_key api_key=k3yAbC123 ok",
            "POST /fetch_api_key api_key=[hidden] ok", "k3yAbC123");
        row("api key in JSON", R"(answer {"result":"success","api_key":"k3yAbC123"})",
            R"(answer {"result":"success","api_key":"[hidden]"})", "k3yAbC123");
        row("api key in a header", "X-Api-Key: k3yAbC123", "X-Api-Key: [hidden]", "k3yAbC123");
        row("basic authorization", "Authorization: Basic YWRhQHg6azN5QWJD",
            "Authorization: [hidden]", "YWRhQHg6azN5QWJD");
        row("bearer token", "sent with Bearer abcdefghijklmnop to rooms",
            "sent with Bearer [hidden] to rooms", "abcdefghijklmnop");
        row("cookie header", "Cookie: zsession=s3ss10n; theme=dark", "Cookie: [hidden]", "s3ss10n");
        row("set-cookie header", "Set-Cookie: zsession=s3ss10n; HttpOnly", "Set-Cookie: [hidden]",
            "s3ss10n");
        row("session cookie pair", "login ok, zsession=s3ss10n", "login ok, zsession=[hidden]",
            "s3ss10n");
        row("password field", "login email=ada@x.test&password=hunter2&remember=1",
            "login email=ada@x.test&password=[hidden]&remember=1", "hunter2");
        row("password in JSON with blanks", R"({"password": "correct horse battery"})",
            R"({"password": "[hidden]"})", "correct horse");
        row("password quoted after =", R"(password="a b c" next)", R"(password="[hidden]" next)",
            "a b");
        row("token field", "voice token: tok_9f8e7d done", "voice token: [hidden] done",
            "tok_9f8e7d");
        row("call URL with its token",
            "connect wss://media.zendrel.test/rtc?access_token=tok_9f8e7d&auto_subscribe=1",
            "connect wss://media.zendrel.test/rtc?access_token=[hidden]&auto_subscribe=1",
            "tok_9f8e7d");
        row("bare signed token in a URL",
            "open https://call.zendrel.test/#eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhZGEifQ.c2lnbmF0dXJl",
            "open https://call.zendrel.test/#[hidden]", "eyJhbGciOiJIUzI1NiJ9");
        row("credentials in a URL", "GET https://ada:hunter2@chat.zendrel.test/api",
            "GET https://[hidden]@chat.zendrel.test/api", "hunter2");
        row("the buffer socket's address in a console line",
            "console: WebSocket connection to "
            "'ws://127.0.0.1:41234/"
            "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0' failed",
            "console: WebSocket connection to 'ws://127.0.0.1:41234/[hidden]' failed",
            "0f1e2d3c4b5a6978");
        row("a secret path, upper case and over http",
            "fetch http://localhost:8000/0F1E2D3C4B5A69788796A5B4C3D2E1F0/x refused",
            "fetch http://localhost:8000/[hidden]/x refused", "0F1E2D3C4B5A6978");
        // The address as a sentence ends it: the mark after it is taken in with it.
        row("the socket's secret before a full stop",
            "could not reach ws://127.0.0.1:41234/0f1e2d3c4b5a69788796a5b4c3d2e1f0.",
            "could not reach ws://127.0.0.1:41234/[hidden].", "0f1e2d3c4b5a6978");
        row("the socket's secret in brackets",
            "socket closed (ws://127.0.0.1:41234/0f1e2d3c4b5a69788796a5b4c3d2e1f0)",
            "socket closed (ws://127.0.0.1:41234/[hidden])", "0f1e2d3c4b5a6978");
        row("the socket's secret before a colon",
            "ws://127.0.0.1:41234/0f1e2d3c4b5a69788796a5b4c3d2e1f0: connection refused",
            "ws://127.0.0.1:41234/[hidden]: connection refused", "0f1e2d3c4b5a6978");
        row("the socket's secret before a comma",
            "tried ws://127.0.0.1:41234/0f1e2d3c4b5a69788796a5b4c3d2e1f0, giving up",
            "tried ws://127.0.0.1:41234/[hidden], giving up", "0f1e2d3c4b5a6978");
        row("a word that only starts with hexadecimal digits stays",
            "GET https://cdn.zendrel.test/0f1e2d3c4b5a69788796a5b4c3d2e1f0xyz",
            "GET https://cdn.zendrel.test/0f1e2d3c4b5a69788796a5b4c3d2e1f0xyz", "");
        row("a short path stays", "GET ws://127.0.0.1:41234/call", "GET ws://127.0.0.1:41234/call",
            "");
        row("secret in JSON", R"({"client_secret":"shh"})", R"({"client_secret":"[hidden]"})",
            "shh");
        row("nothing to hide",
            "2026-01-01T00:00:00.000Z info [zulip] registered queue q1 with 12 streams",
            "2026-01-01T00:00:00.000Z info [zulip] registered queue q1 with 12 streams", "");
        row("the word alone", "2026-01-01T00:00:00.000Z warn [report] no password was sent",
            "2026-01-01T00:00:00.000Z warn [report] no password was sent", "");
    }
    // A broken pair in outside text must not stop the patterns from matching.
    void scrubSeesPastLoneSurrogates() {
        const QString line = QStringLiteral("topic ") + QChar(0xD800) +
                             QStringLiteral(" password=hunter2 ") + QChar(0xDC00);
        const QString out = scrubSecrets(line);
        QVERIFY(!out.contains(QStringLiteral("hunter2")));
        QVERIFY(out.contains(QStringLiteral("password=[hidden]")));
    }

    void scrubHidesSecrets() {
        QFETCH(QString, line);
        QFETCH(QString, scrubbed);
        QFETCH(QString, secret);
        const QString out = scrubSecrets(line);
        QCOMPARE(out, scrubbed);
        if (!secret.isEmpty()) QVERIFY(!out.contains(secret));
        // Scrubbing twice changes nothing more.
        QCOMPARE(scrubSecrets(out), out);
    }

    void scrubWorksLineByLine() {
        AppLog log;
        log.info(QStringLiteral("zulip"), QStringLiteral("api_key=k3y1"));
        log.info(QStringLiteral("voice"), QStringLiteral("joined lounge"));
        log.warn(QStringLiteral("voice"), QStringLiteral("token=t0k2"));
        const QStringList lines = scrubSecrets(log.text()).split(u'\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].endsWith(QStringLiteral("[zulip] api_key=[hidden]")));
        QVERIFY(lines[1].endsWith(QStringLiteral("[voice] joined lounge")));
        QVERIFY(lines[2].endsWith(QStringLiteral("[voice] token=[hidden]")));
    }

    void freeFunctionsWriteTheProcessLog() {
        AppLog::instance().clear();
        logWarn(QStringLiteral("zulip"), QStringLiteral("boom"));
        QVERIFY(AppLog::instance().text().endsWith(QStringLiteral(" warn [zulip] boom")));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestAppLog)

}  // namespace test_app_log

#include "test_app_log.moc"
