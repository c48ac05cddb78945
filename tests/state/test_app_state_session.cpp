/*
 * Runs an AppState against local doubles of the chat server and the account service, to check how
 * a session starts, reconnects, wakes, pings and ends. For each test, init builds a hand-driven
 * clock and the two doubles, then make() puts a backend over a memory store and a state over that
 * backend. A test scripts the doubles' answers, starts a task on the state, moves the clock where
 * something waits on it, and compares the recorded phase changes, the requests sent and the timers
 * left. The clock moves only when told to, so a task that sleeps must be started, then the clock
 * advanced, then the task awaited.
 */
#include "api/backend.h"
#include "api/zendrel_api.h"
#include "api/zulip.h"
#include "data/app_log.h"
#include "data/errors.h"
#include "data/secure_store.h"
#include "server_levels.h"
#include "state/app_state.h"
#include "support/account_service_double.h"
#include "support/await.h"
#include "support/chat_server_double.h"
#include "support/fake_voice_engine.h"
#include "support/held_pool.h"
#include "support/memory_store.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "voice_state_fixture.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <stdexcept>

namespace QTest {
// QCOMPARE calls this to print both values when a comparison fails, and frees the result with
// delete[]. The text must therefore be a copy made by qstrdup, not a pointer into the temporary
// byte array. The specialisation has to stand before the first comparison of phases.
template <>
inline char* toString(const zendrel::Phase& phase) {
    return qstrdup(zendrel::phaseText(phase).toUtf8().constData());
}
// Joins the phases in order, so a failed comparison shows the two sequences, such as
// "Phase.connecting, Phase.offline", and not just that the lists differ.
template <>
inline char* toString(const QList<zendrel::Phase>& phases) {
    QStringList texts;
    for (zendrel::Phase p : phases) texts << zendrel::phaseText(p);
    return qstrdup(texts.join(u", ").toUtf8().constData());
}
}  // namespace QTest

namespace test_app_state_session {

using namespace zendrel;
using namespace zendrel::test;

namespace {

const QString email = QStringLiteral("ana@example.net");
const QString password = QStringLiteral("pw");
const QString apiKey = QStringLiteral("KEY1");
// What friendlyError gives for time-outs and transport failures alike, so tests for a refused
// connection and for a silent server compare with the same text.
const QString unreachable =
    QStringLiteral("Couldn't reach the Zendrel. Check your connection and try again.");
const QString networkLayout = QStringLiteral("/api/app/servers/zendrel-gaming-network/layout");
const QString makersLayout = QStringLiteral("/api/app/servers/brisko-industries/layout");

// Opens the connect, which boot, retry, sign-in and wake run.
class SessionState : public AppState {
public:
    using AppState::_connect;
    using AppState::AppState;
};

// A page of messages of "general" in the network's stream, as the server sends it.
HttpAnswer page(const QList<qint64>& ids) {
    // The ids alone tell the messages apart: id 101 gets the content "<p>m101</p>", and the rest
    // is the same for each. Sender 8 and stream 10 are the user and the subscription that init
    // sets up, so the messages belong to a stream the member sees. They are flagged as read.
    QJsonArray items;
    for (qint64 id : ids) {
        items.append(QJsonObject{{"id", id},
                                 {"sender_id", 8},
                                 {"sender_full_name", "Bo"},
                                 {"timestamp", 1767225600},
                                 {"content", QStringLiteral("<p>m%1</p>").arg(id)},
                                 {"type", "stream"},
                                 {"stream_id", 10},
                                 {"subject", "general"},
                                 {"flags", QJsonArray{"read"}}});
    }
    return ChatServerDouble::success({{"messages", items}});
}

// Keeps the order of the list, so comparing the result checks the sorting as well as which
// messages are there.
QList<qint64> idsOf(const QList<Message>& list) {
    QList<qint64> ids;
    for (const Message& m : list) ids.append(m.id);
    return ids;
}

// A store whose removals take a second (or as long as asked) of the test
// clock, so a sign-out can be caught half-way.
class SlowStore : public MemoryStore {
public:
    // Holds the clock by reference, so the clock must outlive the store. The delay applies to each
    // removal by itself: with the default, removing two keys one after the other takes 2000 ms.
    explicit SlowStore(Clock& clock, qint64 ms = 1000) : _clock(clock), _ms(ms) {}
    QCoro::Task<> remove(QString key) override {
        // The wait comes first, so the value is still stored while the removal is pending, and it
        // stays there until a test moves the clock on.
        co_await _clock.sleep(_ms);
        co_await MemoryStore::remove(key);
    }

private:
    Clock& _clock;
    qint64 _ms;
};

}  // namespace

// Holds the fixture and the tests. The private slots are what Qt Test runs: init before and
// cleanup after each test function and data row, with the "_data" slots filling the tables. The
// helpers above them are plain methods so that they are not run as tests.
class TestAppStateSession : public QObject {
    Q_OBJECT

    // Made for each test function: a clock shared across them would carry the
    // time-outs of one function's requests into the next.
    std::unique_ptr<TestClock> clock;
    // The backend is given the doubles' addresses when it is built. A test that replaces a double
    // has to call make() again, or the backend would go on using the old address.
    std::unique_ptr<ChatServerDouble> chat;
    std::unique_ptr<AccountServiceDouble> account;
    // Not owned: it points into the store that the backend holds, so that tests can look at and
    // change the stored values. It is valid until the backend goes, and make() sets it anew.
    MemoryStore* store = nullptr;
    std::unique_ptr<RealBackend> backend;
    std::unique_ptr<SessionState> state;
    // Every change of phase, in order, as notifications show them.
    QList<Phase> phases;

    // Builds a fresh backend and state around the present clock and doubles. Without arguments it
    // uses a plain memory store and the chat double's address. Tests call it again for a slow
    // store, an address out of reach or a replaced double; what was put in the previous store is
    // gone afterwards.
    void make(std::unique_ptr<MemoryStore> s = nullptr, std::optional<QString> chatBase = {}) {
        // The state was built on the backend by reference, so it has to go first.
        state.reset();
        backend.reset();
        if (!s) s = std::make_unique<MemoryStore>();
        // Taken before the store is moved into the backend, because s is empty after that.
        store = s.get();
        backend = std::make_unique<RealBackend>(
            std::move(s), *clock,
            BackendConfig{chatBase.value_or(chat->base()), account->base(), account->base()});
        state = std::make_unique<SessionState>(*backend, nullptr, *clock);
        phases.clear();
        // Phase changes, not notifications: loaders that finish meanwhile notify too.
        connect(state.get(), &AppState::changed, this, [this, seen = state->phase]() mutable {
            // The variable seen starts as the phase at the time of connecting, so the starting
            // phase itself is not listed. A notification that leaves the phase as it was adds
            // nothing: connecting, connecting, ready is recorded as connecting, ready.
            if (state->phase == seen) return;
            seen = state->phase;
            phases.append(seen);
        });
    }

    // Lets what was set going settle without moving the clock.
    void settleDown() { drain(*clock); }

    // Writes past the backend, straight into the present store, as if an earlier run had
    // remembered the account. Call it after make(), which replaces the store, and before boot(),
    // which reads it.
    void storeCredentials() {
        store->values.insert(QStringLiteral("email"), email);
        store->values.insert(QStringLiteral("api_key"), apiKey);
    }

    // Counts since the chat double was made, so the registration of the boot is included: after
    // bootReady it is 1. Paths here go without the "/api/v1" prefix, whereas http().hold, held and
    // release take the full path.
    int registrations() const { return int(chat->requestsTo("POST", "/register").size()); }
    int presencePings() const { return int(chat->requestsTo("POST", "/users/me/presence").size()); }
    // Takes both doubles together, so that two equal readings prove that neither server was asked
    // for anything in between.
    int requestCount() const {
        return int(chat->http().requests().size() + account->requests().size());
    }

