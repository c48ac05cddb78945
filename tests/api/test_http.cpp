#include "api/http.h"
#include "data/errors.h"
#include "support/await.h"
#include "support/dead_port.h"
#include "support/http_double.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <optional>

namespace test_http {

using namespace zendrel;
using namespace zendrel::test;

// Freed memory is overwritten, so that Qt's own code (not instrumented) fails
// at once when it touches an object deleted under it, instead of reading what
// the object held before.
extern "C" const char* __asan_default_options() {
    return "max_free_fill_size=4096:free_fill_byte=190";
}

namespace {

// Awaits a request and then drops the reply's manager at once, as a caller
// does that lets go of its client as soon as it learns the outcome.
QCoro::Task<> awaitThenDropTheManager(Clock& clock, std::unique_ptr<QNetworkAccessManager>& nam,
                                      QUrl url, qint64 timeoutMs, QString& outcome) {
    try {
        const HttpResponse r =
            co_await awaitReply(clock, nam->get(makeRequest(url)), timeoutMs, kServiceAnswerBytes);
        outcome = QString::fromUtf8(r.body);
    } catch (const TimeoutError&) {
        outcome = QStringLiteral("timed out");
    }
    nam.reset();
}

// Writes the rest a piece at a time, each on a turn of the loop of its own,
// then ends the exchange.
void writePieces(const ExchangePtr& ex, const QByteArray& rest, qsizetype piece) {
    if (rest.isEmpty()) {
        ex->close();
        return;
    }
    ex->write(rest.left(piece));
    QTimer::singleShot(0, [ex, rest = rest.mid(piece), piece] { writePieces(ex, rest, piece); });
}

// A reply whose news the test makes: bytes that come, and its end.
class ScriptedReply : public QNetworkReply {
public:
    ScriptedReply() { open(QIODevice::ReadOnly); }
    void arrive(const QByteArray& bytes) {
        _body += bytes;
        Q_EMIT readyRead();
    }
    void end() {
        setFinished(true);
        Q_EMIT finished();
    }
    void abort() override {}
    qint64 bytesAvailable() const override { return _body.size() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 max) override {
        const qint64 n = std::min<qint64>(max, _body.size());
        std::memcpy(data, _body.constData(), size_t(n));
        _body.remove(0, n);
        return n;
    }

private:
    QByteArray _body;
};

}  // namespace

class TestHttp : public QObject {
    Q_OBJECT

    // Fresh for every test function: a request still in flight at the end of
    // one must not fire its time-out into the next.
    std::unique_ptr<QNetworkAccessManager> _nam;
    std::unique_ptr<TestClock> _clock;

    QCoro::Task<HttpResponse> get(const QString& url, qint64 timeoutMs = 30000,
                                  qint64 maxBytes = kServiceAnswerBytes) {
        return awaitReply(*_clock, _nam->get(makeRequest(QUrl(url))), timeoutMs, maxBytes);
    }

private Q_SLOTS:
    void init() {
        _clock = std::make_unique<TestClock>();
        _nam = std::make_unique<QNetworkAccessManager>();
    }
    void cleanup() {
        _nam.reset();
        _clock.reset();
    }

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
        QVERIFY(waitFor([&] { return d.held("GET", "/slow") == 1; }));
        _clock->advance(29999);
        settle();
        QVERIFY(!task.isReady());
        _clock->advance(1);
        QVERIFY_THROWS_EXCEPTION(TimeoutError, await(task));
        d.release("GET", "/slow");
    }

    // The code that runs on after the outcome may drop the reply's manager,
    // and with it the reply: that must not happen inside the reply's own work.
    void theCallerMayDropTheManagerOnTheOutcome_data() {
        QTest::addColumn<bool>("answered");
        QTest::newRow("answer") << true;
        QTest::newRow("time-out") << false;
    }
    void theCallerMayDropTheManagerOnTheOutcome() {
        QFETCH(bool, answered);
        HttpDouble d;
        d.on("GET", "/slow", HttpAnswer::text("late"));
        d.hold("GET", "/slow");
        QString outcome;
        auto task = awaitThenDropTheManager(*_clock, _nam, QUrl(d.base() + "/slow"), 1000, outcome);
        QVERIFY(waitFor([&] { return d.held("GET", "/slow") == 1; }));
        if (answered) {
            d.release("GET", "/slow");
        } else {
            _clock->advance(1000);
        }
        await(task);
        QCOMPARE(outcome, answered ? QStringLiteral("late") : QStringLiteral("timed out"));
        QVERIFY(!_nam);
        settle();
        d.release("GET", "/slow");
    }

