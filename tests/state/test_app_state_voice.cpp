/*
 * Drives the voice side of the app state through a fake account service, fake engines and a clock
 * that moves only when a test advances it. Joins, leaves and controls are started as coroutines
 * and either driven to their end or held halfway, at the token request or at the engine's connect,
 * so that a second event can land in between. Engine calls and service requests land in one shared
 * journal, where engines appear as A, B and so on in the order they were made, which lets a test
 * compare the order of steps across both. The rest is checked on the state's fields, its change
 * count, its toasts and its log.
 */
#include "support/test_main.h"
#include "voice_state_fixture.h"

#include <QSignalSpy>
#include <QTest>

namespace test_app_state_voice {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Carries the full optional type because QCOMPARE needs both sides to have the same type; a bare
// std::nullopt would not compile against a join's result.
const std::optional<QString> none;
// Shared ending of the messages for a failed connect and a failed screen share. The engine's own
// reason, such as "refused", does not appear in the text the member sees.
const QString unreachable =
    QStringLiteral("Couldn't reach the Zendrel. Check your connection and try again.");

// The journal lines of one engine, without its name.
QStringList callsOf(const QStringList& journal, const QString& name) {
    QStringList out;
    // The colon and space belong to the prefix, so a name matches only its own engine's lines and
    // no request line such as "POST ...". For name A, "A: dispose" comes back as "dispose".
    const QString prefix = name + QStringLiteral(": ");
    for (const QString& line : journal) {
        if (line.startsWith(prefix)) out << line.mid(prefix.size());
    }
    return out;
}

}  // namespace

// Qt Test runs each private slot as a test, except init, cleanup and the _data slots. A _data slot
// fills the table first, then its test runs once for each row.
class TestAppStateVoice : public QObject {
    Q_OBJECT

    std::unique_ptr<VoiceFixture> f;

private Q_SLOTS:
    // Runs before each test and again before each data row, so no call, timer or prepared answer
    // carries over from one row to the next. AppLog is a singleton outside the fixture, which is
    // why tests that compare log lines right after a noisy setup clear it themselves.
    void init() { f = std::make_unique<VoiceFixture>(); }
    // Destroys the old fixture here rather than in the next init, where the assignment would build
    // the new one while the old one is still alive.
    void cleanup() { f.reset(); }

    // ---- Joining ---------------------------------------------------------------

    void joinRunsInOrder() {
        // Push-to-talk is on from the start, so the expected journal can show that neither join
        // asks for the microphone.
        f->state->pushToTalk = true;
        f->state->chosenDevices.insert(QStringLiteral("audioinput"), QStringLiteral("mic-2"));
        // The hook is applied to each new engine before it is prepared and connected, so both A
        // and B know the chosen device and have Ben in the call.
        f->prepare = [](FakeVoiceEngine& e) {
            e.options = {MediaOption(QStringLiteral("mic-2"), QStringLiteral("Headset"),
                                     QStringLiteral("audioinput"))};
            e.peers.insert(CallPeer(QStringLiteral("zulip-2"), QStringLiteral("Ben"), false));
        };
        // This first join only supplies a call to replace. What it wrote to the journal and the
        // log is cleared below, so the comparison covers the second join alone.
        QCOMPARE(f->join(QStringLiteral("lobby")), none);
        f->state->callGroup = QList<qint64>{2};
        f->state->callPanelHome = QStringLiteral("d:2");
        f->state->callPanelMinimised = true;
        f->journal->clear();
        AppLog::instance().clear();

        QCOMPARE(f->join(QStringLiteral("afk")), none);

        // The order is the contract. The token comes before the old engine is touched, so a
        // refusal can leave the running call alone; the old engine is disposed before the new one
        // connects, so two never run at once; the heartbeat starts only after the connect. In the
        // prepare line the middle slot is the chosen microphone, and "-" stands for a device that
        // was not chosen.
        const QStringList expected = {
            "POST /api/app/livekit/token",
            // The old call is left quietly: no leave notice to the service.
            "A: disconnect",
            "A: dispose",
            "B: list audioinput",
            "B: prepare - mic-2 -",
            "B: connect wss://media.test tok-afk",
            "B: volume zulip-2 1",  // the engine's change report after connecting
            "B: screenVolume zulip-2 1",
            // Push-to-talk with no key held: the microphone is never opened.
            "B: speakerphone 0",
            "B: volume zulip-2 1",
            "B: screenVolume zulip-2 1",
            "POST /api/auth/zulip-call/heartbeat",
            "GET /api/auth/zulip-call/rooms",
        };
        QCOMPARE(*f->journal, expected);

        const auto& call = f->state->call;
        QVERIFY(call);
        QCOMPARE(call->room, QStringLiteral("afk"));
        QVERIFY(!call->connecting);
        // The new engine must be told about push-to-talk as well; the flag on the state alone
        // would not reach an engine made after it was set.
        QVERIFY(call->engine->pushToTalk);
        QVERIFY(!call->engine->micOn());
        // The old call's group and the panel above its conversation are not the new
        // call's; the panel's other settings stay.
        QCOMPARE(f->state->callGroup, std::optional<QList<qint64>>());
        // The panel stood above the conversation "d:2" of the old call, so leaving it set would
        // tie the new call to the wrong conversation.
        QCOMPARE(f->state->callPanelHome, std::optional<QString>());
        QVERIFY(f->state->callPanelMinimised);
        QCOMPARE(f->count("POST", leavePath), 0);
        QCOMPARE(f->state->voiceRooms.size(), 1);
        QCOMPARE(f->logLines("voice"), QStringList{"joined afk"});
        // The heartbeat has to name the new room; one still naming "lobby" would report the member
        // in the call just left.
        QCOMPARE(f->account.requestsTo("POST", heartbeatPath).last().json()["room"].toString(),
                 QStringLiteral("afk"));
    }

    // An empty micCalls list means the engine is not asked at all, not even to close with "mic 0".
    void joinMicrophone_data() {
        QTest::addColumn<bool>("pushToTalk");
        QTest::addColumn<bool>("serverMuted");
        QTest::addColumn<QStringList>("micCalls");
        QTest::addColumn<bool>("live");
        QTest::newRow("open mic") << false << false << QStringList{"mic 1"} << true;
        QTest::newRow("push-to-talk") << true << false << QStringList{} << false;
        QTest::newRow("server-muted") << false << true << QStringList{} << false;
        QTest::newRow("server-muted with push-to-talk") << true << true << QStringList{} << false;
    }
    void joinMicrophone() {
        QFETCH(bool, pushToTalk);
        QFETCH(bool, serverMuted);
        QFETCH(QStringList, micCalls);
        QFETCH(bool, live);
        f->state->pushToTalk = pushToTalk;
        // The server mute travels in the token answer, so it is known before the engine connects
        // and no opening has to be taken back.
        f->tokens.insert(QStringLiteral("lobby"),
                         VoiceFixture::granted(QStringLiteral("lobby"), serverMuted));
        QCOMPARE(f->join(QStringLiteral("lobby")), none);
        // Picks out the asks about the microphone, such as "mic 1", in their order. The trailing
        // space in the prefix keeps out calls that merely begin with the same letters.
        QStringList mics;
        for (const QString& c : f->engine()->calls) {
            if (c.startsWith(QStringLiteral("mic "))) mics << c;
        }
        QCOMPARE(mics, micCalls);
        QCOMPARE(f->state->serverMuted, serverMuted);
        QCOMPARE(f->engine()->micOn(), live);
    }

