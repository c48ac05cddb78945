/*
 * Tests how the app state follows the service's live event stream, using a fixture that joins a
 * real AppState to a service double, a host double and a hand-moved clock. The first tests run the
 * live loop and feed it server-sent events, or refuse, close and silence its stream; the later
 * ones mostly hand one event straight to the state, or queue one at the host. Results are read
 * from the state's fields, its notices, the requests the double counted and the fixture's change
 * count. A wait ends when the test advances the clock, so steps must come in order: let the
 * earlier work settle, note the counts, act, then spin until the effect shows.
 */
#include "support/test_main.h"
#include "voice_state_fixture.h"

#include "api/zendrel_api.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace test_app_state_live {

using namespace zendrel;
using namespace zendrel::test;

using Ids = QList<qint64>;
using Games = QHash<qint64, QString>;

namespace {

// The layout path below spells this slug out again, so the two must change together: layout()
// expects a request on that path exactly when the event's slug equals this one.
const QString network = QStringLiteral("zendrel-gaming-network");
const QString layoutPath = QStringLiteral("/api/app/servers/zendrel-gaming-network/layout");
const QString cosmeticsPath = QStringLiteral("/api/app/cosmetics");

// The live loop is the state's own; this reaches it without another subclass.
struct LiveLoop : AppState {
    // A derived class may name a protected member only through itself, hence LiveLoop in the
    // member pointer. The pointer still applies to a plain AppState, so no LiveLoop object is ever
    // made. The generation is handed over as a value: the loop keeps the one it was started with,
    // and raising the state's own number is what tells it to end.
    static QCoro::Task<> start(AppState& state, int generation) {
        return (state.*(&LiveLoop::_live))(generation);
    }
};

QByteArray sse(const QByteArray& name, const QJsonValue& data) {
    // Compact output matters here: it holds no line breaks, and a break inside the JSON would end
    // the data line early.
    QByteArray text;
    if (data.isObject()) {
        text = QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact);
    } else if (data.isArray()) {
        text = QJsonDocument(data.toArray()).toJson(QJsonDocument::Compact);
    } else {
        // A JSON document holds an object or an array at its top, so a bare value is wrapped in an
        // array and the two brackets are cut off again: 42 becomes [42], then 42.
        text = QJsonDocument(QJsonArray{data}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    }
    // The blank line at the end is what completes an event; without it the reader would go on
    // waiting for more fields.
    return "event: " + name + "\ndata: " + text + "\n\n";
}

const ServerDef& networkServer() {
    for (const ServerDef& s : servers) {
        if (s.slug == network) return s;
    }
    // The function returns a reference, so a missing slug has no value to give back; aborting here
    // also makes a renamed server show up at once.
    qFatal("no such server");
}

// The test tables write ids as lists while the state keeps sets, so order and repeats in a row do
// not count.
QSet<qint64> setOf(const Ids& ids) {
    return QSet<qint64>(ids.cbegin(), ids.cend());
}

}  // namespace

// Tests here share one habit: they note f->changes just before the step under test and compare it
// afterwards. Anything still under way from the setup could announce a change of its own in
// between, so it has to be settled before the count is noted.
class TestAppStateLive : public QObject {
    Q_OBJECT

    std::unique_ptr<VoiceFixture> f;
    // Stays empty in the tests that call the state directly; cleanup() looks at it to know whether
    // there is a loop to bring to its end.
    std::optional<QCoro::Task<>> loop;

    // Runs the live loop of the state's generation until its stream is open.
    void startLive() {
        // The generation is read at the moment of starting. A test that raises it later leaves
        // this loop outdated, which is how the stopping tests and cleanup() end it.
        loop.emplace(LiveLoop::start(*f->state, f->state->generation));
        QVERIFY(f->spinUntil([&] { return f->account.streamOpen(); }));
    }

    // The loop has seen the loss, told it, and begun its back-off: the
    // back-off is the first wait due, in exactly its length (the clock has not
    // moved since), so the test counts the whole back-off from here. (The
    // service double may see an attempt's request twice, as once under load:
    // the requests are counted from the attempt on.)
    bool waiting(int streamRequests, int changesBefore, qint64 backOffMs) {
        // All three conditions are needed: the request count alone is reached before the refusal
        // is handled, and the change count alone does not show that the back-off timer is set. If
        // the clock were advanced before that timer exists, the wait would be counted from too
        // late.
        const bool done = f->spinUntil([&] {
            return f->account.streamRequests() >= streamRequests && f->changes > changesBefore &&
                   f->clock.nextOnceIn() == backOffMs;
        });
        if (!done) {
            // The caller's QVERIFY would report no more than a false result, so the values waited
            // for are printed here; -1 stands for no one-shot timer pending.
            qWarning("stream requests %d, changes %d (before %d), first wait in %lld, timers %d",
                     f->account.streamRequests(), f->changes, changesBefore,
                     f->clock.nextOnceIn().value_or(-1), f->clock.pending());
        }
        return done;
    }

