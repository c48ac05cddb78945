/*
 * Drives the community side of AppState against a chat server double and an account service
 * double, and checks what ends up in its fields, signals, log and outgoing requests. A test
 * scripts answers on the doubles, awaits one of the state's methods and then compares. Three
 * things carry across the tests: the test clock, whose advance() fires the notices timer;
 * `state->generation`, which tests raise to play a sign-out or a newer connect while answers are
 * still on their way; and the snapshot, which make() fills by hand instead of loading it. Each
 * test function starts from newly built objects, torn down in the reverse of their dependencies.
 */
#include "api/backend.h"
#include "config.h"
#include "data/app_log.h"
#include "state/app_state.h"
#include "support/account_service_double.h"
#include "support/await.h"
#include "support/chat_server_double.h"
#include "support/memory_store.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace test_app_state_community {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// The credentials are shared by the memory store and the chat double's account, so both sides have
// to agree on them. The bug report test also searches the log for the password, the key and the
// e-mail and key joined, which is why they are distinctive strings.
const QString email = QStringLiteral("ana@example.net");
const QString password = QStringLiteral("pw-secret-9");
const QString apiKey = QStringLiteral("KEY1-secret");
// User ids as both services use them. make() puts 1 to 4 into the snapshot; 5 is left out on
// purpose, for entries in staff, style and friend lists that belong to nobody in the snapshot.
constexpr qint64 me = 1;
constexpr qint64 ben = 2;
constexpr qint64 cy = 3;
constexpr qint64 dee = 4;
constexpr qint64 eve = 5;
// In milliseconds: 180 * 1000 = 180000. It has to equal the period AppState uses, because the
// timer test expects silence at 179999 ms and a request one millisecond later.
constexpr qint64 noticesEvery = 180 * 1000;

// These paths serve both to script the doubles and to count requests, so a spelling that differs
// from what AppState asks for shows up as a count that never rises.
const QString noticesPath = QStringLiteral("/api/me/notices");
const QString noticesReadPath = QStringLiteral("/api/me/notices/read");
const QString rulesPath = QStringLiteral("/api/app/rules");
const QString friendsPath = QStringLiteral("/api/friends");
const QString playingPath = QStringLiteral("/api/community/game-presence");
const QString lfgPath = QStringLiteral("/api/lfg");

// Opens the connection loaders, which the connect starts.
class CommunityState : public AppState {
public:
    using AppState::_checkWhatsNew;
    using AppState::_loadCommunity;
    using AppState::_loadMine;
    using AppState::AppState;
};

// Takes the fields by value so it can add to them. "ok" is inserted last and therefore replaces an
// "ok" the caller may have passed.
HttpAnswer ok(QJsonObject fields = {}) {
    fields.insert(QStringLiteral("ok"), true);
    return HttpAnswer::json(fields);
}

// The error text is what callers are expected to see again: in the log line of a background load,
// in a returned error, or as the message of the exception.
HttpAnswer failing(int status, const QString& error) {
    return HttpAnswer::json(QJsonObject{{"ok", false}, {"error", error}}, status);
}

// An unread notice has no "read_at" key at all, rather than a null one; a read one carries a
// timestamp.
QJsonObject notice(qint64 id, const QString& kind, bool read = false) {
    QJsonObject n{{"id", id}, {"kind", kind}, {"title", QStringLiteral("notice %1").arg(id)}};
    if (read) n.insert(QStringLiteral("read_at"), 1767225600);
    return n;
}

// The unread count is passed apart from the list and need not match it, as in an empty list with 4
// unread. Tests use this to tell whether the count comes from the answer or from counting entries.
HttpAnswer noticesAnswer(const QJsonArray& list, qint64 unread) {
    return ok({{"notices", list}, {"unread", unread}});
}

// Builds the entries of a friend list in the order given, with the id under "user_id" and the name
// under "full_name".
QJsonArray people(const QList<std::pair<qint64, QString>>& list) {
    QJsonArray out;
    for (const auto& [id, name] : list)
        out.append(QJsonObject{{"user_id", id}, {"full_name", name}});
    return out;
}

// Reduces a list of session objects to its ids, in order, so one comparison covers content, order
// and length. An object without a numeric id shows up as "0" instead of vanishing.
QStringList sessionIds(const QList<QJsonObject>& list) {
    QStringList ids;
    for (const QJsonObject& o : list) ids << QString::number(o.value("id").toInteger());
    return ids;
}

}  // namespace

// Qt Test calls init() before and cleanup() after each test function, and does so again for each
// data row, so rows can't see each other's state. A slot named like a test with "_data" behind it
// supplies that test's rows.
class TestAppStateCommunity : public QObject {
    Q_OBJECT

    // Made for each test function: a clock shared across them would carry the
    // time-outs of one function's requests into the next.
    std::unique_ptr<TestClock> clock;
    // The backend gets the addresses of both doubles when it is built, so these two must exist
    // before make() runs and have to outlive the backend.
    std::unique_ptr<ChatServerDouble> chat;
    std::unique_ptr<AccountServiceDouble> account;
    // Not owned: it points into the store that was moved into the backend, and is valid just as
    // long as that backend. Whoever builds another backend has to point this at the new store too.
    MemoryStore* store = nullptr;
    std::unique_ptr<RealBackend> backend;
    // Built on references to the backend and the clock, so it must be destroyed before either of
    // them.
    std::unique_ptr<CommunityState> state;

    // Signed in from stored credentials, with a snapshot of Ana (1), Ben (2),
    // Cy (3) and Dee (4, whose e-mail the chat server hides).
    void make() {
        // The raw pointer is taken before the store moves into the backend; afterwards `s` is
        // empty and `store` is the way left to look at or change what is stored.
        auto s = std::make_unique<MemoryStore>();
        store = s.get();
        store->values.insert(QStringLiteral("email"), email);
        store->values.insert(QStringLiteral("api_key"), apiKey);
        backend = std::make_unique<RealBackend>(
            std::move(s), *clock, BackendConfig{chat->base(), account->base(), account->base()});
        QVERIFY(await(backend->restore()));
        state = std::make_unique<CommunityState>(*backend, nullptr, *clock);
        // The snapshot is assigned directly, without a connect. No connection load has run at this
        // point, so tests start with no notices timer and call the loaders themselves.
        auto snap = std::make_shared<Snapshot>();
        snap->me.userId = me;
        snap->me.fullName = QStringLiteral("Ana");
        snap->users.insert(me, UserInfo{me, "Ana", std::nullopt, email, false});
        snap->users.insert(ben, UserInfo{ben, "Ben", std::nullopt, "Ben.B@Example.NET", false});
        snap->users.insert(cy, UserInfo{cy, "Cy", std::nullopt, "cy@example.net", false});
        // The empty address stands for the hidden one, and is what makes requestFriend() refuse
        // without asking the service.
        snap->users.insert(dee, UserInfo{dee, "Dee", std::nullopt, QString(), false});
        state->snapshot = snap;
    }