    void refusals_data() {
        QTest::addColumn<HttpAnswer>("answer");
        QTest::addColumn<QString>("text");
        // The service's own text is shown unchanged for a 403, while the 503 below gets a fixed
        // sentence.
        QTest::newRow("refused with a text")
            << HttpAnswer::json(QJsonObject{{"error", "Banned from voice"}}, 403)
            << "Banned from voice";
        QTest::newRow("unavailable") << HttpAnswer::json(QJsonObject{{"ok", false}}, 503)
                                     << "Voice isn't available right now.";
        // The answer says ok and carries a token, yet it must be refused: the voice field names a
        // system the engine can't join.
        QTest::newRow("old voice system")
            << HttpAnswer::json(QJsonObject{
                   {"ok", true}, {"url", "wss://m"}, {"token", "t"}, {"voice", "janus"}})
            << "This channel's voice still runs on the old system, which this app can't join. "
               "Use the desktop or web app for it until it moves to the new voice.";
        // For a 500 the general advice comes first and the service's text follows in brackets, so
        // "database down" is still there for whoever reads a report.
        QTest::newRow("service failing")
            << HttpAnswer::json(QJsonObject{{"error", "database down"}}, 500)
            << "Couldn't reach this voice channel. Try again in a moment. (database down)";
    }
    void refusals() {
        QFETCH(HttpAnswer, answer);
        QFETCH(QString, text);
        // A call has to be running first, otherwise the test could not show that a refusal leaves
        // it in place.
        QCOMPARE(f->join(QStringLiteral("lobby")), none);
        f->tokens.insert(QStringLiteral("vip"), answer);
        f->journal->clear();
        const int before = f->changes;

        const std::optional<QString> got = f->join(QStringLiteral("vip"));
        QCOMPARE(got, std::optional(text));
        QCOMPARE(f->state->voiceError, std::optional(text));
        // One change, for the error text. More would mean that the call or another part of the
        // state was touched on the way.
        QCOMPARE(f->changes, before + 1);
        // A refused join leaves the running call alone and makes no engine.
        QCOMPARE(f->state->call->room, QStringLiteral("lobby"));
        QCOMPARE(f->engines.size(), 1);
        // One token request and nothing from engine A: the running call was not disconnected,
        // muted or given new volumes.
        QCOMPARE(*f->journal, QStringList{"POST /api/app/livekit/token"});
    }

    void joiningTheSameRoomChangesNothing() {
        QCOMPARE(f->join(QStringLiteral("lobby")), none);
        // A leftover error shows that the join returns before it resets anything. A join that
        // really starts does clear it, as failedConnectEndsTheJoin checks.
        f->state->voiceError = QStringLiteral("old");
        const int before = f->changes;
        f->journal->clear();
        QCOMPARE(f->join(QStringLiteral("lobby")), none);
        QCOMPARE(f->state->voiceError, std::optional<QString>("old"));
        QCOMPARE(f->changes, before);
        // Not even a token is requested, so pressing the room of the running call again costs
        // nothing and can't interrupt it.
        QVERIFY(f->journal->isEmpty());
    }

    void joiningTheRingingRoomStopsRingingFirst() {
        f->state->ringing = IncomingCall{QStringLiteral("call-0a1b2c3d"), 2, "Ben", {2}, {}};
        f->state->_ringTimer = f->clock.singleShot(45000, [] {});
        // Holding the token answer freezes the join at its first request. The ringing must already
        // be over at that point, not only once the call is up.
        f->account.hold("POST", tokenPath);
        auto join = f->state->joinVoice(QStringLiteral("call-0a1b2c3d"));
        QVERIFY(f->spinUntil([&] { return f->account.held("POST", tokenPath) == 1; }));
        QVERIFY(!f->state->ringing);
        // The timer goes together with the ringing. Left running, it would still fire 45 seconds
        // after it was set, during a call that was already answered.
        QVERIFY(!f->state->_ringTimer);
        f->account.release("POST", tokenPath);
        QCOMPARE(f->drive(join), none);

        // Another room's join leaves the ringing alone.
        f->state->ringing = IncomingCall{QStringLiteral("call-99999999"), 2, "Ben", {2}, {}};
        QCOMPARE(f->join(QStringLiteral("lobby")), none);
        QVERIFY(f->state->ringing);
    }

    // ---- Overlapping joins, late connects --------------------------------------------

    void newerJoinOvertakesOneConnecting_data() {
        // Both endings of the overtaken connect are tried, since a late failure could wrongly show
        // an error and a late success could wrongly finish the first join.
        QTest::addColumn<bool>("lateFailure");
        QTest::newRow("late success") << false;
        QTest::newRow("late failure") << true;
    }
    void newerJoinOvertakesOneConnecting() {
        QFETCH(bool, lateFailure);
        // The hook applies to both engines, so each connect waits until the test completes or
        // fails it.
        f->prepare = [](FakeVoiceEngine& e) { e.holdConnect = true; };
        auto first = f->state->joinVoice(QStringLiteral("lobby"));
        // The engine exists only after the token answer, so the pointer has to be tested before
        // connectHeld is asked.
        QVERIFY(f->spinUntil([&] { return f->engine(0) && f->engine(0)->connectHeld(); }));
        // QPointer turns null when the engine is deleted. That lets the test check both that the
        // engine lives as long as its connect is running and that it goes afterwards.
        QPointer<FakeVoiceEngine> a = f->engine(0);
        QVERIFY(f->state->call && f->state->call->connecting);

        auto second = f->state->joinVoice(QStringLiteral("afk"));
        QVERIFY(f->spinUntil([&] { return f->engine(1) && f->engine(1)->connectHeld(); }));
        // The first call was left quietly while its connect was still running.
        QCOMPARE(f->state->call->room, QStringLiteral("afk"));
        // Skips the engine's first call, the prepare line. The engine is disconnected and disposed
        // although its connect has not returned yet.
        QCOMPARE(callsOf(*f->journal, "A").mid(1),
                 (QStringList{"connect wss://media.test tok-lobby", "disconnect", "dispose"}));

        QVERIFY(a);  // held by the first join until its connect returns
        if (lateFailure)
            a->failConnect(QStringLiteral("media server gone"));
        else
            a->completeConnect();
        // An overtaken join ends without an error in both rows, because the member has moved on
        // and the newer join now answers for the state.
        QCOMPARE(f->drive(first), none);
        QCOMPARE(f->state->call->room, QStringLiteral("afk"));
        QVERIFY(f->state->call->connecting);
        QVERIFY(!f->state->voiceError);
        // The late return must not dispose the engine a second time; the newer join has already
        // done so.
        QCOMPARE(callsOf(*f->journal, "A").count("dispose"), 1);
        QVERIFY(!callsOf(*f->journal, "A").join(u',').contains("mic"));

        f->engine(1)->completeConnect();
        QCOMPARE(f->drive(second), none);
        QVERIFY(!f->state->call->connecting);
        QCOMPARE(f->count("POST", leavePath), 0);
        // One heartbeat, from the second join. A second one would mean that the overtaken join had
        // also run to its end.
        QCOMPARE(f->count("POST", heartbeatPath), 1);
        // The first engine is deleted once nothing holds it.
        f->flushDeletes();
        QVERIFY(!a);
    }

