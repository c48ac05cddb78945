/*
 * Checks the staff features of AppState against a scripted account server and a clock that moves
 * only when a test advances it. A test scripts the answers, starts a load or call, awaits it, then
 * compares the state's fields, the requests the server recorded and the number of changed signals.
 * The generation counter runs through many of the cases: a load belongs to the generation it
 * started in, and raising the counter makes its late answer worthless. Requests are counted as
 * closely as results, because much of what is tested is that nothing is asked.
 */
#include "api/zendrel_api.h"
#include "data/errors.h"
#include "state/admin_state_fixture.h"
#include "support/test_main.h"

#include <QSignalSpy>
#include <QTest>

namespace test_app_state_moderation {

using namespace zendrel;
using namespace zendrel::test;

namespace {

const QString mePath = QStringLiteral("/api/mod/me");
const QString queuePath = QStringLiteral("/api/mod/queue");
const QString membersPath = QStringLiteral("/api/mod/members");
using Body = QJsonObject;

// The role is the same whatever the capabilities, so a difference between two loads can come only
// from the capability list.
QJsonObject profile(const QStringList& capabilities) {
    return Body{{"user_id", 1},
                {"role", "moderator"},
                {"capabilities", QJsonArray::fromStringList(capabilities)}};
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for its
// namesake. As a Q_OBJECT class defined in a .cpp, it needs the moc include at the foot of the
// file.
class TestAppStateModeration : public QObject {
    Q_OBJECT

    std::unique_ptr<AdminFixture> f;

    AppState& state() { return *f->state; }
    int requestsTo(const QString& path) const {
        return int(f->account.requestsTo("GET", path).size());
    }
    // Passes the generation as it stands at the moment of the call, so a test that has just raised
    // the counter still gets a load that counts as current.
    void load() {
        auto task = state().loadModerator(state().generation);
        await(task);
    }

private Q_SLOTS:
    // Runs before each data row, so no table, counter or timer carries over. The queue and member
    // answers are defaults that a test replaces by scripting the same path again; mePath has none,
    // so a test that loads a profile must script it first.
    void init() {
        f = std::make_unique<AdminFixture>();
        f->account.on("GET", queuePath,
                      HttpAnswer::json(Body{{"reports_open", 3}, {"appeals_pending", 1}}));
        f->account.on(
            "GET", membersPath,
            HttpAnswer::json(
                Body{{"members", QJsonArray{Body{{"zulip_user_id", 2}, {"role", "helper"}}}}}));
    }
    void cleanup() { f.reset(); }

    // An empty error marks a row that must succeed with result. Otherwise error is the text
    // friendlyError has to give, and result is not looked at.
    void biCallAnswers_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("body");  // undefined: none
        QTest::addColumn<HttpAnswer>("answer");
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<QString>("error");
        QTest::newRow("an object as it comes")
            << QByteArray("GET") << "/api/mod/users/7" << QJsonValue()
            << HttpAnswer::json(Body{{"ok", true}, {"n", 1}}) << Body{{"ok", true}, {"n", 1}} << "";
        QTest::newRow("anything else wrapped")
            << QByteArray("GET") << "/api/proposals" << QJsonValue()
            << HttpAnswer::json(QJsonArray{1, 2}) << Body{{"data", QJsonArray{1, 2}}} << "";
        QTest::newRow("a body sent")
            << QByteArray("POST") << "/api/mod/actions" << QJsonValue(Body{{"action", "KICK"}})
            << HttpAnswer::json(Body{{"ok", true}}) << Body{{"ok", true}} << "";
        QTest::newRow("the service's error")
            << QByteArray("POST") << "/api/mod/actions" << QJsonValue(Body{{"action", "KICK"}})
            << HttpAnswer::json(Body{{"error", "Too late."}}, 409) << Body() << "Too late.";
        // With no error text in the body the message is built from the status, so 500 gives "HTTP
        // 500".
        QTest::newRow("a status without a text")
            << QByteArray("DELETE") << "/api/mod/ip/3" << QJsonValue()
            << HttpAnswer::json(Body(), 500) << Body() << "HTTP 500";
    }
    void biCallAnswers() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QJsonValue, body);
        QFETCH(HttpAnswer, answer);
        QFETCH(QJsonObject, result);
        QFETCH(QString, error);
        f->account.on(method, path, answer);
        QSignalSpy changed(&state(), &AppState::changed);
        std::optional<QJsonObject> sentBody;
        // Rows without a body hold a QJsonValue that is no object, which leaves sentBody empty
        // instead of sending an empty object.
        if (body.isObject()) sentBody = body.toObject();
        auto task = state().biCall(method, path, sentBody);
        if (error.isEmpty()) {
            QCOMPARE(await(task), result);
        } else {
            try {
                await(task);
                QFAIL("the call did not fail");
            } catch (const ZendrelApiException& e) {
                QCOMPARE(friendlyError(e), error);
            }
        }
        const QList<HttpRecord> made = f->account.requestsTo(method, path);
        QCOMPARE(made.size(), 1);
        if (body.isObject()) QCOMPARE(made[0].json(), body);
        // biCall hands its answer to the caller and leaves the shared state alone, so no changed
        // signal may come, on success or failure.
        QCOMPARE(changed.size(), 0);
    }

