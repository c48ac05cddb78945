// The play-together screen in the home screen over the loopback account
// service: the sessions tab with its cards and filters, the 60 s reload on the
// test clock, a given session opened after the first load, card requests with
// hostile ids, the details screen, the form, both other tabs, the banner, and
// a picture of each for the tour.
#include "data/app_log.h"
#include "support/test_main.h"
#include "ui/common/home_routes.h"
#include "ui/community/lfg_parts.h"
#include "ui/community/lfg_screen.h"
#include "ui/community/lfg_session.h"
#include "ui/community/lfg_tabs.h"
#include "ui/home_world.h"
#include "ui/kit/toast_host.h"
#include "ui/unrelated_changes.h"

#include <QAbstractButton>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeEdit>
#include <QWheelEvent>

#include <ctime>

namespace test_lfg_screen {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// The same path serves two purposes: GET reads both lists, and POST puts up a new session. The
// tests tell them apart by the method.
const QString lfg = QStringLiteral("/api/lfg");
constexpr qint64 hour = 3600000;

// Gives the names for the ids that the tests use as hosts and participants. Any id not listed here
// is called Brisko, so a new person needs a case of their own.
QString nameOf(qint64 id) {
    switch (id) {
        case ada:
            return QStringLiteral("Ada Lovelace");
        case mira:
            return QStringLiteral("Mira Chen");
        case tomas:
            return QStringLiteral("Tomas Varga");
        default:
            return QStringLiteral("Brisko");
    }
}

// Builds one session as the service would send it: on now, with 2 of 4 places taken and the host
// as the only listed participant. The id is a QJsonValue so that a test can send text where a
// number is usual. The fields in "more" go in last and replace a default of the same name as a
// whole, so nested objects aren't merged.
QJsonObject session(const QJsonValue& id, const QString& game, qint64 host, QJsonObject more = {}) {
    QJsonObject e{
        {"id", id},
        {"state", "recruiting"},
        {"kind", "session"},
        {"game", game},
        {"hosted", true},
        {"players", 2},
        {"capacity", 4},
        {"host", QJsonObject{{"id", host}, {"name", nameOf(host)}}},
        {"participants",
         QJsonArray{QJsonObject{{"id", host}, {"name", nameOf(host)}, {"state", "joined"}}}}};
    for (auto it = more.begin(); it != more.end(); ++it) e.insert(it.key(), it.value());
    return e;
}

// The home screen's world with an answer ready for what the play-together screens ask. A test
// changes the lists, calls serve() to put them into the answer, and then causes a reload, either
// with loadLfg() or by moving the test clock. After that it waits with until(), because the
// answers come over a real loopback connection. A route given again with on() takes the place of
// the earlier answer.
struct LfgWorld : HomeWorld {
    // JSON values are copied into the answer, so a change to either list stays unseen until
    // serve() has run again.
    QJsonArray sessions;
    QJsonArray openList;

    explicit LfgWorld(int width = 1100) : HomeWorld(width, 760) {
        // Starts and expiries are counted from the test clock, so the texts with distances and the
        // sorting into now and planned don't depend on the day the tests run.
        const qint64 now = f.clock.nowMs();
        // The three sessions cover different standings. The member has joined 41, which is on now
        // in a friend's group; has no part in 42, which is full, public and still to come; and
        // hosts 43, a weekly event that may be edited and has no limit on places. Several tests
        // count on these ids and roles.
        sessions = QJsonArray{
            session(41, "Minecraft: Vanilla SMP", mira,
                    {{"title", "Building the river bridge"},
                     {"voice", true},
                     {"beginners", true},
                     {"mine", "joined"},
                     {"host_is_friend", true},
                     {"voice_room",
                      QJsonObject{{"name", "zendrel-gaming-network-lounge"}, {"title", "Lounge"}}},
                     {"description", "Finishing the bridge, then a nether trip."},
                     {"has_join_info", true},
                     {"join_info", "smp.zendrel.test"}}),
            session(42, "Sea of Thieves", tomas,
                    {{"state", "full"},
                     {"hosted", false},
                     {"starts_at", now + 3 * hour},
                     {"capacity", 4},
                     {"players", 4},
                     {"interested", 1},
                     {"visibility", "public"},
                     {"url", "https://zendrel.test/lfg?s=42"}}),
            session(43, "DayZ", ada,
                    {{"state", "scheduled"},
                     {"kind", "event"},
                     {"starts_at", now + 50 * hour},
                     {"repeat", "weekly"},
                     {"can_edit", true},
                     {"mine", "joined"},
                     {"capacity", 0}}),
        };
        // The first entry is the member's own and the second a friend's. The tab counts both,
        // giving 2, while the banner leaves the own one out and gives 1.
        openList = QJsonArray{
            QJsonObject{{"game", "Valorant"},
                        {"note", "ranked"},
                        {"expires_at", now + 2 * hour},
                        {"visibility", "friends"},
                        {"mine", true},
                        {"user", QJsonObject{{"id", ada}, {"name", "Ada Lovelace"}}}},
            QJsonObject{{"game", "Helldivers 2"},
                        {"note", "Difficulty 7+"},
                        {"expires_at", now + 4 * hour},
                        {"friend", true},
                        {"user", QJsonObject{{"id", mira}, {"name", "Mira Chen"}}}},
        };
        serve();
        // The member has already said yes to request 7 and may decide it; request 8 is neither
        // theirs nor theirs to decide. The status "review" of 8 is not among the listed statuses.
        f.account.on("GET", QStringLiteral("/api/proposals"),
                     HttpAnswer::json(QJsonObject{
                         {"ok", true},
                         {"statuses", QJsonArray{"proposed", "gathering", "approved", "declined"}},
                         {"proposals",
                          QJsonArray{QJsonObject{{"id", 7},
                                                 {"game", "Valheim"},
                                                 {"status", "gathering"},
                                                 {"interested", 1},
                                                 {"modded", "vanilla"},
                                                 {"pvp", "pve"},
                                                 {"proposer", QJsonObject{{"name", "Quinn Hale"}}},
                                                 {"description", "A slow, cosy run."},
                                                 {"open", true},
                                                 {"mine", true},
                                                 {"can_decide", true}},
                                     QJsonObject{{"id", 8},
                                                 {"game", "Rust"},
                                                 {"status", "review"},
                                                 {"interested", 2},
                                                 {"modded", "modded"},
                                                 {"pvp", "pvp"},
                                                 {"staff_note", "Looking at hosting costs."},
                                                 {"open", true}}}}}));
        // Plain successes for the actions that tests press without caring about the answer. There
        // is none for 42, so a test that presses something there has to register its own.
        for (const char* path :
             {"/api/lfg/41/join", "/api/lfg/41/leave", "/api/lfg/43/cancel", "/api/lfg/43/complete",
              "/api/proposals/7/interest", "/api/proposals/8/interest"})
            f.account.on("POST", QLatin1String(path), HttpAnswer::json(QJsonObject{{"ok", true}}));
    }
    // Registers the list's answer from the present sessions and openList. It sends nothing to the
    // app by itself: the new lists arrive with the next GET.
    void serve() {
        f.account.on(
            "GET", lfg,
            HttpAnswer::json(QJsonObject{
                {"ok", true},
                {"sessions", sessions},
                {"open_to_play", openList},
                {"hosted",
                 QJsonArray{QJsonObject{{"name", "DayZ"}, {"server_slug", "dayz"}},
                            QJsonObject{{"name", "The Isle"}, {"server_slug", "the-isle"}}}},
                {"other", QJsonArray{QJsonObject{{"name", "Sea of Thieves"}},
                                     QJsonObject{{"name", "Valorant"}}}},
                {"me", QJsonObject{{"administrator", false}}}}));
    }
    void settleNet() {
        // The namespace has to be written out: the member drain() called next would otherwise hide
        // the free function of the same name. The free one works with the test clock.
        test::drain(&f.clock);
        drain();
    }
    // Waits for what a request leads to, then lets the screens follow.
    bool until(const std::function<bool()>& done) {
        // The result is kept so that the screens are brought up to date whether or not the
        // condition came true, and the caller decides what a false means.
        const bool ok = waitFor(done, f.clock);
        drain();
        return ok;
    }
    // Opens the screen on a tab, with a session to show on top if one is given, and returns it
    // after the first load. The result of the wait isn't checked, so tests with a failing load can
    // use this too. Details for a given session may appear later, so the callers wait for them.
    LfgScreen* open(std::optional<qint64> sessionId = std::nullopt, int tab = 0) {
        openLfg(home(), sessionId, tab);
        until([this] { return state().lfgLoaded; });
        settleNet();
        return find<LfgScreen>(QStringLiteral("lfg-screen"));
    }
    QString toast() {
        ToastHost* host = ToastHost::of(home());
        // Without a host the text is empty, the same as with no toast, so tests can compare with
        // QString() in both cases.
        return host ? host->currentText() : QString();
    }
    int loads() const { return int(f.account.requestsTo("GET", lfg).size()); }
    // Lists what the app asked the service to change, in the order it came in. In spite of the
    // name it takes PUT, PATCH and DELETE as well: whatever isn't a GET, apart from the login the
    // fixture causes.
    QStringList posted() const {
        QStringList out;
        for (const HttpRecord& r : f.account.requests()) {
            if (r.method != "GET" && r.path != AccountServiceDouble::loginPath)
                out.append(QString::fromLatin1(r.method) + u' ' + r.path);
        }
        return out;
    }
    QJsonObject lastBody(const QByteArray& method, const QString& path) const {
        const QList<HttpRecord> rs = f.account.requestsTo(method, path);
        // No request gives an empty object instead of failing here, so wait for the request first
        // when the body matters.
        return rs.isEmpty() ? QJsonObject() : rs.last().json().toObject();
    }
    QString textOf(const QString& key) const {
        auto* l = shown<QLabel>(key);
        // The marker makes a missing label fail a comparison with a readable text, and keeps it
        // apart from a label that is there and empty.
        return l ? l->text() : QStringLiteral("<none>");
    }
    QWidget* dialog() const { return topOverlay(); }
    // Looks for the button inside one widget, for dialogs that lie over the page. click() does
    // nothing on a disabled button, so without the second check a press that can't work would pass
    // unnoticed. A failed QVERIFY2 returns from this helper alone: the failure is recorded, but
    // the test that called it goes on to its next line.
    void clickIn(QWidget* root, const QString& key) {
        auto* b = root->findChild<QAbstractButton*>(key);
        QVERIFY2(b, qPrintable(key));
        QVERIFY2(b->isEnabled(), qPrintable(key + " is disabled"));
        b->click();
        drain();
    }
};

}  // namespace