    // Runs the notices timer once and waits for its refresh to be answered.
    void tickNotices() {
        // The count is taken before the clock moves, so the wait below can't be satisfied by an
        // older request. The spy is likewise in place before the tick.
        const qsizetype before = account->requestsTo("GET", noticesPath).size();
        QSignalSpy changed(state.get(), &AppState::changed);
        clock->advance(noticesEvery);
        QVERIFY(waitFor([&] { return account->requestsTo("GET", noticesPath).size() > before; }));
        // The double records a request before the state has handled its answer, so waiting for the
        // request alone would let a test read old values. Use this helper just for ticks whose
        // refresh ends in `changed`; otherwise this wait runs out.
        QVERIFY(waitFor([&] { return !changed.isEmpty(); }));
    }

    // One answer with all four play-together lists. Only the sessions vary; the lone open-to-play
    // entry has id 70, apart from the session ids used in the tests, so a mix-up of the lists
    // would be noticed.
    QJsonObject lfgLists(const QList<qint64>& sessions) {
        QJsonArray list;
        for (qint64 id : sessions) list.append(QJsonObject{{"id", id}, {"game", "DayZ"}});
        return QJsonObject{{"ok", true},
                           {"sessions", list},
                           {"open_to_play", QJsonArray{QJsonObject{{"id", 70}}}},
                           {"hosted", QJsonArray()},
                           {"other", QJsonArray()}};
    }

private Q_SLOTS:
    // The order matters: the chat double needs the clock and the account before make() restores
    // the stored sign-in, and make() reads the base address of both doubles.
    void init() {
        clock = std::make_unique<TestClock>();
        chat = std::make_unique<ChatServerDouble>();
        chat->useClock(clock.get());
        chat->addAccount(email, password, apiKey);
        chat->setMe(me, QStringLiteral("Ana"), email);
        account = std::make_unique<AccountServiceDouble>();
        make();
        // The log is one shared instance for the whole process. It is cleared after make() so that
        // a test finds neither lines of an earlier function nor those of its own set-up.
        AppLog::instance().clear();
    }

    // Takes things down against the direction of their references: the state uses the backend, the
    // backend uses the doubles' addresses, and all of them use the clock, which therefore goes
    // last.
    void cleanup() {
        state.reset();
        backend.reset();
        account.reset();
        chat.reset();
        // Answers and timers of this function go with its clock.
        drain();
        clock.reset();
    }

    // ---- Connection loads -------------------------------------------------------------

    void communityLoad_data() {
        QTest::addColumn<bool>("staffFails");
        QTest::addColumn<bool>("cosmeticsFail");
        QTest::newRow("both answer") << false << false;
        QTest::newRow("staff fails, cosmetics still load") << true << false;
        QTest::newRow("cosmetics fail, staff kept") << false << true;
    }
    // The staff roles and the cosmetics come from two requests that fail independently. Each row
    // checks that the failing half keeps its old data and writes a log line while the other half
    // is still applied.
    void communityLoad() {
        QFETCH(bool, staffFails);
        QFETCH(bool, cosmeticsFail);
        // Old entries for Eve, who is in neither answer. After a good load she must be gone, which
        // shows that the answer replaces the table instead of being merged into it; after a failed
        // one she must still be there.
        state->staffRoles.insert(eve, QStringLiteral("old"));
        state->nameStyles.insert(eve, NameStyle{"old", "Old", "#000000", {}, {}});
        account->on("GET", "/api/app/staff",
                    staffFails ? failing(500, "down")
                               : ok({{"staff", QJsonArray{QJsonObject{{"user_id", ben},
                                                                      {"role", "moderator"}}}}}));
        const QJsonObject badge{{"key", "founder"}, {"label", "Founder"}};
        // JSON object keys are strings, so the user id arrives as "2" and has to be turned back
        // into 2 to be found under Ben. The same badge is used for the badge list and the
        // showcase, which are stored apart.
        account->on(
            "GET", "/api/app/cosmetics",
            cosmeticsFail
                ? failing(500, "down")
                : ok({{"members",
                       QJsonObject{{"2", QJsonObject{{"rank", QJsonObject{{"key", "gold"},
                                                                          {"label", "Gold"},
                                                                          {"color", "#FFD700"}}},
                                                     {"name_color", "red"}}}}},
                      {"badges", QJsonObject{{"2", QJsonArray{badge}}}},
                      {"showcase", QJsonObject{{"2", QJsonArray{badge}}}}}));
        QSignalSpy changed(state.get(), &AppState::changed);
        await(state->_loadCommunity(state->generation));
        // One signal for the whole load, whichever half failed, so listeners redraw once and not
        // once per request.
        QCOMPARE(changed.size(), 1);
        const QString log = AppLog::instance().text();
        QCOMPARE(log.contains(QStringLiteral("[community] loading the staff roles failed: down")),
                 staffFails);
        QCOMPARE(log.contains(
                     QStringLiteral("[community] loading the name styles and badges failed: down")),
                 cosmeticsFail);
        if (staffFails) {
            QCOMPARE(state->staffRoles.value(eve), QStringLiteral("old"));
        } else {
            QCOMPARE(state->staffRoles, (QHash<qint64, QString>{{ben, "moderator"}}));
        }
        if (cosmeticsFail) {
            QVERIFY(state->nameStyles.contains(eve));
            // Badges arrive in the same answer as the styles. None were set beforehand, so after
            // the failure the table is still empty.
            QVERIFY(state->badges.isEmpty());
        } else {
            QCOMPARE(state->nameStyles.size(), 1);
            QCOMPARE(state->nameStyles.value(ben).rankLabel, QStringLiteral("Gold"));
            QCOMPARE(state->nameStyles.value(ben).nameColor, QStringLiteral("red"));
            QCOMPARE(state->badges.value(ben).first().key, QStringLiteral("founder"));
            QCOMPARE(state->showcases.value(ben).first().label, QStringLiteral("Founder"));
        }
    }