    // Boots with stored credentials until ready and every load of the
    // connection has been handled: the one request left in flight (holding its
    // time-out) is the event poll that the server keeps waiting.
    void bootReady() {
        // Expects a state that has not been booted yet. It leaves the phase at ready, one
        // registration and one presence ping counted, and an empty phase list, so that a test sees
        // only the changes it causes.
        storeCredentials();
        auto task = state->boot();
        await(task);
        QCOMPARE(state->phase, Phase::ready);
        // boot() finishes once the state is ready, but the layout, the first ping and other loads
        // may still be under way. Waiting for them here keeps their late notifications and
        // time-outs out of the counts that tests take afterwards.
        QVERIFY(waitFor([&] {
            return state->layouts.size() == 1 && presencePings() == 1 && onlyThePollInFlight();
        }));
        phases.clear();
    }

    // Every request but the waiting event poll has been answered and handled
    // (a request holds its time-out on the clock until then; an open live
    // stream holds its silence watch).
    int streamTimers() const { return account->streamOpen() ? 1 : 0; }
    // The single one-shot timer allowed is the time-out of the held poll, and an open live stream
    // adds one more. The repeating presence and voice-room timers are not part of pendingOnce, so
    // they may run while this holds.
    bool onlyThePollInFlight() const {
        return chat->heldPolls() == 1 && clock->pendingOnce() == 1 + streamTimers();
    }
    // ... and waking waits ms to try again (the soonest timer).
    bool wakeWaiting(qint64 ms) const {
        // Two one-shot timers are expected here: the time-out of the held poll and the wait before
        // the next attempt. Checking that the next one is due in exactly ms tells the retry wait
        // apart from the poll's longer time-out.
        return chat->heldPolls() == 1 && clock->pendingOnce() == 2 + streamTimers() &&
               clock->nextOnceIn() == ms;
    }

    // Runs the clock on in long steps until no timer is left; a loop or timer
    // that keeps going never gets there. Requests in flight end by their
    // time-outs, so at the end none is in flight.
    bool runClockOut() {
        // Eight rounds of 130 s give about 17 minutes of clock time. Each round settles first,
        // because a continuation may set a new timer that has to be counted before the clock is
        // judged empty. A repeating timer keeps pending() above zero, so the result is false if
        // one was left running.
        for (int i = 0; i < 8; ++i) {
            settleDown();
            if (clock->pending() == 0) return true;
            clock->advance(130 * 1000);
        }
        // The last advance may have ended waits whose continuations have not run yet, so they get
        // their turn before the final look.
        settleDown();
        return clock->pending() == 0;
    }

    // Signs up with the e-mail and password of the account that init adds to the chat double, so
    // that a completed sign-up can go on to a real sign-in. The invite is empty and both optional
    // arguments are unset.
    QCoro::Task<SignupResult> signUp() {
        const std::optional<QString> none;
        const QString name = QStringLiteral("Ana");
        const QString invite;
        return state->signUp(none, email, name, invite, password, none);
    }

    // Awaits without moving the clock, so it suits a store that answers at once. With a SlowStore
    // the sign-out must be started by hand and the clock advanced before the await.
    void signOutNow() {
        auto task = state->signOut();
        await(task);
    }

    // Joins "lobby" with a scripted engine (whose steps take no time) and answers it.
    QPointer<FakeVoiceEngine> joinLobby() {
        account->on("POST", tokenPath, VoiceFixture::granted("lobby"));
        account->on("POST", heartbeatPath, HttpAnswer::json(QJsonObject{{"ok", true}}));
        account->on("POST", leavePath, HttpAnswer::json(QJsonObject{{"ok", true}}));
        account->on(
            "GET", roomsPath,
            HttpAnswer::json(QJsonObject{{"ok", true},
                                         {"rooms", QJsonArray{QJsonObject{{"room", "lobby"}}}},
                                         {"ad_hoc", QJsonArray()}}));
        // A QPointer turns null when the engine is destroyed, so the caller can still ask about
        // the engine after the call has ended and its owner has let it go.
        QPointer<FakeVoiceEngine> made;
        // The factory is shared by all backends and is asked for an engine during the join. The
        // lambda holds a reference to the local variable made, so it must not stay installed after
        // this function returns.
        RealBackend::engineFactory = [this, &made]() -> std::unique_ptr<VoiceEngine> {
            auto engine = std::make_unique<FakeVoiceEngine>(*clock, 0);
            // Noted before the engine is returned, since ownership passes to the caller of the
            // factory.
            made = engine.get();
            return engine;
        };
        // The clock is handed to await here because joining may wait on it. A value in the result
        // is the reason the join failed; an empty result means the member is in the call.
        const std::optional<QString> joined = await(state->joinVoice("lobby"), *clock);
        RealBackend::engineFactory = nullptr;
        if (joined) qWarning() << "join failed:" << *joined;
        return made;
    }

private Q_SLOTS:
    // Fills Qt Test's global data table, so every test function runs once for each server level,
    // and once more for each row of its own table. The columns are read with QFETCH_GLOBAL, such
    // as "level" in init.
    void initTestCase_data() { serverLevels(); }
    void init() {
        QFETCH_GLOBAL(int, level);
        // The clock comes first and make() last: the backend and the state take a reference to the
        // clock, and the backend needs the addresses of doubles that already run.
        clock = std::make_unique<TestClock>();
        chat = std::make_unique<ChatServerDouble>();
        chat->setFeatureLevel(level);
        chat->addAccount(email, password, apiKey);
        chat->setMe(7, QStringLiteral("Ana"), email);
        chat->addUser(8, QStringLiteral("Bo"), QStringLiteral("bo@example.net"));
        // This one subscription is what makes a server visible to the member. The stream's name is
        // also the slug that the state selects after connecting. The other server,
        // brisko-industries, has no stream here and so stays hidden.
        chat->addSubscription(10, QStringLiteral("zendrel-gaming-network"), {7, 8});
        chat->on("POST", "/users/me/presence", ChatServerDouble::success());
        account = std::make_unique<AccountServiceDouble>();
        // A standing answer for the visible server's layout. With can_manage set to true, it lets
        // tests see the difference between a server whose layout arrived and one without a layout.
        account->on("GET", networkLayout,
                    HttpAnswer::json(QJsonObject{{"ok", true},
                                                 {"categories", QJsonArray()},
                                                 {"channels", QJsonArray()},
                                                 {"can_manage", true}}));
        make();
    }

    void cleanup() {
        // Taken down from the top: the state uses the backend, and the backend talks to the
        // doubles. The clock goes last because all of them may still hold timers on it.
        state.reset();
        backend.reset();
        account.reset();
        chat.reset();
        // Answers, timers and engines of this function go with its clock.
        drain();
        clock.reset();
    }

    // The same text is what the toString functions above print when a comparison of phases fails.
    void phaseTextForm_data() {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QString>("text");
        QTest::newRow("starting") << Phase::starting << "Phase.starting";
        QTest::newRow("connecting") << Phase::connecting << "Phase.connecting";
        QTest::newRow("offline") << Phase::offline << "Phase.offline";
        QTest::newRow("signed out") << Phase::signedOut << "Phase.signedOut";
        QTest::newRow("ready") << Phase::ready << "Phase.ready";
    }
    void phaseTextForm() {
        QFETCH(Phase, phase);
        QFETCH(QString, text);
        QCOMPARE(phaseText(phase), text);
    }