    // A join that replaces the call (a moderator's move, another room) leaves
    // none while the old one lets go: the server's view stays the call and
    // comes back with the new one, instead of the server's first channel.
    void aReplacedCallStaysTheServersView() {
        f->knowPeople();
        const QString slug = QStringLiteral("zendrel-gaming-network");
        // The snapshot is copied, changed and put back whole, so whatever still holds the old one
        // does not see it change.
        auto s = std::make_shared<Snapshot>(*f->state->snapshot);
        s->streamIds.insert(slug, 10);
        f->state->snapshot = s;
        f->state->lastViews.insert(slug, LastView::call());
        QCOMPARE(f->join(QStringLiteral("lobby")), none);
        // Letting go of the old call now takes 500 ms of the test clock, which opens a window in
        // which no call exists although a join is under way.
        f->engine(0)->disconnectMs = 500;
        auto moving = f->state->joinVoice(QStringLiteral("afk"));
        QVERIFY(f->spinUntil([&] { return !f->state->call; }));
        // Asks for the server's view inside that window. An unset narrow means the call view was
        // kept; falling back here would move the member to a channel in the middle of the move.
        f->drive(f->state->restoreView(slug));
        QVERIFY(!f->state->narrow);
        f->clock.advance(500);
        QCOMPARE(f->drive(moving), none);
        QCOMPARE(f->state->call->room, QStringLiteral("afk"));
        QVERIFY(!f->state->narrow);
        // Left for good, the view falls back to the server's first channel.
        f->drive(f->state->leaveVoice());
        f->drive(f->state->restoreView(slug));
        QVERIFY(f->state->narrow && f->state->narrow->isChannel());
    }

    void connectFinishingAfterLeaveChangesNothing_data() {
        QTest::addColumn<bool>("lateFailure");
        QTest::newRow("late success") << false;
        QTest::newRow("late failure") << true;
    }
    // Here the member leaves instead of joining elsewhere, so there is no newer call to hide a
    // mistake: whatever the late connect changes would show directly.
    void connectFinishingAfterLeaveChangesNothing() {
        QFETCH(bool, lateFailure);
        f->prepare = [](FakeVoiceEngine& e) { e.holdConnect = true; };
        auto join = f->state->joinVoice(QStringLiteral("lobby"));
        QVERIFY(f->spinUntil([&] { return f->engine() && f->engine()->connectHeld(); }));
        QPointer<FakeVoiceEngine> a = f->engine();

        // Leaving works while the connect is still held and does notify the service, unlike being
        // replaced by another join.
        f->drive(f->state->leaveVoice());
        QVERIFY(!f->state->call);
        QCOMPARE(f->count("POST", leavePath), 1);
        QVERIFY(a && a->disposed);
        // Both marks are taken after the leave is complete, so the later comparisons cover only
        // what the returning connect does.
        const int changes = f->changes;
        const QStringList requests = *f->journal;

        if (lateFailure)
            a->failConnect(QStringLiteral("closed"));
        else
            a->completeConnect();
        QCOMPARE(f->drive(join), none);
        QVERIFY(!f->state->call);
        QVERIFY(!f->state->voiceError);
        QCOMPARE(f->changes, changes);
        // Nothing more was asked of the engine or the service; one dispose only.
        QCOMPARE(*f->journal, requests);
        QCOMPARE(a->disposals, 1);
        // A second dispose by anyone else is harmless.
        a->dispose();
        // Five minutes would hold five beats at one a minute, so a heartbeat started by the late
        // success would show here.
        f->clock.advance(5 * 60 * 1000);
        f->pump();
        QCOMPARE(f->count("POST", heartbeatPath), 0);
        f->flushDeletes();
        QVERIFY(!a);
    }

    void failedConnectEndsTheJoin() {
        // The connect fails at once, without being held, so the join itself has to report the
        // failure and clean up.
        f->prepare = [](FakeVoiceEngine& e) { e.refuseConnect = QStringLiteral("refused"); };
        f->state->callPanelHome = QStringLiteral("voice:zendrel-gaming-network");
        f->state->callPanelMinimised = true;
        const QString text = QStringLiteral("Couldn't join the call: ") + unreachable;
        QCOMPARE(f->join(QStringLiteral("lobby")), std::optional(text));
        QCOMPARE(f->state->voiceError, std::optional(text));
        QVERIFY(!f->state->call);
        QVERIFY(!f->state->callPanelHome);
        // A failed join resets the minimised flag, whereas a move to another room keeps it: here
        // no call is left for the panel to show.
        QVERIFY(!f->state->callPanelMinimised);
        QCOMPARE(callsOf(*f->journal, "A").last(), QStringLiteral("dispose"));
        // The heartbeat starts only after a successful connect, so the service is never told that
        // the member is in the room.
        QCOMPARE(f->count("POST", heartbeatPath), 0);

        // The next join clears the error.
        f->prepare = nullptr;
        QCOMPARE(f->join(QStringLiteral("afk")), none);
        QVERIFY(!f->state->voiceError);
    }

    void noEngineIsAClearError() {
        // Covers a computer for which no engine can be made. The same text has to reach the caller
        // and the state's error field.
        f->noEngines = true;
        const std::optional<QString> text = f->join(QStringLiteral("lobby"));
        QCOMPARE(text, std::optional<QString>(
                           "Couldn't join the call: this computer has no call engine."));
        QCOMPARE(f->state->voiceError, text);
        QVERIFY(!f->state->call);
    }

    // ---- Leaving, heartbeat, the engine's own end -------------------------------------------

