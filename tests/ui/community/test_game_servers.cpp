// The game servers list: the shared readers and texts as tables, the cards as
// the service's answer reads, and following a woken server on the test clock
// against the loopback account service.
#include "ui/common/titled_page.h"
#include "ui/community/achievements_screen.h"
#include "ui/community/dayz_panel.h"
#include "ui/community/games_screen.h"
#include "ui/community/isle_panel.h"
#include "ui/console_world.h"
#include "ui/kit/refresh_gesture.h"
#include "ui/unrelated_changes.h"

#include "support/test_main.h"
#include "support/url_recorder.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWheelEvent>

#include <vector>

namespace test_game_servers {

using namespace zendrel;
using namespace zendrel::test;

namespace {

using Body = QJsonObject;
using List = QJsonArray;

// Also the base of the wake requests, which add "/7/wake" with the id from sleeper().
const QString serversPath = QStringLiteral("/api/gaming/servers");

// An on-demand server that the user may wake. Its status says "online" throughout, yet the page
// goes by the power state: left out it reads as sleeping, and "starting" or "running" moves it on.
// An empty argument leaves the field out instead of sending an empty text. The id 7 returns in the
// widget names and request paths of the tests.
Body sleeper(const QString& power = QString()) {
    Body s{{"id", 7},
           {"name", "The Isle"},
           {"slug", "isle"},
           {"game", "isle"},
           {"status", "online"},
           {"on_demand", true},
           {"can_wake", true},
           {"connect", "isle.zendrel.net:7777"}};
    if (!power.isEmpty()) s.insert("power_state", power);
    return s;
}

HttpAnswer serversAnswer(const List& servers) {
    return HttpAnswer::json(Body{{"ok", true}, {"servers", servers}});
}

// Inside status() the fetched column has the same name and hides this helper, so that test calls
// GameServer::fromJson itself.
GameServer server(const Body& o) {
    return GameServer::fromJson(o);
}

}  // namespace

// The tables at the top check plain functions without a window. The later tests each build a
// ConsoleWorld, prepare the loopback answers, show a page and then move the test clock by hand, so
// a minute between reloads or between polls costs no real time.
class TestGameServers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the first test, so the theme is in place before a widget is
    // made.
    void initTestCase() { useTheme(); }

