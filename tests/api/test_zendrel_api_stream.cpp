/*
 * Runs the live event stream of ZendrelApi against a scripted HTTP server in the same process and
 * checks what a listener sees. Tests build a client on the virtual clock, start listen() on its
 * realtime() generator and let the event loop run until the shared Listening record or the
 * server's counters show the expected state. The server side feeds raw bytes, refuses, holds or
 * closes requests; the record keeps events, the end and the error apart. Since the coroutine and
 * the test both own the record, a test can drop the client mid-stream and still read the outcome.
 */
#include "api/http.h"
#include "api/zendrel_api.h"
#include "data/errors.h"
#include "support/account_service_double.h"
#include "support/await.h"
#include "support/dead_port.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTest>

#include <functional>

namespace test_zendrel_api_stream {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// What a listener of the live stream saw.
struct Listening {
    QList<RealtimeEvent> events;
    // Set last, however listening ended, so once it is true the other fields no longer change and
    // tests wait on it first.
    bool done = false;
    bool ended = false;  // the body ended normally
    // Stays null unless the stream threw. Kept as a pointer so that a test can rethrow it and
    // check the exact type.
    std::exception_ptr error;

    // Rethrows to get at the typed error. Without an error the text is empty; an exception that is
    // not a Failure passes through to the caller.
    QString errorText() const {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const Failure& f) {
            return f.text();
        }
        return {};
    }
};

// Reads the stream as the application's live loop does. onEvent answers false
// to stop listening, which drops the stream right inside the delivery.
QCoro::Task<> listen(QCoro::AsyncGenerator<RealtimeEvent> stream, std::shared_ptr<Listening> seen,
                     std::function<bool(const RealtimeEvent&)> onEvent = {}) {
    try {
        // The generator moves into a local of the try block, so it is destroyed when that block is
        // left, by end, break or exception. It is therefore already gone when done becomes true.
        auto owned = std::move(stream);
        QCORO_FOREACH(const RealtimeEvent& event, owned) {
            seen->events.append(event);
            if (onEvent && !onEvent(event)) break;
        }
        // Also reached after the break above, so a listener that stops by itself counts as ended
        // without an error.
        seen->ended = true;
    } catch (...) {
        // Tests hold the task but do not await it, so an exception has to be stored here to be
        // seen at all.
        seen->error = std::current_exception();
    }
    seen->done = true;
}

// Lets whatever the client has started reach the double before a check that
// nothing came: posted work is delivered, then a request of another client
// makes the whole round trip. Answers the requests the double has seen
// without that probe.
qsizetype requestsAfterARoundTrip(HttpDouble& d) {
    // The first settle lets queued work of the client start its requests before the probe goes
    // out. The probe runs on a clock of its own, so the fixture's clock stays where the test left
    // it.
    settle();
    TestClock clock;
    QNetworkAccessManager probe;
    await(
        awaitReply(clock, probe.get(makeRequest(QUrl(d.base() + "/probe"))), 0, kSmallAnswerBytes));
    settle();
    return d.requests().size() - d.requestsTo("GET", "/probe").size();
}

}  // namespace

class TestZendrelApiStream : public QObject {
    Q_OBJECT

    // Fresh for every test function, so no timer of one reaches the next.
    std::unique_ptr<TestClock> _clock;

    // Both base addresses point at the same double. The client works with the fixture's clock
    // itself, which is how advance() in a test reaches its timers, so it must not outlive that
    // clock.
    std::unique_ptr<ZendrelApi> apiFor(const HttpDouble& d) {
        return std::make_unique<ZendrelApi>(QStringLiteral("e@x.org"), QStringLiteral("key"),
                                            d.base(), d.base(), *_clock);
    }

private Q_SLOTS:
    void init() { _clock = std::make_unique<TestClock>(); }
    // Runs after the test function has returned, when its local client and task are already
    // destroyed and nothing uses the clock any more.
    void cleanup() { _clock.reset(); }