    // The reloads a greeting sets going (the rooms, the community's staff roles
    // and then its cosmetics) answered and told, and the stream waiting again:
    // what changes after is the stream's own.
    struct Reloads {
        qsizetype rooms = 0;
        qsizetype cosmetics = 0;
    };
    // Take this before feeding the greeting. Counts noted afterwards may already include its
    // reloads, and greetingSettled() would then wait for further requests that never come.
    Reloads reloadsSoFar() const {
        return {f->account.requestsTo("GET", roomsPath).size(),
                f->account.requestsTo("GET", cosmeticsPath).size()};
    }
    bool greetingSettled(const Reloads& before) {
        return f->spinUntil([&] {
            const Reloads now = reloadsSoFar();
            // A request holds a time-out on the clock until it is answered, so a single pending
            // timer means the reloads are done and just the stream's own wait is left. The counts
            // must have grown too, since one timer is also what is pending before the reloads
            // begin.
            return now.rooms > before.rooms && now.cosmetics > before.cosmetics &&
                   f->clock.pending() == 1;
        });
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so no row sees the state or
    // the request counts of another.
    void init() {
        f = std::make_unique<VoiceFixture>();
        f->knowPeople();
        // Gives stream 30 a name for openTargets(): a target with id 30 resolves to "games", while
        // 99 is unknown and gets an empty name.
        f->state->snapshot->streamIds.insert(QStringLiteral("games"), 30);
    }
    void cleanup() {
        // loopOutlivesTheState() destroys the state itself and has seen its loop end, so there is
        // no generation left to raise here.
        if (loop && f->state) {
            // The loop ends at its next event, stream end or wait end.
            ++f->state->generation;
            // Wakes a loop that is waiting for an event. One that is in a back-off has no open
            // stream, and is woken by the clock below instead.
            if (f->account.streamOpen()) f->account.closeStream();
            QVERIFY(f->spinUntil([&] {
                // A minute is longer than the longest back-off expected in these tests, 32
                // seconds, so one step is enough to end whichever wait the loop is in.
                f->clock.advance(60 * 1000);
                return loop->isReady();
            }));
        }
        // The order counts: the task goes first, then what it left queued gets its turn while the
        // fixture still exists, and the fixture goes last.
        loop.reset();
        f->pump();
        f.reset();
    }

    // ---- The loop --------------------------------------------------------------------

    void eventsThroughTheStream() {
        startLive();
        f->account.feed(
            sse("hello", QJsonObject{{"presence", QJsonObject{{"app", QJsonArray{2}}}}}));
        QVERIFY(f->spinUntil([&] { return f->state->liveInApp == QSet<qint64>{2}; }));

        // Data that is not JSON comes as text and reads as an empty object.
        QSignalSpy toasts(&f->state->notices(), &TextBroadcast::text);
        f->account.feed("event: presence\ndata: not json\n\n");
        // This event also serves as a marker. Events are handled in the order they were fed, so
        // once its notice is there, the unreadable one before it has been dealt with, and the
        // unchanged presence below is a real result.
        f->account.feed(sse("voice_action", QJsonObject{{"action", "server_mute"}, {"by", "Mia"}}));
        QVERIFY(f->spinUntil([&] { return toasts.count() == 1; }));
        QCOMPARE(toasts[0][0].toString(), QStringLiteral("Mia server-muted you."));
        QVERIFY(f->state->serverMuted);
        QCOMPARE(f->state->liveInApp, QSet<qint64>{2});
        // Still the first stream: unreadable data does not make the loop connect again.
        QCOMPARE(f->account.streamRequests(), 1);
    }

    void lossEmptiesLivePresenceAndBacksOff() {
        f->account.refuseStreams(7, 500);
        // The expected waits in seconds: doubling from 2 up to 32, then staying at 30. There is
        // one for each of the seven refusals.
        const QList<qint64> waits = {2, 4, 8, 16, 32, 30, 30};
        for (int i = 0; i < waits.size(); ++i) {
            // Noted before the attempt of this round is answered, so that the change waited for is
            // this round's loss. In the first round it must also come before the loop starts.
            const int changes = f->changes;
            if (i == 0) loop.emplace(LiveLoop::start(*f->state, f->state->generation));
            QVERIFY2(waiting(i + 1, changes, waits[i] * 1000),
                     qPrintable(QStringLiteral("wait %1").arg(i)));
            // Noted afresh after the wait has begun, because the double may have counted one
            // attempt twice; i + 1 would not do as an exact number.
            const int requests = f->account.streamRequests();
            // One millisecond short of the wait nothing may be asked. For the first wait that is
            // 1999 ms, and the single millisecond after the check brings the next attempt.
            f->clock.advance(waits[i] * 1000 - 1);
            f->pump();
            QCOMPARE(f->account.streamRequests(), requests);
            f->clock.advance(1);
        }
        // The eighth attempt is let through; an event there starts the back-off afresh.
        QVERIFY(f->spinUntil([&] { return f->account.streamOpen(); }));
        const Reloads reloadsBefore = reloadsSoFar();
        f->account.feed(sse(
            "hello", QJsonObject{{"presence", QJsonObject{{"app", QJsonArray{2}},
                                                          {"game", QJsonObject{{"3", "DayZ"}}}}}}));
        QVERIFY(f->spinUntil([&] { return f->state->liveGames.contains(3); }));
        // (Its reloads are answered first, so that what changes after is the
        // loss's, and no time-out of theirs is left over.)
        QVERIFY(greetingSettled(reloadsBefore));
        const int before = f->changes;

        f->account.closeStream();
        // Waiting 2 seconds again, not 30, shows that the event received on this stream set the
        // back-off to its beginning. Eight requests have been made by now, so the new change and
        // the timer are what this really waits for.
        QVERIFY(waiting(8, before, 2000));
        QVERIFY(f->state->liveInApp.isEmpty());
        QVERIFY(f->state->liveGames.isEmpty());
        // Both sets are emptied under one announcement, not one for each.
        QCOMPARE(f->changes, before + 1);
        const int requests = f->account.streamRequests();
        f->clock.advance(1999);
        f->pump();
        QCOMPARE(f->account.streamRequests(), requests);
        f->clock.advance(1);
        QVERIFY(f->spinUntil(
            [&] { return f->account.streamRequests() > requests && f->account.streamOpen(); }));
    }

    // A stream that goes quiet after it worked is opened again at once, and
    // what it said stands until the new one's greeting replaces it.
    void aSilenceReopensAtOnceKeepingThePresence() {
        startLive();
        const Reloads reloadsBefore = reloadsSoFar();
        f->account.feed(sse(
            "hello", QJsonObject{{"presence", QJsonObject{{"app", QJsonArray{2}},
                                                          {"game", QJsonObject{{"3", "DayZ"}}}}}}));
        QVERIFY(f->spinUntil([&] { return f->state->liveGames.contains(3); }));
        // Its reloads answered first, so what changes after is the silence's.
        QVERIFY(greetingSettled(reloadsBefore));
        const int before = f->changes;
        f->clock.advance(ZendrelApi::streamIdleMs);
        // The clock is not moved again after the silence, so a second request can come only if the
        // loop reopens without any back-off.
        QVERIFY(f->spinUntil(
            [&] { return f->account.streamRequests() == 2 && f->account.streamOpen(); }));
        f->pump();
        QCOMPARE(f->state->liveInApp, QSet<qint64>{2});
        QCOMPARE(f->state->liveGames, (Games{{3, "DayZ"}}));
        // The user is told nothing of the reopening: the presence is unchanged, so there is no
        // change to announce.
        QCOMPARE(f->changes, before);
        // This greeting has no "game" part. Since a greeting replaces the whole presence, the game
        // kept from the old stream must go as well.
        f->account.feed(
            sse("hello", QJsonObject{{"presence", QJsonObject{{"app", QJsonArray{3}}}}}));
        QVERIFY(f->spinUntil([&] { return f->state->liveInApp == QSet<qint64>{3}; }));
        QVERIFY(f->state->liveGames.isEmpty());
    }

    // One that never said anything is a loss like any other.
    void aSilentNewStreamIsALoss() {
        startLive();
        // Set by hand, since feeding a greeting would make this a stream that had worked, and its
        // silence would then be treated as in the test above.
        f->state->liveInApp = {2};
        const int before = f->changes;
        f->clock.advance(ZendrelApi::streamIdleMs);
        QVERIFY(waiting(1, before, 2000));
        QVERIFY(f->state->liveInApp.isEmpty());
        f->clock.advance(2000);
        QVERIFY(f->spinUntil([&] { return f->account.streamRequests() == 2; }));
    }

    // The service's keep-alives hold a stream with nothing to tell open.
    // (Ten minutes pass in steps, each keep-alive read before the next step:
    // one the client had no turn to read is no keep-alive to it.)
    void keepAlivesHoldTheStream() {
        // Puts the double on the test's clock, so that its keep-alives come as the clock is
        // advanced below and can be counted step by step.
        f->account.useClock(&f->clock);
        startLive();
        const Reloads reloadsBefore = reloadsSoFar();
        f->account.feed(
            sse("hello", QJsonObject{{"presence", QJsonObject{{"app", QJsonArray{2}}}}}));
        QVERIFY(f->spinUntil([&] { return f->state->liveInApp == QSet<qint64>{2}; }));
        QVERIFY(greetingSettled(reloadsBefore));
        for (int passed = 0; passed < 10 * 60; passed += 10) {
            const int sent = f->account.keepAlives();
            f->clock.advance(10 * 1000);
            // The clock moves on only once the keep-alive is read: the
            // stream's wait for news has started afresh.
            if (f->account.keepAlives() > sent) {
                // A full idle length as the next wait due means that the timer was set anew at
                // this very moment of the clock, which happens when the keep-alive has been read.
                QVERIFY(f->spinUntil(
                    [&] { return f->clock.nextOnceIn() == ZendrelApi::streamIdleMs; }));
            }
        }
        // Without a lower bound the check inside the loop might never have run. Nineteen in 600
        // seconds is about one in every 32 seconds.
        QVERIFY(f->account.keepAlives() >= 19);
        QCOMPARE(f->account.streamRequests(), 1);
        QVERIFY(f->account.streamOpen());
        QCOMPARE(f->state->liveInApp, QSet<qint64>{2});
    }

    void loopStopsWithItsGenerationOnAnEvent() {
        startLive();
        // Raising the number wakes nothing by itself. The loop is still waiting on the stream and
        // compares generations when the next event arrives.
        ++f->state->generation;
        const int before = f->changes;
        // Had the event been applied, person 3 would be in the app and one change announced; the
        // checks below look for both.
        f->account.feed(sse("presence", QJsonObject{{"user_id", 3}, {"app", true}}));
        QVERIFY(f->spinUntil([&] { return loop->isReady(); }));
        // The stream is let go and nothing of the event is applied.
        QVERIFY(f->spinUntil([&] { return !f->account.streamOpen(); }));
        QVERIFY(f->state->liveInApp.isEmpty());
        QCOMPARE(f->changes, before);
        // Two minutes outlast any back-off expected here, so a loop that was still trying would
        // have asked for a second stream.
        f->clock.advance(120 * 1000);
        f->pump();
        QCOMPARE(f->account.streamRequests(), 1);
    }

    void loopStopsWithItsGenerationAfterAWait() {
        f->account.refuseStreams(1, 500);
        const int changes = f->changes;
        loop.emplace(LiveLoop::start(*f->state, f->state->generation));
        QVERIFY(waiting(1, changes, 2000));
        // The generation changes in the middle of the back-off, so the loop has to look at it
        // after the wait and before it asks for the next stream.
        ++f->state->generation;
        f->clock.advance(2000);
        QVERIFY(f->spinUntil([&] { return loop->isReady(); }));
        f->pump();
        QCOMPARE(f->account.streamRequests(), 1);
    }

    void loopOutlivesTheState() {
        startLive();
        // The loop is suspended in a wait when its state is destroyed. When it resumes it must
        // find that out before touching any member, then let the stream go and finish.
        f->state.reset();
        f->account.feed(sse("presence", QJsonObject{{"user_id", 3}, {"app", true}}));
        QVERIFY(f->spinUntil([&] { return loop->isReady(); }));
        QVERIFY(f->spinUntil([&] { return !f->account.streamOpen(); }));
        QCOMPARE(f->account.streamRequests(), 1);
    }

    // ---- Live events -----------------------------------------------------------------

    void presence_data() {
        QTest::addColumn<Ids>("appBefore");
        QTest::addColumn<Games>("gamesBefore");
        QTest::addColumn<QJsonValue>("data");
        QTest::addColumn<Ids>("app");
        QTest::addColumn<Games>("games");
        QTest::addColumn<bool>("notifies");

        const Games dayz{{2, "DayZ"}};
        QTest::newRow("comes into the app")
            << Ids{} << Games{} << QJsonValue(QJsonObject{{"user_id", 2}, {"app", true}}) << Ids{2}
            << Games{} << true;
        QTest::newRow("leaving the app keeps the game")
            << Ids{2} << dayz << QJsonValue(QJsonObject{{"user_id", 2}, {"app", false}}) << Ids{}
            << dayz << true;
        // Anything but a JSON true counts as having left: "yes" takes person 2 out of the app.
        QTest::newRow("app not exactly true")
            << Ids{2} << Games{} << QJsonValue(QJsonObject{{"user_id", 2}, {"app", "yes"}}) << Ids{}
            << Games{} << true;
        QTest::newRow("starts playing")
            << Ids{} << Games{} << QJsonValue(QJsonObject{{"user_id", 2}, {"game", "DayZ"}})
            << Ids{} << dayz << true;
        QTest::newRow("a game by number")
            << Ids{} << Games{} << QJsonValue(QJsonObject{{"user_id", 2}, {"game", 7}}) << Ids{}
            << Games{{2, "7"}} << true;
        // A null game and a missing one differ: null removes the game, while the next row, without
        // the key, keeps it.
        QTest::newRow("game null removes only the game")
            << Ids{2} << dayz << QJsonValue(QJsonObject{{"user_id", 2}, {"game", QJsonValue()}})
            << Ids{2} << Games{} << true;
        QTest::newRow("neither key")
            << Ids{2} << dayz << QJsonValue(QJsonObject{{"user_id", 2}}) << Ids{2} << dayz << true;
        QTest::newRow("user id as text")
            << Ids{} << Games{} << QJsonValue(QJsonObject{{"user_id", "4"}, {"app", true}})
            << Ids{4} << Games{} << true;
        // Without a usable id nobody can be meant, so nothing changes and nothing is announced.
        // Any event with an id is announced, even the row above that alters nothing.
        QTest::newRow("no user id")
            << Ids{2} << dayz << QJsonValue(QJsonObject{{"app", false}, {"game", QJsonValue()}})
            << Ids{2} << dayz << false;
        QTest::newRow("data not an object")
            << Ids{2} << dayz << QJsonValue(42) << Ids{2} << dayz << false;
    }
    void presence() {
        QFETCH(Ids, appBefore);
        QFETCH(Games, gamesBefore);
        QFETCH(QJsonValue, data);
        QFETCH(Ids, app);
        QFETCH(Games, games);
        QFETCH(bool, notifies);
        f->state->liveInApp = setOf(appBefore);
        f->state->liveGames = gamesBefore;
        const int before = f->changes;
        // Presence is applied within the call itself, so the checks follow at once without
        // spinning.
        f->state->onRealtime(QStringLiteral("presence"), data);
        QCOMPARE(f->state->liveInApp, setOf(app));
        QCOMPARE(f->state->liveGames, games);
        QCOMPARE(f->changes, before + (notifies ? 1 : 0));
        // A game alone is enough to be active. In "leaving the app keeps the game" person 2 is out
        // of the app but still shown as active because of DayZ.
        QCOMPARE(f->state->presenceOf(2), app.contains(2) || games.contains(2)
                                              ? QStringLiteral("active")
                                              : QStringLiteral("offline"));
    }

    void helloReplacesThePresenceAndReloads() {
        // Person 9 is not in the greeting below, so finding no trace of them shows that the
        // presence is replaced and not merged.
        f->state->liveInApp = {9};
        f->state->liveGames = {{9, "Rust"}};
        const int rooms = f->count("GET", roomsPath);
        const int before = f->changes;
        // Of the app ids, "4" is dropped as text and 5.0 is taken as 5, leaving 2, 3 and 5. Of the
        // games, "x" is no id and null is no game, while 12 becomes the text "12". The presence
        // event is more lenient: there an id given as text counts.
        const QJsonObject presence{
            {"app", QJsonArray{2, 3, "4", 5.0}},
            {"game", QJsonObject{{"2", "DayZ"}, {"x", "Chess"}, {"3", QJsonValue()}, {"6", 12}}}};

        f->state->onRealtime(QStringLiteral("hello"), QJsonObject{{"presence", presence}});

        QCOMPARE(f->state->liveInApp, (QSet<qint64>{2, 3, 5}));
        QCOMPARE(f->state->liveGames, (Games{{2, "DayZ"}, {6, "12"}}));
        QCOMPARE(f->changes, before + 1);
        QVERIFY(f->spinUntil([&] { return f->count("GET", roomsPath) == rooms + 1; }));

        // Without a presence object the sets are emptied.
        f->state->onRealtime(QStringLiteral("hello"), QJsonValue(QStringLiteral("hi")));
        QVERIFY(f->state->liveInApp.isEmpty());
        QVERIFY(f->state->liveGames.isEmpty());
    }

    // Events that only have the state fetch something again.
    void reloads_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("rooms") << "rooms" << QStringList{roomsPath};
        QTest::newRow("hello") << "hello" << QStringList{"/api/app/staff", roomsPath};
        QTest::newRow("cosmetics") << "cosmetics" << QStringList{"/api/app/staff"};
        QTest::newRow("friends") << "friends" << QStringList{"/api/friends"};
        QTest::newRow("lfg") << "lfg" << QStringList{"/api/lfg"};
    }
    void reloads() {
        QFETCH(QString, name);
        QFETCH(QStringList, paths);
        // Every path is watched in each row, not just the expected ones, so that an event fetching
        // too much fails as well.
        const QStringList all = {roomsPath, "/api/app/staff", "/api/friends", "/api/lfg"};
        QHash<QString, int> before;
        for (const QString& path : all) before.insert(path, f->count("GET", path));

        f->state->onRealtime(name, QJsonObject{});

        QVERIFY(f->spinUntil([&] {
            for (const QString& path : paths) {
                if (f->count("GET", path) == before.value(path)) return false;
            }
            return true;
        }));
        // The expected requests have been seen; this gives a surplus one the chance to arrive
        // before the exact counts are compared.
        f->pump();
        for (const QString& path : all) {
            QCOMPARE(f->count("GET", path), before.value(path) + (paths.contains(path) ? 1 : 0));
        }
    }