    void leavingEndsTheCallAndItsHeartbeat() {
        // The capital letter is deliberate: the heartbeat sends the room in lower case, while the
        // log line further down keeps the name as it was given.
        QCOMPARE(f->join(QStringLiteral("Lobby")), none);
        // The first beat goes out with the join and doesn't wait for the first minute to pass.
        QCOMPARE(f->count("POST", heartbeatPath), 1);
        QCOMPARE(f->account.requestsTo("POST", heartbeatPath).first().json()["room"].toString(),
                 QStringLiteral("lobby"));
        f->clock.advance(60 * 1000);
        QVERIFY(f->spinUntil([&] { return f->count("POST", heartbeatPath) == 2; }));
        // Splitting the minute into 59 seconds and 1 second pins the interval from both sides: no
        // beat before it is full, one as soon as it is.
        f->clock.advance(59 * 1000);
        // Lets pending work run before the count is read; without it a beat sent too early might
        // not have arrived yet and the check would pass for the wrong reason.
        f->pump();
        QCOMPARE(f->count("POST", heartbeatPath), 2);
        f->clock.advance(1000);
        QVERIFY(f->spinUntil([&] { return f->count("POST", heartbeatPath) == 3; }));

        // Fills in what belongs to this call (group, panel place, hidden chat) beside what
        // outlives it (panel height, an error not yet dismissed), so that the checks below can
        // tell the two kinds apart.
        f->state->callGroup = QList<qint64>{2, 3};
        f->state->callPanelHome = QStringLiteral("d:2,3");
        f->state->callChatHidden = true;
        f->state->callPanelHeight = 300;
        f->state->voiceError = QStringLiteral("kept");
        f->journal->clear();
        AppLog::instance().clear();
        f->drive(f->state->leaveVoice());

        QVERIFY(!f->state->call);
        QVERIFY(!f->state->callGroup);
        QVERIFY(!f->state->callPanelHome);
        QVERIFY(!f->state->callChatHidden);
        QCOMPARE(f->state->callPanelHeight, std::optional<double>(300));
        QCOMPARE(f->state->voiceError, std::optional<QString>("kept"));
        // The engine is let go before the service is told, so a slow or failing request can't keep
        // the microphone open. The room list is loaded last and then already reflects the leave.
        QCOMPARE(*f->journal,
                 (QStringList{"A: disconnect", "A: dispose", "POST /api/auth/zulip-call/leave",
                              "GET /api/auth/zulip-call/rooms"}));
        QCOMPARE(f->logLines("voice"), QStringList{"left Lobby"});

        f->clock.advance(5 * 60 * 1000);
        f->pump();
        // Still the three beats from before the leave, so the repeating timer was stopped along
        // with the call.
        QCOMPARE(f->count("POST", heartbeatPath), 3);
        // Leaving without a call does nothing.
        const int before = f->changes;
        f->drive(f->state->leaveVoice());
        QCOMPARE(f->changes, before);
    }

    void disposingTheStateDisposesTheEngine() {
        QCOMPARE(f->join(QStringLiteral("lobby")), none);
        QPointer<FakeVoiceEngine> a = f->engines.first();
        f->journal->clear();
        // Disposing the state lets go of the engine at once, with no disconnect and no leave
        // request, unlike leaveVoice, which does both.
        f->state->dispose();
        QVERIFY(a && a->disposed);
        QCOMPARE(*f->journal, QStringList{"A: dispose"});
        f->state->dispose();  // twice is harmless
        QCOMPARE(*f->journal, QStringList{"A: dispose"});
    }

    void failingServicesDoNotStopLeaving() {
        QCOMPARE(f->join(QStringLiteral("lobby")), none);
        // Both requests that follow a leave now fail with a 500. The local call must end
        // regardless, or the member would be stuck in it while the service is down.
        f->account.on("POST", leavePath, HttpAnswer::json(QJsonObject{{"error", "no"}}, 500));
        f->account.on("GET", roomsPath, HttpAnswer::json(QJsonObject{{"error", "no"}}, 500));
        f->drive(f->state->leaveVoice());
        QVERIFY(!f->state->call);
        QCOMPARE(f->state->voiceRooms.size(), 1);  // the last good list stays
    }