    void streamsEventsAsTheyArrive() {
        AccountServiceDouble d;
        auto api = apiFor(d);
        auto stream = api->realtime();
        QCOMPARE(requestsAfterARoundTrip(d), 0);  // nothing before someone listens

        auto seen = std::make_shared<Listening>();
        // The task starts running at once, up to its first wait, and must stay in scope while the
        // test goes on.
        auto task = listen(std::move(stream), seen);
        QTRY_VERIFY(d.streamOpen());
        const HttpRecord request = d.lastStream()->request();
        QCOMPARE(request.header("accept"), QByteArray("text/event-stream"));
        QCOMPARE(request.header("cookie"), d.cookie());
        QCOMPARE(d.logins(), 1);

        // Pieces cut inside a line, between the CR and LF of a line end and
        // inside a character.
        d.feed("event: rooms\r\nda");
        // This completes the split "data" field and stops after the CR. The next piece starts with
        // the LF, which must count as the same line end; taken as a second one, it would close the
        // event early. The following CRLF is the empty line that delivers "rooms" with the object
        // {"a":1}.
        d.feed("ta: {\"a\":1}\r");
        d.feed("\n\r\n: keep-alive\n\ndata: caf\xc3");
        // C3 and A9 together are the two bytes of U+00E9, so decoding has to wait for the second
        // piece. The keep-alive comment before it yields no event, the missing event name becomes
        // "message", and data that is not JSON arrives as a string.
        d.feed("\xa9\n\n");
        QTRY_COMPARE(seen->events.size(), 2);
        QCOMPARE(seen->events.at(0), (RealtimeEvent{"rooms", QJsonObject{{"a", 1}}}));
        QCOMPARE(seen->events.at(1), (RealtimeEvent{"message", QStringLiteral("caf\u00e9")}));

        // Quiet for less than the bound keeps the stream.
        _clock->advance(ZendrelApi::streamIdleMs - 1);
        d.feed("event: presence\ndata: {\"user_id\":5}\n\n");
        QTRY_COMPARE(seen->events.size(), 3);

        d.feed("event: lost\ndata: 1\n");  // never closed by an empty line
        d.closeStream();
        QTRY_VERIFY(seen->done);
        QVERIFY(seen->ended);
        QVERIFY(!seen->error);
        QCOMPARE(seen->events.size(), 3);
        // A normal end is passed on to the listener; the client does not reopen the stream by
        // itself.
        QCOMPARE(d.streamRequests(), 1);
    }

    void streamAndRequestShareTheLogin() {
        AccountServiceDouble d;
        d.on("GET", "/api/x", HttpAnswer::json(QJsonObject{{"ok", true}}));
        auto api = apiFor(d);
        auto seen = std::make_shared<Listening>();
        auto task = listen(api->realtime(), seen);
        // The event loop has not run since listen() started, so no login answer can have been
        // handled yet. Both calls need a session at the same time and must end up with one login
        // between them.
        auto get = api->get(d.base() + "/api/x");
        await(get);
        QTRY_VERIFY(d.streamOpen());
        QCOMPARE(d.logins(), 1);
        d.closeStream();
        QTRY_VERIFY(seen->done);
    }

    void refusedStreamLogsInAgainOnce() {
        AccountServiceDouble d;
        // Only the first stream request gets the 401. The client then logs in anew and repeats the
        // request with the new cookie, session-2 in place of session-1, without the listener
        // noticing.
        d.refuseStreams(1, 401);
        auto api = apiFor(d);
        auto seen = std::make_shared<Listening>();
        auto task = listen(api->realtime(), seen);
        QTRY_VERIFY(d.streamOpen());
        QCOMPARE(d.streamRequests(), 2);
        QCOMPARE(d.logins(), 2);
        const auto requests = d.requestsTo("GET", AccountServiceDouble::streamPath);
        QCOMPARE(requests.at(0).header("cookie"), QByteArray("bi_voice_session=session-1"));
        QCOMPARE(requests.at(1).header("cookie"), QByteArray("bi_voice_session=session-2"));
        d.feed("data: 1\n\n");
        QTRY_COMPARE(seen->events.size(), 1);
        d.closeStream();
        QTRY_VERIFY(seen->done);
        QVERIFY(seen->ended);
    }