    // Both loaders are stopped at their first request and the generation moves on before the
    // answers are let through. Nothing of those answers may then be stored, signalled or followed
    // by another request.
    void connectionLoadsOfAnOldGenerationAreDropped() {
        // A held path keeps its scripted answer back until release() is called.
        account->hold("GET", rulesPath);
        account->on("GET", rulesPath, ok({{"pending", true}, {"version", "3"}}));
        account->on("GET", noticesPath, noticesAnswer({}, 4));
        account->hold("GET", "/api/app/staff");
        account->on("GET", "/api/app/staff",
                    ok({{"staff", QJsonArray{QJsonObject{{"user_id", ben}, {"role", "admin"}}}}}));
        QSignalSpy changed(state.get(), &AppState::changed);
        const int g = state->generation;
        auto mine = state->_loadMine(g);
        auto community = state->_loadCommunity(g);
        // Both requests must really be waiting at the service before the generation changes;
        // otherwise the test would cover a load that notices the change before it asks, not one
        // that notices it on the answer.
        QVERIFY(waitFor([&] {
            return account->held("GET", rulesPath) == 1 &&
                   account->held("GET", "/api/app/staff") == 1;
        }));
        ++state->generation;  // as a sign-out or a newer connect does
        account->release("GET", rulesPath);
        account->release("GET", "/api/app/staff");
        await(mine);
        await(community);
        QVERIFY(!state->rules);
        QCOMPARE(state->unreadNotices, 0);
        QVERIFY(!state->noticesLoaded);
        QVERIFY(state->staffRoles.isEmpty());
        QCOMPARE(changed.size(), 0);
        // Neither the later steps nor a notices timer start for a connection that is gone.
        QCOMPARE(account->requestsTo("GET", noticesPath).size(), 0);
        // The cosmetics follow the staff roles within one load, as the notices follow the rules.
        // Stopping after the first step is what keeps both counts at zero.
        QCOMPARE(account->requestsTo("GET", "/api/app/cosmetics").size(), 0);
        // Nothing at all is left on the clock, neither a request's time-out nor a repeating timer.
        QCOMPARE(clock->pending(), 0);
    }

    // A late load of an older connection leaves the newer connection's timer in place.
    void lateLoadOfAnOlderConnectionKeepsTheNewerTimer() {
        // Keeps the exchanges unanswered, in order of arrival, so the test can answer the second
        // connection before the first.
        QList<ExchangePtr> rulesAsked;
        account->handle("GET", rulesPath, [&](const ExchangePtr& ex) { rulesAsked.append(ex); });
        account->on("GET", noticesPath, noticesAnswer({}, 0));
        const int old = state->generation;
        auto older = state->_loadMine(old);
        QVERIFY(waitFor([&] { return rulesAsked.size() == 1; }));
        const int current = ++state->generation;
        auto newer = state->_loadMine(current);
        QVERIFY(waitFor([&] { return rulesAsked.size() == 2; }));
        // The newer load finishes first and starts its timer. The older one then gets version "1",
        // which must neither replace "2" nor touch that timer.
        rulesAsked[1]->respond(ok({{"version", "2"}}));
        await(newer);
        rulesAsked[0]->respond(ok({{"version", "1"}}));
        await(older);
        QCOMPARE(state->rules->version, QStringLiteral("2"));
        // The single timer left is the newer connection's notices timer; two would mean the late
        // load started its own, none that it stopped this one.
        QCOMPARE(clock->pending(), 1);
        tickNotices();
        // The tick below the surface is a first refresh with an empty list, which moves the mark
        // from -1 to 0. It proves that the surviving timer still does its work.
        QCOMPARE(state->highestNoticeId, 0);
    }

    // ---- Notices ----------------------------------------------------------------------

    void noticesTimerAndAchievementsInIdOrder() {
        account->on("GET", rulesPath,
                    ok({{"pending", true}, {"version", "7"}, {"rules", QJsonArray{"Be kind"}}}));
        // This answer goes to the load itself. It sets the unread count but leaves highestNoticeId
        // at -1, so the first timer refresh still counts as the first run.
        account->enqueue("GET", noticesPath, noticesAnswer({notice(3, "achievement")}, 1));
        QSignalSpy changed(state.get(), &AppState::changed);
        await(state->_loadMine(state->generation));
        QCOMPARE(changed.size(), 1);
        QVERIFY(state->rules->pending);
        QCOMPARE(state->rules->rules, QStringList{"Be kind"});
        QCOMPARE(state->unreadNotices, 1);
        QVERIFY(state->noticesLoaded);
        QCOMPARE(state->highestNoticeId, -1);

        QList<qint64> popped;
        // The signal also fires when the value is cleared, hence the check before the id is read.
        connect(&state->achievementNotice, &NoticeValue::valueChanged, this, [&] {
            if (state->achievementNotice.value())
                popped.append(state->achievementNotice.value()->id);
        });

        // Nothing before 180 s.
        clock->advance(noticesEvery - 1);
        drain(*clock);
        QCOMPARE(account->requestsTo("GET", noticesPath).size(), 1);

        // The first refresh only takes note, even of an unread achievement.
        account->enqueue("GET", noticesPath,
                         noticesAnswer({notice(3, "achievement"), notice(2, "system")}, 2));
        clock->advance(1);
        // The mark goes to the highest id in the answer, 3, and what lies at or below it is
        // treated as known from then on.
        QVERIFY(waitFor([&] { return state->highestNoticeId == 3; }));
        QVERIFY(popped.isEmpty());
        QCOMPARE(state->unreadNotices, 2);

        // Later refreshes pop up new unread achievements in id order; a read one,
        // another kind or an old one never pops up.
        account->enqueue("GET", noticesPath,
                         noticesAnswer({notice(9, "achievement"), notice(8, "system"),
                                        notice(6, "achievement"), notice(7, "achievement", true),
                                        notice(3, "achievement"), notice(5, "achievement")},
                                       4));
        tickNotices();
        // Worked through with the mark at 3: 8 is another kind, 7 is read and 3 is not above the
        // mark, which leaves 9, 6 and 5. They come out sorted as 5, 6, 9, although the service
        // listed them the other way round.
        QCOMPARE(popped, (QList<qint64>{5, 6, 9}));
        // The value holds one notice at a time, so after the run it is the last one set. Listeners
        // get the earlier ones through the signal.
        QCOMPARE(state->achievementNotice.value()->id, 9);
        QCOMPARE(state->highestNoticeId, 9);
        QCOMPARE(state->unreadNotices, 4);

        // A failed refresh changes nothing; the timer keeps going.
        account->enqueue("GET", noticesPath, failing(500, "down"));
        clock->advance(noticesEvery);
        // Four requests so far: the load, the noting refresh, the one with pop-ups and this
        // failing one. The request is counted before its answer is handled, so the drain has to
        // follow before the fields are checked.
        QVERIFY(waitFor([&] { return account->requestsTo("GET", noticesPath).size() == 4; }));
        drain(*clock);
        QCOMPARE(state->highestNoticeId, 9);
        QCOMPARE(popped.size(), 3);

        // Once the generation moves on, the ticks ask nothing.
        ++state->generation;
        // A full period passes and the count stays at four.
        clock->advance(noticesEvery);
        drain(*clock);
        QCOMPARE(account->requestsTo("GET", noticesPath).size(), 4);
    }