    void layout_data() {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<bool>("reconnected");
        QTest::addColumn<bool>("stored");
        QTest::newRow("a built-in server") << network << false << true;
        QTest::newRow("a server of no built-in slug")
            << QStringLiteral("elsewhere") << false << false;
        QTest::newRow("connection changed before the answer") << network << true << false;
    }
    void layout() {
        QFETCH(QString, slug);
        QFETCH(bool, reconnected);
        QFETCH(bool, stored);
        f->account.on("GET", layoutPath,
                      HttpAnswer::json(QJsonObject{{"ok", true},
                                                   {"categories", QJsonArray{}},
                                                   {"channels", QJsonArray{}},
                                                   {"can_manage", true}}));
        // Holding the answer opens a gap between the request and its arrival, in which the last
        // row can change the generation.
        f->account.hold("GET", layoutPath);
        const int before = f->changes;

        f->state->onRealtime(QStringLiteral("layout"), QJsonObject{{"server_slug", slug}});
        // Asking is silent; the change is announced when an answer has been stored.
        QCOMPARE(f->changes, before);
        if (slug == network) {
            QVERIFY(f->spinUntil([&] { return f->account.held("GET", layoutPath) == 1; }));
        } else {
            // There is no event to wait for when nothing should be asked, so pending work is run
            // once and the count must still be zero.
            f->pump();
            QCOMPARE(f->account.held("GET", layoutPath), 0);
        }
        // The answer released next belongs to the connection before, and must be neither stored
        // nor announced.
        if (reconnected) ++f->state->generation;
        f->account.release("GET", layoutPath);
        if (stored) {
            QVERIFY(f->spinUntil([&] { return f->state->layouts.contains(network); }));
            QVERIFY(f->state->layouts.value(network)->canManage);
            QCOMPARE(f->changes, before + 1);
        } else {
            f->pump();
            QVERIFY(f->state->layouts.isEmpty());
            QCOMPARE(f->changes, before);
        }
    }