    void failedOpeningFails_data() {
        QTest::addColumn<int>("refusals");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("streamRequests");
        QTest::addColumn<int>("logins");
        // The repeat after a new login happens once: the second 401 is final, giving two stream
        // requests and two logins. The other statuses fail on the first answer with one of each.
        QTest::newRow("401 twice") << 2 << 401 << 2 << 2;
        // A redirect to the login page is no refusal on this path.
        QTest::newRow("302 to /login") << 1 << 302 << 1 << 1;
        QTest::newRow("403") << 1 << 403 << 1 << 1;
        // A success code, but still not an open event stream, so it fails like the refusals.
        QTest::newRow("204") << 1 << 204 << 1 << 1;
        QTest::newRow("503") << 1 << 503 << 1 << 1;
    }
    void failedOpeningFails() {
        QFETCH(int, refusals);
        QFETCH(int, status);
        QFETCH(int, streamRequests);
        QFETCH(int, logins);
        AccountServiceDouble d;
        d.refuseStreams(refusals, status);
        auto api = apiFor(d);
        auto seen = std::make_shared<Listening>();
        auto task = listen(api->realtime(), seen);
        QTRY_VERIFY(seen->done);
        try {
            std::rethrow_exception(seen->error);
        } catch (const ZendrelApiException& e) {
            // The status reaches the caller both in the text and as a value, and after two
            // refusals it is that of the last answer.
            QCOMPARE(e.message(), QStringLiteral("The live stream answered HTTP %1").arg(status));
            QCOMPARE(e.status(), std::optional<int>(status));
        }
        QCOMPARE(d.streamRequests(), streamRequests);
        QCOMPARE(d.logins(), logins);
        QVERIFY(seen->events.isEmpty());
    }

    void failedLoginFailsTheStream() {
        AccountServiceDouble d;
        d.refuseLogins(403);
        auto api = apiFor(d);
        auto seen = std::make_shared<Listening>();
        auto task = listen(api->realtime(), seen);
        QTRY_VERIFY(seen->done);
        QCOMPARE(seen->errorText(), QStringLiteral("The Zendrel did not sign you in (HTTP 403)"));
        // Login comes before the stream request, so a refused login means the stream is never
        // asked for.
        QCOMPARE(d.streamRequests(), 0);
    }

    void unreachableServiceIsTheHttpClientsError() {
        AccountServiceDouble voice;
        const DeadPort dead;
        // Here the two base addresses differ: the first is a working double, the second a port
        // where nothing answers. With no HTTP status to report, the error is a NetworkError and
        // not the ZendrelApiException of a refused opening.
        ZendrelApi api(QStringLiteral("e@x.org"), QStringLiteral("key"), voice.base(), dead.base(),
                       *_clock);
        auto seen = std::make_shared<Listening>();
        auto task = listen(api.realtime(), seen);
        QTRY_VERIFY(seen->done);
        QVERIFY_THROWS_EXCEPTION(NetworkError, std::rethrow_exception(seen->error));
    }

