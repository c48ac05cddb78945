// The friends screen: who counts as online, what a row says, the Add Friend
// matches, the tabs over the state's lists (badge, error strip, rows and their
// buttons), the one sending flag of Add Friend, the 20 s reload on the test
// clock, and a picture of every tab for the tour.
#include "support/test_main.h"
#include "ui/common/home_routes.h"
#include "ui/common/util.h"
#include "ui/home_world.h"
#include "ui/kit/keyed_list.h"
#include "ui/kit/toast_host.h"
#include "ui/people/friends_screen.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace test_friends_screen {

using namespace zendrel;
using namespace zendrel::test;

namespace {

const QString friendsPath = QStringLiteral("/api/friends");
const QString playingPath = QStringLiteral("/api/community/game-presence");

// The entries of all four friend lists have this shape, whichever list they are put in.
QJsonObject person(qint64 id, const QString& name) {
    return QJsonObject{{"user_id", id}, {"full_name", name}};
}

// The numbers also appear inside widget names and row keys such as "accept-6" and "2:7", so
// changing one here means changing those strings too. The fixed underlying type lets them go
// straight into JSON as user ids.
enum : qint64 { quinn = 6, rosa = 7 };

// Seen "active" or "idle" just now; anything else leaves the user offline.
void presence(AdminFixture& f, qint64 userId, const QString& seen) {
    // Presence times are in seconds and are taken from the test clock, so their age does not
    // depend on when the test runs.
    const qint64 now = f.clock.nowMs() / 1000;
    // The first time is the last activity and the second the last idle sign. Five seconds old in
    // the first place reads as active; 300 seconds there with 5 in the second reads as idle.
    if (seen == "active") f.state->snapshot->presences.insert(userId, Presence{now - 5, 0});
    if (seen == "idle") f.state->snapshot->presences.insert(userId, Presence{now - 300, now - 5});
}

// The constructor fills the snapshot and scripts every answer before a screen exists. A test then
// calls open(), and may call lists(), playing() or ok() again to change what the next request
// gets.
struct FriendsWorld : HomeWorld {
    // The default width gives the wide layout; the narrow one is tested by passing 420.
    explicit FriendsWorld(int width = 1100) : HomeWorld(width, 720) {
        Snapshot& s = *f.state->snapshot;
        // Add Friend searches the snapshot's users, not the friend lists, so a user has to be here
        // to be found. The email matters too, because that is what a friend request sends.
        s.users.insert(quinn, UserInfo{quinn, QStringLiteral("Quinn Hale"), std::nullopt,
                                       QStringLiteral("quinn@zendrel.test"), false});
        s.users.insert(rosa, UserInfo{rosa, QStringLiteral("Rosa Diaz"), std::nullopt,
                                      QStringLiteral("rosa@zendrel.test"), false});
        // Brisko active, Mira idle, Tomas offline (seeded); Tomas plays.
        lists({person(brisko, "Brisko"), person(mira, "Mira Chen"), person(tomas, "Tomas Varga")},
              {person(quinn, "Quinn Hale")}, {person(rosa, "Rosa Diaz")}, {});
        // The user is named by "zulip_user_id" here, unlike the "user_id" of the friend lists. The
        // label is the part that shows up in the row as "Playing on Isle #1".
        playing(
            {QJsonObject{{"zulip_user_id", tomas}, {"server", "isle-1"}, {"label", "Isle #1"}}});
        // Success is the default for these four operations, and a test that needs a refusal
        // registers the same path again.
        ok(QStringLiteral("/api/friends/accept"));
        ok(QStringLiteral("/api/friends/remove"));
        ok(QStringLiteral("/api/friends/unblock"));
        ok(QStringLiteral("/api/friends/request"));
    }
    // This changes just the service's answer. The screen keeps its old rows until the next load
    // brings the new lists in.
    void lists(QJsonArray friends, QJsonArray incoming, QJsonArray outgoing, QJsonArray blocked) {
        f.account.on("GET", friendsPath,
                     HttpAnswer::json(QJsonObject{{"ok", true},
                                                  {"friends", friends},
                                                  {"incoming", incoming},
                                                  {"outgoing", outgoing},
                                                  {"blocked", blocked}}));
    }
    void playing(QJsonArray people) {
        f.account.on("GET", playingPath,
                     HttpAnswer::json(QJsonObject{{"ok", true}, {"friends", people}}));
    }
    void ok(const QString& path) {
        f.account.on("POST", path, HttpAnswer::json(QJsonObject{{"ok", true}}));
    }
    // The count covers the whole life of the world, so tests compare it with an earlier value or
    // with a known number of loads.
    int loads() const { return int(f.account.requestsTo("GET", friendsPath).size()); }
    // Refused posts are counted as well, since the service has received them all the same.
    int posts(const QString& path) const { return int(f.account.requestsTo("POST", path).size()); }