    // A share that goes on without the sound it was asked to carry, or whose
    // picture stopped, is said, once per word of the engine; a replaced
    // engine's word is not.
    void whatBecameOfAShareIsSaid_data() {
        QTest::addColumn<bool>("silent");  // else the picture stopped
        QTest::addColumn<QString>("text");
        QTest::newRow("without its sound")
            << true << QStringLiteral("Your screen is still shared, without its sound.");
        QTest::newRow("its picture stopped")
            << false
            << QStringLiteral(
                   "Your shared screen stopped updating: the others see its last picture.");
    }
    void whatBecameOfAShareIsSaid() {
        QFETCH(bool, silent);
        QFETCH(QString, text);
        QCOMPARE(f->join(QStringLiteral("lobby")), none);
        QPointer<FakeVoiceEngine> first = f->engine();
        // Reads the hook from the engine at each use instead of copying it, so the last use sees
        // what the hook has become after the replacement. It dereferences the engine, so the
        // engine has to be alive.
        const auto hook = [&]() -> std::function<void()>& {
            return silent ? first->onShareSilent : first->onSharePictureStopped;
        };
        QSignalSpy toasts(&f->state->notices(), &TextBroadcast::text);
        // The join must have installed the hook; calling an empty std::function would throw
        // instead of failing the test cleanly.
        QVERIFY(hook());
        hook()();
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.first().first().toString(), text);
        QCOMPARE(f->join(QStringLiteral("afk")), none);
        // The replaced engine may already be deleted, and then there is nothing left to call. If
        // it still lives, its hook must add no second toast.
        if (first) hook()();
        QCOMPARE(toasts.size(), 1);
    }

    void engineEndingTheCall() {
        QCOMPARE(f->join(QStringLiteral("lobby")), none);
        QPointer<FakeVoiceEngine> a = f->engine();
        QCOMPARE(f->join(QStringLiteral("afk")), none);
        QSignalSpy toasts(&f->state->notices(), &TextBroadcast::text);

        // A replaced engine's hooks do nothing.
        if (a) {
            a->onEnded(QStringLiteral("stale"));
            a->onChanged();
        }
        QCOMPARE(f->state->call->room, QStringLiteral("afk"));
        QVERIFY(toasts.isEmpty());

        // The engine's reason is used word for word, both as the lasting error and as a toast.
        f->engine()->onEnded(QStringLiteral("The call ended: the room was closed."));
        QVERIFY(!f->state->call);
        QCOMPARE(f->state->voiceError,
                 std::optional<QString>("The call ended: the room was closed."));
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.first().first().toString(),
                 QStringLiteral("The call ended: the room was closed."));
        // Nothing here awaits the leave request, because the hook starts it by itself; the test
        // therefore spins until it has been sent.
        QVERIFY(f->spinUntil([&] { return f->count("POST", leavePath) == 1; }));
    }

    void engineChangesApplyVolumes() {
        QCOMPARE(f->join(QStringLiteral("lobby")), none);
        FakeVoiceEngine* e = f->engine();
        // Placed straight into the engine's list, so the state learns of Cy only through the
        // change report below.
        e->peers.insert(CallPeer(QStringLiteral("zulip-3"), QStringLiteral("Cy"), false));
        // The muted name is in lower case while the peer is called "Cy", so the match has to
        // ignore case.
        f->state->mutedPeers.insert(QStringLiteral("cy"));
        const int before = f->changes;
        e->onChanged();
        QCOMPARE(f->changes, before + 1);
        // The default of -1 tells a volume that was never set from one set to 0; with a default of
        // 0 a missing call would pass as muted.
        QCOMPARE(e->volumes.value(QStringLiteral("zulip-3"), -1), 0.0);
        QVERIFY(!e->volumes.contains(QStringLiteral("zulip-1")));  // never myself
    }

    // ---- In-call controls -------------------------------------------------------------

    void controlsWithoutACallDoNothing() {
        // Counting changes shows that the controls return before they touch the state, so the
        // interface is not redrawn for nothing.
        const int before = f->changes;
        f->drive(f->state->toggleMute());
        f->drive(f->state->toggleDeafen());
        f->drive(f->state->pushToTalkKey(true));
        QCOMPARE(f->drive(f->state->toggleCamera()), none);
        QVERIFY(!f->state->sharingScreen());
        QCOMPARE(f->changes, before);
        QVERIFY(f->engines.isEmpty());
    }

    void muteAndDeafen() {
        f->prepare = [](FakeVoiceEngine& e) {
            e.peers.insert(CallPeer(QStringLiteral("zulip-2"), QStringLiteral("Ben"), false));
        };
        QCOMPARE(f->join(QStringLiteral("lobby")), none);
        FakeVoiceEngine* e = f->engine();
        QVERIFY(e->micOn());

        // Deafening silences everyone and closes a live microphone ...
        f->drive(f->state->toggleDeafen());
        QVERIFY(f->state->call->deafened);
        // Deafening does not count as the member's own mute. Keeping the two apart is what allows
        // undeafening to reopen a microphone that was open before.
        QVERIFY(!f->state->call->selfMuted);
        QVERIFY(!e->micOn());
        QCOMPARE(e->volumes.value("zulip-2"), 0.0);
        QCOMPARE(e->screenVolumes.value("zulip-2"), 0.0);
        // ... and undeafening opens it again.
        f->drive(f->state->toggleDeafen());
        QVERIFY(e->micOn());
        QCOMPARE(e->volumes.value("zulip-2"), 1.0);
        QCOMPARE(e->screenVolumes.value("zulip-2"), 1.0);

        // Muted, then deafened: undeafening keeps the microphone closed.
        f->drive(f->state->toggleMute());
        QVERIFY(!e->micOn());
        QVERIFY(f->state->call->selfMuted);
        f->drive(f->state->toggleDeafen());
        f->drive(f->state->toggleDeafen());
        QVERIFY(!e->micOn());

        // Unmuting while deafened also undeafens.
        f->drive(f->state->toggleDeafen());
        // The member is both muted and deafened at this point. One press lifts both, since
        // speaking to people one can't hear would make little sense.
        f->drive(f->state->toggleMute());
        QVERIFY(e->micOn());
        QVERIFY(!f->state->call->deafened);
        QCOMPARE(e->volumes.value("zulip-2"), 1.0);

        // Server-muted while deafened: undeafening leaves the microphone off.
        f->drive(f->state->toggleDeafen());
        // Set directly on the state, so the open microphone is not closed by this line; it is
        // already closed by the deafening before it.
        f->state->serverMuted = true;
        f->drive(f->state->toggleDeafen());
        QVERIFY(!e->micOn());
    }

    // Server-muted, the member's own mute still flips with each press and is
    // told; the moderator's unmute then opens only what the member left open.
    void serverMutedMicrophoneStaysOff() {
        f->tokens.insert("lobby", VoiceFixture::granted("lobby", true));
        QCOMPARE(f->join(QStringLiteral("lobby")), none);
        QSignalSpy toasts(&f->state->notices(), &TextBroadcast::text);
        // Three presses go from open to muted, to open, to muted again. Each one flips only the
        // member's own mute and shows a toast, because the engine stays silent throughout and the
        // press would otherwise seem to do nothing.
        f->drive(f->state->toggleMute());
        QVERIFY(f->state->call->selfMuted);
        f->drive(f->state->toggleMute());
        QVERIFY(!f->state->call->selfMuted);
        QVERIFY(!f->engine()->micOn());
        f->drive(f->state->toggleMute());
        QCOMPARE(toasts.size(), 3);
        QCOMPARE(toasts.at(0).first().toString(),
                 QStringLiteral("You're muted, and stay muted when the moderator lifts the server "
                                "mute."));
        QCOMPARE(toasts.at(1).first().toString(),
                 QStringLiteral("A moderator server-muted you, so your microphone stays off."));
        // The third press left the member muted, so lifting the server mute must not open the
        // microphone.
        f->drive(f->state->handleVoiceAction({{"action", "server_unmute"}}));
        QVERIFY(!f->engine()->micOn());
        // Looks at all calls since the join: the microphone was not even opened for a moment
        // during the presses.
        QVERIFY(f->engine()->calls.filter(QStringLiteral("mic 1")).isEmpty());
        f->drive(f->state->toggleMute());
        QVERIFY(f->engine()->micOn());
    }

    void camera_data() {
        QTest::addColumn<bool>("works");
        QTest::addColumn<bool>("startOn");
        QTest::addColumn<bool>("onAfter");
        QTest::addColumn<bool>("error");
        QTest::newRow("turns on") << true << false << true << false;
        QTest::newRow("fails to start") << false << false << false << true;
        QTest::newRow("turns off") << true << true << false << false;
    }
    void camera() {
        QFETCH(bool, works);
        QFETCH(bool, startOn);
        QFETCH(bool, onAfter);
        QFETCH(bool, error);
        QCOMPARE(f->join(QStringLiteral("lobby")), none);
        // The row that turns the camera off needs it on first. This runs before cameraWorks is
        // set, so that the setting applies only to the press under test.
        if (startOn) QCOMPARE(f->drive(f->state->toggleCamera()), none);
        f->engine()->cameraWorks = works;
        const int before = f->changes;
        const std::optional<QString> got = f->drive(f->state->toggleCamera());
        QCOMPARE(f->engine()->cameraOn(), onAfter);
        // A camera that fails to start also reports one change, so the button can return to its
        // off state.
        QCOMPARE(f->changes, before + 1);
        if (error) {
            QCOMPARE(got,
                     std::optional<QString>(
                         "Your camera didn't start. Check it's plugged in and no other app "
                         "is using it, or choose another in Settings > Audio & Video Devices."));
        } else {
            QCOMPARE(got, none);
        }
    }

    void controlsWaitForTheConnect() {
        f->prepare = [](FakeVoiceEngine& e) { e.holdConnect = true; };
        auto join = f->state->joinVoice(QStringLiteral("lobby"));
        QVERIFY(f->spinUntil([&] { return f->engine() && f->engine()->connectHeld(); }));
        // Push-to-talk is switched on so that the key press below is a real one; with it off the
        // key would be ignored for another reason.
        f->state->pushToTalk = true;
        // A press never ends in nothing: the camera says when it can be turned on.
        QCOMPARE(f->drive(f->state->toggleCamera()),
                 std::optional<QString>("Your camera can be turned on once the call is up."));
        f->drive(f->state->pushToTalkKey(true));
        QCOMPARE(f->drive(f->state->shareScreen("screen:1", false, std::nullopt, 30)),
                 std::optional<QString>("You're not in a call."));
        // The engine has seen only its prepare and connect: the camera, the key and the share were
        // stopped before they reached it.
        QCOMPARE(f->engine()->calls,
                 (QStringList{"prepare - - -", "connect wss://media.test tok-lobby"}));
        f->engine()->completeConnect();
        QCOMPARE(f->drive(join), none);
    }

    // Every way into and out of the microphone changes only what the member
    // and the moderators said; the engine follows the rule over it. A step
    // ending in "&" runs on while the next one starts; the others settle first.
    void microphoneFollowsTheRule_data() {
        // Steps are small commands read by the test below. "mute" and "deafen" are toggles, so
        // writing one twice undoes it, and a third word on "join" leaves its connect held until a
        // "connect" step.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("asks");  // of the last engine
        QTest::addColumn<bool>("live");
        const auto row = [](const char* name, QStringList steps, QStringList asks, bool live) {
            QTest::newRow(name) << steps << asks << live;
        };
        const QStringList openClose{"mic 1", "mic 0"};
        // Traced: the join gives "mic 1", push-to-talk without a key "mic 0", the key down "mic
        // 1", deafening "mic 0". The key then goes up while deafened, so undeafening asks for
        // nothing, which leaves exactly two open and close pairs.
        row("undeafened with push-to-talk and no key held",
            {"join lobby", "ptt on", "key down", "deafen", "key up", "deafen"},
            openClose + openClose, false);
        // Deafening has already closed the microphone, so switching the mode asks for nothing
        // more, and undeafening finds no key held.
        row("push-to-talk switched on while deafened, then undeafened",
            {"join lobby", "deafen", "ptt on", "deafen"}, openClose, false);
        row("undeafened in open-mic mode", {"join lobby", "deafen", "deafen"},
            openClose + QStringList{"mic 1"}, true);
        // The asks are those of the new engine. The list is empty because the member's mute moves
        // along and the new microphone is never opened.
        row("muted, then moved by a moderator", {"join lobby", "mute", "move afk"}, {}, false);
        row("deafened, then moved by a moderator", {"join lobby", "deafen", "move afk"}, {}, false);
        row("unmuted after the move", {"join lobby", "mute", "move afk", "mute"}, {"mic 1"}, true);
        row("a join with push-to-talk", {"ptt on", "join lobby"}, {}, false);
        // The key goes down while there is no connected engine to open. The state remembers it,
        // and the single opening follows once the connect completes.
        row("the key held through the join", {"ptt on", "join lobby held", "key down", "connect"},
            {"mic 1"}, true);
        row("a server mute heard while the join connects",
            {"join lobby held", "server mute", "connect"}, {}, false);
        // The token said muted, but the moderator's later word wins. If the token's value were
        // applied again after the connect, the microphone would stay closed.
        row("a server unmute heard while the join connects",
            {"token muted", "join lobby held", "server unmute", "connect"}, {"mic 1"}, true);
        // The list starts at the "answers" step. The unmute asks for "mic 1", which is still under
        // way when the server mute arrives; the close must follow, or the late opening would leave
        // the microphone live.
        row("a server mute heard while an opening is on its way",
            {"join lobby", "mute", "answers slow", "mute&", "server mute"}, openClose, false);
        row("an opening that timed out after the key went up",
            {"ptt on", "join lobby", "answers timed out", "key down&", "key up"}, openClose, false);
        // A failed opening is closed again (it may open late) and waits for the member.
        row("an opening that timed out while the key is held",
            {"ptt on", "join lobby", "answers timed out", "key down"}, openClose, false);
        // One opening and one closing in all: the refused opening is not tried again, and
        // releasing the key adds no second close.
        row("a refused opening, then the key up",
            {"ptt on", "join lobby", "answers refused", "key down", "key up"}, openClose, false);
        row("a slow opening after the key went up",
            {"ptt on", "join lobby", "answers slow", "key down&", "key up"}, openClose, false);
        // The second press comes while the first is still opening the microphone. It has to count
        // as a mute, based on what the member wants and not on what the engine has reached.
        row("Unmute twice during an opening",
            {"join lobby", "mute", "answers slow", "mute&", "mute"}, openClose, false);
        // The join and the member's mute account for both asks. The server mute and its lifting
        // change nothing, since the member's own mute keeps the microphone closed all along.
        row("server unmuted: the member's own mute holds",
            {"join lobby", "mute", "server mute", "server unmute"}, {"mic 1", "mic 0"}, false);
    }
    void microphoneFollowsTheRule() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, asks);
        QFETCH(bool, live);
        // Holds the started join across steps: "join lobby held" begins it and a later "connect"
        // step drives it to its end.
        std::optional<QCoro::Task<std::optional<QString>>> joining;
        std::optional<FakeVoiceEngine::MicAnswer> answer;
        // Runs until no one-time timer is waiting. Each round moves the clock by at least 1 ms, so
        // a timer due now still fires, and by at most 1000 ms, so a wait of 2500 ms takes three
        // rounds. The 200 rounds bound the loop if timers keep starting new ones.
        const auto settle = [&] {
            for (int i = 0; i < 200; ++i) {
                f->pump();
                const std::optional<qint64> next = f->clock.nextOnceIn();
                if (!next) break;
                f->clock.advance(std::clamp<qint64>(*next, 1, 1000));
            }
        };
        // The returned task is not awaited. The action runs as far as it can at once, and the rest
        // follows while the test settles or spins.
        const auto act = [&](const QJsonObject& data) { f->state->handleVoiceAction(data); };
        for (QString step : steps) {
            const bool runsOn = step.endsWith(u'&');
            if (runsOn) step.chop(1);
            const QStringList w = step.split(u' ');
            // Three words mean a held join. The hook is set just for this engine and removed
            // again, so that an engine made by a later move connects normally.
            if (w[0] == "join" && w.size() == 3) {
                f->prepare = [](FakeVoiceEngine& e) { e.holdConnect = true; };
                joining.emplace(f->state->joinVoice(w[1]));
                QVERIFY(f->spinUntil([&] { return f->engine() && f->engine()->connectHeld(); }));
                f->prepare = nullptr;
            } else if (w[0] == "join") {
                QCOMPARE(f->join(w[1]), none);
            } else if (w[0] == "connect") {
                f->engine()->completeConnect();
                QCOMPARE(f->drive(*joining), none);
            } else if (w[0] == "token") {
                f->tokens.insert("lobby", VoiceFixture::granted("lobby", true));
            } else if (w[0] == "move") {
                act({{"action", "move"}, {"room", w[1]}});
                // The move makes its own join, which this step can't await, so it waits until the
                // call names the new room. The connect that follows is finished by settle.
                QVERIFY(f->spinUntil([&] { return f->state->call->room == w[1]; }));
            } else if (step == "server mute" || step == "server unmute") {
                act({{"action", w[1] == "mute" ? "server_mute" : "server_unmute"}});
            } else if (w[0] == "mute") {
                // Starts the toggle without waiting for it. That is what lets a step ending in "&"
                // leave an opening half done when the next step begins.
                f->state->toggleMute();
            } else if (w[0] == "deafen") {
                f->state->toggleDeafen();
            } else if (w[0] == "ptt") {
                f->state->setPushToTalk(w[1] == "on");
            } else if (w[0] == "key") {
                f->state->pushToTalkKey(w[1] == "down");
            } else if (w[0] == "answers") {
                using A = FakeVoiceEngine::MicAnswer;
                // Splitting at spaces leaves "timed" as the second word of "timed out", which
                // falls through to the last case, as would a misspelt answer.
                answer = w[1] == "slow" ? A::slow : w[1] == "refused" ? A::refused : A::timedOut;
                // Applies to the engine in use now, so this step has to come after the join. An
                // engine made later would answer in its usual way.
                f->engine()->micAnswer = [a = *answer](bool) { return a; };
                // Only the asks from here on are compared.
                f->engine()->calls.clear();
            } else {
                // Stops the row on a misspelt step, which would otherwise be skipped and could let
                // the row pass without testing its case.
                QFAIL(qPrintable("no such step: " + step));
            }
            if (!runsOn) settle();
        }
        QStringList got;
        for (const QString& c : f->engine()->calls) {
            if (c.startsWith(QStringLiteral("mic "))) got << c;
        }
        // The exact list also catches a doubled open or close, which the final state alone would
        // not show.
        QCOMPARE(got, asks);
        QCOMPARE(f->engine()->micHeard(), live);
        // Compares the engine with the rule. With the key still held after a timed-out opening,
        // micMeant stays true, so the failure flag has to account for the closed microphone.
        QCOMPARE(f->state->micMeant() && !f->state->call->micFailed, live);
    }

    void pushToTalk() {
        QCOMPARE(f->join(QStringLiteral("lobby")), none);
        FakeVoiceEngine* e = f->engine();
        QVERIFY(e->micOn());
        // The key does nothing while push-to-talk is off.
        f->drive(f->state->pushToTalkKey(false));
        QVERIFY(e->micOn());

        // No key is held at the moment of the switch, so the open microphone has to close at once.
        f->drive(f->state->setPushToTalk(true));
        QVERIFY(e->pushToTalk);
        QVERIFY(!e->micOn());
        f->drive(f->state->pushToTalkKey(true));
        QVERIFY(e->micOn());
        f->drive(f->state->pushToTalkKey(false));
        QVERIFY(!e->micOn());

        // A press while deafened or server-muted does nothing ...
        f->drive(f->state->toggleDeafen());
        f->drive(f->state->pushToTalkKey(true));
        QVERIFY(!e->micOn());
        f->drive(f->state->toggleDeafen());
        f->drive(f->state->pushToTalkKey(true));
        QVERIFY(e->micOn());
        // ... but a release always closes the microphone.
        f->state->serverMuted = true;
        f->drive(f->state->pushToTalkKey(false));
        QVERIFY(!e->micOn());
        f->drive(f->state->pushToTalkKey(true));
        QVERIFY(!e->micOn());

        f->drive(f->state->setPushToTalk(false));
        QVERIFY(!e->pushToTalk);
        QVERIFY(!f->state->pushToTalk);
    }

    void speakerphone() {
        // Set without a call: the choice must be kept in the state and the store until an engine
        // exists.
        f->drive(f->state->setSpeakerphone(true));
        QVERIFY(f->state->speakerphone);
        QCOMPARE(f->store->values.value("pref_speakerphone"), QStringLiteral("1"));

        QCOMPARE(f->join(QStringLiteral("lobby")), none);
        // The next call picks up the earlier choice, since the engine was not there when it was
        // made.
        QVERIFY(f->engine()->calls.contains("speakerphone 1"));
        f->store->unavailable = true;  // a store failure changes nothing
        f->drive(f->state->setSpeakerphone(false));
        QVERIFY(!f->state->speakerphone);
        QCOMPARE(f->engine()->calls.last(), QStringLiteral("speakerphone 0"));
        f->store->unavailable = false;
        // The state already holds false at this point. The call still has to write to the store,
        // which could not take the value a moment ago.
        f->drive(f->state->setSpeakerphone(false));
        QCOMPARE(f->store->values.value("pref_speakerphone"), QStringLiteral("0"));
    }

    void screenSharing() {
        QCOMPARE(f->drive(f->state->shareScreen("screen:1", true, 720, 30)),
                 std::optional<QString>("You're not in a call."));
        QCOMPARE(f->join(QStringLiteral("lobby")), none);
        AppLog::instance().clear();

        const int before = f->changes;
        QCOMPARE(f->drive(f->state->shareScreen("window:42", true, 720, 15)), none);
        // The engine's line lists the source, the sound as 1 or 0, the frame rate and then the
        // height, so 720 and 15 appear in the opposite order to the call. A height left open shows
        // as "-", as in the second share.
        QCOMPARE(f->engine()->calls.last(), QStringLiteral("share window:42 1 15 720"));
        QVERIFY(f->state->sharingScreen());
        QCOMPARE(f->changes, before + 1);
        f->drive(f->state->stopScreenShare());
        QVERIFY(!f->state->sharingScreen());
        QCOMPARE(f->changes, before + 2);

        QCOMPARE(f->drive(f->state->shareScreen("screen:1", false, std::nullopt, 30)), none);
        QCOMPARE(f->engine()->calls.last(), QStringLiteral("share screen:1 0 30 -"));

        f->engine()->refuseShare = QStringLiteral("capture failed");
        QCOMPARE(
            f->drive(f->state->shareScreen("screen:2", false, std::nullopt, 30)),
            std::optional<QString>(QStringLiteral("Couldn't share your screen: ") + unreachable));
        // The log keeps the engine's reason, "capture failed", which the member's message leaves
        // out.
        QCOMPARE(f->logLines("voice"),
                 (QStringList{"sharing a screen with its sound", "sharing a screen",
                              "could not share the screen: ClientException: capture failed"}));
    }

    // ---- Rooms and moderator actions -------------------------------------------------------

    void roomList() {
        f->setRooms({"lobby", "afk"}, {"call-0a1b2c3d"});
        f->drive(f->state->loadVoiceRooms());
        QCOMPARE(f->state->voiceRooms.size(), 2);
        QCOMPARE(f->state->adHocRooms.size(), 1);

        // A failure keeps both lists, and leaves a trace.
        f->account.on("GET", roomsPath, HttpAnswer::json(QJsonObject{{"error", "x"}}, 500));
        f->drive(f->state->loadVoiceRooms());
        QCOMPARE(f->state->voiceRooms.size(), 2);
        QCOMPARE(VoiceFixture::logLines(QStringLiteral("voice")),
                 QStringList{"loading the voice rooms failed: x"});

        // An answer for an older connection is dropped.
        f->setRooms({});
        f->account.hold("GET", roomsPath);
        auto load = f->state->loadVoiceRooms();
        QVERIFY(f->spinUntil([&] { return f->account.held("GET", roomsPath) == 1; }));
        // The connection changes while the request is out, so the answer belongs to the earlier
        // one and must not overwrite the list.
        ++f->state->generation;
        f->account.release("GET", roomsPath);
        f->drive(load);
        QCOMPARE(f->state->voiceRooms.size(), 2);
    }

    void moderatorActions() {
        QCOMPARE(f->drive(f->state->voiceAct(5, "move", QStringLiteral("afk"))), none);
        QCOMPARE(f->account.requestsTo("POST", actPath).last().json().toObject(),
                 (QJsonObject{{"user_id", 5}, {"action", "move"}, {"room", "afk"}}));
        // A successful action reloads the rooms without making the caller wait, so the test spins
        // until the request is seen.
        QVERIFY(f->spinUntil([&] { return f->count("GET", roomsPath) == 1; }));

        f->account.on("POST", actPath,
                      HttpAnswer::json(QJsonObject{{"error", "Not allowed"}}, 403));
        QCOMPARE(f->drive(f->state->voiceAct(5, "server_mute", std::nullopt)),
                 std::optional<QString>("Not allowed"));

        const QString statusPath = QStringLiteral("/api/auth/zulip-call/rooms/lobby/status");
        f->account.on("POST", statusPath, HttpAnswer::json(QJsonObject{{"ok", true}}));
        VoiceRoom room;
        room.room = QStringLiteral("lobby");
        // Blanks and the line break at both ends are trimmed before sending, while the spaces
        // inside the text stay.
        QCOMPARE(f->drive(f->state->setVoiceStatus(room, QStringLiteral("  raid at 9 \n"))), none);
        QCOMPARE(f->account.requestsTo("POST", statusPath).last().json()["status"].toString(),
                 QStringLiteral("raid at 9"));
        // Two loads in all, one for the move and one for the status. The refused server mute in
        // between caused none.
        QCOMPARE(f->count("GET", roomsPath), 2);
        // Given no status code, just like the successful answer above, so it is the error field in
        // the body that makes it a refusal.
        f->account.on("POST", statusPath, HttpAnswer::json(QJsonObject{{"error", "Too long"}}));
        QCOMPARE(f->drive(f->state->setVoiceStatus(room, QStringLiteral("x"))),
                 std::optional<QString>("Too long"));
    }

    void clearingTheError() {
        f->state->voiceError = QStringLiteral("x");
        const int before = f->changes;
        f->state->clearVoiceError();
        QVERIFY(!f->state->voiceError);
        QCOMPARE(f->changes, before + 1);
    }

    void signOutLeavesTheCall() {
        QCOMPARE(f->join(QStringLiteral("lobby")), none);
        f->drive(f->state->signOut());
        QVERIFY(!f->state->call);
        QCOMPARE(f->count("POST", leavePath), 1);
        // Signing out empties the room list, whereas a failed load keeps the last good one: the
        // list belongs to the account that has gone.
        QVERIFY(f->state->voiceRooms.isEmpty());
        f->clock.advance(5 * 60 * 1000);
        f->pump();
        // The one beat is the one sent with the join; five minutes later there is no second.
        QCOMPARE(f->count("POST", heartbeatPath), 1);
    }

    void joinOverlappingSignOutIsDropped() {
        f->account.hold("POST", tokenPath);
        auto join = f->state->joinVoice(QStringLiteral("lobby"));
        QVERIFY(f->spinUntil([&] { return f->account.held("POST", tokenPath) == 1; }));
        f->drive(f->state->signOut());
        f->account.release("POST", tokenPath);
        // Not joined, and not said to be.
        QCOMPARE(f->drive(join), QStringLiteral("Not signed in"));
        QVERIFY(!f->state->call);
        // The join stops as soon as the token answer arrives without a signed-in account, before
        // an engine is made, so there is nothing to let go of.
        QVERIFY(f->engines.isEmpty());
    }

    // A reconnect of the chat connection (as after waking) is no reason to drop a join.
    void joinAcrossARenewedConnection_data() {
        QTest::addColumn<bool>("inCallBefore");
        QTest::newRow("first call") << false;
        QTest::newRow("moving from another room") << true;
    }
    void joinAcrossARenewedConnection() {
        QFETCH(bool, inCallBefore);
        // With a call running, the same reconnect also has to leave the replacement intact: the
        // old call ends and the new one comes up.
        if (inCallBefore) QCOMPARE(f->join(QStringLiteral("afk")), none);
        f->account.hold("POST", tokenPath);
        auto join = f->state->joinVoice(QStringLiteral("lobby"));
        QVERIFY(f->spinUntil([&] { return f->account.held("POST", tokenPath) == 1; }));
        // The same step makes an answer to a room list request outdated. A join must survive it,
        // because the member asked for the call and the account is unchanged.
        ++f->state->generation;  // as a reconnect does
        f->account.release("POST", tokenPath);

        QCOMPARE(f->drive(join), none);
        QVERIFY(f->state->call);
        QCOMPARE(f->state->call->room, QStringLiteral("lobby"));
        QVERIFY(!f->state->call->connecting);
        QVERIFY(f->current()->joined);
        // In the moving row, one beat comes from the join of "afk" and one from "lobby"; in the
        // other row there is only the latter.
        QCOMPARE(f->count("POST", heartbeatPath), inCallBefore ? 2 : 1);
        if (inCallBefore) QVERIFY(f->journal->contains(QStringLiteral("A: dispose")));
    }
};

// The class with Q_OBJECT stands in a source file, so the .moc include below supplies its
// meta-object, through which Qt Test finds the slots.
ZENDREL_TEST_GUILESS_MAIN(TestAppStateVoice)

}  // namespace test_app_state_voice

#include "test_app_state_voice.moc"
