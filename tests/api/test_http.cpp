#include "api/http.h"
#include "data/errors.h"
#include "support/await.h"
#include "support/http_double.h"
#include "support/virtual_clock.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTest>

using namespace zendrel;
using namespace zendrel::test;

class TestHttp : public QObject {
    Q_OBJECT

    QNetworkAccessManager nam;
    TestClock clock;

    QCoro::Task<HttpResponse> get(const QString& url, qint64 timeoutMs = 30000) {
        return awaitReply(clock, nam.get(makeRequest(QUrl(url))), timeoutMs);
    }

private Q_SLOTS:
    void errorStatusesAreAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("ok") << 200;
        QTest::newRow("unauthorised") << 401;
        QTest::newRow("not found") << 404;
        QTest::newRow("server error") << 500;
        QTest::newRow("unavailable") << 503;
    }
    void errorStatusesAreAnswers() {
        QFETCH(int, status);
        HttpDouble d;
        d.on("GET", "/x", HttpAnswer::text("body", status).with("Date", "d"));
        const HttpResponse r = await(get(d.base() + "/x"));
        QCOMPARE(r.status, status);
        QCOMPARE(r.body, QByteArray("body"));
        QCOMPARE(r.header("date"), QByteArray("d"));
    }

    void redirectIsNotFollowed() {
        HttpDouble d;
        d.on("GET", "/from", HttpAnswer::text("", 302).with("Location", "/to"));
        d.on("GET", "/to", HttpAnswer::text("followed"));
        const HttpResponse r = await(get(d.base() + "/from"));
        QCOMPARE(r.status, 302);
        QCOMPARE(r.header("location"), QByteArray("/to"));
        QCOMPARE(d.requestsTo("GET", "/to").size(), 0);
    }

    void lateAnswerTimesOutOnTheClock() {
        HttpDouble d;
        d.on("GET", "/slow", HttpAnswer::text("late"));
        d.hold("GET", "/slow");
        auto task = get(d.base() + "/slow", 30000);
        QTRY_COMPARE(d.held("GET", "/slow"), 1);
        clock.advance(29999);
        QVERIFY(!task.isReady());
        clock.advance(1);
        QVERIFY_THROWS_EXCEPTION(TimeoutError, await(task));
        d.release("GET", "/slow");
    }

    void noTimeoutWaitsForever() {
        HttpDouble d;
        d.on("GET", "/slow", HttpAnswer::text("late"));
        d.hold("GET", "/slow");
        auto task = get(d.base() + "/slow", 0);
        QTRY_COMPARE(d.held("GET", "/slow"), 1);
        clock.advance(3600 * 1000);
        QVERIFY(!task.isReady());
        d.release("GET", "/slow");
        QCOMPARE(await(task).body, QByteArray("late"));
    }

    void refusedConnectionIsNetworkError() {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();  // nothing listens there now
        QVERIFY_THROWS_EXCEPTION(NetworkError,
                                 await(get(QStringLiteral("http://127.0.0.1:%1/x").arg(port))));
    }

    void connectionBrokenMidAnswerIsNetworkError() {
        HttpDouble d;
        d.handle("GET", "/cut", [](const ExchangePtr& ex) {
            ex->beginStream(200, {{"Content-Length", "100"}});
            ex->write("only part");
            ex->close();
        });
        QVERIFY_THROWS_EXCEPTION(NetworkError, await(get(d.base() + "/cut")));
    }
};

QTEST_GUILESS_MAIN(TestHttp)
#include "test_http.moc"