    void noTimeoutWaitsForever() {
        HttpDouble d;
        d.on("GET", "/slow", HttpAnswer::text("late"));
        d.hold("GET", "/slow");
        auto task = get(d.base() + "/slow", 0);
        QVERIFY(waitFor([&] { return d.held("GET", "/slow") == 1; }));
        _clock->advance(3600 * 1000);
        settle();
        QVERIFY(!task.isReady());
        d.release("GET", "/slow");
        QCOMPARE(await(task).body, QByteArray("late"));
    }

    void refusedConnectionIsNetworkError() {
        const DeadPort dead;
        QVERIFY_THROWS_EXCEPTION(NetworkError, await(get(dead.base() + "/x")));
    }

    // A body that comes in pieces comes whole and in order, whether its length
    // was announced or the end of the connection ends it.
    void bodyComesWholeInPieces_data() {
        QTest::addColumn<int>("pieces");
        QTest::addColumn<int>("pieceSize");
        QTest::addColumn<bool>("announced");
        QTest::newRow("announced, small pieces") << 5 << 7 << true;
        QTest::newRow("not announced, ended by the close") << 5 << 7 << false;
        QTest::newRow("announced, megabytes") << 48 << 65536 << true;
        QTest::newRow("announced empty") << 0 << 0 << true;
    }
    void bodyComesWholeInPieces() {
        QFETCH(int, pieces);
        QFETCH(int, pieceSize);
        QFETCH(bool, announced);
        QByteArray expected;
        for (int i = 0; i < pieces; ++i) expected += QByteArray(pieceSize, char('a' + i % 26));
        HttpDouble d;
        d.handle("GET", "/pieces", [&](const ExchangePtr& ex) {
            HeaderList headers;
            if (announced) headers.append({"Content-Length", QByteArray::number(expected.size())});
            ex->beginStream(200, headers);
            writePieces(ex, expected, pieceSize);
        });
        const HttpResponse r = await(get(d.base() + "/pieces"));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body.size(), expected.size());
        QVERIFY(r.body == expected);
        // Room for a reader that reads past the end, where the length was told.
        if (announced && pieces > 0) QVERIFY(r.body.capacity() >= r.body.size() + kBodySlack);
    }

    // An announced length is heard as the headers come and with each piece
    // after, with what has come so far; a body longer than announced is the
    // announced part, one without a length all it sends (and nothing is heard).
    void announcedLengthIsHeardAsTheBodyComes_data() {
        QTest::addColumn<int>("announced");  // -1: no length told
        QTest::addColumn<int>("sent");
        QTest::newRow("as announced") << 300 << 300;
        QTest::newRow("more than announced") << 10 << 300;
        QTest::newRow("no length told") << -1 << 300;
    }
    void announcedLengthIsHeardAsTheBodyComes() {
        QFETCH(int, announced);
        QFETCH(int, sent);
        QByteArray sending;
        for (int i = 0; i < sent; ++i) sending += char('a' + i % 26);
        HttpDouble d;
        d.handle("GET", "/told", [&](const ExchangePtr& ex) {
            HeaderList headers;
            if (announced >= 0) headers.append({"Content-Length", QByteArray::number(announced)});
            ex->beginStream(200, headers);
            writePieces(ex, sending, 7);
        });
        QList<qint64> lengths;
        QList<qint64> received;
        const HttpResponse r =
            await(awaitReply(*_clock, _nam->get(makeRequest(QUrl(d.base() + "/told"))), 30000,
                             kServiceAnswerBytes, [&](qint64 got, qint64 length) {
                                 received.append(got);
                                 lengths.append(length);
                             }));
        QCOMPARE(r.body, announced >= 0 ? sending.left(announced) : sending);
        if (announced < 0) {
            QVERIFY(lengths.isEmpty());
            return;
        }
        QVERIFY(!lengths.isEmpty());
        QCOMPARE(lengths, QList<qint64>(lengths.size(), announced));
        QVERIFY(std::is_sorted(received.cbegin(), received.cend()));
        QCOMPARE(received.last(), qint64(r.body.size()));
        if (announced > 7) QVERIFY(received.size() > 1);
    }

    // Each request names the most its answer may bring: a longer one, told
    // by its length or found as it comes, is given up at once (no waiting
    // for the rest, nothing set aside for a length that was only claimed).
    void answersPastTheirLimitAreRefused_data() {
        QTest::addColumn<qint64>("announced");  // -1: no length told
        QTest::addColumn<int>("sent");          // bytes sent before the exchange stalls
        QTest::addColumn<bool>("ends");         // the exchange ends after them
        QTest::addColumn<bool>("refused");
        const qint64 limit = 1000;
        QTest::newRow("at the limit") << limit << 1000 << true << false;
        QTest::newRow("told one past it, nothing sent") << limit + 1 << 0 << false << true;
        QTest::newRow("told 1.5 GiB, nothing sent") << (qint64(3) << 29) << 0 << false << true;
        QTest::newRow("told 100 TiB") << (qint64(100) << 40) << 10 << false << true;
        QTest::newRow("not told, grows past it") << qint64(-1) << 1500 << false << true;
        QTest::newRow("not told, within it") << qint64(-1) << 900 << true << false;
    }
    void answersPastTheirLimitAreRefused() {
        QFETCH(qint64, announced);
        QFETCH(int, sent);
        QFETCH(bool, ends);
        QFETCH(bool, refused);
        const QByteArray sending(sent, 'x');
        HttpDouble d;
        ExchangePtr open;
        d.handle("GET", "/big", [&](const ExchangePtr& ex) {
            HeaderList headers;
            if (announced >= 0) headers.append({"Content-Length", QByteArray::number(announced)});
            ex->beginStream(200, headers);
            if (!sending.isEmpty()) ex->write(sending);
            if (ends) {
                ex->close();
            } else {
                open = ex;
            }
        });
        // No time-out: a refusal must not wait for the rest.
        auto task = get(d.base() + "/big", 0, 1000);
        QVERIFY(waitFor([&] { return task.isReady(); }));
        if (!refused) {
            const HttpResponse r = await(task);
            QCOMPARE(r.body, sending);
            QVERIFY(r.body.capacity() <= 1000 + kBodySlack);
            return;
        }
        try {
            await(task);
            QFAIL("the answer was taken");
        } catch (const FormatError& e) {
            QCOMPARE(e.message(), QStringLiteral("the answer is longer than 1000 bytes"));
        }
    }

    // News that comes after the time ran out, but before the waiting code
    // goes on, is news: a keep-alive read then is no silence.
    void newsAfterTheTimeRanOutIsNews_data() {
        QTest::addColumn<bool>("untilNews");
        QTest::addColumn<QString>("news");
        QTest::addColumn<bool>("expired");
        QTest::newRow("bytes") << true << "bytes" << false;
        QTest::newRow("the end") << true << "end" << false;
        QTest::newRow("the end of a whole answer") << false << "end" << false;
        QTest::newRow("bytes, waiting for the end") << false << "bytes" << true;
        QTest::newRow("nothing") << true << "" << true;
    }
    void newsAfterTheTimeRanOutIsNews() {
        QFETCH(bool, untilNews);
        QFETCH(QString, news);
        QFETCH(bool, expired);
        ScriptedReply reply;
        std::optional<bool> outcome;
        const auto wait = [&]() -> QCoro::Task<> {
            outcome = co_await ReplyWait(
                &reply, untilNews ? ReplyWait::Until::News : ReplyWait::Until::Finished, *_clock,
                1000);
        };
        auto task = wait();
        // The time runs out; the waiting code goes on at a later turn.
        QCOMPARE(_clock->advance(1000), 1);
        QVERIFY(!outcome);
        if (news == "bytes") reply.arrive(": keep-alive\n");
        if (news == "end") reply.end();
        await(task);
        QCOMPARE(outcome, std::optional<bool>(expired));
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

ZENDREL_TEST_GUILESS_MAIN(TestHttp)

}  // namespace test_http

#include "test_http.moc"