    void brokenConnectionFailsTheStream() {
        AccountServiceDouble d;
        d.handle("GET", AccountServiceDouble::streamPath, [](const ExchangePtr& ex) {
            ex->beginStream(
                200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
            // Chunk sizes are hexadecimal. "data: 1" and two line feeds make the 9 bytes
            // announced, a whole event; the next chunk announces 0x20, that is 32 bytes, and
            // delivers 7.
            ex->write("9\r\ndata: 1\n\n\r\n");
            ex->write("20\r\ndata: 2");  // the connection breaks inside this chunk
            ex->close();
        });
        auto api = apiFor(d);
        auto seen = std::make_shared<Listening>();
        auto task = listen(api->realtime(), seen);
        QTRY_VERIFY(seen->done);
        QCOMPARE(seen->events, (QList<RealtimeEvent>{{"message", 1}}));
        // Depending on when Qt sees the close inside the chunk it reports the
        // break or a plain end; the live loop opens the stream again either way.
        // The half event never arrives.
        if (seen->error) {
            QVERIFY_THROWS_EXCEPTION(NetworkError, std::rethrow_exception(seen->error));
        } else {
            QVERIFY(seen->ended);
        }
    }

    void malformedUtf8FailsTheStream() {
        AccountServiceDouble d;
        auto api = apiFor(d);
        auto seen = std::make_shared<Listening>();
        auto task = listen(api->realtime(), seen);
        QTRY_VERIFY(d.streamOpen());
        d.feed("data: 1\n\n");
        QTRY_COMPARE(seen->events.size(), 1);
        // The byte FF occurs nowhere in valid UTF-8, so no later piece could complete it, unlike a
        // character that is merely cut in two.
        d.feed("data: \xff\n\n");
        QTRY_VERIFY(seen->done);
        QVERIFY_THROWS_EXCEPTION(FormatError, std::rethrow_exception(seen->error));
        QTRY_VERIFY(!d.streamOpen());  // the connection is released
    }

    void leavingInsideADeliveryReleasesTheConnection() {
        AccountServiceDouble d;
        auto api = apiFor(d);
        auto seen = std::make_shared<Listening>();
        auto task = listen(api->realtime(), seen, [](const RealtimeEvent&) { return false; });
        QTRY_VERIFY(d.streamOpen());
        // Both events arrive in one piece, so the second may already be at hand when the listener
        // leaves. It must not be delivered.
        d.feed("data: 1\n\ndata: 2\n\n");
        QTRY_VERIFY(seen->done);
        QVERIFY(seen->ended);
        QCOMPARE(seen->events.size(), 1);
        QTRY_VERIFY(!d.streamOpen());
        // The client goes on working after that.
        d.on("GET", "/api/x", HttpAnswer::json(QJsonObject{{"ok", true}}));
        await(api->get(d.base() + "/api/x"));
    }

    void droppingAnUnlistenedStreamSendsNothing() {
        AccountServiceDouble d;
        auto api = apiFor(d);
        { auto stream = api->realtime(); }
        // Neither destroying the generator unused nor the client after it may cause a request, not
        // even a login.
        api.reset();
        QCOMPARE(requestsAfterARoundTrip(d), 0);
    }

    // A half-open connection delivers nothing, ever: a stream silent for the
    // bound ends as broken, so that its listener opens a new one.
    void aSilentStreamFails_data() {
        QTest::addColumn<bool>("answered");
        QTest::newRow("no answer at all") << false;
        QTest::newRow("quiet after an event") << true;
    }
    void aSilentStreamFails() {
        QFETCH(bool, answered);
        AccountServiceDouble d;
        // The double keeps the request unanswered, so the bound has to cover the wait for the
        // response as well as the gaps between events.
        if (!answered) d.hold("GET", AccountServiceDouble::streamPath);
        auto api = apiFor(d);
        auto seen = std::make_shared<Listening>();
        auto task = listen(api->realtime(), seen);
        if (answered) {
            QVERIFY(waitFor([&] { return d.streamOpen(); }));
            d.feed("data: 1\n\n");
            QVERIFY(waitFor([&] { return seen->events.size() == 1; }));
        } else {
            // The clock may move only once the request has arrived; otherwise the time would pass
            // before the wait under test has begun.
            QVERIFY(waitFor([&] { return d.held("GET", AccountServiceDouble::streamPath) == 1; }));
        }
        // Checks the exact edge: one millisecond short of the bound the stream is still open, and
        // the next one ends it. settle() gives a timeout that came too early the chance to show.
        _clock->advance(ZendrelApi::streamIdleMs - 1);
        settle();
        QVERIFY(!seen->done);
        _clock->advance(1);
        QVERIFY(waitFor([&] { return seen->done; }));
        QVERIFY_THROWS_EXCEPTION(TimeoutError, std::rethrow_exception(seen->error));
        QCOMPARE(seen->events.size(), answered ? 1 : 0);
        if (answered) QVERIFY(waitFor([&] { return !d.streamOpen(); }));
        d.release("GET", AccountServiceDouble::streamPath);
    }

    void anEndlessLineFailsTheStream() {
        AccountServiceDouble d;
        auto api = apiFor(d);
        auto seen = std::make_shared<Listening>();
        auto task = listen(api->realtime(), seen);
        QVERIFY(waitFor([&] { return d.streamOpen(); }));
        d.feed("data: 1\n\ndata: ");
        const QByteArray piece(256 * 1024, 'x');
        // Feeds one piece beyond the limit and never a line end. With a limit of exactly four
        // pieces, sent would run from 0 to 4 pieces and five would go out, so the line is longer
        // than allowed for any limit.
        for (qsizetype sent = 0; sent <= EventStreamParser::maxLength; sent += piece.size()) {
            d.feed(piece);
        }
        QVERIFY(waitFor([&] { return seen->done; }));
        QVERIFY_THROWS_EXCEPTION(FormatError, std::rethrow_exception(seen->error));
        // The complete event ahead of the endless line was still delivered.
        QCOMPARE(seen->events.size(), 1);
        QVERIFY(waitFor([&] { return !d.streamOpen(); }));  // the connection is released
    }

    void droppingTheClientWhileTheStreamWaits() {
        AccountServiceDouble d;
        auto api = apiFor(d);
        auto seen = std::make_shared<Listening>();
        auto task = listen(api->realtime(), seen);
        QTRY_VERIFY(d.streamOpen());
        // The listener is suspended waiting for bytes. Destroying the client has to wake it with
        // an error, or the task would hang forever.
        api.reset();
        QTRY_VERIFY(seen->done);
        QVERIFY_THROWS_EXCEPTION(NetworkError, std::rethrow_exception(seen->error));
    }

    void droppingTheClientInsideADelivery() {
        AccountServiceDouble d;
        auto api = apiFor(d);
        auto seen = std::make_shared<Listening>();
        // Destroys the client from inside the listener's own call, while the generator is
        // suspended at the event it handed over. Returning true makes the loop ask for the next
        // event, which must fail with NetworkError although "data: 2" came in the same piece.
        auto task = listen(api->realtime(), seen, [&](const RealtimeEvent&) {
            api.reset();  // sign-out while the event is handled
            return true;
        });
        QTRY_VERIFY(d.streamOpen());
        d.feed("data: 1\n\ndata: 2\n\n");
        QTRY_VERIFY(seen->done);
        QVERIFY_THROWS_EXCEPTION(NetworkError, std::rethrow_exception(seen->error));
        QCOMPARE(seen->events.size(), 1);
    }

    void droppingTheClientWhileTheStreamLogsIn() {
        AccountServiceDouble d;
        d.hold("POST", AccountServiceDouble::loginPath);
        auto api = apiFor(d);
        auto seen = std::make_shared<Listening>();
        auto task = listen(api->realtime(), seen);
        // Waits until the login is held at the double, so the client is dropped in the middle of
        // it and before any stream request exists.
        QTRY_COMPARE(d.held("POST", AccountServiceDouble::loginPath), 1);
        api.reset();
        QTRY_VERIFY(seen->done);
        QVERIFY_THROWS_EXCEPTION(NetworkError, std::rethrow_exception(seen->error));
        d.release("POST", AccountServiceDouble::loginPath);
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestZendrelApiStream)

}  // namespace test_zendrel_api_stream

#include "test_zendrel_api_stream.moc"