    void failedLayoutRefreshKeepsTheLayout_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("service error") << 500;
        QTest::newRow("refused") << 403;
        QTest::newRow("no such route") << 404;
    }
    void failedLayoutRefreshKeepsTheLayout() {
        QFETCH(int, status);
        ChannelLayout good;
        good.categories.append(ChannelCategory{7, QStringLiteral("Raids"), 0});
        good.channels.append(TextChannel{8, QStringLiteral("raid-one"), 7, 0});
        good.canManage = true;
        f->state->layouts.insert(network, good);
        f->account.on("GET", layoutPath,
                      HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "down"}}, status));

        f->state->onRealtime(QStringLiteral("layout"), QJsonObject{{"server_slug", network}});
        // Answered and handled: the request no longer holds its time-out.
        QVERIFY(f->spinUntil(
            [&] { return f->count("GET", layoutPath) == 1 && f->clock.pendingOnce() == 0; }));

        // Neither the built-in default nor a lost right to manage replaces it.
        QCOMPARE(f->state->layouts.value(network), std::optional<ChannelLayout>(good));
        QVERIFY(f->state->canManage(networkServer()));
        // The category is stored as "Raids" and looked up as "raids": finding it shows both that
        // the layout was kept and that letter case does not matter.
        QVERIFY(f->state->categoryIdFor(networkServer(), QStringLiteral("raids")));
        QCOMPARE(VoiceFixture::logLines(QStringLiteral("channels")),
                 QStringList{"could not read the layout of " + network +
                             "; keeping the one read before"});
    }

    void otherEventsChangeNothing() {
        const int before = f->changes;
        f->state->onRealtime(QStringLiteral("message"), QJsonObject{{"x", 1}});
        // Event names are matched exactly. "Hello" with a capital is unknown, so it neither
        // empties the presence nor announces a change.
        f->state->onRealtime(QStringLiteral("Hello"), QJsonObject{});
        f->pump();
        QCOMPARE(f->changes, before);
    }

    // ---- Moderator actions on my voice connection ----------------------------------------

    void voiceAction_data() {
        QTest::addColumn<bool>("inCall");  // in "lobby"
        QTest::addColumn<bool>("mutedBefore");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QString>("notice");  // empty: none, and no notification
        QTest::addColumn<bool>("muted");
        QTest::addColumn<QString>("room");  // the call's room afterwards; empty: no call

        const QString lobby = QStringLiteral("lobby");
        QTest::newRow("server mute")
            << true << false << QJsonObject{{"action", "server_mute"}, {"by", "Mia"}}
            << "Mia server-muted you." << true << lobby;
        QTest::newRow("server mute outside a call, nobody named")
            << false << false << QJsonObject{{"action", "server_mute"}}
            << "A moderator server-muted you." << true << QString();
        // A moderator given as the number 7 is shown as the text "7", in the same way as games
        // given by number.
        QTest::newRow("server unmute")
            << true << true << QJsonObject{{"action", "server_unmute"}, {"by", 7}}
            << "7 lifted your server mute." << false << lobby;
        QTest::newRow("move with a title")
            << true << false
            << QJsonObject{{"action", "move"}, {"by", "Mia"}, {"room", "afk"}, {"title", "Corner"}}
            << "Mia moved you to Corner." << false << "afk";
        // With no title in the event the name comes from the rooms list, where "afk" is called
        // "Away". The row above shows that a title in the event goes first.
        QTest::newRow("move without a title")
            << true << false << QJsonObject{{"action", "move"}, {"by", "Mia"}, {"room", "afk"}}
            << "Mia moved you to Away." << false << "afk";
        // The service's error text becomes the notice, and the call stays where it was: the lobby
        // is not given up for a room that cannot be joined.
        QTest::newRow("move refused")
            << true << false << QJsonObject{{"action", "move"}, {"by", "Mia"}, {"room", "full"}}
            << "Room is full" << false << lobby;
        QTest::newRow("move while not in a call")
            << false << false << QJsonObject{{"action", "move"}, {"room", "afk"}} << QString()
            << false << QString();
        QTest::newRow("move without a room")
            << true << false << QJsonObject{{"action", "move"}, {"room", ""}} << QString() << false
            << lobby;
        QTest::newRow("move to a room that is no text")
            << true << false << QJsonObject{{"action", "move"}, {"room", 5}} << QString() << false
            << lobby;
        QTest::newRow("disconnect")
            << true << false << QJsonObject{{"action", "disconnect"}, {"by", "Mia"}}
            << "Mia disconnected you from voice." << false << QString();
        QTest::newRow("disconnect while not in a call")
            << false << false << QJsonObject{{"action", "disconnect"}} << QString() << false
            << QString();
        QTest::newRow("another action")
            << true << false << QJsonObject{{"action", "wave"}} << QString() << false << lobby;
    }
    void voiceAction() {
        QFETCH(bool, inCall);
        QFETCH(bool, mutedBefore);
        QFETCH(QJsonObject, data);
        QFETCH(QString, notice);
        QFETCH(bool, muted);
        QFETCH(QString, room);
        f->account.on("GET", roomsPath,
                      HttpAnswer::json(QJsonObject{
                          {"ok", true},
                          {"rooms", QJsonArray{QJsonObject{{"room", "lobby"}, {"title", "Lobby"}},
                                               QJsonObject{{"room", "afk"}, {"title", "Away"}}}}}));
        // Makes the token request for this room fail, which is what "move refused" runs into.
        f->tokens.insert(QStringLiteral("full"),
                         HttpAnswer::json(QJsonObject{{"error", "Room is full"}}, 403));
        if (inCall) {
            QCOMPARE(f->join(QStringLiteral("lobby")), std::optional<QString>());
            // Proves that the microphone was on before the action; otherwise finding it off after
            // a server mute would show nothing.
            QVERIFY(f->current()->micOn());
        }
        f->state->serverMuted = mutedBefore;
        QSignalSpy toasts(&f->state->notices(), &TextBroadcast::text);
        const int before = f->changes;
        const int leaves = f->count("POST", leavePath);

        f->drive(f->state->handleVoiceAction(data));

        QCOMPARE(toasts.count(), notice.isEmpty() ? 0 : 1);
        if (!notice.isEmpty()) QCOMPARE(toasts[0][0].toString(), notice);
        if (notice.isEmpty()) QCOMPARE(f->changes, before);
        // At least one change, not an exact number, because a move or a disconnect may announce
        // several steps on its way.
        if (!notice.isEmpty()) QVERIFY(f->changes > before);
        QCOMPARE(f->state->serverMuted, muted);
        QCOMPARE(f->state->call ? f->state->call->room : QString(), room);
        if (muted && inCall) QVERIFY(!f->current()->micOn());
        // Leaving is reported to the service when a call ended without another taking its place.
        // Disconnecting from the lobby adds one such request; moving to "afk" adds none, since the
        // room afterwards is not empty.
        QCOMPARE(f->count("POST", leavePath), leaves + (room.isEmpty() && inCall ? 1 : 0));
    }

    // ---- The host's "open" events --------------------------------------------------------

    void openTargets_data() {
        QTest::addColumn<QVariant>("target");
        QTest::addColumn<QString>("key");  // empty: nothing is asked
        QTest::addColumn<QString>("streamName");
        QTest::addColumn<QString>("topic");

        QTest::newRow("one person") << QVariant("dm:2") << "d:2" << QString() << QString();
        // The ids are sorted and repeats dropped, so 3,2,3 gives the same key as 2,3 and leads to
        // the same conversation.
        QTest::newRow("a group, any order")
            << QVariant("dm:3,2,3") << "d:2,3" << QString() << QString();
        QTest::newRow("non-numbers skipped")
            << QVariant("dm:2,x,,4") << "d:2,4" << QString() << QString();
        QTest::newRow("only non-numbers")
            << QVariant("dm:x,y") << QString() << QString() << QString();
        QTest::newRow("no ids") << QVariant("dm:") << QString() << QString() << QString();
        QTest::newRow("a channel") << QVariant("stream:30:Lobby") << "s:30:lobby"
                                   << "games"
                                   << "Lobby";
        // Only the first two colons separate parts; the rest belongs to the topic. The key is in
        // lower case, while the topic itself keeps its spelling.
        QTest::newRow("a topic with colons")
            << QVariant("stream:30:Patch 1.2: notes: part 2:") << "s:30:patch 1.2: notes: part 2:"
            << "games"
            << "Patch 1.2: notes: part 2:";
        QTest::newRow("an unknown stream") << QVariant("stream:99:News") << "s:99:news"
                                           << ""
                                           << "News";
        // An empty topic after the second colon is a valid one. "stream:30", without that colon,
        // has no topic part and is refused.
        QTest::newRow("an empty topic") << QVariant("stream:30:") << "s:30:"
                                        << "games"
                                        << "";
        QTest::newRow("stream id not a number")
            << QVariant("stream:games:Lobby") << QString() << QString() << QString();
        QTest::newRow("no topic part")
            << QVariant("stream:30") << QString() << QString() << QString();
        QTest::newRow("a settings target")
            << QVariant("settings:voice") << QString() << QString() << QString();
        QTest::newRow("not a text") << QVariant(5) << QString() << QString() << QString();
    }
    void openTargets() {
        QFETCH(QVariant, target);
        QFETCH(QString, key);
        QFETCH(QString, streamName);
        QFETCH(QString, topic);
        QList<Narrow> asked;
        // Connected before the event is queued, because a request that nobody hears is kept for
        // takeUnansweredOpen() instead.
        connect(f->state.get(), &AppState::openAsked, this,
                [&asked](const Narrow& n) { asked.append(n); });

        f->host.queueEvent(QStringLiteral("open"), target);
        settleChannel();

        // Told once, or not at all; no field of the state keeps it.
        QCOMPARE(asked.isEmpty() ? QString() : asked.first().key(), key);
        QVERIFY(asked.size() <= 1);
        // channel() gives null for a direct conversation, so the stream and topic are compared for
        // channel targets alone.
        if (const ChannelNarrow* c = asked.isEmpty() ? nullptr : asked.first().channel()) {
            QCOMPARE(c->streamName, streamName);
            QCOMPARE(c->topic, topic);
        }
    }

    void anUnreadableTargetAsksNothing() {
        QList<Narrow> asked;
        connect(f->state.get(), &AppState::openAsked, this,
                [&asked](const Narrow& n) { asked.append(n); });
        f->host.queueEvent(QStringLiteral("open"), QStringLiteral("dm:2"));
        // No id can be read from "nobody". Sent after a good target, it must neither ask for an
        // empty conversation nor repeat the one before.
        f->host.queueEvent(QStringLiteral("open"), QStringLiteral("dm:nobody"));
        settleChannel();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().key(), QStringLiteral("d:2"));
    }

    // Asked before the home (which opens it) exists, as during a reconnection:
    // kept for it, taken once.
    void anOpenNobodyHearsWaitsForTheHome() {
        // Nothing is connected to openAsked in this test, and that is what makes the state keep
        // the request.
        f->host.queueEvent(QStringLiteral("open"), QStringLiteral("dm:2"));
        settleChannel();
        const std::optional<Narrow> kept = f->state->takeUnansweredOpen();
        QVERIFY(kept);
        QCOMPARE(kept->key(), QStringLiteral("d:2"));
        QVERIFY(!f->state->takeUnansweredOpen());
    }

    void otherHostEventsAreLeftToTheDesktopLayer() {
        const int before = f->changes;
        QSignalSpy asked(f->state.get(), &AppState::openAsked);
        f->host.queueEvent(QStringLiteral("drop"), QStringList{QStringLiteral("/tmp/a.png")});
        // The host's event names are matched by letter case too: "Open" is not "open", although
        // its target could be read.
        f->host.queueEvent(QStringLiteral("Open"), QStringLiteral("dm:2"));
        settleChannel();
        QCOMPARE(f->changes, before);
        QVERIFY(asked.isEmpty());
    }
};

// Because this Q_OBJECT class is declared in a source file, its generated moc code has to be
// included at the end; without that include the program does not link.
ZENDREL_TEST_GUILESS_MAIN(TestAppStateLive)

}  // namespace test_app_state_live

#include "test_app_state_live.moc"