    // Opens the screen on a tab once the lists it loads are in the state.
    FriendsScreen* open(int tab) {
        // Taken before the screen opens, so the wait below notices the load that the screen starts
        // itself.
        const int before = loads();
        openFriendsScreen(home(), tab);
        // QVERIFY returns without a value and cannot be used in a function that returns a pointer,
        // so a missing load is logged and the caller's own checks have to fail.
        if (!waitFor([&] { return loads() > before; }, f.clock)) qWarning("no friends load");
        // A second load is run to its end so that the lists are certainly in the state. Opening
        // through this helper therefore costs two loads, which the reload test takes into account.
        reload();
        return shown<FriendsScreen>(QStringLiteral("friends-screen"));
    }
    // One load of the lists to its end, and the screen after it.
    void reload() {
        await(state().loadFriends(), f.clock);
        drain();
    }
    // Answers in flight arrive and the screen follows.
    void settleNet() {
        // The qualifier is needed because the member drain() hides the namespace function. The
        // network goes first, so that the second call can bring the screen up to date with what
        // arrived.
        test::drain(f.clock);
        drain();
    }
    QString toast() {
        ToastHost* host = ToastHost::of(home());
        return host ? host->currentText() : QString();
    }
    // Keys starting with "h:" are headings with their count. The others are a list number and a
    // user id: 0 for friends, 1 incoming, 2 outgoing, 3 blocked. "empty" stands for the
    // placeholder row.
    QStringList rowsOf(FriendsScreen* screen, int tab) {
        QStringList out;
        for (const QString& key : screen->listedKeys(tab)) out.append(key);
        return out;
    }
    void type(const QString& text) {
        auto* field = shown<QLineEdit>(QStringLiteral("add-search"));
        QVERIFY(field);
        // The new text replaces the old query as a whole, so successive calls do not add up.
        field->setText(text);
        drain();
    }
};

}  // namespace

