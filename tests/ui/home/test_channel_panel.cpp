// The server rail and the channel panel: what they show for the state (as
// tables of the plain rules and through their widgets), the channel list and
// the conversation list kept in place, and the user panel.
#include "support/await.h"
#include "support/test_main.h"
#include "ui/common/person_views.h"
#include "ui/common/util.h"
#include "ui/home_world.h"
#include "ui/kit/keyed_list.h"
#include "ui/voice/voice_rooms.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

namespace test_channel_panel {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// The slug and the stream are both the plain word "test", so a server made here stands for no
// server of the fixture. The initial is the first character of the name, and the colour is a full
// ARGB value with its alpha in the top byte.
ServerDef namedServer(const QString& name, quint32 color = 0xFF4FA3FF) {
    ServerDef s;
    s.slug = QStringLiteral("test");
    s.stream = QStringLiteral("test");
    s.name = name;
    s.initial = name.left(1);
    s.color = color;
    return s;
}

// Lets a table row spell out a whole look on one line. The arguments go into the struct by
// position, and the last three are all bools, so two of them swapped would still compile and only
// change what the row expects.
ChannelTileLook tile(QRgb hash, QRgb title, int weight, bool mutedIcon, qint64 badge, bool mention,
                     bool tinted, bool opens) {
    return ChannelTileLook{hash, title, weight, mutedIcon, badge, mention, tinted, opens};
}

// Looks the tile up by its object name, which is the topic behind a prefix: "general" becomes
// "channel-general". The callers use the result at once, so the row has to be on screen, which
// means opening its server first.
_ChannelTile* channelTile(HomeWorld& w, const QString& name) {
    return w.shown<_ChannelTile>(QStringLiteral("channel-") + name);
}

QStringList keysOf(KeyedList* list) {
    return list->keys();
}

}  // namespace