    // An empty first answer has to move the mark from -1 to 0. Were it left at -1, the next
    // refresh would again be taken as the first, and the achievement with id 1 would be noted
    // silently instead of popping up.
    void firstRefreshWithNothingStillEndsTheFirstRun() {
        account->enqueue("GET", noticesPath, noticesAnswer({}, 0));
        await(state->refreshNotices());
        QCOMPARE(state->highestNoticeId, 0);
        QVERIFY(state->noticesLoaded);
        QVERIFY(!state->achievementNotice.value());

        QSignalSpy popped(&state->achievementNotice, &NoticeValue::valueChanged);
        account->enqueue("GET", noticesPath, noticesAnswer({notice(1, "achievement")}, 1));
        await(state->refreshNotices());
        QCOMPARE(popped.size(), 1);
        QCOMPARE(state->achievementNotice.value()->id, 1);
        // The same value again tells nobody; clearing it does.
        state->achievementNotice.set(state->achievementNotice.value());
        QCOMPARE(popped.size(), 1);
        state->achievementNotice.set(std::nullopt);
        QCOMPARE(popped.size(), 2);
    }

    // The rows pair the count the service reports with how marking goes: the count decides whether
    // a marking request is sent, and its outcome decides whether the local count drops to 0.
    void noticesPage_data() {
        QTest::addColumn<qint64>("unread");
        QTest::addColumn<bool>("markingFails");
        QTest::addColumn<int>("markRequests");
        QTest::addColumn<qint64>("unreadAfter");
        QTest::newRow("unread ones are marked read") << qint64(2) << false << 1 << qint64(0);
        QTest::newRow("marking fails, count stays") << qint64(2) << true << 1 << qint64(2);
        QTest::newRow("nothing unread, nothing marked") << qint64(0) << false << 0 << qint64(0);
    }
    // Opening the page fetches the notices and then marks them read. A failure of that second step
    // must not cost the caller the list, so the list is checked in every row.
    void noticesPage() {
        QFETCH(qint64, unread);
        QFETCH(bool, markingFails);
        QFETCH(int, markRequests);
        QFETCH(qint64, unreadAfter);
        account->on("GET", noticesPath,
                    noticesAnswer({notice(4, "system"), notice(2, "achievement")}, unread));
        account->on("POST", noticesReadPath,
                    markingFails ? failing(500, "down") : ok({{"unread", 0}}));
        QSignalSpy changed(state.get(), &AppState::changed);
        const QList<Notice> list = await(state->loadNotices());
        QCOMPARE(list.size(), 2);
        // The page gets the service's order, 4 before 2; the sorting by id belongs to the pop-ups.
        QCOMPARE(list.first().id, 4);
        QCOMPARE(account->requestsTo("POST", noticesReadPath).size(), markRequests);
        QCOMPARE(state->unreadNotices, unreadAfter);
        // One signal per page load, with or without a marking request in between.
        QCOMPARE(changed.size(), 1);
    }

    // Unlike the timer's refresh, which swallows a failure, this call hands it on as an exception
    // so the page can show the service's own words.
    void noticesPageFailureReachesThePage() {
        account->on("GET", noticesPath, failing(500, "Notices are resting"));
        state->unreadNotices = 3;
        try {
            await(state->loadNotices());
            // Reached if nothing was thrown; without it the test would pass although the failure
            // got lost.
            QFAIL("no failure");
        } catch (const ZendrelApiException& e) {
            QCOMPARE(e.message(), QStringLiteral("Notices are resting"));
        }
        // The count from before the failed load is kept rather than reset.
        QCOMPARE(state->unreadNotices, 3);
    }

    // The returned optional is the error: empty on success, the service's text on refusal. After a
    // refusal the rules of the last accepted answer stay in place.
    void acceptingTheRules() {
        account->enqueue("POST", "/api/app/rules/accept",
                         ok({{"pending", false}, {"version", "12"}, {"rules", QJsonArray{"a"}}}));
        QCOMPARE(await(state->acceptRules()), std::nullopt);
        QVERIFY(!state->rules->pending);
        QCOMPARE(state->rules->version, QStringLiteral("12"));
        QVERIFY(AppLog::instance().text().contains("[rules] accepted version 12"));

        account->enqueue("POST", "/api/app/rules/accept", failing(409, "Rules changed; reload"));
        QCOMPARE(await(state->acceptRules()), QStringLiteral("Rules changed; reload"));
        QCOMPARE(state->rules->version, QStringLiteral("12"));
    }

    // ---- What's new -------------------------------------------------------------------