// The rule tests call the functions directly on an AdminFixture without a window, and the screen
// tests go through FriendsWorld. Both run on a test clock, so reloads and presence ages move just
// when a test says so.
class TestFriendsScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useHomeTheme(); }

    // ---- Rules ----

    void onlineRule_data() {
        QTest::addColumn<QString>("seen");  // active, idle, offline
        QTest::addColumn<bool>("plays");
        QTest::addColumn<bool>("online");
        QTest::newRow("active") << "active" << false << true;
        QTest::newRow("idle and not playing") << "idle" << false << false;
        QTest::newRow("offline") << "offline" << false << false;
        // Playing makes a friend online whatever the chat says, and without playing only "active"
        // is enough.
        QTest::newRow("offline in chat but playing") << "offline" << true << true;
        QTest::newRow("idle and playing") << "idle" << true << true;
    }
    void onlineRule() {
        QFETCH(QString, seen);
        QFETCH(bool, plays);
        QFETCH(bool, online);
        AdminFixture f;
        presence(f, 9, seen);
        // Friend 8 has no presence and does not play, so a result containing 8 would mean the
        // filter let everyone through.
        f.state->friends.friends = {Friend{8, "Eight"}, Friend{9, "Nine"}};
        if (plays) f.state->friendsPlaying = {FriendPlaying{9, "s", "Isle #1"}};
        QList<qint64> ids;
        for (const Friend& fr : onlineFriends(*f.state)) ids.append(fr.userId);
        QCOMPARE(ids, online ? QList<qint64>{9} : QList<qint64>{});
    }

    void doing_data() {
        QTest::addColumn<QString>("seen");
        QTest::addColumn<bool>("plays");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("color");
        // The order of choice is the game, then the status text, then the presence: this user has
        // all three, and the game wins.
        QTest::newRow("playing before the status") << "active" << true << "brb"
                                                   << "Playing on Isle #1" << uint(0xFF3DFFA0);
        // The user is offline yet gets the same colour as "Online" and "Idle". The darker one
        // belongs to the bare word "Offline", not to being offline as such.
        QTest::newRow("the status text") << "offline" << false << "brb"
                                         << "brb" << uint(0xFF8AA194);
        QTest::newRow("online") << "active" << false << ""
                                << "Online" << uint(0xFF8AA194);
        QTest::newRow("idle") << "idle" << false << ""
                              << "Idle" << uint(0xFF8AA194);
        QTest::newRow("offline") << "offline" << false << ""
                                 << "Offline" << uint(0xFF4F6259);
    }
    void doing() {
        QFETCH(QString, seen);
        QFETCH(bool, plays);
        QFETCH(QString, status);
        QFETCH(QString, text);
        QFETCH(uint, color);
        AdminFixture f;
        presence(f, 9, seen);
        if (plays) f.state->friendsPlaying = {FriendPlaying{9, "s", "Isle #1"}};
        // An empty column means that there is no status entry at all, not an entry with empty
        // text.
        if (!status.isEmpty())
            f.state->snapshot->statuses.insert(9, UserStatus{status, {}, {}, false});
        QCOMPARE(_doing(*f.state, 9), (FriendDoing{text, QRgb(color)}));
    }

    void matches_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<qint64>>("ids");
        using L = QList<qint64>;
        // An empty or blank query finds nobody, rather than everybody as a plain substring test
        // would.
        QTest::newRow("empty") << "" << L{};
        QTest::newRow("blank") << "   " << L{};
        QTest::newRow("trimmed, any case") << "  ZOE " << L{30};
        QTest::newRow("only the member") << "ada" << L{};
        QTest::newRow("bots left out") << "bot" << L{};
        // Names run from "Player A" with id 112 down to "Player L" with id 101. The first eight by
        // name are 112 to 105, whereas sorting by id would give 101 to 108.
        QTest::newRow("twelve: the first eight by name")
            << "player" << L{112, 111, 110, 109, 108, 107, 106, 105};
        QTest::newRow("nobody") << "xyz" << L{};
    }
    void matches() {
        QFETCH(QString, query);
        QFETCH(QList<qint64>, ids);
        AdminFixture f;
        Snapshot& s = *f.state->snapshot;
        const auto user = [&s](qint64 id, const QString& name, bool bot = false) {
            s.users.insert(id, UserInfo{id, name, std::nullopt, QString(), bot});
        };
        user(1, "Ada Lovelace");  // the member
        user(30, "Zoe");
        user(31, "Build Bot", true);
        // Names that sort against their ids: "Player A" is 112.
        for (int i = 0; i < 12; ++i) user(112 - i, QStringLiteral("Player %1").arg(QChar('A' + i)));
        QList<qint64> got;
        // The ids are collected in the order returned, so the comparison checks the sorting too.
        for (const UserInfo& u : addFriendMatches(*f.state, query)) got.append(u.userId);
        QCOMPARE(got, ids);
    }

    // ---- The screen ----

    void tabsShowTheLists() {
        FriendsWorld w;
        FriendsScreen* screen = w.open(FriendsScreen::online);
        QVERIFY(screen);
        // The tabs are numbered 0 online, 1 all, 2 pending, 3 blocked and 4 add, and rowsOf takes
        // the same numbers.
        QCOMPARE(screen->currentTab(), 0);
        // Idle Mira is not online; Tomas plays while offline in chat.
        QCOMPARE(w.rowsOf(screen, 0), (QStringList{"h:Online — 2", "0:2", "0:4"}));
        auto* tomasRow = w.shown<_FriendRow>(QStringLiteral("friend-4"));
        QVERIFY(tomasRow);
        QCOMPARE(tomasRow->subtitle()->text, QStringLiteral("Playing on Isle #1"));
        QVERIFY(w.shown(QStringLiteral("message-4")));
        QVERIFY(w.save(QStringLiteral("friends_online")));

        w.click(QStringLiteral("tab-all"));
        QCOMPARE(screen->currentTab(), 1);
        QCOMPARE(w.rowsOf(screen, 1), (QStringList{"h:All Friends — 3", "0:2", "0:3", "0:4"}));
        QCOMPARE(w.shown<_FriendRow>(QStringLiteral("friend-3"))->subtitle()->text,
                 QStringLiteral("Idle"));
        QVERIFY(w.save(QStringLiteral("friends_all")));

        // One incoming request: the badge reads 1.
        auto* badge = w.shown<CountBadge>(QStringLiteral("pending-badge"));
        QVERIFY(badge);
        // The pending tab has an outgoing request as well, but the badge counts just the one that
        // waits for the user's answer.
        QCOMPARE(badge->text(), QStringLiteral("1"));
        w.click(QStringLiteral("tab-pending"));
        // Both directions share this tab under their own headings, and the leading 1 or 2 tells
        // which list a row came from.
        QCOMPARE(w.rowsOf(screen, 2),
                 (QStringList{"h:Incoming — 1", "1:6", "h:Outgoing — 1", "2:7"}));
        QCOMPARE(w.shown<_FriendRow>(QStringLiteral("friend-6"))->subtitle()->text,
                 QStringLiteral("wants to be friends"));
        QCOMPARE(w.shown<_FriendRow>(QStringLiteral("friend-7"))->subtitle()->text,
                 QStringLiteral("request sent"));
        // An incoming request can be accepted or declined, while an outgoing one can be cancelled.
        QVERIFY(w.shown(QStringLiteral("accept-6")));
        QVERIFY(w.shown(QStringLiteral("decline-6")));
        QVERIFY(w.shown(QStringLiteral("cancel-7")));
        QVERIFY(w.save(QStringLiteral("friends_pending")));

        w.click(QStringLiteral("tab-blocked"));
        QCOMPARE(w.rowsOf(screen, 3), (QStringList{"empty"}));
        QCOMPARE(w.shown<QLabel>(QStringLiteral("friends-empty-text"))->text(),
                 QStringLiteral("No blocked users."));
        QVERIFY(w.save(QStringLiteral("friends_blocked_empty")));

        // Nobody incoming: no badge.
        w.lists({}, {}, {}, {person(rosa, "Rosa Diaz")});
        // Scripting the lists is not enough: the load has to finish before the badge and the rows
        // can show them.
        w.reload();
        // The pointer is the one from before the reload, so the badge must be hidden and not
        // deleted when its count drops to zero.
        QVERIFY(!badge->isVisible());
        QCOMPARE(w.rowsOf(screen, 3), (QStringList{"h:Blocked — 1", "3:7"}));
        // Rosa had "request sent" as an outgoing request. The same user under Blocked has no
        // second line, so subtitle() is null.
        QVERIFY(!w.shown<_FriendRow>(QStringLiteral("friend-7"))->subtitle());
        QVERIFY(w.save(QStringLiteral("friends_blocked")));
        // Tomas is still reported as playing, but is no longer in the friends list, so this tab is
        // empty: playing alone does not make someone a friend online.
        w.click(QStringLiteral("tab-online"));
        QCOMPARE(w.shown<QLabel>(QStringLiteral("friends-empty-text"))->text(),
                 QStringLiteral("No friends online right now."));
        w.click(QStringLiteral("tab-pending"));
        QCOMPARE(w.shown<QLabel>(QStringLiteral("friends-empty-text"))->text(),
                 QStringLiteral("No pending requests."));
    }

    void buttonsCallTheOperations() {
        FriendsWorld w;
        w.open(FriendsScreen::pending);
        w.click(QStringLiteral("accept-6"));
        // The click returns before the service has seen the request, so the test waits for the
        // count before it reads the body.
        QVERIFY(waitFor([&] { return w.posts("/api/friends/accept") == 1; }, w.f.clock));
        QCOMPARE(w.f.account.requestsTo("POST", "/api/friends/accept").first().json().toObject(),
                 (QJsonObject{{"user_id", quinn}}));
        // Cancelling, declining and removing all post to the same path, so the count for that path
        // adds up over this test.
        w.click(QStringLiteral("cancel-7"));
        QVERIFY(waitFor([&] { return w.posts("/api/friends/remove") == 1; }, w.f.clock));

        // A failure is toasted; the row stays.
        w.f.account.on("POST", "/api/friends/remove",
                       HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "Slow down."}}, 429));
        // The scripted lists do not change when an operation succeeds, so Quinn is still listed as
        // incoming after the accept and can be declined here.
        w.click(QStringLiteral("decline-6"));
        QVERIFY(waitFor([&] { return w.toast() == QStringLiteral("Slow down."); }, w.f.clock));
        QVERIFY(w.shown(QStringLiteral("friend-6")));

        // The menu of a friend: removing needs no confirmation.
        w.ok(QStringLiteral("/api/friends/remove"));
        w.click(QStringLiteral("tab-all"));
        w.click(QStringLiteral("friend-more-3"));
        QVERIFY(w.topOverlay());
        QVERIFY(w.shown(QStringLiteral("profile-of-3")));
        w.click(QStringLiteral("remove-3"));
        // The three are the cancel, the refused decline and this removal, which makes last() below
        // the request for Mira.
        QVERIFY(waitFor([&] { return w.posts("/api/friends/remove") == 3; }, w.f.clock));
        QCOMPARE(w.f.account.requestsTo("POST", "/api/friends/remove").last().json().toObject(),
                 (QJsonObject{{"user_id", mira}}));

        // Message opens the conversation; in the wide layout so does a tap on the row.
        w.click(QStringLiteral("message-2"));
        // The state holds an optional general narrow, so the expected conversation is wrapped in
        // the same types before comparing.
        QCOMPARE(w.state().narrow, std::optional<Narrow>(DmNarrow({brisko})));
    }

    void aFriendRowOpensTheProfileInTheNarrowLayout() {
        FriendsWorld w(420);
        // This tab has the highest index, so it is the one that would start beyond the edge at
        // this width. The check compares the width left visible with the full width, and a clipped
        // tab would show less.
        FriendsScreen* screen = w.open(FriendsScreen::add);
        // The tab bar runs past the edge; the chosen tab is scrolled into view.
        QVERIFY(w.shown(QStringLiteral("tab-add"))->visibleRegion().boundingRect().width() ==
                w.shown(QStringLiteral("tab-add"))->width());
        // Selecting directly does not need the tab itself to be in view, which a click might after
        // the bar has scrolled to the other end.
        screen->selectTab(FriendsScreen::all);
        w.drain();
        QVERIFY(w.save(QStringLiteral("friends_narrow")));
        w.click(QStringLiteral("friend-3"));
        // The narrow layout shows the card as a sheet.
        QVERIFY(w.topOverlay());
        QVERIFY(w.topOverlay()->findChild<QWidget*>(QStringLiteral("profile-3")));
    }

    void aFailedLoadShowsTheStripUntilOneSucceeds() {
        FriendsWorld w;
        FriendsScreen* screen = w.open(FriendsScreen::all);
        // The strip exists while hidden, so it can be fetched now and the same pointer watched as
        // it appears and goes away.
        auto* strip = screen->findChild<QLabel*>(QStringLiteral("friends-error"));
        QVERIFY(!strip->isVisible());
        w.f.account.on(
            "GET", friendsPath,
            HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "Service asleep."}}, 503));
        // The failing load is the screen's own periodic one; the test only moves the clock by a
        // full interval.
        w.f.clock.advance(FriendsScreen::reloadMs);
        QVERIFY(waitFor([&] { return strip->isVisible(); }, w.f.clock));
        QCOMPARE(strip->text(), *w.state().friendsError);
        // The last lists stay.
        QCOMPARE(w.rowsOf(screen, 1).size(), 4);
        QVERIFY(w.save(QStringLiteral("friends_error")));
        w.lists({person(brisko, "Brisko")}, {}, {}, {});
        w.f.clock.advance(FriendsScreen::reloadMs);
        QVERIFY(waitFor([&] { return !strip->isVisible(); }, w.f.clock));
        // The rows are waited for separately, as they need not change in the same step that hides
        // the strip.
        QVERIFY(waitFor(
            [&] {
                return w.rowsOf(screen, 1) == QStringList{"h:All Friends — 1", "0:2"};
            },
            w.f.clock));
    }

    void theListsReloadEvery20sWhileOpen() {
        FriendsWorld w;
        const int before = w.loads();
        FriendsScreen* screen = w.open(FriendsScreen::online);
        // The screen's own load, and the one the helper waits on.
        QCOMPARE(w.loads(), before + 2);
        // The baseline leaves out one of the two opening loads. If before is 0, atStart is 1, two
        // loads have been made, and the first interval brings the count to atStart + 2, which is
        // 3.
        const int atStart = before + 1;
        w.f.clock.advance(FriendsScreen::reloadMs - 1);
        // One millisecond short of the interval, a load started too early needs the chance to
        // reach the service, or the count below could miss it.
        w.settleNet();
        QCOMPARE(w.loads(), atStart + 1);
        w.f.clock.advance(1);
        QVERIFY(waitFor([&] { return w.loads() == atStart + 2; }, w.f.clock));
        // Someone accepted meanwhile: the reload moves them between tabs.
        w.lists({person(brisko, "Brisko"), person(quinn, "Quinn Hale")}, {}, {}, {});
        // The previous wait saw one reload through, and the new lists are set before this interval
        // ends, so the third load is the one that fetches them.
        w.f.clock.advance(FriendsScreen::reloadMs);
        QVERIFY(waitFor([&] { return w.loads() == atStart + 3; }, w.f.clock));
        screen->selectTab(FriendsScreen::all);
        QVERIFY(waitFor(
            [&] {
                return w.rowsOf(screen, 1) == QStringList{"h:All Friends — 2", "0:2", "0:6"};
            },
            w.f.clock));

        // Closed: no more loads.
        w.mainNav()->popUntilFirst();
        // Closing is finished by draining, so the check that follows can tell that the screen has
        // really gone.
        w.drain();
        QVERIFY(!w.find(QStringLiteral("friends-screen")));
        // Three intervals would add three loads if the timer had outlived the screen.
        w.f.clock.advance(3 * FriendsScreen::reloadMs);
        w.settleNet();
        QCOMPARE(w.loads(), atStart + 3);
    }

    void addFriendSearchesAndSends() {
        FriendsWorld w;
        // The numbers in the names are padded to two digits, so "Raider 02" sorts before "Raider
        // 10" and the order by name is the order by id, 100 to 111.
        for (int i = 0; i < 12; ++i) {
            const qint64 id = 100 + i;
            w.state().snapshot->users.insert(
                id, UserInfo{id, QStringLiteral("Raider %1").arg(i, 2, 10, QLatin1Char('0')),
                             std::nullopt, QStringLiteral("r%1@zendrel.test").arg(i), false});
        }
        FriendsScreen* screen = w.open(FriendsScreen::add);
        QCOMPARE(screen->currentTab(), 4);
        QVERIFY(!w.shown(QStringLiteral("add-none")));
        QVERIFY(w.save(QStringLiteral("friends_add_empty")));

        w.type(QStringLiteral("raider"));
        // The limit is eight matches, so ids 100 to 107 are shown and 108 is the first one left
        // out.
        for (int i = 0; i < 8; ++i) QVERIFY(w.shown(QStringLiteral("add-%1").arg(100 + i)));
        QVERIFY(!w.shown(QStringLiteral("add-108")));
        QVERIFY(w.save(QStringLiteral("friends_add_matches")));

        // Only the member matches: nobody.
        w.type(QStringLiteral("ada"));
        QVERIFY(w.shown(QStringLiteral("add-none")));
        QVERIFY(!w.shown(QStringLiteral("add-1")));

        // A failed request keeps the query and says why in red; while it runs
        // every "Add" waits. "ra" is in Mira's name too.
        w.type(QStringLiteral("ra"));
        // "Mira Chen" sorts before the raiders and takes one of the eight places. That leaves
        // seven, 100 to 106, and pushes out 107.
        QVERIFY(w.shown(QStringLiteral("add-3")));
        QVERIFY(!w.shown(QStringLiteral("add-107")));
        w.f.account.on(
            "POST", "/api/friends/request",
            HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "Already friends."}}, 400));
        w.f.account.hold("POST", "/api/friends/request");
        w.click(QStringLiteral("add-send-101"));
        // Read without waiting, because the flag has to be set by the click itself, before the
        // request reaches the service.
        QVERIFY(screen->sending());
        // The clicked button was 101. These are Mira and the first and last raider shown, so the
        // flag is seen to block the other rows too.
        for (qint64 id : {3, 100, 106}) {
            auto* b = w.shown<QPushButton>(QStringLiteral("add-send-%1").arg(id));
            QVERIFY(!b->isEnabled());
            QCOMPARE(b->text(), QStringLiteral("…"));
        }
        QVERIFY(waitFor([&] { return w.f.account.held("POST", "/api/friends/request") == 1; },
                        w.f.clock));
        w.f.account.release("POST", "/api/friends/request");
        QVERIFY(waitFor([&] { return !screen->sending(); }, w.f.clock));
        // The flag drops first, and draining lets the field, the result line and the buttons
        // follow it.
        w.drain();
        QCOMPARE(w.shown<QLineEdit>(QStringLiteral("add-search"))->text(), QStringLiteral("ra"));
        auto* result = w.shown<QLabel>(QStringLiteral("add-result"));
        QVERIFY(result);
        QCOMPARE(result->text(), QStringLiteral("Already friends."));
        // The style sheet has to spell the colour in the same form as this call does, with alpha
        // first: "#ffe85a5a".
        QVERIFY(result->styleSheet().contains(QColor::fromRgba(0xFFE85A5A).name(QColor::HexArgb)));
        QVERIFY(w.shown<QPushButton>(QStringLiteral("add-send-100"))->isEnabled());
        // The request names the person by email and not by id. The address of id 101 is built from
        // i = 1 without padding, hence "r1".
        QCOMPARE(w.f.account.requestsTo("POST", "/api/friends/request").last().json().toObject(),
                 (QJsonObject{{"email", "r1@zendrel.test"}}));

        // A success clears the query: the matches go, the green line stays.
        w.ok(QStringLiteral("/api/friends/request"));
        w.click(QStringLiteral("add-send-100"));
        // This wait works because the flag is already set when click() returns. Otherwise it would
        // end at once, before anything had been sent.
        QVERIFY(waitFor([&] { return !screen->sending(); }, w.f.clock));
        w.drain();
        QCOMPARE(w.shown<QLineEdit>(QStringLiteral("add-search"))->text(), QString());
        QVERIFY(!w.shown(QStringLiteral("add-100")));
        QCOMPARE(w.shown<QLabel>(QStringLiteral("add-result"))->text(),
                 QStringLiteral("Friend request sent to Raider 00."));
        QVERIFY(w.save(QStringLiteral("friends_add_sent")));
    }

    void aLateAnswerAfterClosingIsDropped() {
        FriendsWorld w;
        w.open(FriendsScreen::add);
        // Quinn is in the incoming list but is still offered here, because the matches come from
        // the snapshot's users.
        w.type(QStringLiteral("quinn"));
        w.f.account.hold("POST", "/api/friends/request");
        w.click(QStringLiteral("add-send-6"));
        // The request must be on its way before the screen closes, or there would be no late
        // answer to test.
        QVERIFY(waitFor([&] { return w.f.account.held("POST", "/api/friends/request") == 1; },
                        w.f.clock));
        w.mainNav()->popUntilFirst();
        w.drain();
        QVERIFY(!w.find(QStringLiteral("friends-screen")));
        w.f.account.release("POST", "/api/friends/request");
        // The answer arrives after the screen has been destroyed, and this lets it run its full
        // course. The test needs that to pass without touching the old widgets, and the count
        // shows that nothing was sent again.
        w.settleNet();
        QCOMPARE(w.posts("/api/friends/request"), 1);
    }
};

ZENDREL_TEST_MAIN(TestFriendsScreen)

}  // namespace test_friends_screen

#include "test_friends_screen.moc"