// Every test builds an LfgWorld of its own, so requests, lists and open pages don't carry over
// from one to the next. The app's log is shared by the process, which matters to the test that
// counts its lines. Most tests follow one path: prepare the answers, open the screen, press
// something by its object name, wait, then check both the request that reached the service and
// what the screen shows.
class TestLfgScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        qputenv("TZ", "Europe/Berlin");
        tzset();
        useHomeTheme();
    }

    void sessionsTab() {
        LfgWorld w;
        LfgScreen* screen = w.open();
        QVERIFY(screen);
        QCOMPARE(w.mainNav()->currentName(), QStringLiteral("lfg"));
        QCOMPARE(screen->listedKeys(), (QStringList{"41", "42", "43"}));
        QCOMPARE(w.find<QAbstractButton>("lfg-tab-open")->text(),
                 QStringLiteral("Open to play · 2"));
        // Cards: who does what.
        QVERIFY(w.shown("lfg-leave-41"));
        QCOMPARE(w.textOf("lfg-mine-41"), QStringLiteral("YOU'RE IN"));
        QVERIFY(w.shown("lfg-interested-42"));
        // Session 42 is full, so its card offers interest in place of joining, as the details
        // screen does.
        QVERIFY(!w.shown("lfg-join-42"));
        QCOMPARE(w.textOf("lfg-mine-43"), QStringLiteral("YOU'RE HOSTING"));
        // The host of 43 is in it too, but a host has no Leave button.
        QVERIFY(!w.shown("lfg-leave-43"));
        // Everything after the places comes from the entry's flags: the host's name, "voice" and
        // "beginners". Session 43 below has a capacity of 0, so its line counts players without a
        // limit.
        QCOMPARE(w.textOf("lfg-places-41"),
                 QStringLiteral(
                     "2 of 4 players · hosted by Mira Chen · voice chat · beginners welcome"));
        QCOMPARE(w.textOf("lfg-places-43"), QStringLiteral("2 playing · hosted by you"));
        QCOMPARE(w.textOf("lfg-when-41"), QStringLiteral("Playing now"));
        // The card writes the state's label in capitals, "Full" becoming "FULL".
        QCOMPARE(w.textOf("lfg-state-42"), QStringLiteral("FULL"));
        QVERIFY(w.save(QStringLiteral("lfg_sessions")));

        w.click("lfg-filter-events");
        QCOMPARE(screen->listedKeys(), (QStringList{"43"}));
        w.click("lfg-filter-now");
        // Session 42 isn't on now although nobody can join it: it starts in three hours and its
        // state is "full".
        QCOMPARE(screen->listedKeys(), (QStringList{"41"}));
        // The "now" filter is still chosen when the empty list arrives, which brings the text
        // about the filter. With "all" chosen the same empty list gets another text, because no
        // filter can be the cause then.
        w.sessions = {};
        w.serve();
        w.state().loadLfg();
        QVERIFY(w.until([&] { return w.state().lfgSessions.isEmpty(); }));
        QCOMPARE(w.textOf("lfg-empty"), QStringLiteral("Nothing here for that filter."));
        w.click("lfg-filter-all");
        QVERIFY(w.textOf("lfg-empty").startsWith(QStringLiteral("Nothing is on right now.")));
        QVERIFY(w.save(QStringLiteral("lfg_sessions_empty")));
    }

    // Two kinds of failure look different. A 500 shows the service's own words and must not claim
    // that the list is empty. A 404 means the service doesn't offer the feature: lfgOff is set,
    // and the notice takes the place of the tabs.
    void failedLoadAndSwitchedOff() {
        LfgWorld w;
        w.f.account.on(
            "GET", lfg,
            HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "Busy, try later."}}, 500));
        w.open();
        QCOMPARE(w.textOf("lfg-error"), QStringLiteral("Busy, try later."));
        QVERIFY(!w.shown("lfg-empty"));
        w.f.account.on("GET", lfg,
                       HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "no"}}, 404));
        w.state().loadLfg();
        QVERIFY(w.until([&] { return w.state().lfgOff; }));
        QVERIFY(w.shown("lfg-unavailable"));
        QVERIFY(!w.shown("lfg-tab-sessions"));
        QVERIFY(w.save(QStringLiteral("lfg_unavailable")));
    }

    // The times add up: 59 s brings no request, one second more makes 60 and brings the second
    // load, and another minute the third.
    void reloadsEveryMinute() {
        LfgWorld w;
        w.open();
        QCOMPARE(w.loads(), 1);
        w.f.clock.advance(59000);
        w.settleNet();
        QCOMPARE(w.loads(), 1);
        w.f.clock.advance(1000);
        // Each reload is awaited before the clock moves on, so that two of them can't run into one
        // another and spoil the count.
        QVERIFY(w.until([&] { return w.loads() == 2; }));
        w.f.clock.advance(60000);
        QVERIFY(w.until([&] { return w.loads() == 3; }));
        // Closed, the screen asks no more.
        w.mainNav()->popUntilFirst();
        // Lets the closed page go before the clock moves. Three minutes would bring three more
        // loads if its timer were still running.
        w.settleNet();
        w.f.clock.advance(180000);
        w.settleNet();
        QCOMPARE(w.loads(), 3);
    }

    void givenSession_data() {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<bool>("opened");
        // Session 99 is in none of the lists, which the screen can tell only after the first load;
        // it then says so in a toast and opens nothing.
        QTest::newRow("listed") << qint64(42) << true;
        QTest::newRow("over") << qint64(99) << false;
    }
    void givenSession() {
        QFETCH(qint64, id);
        QFETCH(bool, opened);
        LfgWorld w;
        w.open(id);
        // Either result ends the wait. Waiting for the details alone would use up the whole
        // waiting time in the row where they never come.
        QVERIFY(w.until([&] { return w.shown("lfg-session-screen") || !w.toast().isEmpty(); }));
        auto* details = w.shown<LfgSessionScreen>("lfg-session-screen");
        QCOMPARE(details != nullptr, opened);
        if (opened) QCOMPARE(details->sessionId(), id);
        QCOMPARE(w.toast(), opened ? QString() : QStringLiteral("That session is over."));
    }

    // An id that came from the service goes into the path as one segment.
    void hostileIdStaysInItsSegment() {
        LfgWorld w;
        // The id is text that would lead to another path if it were joined in unchanged.
        w.sessions = {session("1/../../mod/actions", "Chess", mira)};
        w.serve();
        // The double matches routes on the decoded path.
        const QString decoded = QStringLiteral("/api/lfg/1/../../mod/actions/join");
        w.f.account.on("POST", decoded, HttpAnswer::json(QJsonObject{{"ok", true}}));
        w.open();
        // The card's name ends in the id read as a number, which is 0 for a text like this one.
        // The request has to use the text as it came, which is what the rest of the test checks.
        w.click("lfg-join-0");
        QVERIFY(w.until([&] { return !w.f.account.requestsTo("POST", decoded).isEmpty(); }));
        QStringList joins;
        // targets() holds the paths as they were sent, still encoded, whereas the match above is
        // made on the decoded path and couldn't tell one segment from several. Anything with
        // "/mod/" is collected too, so a request that left its place would show up in the
        // comparison.
        for (const QString& t : w.f.account.targets()) {
            if (t.endsWith(QLatin1String("/join")) || t.contains(QLatin1String("/mod/")))
                joins << t;
        }
        QCOMPARE(joins, (QStringList{"/api/lfg/1%2F..%2F..%2Fmod%2Factions/join"}));
        QCOMPARE(w.lastBody("POST", decoded), (QJsonObject{{"state", "joined"}}));
    }

    // An id of dots alone can be no segment: the press says so, and nothing
    // is sent.
    void dotIdsAreNotSent_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("proposal");  // else a session
        QTest::newRow("a session's dot") << "." << false;
        QTest::newRow("a session's dots") << ".." << false;
        QTest::newRow("a game request's dots") << ".." << true;
    }
    void dotIdsAreNotSent() {
        QFETCH(QString, id);
        QFETCH(bool, proposal);
        LfgWorld w;
        if (proposal) {
            // Only the request's id matters here, so the list is replaced by a single open entry
            // with little else in it.
            w.f.account.on("GET", QStringLiteral("/api/proposals"),
                           HttpAnswer::json(QJsonObject{
                               {"ok", true},
                               {"proposals", QJsonArray{QJsonObject{{"id", id},
                                                                    {"game", "Valheim"},
                                                                    {"status", "gathering"},
                                                                    {"open", true}}}}}));
            w.open(std::nullopt, 2);
            auto* tab = w.find<_RequestsTab>("lfg-requests-tab");
            QVERIFY(tab);
            QVERIFY(w.until([&] { return tab->requests().has_value(); }));
            // Game requests put their id into the button's name as it stands; the session's card
            // below uses the number instead, which is 0 for dots.
            w.click("lfg-request-interest-" + id);
        } else {
            w.sessions = {session(id, "Chess", mira)};
            w.serve();
            w.open();
            w.click("lfg-join-0");
        }
        QVERIFY(w.until([&] { return !w.toast().isEmpty(); }));
        // These are the words of the exception that building the path throws. The press has to
        // catch it and show it, or the button would seem to do nothing.
        QCOMPARE(w.toast(), QStringLiteral("Invalid argument(s): not an id: \"%1\"").arg(id));
        QCOMPARE(w.posted(), QStringList());
    }

    // A session sent with its id as text is found by its card's Details.
    void textIdOpensItsDetails() {
        LfgWorld w;
        // The id 41 comes as a string. Card, details and sessionId() all have to treat it as the
        // number 41, or the details would open and find no session to show.
        w.sessions = {session("41", "Chess", mira, {{"description", "Blitz, then a long one."}})};
        w.serve();
        w.open();
        w.click("lfg-details-41");
        QVERIFY(w.until([&] { return w.shown("lfg-session-screen") != nullptr; }));
        QVERIFY(!w.shown("lfg-gone"));
        QVERIFY(w.shown("lfg-session-content"));
        QCOMPARE(w.shown<LfgSessionScreen>("lfg-session-screen")->sessionId(), 41);
    }

    // The lists are read once for each answer: rebuilds, resizes and reloads
    // that bring the same lists name an odd field in the log once.
    void oddFieldsAreLoggedOncePerAnswer() {
        LfgWorld w;
        // One odd entry for each list: a session without its game, and someone open to play whose
        // "user" is a number instead of an object.
        QJsonObject noGame = session(44, "", ada);
        noGame.remove(QStringLiteral("game"));
        w.sessions.append(noGame);
        QJsonObject noUser{{"game", "Tetris"}, {"user", 7}};
        w.openList.append(noUser);
        w.serve();
        // The log belongs to the process and may hold lines from earlier tests, which would be
        // counted too.
        AppLog::instance().clear();
        // Counts in the whole log, so the numbers below are totals since it was cleared, not new
        // lines since the last check.
        const auto warned = [] {
            return AppLog::instance().text().count(QStringLiteral("read as defaults"));
        };
        w.open();
        // The sessions now; the people open to play once their tab shows.
        QCOMPARE(warned(), 1);
        // Each width lays the cards out anew, which must not read the lists again.
        for (int width : {900, 1200, 1000}) {
            w.resize(width, 760);
            w.drain();
        }
        w.click("lfg-filter-now");
        w.click("lfg-filter-all");
        // Showing this tab reads its list for the first time and brings the second line. Going
        // back to the sessions, the change to something unrelated and the reload with equal lists
        // must add none.
        w.click("lfg-tab-open");
        w.click("lfg-tab-sessions");
        // A change of state that has nothing to do with sessions, to make listeners run without
        // any new list.
        w.state().setMyShowcase({});
        w.drain();
        w.f.clock.advance(60000);
        QVERIFY(w.until([&] { return w.loads() == 2; }));
        w.settleNet();
        QCOMPARE(warned(), 2);
        // Another answer is read, and told, once more.
        w.sessions = {noGame};
        w.serve();
        w.f.clock.advance(60000);
        QVERIFY(w.until([&] { return w.loads() == 3; }));
        w.settleNet();
        // The sessions differ from before and are read again, so their odd field is named once
        // more. The people open to play are unchanged and stay silent, which makes it 3 and not 4.
        QCOMPARE(warned(), 3);
        QVERIFY2(
            AppLog::instance().text().contains("lfg sessions: read as defaults: game (missing)"),
            qPrintable(AppLog::instance().text()));
    }

    // Both ways in use the join path, and the body's "state" says which is meant. After a refusal
    // the button has to be usable again, or the member would be stuck until the next rebuild.
    void cardRequestFailureToasts() {
        LfgWorld w;
        w.f.account.on("POST", QStringLiteral("/api/lfg/42/join"),
                       HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "It's full."}}, 409));
        w.open();
        w.click("lfg-interested-42");
        QVERIFY(w.until([&] { return !w.toast().isEmpty(); }));
        QCOMPARE(w.lastBody("POST", "/api/lfg/42/join"), (QJsonObject{{"state", "interested"}}));
        QCOMPARE(w.toast(), QStringLiteral("It's full."));
        QVERIFY(w.shown<QPushButton>("lfg-interested-42")->isEnabled());
    }

    void details() {
        LfgWorld w;
        // Friends are set in the state directly. The invite dialog offers them minus those who are
        // already in the session.
        w.state().friends.friends = {Friend{mira, "Mira Chen"}, Friend{brisko, "Brisko"},
                                     Friend{tomas, "Tomas Varga"}};
        w.open();
        w.click("lfg-details-41");
        auto* screen = w.shown<LfgSessionScreen>("lfg-session-screen");
        QVERIFY(screen);
        QCOMPARE(w.textOf("lfg-join-info-text"), QStringLiteral("smp.zendrel.test"));
        QVERIFY(w.shown("lfg-voice"));
        QVERIFY(w.shown("lfg-person-3"));
        // Session 41 comes without "can_edit", so the member sees no way to change it.
        QVERIFY(!w.shown("lfg-edit"));
        QVERIFY(w.save(QStringLiteral("lfg_details")));

        // Invite: Mira is in it already; the others can be ticked.
        w.f.account.on("POST", QStringLiteral("/api/lfg/41/invite"),
                       HttpAnswer::json(QJsonObject{{"ok", true}, {"invited", QJsonArray{4}}}));
        w.click("lfg-invite");
        QWidget* dialog = w.dialog();
        QVERIFY(dialog);
        QVERIFY(!dialog->findChild<QWidget*>("lfg-invite-3"));
        QVERIFY(!dialog->findChild<QPushButton*>("lfg-invite-send")->isEnabled());
        // Tomas, 4, is ticked before Brisko, 2, although the friends list has them the other way
        // round. The request below carries them as 4, 2, in the order they were ticked.
        dialog->findChild<QCheckBox*>("lfg-invite-4")->setChecked(true);
        dialog->findChild<QCheckBox*>("lfg-invite-2")->setChecked(true);
        QVERIFY(w.save(QStringLiteral("lfg_invite")));
        w.clickIn(dialog, "lfg-invite-send");
        QVERIFY(w.until([&] { return !w.toast().isEmpty(); }));
        QCOMPARE(w.lastBody("POST", "/api/lfg/41/invite"),
                 (QJsonObject{{"user_ids", QJsonArray{4, 2}}}));
        QCOMPARE(w.toast(), QStringLiteral("Invited 1 friend."));
    }

    // A planned session's countdown changes its text in place: the page
    // around it, and what the user holds in it, stay.
    void countdownChangesInPlace() {
        LfgWorld w;
        // Ten minutes ahead, so each reload of the next three minutes changes the countdown. The
        // address to join gives the page a text in which something can be selected.
        w.sessions.append(session(44, "Rust", mira,
                                  {{"state", "scheduled"},
                                   {"starts_at", w.f.clock.nowMs() + 10 * 60000},
                                   {"mine", "joined"},
                                   {"has_join_info", true},
                                   {"join_info", "rust.zendrel.test"}}));
        w.serve();
        w.open();
        w.click("lfg-details-44");
        QVERIFY(w.shown<LfgSessionScreen>("lfg-session-screen"));
        QVERIFY(w.textOf("lfg-when").endsWith(QStringLiteral(" · in 10 min")));
        // A QPointer turns null when its widget is deleted, so these show later whether the page
        // was rebuilt even if a new one looks the same.
        const QPointer<QWidget> content = w.shown("lfg-session-content");
        const QPointer<QLabel> info = w.shown<QLabel>("lfg-join-info-text");
        // A rebuilt or rewritten label would lose this selection, and so would someone just
        // copying the address.
        info->setSelection(0, 4);
        QVERIFY(info->hasSelectedText());
        const QPointer<QWidget> channel = w.shown("lfg-channel");
        channel->setFocus();

        for (int minute = 1; minute <= 3; ++minute) {
            // The count is taken before the clock moves, and any higher one will do for the wait.
            // After 1, 2 and 3 minutes the text has to read 9, 8 and 7.
            const int loads = w.loads();
            w.f.clock.advance(60000);
            QVERIFY(w.until([&] { return w.loads() > loads; }));
            // The text follows the reload's answer, however long loopback takes.
            const QString left = QStringLiteral(" · in %1 min").arg(10 - minute);
            QVERIFY(w.until([&] { return w.textOf("lfg-when").endsWith(left); }));
        }
        QVERIFY(content && content->isVisible());
        QVERIFY(info && info->hasSelectedText());
        QVERIFY(w.save(QStringLiteral("lfg_details_countdown")));
        QVERIFY(channel);
        // Asks the window which of its widgets has the focus, because hasFocus() would also need
        // the window to be the active one.
        QCOMPARE(channel->window()->focusWidget(), channel.data());
    }

    void holdsSurviveFiftyChanges_data() {
        QTest::addColumn<bool>("details");
        QTest::newRow("sessions: Leave held") << false;
        QTest::newRow("session details: Leave held") << true;
    }
    void holdsSurviveFiftyChanges() {
        QFETCH(bool, details);
        LfgWorld w;
        w.open();
        if (details) w.click("lfg-details-41");
        const QPointer<QWidget> leave = w.shown(details ? "lfg-leave" : "lfg-leave-41");
        QVERIFY(leave);
        // The button is held down across the changes. A click needs press and release on the same
        // widget, so replacing the button in between would swallow it without any error.
        QTest::mousePress(leave, Qt::LeftButton, {}, middle(leave));

        // Fifty changes that touch the community, session and people aspects the screens listen
        // to, but nothing that these screens show.
        unrelatedChanges(w.f, 50, QStringLiteral("clips"), mira, tomas, brisko,
                         aspect::community | aspect::session | aspect::people);
        QVERIFY(leave && leave->isVisible());
        QTest::mouseRelease(leave, Qt::LeftButton, {}, middle(leave));
        // The request proves that the release still counted as a click; a button that is merely
        // visible wouldn't show that.
        QVERIFY(w.until([&] { return w.posted().contains("POST /api/lfg/41/leave"); }));
    }

    // The counterpart of the test before: screens that pass over unrelated changes must still
    // follow the ones that concern them, a new card in the list or a new person in open details.
    void screensShowWhatConcernsThem_data() {
        QTest::addColumn<bool>("details");
        QTest::newRow("sessions: a new session") << false;
        QTest::newRow("session details: someone joins") << true;
    }
    void screensShowWhatConcernsThem() {
        QFETCH(bool, details);
        LfgWorld w;
        w.open();
        if (details) {
            w.click("lfg-details-41");
            QVERIFY(!w.shown("lfg-person-4"));
            // JSON values are copies, so the changed list of people has to be put back into the
            // session, and the session back into the array, before serve() can send it.
            QJsonObject bridge = w.sessions[0].toObject();
            QJsonArray people = bridge.value("participants").toArray();
            people.append(QJsonObject{{"id", tomas}, {"name", nameOf(tomas)}, {"state", "joined"}});
            bridge.insert("participants", people);
            w.sessions[0] = bridge;
        } else {
            QVERIFY(!w.shown("lfg-details-44"));
            w.sessions.append(session(44, "Valheim", tomas));
        }
        w.serve();
        w.state().loadLfg();
        const QString key = details ? "lfg-person-4" : "lfg-details-44";
        QVERIFY2(w.until([&] { return w.shown(key) != nullptr; }), qPrintable(key));
    }

    // The press on cancel only opens a question, and the request goes out after the yes. Once the
    // service agrees, the details close by themselves and the list is on top again. The list of
    // requests shows that exactly one was sent.
    void hostCancels() {
        LfgWorld w;
        w.open(43);
        QVERIFY(w.until([&] { return w.shown("lfg-session-screen"); }));
        QCOMPARE(w.textOf("lfg-manage-heading"), QStringLiteral("YOUR SESSION"));
        QVERIFY(w.shown("lfg-complete"));
        QVERIFY(w.save(QStringLiteral("lfg_details_host")));
        w.click("lfg-cancel");
        QWidget* confirm = w.dialog();
        QVERIFY(confirm);
        w.clickIn(confirm, "confirm-yes");
        QVERIFY(w.until([&] { return !w.shown("lfg-session-screen"); }));
        QCOMPARE(w.posted(), (QStringList{"POST /api/lfg/43/cancel"}));
        QVERIFY(!w.shown("lfg-session-screen"));
        QCOMPARE(w.mainNav()->currentName(), QStringLiteral("lfg"));
    }

    void formChecksPlacesAndSends() {
        LfgWorld w;
        w.f.account.on("POST", lfg, HttpAnswer::json(QJsonObject{{"ok", true}, {"id", 50}}));
        w.open();
        w.click("lfg-new");
        auto* form = w.shown<LfgEditScreen>("lfg-form-screen");
        QVERIFY(form);
        // An untouched form names the first thing missing and stays open. Typed mistakes are found
        // before anything is sent, as the empty request list further down shows.
        w.click("lfg-save");
        QCOMPARE(w.textOf("lfg-form-error"), QStringLiteral("Pick a game, or type one."));
        w.click("lfg-game-DayZ");
        // Choosing one of the hosted games brings its server's slug along, which is sent beside
        // the name.
        QCOMPARE(form->chosenSlug(), std::optional<QString>("dayz"));
        w.click("lfg-when-tonight");
        w.click("lfg-more");
        QVERIFY(w.save(QStringLiteral("lfg_form")));
        // A word for the places has to stop the sending. Reading it as 0 would quietly put up a
        // session without a limit.
        w.shown<QLineEdit>("lfg-capacity")->setText(QStringLiteral("four"));
        w.click("lfg-save");
        QVERIFY(w.shown("lfg-capacity-error"));
        QVERIFY(w.f.account.requestsTo("POST", lfg).isEmpty());
        QVERIFY(w.save(QStringLiteral("lfg_form_places_error")));
        w.shown<QLineEdit>("lfg-capacity")->setText(QStringLiteral(" 4 "));
        w.shown<QLineEdit>("lfg-title")->setText(QStringLiteral("  Convoy night "));
        w.click("lfg-save");
        QVERIFY(w.until([&] { return !w.toast().isEmpty(); }));
        const QJsonObject body = w.lastBody("POST", lfg);
        // All 15 fields that lfgFormFields lists are sent, also those nobody touched; the
        // duration, for one, goes out as null.
        QCOMPARE(body.size(), 15);
        QCOMPARE(body.value("game"), QJsonValue("DayZ"));
        QCOMPARE(body.value("server_slug"), QJsonValue("dayz"));
        QCOMPARE(body.value("capacity"), QJsonValue(4));
        QCOMPARE(body.value("title"), QJsonValue("Convoy night"));
        // The test clock has not moved, so asking lfgTonight again gives the moment the button
        // chose.
        QCOMPARE(body.value("starts_at").toInteger(), lfgTonight(w.f.clock.nowMs()));
        QCOMPARE(body.value("duration_min"), QJsonValue());
        QCOMPARE(w.toast(),
                 QStringLiteral("It's up. It shows in the looking-for-group channel too."));
        QVERIFY(!w.shown("lfg-form-screen"));
    }

    void formChanges() {
        LfgWorld w;
        w.f.account.on("PATCH", QStringLiteral("/api/lfg/43"),
                       HttpAnswer::json(QJsonObject{{"ok", true}}));
        // Session 43 gets details the form has to carry through untouched, among them a voice room
        // that is not among those the other sessions name.
        QJsonObject e = w.sessions.at(2).toObject();
        e.insert("server_slug", "dayz");
        e.insert("duration_min", 90);
        e.insert("voice_room", QJsonObject{{"name", "gone-room"}, {"title", "Gone"}});
        w.sessions.replace(2, e);
        w.serve();
        w.open(43);
        QVERIFY(w.until([&] { return w.shown("lfg-session-screen"); }));
        w.click("lfg-edit");
        auto* form = w.shown<LfgEditScreen>("lfg-form-screen");
        QVERIFY(form);
        // A session with a start opens in the "set" mode, with its time shown, so that saving
        // keeps the start.
        QCOMPARE(form->mode(), QStringLiteral("set"));
        QVERIFY(w.shown("lfg-when-text"));
        QVERIFY(w.save(QStringLiteral("lfg_form_change")));
        // Nothing is edited before saving. The body has to give back what the session had: losing
        // the 90 minutes, the room or the weekly repeat would change a session that someone only
        // looked at.
        w.click("lfg-save");
        QVERIFY(w.until([&] { return !w.toast().isEmpty(); }));
        const QJsonObject body = w.lastBody("PATCH", "/api/lfg/43");
        QCOMPARE(body.value("duration_min"), QJsonValue(90));
        QCOMPARE(body.value("voice_room"), QJsonValue("gone-room"));
        QCOMPARE(body.value("voice"), QJsonValue(true));
        QCOMPARE(body.value("repeat"), QJsonValue("weekly"));
        QCOMPARE(body.value("kind"), QJsonValue("event"));
        QCOMPARE(w.toast(), QStringLiteral("Saved."));
    }

    void openTheChannel() {
        LfgWorld w;
        w.open();
        w.click("lfg-open-channel");
        // The narrow may be absent or no channel at first, so both are checked before the topic is
        // read.
        QVERIFY(w.until([&] {
            return w.state().narrow.has_value() && w.state().narrow->channel() &&
                   w.state().narrow->channel()->topic == QStringLiteral("looking-for-group");
        }));
        // The screen has to leave the stack, or the chat would open underneath it and stay
        // covered.
        QVERIFY(!w.mainNav()->hasRoute(QStringLiteral("lfg")));
    }

    void pickingATime() {
        LfgWorld w;
        w.open();
        w.click("lfg-new");
        auto* form = w.shown<LfgEditScreen>("lfg-form-screen");
        QVERIFY(form);
        w.click("lfg-when-pick");
        QWidget* day = w.dialog();
        QVERIFY(day && day->findChild<QWidget*>("lfg-date-dialog"));
        auto* calendar = day->findChild<QCalendarWidget*>("lfg-date");
        // Today comes from the test clock and in local time; the machine's date would be another
        // day. The calendar offers today and the 90 days after it.
        const QDate today = QDateTime::fromMSecsSinceEpoch(w.f.clock.nowMs(), Qt::LocalTime).date();
        QCOMPARE(calendar->minimumDate(), today);
        QCOMPARE(calendar->maximumDate(), today.addDays(90));
        calendar->setSelectedDate(today.addDays(2));
        w.clickIn(day, "lfg-date-ok");
        // The question for the time replaces the one for the day, so the wait looks for the new
        // content and not just for any dialog on top.
        QVERIFY(w.until(
            [&] { return w.dialog() && w.dialog()->findChild<QWidget*>("lfg-time-dialog"); }));
        QWidget* time = w.dialog();
        time->findChild<QTimeEdit*>("lfg-time")->setTime(QTime(21, 30));
        w.clickIn(time, "lfg-time-ok");
        QVERIFY(w.until([&] { return form->mode() == QStringLiteral("set"); }));
        // The form joins the two answers as local time: the day after tomorrow at 21:30 in Berlin.
        // The button then shows that time in place of its usual words.
        QCOMPARE(form->start(),
                 QDateTime(today.addDays(2), QTime(21, 30), Qt::LocalTime).toMSecsSinceEpoch());
        QCOMPARE(w.shown<QPushButton>("lfg-when-pick")->text(), lfgTime(*form->start()));
        // "Now" takes the start away again.
        w.click("lfg-when-now");
        // The start is really gone and not just hidden, so a save now would put up a session that
        // is on now.
        QVERIFY(!form->start());
        QVERIFY(!w.shown("lfg-when-text"));
    }

    void openToPlayTab() {
        LfgWorld w;
        w.f.account.on("DELETE", QStringLiteral("/api/lfg/open"),
                       HttpAnswer::json(QJsonObject{{"ok", true}}));
        w.f.account.on("PUT", QStringLiteral("/api/lfg/open"),
                       HttpAnswer::json(QJsonObject{{"ok", true}}));
        w.open(std::nullopt, 1);
        // The own entry is named by its game, others by user id and game. The friend's contains a
        // blank, since the game's name goes in unchanged.
        QVERIFY(w.shown("lfg-open-mine-Valorant"));
        QVERIFY(w.shown("lfg-open-3-Helldivers 2"));
        QVERIFY(!w.shown("lfg-open-empty"));
        QVERIFY(w.save(QStringLiteral("lfg_open")));
        w.click("lfg-open-remove-Valorant");
        QVERIFY(
            w.until([&] { return !w.f.account.requestsTo("DELETE", "/api/lfg/open").isEmpty(); }));
        // Waits until the tab has finished with the removal, so that adding starts on a tab that
        // takes presses again.
        QVERIFY(w.until([&] {
            return w.find<_OpenToPlayTab>("lfg-open-tab")->isEnabled() &&
                   !w.find<_OpenToPlayTab>("lfg-open-tab")->busy();
        }));
        QCOMPARE(w.lastBody("DELETE", "/api/lfg/open"), (QJsonObject{{"game", "Valorant"}}));

        // Adding: the picker, then the dialog untouched.
        w.click("lfg-open-add");
        QWidget* picker = w.dialog();
        QVERIFY(picker);
        QVERIFY(picker->findChild<QWidget*>("lfg-pick-DayZ"));
        // Blanks alone are no game: the picker stays, and the same widget is still on top.
        picker->findChild<QLineEdit*>("lfg-pick-other")->setText(QStringLiteral("   "));
        w.clickIn(picker, "lfg-pick-ok");
        QCOMPARE(w.dialog(), picker);
        picker->findChild<QLineEdit*>("lfg-pick-other")->setText(QStringLiteral("  Apex Legends "));
        w.clickIn(picker, "lfg-pick-ok");
        QVERIFY(w.until(
            [&] { return w.dialog() && w.dialog()->findChild<QWidget*>("lfg-open-dialog"); }));
        QWidget* add = w.dialog();
        QVERIFY(add);
        QVERIFY(add->findChild<QWidget*>("lfg-open-dialog"));
        QVERIFY(w.save(QStringLiteral("lfg_open_dialog")));
        w.clickIn(add, "lfg-open-save");
        QVERIFY(w.until([&] { return !w.f.account.requestsTo("PUT", "/api/lfg/open").isEmpty(); }));
        // Saved untouched, the dialog sends its defaults, 4 hours and all members, together with
        // the trimmed name from the picker.
        QCOMPARE(
            w.lastBody("PUT", "/api/lfg/open"),
            (QJsonObject{
                {"game", "Apex Legends"}, {"note", ""}, {"hours", 4}, {"visibility", "members"}}));
    }

    void requestsTab() {
        LfgWorld w;
        w.open(std::nullopt, 2);
        auto* tab = w.find<_RequestsTab>("lfg-requests-tab");
        QVERIFY(tab);
        QVERIFY(w.until([&] { return tab->requests().has_value(); }));
        QCOMPARE(w.textOf("lfg-request-line-7"),
                 QStringLiteral("1 person would play · vanilla · PvE · asked by Quinn Hale"));
        QVERIFY(w.shown("lfg-request-decide-7"));
        // Deciding goes by "can_decide" for each request, so one list can hold both kinds.
        QVERIFY(!w.shown("lfg-request-decide-8"));
        QCOMPARE(w.shown<QPushButton>("lfg-request-interest-8")->text(),
                 QStringLiteral("I'd play this"));
        QVERIFY(w.save(QStringLiteral("lfg_requests")));
        const int loads = int(w.f.account.requestsTo("GET", "/api/proposals").size());
        w.click("lfg-request-interest-7");
        QVERIFY(w.until([&] {
            // A successful press loads the list again, once. Waiting for busy to end as well makes
            // sure that the answer has been taken in.
            return int(w.f.account.requestsTo("GET", "/api/proposals").size()) == loads + 1 &&
                   !tab->busy();
        }));
        // The member's name is on request 7 already, so the press takes it away and sends false.
        QCOMPARE(w.lastBody("POST", "/api/proposals/7/interest"), (QJsonObject{{"on", false}}));
        QCOMPARE(w.toast(), QString());
        QCOMPARE(int(w.f.account.requestsTo("GET", "/api/proposals").size()), loads + 1);

        // Asking, where someone had asked already; a word for players sends null.
        w.f.account.on("POST", QStringLiteral("/api/proposals"),
                       HttpAnswer::json(QJsonObject{{"ok", true}, {"existing", true}}));
        w.click("lfg-request-new");
        QWidget* dialog = w.dialog();
        QVERIFY(dialog);
        dialog->findChild<QLineEdit*>("lfg-request-game")->setText(QStringLiteral(" Valheim "));
        // The number of players is optional, so a word there doesn't stop the request: it goes out
        // with null. The form for sessions is stricter about its places.
        dialog->findChild<QLineEdit*>("lfg-request-players")->setText(QStringLiteral("lots"));
        w.clickIn(dialog, "lfg-request-modded-vanilla");
        QVERIFY(w.save(QStringLiteral("lfg_request_dialog")));
        w.clickIn(dialog, "lfg-request-send");
        QVERIFY(w.until([&] { return !w.toast().isEmpty(); }));
        QCOMPARE(w.lastBody("POST", "/api/proposals"), (QJsonObject{{"game", "Valheim"},
                                                                    {"modded", "vanilla"},
                                                                    {"pvp", "either"},
                                                                    {"players", QJsonValue()},
                                                                    {"description", ""}}));
        QCOMPARE(w.toast(), QStringLiteral("Someone had asked already: your name is on it now."));
    }

    // Both dialogs stay up until the service took what they send: refused or
    // failed, they keep everything typed and chosen with the words why, and
    // the next try goes out and closes them.
    void aDialogKeepsWhatWasTypedUntilTheServiceTookIt_data() {
        QTest::addColumn<bool>("ask");
        QTest::newRow("ask for a game, refused") << true;
        QTest::newRow("open to play, failed") << false;
    }
    void aDialogKeepsWhatWasTypedUntilTheServiceTookIt() {
        QFETCH(bool, ask);
        LfgWorld w;
        // The rows use different dialogs and different kinds of failure: asking is refused with
        // 400, the other fails with 500. What is expected of the dialog is the same for both.
        const QByteArray method = ask ? "POST" : "PUT";
        const QString path =
            ask ? QStringLiteral("/api/proposals") : QStringLiteral("/api/lfg/open");
        const QString why =
            ask ? QStringLiteral("Say which game.") : QStringLiteral("Down for a moment.");
        w.f.account.on(
            method, path,
            HttpAnswer::json(QJsonObject{{"ok", false}, {"error", why}}, ask ? 400 : 500));
        w.open(std::nullopt, ask ? 2 : 1);
        // Long on purpose, so that a text cut short anywhere between the field and the second
        // request would show.
        const QString about = QString(600, u'x');
        QWidget* dialog = nullptr;
        if (ask) {
            QVERIFY(w.until(
                [&] { return w.find<_RequestsTab>("lfg-requests-tab")->requests().has_value(); }));
            w.click("lfg-request-new");
            dialog = w.dialog();
            QVERIFY(dialog);
            dialog->findChild<QLineEdit*>("lfg-request-players")->setText(QStringLiteral("4"));
            dialog->findChild<QPlainTextEdit*>("lfg-request-about")->setPlainText(about);
            w.clickIn(dialog, "lfg-request-modded-modded");
            // The game is left empty. The dialog sends it all the same and leaves the refusal to
            // the service, whose words it then shows.
            w.clickIn(dialog, "lfg-request-send");
        } else {
            w.click("lfg-open-add");
            QWidget* picker = w.dialog();
            QVERIFY(picker);
            picker->findChild<QLineEdit*>("lfg-pick-other")
                ->setText(QStringLiteral("Apex Legends"));
            w.clickIn(picker, "lfg-pick-ok");
            QVERIFY(w.until(
                [&] { return w.dialog() && w.dialog()->findChild<QWidget*>("lfg-open-dialog"); }));
            dialog = w.dialog();
            dialog->findChild<QLineEdit*>("lfg-open-note")->setText(QStringLiteral("ranked"));
            w.clickIn(dialog, "lfg-open-hours-8");
            w.clickIn(dialog, "lfg-open-friends");
            w.clickIn(dialog, "lfg-open-save");
        }
        const QString errorKey = ask ? QStringLiteral("lfg-request-dialog-error")
                                     : QStringLiteral("lfg-open-dialog-error");
        // The label may exist before there is an error, so the wait asks for it to be visible.
        QVERIFY(w.until([&] {
            auto* e = dialog->findChild<QLabel*>(errorKey);
            return e && e->isVisible();
        }));
        QCOMPARE(w.dialog(), dialog);
        QCOMPARE(dialog->findChild<QLabel*>(errorKey)->text(), why);
        QCOMPARE(w.toast(), QString());
        // One request so far: the failure must not make the dialog try again by itself.
        QCOMPARE(w.f.account.requestsTo(method, path).size(), 1);
        if (ask) {
            QCOMPARE(dialog->findChild<QPlainTextEdit*>("lfg-request-about")->toPlainText(), about);
            QCOMPARE(dialog->findChild<QLineEdit*>("lfg-request-players")->text(), "4");
            QVERIFY(dialog->findChild<QPushButton*>("lfg-request-modded-modded")->isChecked());
            // The button has its usual word back, so the next try can be pressed.
            QCOMPARE(dialog->findChild<QPushButton*>("lfg-request-send")->text(), "Ask");
            QVERIFY(w.save(QStringLiteral("lfg_request_refused")));
            dialog->findChild<QLineEdit*>("lfg-request-game")->setText(QStringLiteral("Valheim"));
        } else {
            QCOMPARE(dialog->findChild<QLineEdit*>("lfg-open-note")->text(), "ranked");
            QVERIFY(dialog->findChild<QPushButton*>("lfg-open-hours-8")->isChecked());
            QVERIFY(dialog->findChild<QAbstractButton*>("lfg-open-friends")->isChecked());
            QVERIFY(w.save(QStringLiteral("lfg_open_failed")));
        }

        // The next try goes out as it now reads and, taken, closes the dialog.
        w.f.account.on(method, path, HttpAnswer::json(QJsonObject{{"ok", true}}));
        // The same dialog is used again without typing the rest anew. That it closes shows the
        // answer was taken, and the count of 2 that this press sent just one request.
        w.clickIn(dialog, ask ? "lfg-request-send" : "lfg-open-save");
        QVERIFY(w.until([&] { return w.dialog() == nullptr; }));
        QCOMPARE(w.f.account.requestsTo(method, path).size(), 2);
        if (ask) {
            // What was chosen before the failure arrives now: the mods, the whole long text, and
            // the players as the number 4 rather than the typed text.
            QCOMPARE(w.lastBody(method, path), (QJsonObject{{"game", "Valheim"},
                                                            {"modded", "modded"},
                                                            {"pvp", "either"},
                                                            {"players", 4},
                                                            {"description", about}}));
        } else {
            QCOMPARE(w.lastBody(method, path), (QJsonObject{{"game", "Apex Legends"},
                                                            {"note", "ranked"},
                                                            {"hours", 8},
                                                            {"visibility", "friends"}}));
        }
    }

    // Each tab loads its list again on the gesture every list uses: F5, or
    // the wheel turned up at the top of the list; a failed first load is no
    // dead end.
    void tabsLoadAgainOnTheRefreshGesture_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("wheel");
        const QString proposals = QStringLiteral("/api/proposals");
        QTest::newRow("sessions, F5") << 0 << lfg << false;
        QTest::newRow("sessions, wheel") << 0 << lfg << true;
        QTest::newRow("open to play, F5") << 1 << lfg << false;
        QTest::newRow("game requests, F5") << 2 << proposals << false;
        QTest::newRow("game requests, wheel") << 2 << proposals << true;
    }
    void tabsLoadAgainOnTheRefreshGesture() {
        QFETCH(int, tab);
        QFETCH(QString, path);
        QFETCH(bool, wheel);
        LfgWorld w;
        // The first load fails, so the gesture is tried on a tab that has no list yet, where it is
        // most needed.
        w.f.account.on(
            "GET", path,
            HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "Down for a moment."}}, 500));
        // Calls openLfg directly and waits for the first request on the row's path, because the
        // third tab reads another path than the one open() waits for.
        openLfg(w.home(), std::nullopt, tab);
        QVERIFY(w.until([&] { return w.f.account.requestsTo("GET", path).size() == 1; }));
        w.settleNet();
        const QString tabKey = QStringList{"lfg-sessions", "lfg-open-tab", "lfg-requests-tab"}[tab];
        QWidget* tabWidget = w.shown(tabKey);
        QVERIFY(tabWidget);
        // The tab's own list: a scroll area in the tab, or the one around it.
        auto* area = tabWidget->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget* p = tabWidget; p && !area; p = p->parentWidget())
            area = qobject_cast<QScrollArea*>(p);
        QVERIFY(area);
        // Counted after the first load has settled. The test then asks for exactly one more.
        const qsizetype before = w.f.account.requestsTo("GET", path).size();
        if (wheel) {
            QWidget* viewport = area->viewport();
            // An angle of 120 is one notch of a common mouse wheel, and positive means away from
            // the user, so upward. The list is still at its top, where it can't scroll any
            // further.
            QWheelEvent up(QPointF(40, 40), viewport->mapToGlobal(QPointF(40, 40)), QPoint(),
                           QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewport, &up);
        } else {
            // F5 has to reach the list itself, so the key is sent to the area that has the focus.
            area->setFocus();
            QTest::keyClick(area, Qt::Key_F5);
        }
        QVERIFY(w.until([&] { return w.f.account.requestsTo("GET", path).size() == before + 1; }));
    }

    // After a failed first load the tab shows the error alone. A spinner would promise an answer
    // that isn't coming, and the empty text would claim that nobody had asked for anything.
    void requestsFirstLoadFails() {
        LfgWorld w;
        w.f.account.on(
            "GET", QStringLiteral("/api/proposals"),
            HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "Down for a moment."}}, 500));
        w.open(std::nullopt, 2);
        QVERIFY(
            w.until([&] { return w.find<_RequestsTab>("lfg-requests-tab")->error().has_value(); }));
        QCOMPARE(w.textOf("lfg-requests-error"), QStringLiteral("Down for a moment."));
        QVERIFY(!w.shown("lfg-requests-spinner"));
        QVERIFY(!w.shown("lfg-requests-empty"));
    }

    // A dialog does its work when the page that opened it went while it was
    // up (Back, a notification click): what was typed goes out once, and the
    // answer shows in the dialog while it is open, else as a toast.
    void aDialogWorksAfterItsPageWent_data() {
        // Names the dialog to open. "open" and "pick" end in the same dialog; they differ in
        // whether the page goes after the game was picked or before.
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("closedFirst");  // the dialog closed before the answer came
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("inDialog");  // the refusal the dialog shows
        QTest::addColumn<QString>("toast");
        const QString down = QStringLiteral("Down for a moment.");
        QTest::newRow("ask for a game, refused") << "ask" << false << 400 << down << "";
        QTest::newRow("ask for a game, closed before the answer")
            << "ask" << true << 200 << ""
            << "Asked. It is in the list, and one line went in the general channel.";
        QTest::newRow("open to play, refused") << "open" << false << 500 << down << "";
        QTest::newRow("open to play, closed before a refusal")
            << "open" << true << 500 << "" << down;
        QTest::newRow("open to play, the page went while the game was picked")
            << "pick" << false << 500 << down << "";
        QTest::newRow("session invite") << "invite" << false << 200 << ""
                                        << "Invited 1 friend.";
        // The question closes with the yes, so its refusal has no dialog left to show in and comes
        // as a toast.
        QTest::newRow("cancel session, refused") << "cancel" << false << 403 << "" << down;
    }
    void aDialogWorksAfterItsPageWent() {
        QFETCH(QString, dialog);
        QFETCH(bool, closedFirst);
        QFETCH(int, status);
        QFETCH(QString, inDialog);
        QFETCH(QString, toast);
        LfgWorld w;
        w.state().friends.friends = {Friend{brisko, "Brisko"}};
        // The one request that each dialog sends, used to prepare the answer, to hold it back and
        // to count it.
        const QHash<QString, QPair<QByteArray, QString>> requests{
            {"ask", {"POST", "/api/proposals"}},
            {"open", {"PUT", "/api/lfg/open"}},
            {"pick", {"PUT", "/api/lfg/open"}},
            {"invite", {"POST", "/api/lfg/41/invite"}},
            {"cancel", {"POST", "/api/lfg/43/cancel"}}};
        const QByteArray method = requests.value(dialog).first;
        const QString path = requests.value(dialog).second;
        const QString errorKey =
            dialog == "ask" ? QStringLiteral("lfg-request-dialog-error") : "lfg-open-dialog-error";
        // All dialogs share this answer. The "invited" list is there for the invite, whose toast
        // counts it.
        w.f.account.on(
            method, path,
            HttpAnswer::json(status == 200
                                 ? QJsonObject{{"ok", true}, {"invited", QJsonArray{2}}}
                                 : QJsonObject{{"ok", false}, {"error", "Down for a moment."}},
                             status));
        // Holding has to begin before the dialog sends, or the answer could arrive while the
        // dialog is still open.
        if (closedFirst) w.f.account.hold(method, path);
        if (dialog == "ask") {
            w.open(std::nullopt, 2);
            QVERIFY(w.until(
                [&] { return w.find<_RequestsTab>("lfg-requests-tab")->requests().has_value(); }));
            w.click("lfg-request-new");
        } else if (dialog == "open" || dialog == "pick") {
            w.open(std::nullopt, 1);
            w.click("lfg-open-add");
        } else {
            // The member has joined 41 and can invite to it, and hosts 43 and can cancel it.
            w.open(dialog == "invite" ? 41 : 43);
            QVERIFY(w.until([&] { return w.shown("lfg-session-screen"); }));
            w.click(dialog == "invite" ? "lfg-invite" : "lfg-cancel");
        }
        // The game picked first, unless the page is to go while it is picked.
        const auto pickGame = [&] {
            w.dialog()->findChild<QLineEdit*>("lfg-pick-other")->setText("Valheim Plus");
            w.clickIn(w.dialog(), "lfg-pick-ok");
            QVERIFY(w.until(
                [&] { return w.dialog() && w.dialog()->findChild<QWidget*>("lfg-open-dialog"); }));
        };
        if (dialog == "open") pickGame();
        // A guarded pointer, because the dialog may be deleted when it closes and the wait further
        // down still looks at it.
        QPointer<QWidget> d = w.dialog();
        QVERIFY(d);
        // The page that opened the dialog goes.
        const QPointer<QWidget> page =
            dialog == "invite" || dialog == "cancel"
                ? static_cast<QWidget*>(w.find<LfgSessionScreen>("lfg-session-screen"))
                : w.find<LfgScreen>("lfg-screen");
        // Takes the page out from under the open dialog. The checks after it make sure that the
        // page is really deleted and the dialog still on top; otherwise the rest would prove
        // nothing.
        QVERIFY(PageNavigator::of(page)->removeRoute(page));
        w.settleNet();
        QVERIFY(!page);
        QCOMPARE(w.dialog(), d.data());
        if (dialog == "pick") {
            pickGame();
            // The picker has made way for the next dialog, so the pointer has to follow it.
            d = w.dialog();
        }

        if (dialog == "ask") {
            d->findChild<QLineEdit*>("lfg-request-game")->setText("Valheim Plus");
            d->findChild<QPlainTextEdit*>("lfg-request-about")->setPlainText("Modded, slow.");
            w.clickIn(d, "lfg-request-send");
        } else if (dialog == "open" || dialog == "pick") {
            d->findChild<QLineEdit*>("lfg-open-note")->setText("after 8");
            w.clickIn(d, "lfg-open-save");
        } else if (dialog == "invite") {
            d->findChild<QCheckBox*>("lfg-invite-2")->setChecked(true);
            w.clickIn(d, "lfg-invite-send");
        } else {
            w.clickIn(d, "confirm-yes");
        }
        if (closedFirst) {
            // The request must have reached the service before the dialog closes. Only then does
            // the answer come to a dialog that is gone, which is the case these rows are about.
            QVERIFY(w.until([&] { return w.f.account.held(method, path) == 1; }));
            QVERIFY(OverlayRoute::closeFrom(d));
            w.settleNet();
            w.f.account.release(method, path);
        }
        QVERIFY(w.until([&] {
            // In some rows the dialog is deleted by now, so it is checked before its label is
            // looked up. A toast or a visible error ends the wait, and the comparisons below
            // settle which of them was right.
            auto* error = d ? d->findChild<QLabel*>(errorKey) : nullptr;
            return !w.toast().isEmpty() || (error && error->isVisible());
        }));
        QCOMPARE(w.f.account.requestsTo(method, path).size(), 1);
        if (dialog == "ask") {
            QCOMPARE(w.lastBody(method, path).value("game"), QJsonValue("Valheim Plus"));
            QCOMPARE(w.lastBody(method, path).value("description"), QJsonValue("Modded, slow."));
        } else if (dialog == "open" || dialog == "pick") {
            QCOMPARE(w.lastBody(method, path).value("game"), QJsonValue("Valheim Plus"));
            QCOMPARE(w.lastBody(method, path).value("note"), QJsonValue("after 8"));
        } else if (dialog == "invite") {
            QCOMPARE(w.lastBody(method, path), (QJsonObject{{"user_ids", QJsonArray{2}}}));
        }
        QCOMPARE(w.toast(), toast);
        // Without a refusal to show, the dialog has to be gone; with one, the same dialog is still
        // on top and holds the service's words.
        if (inDialog.isEmpty()) {
            QVERIFY(!w.dialog());
        } else {
            QCOMPARE(w.dialog(), d.data());
            QCOMPARE(d->findChild<QLabel*>(errorKey)->text(), inDialog);
        }
    }

    void banner() {
        LfgWorld w;
        // The banner needs a finished load before it shows, and the play-together screen that
        // usually causes one isn't open here.
        w.state().loadLfg();
        QVERIFY(w.until([&] { return w.state().lfgLoaded; }));
        HomeScreen::openChat(w.home(), networkChannel(QStringLiteral("looking-for-group")));
        w.settleNet();
        auto* banner = w.shown<LfgBanner>("lfg-banner");
        QVERIFY(banner);
        // Three sessions, but only one person open to playing: the member's own entry is left out.
        QCOMPARE(banner->line(), QStringLiteral("3 sessions open · 1 open to playing"));
        QVERIFY(w.save(QStringLiteral("lfg_banner")));
        // The whole banner can be pressed, and it leads to the play-together screen.
        QTest::mouseClick(banner, Qt::LeftButton);
        w.settleNet();
        QCOMPARE(w.mainNav()->currentName(), QStringLiteral("lfg"));
        // Elsewhere it takes no room.
        w.mainNav()->popUntilFirst();
        HomeScreen::openChat(w.home(), networkChannel(QStringLiteral("general")));
        w.settleNet();
        // Either result is fine, no visible banner or one without height: what counts is that the
        // other topic loses no room to it.
        QVERIFY(!w.shown<LfgBanner>("lfg-banner") ||
                w.shown<LfgBanner>("lfg-banner")->height() == 0);
    }
};

ZENDREL_TEST_MAIN(TestLfgScreen)

}  // namespace test_lfg_screen

#include "test_lfg_screen.moc"