    void whatsNew_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("welcome");
        QTest::addColumn<bool>("whatsNew");
        QTest::addColumn<QVariant>("storedAfter");
        // An invalid QVariant means that no version was ever stored, which is what tells a first
        // run from an update.
        QTest::newRow("first run: welcome, version stored")
            << QVariant() << true << false << QVariant(appVersion);
        QTest::newRow("older version: what's new, nothing stored")
            << QVariant("0.2.60") << false << true << QVariant("0.2.60");
        QTest::newRow("this version: nothing")
            << QVariant(appVersion) << false << false << QVariant(appVersion);
    }
    void whatsNew() {
        QFETCH(QVariant, stored);
        QFETCH(bool, welcome);
        QFETCH(bool, whatsNew);
        QFETCH(QVariant, storedAfter);
        // The key is left out altogether for the first run instead of being stored empty.
        if (stored.isValid()) store->values.insert("seen_version", stored.toString());
        QSignalSpy welcomes(state.get(), &AppState::welcomeDue);
        QSignalSpy notes(state.get(), &AppState::whatsNewDue);
        await(state->_checkWhatsNew());
        QCOMPARE(!welcomes.isEmpty(), welcome);
        QCOMPARE(!notes.isEmpty(), whatsNew);
        // After an update the old version stays stored until markWhatsNewSeen() is called; only
        // the first run writes the current version on its own.
        QCOMPARE(QVariant(store->values.value("seen_version")), storedAfter);

        await(state->markWhatsNewSeen());
        QCOMPARE(store->values.value("seen_version"), appVersion);
        // Told once: a later connection of this version tells nothing.
        await(state->_checkWhatsNew());
        // The spies are not cleared in between, so this sums both checks: 1 for the first run and
        // for an update, 0 for the current version. A second announcement would make it 2.
        QCOMPARE(welcomes.size() + notes.size(), int(welcome || whatsNew));
    }

    // When the store can't be read, a missing version can't be told from an unread one, so neither
    // announcement is made. Both calls must still finish without throwing.
    void whatsNewWithoutAStore() {
        store->unavailable = true;
        QSignalSpy welcomes(state.get(), &AppState::welcomeDue);
        QSignalSpy notes(state.get(), &AppState::whatsNewDue);
        await(state->_checkWhatsNew());
        await(state->markWhatsNewSeen());
        QVERIFY(welcomes.isEmpty() && notes.isEmpty());
    }

    // ---- Friends ----------------------------------------------------------------------

    void friendsAndTheirStatuses() {
        // Ben is listed both as a friend and as an incoming request. The check below expects
        // "accepted", so the friend list takes precedence over the incoming one.
        account->enqueue("GET", friendsPath,
                         ok({{"friends", people({{ben, "Ben"}})},
                             {"incoming", people({{cy, "Cy"}, {ben, "Ben again"}})},
                             {"outgoing", people({{dee, "Dee"}})},
                             {"blocked", people({{eve, "Eve"}})}}));
        // This list names the user id "zulip_user_id", unlike the friend lists, which use
        // "user_id".
        account->on("GET", playingPath,
                    ok({{"friends", QJsonArray{QJsonObject{{"zulip_user_id", ben},
                                                           {"server", "isle"},
                                                           {"label", "The Isle"}}}}}));
        QSignalSpy changed(state.get(), &AppState::changed);
        await(state->loadFriends());
        // Two requests, one signal.
        QCOMPARE(changed.size(), 1);
        QVERIFY(!state->friendsError);
        QCOMPARE(state->friendStatusOf(ben), QStringLiteral("accepted"));
        QCOMPARE(state->friendStatusOf(cy), QStringLiteral("pending_in"));
        QCOMPARE(state->friendStatusOf(dee), QStringLiteral("pending_out"));
        QCOMPARE(state->friendStatusOf(eve), QStringLiteral("blocked"));
        // Somebody in none of the lists has no status at all, which differs from each of the four
        // status strings.
        QCOMPARE(state->friendStatusOf(me), std::nullopt);
        QCOMPARE(state->friendsPlaying.size(), 1);
        QCOMPARE(state->friendsPlaying.first().label, QStringLiteral("The Isle"));

        // A change made to the lists in place shows at once.
        state->friends.blocked.clear();
        state->friends.friends.append(Friend{eve, "Eve"});
        QCOMPARE(state->friendStatusOf(eve), QStringLiteral("accepted"));
        // Replacing the whole structure has to work as well as changing one list; anything that
        // remembered statuses separately would have to notice both.
        state->friends = FriendLists();
        QCOMPARE(state->friendStatusOf(ben), std::nullopt);
    }

    // The friend lists and the "playing" list succeed or fail independently. A failing friend list
    // keeps the old entries and sets friendsError, while the other answer is still taken over.
    void friendListFailureKeepsTheLists() {
        state->friends.friends.append(Friend{ben, "Ben"});
        account->on("GET", friendsPath, failing(502, "Friends are away"));
        // The entry has neither a server nor a label and still counts.
        account->on("GET", playingPath,
                    ok({{"friends", QJsonArray{QJsonObject{{"zulip_user_id", ben}}}}}));
        await(state->loadFriends());
        QCOMPARE(state->friendsError, QStringLiteral("Friends are away"));
        QCOMPARE(state->friendStatusOf(ben), QStringLiteral("accepted"));
        QCOMPARE(state->friendsPlaying.size(), 1);

        // The next good load clears the error; a failing "playing" list is ignored.
        account->on("GET", friendsPath, ok({{"friends", people({{cy, "Cy"}})}}));
        account->on("GET", playingPath, failing(500, "down"));
        await(state->loadFriends());
        QVERIFY(!state->friendsError);
        QCOMPARE(state->friendStatusOf(cy), QStringLiteral("accepted"));
        // Still the entry from the first load: a failed request doesn't empty the list.
        QCOMPARE(state->friendsPlaying.size(), 1);
    }

    // A friend action posts, reloads the lists and only then returns, so a caller that sees
    // success already finds the new status.
    void friendActions() {
        account->on("POST", "/api/friends/accept", ok());
        account->on("GET", friendsPath, ok({{"friends", people({{cy, "Cy"}})}}));
        account->on("GET", playingPath, ok({{"friends", QJsonArray()}}));
        const QString accept = QStringLiteral("accept");
        const std::optional<QString> noEmail;
        const std::optional<qint64> cyId = cy;
        QCOMPARE(await(state->friendAction(accept, noEmail, cyId)), std::nullopt);
        const auto posted = account->requestsTo("POST", "/api/friends/accept");
        QCOMPARE(posted.size(), 1);
        // Only the identifier that was given is sent: with no e-mail there is no "email" key, not
        // even a null one.
        QCOMPARE(posted.first().json().toObject(), (QJsonObject{{"user_id", cy}}));
        // Reloaded before it answered.
        QCOMPARE(state->friendStatusOf(cy), QStringLiteral("accepted"));
        QVERIFY(AppLog::instance().text().contains("[friends] accept"));

        account->on("POST", "/api/friends/block", failing(403, "You can't block staff"));
        const QString block = QStringLiteral("block");
        QCOMPARE(await(state->friendAction(block, noEmail, cyId)),
                 QStringLiteral("You can't block staff"));
        // Still the one reload from the accepted action; a refused one changed nothing on the
        // service and fetches nothing.
        QCOMPARE(account->requestsTo("GET", friendsPath).size(), 1);
    }

    void requestingAFriend() {
        account->on("POST", "/api/friends/request", ok());
        account->on("GET", friendsPath, ok({{"outgoing", people({{ben, "Ben"}})}}));
        account->on("GET", playingPath, ok({{"friends", QJsonArray()}}));
        QCOMPARE(await(state->requestFriend(ben)), std::nullopt);
        const auto posted = account->requestsTo("POST", "/api/friends/request");
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().json().toObject(), (QJsonObject{{"email", "ben.b@example.net"}}));
        QCOMPARE(state->friendStatusOf(ben), QStringLiteral("pending_out"));

        // A hidden e-mail, or nobody known, asks the service nothing.
        const qsizetype before = account->requests().size();
        QCOMPARE(await(state->requestFriend(dee)),
                 QStringLiteral("No account found for that member."));
        QCOMPARE(await(state->requestFriend(99)),
                 QStringLiteral("No account found for that member."));
        QCOMPARE(account->requests().size(), before);
    }

    // ---- Play together ----------------------------------------------------------------

    void overlappingLoadsRunOneMore() {
        // The exchanges stay open until the test answers them, which gives it control over when a
        // load ends and how many have been started.
        QList<ExchangePtr> asked;
        account->handle("GET", lfgPath, [&](const ExchangePtr& ex) { asked.append(ex); });
        QSignalSpy changed(state.get(), &AppState::changed);
        auto first = state->loadLfg();
        QVERIFY(waitFor([&] { return asked.size() == 1; }));
        // Two more asked while the first runs make one more load, and each
        // ends when that one has: after the lists fetched since they asked.
        auto second = state->loadLfg();
        auto third = state->loadLfg();
        drain(*clock);
        // The two later calls have only registered; the drain gave them the chance to send
        // something, and they didn't.
        QCOMPARE(asked.size(), 1);
        QVERIFY(!state->lfgLoaded);

        // The first answer is applied and shown at once, and its end starts the second load. The
        // two waiting calls stay pending, since these lists were asked for before they were.
        asked[0]->respond(HttpAnswer::json(lfgLists({1})));
        QVERIFY(waitFor([&] { return asked.size() == 2; }));
        QVERIFY(state->lfgLoaded);
        QCOMPARE(sessionIds(state->lfgSessions), QStringList{"1"});
        QVERIFY(!second.isReady());
        QVERIFY(!third.isReady());
        asked[1]->respond(HttpAnswer::json(lfgLists({1, 2})));
        await(second);
        QCOMPARE(sessionIds(state->lfgSessions), (QStringList{"1", "2"}));
        await(third);
        await(first);
        // No third load is on its way (it would hold a time-out).
        QCOMPARE(clock->pendingOnce(), 0);
        drain(*clock);
        QCOMPARE(asked.size(), 2);
        QCOMPARE(sessionIds(state->lfgSessions), (QStringList{"1", "2"}));
        // One signal for each load that was applied, not for each of the three calls.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(state->lfgSession(2)->value("game").toString(), QStringLiteral("DayZ"));
        // A lookup by an id that is not in the sessions gives an empty result.
        QVERIFY(!state->lfgSession(3));

        // Nothing runs any more: the next call loads at once.
        auto next = state->loadLfg();
        QVERIFY(waitFor([&] { return asked.size() == 3; }));
        asked[2]->respond(HttpAnswer::json(lfgLists({})));
        await(next);
        QVERIFY(state->lfgSessions.isEmpty());
    }

    // A load left over from the previous connection neither holds up the new
    // connection's load nor clears its running mark.
    void loadOfAnOlderConnectionDoesNotBlock() {
        QList<ExchangePtr> asked;
        account->handle("GET", lfgPath, [&](const ExchangePtr& ex) { asked.append(ex); });
        auto old = state->loadLfg();
        QVERIFY(waitFor([&] { return asked.size() == 1; }));
        // From here on the first load belongs to a connection that is gone. The next call must not
        // queue behind it, so a second request goes out at once.
        ++state->generation;
        auto current = state->loadLfg();
        QVERIFY(waitFor([&] { return asked.size() == 2; }));
        asked[0]->respond(HttpAnswer::json(lfgLists({1})));
        await(old);
        // The old answer is dropped whole: neither the lists nor the loaded flag change.
        QVERIFY(!state->lfgLoaded);
        // Still running: one more is only asked for.
        auto more = state->loadLfg();
        drain(*clock);
        // Had the end of the old load cleared the running mark, this call would have started a
        // third request right away. It has to wait for the current one instead.
        QCOMPARE(asked.size(), 2);
        asked[1]->respond(HttpAnswer::json(lfgLists({2})));
        QVERIFY(waitFor([&] { return asked.size() == 3; }));
        QCOMPARE(sessionIds(state->lfgSessions), QStringList{"2"});
        asked[2]->respond(HttpAnswer::json(lfgLists({2, 3})));
        await(more);
        await(current);
        QCOMPARE(sessionIds(state->lfgSessions), (QStringList{"2", "3"}));
    }

    void lfgFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("off");
        QTest::addColumn<QVariant>("error");
        // A 404 is read as the feature being off, which is a state and not an error; any other
        // status in the rows leaves the feature on and shows the service's text.
        QTest::newRow("404: play-together is off, no error") << 404 << true << QVariant();
        QTest::newRow("500: lists kept, error shown") << 500 << false << QVariant("LFG is down");
        QTest::newRow("403") << 403 << false << QVariant("LFG is down");
    }
    void lfgFailures() {
        QFETCH(int, status);
        QFETCH(bool, off);
        QFETCH(QVariant, error);
        // A good load comes first, so that there are lists to keep when the next one fails.
        account->enqueue("GET", lfgPath, HttpAnswer::json(lfgLists({4})));
        await(state->loadLfg());
        account->enqueue("GET", lfgPath, failing(status, "LFG is down"));
        await(state->loadLfg());
        QVERIFY(state->lfgLoaded);
        QCOMPARE(state->lfgOff, off);
        QCOMPARE(state->lfgError.has_value(), error.isValid());
        if (error.isValid()) QCOMPARE(*state->lfgError, error.toString());
        // Even when the feature is reported off, the earlier sessions are still in the list;
        // lfgOff is the thing to ask.
        QCOMPARE(sessionIds(state->lfgSessions), QStringList{"4"});

        // A good answer switches it back on and clears the error.
        account->enqueue("GET", lfgPath, HttpAnswer::json(lfgLists({5})));
        await(state->loadLfg());
        QVERIFY(!state->lfgOff);
        QVERIFY(!state->lfgError);
        QCOMPARE(sessionIds(state->lfgSessions), QStringList{"5"});
    }

    void lfgListsAreReadLeniently() {
        // Entries that aren't objects are skipped one by one, a value that isn't a list counts as
        // an empty list, and so does the absent "hosted". None of it spoils the lists that are
        // well formed.
        account->enqueue("GET", lfgPath,
                         HttpAnswer::json(QJsonObject{
                             {"ok", true},
                             {"sessions", QJsonArray{QJsonObject{{"id", 1}}, 7, "x", QJsonValue()}},
                             {"open_to_play", "not a list"},
                             {"other", QJsonArray{QJsonObject{{"id", 9}}}}}));
        await(state->loadLfg());
        QCOMPARE(sessionIds(state->lfgSessions), QStringList{"1"});
        QVERIFY(state->lfgOpenToPlay.isEmpty());
        QVERIFY(state->lfgHosted.isEmpty());
        QCOMPARE(sessionIds(state->lfgOther), QStringList{"9"});
    }

    void lfgCallReloadsBeforeAnswering() {
        account->on("POST", "/api/lfg/5/join", ok({{"joined", true}}));
        account->enqueue("GET", lfgPath, HttpAnswer::json(lfgLists({5})));
        const QByteArray post("POST");
        const QString join = QStringLiteral("/api/lfg/5/join");
        const std::optional<QJsonObject> body = QJsonObject{{"note", "hi"}};
        // The result is a pair of which one half is filled: the service's answer on success, the
        // error text on failure.
        const auto [answer, error] = await(state->lfgCall(post, join, body));
        QVERIFY(!error);
        QCOMPARE(answer->value("joined").toBool(), true);
        QCOMPARE(account->requestsTo("POST", join).first().json().toObject(),
                 (QJsonObject{{"note", "hi"}}));
        QCOMPARE(sessionIds(state->lfgSessions), QStringList{"5"});
        QVERIFY(AppLog::instance().text().contains("[lfg] POST /api/lfg/5/join"));

        account->on("POST", "/api/lfg/6/join", failing(409, "That session is full."));
        const QString full = QStringLiteral("/api/lfg/6/join");
        const auto [none, why] = await(state->lfgCall(post, full, std::nullopt));
        QVERIFY(!none);
        QCOMPARE(why, QStringLiteral("That session is full."));
        // The reload belongs to success alone, so the refused call leaves this at 1.
        QCOMPARE(account->requestsTo("GET", lfgPath).size(), 1);

        // A path that is not the service's own is refused before anything is sent.
        const qsizetype sent = account->requests().size();
        // Put straight behind a host, an "@" would turn that host into user info and make the name
        // after it the new host, so a path has to be checked before it is joined to the base
        // address.
        const QString elsewhere = QStringLiteral("@elsewhere.example/api/lfg");
        const auto [nothing, refused] = await(state->lfgCall(post, elsewhere, std::nullopt));
        QVERIFY(!nothing);
        QVERIFY(refused && refused->contains(elsewhere));
        // Counted over all paths, to show that the refusal came before any request.
        QCOMPARE(account->requests().size(), sent);
    }

    // A request made while a load runs answers after the lists fetched since
    // it was sent, not after the load that was already on its way.
    void lfgCallAnswersAfterTheFreshLists() {
        QList<ExchangePtr> asked;
        account->handle("GET", lfgPath, [&](const ExchangePtr& ex) { asked.append(ex); });
        account->on("POST", "/api/lfg/5/join", ok({{"joined", true}}));
        auto running = state->loadLfg();
        QVERIFY(waitFor([&] { return asked.size() == 1; }));
        const QByteArray post("POST");
        const QString join = QStringLiteral("/api/lfg/5/join");
        auto call = state->lfgCall(post, join, std::nullopt);
        // The POST must have arrived while the first load is still open; that is the overlap under
        // test.
        QVERIFY(waitFor([&] { return account->requestsTo("POST", join).size() == 1; }));
        drain(*clock);
        // The load that began before the request answers with the old lists.
        asked[0]->respond(HttpAnswer::json(lfgLists({})));
        QVERIFY(waitFor([&] { return asked.size() == 2; }));
        // The old, empty lists are in, but the call must not return on them, or its caller would
        // look for session 5 in vain. It waits for the second load.
        QVERIFY(!call.isReady());
        asked[1]->respond(HttpAnswer::json(lfgLists({5})));
        const auto [answer, error] = await(call);
        QVERIFY(!error);
        QCOMPARE(sessionIds(state->lfgSessions), QStringList{"5"});
        await(running);
    }

    // A sign-out while someone waits for a further load lets them go.
    void waitersGoWithTheConnection() {
        // The second call waits for a further load that will never start, because the generation
        // moves on first. It has to be let go when the running load ends.
        QList<ExchangePtr> asked;
        account->handle("GET", lfgPath, [&](const ExchangePtr& ex) { asked.append(ex); });
        auto running = state->loadLfg();
        QVERIFY(waitFor([&] { return asked.size() == 1; }));
        auto waiting = state->loadLfg();
        ++state->generation;
        asked[0]->respond(HttpAnswer::json(lfgLists({1})));
        await(running);
        await(waiting);
        drain(*clock);
        // No follow-up load is made for the old connection, and its answer is not stored either.
        QCOMPARE(asked.size(), 1);
        QVERIFY(!state->lfgLoaded);
    }

    // ---- My own presentation ----------------------------------------------------------

    void settingMyCosmetics() {
        // Full starting styles for two members, so the checks can show which fields a change
        // leaves alone.
        state->nameStyles.insert(me, NameStyle{"gold", "Gold", "#FFD700", "red", "glow"});
        state->nameStyles.insert(ben, NameStyle{"iron", "Iron", "#888888", "blue", {}});
        account->on("PUT", "/api/app/me/cosmetics", ok());
        const std::optional<QString> green = QStringLiteral("green");
        const std::optional<QString> noEffect;
        QCOMPARE(await(state->setMyCosmetics(green, noEffect)), std::nullopt);
        // An effect that isn't set is sent as an explicit null rather than left out, so the
        // service can tell "none" from "unchanged".
        QCOMPARE(account->requestsTo("PUT", "/api/app/me/cosmetics").first().json().toObject(),
                 (QJsonObject{{"name_color", "green"}, {"name_effect", QJsonValue()}}));
        // The local entry is updated without a reload: the colour is replaced and the effect
        // "glow" removed, while the rank key, label and colour stay.
        QCOMPARE(state->nameStyles.value(me), (NameStyle{"gold", "Gold", "#FFD700", "green", {}}));
        QCOMPARE(state->nameStyles.value(ben).nameColor, QStringLiteral("blue"));

        account->on("PUT", "/api/app/me/cosmetics", failing(403, "That colour is locked."));
        const std::optional<QString> pink = QStringLiteral("pink");
        QCOMPARE(await(state->setMyCosmetics(pink, noEffect)),
                 QStringLiteral("That colour is locked."));
        // The local style changes after the service agrees, so the refused pink never replaces
        // green.
        QCOMPARE(state->nameStyles.value(me).nameColor, QStringLiteral("green"));
    }

    void settingMyStatus() {
        chat->on("POST", "/users/me/status", ChatServerDouble::success());
        const QString code = QStringLiteral("1f3ae");
        const QString name = QStringLiteral("video_game");
        const QString text = QStringLiteral("raiding");
        // The arguments are away, emoji code, emoji name, text; UserStatus below lists text, name,
        // code, away. Mind the order when adding cases, since most of these are strings and a swap
        // compiles.
        QCOMPARE(await(state->setMyStatus(false, code, name, text)), std::nullopt);
        QCOMPARE(state->snapshot->statuses.value(me),
                 (UserStatus{text, name, code, false, "unicode_emoji"}));

        // Cleared: no entry rather than an empty one.
        QCOMPARE(await(state->setMyStatus()), std::nullopt);
        QVERIFY(!state->snapshot->statuses.contains(me));
        // Away alone is a status.
        QCOMPARE(await(state->setMyStatus(true)), std::nullopt);
        QVERIFY(state->snapshot->statuses.value(me).away);
        // Clearing the status is a request as well, so the three calls so far make three.
        QCOMPARE(chat->requestsTo("POST", "/users/me/status").size(), 3);

        chat->on("POST", "/users/me/status", ChatServerDouble::error(400, "Status text too long"));
        QCOMPARE(await(state->setMyStatus(false, code, name, text)),
                 QStringLiteral("Status text too long"));
        // The refused text leaves the previous status, away without a text, as it was.
        QVERIFY(state->snapshot->statuses.value(me).away);
    }

    // The server reads "away" as presence sharing off: it is sent only when the
    // member changes it, so a new status text leaves presence sharing as it was.
    void statusSendsAwayOnlyWhenItChanges_data() {
        QTest::addColumn<bool>("wasAway");
        QTest::addColumn<bool>("away");
        QTest::addColumn<QString>("sent");  // empty: not sent
        QTest::newRow("text, present") << false << false << "";
        QTest::newRow("text, still away (sharing off elsewhere)") << true << true << "";
        QTest::newRow("going away") << false << true << "true";
        QTest::newRow("coming back") << true << false << "false";
    }
    // Each row gives the state before, the state asked for and the "away" field expected in the
    // form. Only the two rows where the states differ expect one.
    void statusSendsAwayOnlyWhenItChanges() {
        QFETCH(bool, wasAway);
        QFETCH(bool, away);
        QFETCH(QString, sent);
        chat->on("POST", "/users/me/status", ChatServerDouble::success());
        // Not being away is represented by having no entry, the same as after a cleared status.
        if (wasAway) state->snapshot->statuses.insert(me, UserStatus{{}, {}, {}, true});
        QCOMPARE(await(state->setMyStatus(away, {}, {}, QStringLiteral("in a raid"))),
                 std::nullopt);
        const QUrlQuery form = chat->requestsTo("POST", "/users/me/status").first().form();
        QCOMPARE(form.queryItemValue("status_text"), QStringLiteral("in a raid"));
        // Reading a missing field also gives an empty string, so the value alone couldn't show
        // that the field was left out.
        QCOMPARE(form.hasQueryItem("away"), !sent.isEmpty());
        QCOMPARE(form.queryItemValue("away"), sent);
        // The local status records the requested state even when the field was not sent.
        QCOMPARE(state->snapshot->statuses.value(me).away, away);
    }

    // Changes the local showcase and signals once, without awaiting any service. Without a
    // snapshot the call does nothing: the showcase stays and no signal follows.
    void settingMyShowcase() {
        const QList<MemberBadge> shown{MemberBadge{"founder", "Founder", "", {}, "", false}};
        QSignalSpy changed(state.get(), &AppState::changed);
        state->setMyShowcase(shown);
        QCOMPARE(state->showcases.value(me), shown);
        QCOMPARE(changed.size(), 1);
        state->snapshot.reset();
        state->setMyShowcase({});
        QCOMPARE(state->showcases.value(me), shown);
        QCOMPARE(changed.size(), 1);
    }

    // ---- Bug reports --------------------------------------------------------------------

    void bugReportCarriesTheLogAndNoSecret() {
        // A whole sign-in with a password, a session login and some community
        // traffic, each of which may write to the log.
        auto s = std::make_unique<MemoryStore>();
        // The new store is empty, so the sign-in below has to go through the password instead of
        // stored credentials. The state is reset before the backend is replaced because it refers
        // to the old one.
        store = s.get();
        state.reset();
        backend = std::make_unique<RealBackend>(
            std::move(s), *clock, BackendConfig{chat->base(), account->base(), account->base()});
        state = std::make_unique<CommunityState>(*backend, nullptr, *clock);
        AppLog::instance().clear();
        await(state->signIn(email, password));
        QCOMPARE(state->phase, Phase::ready);
        account->on("POST", "/api/friends/request", ok());
        const QString request = QStringLiteral("request");
        const std::optional<QString> benEmail = QStringLiteral("ben@example.net");
        // Makes the account service log in, so that a session value exists that could have reached
        // the log.
        await(state->friendAction(request, benEmail, std::nullopt));
        // Guards for the search at the end: without a login and a session value there would be
        // nothing meaningful to look for.
        QVERIFY(account->logins() >= 1);
        const QByteArray session = account->session();
        QVERIFY(!session.isEmpty());

        account->on("POST", "/api/app/bug-report", ok({{"ref", "BR-17"}}));
        const QString what = QStringLiteral("The friends list froze");
        const auto [ref, days] = await(state->sendBugReport(what));
        QCOMPARE(ref, QStringLiteral("BR-17"));
        // The answer held only "ref", so this is the default number of days.
        QCOMPARE(days, 30);  // the service did not say

        const QJsonObject body =
            account->requestsTo("POST", "/api/app/bug-report").first().json().toObject();
        QCOMPARE(body.value("description").toString(), what);
        QCOMPARE(body.value("app_version").toString(), appVersion);
        QCOMPARE(body.value("platform").toString(), QStringLiteral("linux"));
        const QString log = body.value("log").toString();
        // Finding these two lines shows that the log really was collected from the sign-in and the
        // friend action; an empty log would pass the search for secrets without proving anything.
        QVERIFY(log.contains("[zulip] connected: queue "));
        QVERIFY(log.contains("[friends] request"));
        // The last entry is e-mail and key joined by a colon in Base64, the form HTTP Basic
        // authentication sends, which a search for the plain key would miss.
        for (const QString& secret :
             {apiKey, password, QString::fromLatin1(session),
              QString::fromLatin1((email + ":" + apiKey).toUtf8().toBase64())}) {
            QVERIFY2(!log.contains(secret), qPrintable("the log holds " + secret));
        }
    }

    // A retention the service states replaces the default of 30 days, and a refused report reaches
    // the caller as an exception with the service's text.
    void bugReportRetentionAndFailure() {
        account->enqueue("POST", "/api/app/bug-report",
                         ok({{"ref", "BR-2"}, {"retention_days", 7}}));
        const QString what = QStringLiteral("x");
        QCOMPARE(await(state->sendBugReport(what)).second, 7);
        account->enqueue("POST", "/api/app/bug-report", failing(413, "Too long"));
        try {
            await(state->sendBugReport(what));
            QFAIL("no failure");
        } catch (const ZendrelApiException& e) {
            QCOMPARE(e.message(), QStringLiteral("Too long"));
        }
    }

    void deletingABugReport() {
        // Answers whatever path arrives, so a wrongly built one is still answered and then shows
        // up in the comparison of targets below.
        account->fallback([](const ExchangePtr& ex) {
            ex->respond(HttpAnswer::json(QJsonObject{{"ok", true}, {"deleted", true}}));
        });
        // Holds a space, slashes and dots, which must all stay within one path segment. The space
        // becomes %20 and each slash %2F, so the ".." between them can't act as a step up in the
        // path.
        const QString reference = QStringLiteral("BR 9/../x");
        QVERIFY(await(state->deleteBugReport(reference)));
        QCOMPARE(account->targets().last(), QStringLiteral("/api/app/bug-report/BR%209%2F..%2Fx"));
        QCOMPARE(account->requests().last().method, QByteArray("DELETE"));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestAppStateCommunity)

}  // namespace test_app_state_community

#include "test_app_state_community.moc"