    void biCallKeepsThePathAsGiven() {
        f->account.on("GET", "/api/mod/search", HttpAnswer::json(Body{{"ok", true}}));
        // The caller encodes the value once: the space becomes %20, & %26, / %2F, ? %3F and # %23.
        // Were biCall to encode again, each % would turn into %25 and the comparison below would
        // fail.
        const QString name = QString::fromLatin1(QUrl::toPercentEncoding("Ana & Bo/?#"));
        auto task = state().biCall("GET", "/api/mod/search?q=" + name);
        await(task);
        QCOMPARE(f->account.targets().last(), "/api/mod/search?q=Ana%20%26%20Bo%2F%3F%23");
    }

    void biCallRefusesAPathThatCouldNameAnotherHost() {
        // Put straight after a scheme and host, a leading @ would turn that host into user info
        // and make elsewhere.example the real target. The path must therefore be refused before a
        // request is made, and the error surfaces when the task is awaited.
        auto task = state().biCall("GET", "@elsewhere.example/api/mod/me");
        QVERIFY_THROWS_EXCEPTION(ArgumentError, await(task));
        QCOMPARE(f->account.requests().size(), 0);
    }

    void biCallWhileSignedOut() {
        await(f->backend->signOut());
        auto task = state().biCall("GET", mePath);
        try {
            await(task);
            QFAIL("the call did not fail");
        } catch (const std::exception& e) {
            QCOMPARE(friendlyError(e), QString("Not signed in"));
        }
        // The count covers the whole test, so the sign-out itself must not have reached the
        // account either.
        QCOMPARE(f->account.requests().size(), 0);
    }

    // history.view decides whether the member table is fetched and reports.view whether the queue
    // is; the two are independent, and ip.restrict adds no request.
    void moderatorLoadGatedByCapabilities_data() {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<bool>("standing");
        QTest::addColumn<bool>("queue");
        QTest::newRow("none") << QStringList() << false << false;
        QTest::newRow("reports only") << QStringList{"reports.view"} << false << true;
        QTest::newRow("history only") << QStringList{"history.view"} << true << false;
        QTest::newRow("both") << QStringList{"reports.view", "history.view", "ip.restrict"} << true
                              << true;
    }
    void moderatorLoadGatedByCapabilities() {
        QFETCH(QStringList, capabilities);
        QFETCH(bool, standing);
        QFETCH(bool, queue);
        f->account.on("GET", mePath, HttpAnswer::json(profile(capabilities)));
        load();

        QVERIFY(state().modMe);
        QCOMPARE(state().modMe->role, QString("moderator"));
        // Staff standing follows reports.view, not the role: the "history only" row has the role
        // moderator and still is not staff.
        QCOMPARE(state().isStaff(), capabilities.contains("reports.view"));
        QCOMPARE(requestsTo(membersPath), standing ? 1 : 0);
        // The scripted table lists user 2 as helper. When it was not fetched, the lookup falls
        // back to "member".
        QCOMPARE(state().modRoleOf(2), QString(standing ? "helper" : "member"));
        QCOMPARE(requestsTo(queuePath), queue ? 1 : 0);
        QCOMPARE(state().modQueueLoaded, queue);
        QCOMPARE(state().reportsOpen, queue ? 3 : 0);
        QCOMPARE(state().appealsPending, queue ? 1 : 0);

        // The counters refresh every 90 s, and only for those who see reports.
        QCOMPARE(f->clock.pending(), queue ? 1 : 0);
        f->clock.advance(90 * 1000);
        if (queue) {
            QVERIFY(waitFor([&] { return requestsTo(queuePath) == 2; }));
        } else {
            // An absent request cannot be waited for, so pending work is drained first; otherwise
            // a zero count might only mean that it was read too early.
            drain(f->clock);
            QCOMPARE(requestsTo(queuePath), 0);
        }
    }