// Qt Test runs the private slots in turn, and a slot ending in _data fills the table for the slot
// of the same name without the suffix. The class has no fields: a test that needs a window builds
// its own HomeWorld, so what it changes in the state ends with it.
class TestChannelPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test, so the theme is in place before a widget is built.
    void initTestCase() { useHomeTheme(); }

    // ---- rules

    void header_data() {
        // The expected colour is given as a bool: true stands for the accent colour, false for the
        // server's own colour, which is the same in the rows that show a server.
        QTest::addColumn<bool>("home");
        QTest::addColumn<QString>("server");  // empty: none
        QTest::addColumn<int>("members");
        QTest::addColumn<int>("online");
        QTest::addColumn<QString>("title");
        QTest::addColumn<qreal>("spacing");
        QTest::addColumn<bool>("accent");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("serverShown");
        QTest::addColumn<bool>("newDm");
        const QString home = QStringLiteral("FRIENDS · GAMES · DMS");
        // Being at home outranks the server: one with 3 members is passed in, yet the title, the
        // line and the colour are those of home and the server counts as not shown.
        QTest::newRow("home") << true << "Brisko Industries" << 3 << 1 << "Home" << 2.2 << true
                              << home << false << true;
        // Without a server the look is that of home except for two things: the title is "The
        // Zendrel", and there is no button for a new direct message.
        QTest::newRow("no server")
            << false << "" << 0 << 0 << "The Zendrel" << 2.2 << true << home << false << false;
        QTest::newRow("home without a server")
            << true << "" << 0 << 0 << "Home" << 2.2 << true << home << false << true;
        // This row and the next hold the two sides of the length limit: a title of 18 characters
        // keeps the wide spacing of 2.2, one of 19 gets 1.4. Nobody online is still written out as
        // "0 ONLINE".
        QTest::newRow("18 characters")
            << false << "Eighteen letters!!" << 5 << 2 << "Eighteen letters!!" << 2.2 << false
            << "2 ONLINE · 5 MEMBERS" << true << false;
        QTest::newRow("19 characters")
            << false << "Nineteen letters!!!" << 5 << 0 << "Nineteen letters!!!" << 1.4 << false
            << "0 ONLINE · 5 MEMBERS" << true << false;
        // The word for the members follows their number: 1 gives "1 MEMBER", 5 gives "5 MEMBERS".
        QTest::newRow("one member") << false << "Solo" << 1 << 1 << "Solo" << 2.2 << false
                                    << "1 ONLINE · 1 MEMBER" << true << false;
        // With no members known the line reads "CHANNELS" and gives no numbers, which is a
        // different case from members who are all offline.
        QTest::newRow("no members")
            << false << "Empty" << 0 << 0 << "Empty" << 2.2 << false << "CHANNELS" << true << false;
    }
    void header() {
        QFETCH(bool, home);
        QFETCH(QString, server);
        QFETCH(int, members);
        QFETCH(int, online);
        QFETCH(QString, title);
        QFETCH(qreal, spacing);
        QFETCH(bool, accent);
        QFETCH(QString, line);
        QFETCH(bool, serverShown);
        QFETCH(bool, newDm);
        // An empty cell in the server column becomes an empty optional, which is how the rule is
        // told that there is no server. A server with an empty name can therefore not be put in
        // this table.
        std::optional<ServerDef> s;
        if (!server.isEmpty()) s = namedServer(server, 0xFF4FA3FF);
        const PanelHeaderLook look = panelHeaderLook(home, s, members, online);
        QCOMPARE(look.title, title);
        QCOMPARE(look.letterSpacing, spacing);
        QCOMPARE(look.color, accent ? palette::accent : QRgb(0xFF4FA3FF));
        QCOMPARE(look.line, line);
        QCOMPARE(look.serverShown, serverShown);
        QCOMPARE(look.newDm, newDm);
    }

    void channelTileLook_data() {
        QTest::addColumn<bool>("resolved");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("mentioned");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<ChannelTileLook>("look");
        const QRgb dim = palette::dim, grey = palette::muted, bright = palette::text;
        QTest::newRow("read") << true << 0 << false << false << false
                              << tile(dim, grey, QFont::Medium, false, 0, false, false, true);
        QTest::newRow("unread") << true << 4 << false << false << false
                                << tile(bright, bright, QFont::Bold, false, 4, false, false, true);
        QTest::newRow("mentioned")
            << true << 4 << false << true << false
            << tile(bright, bright, QFont::Bold, false, 4, true, false, true);
        // Muting wins over both the unread count and the mention: no badge and no mention mark are
        // expected although 4 are unread. The hash colour and the bold weight still follow the
        // unread count, while the title goes dim.
        QTest::newRow("muted with unread")
            << true << 4 << true << true << false
            << tile(bright, dim, QFont::Bold, true, 0, false, false, true);
        QTest::newRow("muted, read") << true << 0 << true << false << false
                                     << tile(dim, dim, QFont::Medium, true, 0, false, false, true);
        // Selecting a read channel brightens its title and tints the row, but the hash stays dim
        // and the weight medium, so the selection can't be mistaken for unread messages.
        QTest::newRow("selected") << true << 0 << false << false << true
                                  << tile(dim, bright, QFont::Medium, false, 0, false, true, true);
        // Everything that could change the look is switched on here, 7 unread, muted, mentioned
        // and selected, and none of it may show. A channel without its stream looks like a plain
        // read one and differs from it only in that it doesn't open.
        QTest::newRow("no stream yet")
            << false << 7 << true << true << true
            << tile(dim, grey, QFont::Medium, false, 0, false, false, false);
    }
    void channelTileLook() {
        QFETCH(bool, resolved);
        QFETCH(int, count);
        QFETCH(bool, muted);
        QFETCH(bool, mentioned);
        QFETCH(bool, selected);
        QFETCH(ChannelTileLook, look);
        // The slot has the same name as the function under test and hides it inside the class, so
        // the namespace has to be written out. The same holds for the rail button and the status
        // line below.
        const ChannelTileLook got =
            zendrel::channelTileLook(resolved, count, muted, mentioned, selected);
        QCOMPARE(got.hashColor, look.hashColor);
        QCOMPARE(got.titleColor, look.titleColor);
        QCOMPARE(got.weight, look.weight);
        QCOMPARE(got.mutedIcon, look.mutedIcon);
        QCOMPARE(got.badge, look.badge);
        QCOMPARE(got.mention, look.mention);
        QCOMPARE(got.tinted, look.tinted);
        QCOMPARE(got.opens, look.opens);
    }

    void railButtonLook_data() {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<int>("count");
        QTest::addColumn<RailButtonLook>("look");
        QTest::newRow("selected") << true << 0 << RailButtonLook{4, 6, 1.0, 16};
        // The selection outranks the unread count, so this row expects the same look as the one
        // before it. Unselected, unread messages change just the first value, from 0 to 4.
        QTest::newRow("selected, unread") << true << 3 << RailButtonLook{4, 6, 1.0, 16};
        QTest::newRow("unread") << false << 3 << RailButtonLook{4, 18, 0.75, 24};
        QTest::newRow("neither") << false << 0 << RailButtonLook{0, 18, 0.75, 24};
    }
    void railButtonLook() {
        QFETCH(bool, selected);
        QFETCH(int, count);
        QFETCH(RailButtonLook, look);
        QVERIFY(zendrel::railButtonLook(selected, count) == look);
    }

    void statusLine_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<QString>("presence");
        QTest::addColumn<QString>("line");
        QTest::newRow("text wins") << "Raiding"
                                   << ""
                                   << "active"
                                   << "Raiding";
        // A status with an emoji and no text doesn't fill the line; the presence is shown in its
        // place. Of the presences in this table "idle" is passed through as it is, "active" reads
        // "online", and an empty one reads "offline".
        QTest::newRow("emoji only") << ""
                                    << "video_game"
                                    << "idle"
                                    << "idle";
        QTest::newRow("active") << ""
                                << ""
                                << "active"
                                << "online";
        QTest::newRow("offline") << ""
                                 << ""
                                 << "offline"
                                 << "offline";
        QTest::newRow("anything else") << ""
                                       << ""
                                       << ""
                                       << "offline";
    }
    void statusLine() {
        QFETCH(QString, text);
        QFETCH(QString, emoji);
        QFETCH(QString, presence);
        QFETCH(QString, line);
        std::optional<UserStatus> status;
        // With both cells empty the optional stays empty, so the table covers two different cases:
        // no status at all, and a status that is there but has no text, as in the "emoji only"
        // row.
        if (!text.isEmpty() || !emoji.isEmpty()) status = UserStatus{text, emoji, {}, false};
        QCOMPARE(zendrel::statusLine(status, presence), line);
    }

    void smallRules() {
        // The dot is lit as soon as one of the three counts isn't zero, so each of them is tried
        // alone with the other two at zero.
        QVERIFY(!settingsDot(0, 0, 0));
        QVERIFY(settingsDot(1, 0, 0));
        QVERIFY(settingsDot(0, 1, 0));
        QVERIFY(settingsDot(0, 0, 1));
        QCOMPARE(friendsTab(0), 0);
        QCOMPARE(friendsTab(3), 2);
    }

    void dmRows() {
        AdminFixture f;
        seedNetwork(f);
        // The seeded conversations in the order the list must keep. Tomas alone is not among them,
        // which the step with his narrow below depends on.
        const QList<DmNarrow> recent{DmNarrow({mira}), DmNarrow({mira, tomas}), DmNarrow({brisko})};
        QCOMPARE(dmListRows(*f.state), recent);
        // An open conversation that is already listed is neither repeated nor moved: Brisko's
        // stays third. One that isn't listed is put in front of the others, and an open channel
        // adds no row.
        f.state->narrow = Narrow(DmNarrow({brisko}));
        QCOMPARE(dmListRows(*f.state), recent);
        f.state->narrow = Narrow(DmNarrow({tomas}));
        QCOMPARE(dmListRows(*f.state), QList<DmNarrow>{DmNarrow({tomas})} + recent);
        f.state->narrow = Narrow(networkChannel("general"));
        QCOMPARE(dmListRows(*f.state), recent);
    }

    // ---- the rail

    void railShowsServersWithBadges() {
        HomeWorld w;
        ServerRail* rail = w.home()->rail();
        QCOMPARE(rail->width(), 72);
        // The rail keys its servers by slug. The button for direct messages isn't one of these
        // keys and is found by its own name, "rail-dms".
        QCOMPARE(keysOf(rail->servers()),
                 (QStringList{"brisko-industries", "zendrel-gaming-network"}));
        auto* dms = w.find<_RailButton>("rail-dms");
        QCOMPARE(dms->toolTip(), QStringLiteral("Direct messages"));
        QCOMPARE(dms->count(), 2);
        QVERIFY(dms->badge()->isVisible());
        // Unread direct messages give a red badge, while the badge of a server stays green.
        QCOMPARE(dms->badge()->background(), QColor::fromRgba(palette::red));
        auto* network = w.find<_RailButton>("rail-zendrel-gaming-network");
        QCOMPARE(network->toolTip(), QStringLiteral("Zendrel Gaming Network"));
        QCOMPARE(network->count(), 6);
        // A server's badge is green even when it holds a mention.
        QCOMPARE(network->badge()->background(), QColor::fromRgba(palette::deepGreen));
        QCOMPARE(network->color(), QColor::fromRgba(0xFFD3B15A));
        // The badge hangs 6 from the right and 2 below the button's row.
        QCOMPARE(network->badge()->geometry().right(), 72 - 6 - 1);
        // QRect's right() and bottom() are the last pixel inside the rectangle, one less than
        // position plus size; hence the final 1 taken off. The badge ends at pixel 65 across and
        // 49 down, in a rail 72 wide and a row 48 high.
        QCOMPARE(network->badge()->geometry().bottom(), 48 + 2 - 1);

        // 100 and more.
        IdSet many;
        // Ids 1000 to 1149 make 150 unread messages, enough to pass 99 by themselves, whatever
        // else is unread.
        for (qint64 id = 1000; id < 1150; ++id) many.insert(id);
        w.state().snapshot->unread.insert(DmNarrow({tomas}).key(), many);
        // The snapshot was written directly, so the widgets have to be told to read it again. The
        // button found earlier is used again afterwards, which also relies on the rail updating
        // its buttons instead of replacing them.
        w.notify();
        QCOMPARE(dms->badge()->text(), QStringLiteral("99+"));

        // Read everything: no badge, no pill but the selection's.
        w.state().snapshot->unread.clear();
        w.notify();
        QVERIFY(!dms->badge()->isVisible());
        // This server isn't the selected one, so with nothing unread its pill has no width at all.
        QCOMPARE(w.find<_RailButton>("rail-brisko-industries")->look().pillWidth, 0.0);
    }

    void anUnknownSelectionFallsBackToTheFirstServer() {
        HomeWorld w;
        // The slug names no server in the list, as after leaving the server that was open last.
        // The rail, the header and the channel list must all fall back to the same one, the first
        // in the rail.
        w.state().serverSlug = QStringLiteral("gone-server");
        w.notify();
        QVERIFY(w.find<_RailButton>("rail-brisko-industries")->selected());
        QCOMPARE(w.home()->panel()->header().title, QStringLiteral("Brisko Industries"));
        QVERIFY(w.home()->panel()->channelList("brisko-industries")->isVisible());
    }

    void withNoServerOnlyTheHomeButton() {
        HomeWorld w(1100, 720, false);
        // The servers shown depend on the streams the user is in; with none of them left the rail
        // has no server to list.
        w.state().snapshot->streamIds.clear();
        w.state().snapshot->me.fullName = QStringLiteral("Ada Lovelace");
        w.notify();
        QVERIFY(keysOf(w.home()->rail()->servers()).isEmpty());
        QVERIFY(w.shown("rail-dms"));
        const PanelHeaderLook& look = w.home()->panel()->header();
        QCOMPARE(look.title, QStringLiteral("The Zendrel"));
        QCOMPARE(w.shown<QLabel>("server-line")->text(), QStringLiteral("FRIENDS · GAMES · DMS"));
        QCOMPARE(w.shown<QLabel>("no-servers-text")->text(),
                 QStringLiteral("You aren't in any Zendrel server yet."));
        QVERIFY(!w.shown("server-chevron"));
        QVERIFY(!w.shown("new-dm"));
        // The header can still be clicked, but without a server there is no menu to open: neither
        // an overlay nor a new page may appear.
        w.click(QStringLiteral("server-menu"));
        QVERIFY(!w.topOverlay());
        QCOMPARE(w.root()->depth(), 1);
    }

    // ---- the channel list

    void channelListRowsInOrder() {
        HomeWorld w;
        // The server is opened and the pending work is drained before a widget is looked up,
        // because the rows belong to the server that was opened last.
        await(HomeScreen::openServer(w.home(), QStringLiteral("zendrel-gaming-network")));
        w.drain();
        _ChannelList* list = w.home()->panel()->channelList("zendrel-gaming-network");
        QVERIFY(list->isVisible());
        // The prefix of a key tells the kind of row: "ch:" a channel, "cat:" a category, "room:" a
        // voice room. "patch-notes" belongs to no category and so stands before the first one.
        QCOMPARE(keysOf(list->rows()),
                 (QStringList{"ch:patch-notes", "cat:Text Channels", "ch:general",
                              "ch:announcements", "ch:looking-for-group", "ch:clips",
                              "cat:Vanilla SMP", "ch:smp-chat", "ch:smp-trading", "ch:smp-builds",
                              "cat:Skyblock", "ch:skyblock-chat", "ch:skyblock-trading",
                              "cat:Voice", "room:zendrel-gaming-network-lounge"}));
        QVERIFY(w.shown("category-Text Channels"));
        QVERIFY(w.shown("voice-zendrel-gaming-network-lounge"));
        QVERIFY(w.shown<VoiceRoomTile>("voice-tile-zendrel-gaming-network-lounge"));

        const ChannelTileLook general = channelTile(w, "general")->look();
        // The mention makes this badge red; "clips" has unread messages without one and gets a
        // green badge.
        QCOMPARE(general.badge, 2);
        QVERIFY(general.mention);
        QCOMPARE(channelTile(w, "general")->badge()->background(), QColor::fromRgba(palette::red));
        QCOMPARE(channelTile(w, "clips")->badge()->background(),
                 QColor::fromRgba(palette::deepGreen));
        // A channel tile with nothing to count has no badge object, so the pointer itself is
        // checked. The rail buttons and the conversation rows keep theirs and hide it, which is
        // why those tests ask isVisible().
        QVERIFY(!channelTile(w, "announcements")->badge());
        QCOMPARE(w.shown<QLabel>("server-line")->text(), QStringLiteral("3 ONLINE · 4 MEMBERS"));
    }

    // The header of a server whose channel registration listed in part counts
    // everyone, once the whole list is fetched.
    void theHeaderCountsEveryoneOfALargeChannel() {
        HomeWorld w;
        w.f.chat.on(
            "GET", QStringLiteral("/streams/%1/members").arg(makersStream),
            ChatServerDouble::success({{"subscribers", QJsonArray{ada, brisko, mira, tomas}}}));
        // Two of the four members are known and the stream is marked as known in part. Without
        // that mark the two would pass for the whole list and nothing would have to be fetched.
        w.state().snapshot->subscribers.insert(makersStream, {ada, brisko});
        w.state().snapshot->partialSubscribers.insert(makersStream);
        // Without the member list beside the chat, whose opening would fetch them too.
        w.state().toggleMemberList();
        await(HomeScreen::openServer(w.home(), QStringLiteral("brisko-industries")));
        // Opening the server doesn't wait for the members, so the line is polled, with pending
        // work drained on each try.
        QVERIFY(waitFor([&] {
            w.drain();
            return w.shown<QLabel>("server-line")->text() == QStringLiteral("3 ONLINE · 4 MEMBERS");
        }));
        // One request is enough: the rebuilds that happen while the answer is on its way must not
        // ask again.
        QCOMPARE(w.f.chat.requestsTo("GET", QStringLiteral("/streams/%1/members").arg(makersStream))
                     .size(),
                 1);
    }

    // While the whole list is on its way the header says it is counting,
    // never the part's numbers as the server's; a failed fetch is tried again.
    void theHeaderNeverCountsAPartAsAWhole_data() {
        QTest::addColumn<bool>("failsFirst");
        QTest::newRow("fetched") << false;
        QTest::newRow("failed, then fetched") << true;
    }
    void theHeaderNeverCountsAPartAsAWhole() {
        QFETCH(bool, failsFirst);
        HomeWorld w;
        const QString path = QStringLiteral("/streams/%1/members").arg(makersStream);
        // The queued answer is used up by the first request; after it the standing answer below
        // applies. So the first fetch fails with 500 and the second one succeeds.
        if (failsFirst) w.f.chat.enqueue("GET", path, ChatServerDouble::error(500, "Down"));
        w.f.chat.on(
            "GET", path,
            ChatServerDouble::success({{"subscribers", QJsonArray{ada, brisko, mira, tomas}}}));
        // Holding the request keeps the state between question and answer still for as long as the
        // test looks at it. The transport knows the request by its full path, so the API prefix is
        // added here, while the chat double takes the path without it.
        w.f.chat.http().hold("GET", QStringLiteral("/api/v1") + path);
        w.state().snapshot->subscribers.insert(makersStream, {ada, brisko});
        w.state().snapshot->partialSubscribers.insert(makersStream);
        w.state().toggleMemberList();
        await(HomeScreen::openServer(w.home(), QStringLiteral("brisko-industries")));
        w.drain();
        const auto line = [&] { return w.shown<QLabel>("server-line")->text(); };
        // The server is already open at this point although its members are still held back, so
        // opening it must not wait for them. The two members known so far must not show up as a
        // total.
        QCOMPARE(line(), QStringLiteral("COUNTING MEMBERS…"));
        // The release below can only let go of a request that has arrived, so the test first waits
        // until exactly one is held.
        QVERIFY(waitFor(
            [&] { return w.f.chat.http().held("GET", QStringLiteral("/api/v1") + path) == 1; }));
        if (!failsFirst) QVERIFY(w.save(QStringLiteral("channel_panel_counting_members")));
        w.f.chat.http().release("GET", QStringLiteral("/api/v1") + path);
        if (failsFirst) {
            // The failure has to be recorded in the state before the checks that follow mean
            // anything; until then the line would read the same simply because the answer is still
            // under way.
            QVERIFY(waitFor([&] {
                w.drain();
                return w.state().membersFailed.contains(makersStream);
            }));
            QCOMPARE(line(), QStringLiteral("COUNTING MEMBERS…"));
            // A failure isn't followed by a new request at once. The next one goes out only after
            // the test clock has moved on by 30 seconds.
            QCOMPARE(w.f.chat.requestsTo("GET", path).size(), 1);
            w.f.clock.advance(30 * 1000);
        }
        QVERIFY(waitFor([&] {
            w.drain();
            return line() == QStringLiteral("3 ONLINE · 4 MEMBERS");
        }));
        // Two requests in the failing row, the failed one and its repeat; one in the other.
        QCOMPARE(w.f.chat.requestsTo("GET", path).size(), failsFirst ? 2 : 1);
    }

    void collapsingHidesChannelsAndRooms() {
        HomeWorld w;
        await(HomeScreen::openServer(w.home(), QStringLiteral("zendrel-gaming-network")));
        w.drain();
        _ChannelList* list = w.home()->panel()->channelList("zendrel-gaming-network");
        w.click(QStringLiteral("category-Voice"));
        // A collapsed category is stored under the server's slug and its own name in lower case.
        // The stored preference checked below has one such entry per line, with "text channels"
        // before "voice" although Voice was collapsed first, so the order isn't that of the
        // clicks.
        QVERIFY(w.state().collapsed.contains("zendrel-gaming-network:voice"));
        QVERIFY(w.find<_CategoryRow>("category-Voice")->collapsed());
        // Only the rows under the category go. Its own row stays, as the full list below shows,
        // and a second click on it brings the room back.
        QVERIFY(!keysOf(list->rows()).contains("room:zendrel-gaming-network-lounge"));
        w.click(QStringLiteral("category-Text Channels"));
        // "patch-notes" stays because it belongs to no category, and the other categories keep
        // their channels.
        QCOMPARE(keysOf(list->rows()),
                 (QStringList{"ch:patch-notes", "cat:Text Channels", "cat:Vanilla SMP",
                              "ch:smp-chat", "ch:smp-trading", "ch:smp-builds", "cat:Skyblock",
                              "ch:skyblock-chat", "ch:skyblock-trading", "cat:Voice"}));
        // Stored for the next start.
        QTRY_COMPARE(await(w.f.backend->pref(QStringLiteral("collapsed"))),
                     std::optional<QString>("zendrel-gaming-network:text channels\n"
                                            "zendrel-gaming-network:voice"));
        w.click(QStringLiteral("category-Voice"));
        QVERIFY(keysOf(list->rows()).contains("room:zendrel-gaming-network-lounge"));
    }

    void aLongPressOrRightClickIsNoTap() {
        HomeWorld w;
        await(HomeScreen::openServer(w.home(), QStringLiteral("zendrel-gaming-network")));
        // "general" is opened first so that a press wrongly taken for a tap on "clips" shows up as
        // a changed narrow.
        await(HomeScreen::openChat(w.home()->panel(), networkChannel("general")));
        w.drain();
        // Escape is sent to the topmost overlay, and the check that none is left keeps a menu from
        // one step from being taken for the menu of the next.
        const auto dismiss = [&] {
            QTest::keyClick(OverlayRoute::topOf(w.app.get()), Qt::Key_Escape);
            w.drain();
            QVERIFY(!w.topOverlay());
        };
        // A right click opens the row's menu, not the row.
        w.click(QStringLiteral("channel-clips"), Qt::RightButton);
        QCOMPARE(w.state().narrow, std::optional<Narrow>(networkChannel("general")));
        QVERIFY(w.topOverlay());
        QVERIFY(w.topOverlay()->findChild<QWidget*>("ch-mute"));
        dismiss();
        w.click(QStringLiteral("category-Skyblock"), Qt::RightButton);
        // A tap on a category collapses it, so an empty set proves that the right click did no
        // more than open the menu.
        QVERIFY(w.state().collapsed.isEmpty());
        QVERIFY(w.topOverlay()->findChild<QWidget*>("cat-collapse"));
        dismiss();

        // So does a long press, which is then no tap.
        _ChannelTile* clips = channelTile(w, "clips");
        // The tile and its spy are used again at the end of the test, after several menus have
        // come and gone, so the row must be the same widget throughout.
        QSignalSpy longPresses(clips, &PressArea::longPressed);
        QTest::mousePress(clips, Qt::LeftButton, {}, QPoint(40, 10));
        // The press is timed by the test clock, so no real time passes. Reaching the limit exactly
        // counts as a long press while the button is still down, and the release that follows must
        // not open the channel.
        w.f.clock.advance(PressArea::longPressMs);
        QCOMPARE(longPresses.size(), 1);
        QTest::mouseRelease(clips, Qt::LeftButton, {}, QPoint(40, 10));
        w.drain();
        QCOMPARE(w.state().narrow, std::optional<Narrow>(networkChannel("general")));
        QVERIFY(w.topOverlay()->findChild<QWidget*>("ch-mute"));
        dismiss();
        auto* skyblock = w.shown<_CategoryRow>("category-Skyblock");
        QTest::mousePress(skyblock, Qt::LeftButton, {}, QPoint(40, 10));
        w.f.clock.advance(PressArea::longPressMs);
        QTest::mouseRelease(skyblock, Qt::LeftButton, {}, QPoint(40, 10));
        w.drain();
        QVERIFY(w.state().collapsed.isEmpty());
        QVERIFY(w.topOverlay()->findChild<QWidget*>("cat-collapse"));
        dismiss();

        // The header opens the server's menu.
        w.click(QStringLiteral("server-menu"));
        QVERIFY(w.topOverlay()->findChild<QWidget*>("srv-copy-id"));
        dismiss();

        // A short press is a tap.
        QTest::mousePress(clips, Qt::LeftButton, {}, QPoint(40, 10));
        // One millisecond under the limit is still a tap. The spy stays at 1, the count from the
        // long press above, and the selection with its tint moves from "general" to "clips".
        w.f.clock.advance(PressArea::longPressMs - 1);
        QTest::mouseRelease(clips, Qt::LeftButton, {}, QPoint(40, 10));
        w.drain();
        QCOMPARE(longPresses.size(), 1);
        QCOMPARE(w.state().narrow, std::optional<Narrow>(networkChannel("clips")));
        QVERIFY(channelTile(w, "clips")->look().tinted);
        QVERIFY(!channelTile(w, "general")->look().tinted);
    }

    void mutedAndUnresolvedChannels() {
        HomeWorld w;
        await(HomeScreen::openServer(w.home(), QStringLiteral("zendrel-gaming-network")));
        // Muted topics are stored under the same key as the narrow that opens them, here the one
        // for "smp-chat".
        w.state().snapshot->mutedTopics.insert(networkChannel("smp-chat").key());
        w.notify();
        // A muted topic counts nothing towards its badge, so its row reads as read.
        const ChannelTileLook smp = channelTile(w, "smp-chat")->look();
        QVERIFY(smp.mutedIcon);
        QCOMPARE(smp.badge, 0);
        // The dim title is what sets a muted row apart from a plain read one, whose title has the
        // palette's "muted" grey.
        QCOMPARE(smp.titleColor, palette::dim);
        QVERIFY(!channelTile(w, "smp-chat")->badge());

        // A channel of a stream not known yet: listed, not opened.
        ServerDef elsewhere = servers[0];
        elsewhere.stream = QStringLiteral("not-subscribed");
        // The tile lives on the stack and has the home screen as its parent. It is declared after
        // the world, so it is destroyed first and leaves its parent in time; the other way round
        // the parent would delete it as well.
        _ChannelTile orphan(elsewhere, ViewChannel{QStringLiteral("general")}, std::nullopt,
                            w.state(), w.home());
        // No layout places this tile, so it gets a size by hand; the click at (40, 10) has to fall
        // inside it.
        orphan.resize(240, 36);
        orphan.show();
        QVERIFY(!orphan.narrow());
        QVERIFY(!orphan.look().opens);
        QTest::mouseClick(&orphan, Qt::LeftButton, {}, QPoint(40, 10));
        w.drain();
        QCOMPARE(w.state().narrow,
                 std::optional<Narrow>(networkChannel("patch-notes")));  // as restored
    }

    void addButtonOnlyForManagers() {
        HomeWorld w;
        await(HomeScreen::openServer(w.home(), QStringLiteral("zendrel-gaming-network")));
        w.drain();
        QVERIFY(!w.shown("category-add-Text Channels"));
        // The buttons depend on the loaded layout: the same categories are on screen before this
        // call, but without a way to add to them.
        w.f.loadLayout(QStringLiteral("zendrel-gaming-network"), true);
        w.notify();
        QVERIFY(w.shown("category-add-Text Channels"));
        QVERIFY(w.shown("category-add-Voice"));
        // It names a new channel in that category; the category stays as it was.
        w.click(QStringLiteral("category-add-Vanilla SMP"));
        // The add button sits in the row that collapses the category when clicked, so its click
        // must not reach the row as well.
        QVERIFY(w.state().collapsed.isEmpty());
        QVERIFY(w.topOverlay()->findChild<QWidget*>("name-sheet"));
        QCOMPARE(w.topOverlay()->findChild<QLabel*>("name-subtitle")->text(),
                 QStringLiteral("IN VANILLA SMP"));
    }

    void rowsAreKeptInPlaceAtScale() {
        HomeWorld w;
        await(HomeScreen::openServer(w.home(), QStringLiteral("zendrel-gaming-network")));
        QStringList topics;
        for (int i = 0; i < 2000; ++i)
            topics << QStringLiteral("topic-%1").arg(i, 4, 10, QChar('0'));
        // The numbers are padded to four digits, from "topic-0000" to "topic-1999", so
        // "topic-1234" used below is one of them. Assigning the list replaces the topics known so
        // far.
        w.state().topics.insert(networkStream, topics);
        w.notify();
        _ChannelList* list = w.home()->panel()->channelList("zendrel-gaming-network");
        KeyedList* rows = list->rows();
        // The stream's topics are now these alone: "patch-notes" went.
        QCOMPARE(rows->count(), 14 + 2000);
        // Remembers which widget stands for which key. Equal pointers after the next rebuild prove
        // that the rows were updated and not built anew, which with 2000 of them would be slow and
        // would lose their state.
        QHash<QString, QWidget*> before;
        for (const QString& key : rows->keys()) before.insert(key, rows->widgetFor(key));

        // A new message in one topic, and another rebuild: every row stays.
        w.state().snapshot->unread.insert(networkChannel("topic-1234").key(), {900});
        w.notify();
        for (const QString& key : rows->keys()) QCOMPARE(rows->widgetFor(key), before.value(key));
        QCOMPARE(channelTile(w, "topic-1234")->look().badge, 1);
        QVERIFY(channelTile(w, "topic-1234")->badge());
    }

    // ---- the direct-message home

    void homeListsShortcutsAndConversations() {
        HomeWorld w;
        // One incoming request and two sessions give the two shortcuts different counts, so a
        // badge wired to the wrong list would show. Requests are counted in red, sessions in
        // green.
        w.state().friends.incoming = {Friend{tomas, QStringLiteral("Tomas Varga")}};
        w.state().lfgSessions = {QJsonObject{{"id", 1}}, QJsonObject{{"id", 2}}};
        await(HomeScreen::openHome(w.home()));
        w.drain();
        QCOMPARE(w.home()->panel()->header().title, QStringLiteral("Home"));
        QVERIFY(w.shown("new-dm"));
        QVERIFY(!w.shown("voice-error"));
        for (const char* key :
             {"open-friends", "open-play", "open-lfg", "open-achievements", "open-rewards"}) {
            QVERIFY2(w.shown(QLatin1String(key)), key);
        }
        CountBadge* friends = w.shown("open-friends")->findChild<CountBadge*>();
        QVERIFY(friends->isVisible());
        QCOMPARE(friends->text(), QStringLiteral("1"));
        QCOMPARE(friends->background(), QColor::fromRgba(palette::red));
        CountBadge* lfg = w.shown("open-lfg")->findChild<CountBadge*>();
        QCOMPARE(lfg->text(), QStringLiteral("2"));
        QCOMPARE(lfg->background(), QColor::fromRgba(palette::deepGreen));
        // The shortcut has its badge even with nothing to count; it is just not visible.
        QVERIFY(!w.shown("open-play")->findChild<CountBadge*>()->isVisible());

        auto* dmList = w.shown<_DmList>("dm-list");
        // The key of a conversation is "d:" and the ids of the others in it, joined by commas: 3
        // for Mira, 3 and 4 for Mira and Tomas, 2 for Brisko. The user's own id is left out.
        QCOMPARE(keysOf(dmList->rows()), (QStringList{"d:3", "d:3,4", "d:2"}));
        QVERIFY(!w.shown("dm-empty"));
        auto* withMira = w.shown<_DmRow>("dm-d:3");
        QCOMPARE(withMira->title(), QStringLiteral("Mira Chen"));
        QCOMPARE(withMira->unread(), 2);
        QCOMPARE(withMira->badge()->background(), QColor::fromRgba(palette::red));
        QVERIFY(withMira->findChild<PersonAvatar*>());
        auto* group = w.shown<_DmRow>("dm-d:3,4");
        QCOMPARE(group->title(), QStringLiteral("Mira Chen, Tomas Varga"));
        // Only a conversation with one other person shows an avatar; a group has its members'
        // names as the title and no single face.
        QVERIFY(!group->findChild<PersonAvatar*>());
        QVERIFY(!group->badge()->isVisible());

        // A tap opens it.
        w.click(QStringLiteral("dm-d:3,4"));
        QCOMPARE(w.state().narrow, std::optional<Narrow>(DmNarrow({mira, tomas})));
        QVERIFY(w.shown<_DmRow>("dm-d:3,4")->selected());

        w.click(QStringLiteral("open-friends"));
        QCOMPARE(w.mainNav()->currentPage()->objectName(), QStringLiteral("friends-screen"));
        w.click(QStringLiteral("open-play"));
        QCOMPARE(w.mainNav()->currentPage()->objectName(), QStringLiteral("game-servers-page"));
        // Over the friends screen, which stays open under it.
        QCOMPARE(w.mainNav()->depth(), 3);
        QCOMPARE(w.mainNav()->pageAt(1)->objectName(), QStringLiteral("friends-screen"));
        w.click(QStringLiteral("open-lfg"));
        QCOMPARE(w.mainNav()->currentName(), QStringLiteral("lfg"));
    }

    void aNewConversationIsListedWhileOpen() {
        HomeWorld w;
        await(HomeScreen::openHome(w.home()));
        // Tomas alone has no conversation in the seeded data, so his row can come only from the
        // narrow being open.
        const Narrow fresh = DmNarrow({tomas});
        await(HomeScreen::openChat(w.home()->panel(), fresh));
        w.drain();
        auto* dmList = w.shown<_DmList>("dm-list");
        QCOMPARE(keysOf(dmList->rows()).first(), QStringLiteral("d:4"));
        QVERIFY(w.shown<_DmRow>("dm-d:4")->selected());
        await(HomeScreen::openChat(w.home()->panel(), DmNarrow({brisko})));
        w.drain();
        // The row was there only because the conversation was open. Nothing was sent in it, so it
        // goes as soon as another one is opened.
        QVERIFY(!keysOf(dmList->rows()).contains("d:4"));
    }

    void notesToSelfAndAnEmptyHome() {
        HomeWorld w;
        // A conversation without other people is the one with oneself. Its key is the bare "d:",
        // so its row is named "dm-d:".
        w.state().snapshot->dms = {DmConversation{DmNarrow(), 10}};
        await(HomeScreen::openHome(w.home()));
        w.drain();
        QCOMPARE(w.shown<_DmRow>("dm-d:")->title(), QStringLiteral("Notes to self"));
        w.state().snapshot->dms.clear();
        w.notify();
        QCOMPARE(w.shown<QLabel>("dm-empty")->text(), QStringLiteral("No direct messages yet."));
    }

    // ---- the strip and the user panel

    void voiceErrorStrip() {
        HomeWorld w;
        w.state().voiceError = QStringLiteral("Voice is unavailable right now.");
        w.notify();
        QCOMPARE(w.shown<QLabel>("voice-error-text")->text(),
                 QStringLiteral("Voice is unavailable right now."));
        // The direct-message home doesn't show the strip, but the error stays in the state: back
        // on a server the strip is there again and can be closed.
        await(HomeScreen::openHome(w.home()));
        w.drain();
        QVERIFY(!w.shown("voice-error"));
        await(HomeScreen::openServer(w.home(), QStringLiteral("brisko-industries")));
        w.drain();
        w.click(QStringLiteral("voice-error-close"));
        // Closing clears the error itself and doesn't just hide the strip, so a later rebuild
        // can't bring it back.
        QVERIFY(!w.state().voiceError);
        QVERIFY(!w.shown("voice-error"));
    }

    void userPanel() {
        HomeWorld w;
        QVERIFY(w.shown("user-panel"));
        QCOMPARE(w.shown<QLabel>("user-panel-name")->text(), QStringLiteral("Ada Lovelace"));
        QCOMPARE(w.shown<QLabel>("user-panel-status-line")->text(), QStringLiteral("online"));
        QCOMPARE(w.shown("user-panel-status")->toolTip(), QStringLiteral("Set status"));
        QCOMPARE(w.shown("user-panel-settings")->toolTip(), QStringLiteral("Settings"));
        QCOMPARE(w.shown("user-panel-sign-out")->toolTip(), QStringLiteral("Sign out"));
        QVERIFY(!w.shown("user-panel-settings-dot"));
        w.state().snapshot->statuses.insert(ada,
                                            UserStatus{QStringLiteral("Raiding"), {}, {}, false});
        // One open report is enough for the dot on the settings button.
        w.state().reportsOpen = 1;
        w.notify();
        QCOMPARE(w.shown<QLabel>("user-panel-status-line")->text(), QStringLiteral("Raiding"));
        QVERIFY(w.shown("user-panel-settings-dot"));

        w.click(QStringLiteral("user-panel-status"));
        QCOMPARE(w.mainNav()->currentPage()->objectName(), QStringLiteral("status-page"));
        w.click(QStringLiteral("user-panel-settings"));
        QCOMPARE(w.mainNav()->currentPage()->objectName(), QStringLiteral("settings-screen"));
        // Over the status page, which stays open under it.
        QCOMPARE(w.mainNav()->depth(), 3);
        QCOMPARE(w.mainNav()->pageAt(1)->objectName(), QStringLiteral("status-page"));
    }

    void signingOutAsksFirst() {
        HomeWorld w;
        w.click(QStringLiteral("user-panel-sign-out"));
        QWidget* dialog = w.topOverlay();
        QVERIFY(dialog);
        // All label texts are collected first, so that a failing check can print what the dialog
        // did say.
        QStringList texts;
        for (QLabel* l : dialog->findChildren<QLabel*>()) texts << l->text();
        QVERIFY2(texts.contains("Sign out?"), qPrintable(texts.join('|')));
        QVERIFY(texts.contains("Sign out of the Zendrel on this device?"));
        auto* yes = dialog->findChild<QPushButton*>("confirm-yes");
        QCOMPARE(yes->text(), QStringLiteral("Sign out"));
        // Dismissed: still signed in.
        QTest::keyClick(OverlayRoute::topOf(w.app.get()), Qt::Key_Escape);
        w.drain();
        QVERIFY(!w.topOverlay());
        QCOMPARE(w.state().phase, Phase::ready);

        // The first dialog was dismissed, so its button must not be used again; the click finds
        // the button of the new dialog by name.
        w.click(QStringLiteral("user-panel-sign-out"));
        w.click(QStringLiteral("confirm-yes"));
        // Signing out finishes some time after the click, so the phase is polled.
        QTRY_COMPARE(w.state().phase, Phase::signedOut);
    }

    void userPanelWaitsForTheMember() {
        HomeWorld w(1100, 720, false);
        // An id of 0 means that the user's own member isn't known yet; the whole panel stays away
        // instead of showing an empty name.
        w.state().snapshot->me.userId = 0;
        w.notify();
        QVERIFY(!w.shown("user-panel"));
    }
};

// The class has Q_OBJECT in a .cpp file, so moc's output for it has to be included after the
// class, at the very end.
ZENDREL_TEST_MAIN(TestChannelPanel)

}  // namespace test_channel_panel

#include "test_channel_panel.moc"