    void friendlyErrorTexts_data() {
        QTest::addColumn<std::exception_ptr>("failure");
        QTest::addColumn<QString>("text");
        // The generic parameter keeps the failure's own type. make_exception_ptr copies by the
        // static type, so a parameter of a base class would cut the exception down, and
        // friendlyError would no longer see which kind it was.
        auto row = [](const char* name, auto failure, const QString& text) {
            QTest::newRow(name) << std::make_exception_ptr(failure) << text;
        };
        row("chat refusal", ZulipException("Invalid API key", 401), "Invalid API key");
        row("chat refusal without a message", ZulipException(""), "");
        row("chat refusal that reads like a transport failure",
            ZulipException("ClientException: odd"), "ClientException: odd");
        row("state error", StateError("You're not in a call."), "You're not in a call.");
        row("time-out", TimeoutError("no answer within 30 s"), unreachable);
        row("transport failure", NetworkError("Connection refused"), unreachable);
        row("account service", ZendrelApiException("Invite needed", 400), "Invite needed");
        // The type decides together with the text. "SocketException: reset" from the account
        // service is taken as being out of reach, while the similar "ClientException: odd" from
        // the chat server above is shown as it stands.
        row("account service wrapping a socket failure",
            ZendrelApiException("SocketException: reset"), unreachable);
        // Format and argument errors get a fixed prefix before their message, whereas a state
        // error or a plain exception shows the message alone.
        row("format", FormatError("not JSON"), "FormatException: not JSON");
        row("argument", ArgumentError("bad path"), "Invalid argument(s): bad path");
        row("plain exception", std::runtime_error("disk full"), "disk full");
        row("plain exception naming a host lookup",
            std::runtime_error("Failed host lookup: 'chat'"), unreachable);
        // An int can be thrown but has no message to read, so the general text has to stand in.
        QTest::newRow("not an exception") << std::make_exception_ptr(42) << "Something went wrong.";
    }
    void friendlyErrorTexts() {
        QFETCH(std::exception_ptr, failure);
        QFETCH(QString, text);
        QCOMPARE(friendlyError(failure), text);
    }

    // Either value alone counts as no sign-in at all: the e-mail without the key, or the key
    // without the e-mail, must not lead to a connect.
    void bootWithoutCredentials_data() {
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("e-mail only") << QStringList{"email"};
        QTest::newRow("key only") << QStringList{"api_key"};
    }
    void bootWithoutCredentials() {
        QFETCH(QStringList, stored);
        for (const QString& key : stored) store->values.insert(key, QStringLiteral("x"));
        QCOMPARE(state->phase, Phase::starting);
        await(state->boot());
        QCOMPARE(state->phase, Phase::signedOut);
        // A single change, straight from starting to signed out. A connecting phase in between
        // would mean that a connect was tried without full credentials.
        QCOMPARE(phases, QList<Phase>{Phase::signedOut});
        QVERIFY(!state->error);
        settleDown();
        QCOMPARE(requestCount(), 0);
        QCOMPARE(clock->pending(), 0);
    }

    // A store that cannot be read leaves the member at the sign-in screen with the reason shown.
    // It must neither end the boot with an exception nor send a request.
    void bootWhenTheStoreFails() {
        store->unavailable = true;
        await(state->boot());
        QCOMPARE(state->phase, Phase::signedOut);
        QCOMPARE(state->error, QStringLiteral("no secret service"));
        QCOMPARE(requestCount(), 0);
    }

    void bootWithCredentialsConnects() {
        // The log is one instance for the whole process. Lines from an earlier test function would
        // otherwise satisfy the checks below.
        AppLog::instance().clear();
        storeCredentials();
        await(state->boot());
        QCOMPARE(phases, (QList<Phase>{Phase::connecting, Phase::ready}));
        QVERIFY(state->snapshot);
        QCOMPARE(state->snapshot->me.userId, 7);
        QVERIFY(!state->error);
        QCOMPARE(state->generation, 1);
        QCOMPARE(state->serverSlug, QStringLiteral("zendrel-gaming-network"));
        QVERIFY(AppLog::instance().text().contains(QStringLiteral("[zulip] connected: queue ")));
        QVERIFY(AppLog::instance().text().contains(QStringLiteral(", 1 streams")));

        // Layouts of the visible servers only, each stored as it arrives.
        QVERIFY(waitFor([&] { return state->layouts.contains("zendrel-gaming-network"); }));
        QVERIFY(state->layouts.value("zendrel-gaming-network").has_value());
        QVERIFY(state->canManage(servers[1]));
        // The member has no stream of this server, so its layout must not even be asked for.
        QCOMPARE(account->requestsTo("GET", makersLayout).size(), 0);
        QVERIFY(waitFor([&] { return presencePings() == 1; }));
        // The presence and voice-room timers run.
        QVERIFY(clock->pending() >= 2);
    }

    void firstVisibleServerIsSelected() {
        // A new double starts without the subscription that init added, so only the stream "staff"
        // is left, and that makes brisko-industries the first visible server. make() has to
        // follow, because the backend was built with the old double's address.
        chat = std::make_unique<ChatServerDouble>();
        chat->addAccount(email, password, apiKey);
        chat->setMe(7, QStringLiteral("Ana"), email);
        chat->addSubscription(20, QStringLiteral("staff"), {7});
        make();
        storeCredentials();
        await(state->boot());
        QCOMPARE(state->phase, Phase::ready);
        QCOMPARE(state->serverSlug, QStringLiteral("brisko-industries"));
        QVERIFY(waitFor([&] { return account->requestsTo("GET", makersLayout).size() == 1; }));
        QCOMPARE(account->requestsTo("GET", networkLayout).size(), 0);
        // The maker's server has no layout route: none is stored, and nothing is managed.
        QVERIFY(waitFor([&] { return state->layouts.contains("brisko-industries"); }));
        // The entry exists but holds no value. That tells a layout that was asked for and not
        // found from one that has not been answered yet, where the key itself would be absent.
        QVERIFY(!state->layouts.value("brisko-industries").has_value());
        QVERIFY(!state->canManage(servers[0]));
    }