    void refusedProfileKeepsWhatWasThere() {
        f->account.on("GET", mePath, HttpAnswer::json(Body{{"error", "Staff only."}}, 403));
        // The refusal is logged and not thrown, so this await returns normally.
        load();
        QVERIFY(!state().modMe);
        QVERIFY(!state().isStaff());
        QVERIFY(AppLog::instance().text().contains(
            QStringLiteral("[mod] loading the moderator profile failed: Staff only.")));
        QCOMPARE(f->clock.pending(), 0);
        QCOMPARE(requestsTo(queuePath) + requestsTo(membersPath), 0);

        // A reconnection that cannot load the profile keeps the earlier one.
        ModMe earlier;
        earlier.userId = 1;
        earlier.capabilities = {"reports.view"};
        state().modMe = earlier;
        // Stands for a reconnection: load() then runs under the new generation and is refused
        // again by the same 403.
        ++state().generation;
        load();
        QCOMPARE(state().modMe, std::optional<ModMe>(earlier));
    }

    void backgroundTicksAskNothing() {
        f->account.on("GET", mePath, HttpAnswer::json(profile({"reports.view"})));
        load();
        QCOMPARE(requestsTo(queuePath), 1);

        // In the background the tick still fires and sets the next one, but skips the request. The
        // count goes 1 after the load, 1 after this tick and 2 after the one in the foreground.
        state().foreground = false;
        f->clock.advance(90 * 1000);
        drain(f->clock);
        QCOMPARE(requestsTo(queuePath), 1);
        QCOMPARE(f->clock.pending(), 1);  // still ticking

        state().foreground = true;
        f->clock.advance(90 * 1000);
        QVERIFY(waitFor([&] { return requestsTo(queuePath) == 2; }));
    }

    void anotherGenerationEndsTheLoadAndTheTimer() {
        ExchangePtr kept;
        // The first answer waits; later ones come at once.
        f->account.handle("GET", mePath, [&](const ExchangePtr& ex) {
            if (!kept) {
                kept = ex;
                return;
            }
            ex->respond(HttpAnswer::json(profile({"reports.view"})));
        });
        auto task = state().loadModerator(state().generation);
        QVERIFY(waitFor([&] { return bool(kept); }));
        ++state().generation;  // signed out meanwhile
        QSignalSpy changed(&state(), &AppState::changed);
        // Both capabilities are granted on purpose: if the stale load went on, it would ask for
        // the queue and the member table, and the zero count below would catch it.
        kept->respond(HttpAnswer::json(profile({"reports.view", "history.view"})));
        await(task);
        QVERIFY(!state().modMe);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(requestsTo(queuePath) + requestsTo(membersPath), 0);

        // A timer of an older connection asks nothing.
        load();
        QCOMPARE(requestsTo(queuePath), 1);
        ++state().generation;
        f->clock.advance(90 * 1000);
        drain(f->clock);
        QCOMPARE(requestsTo(queuePath), 1);
        QCOMPARE(f->clock.pending(), 1);  // the old timer alone: no request in flight
    }

    // Only JSON numbers count. The text "5" gives 0, not 5, as null does, and 2.9 is cut to 2, not
    // rounded to 3.
    void queueCounters_data() {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<qint64>("reports");
        QTest::addColumn<qint64>("appeals");
        QTest::newRow("numbers") << Body{{"reports_open", 12}, {"appeals_pending", 4}} << qint64(12)
                                 << qint64(4);
        QTest::newRow("absent") << Body{{"ok", true}} << qint64(0) << qint64(0);
        QTest::newRow("not numbers")
            << Body{{"reports_open", "5"}, {"appeals_pending", QJsonValue()}} << qint64(0)
            << qint64(0);
        QTest::newRow("fractions truncated")
            << Body{{"reports_open", 2.9}, {"appeals_pending", 1.2}} << qint64(2) << qint64(1);
    }
    void queueCounters() {
        QFETCH(QJsonObject, answer);
        QFETCH(qint64, reports);
        QFETCH(qint64, appeals);
        // Starting from 99 shows that a missing or unusable value resets the counter to 0 instead
        // of leaving it as it was.
        state().reportsOpen = 99;
        state().appealsPending = 99;
        f->account.on("GET", queuePath, HttpAnswer::json(answer));
        QSignalSpy changed(&state(), &AppState::changed);
        await(state().refreshQueue());
        QCOMPARE(state().reportsOpen, reports);
        QCOMPARE(state().appealsPending, appeals);
        QVERIFY(state().modQueueLoaded);
        // Both counters change under one signal.
        QCOMPARE(changed.size(), 1);
    }