    // Each row puts one JSON value through all four readers, so a change in how one kind of value
    // is read shows up in the column it affects. Services may leave a field out, send null or send
    // a number as text, and the rows cover these forms.
    void readers_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("s");
        QTest::addColumn<double>("n");
        QTest::addColumn<int>("mapSize");
        QTest::addColumn<QString>("rank");
        // Undefined is what QJsonObject::value gives for a field that is not there. It has to read
        // the same as an explicit null in the next row.
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "" << 0.0 << 0 << "";
        QTest::newRow("null") << QJsonValue() << "" << 0.0 << 0 << "";
        QTest::newRow("integer") << QJsonValue(12) << "12" << 12.0 << 0 << "12";
        QTest::newRow("decimal") << QJsonValue(0.75) << "0.75" << 0.75 << 0 << "0.75";
        // Text holding a number is expected to give that number in the n column, while a word, a
        // flag, an object or a list gives 0.
        QTest::newRow("numeric text") << QJsonValue("2.5") << "2.5" << 2.5 << 0 << "2.5";
        QTest::newRow("integer text") << QJsonValue("-4") << "-4" << -4.0 << 0 << "-4";
        QTest::newRow("word") << QJsonValue("Apex") << "Apex" << 0.0 << 0 << "Apex";
        QTest::newRow("flag") << QJsonValue(true) << "true" << 0.0 << 0 << "true";
        // QJsonObject keeps its keys sorted, so the expected text has display_name before key
        // whatever order they were written in. The rank comes from display_name.
        QTest::newRow("rank object")
            << QJsonValue(Body{{"display_name", "Apex"}, {"key", "apex"}})
            << "{\"display_name\":\"Apex\",\"key\":\"apex\"}" << 0.0 << 2 << "Apex";
        // Without a display_name the rank is empty and does not fall back to the object's JSON
        // text, though a list in the next row does keep its text.
        QTest::newRow("object without name")
            << QJsonValue(Body{{"key", "apex"}}) << "{\"key\":\"apex\"}" << 0.0 << 1 << "";
        QTest::newRow("list") << QJsonValue(List{1}) << "[1]" << 0.0 << 0 << "[1]";
    }
    void readers() {
        QFETCH(QJsonValue, value);
        QFETCH(QString, s);
        QFETCH(double, n);
        QFETCH(int, mapSize);
        QFETCH(QString, rank);
        QCOMPARE(_s(value), s);
        QCOMPARE(_n(value), n);
        QCOMPARE(_m(value).size(), mapSize);
        QCOMPARE(_rankName(value), rank);
    }

    // The unit comes in the plural and loses its final s when the amount is exactly 1. The number
    // gets thousands separators and keeps its decimals.
    void amounts_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("text");
        QTest::newRow("one kill") << QJsonValue(1) << "kills"
                                  << "1 kill";
        QTest::newRow("two kills") << QJsonValue(2) << "kills"
                                   << "2 kills";
        // A unit of two letters keeps its s even at 1; cutting it would leave "h".
        QTest::newRow("short unit keeps s") << QJsonValue(1) << "hs"
                                            << "1 hs";
        // Without a unit the text is the bare number, with no trailing space.
        QTest::newRow("no unit") << QJsonValue(1234) << ""
                                 << "1,234";
        // An amount sent as text is read as a number first, so "1" takes the singular as well.
        QTest::newRow("text one") << QJsonValue("1") << "zombies"
                                  << "1 zombie";
        QTest::newRow("one and a half") << QJsonValue(1.5) << "km"
                                        << "1.5 km";
        // An amount that cannot be read counts as 0, and 0 takes the plural.
        QTest::newRow("unreadable") << QJsonValue("lots") << "kills"
                                    << "0 kills";
        QTest::newRow("no s") << QJsonValue(1) << "metres"
                              << "1 metre";
        QTest::newRow("thousands") << QJsonValue(12345.6) << "m"
                                   << "12,345.6 m";
    }
    void amounts() {
        QFETCH(QJsonValue, value);
        QFETCH(QString, unit);
        QFETCH(QString, text);
        QCOMPARE(amountText(value, unit), text);
    }

    // The rows fall into two halves: on-demand servers are judged by their power state, the others
    // by their status. Each half carries a value in the other field that would mislead if it were
    // read.
    void status_data() {
        QTest::addColumn<Body>("server");
        QTest::addColumn<QString>("label");
        QTest::addColumn<uint>("color");
        // Builds an on-demand server whose status is "online" in each row, so a label such as
        // "Sleeping" can come from the power state alone. A null power leaves the field out.
        const auto od = [](const char* power) {
            Body o{{"on_demand", true}, {"status", "online"}};
            if (power) o.insert("power_state", power);
            return o;
        };
        // The colours fall into three groups: one for running and online, one for starting,
        // stopping, degraded and maintenance, and one for asleep and offline.
        QTest::newRow("running") << od("running") << "Online" << 0xFF3DFFA0u;
        QTest::newRow("starting") << od("starting") << "Starting" << 0xFFD3B15Au;
        QTest::newRow("stopping") << od("stopping") << "Stopping" << 0xFFD3B15Au;
        QTest::newRow("asleep") << od("stopped") << "Sleeping" << 0xFFE85A5Au;
        // With no power state an on-demand server counts as asleep, not as online, although its
        // status says so.
        QTest::newRow("no power state") << od(nullptr) << "Sleeping" << 0xFFE85A5Au;
        // The server is not on demand, so the stopped power state is ignored and the status
        // decides.
        QTest::newRow("online") << Body{{"status", "online"}, {"power_state", "stopped"}}
                                << "Online" << 0xFF3DFFA0u;
        QTest::newRow("degraded") << Body{{"status", "degraded"}} << "Slow to respond"
                                  << 0xFFD3B15Au;
        QTest::newRow("maintenance")
            << Body{{"status", "maintenance"}} << "Maintenance" << 0xFFD3B15Au;
        // A status that is none of the known words reads as offline.
        QTest::newRow("other") << Body{{"status", "down"}} << "Offline" << 0xFFE85A5Au;
    }
    void status() {
        QFETCH(Body, server);
        QFETCH(QString, label);
        QFETCH(uint, color);
        const auto [l, c] = serverStatus(GameServer::fromJson(server));
        QCOMPARE(l, label);
        QCOMPARE(uint(c), color);
    }

    // Friends are matched by a server key such as "smp", while the page knows servers by number.
    // The rows show 1 going with "smp", 12 with "minigames" and 14 with "skyblock"; 2 has no
    // players listed here and gives an empty line.
    void friendsSentence_data() {
        QTest::addColumn<qint64>("serverId");
        QTest::addColumn<QString>("line");
        QTest::newRow("smp") << qint64(1) << "Ann, Bo and Cy are on here";
        QTest::newRow("minigames") << qint64(12) << "Bo is on here";
        QTest::newRow("skyblock: a stranger only") << qint64(14) << "";
        QTest::newRow("other server") << qint64(2) << "";
    }
    void friendsSentence() {
        QFETCH(qint64, serverId);
        QFETCH(QString, line);
        const QList<Friend> friends{{10, "Ann"}, {11, "Bo"}, {12, "Cy"}};
        // The same friend may be listed on several servers: Bo (11) counts for both "smp" and
        // "minigames". Player 99 is not among the friends, so "skyblock" gives no line, and the
        // "lobby" entry belongs to none of the tested servers.
        const QList<FriendPlaying> playing{{10, "smp", ""},      {11, "smp", ""},
                                           {12, "smp", ""},      {11, "minigames", ""},
                                           {99, "skyblock", ""}, {10, "lobby", ""}};
        QCOMPARE(friendsOnServer(serverId, friends, playing), line);
    }

    // Walks one loaded list through its cards, a change of friends, the page button, F5 and the
    // way into The Isle's panel. The steps share one window, so each relies on the state the one
    // before it left.
    void cards() {
        ConsoleWorld w(QSize(720, 900));
        UrlRecorder urls;
        // Sends https addresses to the recorder instead of a browser. The handler is registered
        // for the whole process, so it is taken off again once the address has been checked.
        QDesktopServices::setUrlHandler("https", &urls, "open");
        w.state().friends.friends = {{3, "Mira Chen"}, {4, "Tomas Varga"}};
        // Player 5 is on the server too but is not among the friends, so the sentence names two
        // people.
        w.state().friendsPlaying = {{3, "smp", "SMP"}, {4, "smp", "SMP"}, {5, "smp", "SMP"}};
        // Each entry tests a different gap. Server 1 is not on demand, so its stopped power state
        // must not matter. Server 12 has a maximum of 0, an empty address and a slash in its slug.
        // Server 14 has neither slug nor address and is hidden. Server 8 may not be woken, and its
        // game says "minecraft" while its slug says "dayz". The last entry is not an object at
        // all, and the list still has to load around it.
        w.f.account.on("GET", serversPath,
                       serversAnswer(List{Body{{"id", 1},
                                               {"name", "Vanilla SMP"},
                                               {"slug", "smp"},
                                               {"status", "online"},
                                               {"description", "Survival, no resets."},
                                               {"connect", "play.zendrel.net"},
                                               {"player_count", 7},
                                               {"player_max", 40},
                                               {"power_state", "stopped"}},
                                          Body{{"id", 12},
                                               {"name", "Minigames"},
                                               {"slug", "mini/games"},
                                               {"status", "online"},
                                               {"player_count", 7},
                                               {"player_max", 0},
                                               {"connect", ""}},
                                          Body{{"id", 14},
                                               {"name", "Skyblock"},
                                               {"status", "maintenance"},
                                               {"player_count", 3},
                                               {"hidden", true}},
                                          sleeper(),
                                          Body{{"id", 8},
                                               {"name", "DayZ"},
                                               {"slug", "dayz"},
                                               {"game", "minecraft"},
                                               {"on_demand", true},
                                               {"can_wake", false},
                                               {"power_state", "running"},
                                               {"player_count", 2}},
                                          "junk"}));
        auto* view = w.show(gameServersPage(w.state()));
        QVERIFY(waitFor([&] { return w.find<QWidget>("server-1") != nullptr; }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(w.find<QLabel>("server-status-1")->property("plain").toString(),
                 QString("ONLINE"));
        QCOMPARE(w.find<QLabel>("server-players-1")->text(), QString("7 / 40 playing"));
        // A maximum of 0 means none is known, so the text gives the count alone instead of "7 /
        // 0".
        QCOMPARE(w.find<QLabel>("server-players-12")->text(), QString("7 playing"));
        QVERIFY(!w.find<QWidget>("server-players-14"));  // not online
        QCOMPARE(w.find<QLabel>("server-status-14")->property("plain").toString(),
                 QString("MAINTENANCE"));
        // The hidden flag does not keep the card off the list when the service sends it; the card
        // carries a staff mark.
        QVERIFY(w.find<QWidget>("server-14")->findChild<QLabel*>("staff-mark"));
        QCOMPARE(w.find<QLabel>("server-friends-1")->text(),
                 QString("Mira Chen and Tomas Varga are on here"));
        // None of the fields in the answer holds this requirement, so the page supplies it itself.
        QVERIFY(w.shows(w.find<QWidget>("server-1"),
                        "Needs: Minecraft Java 1.18 or newer, or Bedrock"));
        // The address field is missing here, which gives this hint. An address that is sent but
        // empty, as on server 12, is treated differently.
        QVERIFY(w.shows(w.find<QWidget>("server-14"),
                        "The address is on the server's page for signed-in members."));
        // Present but empty: an empty box with Copy.
        QCOMPARE(w.find<QLabel>("address-12")->text(), QString());
        QVERIFY(w.find<QPushButton>("copy-12"));
        // Not on demand: never a start button; on demand but may not wake: none either.
        QVERIFY(!w.find<QWidget>("wake-1"));
        QVERIFY(!w.find<QWidget>("wake-8"));
        QCOMPARE(w.find<QLabel>("server-status-7")->property("plain").toString(),
                 QString("SLEEPING"));
        // The sleeping server sent no power state, so this is the start button for a server that
        // has not been asked to wake.
        QCOMPARE(w.find<QPushButton>("wake-7")->text(), QString("Start server"));
        QVERIFY(w.find<QWidget>("open-isle-7"));
        // The card has the entry to the DayZ panel although its game field says "minecraft"; the
        // slug is enough.
        QVERIFY(w.find<QWidget>("open-dayz-8"));
        // Without a slug there is no address to open, so the card has no page button.
        QVERIFY(!w.find<QWidget>("page-14"));
        QVERIFY(w.save("game_servers"));

        // The friends follow the state's lists.
        w.state().friendsPlaying = {{3, "minigames", "Bed wars"}};
        // Assigning the list announces nothing by itself, so the test emits the signal the view
        // listens to.
        Q_EMIT w.state().changed();
        drainUi(&w.f.clock);
        // The new list replaces the old one whole: nobody is left on server 1, so its line goes
        // instead of staying empty.
        QVERIFY(!w.find<QLabel>("server-friends-1"));
        QCOMPARE(w.find<QLabel>("server-friends-12")->text(), QString("Mira Chen is on here"));

        // The slug goes into the page's address as one path segment.
        w.click("page-12");
        drainUi(&w.f.clock);
        QCOMPARE(urls.opened.size(), 1);
        // The fully encoded form is compared so that the escape is visible: the slug "mini/games"
        // must give one segment, "mini%2Fgames", and not two.
        QCOMPARE(urls.opened.first().toString(QUrl::FullyEncoded),
                 siteBase + QStringLiteral("/mini%2Fgames/"));
        QDesktopServices::unsetUrlHandler("https");

        // F5 reloads, as pulling the list down does on a touch screen.
        const qsizetype asked = w.count("GET", serversPath);
        auto* list = w.find<QWidget>("game-servers");
        list->setFocus();
        QTest::keyClick(list, Qt::Key_F5);
        // Compared with a count taken just before the key press, so the check holds however many
        // loads came earlier.
        QVERIFY(waitFor([&] { return w.count("GET", serversPath) == asked + 1; }, w.f.clock));

        // The Isle entry opens its panel on the same navigator.
        w.click("open-isle-7");
        drainUi(&w.f.clock);
        QCOMPARE(w.nav->currentPage()->objectName(), QString("isle-screen"));
        Q_UNUSED(view);
    }

    // The 60 s reload keeps the cards that say the same; one that changed
    // waits while the user holds a button in the list, and the click completes.
    void reloadsKeepWhatIsHeld() {
        ConsoleWorld w(QSize(720, 900));
        UrlRecorder urls;
        QDesktopServices::setUrlHandler("https", &urls, "open");
        // The player count of server 1 is the one thing that varies. Servers 12 and 7 say the same
        // in each answer, which is what lets the test expect their widgets to survive.
        const auto answer = [](int players) {
            return serversAnswer(List{Body{{"id", 1},
                                           {"name", "Vanilla SMP"},
                                           {"slug", "smp"},
                                           {"status", "online"},
                                           {"connect", "play.zendrel.net"},
                                           {"player_count", players},
                                           {"player_max", 40}},
                                      Body{{"id", 12},
                                           {"name", "Minigames"},
                                           {"slug", "minigames"},
                                           {"status", "online"},
                                           {"player_count", 3}},
                                      sleeper()});
        };
        w.f.account.on("GET", serversPath, answer(7));
        w.show(gameServersPage(w.state()));
        QVERIFY(waitFor([&] { return w.find<QWidget>("page-1") != nullptr; }, w.f.clock));
        drainUi(&w.f.clock);
        // A QPointer turns null when its widget is deleted. It tells a card that was kept from one
        // made again under the same name, and keeps the checks on the held button from touching a
        // deleted one.
        const QPointer<QWidget> minigames = w.find<QWidget>("server-12");
        const QPointer<QWidget> isle = w.find<QWidget>("server-7");
        const QPointer<QPushButton> page = w.find<QPushButton>("page-1");
        // A press without a release stands for a user still holding the button while the reloads
        // below run.
        QTest::mousePress(page, Qt::LeftButton, {}, middle(page));

        // The load the 60 s timer runs, awaited to its end.
        auto* view = w.find<GameServersView>("game-servers-view");
        // The first reload brings the same answer as before, so nothing has to change even without
        // the hold.
        co_awaitLoad(view, w);
        QVERIFY(page && page->isDown());
        // Now the card that contains the held button differs, 9 players instead of 7. Replacing it
        // at once would delete the button under the mouse and lose the click.
        w.f.account.on("GET", serversPath, answer(9));
        co_awaitLoad(view, w);
        QVERIFY(page && page->isDown());
        // The new count has arrived but is kept back, so the card still shows the old one.
        QCOMPARE(w.find<QLabel>("server-players-1")->text(), QString("7 / 40 playing"));

        // The release does two things in order: the click goes through and opens the page, and
        // then the waiting card is put in place.
        QTest::mouseRelease(page, Qt::LeftButton, {}, middle(page));
        drainUi(&w.f.clock);
        QCOMPARE(urls.opened.size(), 1);
        QCOMPARE(w.find<QLabel>("server-players-1")->text(), QString("9 / 40 playing"));
        // The cards that did not change were never made again.
        QCOMPARE(w.find<QWidget>("server-12"), minigames.data());
        QCOMPARE(w.find<QWidget>("server-7"), isle.data());
        QDesktopServices::unsetUrlHandler("https");
    }

    // A failed first load and an empty list are different states with different widgets, and the
    // test moves from the first to the second.
    void firstLoadFails() {
        ConsoleWorld w;
        // The error text in the body is what the page shows, not a text made from the status 503.
        w.f.account.on(
            "GET", serversPath,
            HttpAnswer::json(Body{{"ok", false}, {"error", "Servers are resting"}}, 503));
        w.show(gameServersPage(w.state()));
        QVERIFY(
            waitFor([&] { return w.find<QLabel>("game-servers-error") != nullptr; }, w.f.clock));
        QCOMPARE(w.find<QLabel>("game-servers-error")->text(), QString("Servers are resting"));
        // After a failure the page must not claim that there are no servers.
        QVERIFY(!w.find<QWidget>("game-servers-none"));
        // The 60 s reload brings the list; the error goes.
        w.f.account.on("GET", serversPath, serversAnswer(List{}));
        // Moves the test clock by exactly one reload interval. The new answer is set up before
        // this, because the reload goes out as the clock moves.
        w.f.clock.advance(60000);
        QVERIFY(
            waitFor([&] { return w.find<QWidget>("game-servers-none") != nullptr; }, w.f.clock));
        drainUi(&w.f.clock);  // the replaced line goes
        QVERIFY(!w.find<QLabel>("game-servers-error"));
    }

    // Follows a server from the button press to running: the wake request, one poll that finds it
    // still starting, and a second that finds it running. The GET answer is swapped before each
    // step of the clock, so each poll has a known result.
    void wakeUntilRunning() {
        ConsoleWorld w;
        // This answer has no power state and stays in place until the first poll, so the
        // "Starting…" seen before that comes from the wake and not from the list.
        w.f.account.on("GET", serversPath, serversAnswer(List{sleeper()}));
        w.f.account.on("POST", serversPath + "/7/wake",
                       HttpAnswer::json(Body{{"ok", true}, {"power_state", "starting"}}));
        auto* page = w.show(gameServersPage(w.state()));
        auto* view = page->findChild<GameServersView*>();
        QVERIFY(waitFor([&] { return w.find<QWidget>("wake-7") != nullptr; }, w.f.clock));
        w.click("wake-7");
        QVERIFY(waitFor([&] { return view->polling(); }, w.f.clock));
        drainUi(&w.f.clock);  // the replaced card goes
        QCOMPARE(w.find<QPushButton>("wake-7")->text(), QString("Starting…"));
        // The button stays on the card while the server starts but is disabled, so a second
        // request cannot be sent with it.
        QVERIFY(!w.find<QPushButton>("wake-7")->isEnabled());
        QCOMPARE(w.find<QLabel>("server-status-7")->property("plain").toString(),
                 QString("STARTING"));
        QVERIFY(w.save("game_servers_starting"));
        // A poll that still finds it starting goes on.
        w.f.account.on("GET", serversPath, serversAnswer(List{sleeper("starting")}));
        // One poll interval is 5 seconds. Two requests are expected by then: the first load and
        // this poll.
        w.f.clock.advance(5000);
        QVERIFY(waitFor([&] { return view->polls() == 1 && w.count("GET", serversPath) == 2; },
                        w.f.clock));
        drainUi(&w.f.clock);
        QVERIFY(view->polling());
        w.f.account.on("GET", serversPath, serversAnswer(List{sleeper("running")}));
        w.f.clock.advance(5000);
        // The second poll reads "running", which ends the polling and takes the button off the
        // card.
        QVERIFY(waitFor([&] { return !view->polling(); }, w.f.clock));
        drainUi(&w.f.clock);
        // The count is kept after polling stops, so it can still be read here.
        QCOMPARE(view->polls(), 2);
        QVERIFY(!view->waking());
        QVERIFY(!w.find<QWidget>("wake-7"));
        QCOMPARE(w.find<QLabel>("server-status-7")->property("plain").toString(),
                 QString("ONLINE"));
        // The polls repeat the GET; the wake itself went out once.
        QCOMPARE(w.f.account.requestsTo("POST", serversPath + "/7/wake").size(), 1);
    }

    // Polling gives up after 60 polls, 5 seconds apart, which is five minutes. The test checks
    // both sides of that limit: after the 59th it still polls without a message, after the 60th it
    // has stopped and says so.
    void wakeStillAsleepAfterSixtyPolls() {
        ConsoleWorld w;
        w.f.account.on("GET", serversPath, serversAnswer(List{sleeper()}));
        // The wake answer carries no power state here, and polling has to start all the same.
        w.f.account.on("POST", serversPath + "/7/wake", HttpAnswer::json(Body{{"ok", true}}));
        auto* page = w.show(gameServersPage(w.state()));
        auto* view = page->findChild<GameServersView*>();
        QVERIFY(waitFor([&] { return w.find<QWidget>("wake-7") != nullptr; }, w.f.clock));
        // Swapped before the click, so each poll after it finds the server still starting.
        w.f.account.on("GET", serversPath, serversAnswer(List{sleeper("starting")}));
        w.click("wake-7");
        QVERIFY(waitFor([&] { return view->polling(); }, w.f.clock));
        // The clock moves one interval at a time and waits for that poll to be counted. A poll
        // needs its answer from the loopback service, so jumping 295 seconds at once would not
        // show 59 separate polls.
        for (int i = 1; i <= 59; ++i) {
            w.f.clock.advance(5000);
            // The 60 s reload asks too: at least one request per poll.
            QVERIFY(
                waitFor([&] { return view->polls() == i && w.count("GET", serversPath) >= i + 1; },
                        w.f.clock));
        }
        drainUi(&w.f.clock);
        // The last moment before the limit: still polling, and no message yet.
        QVERIFY(view->polling());
        QVERIFY(view->messageOf(7).isEmpty());
        // The 60th interval. This poll still reads "starting" and is the last one.
        w.f.clock.advance(5000);
        QVERIFY(waitFor([&] { return !view->polling(); }, w.f.clock));
        QCOMPARE(view->polls(), 60);
        QVERIFY(!view->waking());
        QCOMPARE(w.find<QLabel>("server-message-7")->text(),
                 QString("Startup is taking longer than expected. Refresh to check again."));
        // Still starting by the list: the button keeps its wait.
        QCOMPARE(w.find<QPushButton>("wake-7")->text(), QString("Starting…"));
        // No more polls.
        w.f.clock.advance(5000);
        // Gives a stray poll the chance to run before the count is compared again.
        drainUi(&w.f.clock);
        QCOMPARE(view->polls(), 60);
        QVERIFY(w.save("game_servers_slow_start"));
    }

    // A refused wake puts the card back as it was, with the button ready for another try and the
    // service's reason beneath. No polling is left running, since nothing is starting.
    void wakeFails() {
        ConsoleWorld w;
        w.f.account.on("GET", serversPath, serversAnswer(List{sleeper()}));
        w.f.account.on(
            "POST", serversPath + "/7/wake",
            HttpAnswer::json(Body{{"ok", false}, {"error", "Waking is off tonight"}}, 409));
        auto* page = w.show(gameServersPage(w.state()));
        auto* view = page->findChild<GameServersView*>();
        QVERIFY(waitFor([&] { return w.find<QWidget>("wake-7") != nullptr; }, w.f.clock));
        w.click("wake-7");
        // The message is what marks the end of the failed request; waiting for polling, as the
        // other wake tests do, would time out here.
        QVERIFY(waitFor([&] { return !view->messageOf(7).isEmpty(); }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(view->messageOf(7), QString("Waking is off tonight"));
        QVERIFY(!view->waking());
        QVERIFY(!view->polling());
        QCOMPARE(w.find<QLabel>("server-message-7")->text(), QString("Waking is off tonight"));
        QVERIFY(w.find<QPushButton>("wake-7")->isEnabled());
        QCOMPARE(w.find<QPushButton>("wake-7")->text(), QString("Start server"));
        // A refresh keeps the message.
        co_awaitLoad(view, w);
        // The reload brings a list that knows nothing of the refusal, so the message has to be
        // kept by the view itself and not by the card.
        QCOMPARE(w.find<QLabel>("server-message-7")->text(), QString("Waking is off tonight"));
    }

    // The pages on a scrolling list of their own: however often the wheel
    // turns up at the top while a reload runs, one request goes, and the
    // list shows the spinner until its answer.
    void oneReloadAtATime_data() {
        // The page column picks the screen to build, path the request to count, and list the
        // object name of the scrolling area, which also names the saved picture. The answer is a
        // small one that the page accepts as a successful load.
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("list");
        QTest::addColumn<Body>("answer");
        QTest::newRow("game servers") << "servers" << serversPath << "game-servers"
                                      << Body{{"ok", true}, {"servers", List{sleeper()}}};
        // The ids in this path and the next row's are the ones the test gives the two panels, 7
        // and 8.
        QTest::newRow("The Isle") << "isle"
                                  << "/api/gaming/servers/7/isle/manage"
                                  << "isle-panel"
                                  << Body{{"ok", true}, {"linked", true}, {"slots", List{}}};
        QTest::newRow("DayZ") << "dayz"
                              << "/api/gaming/servers/8/dayz/manage"
                              << "dayz-panel" << Body{{"ok", true}, {"linked", true}};
        QTest::newRow("achievements")
            << "achievements"
            << "/api/community/achievements"
            << "achievements-list"
            << Body{{"ok", true},
                    {"groups", List{}},
                    {"badges", Body{{"owned", List{}}, {"showcase", List{}}, {"max", 3}}}};
    }
    // The service first answers at once for the opening load, then holds its answers back, so the
    // test decides how long a reload lasts. That makes the time while a reload runs long enough to
    // turn the wheel again.
    void oneReloadAtATime() {
        QFETCH(QString, page);
        QFETCH(QString, path);
        QFETCH(QString, list);
        QFETCH(Body, answer);
        ConsoleWorld w(QSize(720, 900));
        w.f.account.on("GET", path, HttpAnswer::json(answer));
        // One of these four lines runs for each row, so a new row needs a page name handled here;
        // without one no list appears and the wait below fails.
        if (page == "servers") w.show(gameServersPage(w.state()));
        if (page == "isle")
            w.show(new IslePanelScreen(w.state(), server(Body{{"id", 7}, {"name", "Isle"}})));
        if (page == "dayz")
            w.show(new DayzPanelScreen(w.state(), server(Body{{"id", 8}, {"name", "DayZ"}})));
        if (page == "achievements") w.show(new AchievementsScreen(w.state()));
        // Set inside the wait below and used through the rest of the test. The wait asks for the
        // list to be shown as well as found.
        _RefreshingScroll* scroll = nullptr;
        QVERIFY(waitFor(
            [&] {
                scroll = w.find<_RefreshingScroll>(list);
                return scroll && scroll->isVisibleTo(&w.window);
            },
            w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(w.count("GET", path), 1);

        // The exchanges are kept so they can be answered later, and their number is the number of
        // reload requests sent since the opening load.
        std::vector<ExchangePtr> held;
        w.f.account.handle("GET", path, [&](const ExchangePtr& ex) { held.push_back(ex); });
        QWidget* viewport = scroll->viewport();
        // Sends one wheel notch upwards: Qt counts 120 units for a notch, and a positive value
        // turns away from the user. It goes to the viewport because that is where a scroll area
        // receives its wheel events.
        const auto notch = [&] {
            QWheelEvent up(QPointF(40, 40), viewport->mapToGlobal(QPointF(40, 40)), QPoint(),
                           QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewport, &up);
        };
        notch();
        // The list is already at the top, so the first notch has nowhere to scroll and starts a
        // reload instead.
        QVERIFY(waitFor([&] { return held.size() == 1; }, w.f.clock));
        drainUi(&w.f.clock);
        QVERIFY(scroll->gesture()->running());
        QVERIFY(scroll->gesture()->indicator()->isVisible());
        QVERIFY(w.save(list + QStringLiteral("_refreshing")));
        // Two more notches while the first request is unanswered must not add to the held
        // exchanges.
        notch();
        notch();
        drainUi(&w.f.clock);
        QCOMPARE(held.size(), size_t(1));
        // Answering the held request ends the reload, and the spinner goes with it.
        held.front()->respond(HttpAnswer::json(answer));
        QVERIFY(waitFor([&] { return !scroll->gesture()->running(); }, w.f.clock));
        drainUi(&w.f.clock);
        QVERIFY(!scroll->gesture()->indicator()->isVisible());
        // Once the answer is in, the next notch reloads again.
        notch();
        QVERIFY(waitFor([&] { return held.size() == 2; }, w.f.clock));
        held.back()->respond(HttpAnswer::json(answer));
        // The second reload is answered too, so no request is left open when the test ends.
        QVERIFY(waitFor([&] { return !scroll->gesture()->running(); }, w.f.clock));
    }

private:
    // Runs a load directly, without moving the clock by 60 seconds, and returns when it has
    // finished. Despite its prefix it is an ordinary blocking function: await drives the task on
    // the test clock, and draining afterwards lets replaced cards go before the caller looks.
    static void co_awaitLoad(GameServersView* view, ConsoleWorld& w) {
        auto task = view->_load();
        await(task, w.f.clock);
        drainUi(&w.f.clock);
    }
};

// The class with Q_OBJECT is declared in this source file, so the moc output is included after it.
ZENDREL_TEST_MAIN(TestGameServers)

}  // namespace test_game_servers

#include "test_game_servers.moc"