    // The rows fall into two groups. Refusals (401 and 403) end signed out, and of these only the
    // invalid key is deleted from the store. Trouble of the moment (500 and 429) ends offline with
    // the key kept, so that a later attempt can use it.
    void registrationFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("keyKept");
        // A refused key is explained and forgotten as a refused poll's is, so
        // the next start does not send it again.
        QTest::newRow("401")
            << 401 << "Invalid API key"
            << "INVALID_API_KEY" << Phase::signedOut
            << "You were signed out: your sign-in key was changed or revoked on the chat "
               "server. Sign in again."
            << false;
        QTest::newRow("deactivated")
            << 401 << "Account is deactivated"
            << "USER_DEACTIVATED" << Phase::signedOut
            << "Your account has been deactivated. Sign in again once it is active again." << true;
        QTest::newRow("403") << 403 << "Account deactivated"
                             << "" << Phase::signedOut
                             << "The chat server no longer lets this account in: Account "
                                "deactivated"
                             << true;
        QTest::newRow("500") << 500 << "Internal server error"
                             << "" << Phase::offline << "Internal server error" << true;
        QTest::newRow("429") << 429 << "API usage exceeded rate limit"
                             << "" << Phase::offline << "API usage exceeded rate limit" << true;
    }
    void registrationFailures() {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, code);
        QFETCH(Phase, phase);
        QFETCH(QString, error);
        QFETCH(bool, keyKept);
        // An enqueued answer serves one request and is then used up, unlike an answer set with
        // on(), which stays. The next registration would succeed again.
        chat->enqueue("POST", "/register", ChatServerDouble::error(status, message, code));
        storeCredentials();
        await(state->boot());
        QCOMPARE(phases, (QList<Phase>{Phase::connecting, phase}));
        QCOMPARE(state->error, error);
        QVERIFY(!state->snapshot);
        QCOMPARE(store->values.contains("api_key"), keyKept);
        if (keyKept) QCOMPARE(store->values.value("api_key"), apiKey);
        // No retry is scheduled after a failed boot, not even when offline: the next attempt has
        // to come from retry(), wake() or a sign-in.
        QCOMPARE(clock->pending(), 0);
    }

    void registrationTimesOut() {
        chat->http().hold("POST", "/api/v1/register");
        storeCredentials();
        auto task = state->boot();
        // The request must have reached the server before the clock moves. Otherwise its time-out
        // might be set only after the advance and would not run out.
        QVERIFY(waitFor([&] { return chat->http().held("POST", "/api/v1/register") == 1; }));
        QCOMPARE(state->phase, Phase::connecting);
        clock->advance(ZulipClient::defaultTimeoutMs);
        await(task);
        QCOMPARE(state->phase, Phase::offline);
        QCOMPARE(state->error, unreachable);
    }

    void chatServerOutOfReach() {
        // A local port where no server is expected to listen, so the connection fails at once and
        // no time-out is needed. The credentials are stored afterwards, as make() brings a new,
        // empty store.
        make(nullptr, QStringLiteral("http://127.0.0.1:1"));
        storeCredentials();
        await(state->boot());
        QCOMPARE(state->phase, Phase::offline);
        QCOMPARE(state->error, unreachable);
    }

    void signInFailures_data() {
        QTest::addColumn<QString>("givenPassword");
        QTest::addColumn<bool>("outOfReach");
        QTest::addColumn<QString>("error");
        QTest::newRow("wrong password")
            << "nope" << false << "Your username or password is incorrect";
        QTest::newRow("out of reach") << password << true << unreachable;
    }
    // Unlike a boot with stored credentials, which ends offline when the server is out of reach, a
    // failed sign-in goes back to signed out: there is no key yet to try again with. Nothing may
    // be stored either.
    void signInFailures() {
        QFETCH(QString, givenPassword);
        QFETCH(bool, outOfReach);
        QFETCH(QString, error);
        if (outOfReach) make(nullptr, QStringLiteral("http://127.0.0.1:1"));
        await(state->boot());
        phases.clear();
        await(state->signIn(email, givenPassword));
        QCOMPARE(phases, (QList<Phase>{Phase::connecting, Phase::signedOut}));
        QCOMPARE(state->error, error);
        QVERIFY(store->values.isEmpty());
        QVERIFY(!backend->signedIn());
    }

    void signInClearsTheEarlierErrorAndConnects() {
        // Brings the state to signed out with an error showing. The refusal is used up by this
        // boot, so the sign-in below registers normally.
        chat->enqueue("POST", "/register", ChatServerDouble::error(401, "Invalid API key"));
        storeCredentials();
        await(state->boot());
        QCOMPARE(state->phase, Phase::signedOut);
        QSignalSpy notices(&state->notices(), &TextBroadcast::text);
        phases.clear();
        // Looks at the first notification only: the old error has to be gone by the time the
        // screen is drawn for the first time, not just once the sign-in has ended.
        int notified = 0;
        bool errorClearedFirst = false;
        connect(state.get(), &AppState::changed, this, [&] {
            if (++notified == 1) errorClearedFirst = !state->error;
        });
        await(state->signIn(email, password));
        QVERIFY(errorClearedFirst);
        QCOMPARE(phases, (QList<Phase>{Phase::connecting, Phase::ready}));
        QCOMPARE(store->values.value("api_key"), apiKey);
        QCOMPARE(notices.size(), 0);
    }

    void signInThatCannotBeRememberedIsToldOnce() {
        await(state->boot());
        // Switched off only after the boot, so that the failure meets the saving of the key and
        // not the reading at the start. The session still has to become ready, since the key is
        // also held in memory.
        store->unavailable = true;
        QSignalSpy notices(&state->notices(), &TextBroadcast::text);
        await(state->signIn(email, password));
        QCOMPARE(state->phase, Phase::ready);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(),
                 QStringLiteral("Signed in, but this computer can't remember you: no secure "
                                "storage is available."));
    }

    void signUpSignsInWhenComplete() {
        account->on("POST", "/api/auth/signup",
                    HttpAnswer::json(QJsonObject{{"ok", true}, {"email", email}}));
        await(state->boot());
        const SignupResult result = await(signUp());
        QVERIFY(result.complete());
        QCOMPARE(state->phase, Phase::ready);
        // Exactly one key was fetched, which shows that the state signed in by itself after the
        // account was made.
        QCOMPARE(chat->requestsTo("POST", "/fetch_api_key").size(), 1);
        const QJsonObject body =
            account->requestsTo("POST", "/api/auth/signup").at(0).json().toObject();
        QCOMPARE(body.value("password").toString(), password);
    }

    // An answer with "verify" set is no failure: the caller gets the verification id to go on
    // with. No key may be fetched yet, as the account is not complete.
    void signUpAwaitingACodeDoesNotSignIn() {
        account->on("POST", "/api/auth/signup",
                    HttpAnswer::json(QJsonObject{{"ok", false},
                                                 {"verify", true},
                                                 {"verification_id", "v1"},
                                                 {"error", "We sent you a code."}}));
        await(state->boot());
        const SignupResult result = await(signUp());
        QCOMPARE(result.verificationId, QStringLiteral("v1"));
        QCOMPARE(state->phase, Phase::signedOut);
        QCOMPARE(chat->requestsTo("POST", "/fetch_api_key").size(), 0);
    }

    void signUpFailureReachesTheCaller() {
        account->on("POST", "/api/auth/signup",
                    HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "Invite needed"}}, 400));
        await(state->boot());
        // The failure is thrown out of the awaited task, so the caller can show it where the form
        // is. QFAIL covers the case where the task ends normally.
        try {
            await(signUp());
            QFAIL("the sign-up did not fail");
        } catch (const ZendrelApiException& e) {
            QCOMPARE(friendlyError(e), QStringLiteral("Invite needed"));
        }
        QCOMPARE(state->phase, Phase::signedOut);
    }

    void wakeWhileReadyRetriesQuietlyThenVisibly() {
        bootReady();
        const QString before = state->snapshot->queueId;
        // Five failures for five attempts: at once, then 3, 9, 21 and 45 s after waking, which are
        // the waits 3, 6, 12 and 24 s added up. The first four are quiet and the fifth is the one
        // shown to the member.
        for (int i = 0; i < 5; ++i) {
            chat->enqueue("POST", "/register", ChatServerDouble::error(500, "Server trouble"));
        }
        auto task = state->wake();
        // Quiet attempts after 3, 6, 12 and 24 s; the member sees nothing.
        const QList<qint64> waits{3000, 6000, 12000, 24000};
        for (qint64 wait : waits) {
            const int seen = registrations();
            // The failed answer has to be handled before the next wait is set, so the test waits
            // until that timer exists before it moves the clock.
            QVERIFY(waitFor([&] { return wakeWaiting(wait); }));
            QCOMPARE(state->phase, Phase::ready);
            // Stops one millisecond short, to prove that the attempt starts at the full wait and
            // not earlier. The last wait is left there, so the final millisecond can be taken on
            // its own below.
            clock->advance(wait - 1);
            QVERIFY(wakeWaiting(1));  // no attempt started
            if (wait == waits.last()) break;
            clock->advance(1);
            QVERIFY(waitFor([&] { return registrations() == seen + 1; }));
        }
        // The boot, the attempt at once, and those after 3, 6 and 12 s make five. Up to here the
        // old snapshot and its queue stay in use.
        QCOMPARE(registrations(), 5);
        QVERIFY(phases.isEmpty());
        QVERIFY(!state->error);
        QCOMPARE(state->snapshot->queueId, before);
        clock->advance(1);
        await(task);
        QCOMPARE(registrations(), 6);
        // The sixth registration runs as a visible connect, so the member sees connecting, and
        // then offline with the server's own message.
        QCOMPARE(phases, (QList<Phase>{Phase::connecting, Phase::offline}));
        QCOMPARE(state->error, QStringLiteral("Server trouble"));
    }

    void wakeWhileReadyFirstAttemptSucceeds() {
        bootReady();
        // Stands for a conversation cached from the earlier registration. It has to go, because
        // messages of the gap between the two registrations are not in it.
        state->messages.insert(QStringLiteral("d:8"), QList<Message>{Message()});
        const int before = state->generation;
        await(state->wake());
        QCOMPARE(registrations(), 2);
        QVERIFY(phases.isEmpty());
        QVERIFY(state->messages.isEmpty());
        QCOMPARE(state->generation, before + 1);
    }

    void wakeQuietRefusalSignsOut() {
        bootReady();
        chat->enqueue("POST", "/register", ChatServerDouble::error(401, "Invalid API key"));
        auto task = state->wake();
        QVERIFY(waitFor([&] { return state->phase == Phase::signedOut; }));
        // Runs past the first retry wait. Were a refusal retried as a server error is, a third
        // registration would show in the count below.
        clock->advance(3000);
        await(task);
        QCOMPARE(phases, QList<Phase>{Phase::signedOut});
        QCOMPARE(state->error, QStringLiteral("You were signed out: your sign-in key was changed "
                                              "or revoked on the chat server. Sign in again."));
        QCOMPARE(registrations(), 2);
        QVERIFY(!store->values.contains("api_key"));
    }

    // A key the server refuses while a call runs: the call, the loops and the
    // account's data end as at sign-out, so nothing runs behind the sign-in
    // screen and nothing passes to whoever signs in next; a changed key is
    // forgotten. Out of reach, the call ends at least.
    void failedReconnectEndsTheCall_data() {
        // "quiet" picks the way in: _connect(true), as waking uses it, or retry(), as the member's
        // button does. The refused rows check the whole clean-up, the offline row only that the
        // call ended.
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<int>("status");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("keyKept");
        QTest::newRow("refused, Try again")
            << false << 401 << Phase::signedOut
            << "You were signed out: your sign-in key was changed or revoked on the chat "
               "server. Sign in again."
            << false;
        QTest::newRow("refused, quietly")
            << true << 403 << Phase::signedOut
            << "The chat server no longer lets this account in: No entry" << true;
        QTest::newRow("out of reach, Try again")
            << false << 500 << Phase::offline << "No entry" << true;
    }
    void failedReconnectEndsTheCall() {
        QFETCH(bool, quiet);
        QFETCH(int, status);
        QFETCH(Phase, phase);
        QFETCH(QString, error);
        QFETCH(bool, keyKept);
        bootReady();
        const QPointer<FakeVoiceEngine> engine = joinLobby();
        QVERIFY(engine && engine->joined);
        QVERIFY(state->call);
        // Set by hand, since no answer of the doubles fills them here. A value left over after the
        // refusal would show up to whoever signs in next.
        state->modMe = ModMe{7, "moderator", {"reports.view", "history.view"}};
        state->memberStanding.insert(8, QJsonObject{{"role", "helper"}});
        state->reportsOpen = 3;
        QVERIFY(onlyThePollInFlight());
        phases.clear();

        // Queued only now, after boot and join are done, so that the reconnect is the request that
        // meets it.
        chat->enqueue("POST", "/register", ChatServerDouble::error(status, "No entry"));
        // (The quiet one is waking's first attempt.)
        QVERIFY(!await(quiet ? state->_connect(true) : state->retry(), *clock));

        QCOMPARE(phases.last(), phase);
        QCOMPARE(state->error, error);
        QVERIFY(!state->call);
        // Either the engine is already destroyed and the pointer null, or it must have been
        // disconnected and disposed. Both count as the call having ended.
        QVERIFY(!engine || (engine->calls.contains("disconnect") && engine->disposed));
        QVERIFY(waitFor([&] { return account->requestsTo("POST", leavePath).size() == 1; }));
        QCOMPARE(store->values.contains("api_key"), keyKept);
        // Offline the member is still signed in and may try again, so the account's data is not
        // expected to be cleared.
        if (phase != Phase::signedOut) return;

        QVERIFY(!state->modMe);
        QVERIFY(state->memberStanding.isEmpty());
        QCOMPARE(state->reportsOpen, 0);
        QVERIFY(!state->snapshot);
        QVERIFY(state->voiceRooms.isEmpty());
        // No heartbeat, presence ping, poll or other timer of the old session is left.
        QVERIFY(runClockOut());
        // With no timer left, ten more minutes must not add a request. A heartbeat, a ping or a
        // poll that survived would send one in that time.
        const int requestsAfter = requestCount();
        clock->advance(10 * 60 * 1000);
        settleDown();
        QCOMPARE(requestCount(), requestsAfter);
    }

    // A failed quiet attempt leaves the running session working: its event
    // loop still applies events and its presence timer still pings.
    void failedQuietConnectKeepsTheSessionRunning() {
        bootReady();
        QVERIFY(waitFor([&] { return chat->heldPolls() == 1; }));
        const int before = state->generation;
        chat->enqueue("POST", "/register", ChatServerDouble::error(500, "Server trouble"));
        // Calls the quiet connect directly, so this is a single attempt, without the retries that
        // wake() adds. It answers false, and the generation stays, because the running session was
        // not replaced.
        QVERIFY(!await(state->_connect(true)));
        QCOMPARE(state->generation, before);
        QCOMPARE(state->phase, Phase::ready);
        QVERIFY(!state->error);

        // Answers the poll that the server keeps waiting. The presence can reach the snapshot only
        // if the event loop of the old session still runs.
        chat->pushEvent(QJsonObject{
            {"type", "presence"},
            {"user_id", 8},
            {"presence", QJsonObject{{"website", QJsonObject{{"status", "active"},
                                                             {"timestamp", 1767225600}}}}}});
        QVERIFY(waitFor([&] { return state->snapshot->presences.contains(8); }));
        // One presence period. The ping of the boot was the first, so the timer's makes two.
        clock->advance(60000);
        QVERIFY(waitFor([&] { return presencePings() == 2; }));
    }

    // A connect that replaces an earlier registration drops what was cached
    // from it and fetches the open conversation again: messages, edits and
    // deletions of the gap show.
    void reconnectReloadsTheOpenConversation_data() {
        QTest::addColumn<bool>("quiet");
        QTest::newRow("Try again") << false;
        QTest::newRow("on waking") << true;
    }
    void reconnectReloadsTheOpenConversation() {
        QFETCH(bool, quiet);
        bootReady();
        chat->on("GET", "/messages", page({101, 102}));
        const Narrow open =
            ChannelNarrow{10, QStringLiteral("zendrel-gaming-network"), QStringLiteral("general")};
        await(state->openNarrow(open));
        QCOMPARE(idsOf(state->messages.value(open.key())), (QList<qint64>{101, 102}));
        // A conversation that is cached but not open. It must be dropped by the reconnect and not
        // fetched again, while the open one is loaded anew.
        state->messages.insert(DmNarrow({8}).key(), QList<Message>{Message()});

        // Meanwhile 102 was deleted and 103 sent.
        chat->on("GET", "/messages", page({101, 103}));
        if (quiet) {
            await(state->wake());
        } else {
            QVERIFY(await(state->retry()));
        }
        QCOMPARE(state->phase, Phase::ready);
        QVERIFY(!state->messages.contains(DmNarrow({8}).key()));
        // The reload is started by the connect but answered later, so the list may still be empty
        // when the connect returns.
        QVERIFY(waitFor([&] {
            return idsOf(state->messages.value(open.key())) == QList<qint64>{101, 103};
        }));
        // One request for opening the conversation and one for the reload: the dropped private
        // conversation caused none.
        QCOMPARE(chat->requestsTo("GET", "/messages").size(), 2);
    }

    void wakeStopsWhenSignedOutDuringItsWait() {
        bootReady();
        chat->enqueue("POST", "/register", ChatServerDouble::error(500, "Server trouble"));
        auto task = state->wake();
        // Two registrations, the boot's and the failed first attempt, and wake() now sleeps for
        // its 3 s. The sign-out has to fall into this wait.
        QVERIFY(waitFor([&] { return registrations() == 2 && wakeWaiting(3000); }));
        signOutNow();
        // Wakes the sleeping task, which must see that the session ended and finish without a
        // further attempt. Without the advance, the await below would have nothing to end it.
        clock->advance(3000);
        await(task);
        QCOMPARE(registrations(), 2);
        QCOMPARE(state->phase, Phase::signedOut);
    }

    // Waking connects only where there is something to repair. Offline it does so visibly; while
    // starting, connecting or signed out it must return without a registration.
    void wakeInOtherPhases_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("connects");
        QTest::newRow("starting") << "starting" << 0;
        QTest::newRow("signed out") << "signedOut" << 0;
        QTest::newRow("connecting") << "connecting" << 0;
        QTest::newRow("offline") << "offline" << 1;
    }
    void wakeInOtherPhases() {
        QFETCH(QString, setup);
        QFETCH(int, connects);
        // Keeps the boot task alive while its request is held. It is created in one row only,
        // hence the optional.
        std::optional<QCoro::Task<>> booting;
        if (setup == "signedOut") await(state->boot());
        if (setup == "offline") {
            chat->enqueue("POST", "/register", ChatServerDouble::error(500, "Server trouble"));
            storeCredentials();
            await(state->boot());
            QCOMPARE(state->phase, Phase::offline);
        }
        if (setup == "connecting") {
            chat->http().hold("POST", "/api/v1/register");
            storeCredentials();
            booting.emplace(state->boot());
            QVERIFY(waitFor([&] { return chat->http().held("POST", "/api/v1/register") == 1; }));
        }
        const int before = registrations();
        phases.clear();
        // In the connecting row this returns while the boot's request is still held, so wake()
        // must not wait for the running connect either.
        await(state->wake());
        QCOMPARE(registrations(), before + connects);
        if (connects) {
            QCOMPARE(phases, (QList<Phase>{Phase::connecting, Phase::ready}));
        } else {
            QVERIFY(phases.isEmpty());
        }
        // Lets the held registration go and sees the boot through, so no task is left running when
        // the function's locals and the fixture go away.
        if (booting) chat->http().release("POST", "/api/v1/register");
        if (booting) await(*booting);
    }

    void presenceTimerPingsInTheForegroundAndAlwaysNotifies() {
        bootReady();
        QCOMPARE(presencePings(), 1);
        // Set before the spy is made, so that whatever this call notifies is not counted with the
        // tick.
        state->setForeground(false);
        QSignalSpy changes(state.get(), &AppState::changed);
        // The tick's own notification: what it starts answers later, and a
        // request that times out meanwhile fails without one.
        clock->advance(60000);
        QCOMPARE(changes.size(), 1);
        // In the background neither a ping nor a room reload went out.
        QVERIFY(onlyThePollInFlight());
        QCOMPARE(presencePings(), 1);

        // With desktop set, the ping goes out although the window is still in the background.
        // Without it, as just checked, a tick in the background only notifies.
        state->desktop = true;
        changes.clear();
        clock->advance(60000);
        QCOMPARE(changes.size(), 1);
        QVERIFY(waitFor([&] { return presencePings() == 2; }));
        state->desktop = false;
        state->setForeground(true);
        changes.clear();
        clock->advance(60000);
        QCOMPARE(changes.size(), 1);
        QVERIFY(waitFor([&] { return presencePings() == 3; }));
    }

    // The ping says what the member does: active while they use the window,
    // idle once it is away or nothing was typed or clicked for as long as the
    // server takes to call someone offline; new input only after input. Newer
    // servers are asked only for what changed since the last answer.
    void presencePingSaysActiveOrIdle() {
        QFETCH_GLOBAL(bool, presenceSinceLast);
        // In place before the boot, so the boot's own ping already receives update id 77. That
        // first ping has no id yet and asks from 0; the later ones pass 77 on.
        chat->on("POST", "/users/me/presence",
                 ChatServerDouble::success(
                     {{"presences", QJsonObject()}, {"presence_last_update_id", 77}}));
        bootReady();
        // Gives the status, the new-input flag and a third field that depends on the server:
        // last_update_id where the form carries one, otherwise slim_presence.
        const auto last = [&] {
            const QUrlQuery form = chat->requestsTo("POST", "/users/me/presence").last().form();
            QStringList out{form.queryItemValue("status"), form.queryItemValue("new_user_input")};
            out << (form.hasQueryItem("last_update_id") ? form.queryItemValue("last_update_id")
                                                        : form.queryItemValue("slim_presence"));
            return out;
        };
        // (The poll times out and starts again meanwhile: only the pings are waited for.)
        const auto tick = [&](int pings) {
            clock->advance(60000);
            QVERIFY(waitFor([&] { return presencePings() == pings; }));
            drain(*clock);
        };
        const QString first = presenceSinceLast ? QStringLiteral("0") : QStringLiteral("true");
        const QString later = presenceSinceLast ? QStringLiteral("77") : QStringLiteral("true");
        // Started, nothing done yet: there, without new input.
        QCOMPARE(last(), (QStringList{"active", "false", first}));
        // Input at minute 0: the pings at minutes 1 and 2 say active and the one at minute 3 says
        // idle. Only the first of them reports new input, as the flag is used up once it has been
        // sent.
        state->noteInput();
        tick(2);
        QCOMPARE(last(), (QStringList{"active", "true", later}));
        tick(3);
        QCOMPARE(last(), (QStringList{"active", "false", later}));
        // Three minutes without input: idle.
        tick(4);
        QCOMPARE(last(), (QStringList{"idle", "false", later}));
        // Typing is input.
        state->noteTyping();
        tick(5);
        QCOMPARE(last(), (QStringList{"active", "true", later}));
        // The window away: idle, whatever was done just before.
        state->desktop = true;
        // In the background the status is idle even with fresh input, yet the input itself is
        // still reported. desktop has to be set for this ping to go out at all.
        state->setForeground(false);
        state->noteInput();
        tick(6);
        QCOMPARE(last(), (QStringList{"idle", "true", later}));
        // Minutes went by: the loops' waits end with the session.
        await(state->signOut());
        QVERIFY(runClockOut());
    }

    // The ping's answer lists everyone seen lately: the people are told only
    // when someone's presence changed.
    void presenceAnswerNotifiesOnlyWhatChanged_data() {
        QTest::addColumn<QJsonObject>("heard");
        QTest::addColumn<int>("notifications");
        QTest::addColumn<qint64>("boActive");
        // Only the active time varies between the rows; the idle time stays what the server first
        // reported. In the "newer" row it moves on by 600 s, and that alone must cause the second
        // notification.
        const auto at = [](qint64 active) {
            return QJsonObject{{"active_timestamp", active}, {"idle_timestamp", 1767225000}};
        };
        QTest::newRow("as known") << QJsonObject{{"8", at(1767225000)}} << 1 << qint64(1767225000);
        QTest::newRow("newer") << QJsonObject{{"8", at(1767225600)}} << 2 << qint64(1767225600);
        QTest::newRow("someone new")
            << QJsonObject{{"8", at(1767225000)}, {"9", at(1767225600)}} << 2 << qint64(1767225000);
    }
    void presenceAnswerNotifiesOnlyWhatChanged() {
        QFETCH(QJsonObject, heard);
        QFETCH(int, notifications);
        QFETCH(qint64, boActive);
        // Set before the boot, so that the registration's snapshot already knows user 8. The "as
        // known" row then repeats exactly these times.
        chat->setPresence(8, 1767225000, 1767225000);
        bootReady();
        QCOMPARE(state->snapshot->presences.value(8).activeTimestamp, 1767225000);
        // Changed after the boot, so the ping of the coming tick is the first one answered with a
        // list.
        chat->on("POST", "/users/me/presence", ChatServerDouble::success({{"presences", heard}}));
        QSignalSpy changes(state.get(), &AppState::changed);
        clock->advance(60000);
        // Seeing the ping arrive is not enough: its answer must have been handled too, or the
        // second notification might be counted too early.
        QVERIFY(waitFor([&] { return presencePings() == 2 && onlyThePollInFlight(); }));
        // The tick's own notification, and one for the answer if it changed anything.
        QCOMPARE(changes.size(), notifications);
        QCOMPARE(state->snapshot->presences.value(8).activeTimestamp, boActive);
        QCOMPARE(state->snapshot->presences.contains(9), heard.contains("9"));
    }

    void signOutClearsTheAccountAndStopsEverything() {
        bootReady();
        const Message m;
        const ChannelNarrow open{10, QStringLiteral("zendrel-gaming-network"),
                                 QStringLiteral("general")};
        // From here on, fields are filled directly, each with something other than its cleared
        // value, so that one the sign-out forgets fails a check below. A new field that belongs to
        // the account needs a line here and a matching check.
        state->narrow = Narrow(open);
        state->showingDms = true;
        // Differs from the slug that a sign-out resets to; with the default already set, the reset
        // could not be seen.
        state->serverSlug = QStringLiteral("brisko-industries");
        state->messages.insert(open.key(), {m});
        state->loading.insert(open.key());
        state->failed.insert("d:8");
        state->hasOlder.insert(open.key());
        state->loadingOlder.insert(open.key());
        state->typing.insert(open.key(), {Typer{8, 1}});
        state->replyTo.insert(open.key(), m);
        state->edits.insert(open.key(), {m, QStringLiteral("edit")});
        state->drafts.insert("d:8", QStringLiteral("draft"));
        state->uploadErrors.insert("d:8", QStringLiteral("File is larger than allowed"));
        state->pendingMentions.insert(open.key(), QStringLiteral("@**Bo** "));
        state->lastTypingSent = 5;
        state->topics.insert(10, {"general"});
        state->liveInApp.insert(8);
        state->liveGames.insert(8, "DayZ");
        state->lastViews.insert("zendrel-gaming-network", LastView{Narrow(open)});
        state->sideSearch = QStringLiteral("hello");
        state->sideSearchWithin = Narrow(open);
        state->ringing = IncomingCall{"call-0000abcd", 8, "Bo", {8}, ""};
        state->callGroup = QList<qint64>{8};
        state->callPanelHome = QStringLiteral("d:8");
        state->voiceRooms.append(VoiceRoom{});
        state->adHocRooms.append(AdHocRoom{});
        state->voiceError = QStringLiteral("Voice isn't available right now.");
        state->modMe = ModMe{7, "moderator", {"reports.view"}};
        state->memberStanding.insert(8, QJsonObject{{"role", "helper"}});
        state->reportsOpen = 3;
        state->appealsPending = 2;
        state->modQueueLoaded = true;
        state->unreadNotices = 4;
        state->noticesLoaded = true;
        state->highestNoticeId = 12;
        state->friends.friends.append(Friend{8, "Bo"});
        state->friendsPlaying.append(FriendPlaying{8, "dayz", "DayZ"});
        state->friendsError = QStringLiteral("x");
        state->lfgSessions.append(QJsonObject{{"id", 1}});
        state->lfgOpenToPlay.append(QJsonObject{{"id", 2}});
        state->lfgHosted.append(QJsonObject{{"id", 3}});
        state->lfgOther.append(QJsonObject{{"id", 4}});
        state->lfgLoaded = true;
        state->lfgOff = true;
        state->lfgError = QStringLiteral("x");
        state->rules = RulesState{true, "3", {"Be kind"}};
        state->error = QStringLiteral("old");
        // Choices of this computer, not of the account.
        state->showMembers = false;
        state->collapsed.insert("zendrel-gaming-network:skyblock");
        state->peerVolumes.insert("bo@example.net", 50);
        // The sign-out must raise the generation although no new connection is made.
        const int before = state->generation;

        signOutNow();

        QCOMPARE(phases, QList<Phase>{Phase::signedOut});
        QVERIFY(state->generation > before);
        QVERIFY(!backend->signedIn());
        QVERIFY(!store->values.contains("email"));
        QVERIFY(!store->values.contains("api_key"));
        QVERIFY(!state->snapshot);
        QVERIFY(!state->narrow);
        QVERIFY(!state->showingDms);
        QCOMPARE(state->serverSlug, QStringLiteral("zendrel-gaming-network"));
        QVERIFY(state->messages.isEmpty());
        QVERIFY(state->layouts.isEmpty());
        QVERIFY(state->loading.isEmpty() && state->failed.isEmpty());
        QVERIFY(state->hasOlder.isEmpty() && state->loadingOlder.isEmpty());
        QVERIFY(state->typing.isEmpty());
        QVERIFY(state->replyTo.isEmpty());
        QVERIFY(state->edits.isEmpty() && state->drafts.isEmpty() && !state->lastTypingSent);
        QVERIFY(state->uploads.isEmpty() && state->uploadErrors.isEmpty() &&
                state->pendingMentions.isEmpty());
        QVERIFY(state->topics.isEmpty() && state->liveInApp.isEmpty() &&
                state->liveGames.isEmpty());
        QVERIFY(state->lastViews.isEmpty());
        QVERIFY(!state->sideSearch && !state->sideSearchWithin);
        QVERIFY(!state->ringing && !state->callGroup && !state->callPanelHome);
        QVERIFY(state->voiceRooms.isEmpty() && state->adHocRooms.isEmpty());
        QVERIFY(!state->voiceError);
        QVERIFY(!state->modMe && state->memberStanding.isEmpty());
        QCOMPARE(state->reportsOpen, 0);
        QCOMPARE(state->appealsPending, 0);
        QVERIFY(!state->modQueueLoaded);
        QCOMPARE(state->unreadNotices, 0);
        QVERIFY(!state->noticesLoaded);
        // The cleared value is -1 here and not 0 as for the counters.
        QCOMPARE(state->highestNoticeId, -1);
        QCOMPARE(state->friends, FriendLists());
        QVERIFY(state->friendsPlaying.isEmpty() && !state->friendsError);
        QVERIFY(state->lfgSessions.isEmpty() && state->lfgOpenToPlay.isEmpty());
        QVERIFY(state->lfgHosted.isEmpty() && state->lfgOther.isEmpty());
        QVERIFY(!state->lfgLoaded && !state->lfgOff && !state->lfgError);
        QVERIFY(!state->rules);
        QVERIFY(!state->error);
        // These three belong to the computer, so they must come through the sign-out with the
        // values set above.
        QVERIFY(!state->showMembers);
        QCOMPARE(state->collapsed.size(), 1);
        QCOMPARE(state->peerVolumes.size(), 1);

        // No timer or loop of the old connection is left (a request in flight
        // would hold its time-out), and nothing more is sent.
        QVERIFY(runClockOut());
        const int requestsAfter = requestCount();
        clock->advance(10 * 60 * 1000);
        settleDown();
        QCOMPARE(requestCount(), requestsAfter);
        QCOMPARE(phases.size(), 1);
    }

    void signOutWhoseStoreFailsStillSignsOut() {
        bootReady();
        // Fails only from here on, after the sign-in was read. The backend must still drop the
        // sign-in it holds in memory, even though the stored one could not be removed. The error
        // text has a fixed start with the store's own reason after it.
        store->unavailable = true;
        signOutNow();
        QCOMPARE(state->phase, Phase::signedOut);
        QVERIFY(!backend->signedIn());
        QVERIFY(state->error->startsWith(
            QStringLiteral("Signed out, but this computer couldn't forget your sign-in: ")));
        QVERIFY(runClockOut());
    }

    // A sign-out says so while it runs, and a keyring that does not answer
    // holds it no longer than the limit: signed out, with the reason.
    void signOutShowsItselfAndWaitsForTheKeyringOnlySoLong() {
        // Each removal takes a minute, far past the limit.
        make(std::make_unique<SlowStore>(*clock, 60000));
        bootReady();
        // Records the flag at each notification: the first has to show the sign-out under way
        // already, and the last has to show it over.
        QList<bool> seen;
        connect(state.get(), &AppState::changed, this, [&] { seen << state->signingOut; });
        auto task = state->signOut();
        settleDown();
        QVERIFY(state->signingOut);
        QCOMPARE(seen.first(), true);
        // A second sign-out meanwhile does nothing.
        auto again = state->signOut();
        // Done at once, without waiting for the first sign-out and without starting a second round
        // of removals.
        QVERIFY(again.isReady());
        // One millisecond before the limit the sign-out must still be waiting. The next one ends
        // it, although the first removal would need 60 s.
        clock->advance(RealBackend::keyringWaitMs - 1);
        settleDown();
        QVERIFY(state->signingOut);
        QVERIFY(!task.isReady());
        clock->advance(1);
        await(task);
        QVERIFY(!state->signingOut);
        QCOMPARE(seen.last(), false);
        QCOMPARE(state->phase, Phase::signedOut);
        QVERIFY(!backend->signedIn());
        QCOMPARE(*state->error,
                 QStringLiteral("Signed out, but this computer couldn't forget your sign-in: "
                                "the keyring didn't answer within 10 s"));
        // The keyring answers at last: the late removals end quietly.
        clock->advance(60000);
        // Settles between the two advances, so that a removal which starts when the one before it
        // ends has set its own wait. At 10 + 60 + 60 = 130 s, two removals of a minute each are
        // through.
        settleDown();
        clock->advance(60000);
        settleDown();
        QCOMPARE(state->phase, Phase::signedOut);
        QVERIFY(!backend->signedIn());
        QVERIFY(runClockOut());
    }

    void lateLayoutAfterSignOutIsDropped() {
        // The boot does not wait for layouts, so it becomes ready while this request is held, and
        // the sign-out can overtake the answer.
        account->hold("GET", networkLayout);
        storeCredentials();
        await(state->boot());
        QVERIFY(waitFor([&] { return account->held("GET", networkLayout) == 1; }));
        signOutNow();
        phases.clear();
        account->release("GET", networkLayout);
        QVERIFY(runClockOut());
        settleDown();
        // The answer belongs to the session that ended: neither its layout nor a phase change may
        // reach the state.
        QVERIFY(state->layouts.isEmpty());
        QVERIFY(phases.isEmpty());
    }

    void lateRegistrationAfterSignOutIsDropped() {
        chat->http().hold("POST", "/api/v1/register");
        storeCredentials();
        auto booting = state->boot();
        QVERIFY(waitFor([&] { return chat->http().held("POST", "/api/v1/register") == 1; }));
        // Signs out while the phase is still connecting. The boot then gets a valid registration,
        // which it must neither store nor turn into a ready phase.
        signOutNow();
        phases.clear();
        chat->http().release("POST", "/api/v1/register");
        await(booting);
        QCOMPARE(state->phase, Phase::signedOut);
        QVERIFY(!state->snapshot);
        QVERIFY(phases.isEmpty());
        QCOMPARE(clock->pending(), 0);
    }

    // The register answer is read on a pooled thread: a sign-out or a new
    // connect while it is read leaves its snapshot unused.
    void registrationReadDuringSignOutOrReconnectIsDropped_data() {
        QTest::addColumn<bool>("reconnect");
        QTest::newRow("sign-out") << false;
        QTest::newRow("reconnect") << true;
    }
    void registrationReadDuringSignOutOrReconnectIsDropped() {
        QFETCH(bool, reconnect);
        // Made before the boot, so that the reading of the answer cannot start until release() is
        // called. That holds the connect between the server's answer and its use.
        test::HeldPool held;
        storeCredentials();
        auto booting = state->boot();
        // Answered once its time-out left the clock; the read waits for the held pool.
        QVERIFY(waitFor([&] { return registrations() == 1 && clock->pendingOnce() == 0; }));
        std::optional<QCoro::Task<bool>> again;
        if (reconnect) {
            // The second connect starts while the first one's answer is unread. Both reads then
            // wait for the pool, and release() lets them go on.
            again.emplace(state->retry());
            QVERIFY(waitFor([&] { return registrations() == 2 && clock->pendingOnce() == 0; }));
        } else {
            signOutNow();
        }
        phases.clear();
        held.release();
        await(booting);
        if (reconnect) {
            QVERIFY(await(*again));
            QCOMPARE(state->phase, Phase::ready);
            // The double numbers its queues, so ":2" is the second registration's. The first, now
            // outdated, must not end up as the snapshot.
            QCOMPARE(state->snapshot->queueId, QStringLiteral("1767225600:2"));
            // A single ready: the outdated connect reports nothing, however the two reads finish.
            // The connecting phase came before the list was cleared.
            QCOMPARE(phases, QList<Phase>{Phase::ready});
        } else {
            QCOMPARE(state->phase, Phase::signedOut);
            QVERIFY(!state->snapshot);
            QVERIFY(phases.isEmpty());
            QCOMPARE(clock->pending(), 0);
        }
    }

    void connectDuringSignOutIsVoided() {
        // Removals of one second each keep the sign-out open long enough to start a connect in the
        // middle of it.
        make(std::make_unique<SlowStore>(*clock));
        bootReady();
        auto signingOut = state->signOut();
        // The stored sign-in is still being removed: "Try again" starts a connect.
        auto retrying = state->retry();
        // The connect is allowed to succeed meanwhile, and the phase really turns ready. The
        // sign-out has to undo that when it finishes.
        QVERIFY(await(retrying));
        QCOMPARE(state->phase, Phase::ready);
        QCOMPARE(registrations(), 2);
        // One second for each of the two stored values, the e-mail and the key.
        clock->advance(1000);
        clock->advance(1000);
        await(signingOut);
        // The sign-out that began first has the last word, so the snapshot of the later connect is
        // gone too.
        QCOMPARE(state->phase, Phase::signedOut);
        QVERIFY(!state->snapshot);
        QVERIFY(runClockOut());
    }

    void disposeStopsTimersAndLateAnswers() {
        account->hold("GET", networkLayout);
        storeCredentials();
        await(state->boot());
        QVERIFY(waitFor([&] { return account->held("GET", networkLayout) == 1; }));
        // From here on, the state object still exists but must be inert: its timers stop, and the
        // held layout answer, released below, is not stored.
        state->dispose();
        phases.clear();
        account->release("GET", networkLayout);
        QVERIFY(runClockOut());
        settleDown();
        QVERIFY(phases.isEmpty());
        QVERIFY(state->layouts.isEmpty());
        // A second dispose, and the destructor after it, are harmless.
        state->dispose();
    }

    void stateDroppedWithAnswersInFlight() {
        account->hold("GET", networkLayout);
        storeCredentials();
        await(state->boot());
        QVERIFY(waitFor([&] { return account->held("GET", networkLayout) == 1; }));
        // Here the object itself is gone, with no dispose() called by the test. The answer
        // released next resumes work that was started for it, which must end without touching the
        // state.
        state.reset();
        account->release("GET", networkLayout);
        QVERIFY(runClockOut());
    }
};

// The class is declared in a source file with Q_OBJECT, so the moc output is included at the end
// of this same file, where the class is already known.
ZENDREL_TEST_GUILESS_MAIN(TestAppStateSession)

}  // namespace test_app_state_session

#include "test_app_state_session.moc"