    void failedQueueRefreshKeepsTheCounters() {
        state().reportsOpen = 4;
        f->account.on("GET", queuePath, HttpAnswer::json(Body{{"error", "Down."}}, 503));
        QSignalSpy changed(&state(), &AppState::changed);
        // The failure does not reach the awaiting caller; it shows only in the untouched counter,
        // the unset loaded flag and the missing signal.
        await(state().refreshQueue());
        QCOMPARE(state().reportsOpen, 4);
        QVERIFY(!state().modQueueLoaded);
        QCOMPARE(changed.size(), 0);
    }

    // The table is replaced whole or not at all. One bad entry, such as a missing id or the id "2"
    // as text, rejects its valid neighbours too, while an answer with no list at all empties the
    // table. A missing role is accepted, as for user 2 in the first row.
    void standingTable_data() {
        QTest::addColumn<HttpAnswer>("answer");
        QTest::addColumn<QList<qint64>>("ids");  // {9}: the old table kept
        const QList<qint64> kept{9};
        QTest::newRow("entries by id")
            << HttpAnswer::json(
                   Body{{"members", QJsonArray{Body{{"zulip_user_id", 2}},
                                               Body{{"zulip_user_id", 3}, {"role", "owner"}}}}})
            << QList<qint64>{2, 3};
        QTest::newRow("no list") << HttpAnswer::json(Body{{"ok", true}}) << QList<qint64>();
        QTest::newRow("an entry without an id")
            << HttpAnswer::json(Body{
                   {"members", QJsonArray{Body{{"zulip_user_id", 2}}, Body{{"role", "owner"}}}}})
            << kept;
        QTest::newRow("an id as text")
            << HttpAnswer::json(Body{{"members", QJsonArray{Body{{"zulip_user_id", "2"}}}}})
            << kept;
        QTest::newRow("an entry that is not an object")
            << HttpAnswer::json(Body{{"members", QJsonArray{Body{{"zulip_user_id", 2}}, 3}}})
            << kept;
        QTest::newRow("refused") << HttpAnswer::json(Body{{"error", "No."}}, 403) << kept;
    }
    void standingTable() {
        QFETCH(HttpAnswer, answer);
        QFETCH(QList<qint64>, ids);
        state().memberStanding.insert(9, Body{{"zulip_user_id", 9}, {"role", "moderator"}});
        f->account.on("GET", membersPath, answer);
        await(state().refreshStanding());
        // value(0) yields an empty record if no request was made, so the comparison fails cleanly
        // instead of reading past the list.
        QCOMPARE(f->account.requestsTo("GET", membersPath).value(0).query.toString(),
                 QString("all=1"));
        QList<qint64> got = state().memberStanding.keys();
        // Sorted so that the comparison does not depend on the order in which the table returns
        // its keys.
        std::sort(got.begin(), got.end());
        QCOMPARE(got, ids);
        if (ids == QList<qint64>{2, 3}) {
            QCOMPARE(state().modRoleOf(3), QString("owner"));
            QCOMPARE(state().memberStanding.value(3).value("role"), QJsonValue("owner"));
        }
    }

    void lateStandingAfterSignOutIsDropped() {
        ExchangePtr kept;
        f->account.handle("GET", membersPath, [&](const ExchangePtr& ex) { kept = ex; });
        auto task = state().refreshStanding();
        QVERIFY(waitFor([&] { return bool(kept); }));
        // refreshStanding() is given no generation, unlike loadModerator(), yet must still notice
        // that it changed while the request was open and drop the entry for user 2.
        ++state().generation;
        kept->respond(HttpAnswer::json(Body{{"members", QJsonArray{Body{{"zulip_user_id", 2}}}}}));
        await(task);
        QVERIFY(state().memberStanding.isEmpty());
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestAppStateModeration)

}  // namespace test_app_state_moderation

#include "test_app_state_moderation.moc"
