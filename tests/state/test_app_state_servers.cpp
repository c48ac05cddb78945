/*
 * Checks how the state turns subscriptions, layouts, topics, voice rooms and presence into what is
 * shown per server: visible servers, channel views, rows with collapsed categories, member lists,
 * groups and counts. Tests fill the snapshot returned by the fixture's subscribe and the state's
 * own tables, then compare the derived result, often flattened to text by the render helpers. The
 * later tests concern results that are kept between calls: they ask once, change a table, the
 * presence or the clock, and ask again. Times in presences are seconds, while the fixture's clock
 * runs in milliseconds.
 */
#include "state_fixture.h"

#include "support/await.h"
#include "support/test_main.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace test_app_state_servers {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Malformed JSON gives an empty array instead of an error, so a typo in a row shows up as missing
// rooms or channels in the comparison.
QJsonArray parse(const char* json) {
    return QJsonDocument::fromJson(json).array();
}

// "plain, channels | Category: channels / rooms | Voice*: / rooms" (* = voice only).
QString render(const ChannelView& view) {
    QStringList parts;
    QStringList plain;
    for (const ViewChannel& c : view.channels) plain << c.topic;
    // Added even when empty, so a view without plain channels starts with " | " and the first part
    // is reliably the plain one.
    parts << plain.join(u',');
    for (const ViewCategory& category : view.categories) {
        QStringList channels;
        for (const ViewChannel& c : category.channels) channels << c.topic;
        QStringList rooms;
        for (const VoiceRoom& r : category.rooms) rooms << r.room;
        // A category without channels keeps the blank after its colon: "Later: " when it is empty,
        // and "General*:  / hangout" with two blanks when it has just a room.
        QString part = category.name + QString::fromUtf8(category.roomsOnly ? "*" : "") +
                       QStringLiteral(": ") + channels.join(u',');
        if (!rooms.isEmpty()) part += QStringLiteral(" / ") + rooms.join(u',');
        parts << part;
    }
    return parts.join(u" | ");
}

// "#Category" for a header, "~room" for a room, the topic for a channel.
QStringList render(const QList<ChannelRow>& rows) {
    QStringList out;
    for (const ChannelRow& row : rows) {
        if (row.channel) {
            out << row.channel->topic;
        } else if (row.room) {
            out << u'~' + row.room->room;
        } else {
            // A row with neither channel nor room is taken for a header, so its category has to be
            // set.
            out << u'#' + row.category->name;
        }
    }
    return out;
}

}  // namespace

class TestAppStateServers : public QObject {
    Q_OBJECT

    std::unique_ptr<StateFixture> f;

    // Replaces the whole room list and keeps the given order, so any sorting seen in a result was
    // done by the state.
    void setRooms(const QJsonArray& rooms) {
        f->state->voiceRooms.clear();
        for (const QJsonValue& r : rooms) f->state->voiceRooms << VoiceRoom::fromJson(r.toObject());
    }

private Q_SLOTS:
    void init() { f = std::make_unique<StateFixture>(); }
    void cleanup() { f.reset(); }

    // A server shows as soon as one of its streams is subscribed, be it the main one or a mapped
    // one such as "staff". The order is that of the server table, not of the subscriptions. If the
    // selected server is not visible, the first visible one is chosen, and with none visible there
    // is no server.
    void visibleServers_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QStringList>("streams");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QString>("server");
        QTest::newRow("before the first connection")
            << false << QStringList{} << network << QStringList{} << "";
        QTest::newRow("no server streams")
            << true << QStringList{"random"} << network << QStringList{} << "";
        QTest::newRow("network only, other one selected")
            << true << QStringList{"Zendrel-Gaming-Network"} << makers << QStringList{network}
            << network;
        QTest::newRow("maker's server through its mapped stream")
            << true << QStringList{"staff"} << network << QStringList{makers} << makers;
        QTest::newRow("both, in table order") << true << QStringList{network, makers} << network
                                              << QStringList{makers, network} << network;
        QTest::newRow("both, maker's selected") << true << QStringList{network, makers} << makers
                                                << QStringList{makers, network} << makers;
    }
    void visibleServers() {
        QFETCH(bool, connected);
        QFETCH(QStringList, streams);
        QFETCH(QString, selected);
        QFETCH(QStringList, visible);
        QFETCH(QString, server);
        if (connected) f->subscribe(streams);
        f->state->serverSlug = selected;
        QStringList slugs;
        for (const ServerDef& s : f->state->visibleServers()) slugs << s.slug;
        QCOMPARE(slugs, visible);
        const std::optional<ServerDef> chosen = f->state->server();
        // No server becomes a null string, which QString's comparison treats as equal to the "" in
        // the rows.
        QCOMPARE(chosen ? chosen->slug : QString(), server);
    }

    void viewOf_data() {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QStringList>("streams");
        QTest::addColumn<QJsonValue>("layout");
        QTest::addColumn<QStringList>("topics");
        QTest::addColumn<QJsonArray>("rooms");
        QTest::addColumn<QString>("view");

        const QString networkDefault =
            "general,announcements,looking-for-group,clips,random"
            " | Vanilla SMP: smp-chat,smp-trading,smp-builds,smp-farm"
            " | Skyblock: skyblock-chat,skyblock-trading,skyblock-islands"
            " | Mini-Games: minigames-chat,minigames-parties,kitpvp";
        // Compared with the built-in channels, "random" goes to the end of the plain ones and
        // "smp-farm" to the end of Vanilla SMP. "General" and "Skyblock-Chat" differ from existing
        // channels just in case and add nothing, and "towny" is left out altogether.
        const QStringList networkTopics{"smp-farm", "random", "towny", "General", "Skyblock-Chat"};
        QTest::newRow("network without a layout")
            << network << QStringList{network} << QJsonValue() << networkTopics << QJsonArray()
            << networkDefault;
        QTest::newRow("an empty layout counts as none")
            << network << QStringList{network}
            << QJsonValue(QJsonObject{{"categories", QJsonArray()}, {"channels", QJsonArray()}})
            << networkTopics << QJsonArray() << networkDefault;
        // Chat (id 1) and Games (id 2) share position 1, so the lower id goes first, as welcome
        // (10) does before rules (11). "orphan" names category 99, which does not exist, and lands
        // among the plain channels. "towny" stays out although the layout and the topics both have
        // it. Of the topics, "random" alone is new, since "Lobby" matches "lobby". The empty
        // category Later is still listed.
        QTest::newRow("a layout: ties by id, unknown category, hidden channel, extra topics")
            << network << QStringList{network}
            << QJsonValue(QJsonObject{{"categories", parse(R"([{"id":2,"name":"Games","position":1},
                                            {"id":1,"name":"Chat","position":1},
                                            {"id":3,"name":"Later","position":5}])")},
                                      {"channels", parse(R"([{"id":11,"topic":"rules","position":0},
                                          {"id":10,"topic":"welcome","position":0},
                                          {"id":12,"topic":"towny","category_id":1,"position":1},
                                          {"id":13,"topic":"lobby","category_id":1,"position":2},
                                          {"id":14,"topic":"orphan","category_id":99,"position":3},
                                          {"id":15,"topic":"dayz","category_id":2,"position":0}])")}})
            << QStringList{"Towny", "random", "welcome", "Lobby"} << QJsonArray()
            << "welcome,rules,orphan,random | Chat: lobby | Games: dayz | Later: ";
        QTest::newRow("maker's server with its staff stream")
            << makers << QStringList{makers, "staff"} << QJsonValue() << QStringList{"news"}
            << QJsonArray() << "general,announcements,staff,news";
        QTest::newRow("maker's server without its staff stream")
            << makers << QStringList{makers} << QJsonValue() << QStringList{} << QJsonArray()
            << "general,announcements";
        // Without the main stream its general and announcements channels are gone, leaving
        // "staff". The room names no category, so a voice-only General is made for it.
        QTest::newRow("maker's server through the staff stream only")
            << makers << QStringList{"staff"} << QJsonValue() << QStringList{}
            << parse(R"([{"room":"hangout","server_slug":"brisko-industries"}])")
            << "staff | General*:  / hangout";
        // "f" has a blank category and "b" none, so both join General, as does " general " once
        // trimmed; positions 0, 1 and 2 give f,b,a. "d" and "c" have no position and go by
        // creation, 3 before 5, and the new category takes its spelling from "d", the first of
        // them. "e" belongs to the other server, and "g" is left out because a room's slug, unlike
        // a stream's name, is matched with its case.
        QTest::newRow("voice rooms: order, trimmed and case-blind categories")
            << network << QStringList{network}
            << QJsonValue(QJsonObject{
                   {"categories", parse(R"([{"id":1,"name":"General","position":0}])")},
                   {"channels", parse(R"([{"id":10,"topic":"chat","category_id":1}])")}})
            << QStringList{}
            << parse(
                   R"([{"room":"a","category":" general ","position":2,"server_slug":"zendrel-gaming-network"},
                         {"room":"b","position":1,"server_slug":"zendrel-gaming-network"},
                         {"room":"c","category":"Games","created_at":5,"server_slug":"zendrel-gaming-network"},
                         {"room":"d","category":"games","created_at":3,"server_slug":"zendrel-gaming-network"},
                         {"room":"e","server_slug":"brisko-industries"},
                         {"room":"g","server_slug":"Zendrel-Gaming-Network"},
                         {"room":"f","category":"  ","position":0,"server_slug":"zendrel-gaming-network"}])")
            << " | General: chat / f,b,a | games*:  / d,c";
        QTest::newRow("a room without category and no General category")
            << network << QStringList{network} << QJsonValue() << QStringList{}
            << parse(R"([{"room":"x","server_slug":"zendrel-gaming-network"}])")
            << "general,announcements,looking-for-group,clips"
               " | Vanilla SMP: smp-chat,smp-trading,smp-builds"
               " | Skyblock: skyblock-chat,skyblock-trading,skyblock-islands"
               " | Mini-Games: minigames-chat,minigames-parties,kitpvp | General*:  / x";
    }
    void viewOf() {
        QFETCH(QString, slug);
        QFETCH(QStringList, streams);
        QFETCH(QJsonValue, layout);
        QFETCH(QStringList, topics);
        QFETCH(QJsonArray, rooms);
        QFETCH(QString, view);
        const ServerDef& server = StateFixture::byslug(slug);
        f->subscribe(streams);
        // A null layout value is not an object and leaves the table without an entry, which is the
        // case where the built-in channels are used.
        if (layout.isObject())
            f->state->layouts.insert(slug, ChannelLayout::fromJson(layout.toObject()));
        // Topics are kept by stream id, so 100 must be the id of the server's main stream for the
        // extra topics to reach the view.
        f->state->topics.insert(100, topics);
        setRooms(rooms);
        QCOMPARE(render(f->state->viewOf(server)), view);
    }

    // Any position beats none: "placed" comes before "early" although its position is 1073741823
    // and it was created later, at 50 against 1. A negative position is valid and sorts first.
    // Rooms without a position follow by creation time, 1 before 9.
    void roomsWithoutPositionSortLastByCreation() {
        f->subscribe({network});
        setRooms(parse(R"([{"room":"late","created_at":9,"server_slug":"zendrel-gaming-network"},
                           {"room":"early","created_at":1,"server_slug":"zendrel-gaming-network"},
                           {"room":"placed","position":1073741823,"created_at":50,"server_slug":"zendrel-gaming-network"},
                           {"room":"first","position":-1,"server_slug":"zendrel-gaming-network"}])"));
        QStringList order;
        for (const VoiceRoom& r : f->state->voiceRoomsOf(servers[1])) order << r.room;
        QCOMPARE(order, (QStringList{"first", "placed", "early", "late"}));
        QVERIFY(f->state->voiceRoomsOf(servers[0]).isEmpty());
    }

    void rowsAndCollapsing() {
        const ServerDef& server = servers[1];
        f->subscribe({network});
        // "vanilla smp" matches the built-in category whatever its case, so its room comes after
        // that category's channels; "Hangout" matches nothing and becomes a voice-only category at
        // the end.
        setRooms(
            parse(R"([{"room":"lounge","category":"Hangout","server_slug":"zendrel-gaming-network"},
                           {"room":"smp-vc","category":"vanilla smp","server_slug":"zendrel-gaming-network"}])"));
        // Created after the setup, so that it counts nothing but the two toggles and the
        // collapseAll below, one signal each, however many categories are folded at once.
        QSignalSpy changed(f->state.get(), &AppState::changed);
        const QStringList all{"general",
                              "announcements",
                              "looking-for-group",
                              "clips",
                              "#Vanilla SMP",
                              "smp-chat",
                              "smp-trading",
                              "smp-builds",
                              "~smp-vc",
                              "#Skyblock",
                              "skyblock-chat",
                              "skyblock-trading",
                              "skyblock-islands",
                              "#Mini-Games",
                              "minigames-chat",
                              "minigames-parties",
                              "kitpvp",
                              "#Hangout",
                              "~lounge"};
        QCOMPARE(render(f->state->rowsFor(server)), all);

        const ChannelView view = f->state->viewOf(server);
        f->state->toggleCollapsed(server, view.categories[0]);
        QCOMPARE(changed.size(), 1);
        QVERIFY(f->state->isCollapsed(server, view.categories[0]));
        // The server is part of what is remembered, so a category of the same name elsewhere stays
        // open.
        QVERIFY(!f->state->isCollapsed(servers[0], view.categories[0]));
        QStringList rows = render(f->state->rowsFor(server));
        // Rows 0 to 3 are the plain channels and row 4 is the collapsed header. The next header
        // follows at once, so the channels and the room "smp-vc" are both hidden.
        QCOMPARE(rows.mid(4, 2), (QStringList{"#Vanilla SMP", "#Skyblock"}));
        // The key is the slug, a colon and the category name in lower case. It is read right after
        // the toggle with no waiting, so the write has to be finished by the time toggleCollapsed
        // returns.
        QCOMPARE(f->store->values.value("pref_collapsed"),
                 QStringLiteral("zendrel-gaming-network:vanilla smp"));

        f->state->toggleCollapsed(server, view.categories[0]);
        QCOMPARE(render(f->state->rowsFor(server)), all);
        QCOMPARE(f->store->values.value("pref_collapsed"), QString());

        // Voice-only categories too; headers stay.
        f->state->collapseAll(server);
        QCOMPARE(render(f->state->rowsFor(server)),
                 (QStringList{"general", "announcements", "looking-for-group", "clips",
                              "#Vanilla SMP", "#Skyblock", "#Mini-Games", "#Hangout"}));
        // The entries are stored in alphabetical order, one to a line. A QSet has no order of its
        // own, so without sorting this text could differ from run to run.
        QCOMPARE(f->store->values.value("pref_collapsed"),
                 QStringLiteral("zendrel-gaming-network:hangout\n"
                                "zendrel-gaming-network:mini-games\n"
                                "zendrel-gaming-network:skyblock\n"
                                "zendrel-gaming-network:vanilla smp"));
        QCOMPARE(changed.size(), 3);
    }

    // A failed write must not undo the toggle: the category stays folded for as long as this state
    // lives.
    void collapsedStoreFailureKeepsTheSetInMemory() {
        f->subscribe({network});
        f->store->unavailable = true;
        const ViewCategory category = f->state->viewOf(servers[1]).categories[0];
        f->state->toggleCollapsed(servers[1], category);
        QVERIFY(f->state->isCollapsed(servers[1], category));
    }

    // Loading merges into the set instead of replacing it, so what was collapsed before the load
    // finished is kept. The blank line in the stored text must not become an empty entry, and the
    // whole load gives one signal.
    void loadCollapsedAddsToTheSet() {
        f->state->collapsed.insert("brisko-industries:general");
        f->store->values.insert(
            "pref_collapsed", "zendrel-gaming-network:skyblock\n\nzendrel-gaming-network:hangout");
        QSignalSpy changed(f->state.get(), &AppState::changed);
        await(f->state->_loadCollapsed());
        QCOMPARE(f->state->collapsed,
                 (QSet<QString>{"brisko-industries:general", "zendrel-gaming-network:skyblock",
                                "zendrel-gaming-network:hangout"}));
        QCOMPARE(changed.size(), 1);
    }

    // With nothing to add there must be no signal. The failing row has "x:y" in the store, an
    // entry that would show up if the read went through, so an empty set proves that the failure
    // was met.
    void loadCollapsedWithNothingOrAFailure_data() {
        QTest::addColumn<bool>("unavailable");
        QTest::addColumn<QString>("stored");
        QTest::newRow("nothing stored") << false << QString();
        QTest::newRow("empty") << false << "";
        QTest::newRow("store fails") << true << "x:y";
    }
    void loadCollapsedWithNothingOrAFailure() {
        QFETCH(bool, unavailable);
        QFETCH(QString, stored);
        if (!stored.isNull()) f->store->values.insert("pref_collapsed", stored);
        f->store->unavailable = unavailable;
        QSignalSpy changed(f->state.get(), &AppState::changed);
        await(f->state->_loadCollapsed());
        QVERIFY(f->state->collapsed.isEmpty());
        QCOMPARE(changed.size(), 0);
    }

    // Finds the server by its main or mapped stream name, ignoring case; an unrelated or empty
    // name belongs to no server.
    void serverOfStream_data() {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("slug");
        QTest::newRow("network's stream, any case") << "ZENDREL-gaming-network" << network;
        QTest::newRow("maker's main stream") << "brisko-industries" << makers;
        QTest::newRow("maker's mapped stream") << "Staff" << makers;
        QTest::newRow("another stream") << "random"
                                        << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void serverOfStream() {
        QFETCH(QString, stream);
        QFETCH(QString, slug);
        const std::optional<ServerDef> server = f->state->serverOfStream(stream);
        QCOMPARE(server ? server->slug : QString(), slug);
    }

    // The network's members are all users except bots, whatever they subscribe to. The maker's are
    // the subscribers of one stream: the given one if the server maps it and its id is known,
    // otherwise the main stream. If the main stream is unknown too, the list is empty.
    void membersOf_data() {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QStringList>("streams");
        QTest::addColumn<QString>("stream");  // null: none given
        QTest::addColumn<QStringList>("names");
        QTest::newRow("everyone on the network, bots left out")
            << network << QStringList{network} << QString()
            << QStringList{"ana", "Bo", "Cy", "Dee"};
        QTest::newRow("maker's main stream subscribers")
            << makers << QStringList{makers, "staff"} << QString() << QStringList{"Bo", "Cy"};
        QTest::newRow("maker's main stream named")
            << makers << QStringList{makers, "staff"} << "Brisko-Industries"
            << QStringList{"Bo", "Cy"};
        QTest::newRow("maker's staff stream")
            << makers << QStringList{makers, "staff"} << "STAFF" << QStringList{"Dee"};
        QTest::newRow("staff stream unknown: main stream's")
            << makers << QStringList{makers} << "staff" << QStringList{"Bo", "Cy"};
        QTest::newRow("a stream the server does not map")
            << makers << QStringList{makers, "staff"} << "random" << QStringList{"Bo", "Cy"};
        QTest::newRow("maker's main stream unknown")
            << makers << QStringList{"staff"} << QString() << QStringList{};
    }
    void membersOf() {
        QFETCH(QString, slug);
        QFETCH(QStringList, streams);
        QFETCH(QString, stream);
        QFETCH(QStringList, names);
        Snapshot& s = f->subscribe(streams);
        // The ids run against the alphabet, so a list left in id order would fail. The lower-case
        // "ana" would come last if case mattered, yet is expected first.
        s.users.insert(1, UserInfo{1, "Dee", {}, "dee@x", false});
        s.users.insert(2, UserInfo{2, "Cy", {}, "cy@x", false});
        s.users.insert(3, UserInfo{3, "Bo", {}, "bo@x", false});
        s.users.insert(4, UserInfo{4, "ana", {}, "ana@x", false});
        s.users.insert(5, UserInfo{5, "Bot", {}, "bot@x", true});
        // A stream that is not subscribed gives -1, and its subscribers are then filed under -1.
        // In the last row that puts real people there while the result must be empty, so a missing
        // id must not be used as a key.
        const auto mainId = s.streamIds.value(makers, -1);
        const auto staffId = s.streamIds.value("staff", -1);
        s.subscribers.insert(mainId, {2, 3, 5, 99});  // 99: no such user
        s.subscribers.insert(staffId, {1});
        const std::optional<QString> given = stream.isNull() ? std::nullopt : std::optional(stream);
        QStringList got;
        for (const UserInfo& u : f->state->membersOf(StateFixture::byslug(slug), given)) {
            got << u.fullName;
        }
        QCOMPARE(got, names);
    }

    void membersOfWithoutSnapshot() { QVERIFY(f->state->membersOf(servers[1]).isEmpty()); }

    // The sorted members are kept until a table they come from changes, by
    // whatever means: an event, a direct write, a new registration.
    void membersOfFollowsItsTables_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("renamed") << "renamed";
        QTest::newRow("subscribed") << "subscribed";
        QTest::newRow("stream renamed") << "stream renamed";
        QTest::newRow("new snapshot") << "new snapshot";
    }
    void membersOfFollowsItsTables() {
        QFETCH(QString, change);
        Snapshot& s = f->subscribe({makers});
        s.users.insert(2, UserInfo{2, "Cy", {}, "cy@x", false});
        s.users.insert(3, UserInfo{3, "Bo", {}, "bo@x", false});
        s.users.insert(4, UserInfo{4, "Al", {}, "al@x", false});
        const qint64 mainId = s.streamIds.value(makers);
        s.subscribers.insert(mainId, {2, 3});
        const ServerDef& server = StateFixture::byslug(makers);
        // Asks the state anew on each call, so the same helper shows the list before and after the
        // change.
        const auto names = [&] {
            QStringList out;
            for (const UserInfo& u : f->state->membersOf(server)) out << u.fullName;
            return out;
        };
        // This first call is needed for more than its result: it makes the list that is then kept,
        // without which the change below could not reveal a stale one.
        QCOMPARE(names(), (QStringList{"Bo", "Cy"}));
        // Lists built separately do not share storage even when equal, so this holds if the second
        // call hands out the kept list.
        QVERIFY(f->state->membersOf(server).isSharedWith(f->state->membersOf(server)));

        QStringList expected;
        if (change == u"renamed") {
            f->state->snapshot->users[3].fullName = QStringLiteral("Zed");
            expected = {"Cy", "Zed"};
        } else if (change == u"subscribed") {
            f->state->snapshot->subscribers[mainId].insert(4);
            expected = {"Al", "Bo", "Cy"};
        } else if (change == u"stream renamed") {
            // The subscribers remain under the id, but the name no longer leads to it, so the list
            // must be empty and not the old one.
            f->state->snapshot->streamIds.remove(makers);
            expected = {};
        } else {
            // Works on a copy and then swaps the pointer, as a new registration would. Cy is still
            // among the subscribers, but without a user entry is dropped. The reference s belongs
            // to the replaced snapshot and must not be used after the swap.
            auto fresh = std::make_shared<Snapshot>(*f->state->snapshot);
            fresh->users.remove(2);
            f->state->snapshot = fresh;
            expected = {"Bo"};
        }
        QCOMPARE(names(), expected);
    }

    // The header's numbers are the member list's, counted without making the
    // list, and they follow whatever moves them: presence, the clock, people
    // and subscriptions, a new registration.
    void memberCountsAreTheGroups_data() {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("members");
        QTest::addColumn<int>("around");
        // Each case makes two rows, one per server. The same change can count differently: ana
        // coming online raises the network from 2 to 3 around but leaves the maker's at 2, since
        // she is not subscribed there.
        const struct {
            const char* change;
            int networkMembers, networkAround, makersMembers, makersAround;
        } cases[] = {
            {"none", 4, 2, 2, 2},
            {"came online", 4, 3, 2, 2},
            {"went quiet", 4, 1, 2, 1},
            {"live in the app", 4, 3, 2, 2},
            {"joined and subscribed", 5, 2, 4, 2},
            {"new snapshot", 3, 1, 1, 1},
        };
        for (const auto& c : cases) {
            QTest::addRow("network, %s", c.change)
                << network << c.change << c.networkMembers << c.networkAround;
            QTest::addRow("makers, %s", c.change)
                << makers << c.change << c.makersMembers << c.makersAround;
        }
    }
    void memberCountsAreTheGroups() {
        QFETCH(QString, slug);
        QFETCH(QString, change);
        QFETCH(int, members);
        QFETCH(int, around);
        Snapshot& s = f->subscribe({makers});
        s.users.insert(1, UserInfo{1, "Dee", {}, "dee@x", false});
        s.users.insert(2, UserInfo{2, "Cy", {}, "cy@x", false});
        s.users.insert(3, UserInfo{3, "Bo", {}, "bo@x", false});
        s.users.insert(4, UserInfo{4, "ana", {}, "ana@x", false});
        s.users.insert(5, UserInfo{5, "Bot", {}, "bot@x", true});
        const qint64 mainId = s.streamIds.value(makers);
        s.subscribers.insert(mainId, {2, 3, 5, 99});  // 99: no such user
        const qint64 now = f->clock.nowMs() / 1000;
        // The first field is the last active time and the second the last idle time, with 0 for
        // none; the later of them decides whether someone is still around.
        s.presences.insert(2, Presence{now - 10, 0});   // active
        s.presences.insert(3, Presence{0, now - 30});   // idle, still around
        s.presences.insert(4, Presence{now - 600, 0});  // gone
        s.presences.insert(5, Presence{now, 0});        // a bot: never counted
        const ServerDef& server = StateFixture::byslug(slug);
        // Counts by way of the groups, as a second route to the same numbers: everyone in the list
        // is either around or offline.
        const auto fromGroups = [&] {
            const AppState::MemberGroups groups = f->state->memberGroupsOf(server);
            return AppState::MemberCounts{groups.around + groups.offline.size(), groups.around};
        };
        // Besides comparing, this has both the counts and the groups made before the change, so
        // the calls further down have something kept that could be out of date.
        QCOMPARE(f->state->memberCountsOf(server), fromGroups());

        Snapshot& current = *f->state->snapshot;
        if (change == u"came online") {
            current.presences[4] = Presence{now, 0};
        } else if (change == u"went quiet") {
            // Nothing is written here, time alone passes. Cy was seen 10 s ago and is now at 135
            // s, still around; Bo goes from 30 s to 155 s and is gone, which leaves 1.
            f->clock.advance(125 * 1000);
        } else if (change == u"live in the app") {
            f->state->liveInApp.insert(1);
        } else if (change == u"joined and subscribed") {
            current.users.insert(6, UserInfo{6, "Eve", {}, "eve@x", false});
            current.subscribers[mainId].insert(4);
            current.subscribers[mainId].insert(6);
        } else if (change == u"new snapshot") {
            auto fresh = std::make_shared<Snapshot>(current);
            fresh->users.remove(2);
            f->state->snapshot = fresh;
        }
        // Taken before the groups are asked for again, so the counts have to notice the change by
        // themselves.
        const AppState::MemberCounts counts = f->state->memberCountsOf(server);
        QCOMPARE(counts, (AppState::MemberCounts{members, around}));
        QCOMPARE(counts, fromGroups());
    }

    // The groups and numbers are kept while time passes and nobody's presence
    // grows old, are made anew when one does, and follow a clock set back.
    void memberGroupsKeepUntilSomeoneGoesOffline() {
        Snapshot& s = f->subscribe({makers});
        s.users.insert(1, UserInfo{1, "Dee", {}, "dee@x", false});
        s.users.insert(2, UserInfo{2, "Cy", {}, "cy@x", false});
        s.users.insert(3, UserInfo{3, "Bo", {}, "bo@x", false});
        // Kept in milliseconds so that the clock can be set back to exactly this moment at the
        // end.
        const qint64 startMs = f->clock.nowMs();
        const qint64 now = startMs / 1000;
        s.presences.insert(1, Presence{now - 600, 0});                            // gone
        s.presences.insert(2, Presence{now - 10, 0});                             // active
        s.presences.insert(3, Presence{0, now - s.presenceOfflineSeconds + 20});  // idle
        const ServerDef& server = StateFixture::byslug(network);
        const AppState::MemberGroups first = f->state->memberGroupsOf(server);
        QCOMPARE(first.around, 2);
        // The limit itself still counts as around. Bo has 20 s left, so he is around at now + 20
        // and gone at now + 21; nextLeaving is that first second without him.
        QCOMPARE(first.nextLeaving, std::optional<qint64>(now + 21));  // Bo
        QCOMPARE(f->state->memberCountsOf(server), (AppState::MemberCounts{3, 2}));

        f->clock.advance(20 * 1000);
        const AppState::MemberGroups kept = f->state->memberGroupsOf(server);
        // Shared storage shows that the groups were kept and not made again. Dee, long gone, is
        // there to keep the offline list filled, since two empty lists could pass this check
        // without being the same.
        QVERIFY(kept.offline.isSharedWith(first.offline));
        QCOMPARE(f->state->memberCountsOf(server), (AppState::MemberCounts{3, 2}));

        f->clock.advance(1000);
        QCOMPARE(f->state->presenceOf(3), QStringLiteral("offline"));
        const AppState::MemberGroups later = f->state->memberGroupsOf(server);
        QCOMPARE(later.around, 1);
        // With Bo gone, the next to leave is Cy, last active at now - 10: the limit is added to
        // that time, plus the one second past it.
        QCOMPARE(later.nextLeaving,
                 std::optional<qint64>(now - 10 + s.presenceOfflineSeconds + 1));  // Cy
        QCOMPARE(f->state->memberCountsOf(server), (AppState::MemberCounts{3, 1}));

        // Going back lies before nextLeaving too, so a check of that moment alone would keep the
        // groups without Bo. The kept result must also be dropped when the clock is earlier than
        // when it was made.
        f->clock.setNowMs(startMs);
        QCOMPARE(f->state->memberGroupsOf(server).around, 2);
        QCOMPARE(f->state->memberCountsOf(server), (AppState::MemberCounts{3, 2}));
    }

    // A presence change moves one person between the groups and the counts:
    // what it gives is what grouping and counting everyone again would give.
    void presenceChangeIsAFullGrouping_data() {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<qint64>("who");
        QTest::addColumn<qint64>("activeAgo");  // seconds before now; -1: never
        QTest::addColumn<qint64>("idleAgo");
        QTest::addColumn<QString>("live");  // instead of a presence: the live stream's event
        QTest::addColumn<QString>("then");  // "", "clock" (130 s pass), "unsubscribed"
        QTest::addColumn<int>("around");    // in the network afterwards
        // 1 Dee gone, 2 Cy active, 3 Bo idle, 4 ana gone (moderator), 5 a bot,
        // 6 Eve active (member: a role that is no group), 7 Fay active (moderator).
        const struct {
            // Four people are around at the start: Cy, Bo, Eve and Fay. Going offline gives 3 and
            // Dee coming online 5. In "leaving by time" Dee, seen 20 s ago, is at 150 s after the
            // clock moves and leaves along with Bo and Fay, while Cy at 140 s and Eve at 135 s
            // stay, which gives 2.
            const char* name;
            qint64 who, activeAgo, idleAgo;
            const char* live;
            const char* then;
            int around;
        } cases[] = {
            {"going idle", 2, 60, 0, "", "", 4},
            {"going offline", 2, 600, -1, "", "", 3},
            {"online", 1, 0, -1, "", "", 5},
            {"online with a role", 4, 0, -1, "", "", 5},
            {"the last of a role offline", 7, 900, 300, "", "", 3},
            {"in no group, offline", 6, 600, -1, "", "", 3},
            {"in no group, active again", 6, 1, -1, "", "", 4},
            {"a bot", 5, 0, -1, "", "", 4},
            {"no such person", 99, 0, -1, "", "", 4},
            {"leaving by time", 1, 20, -1, "", "clock", 2},
            {"online, then leaving by time", 3, 0, 0, "", "clock", 3},
            {"leaving the channel", 3, 0, -1, "", "unsubscribed", 4},
            {"in the app", 1, 0, 0, R"(presence {"app": true})", "", 5},
            {"playing, then time passes", 4, 0, 0, R"(presence {"game": "DayZ"})", "clock", 3},
            {"in the app already around", 2, 0, 0, R"(presence {"app": true})", "clock", 2},
            {"greeted by the live stream", 0, 0, 0,
             R"(hello {"presence": {"app": [1], "game": {"4": "DayZ"}}})", "", 6},
        };
        for (const auto& c : cases) {
            for (const QString& slug : {network, makers}) {
                QTest::addRow("%s, %s", qPrintable(slug), c.name)
                    << slug << c.who << c.activeAgo << c.idleAgo << c.live << c.then << c.around;
            }
        }
    }
    void presenceChangeIsAFullGrouping() {
        QFETCH(QString, slug);
        QFETCH(qint64, who);
        QFETCH(qint64, activeAgo);
        QFETCH(qint64, idleAgo);
        QFETCH(QString, live);
        QFETCH(QString, then);
        QFETCH(int, around);
        Snapshot& s = f->subscribe({makers});
        const char* names[] = {"Dee", "Cy", "Bo", "ana", "Bot", "Eve", "Fay"};
        for (qint64 id = 1; id <= 7; ++id) {
            s.users.insert(id, UserInfo{id, names[id - 1], {}, QString(), id == 5});
        }
        const qint64 mainId = s.streamIds.value(makers);
        // Eve and the bot are not subscribed, so in the maker's rows their presence changes
        // concern someone outside the list and must move nothing.
        s.subscribers.insert(mainId, {1, 2, 3, 4, 7});
        const qint64 now = f->clock.nowMs() / 1000;
        s.presences.insert(1, Presence{now - 600, 0});
        s.presences.insert(2, Presence{now - 10, 0});
        s.presences.insert(3, Presence{0, now - 100});
        s.presences.insert(4, Presence{now - 900, 0});
        s.presences.insert(5, Presence{now, 0});
        s.presences.insert(6, Presence{now - 5, 0});
        s.presences.insert(7, Presence{now - 30, 0});
        // Fay is the one moderator around at the start, so her going offline empties that role's
        // group, and ana coming online adds a second person to it.
        f->state->staffRoles.insert(4, QStringLiteral("moderator"));
        f->state->staffRoles.insert(6, QStringLiteral("member"));
        f->state->staffRoles.insert(7, QStringLiteral("moderator"));
        const ServerDef& server = StateFixture::byslug(slug);
        // Made once before the change, as a shown list and header have them.
        f->state->memberGroupsOf(server);
        f->state->memberCountsOf(server);

        // Turns the rows' ages into times: 0 means this very second, while -1 becomes the time 0,
        // which stands for never.
        const auto ago = [&](qint64 seconds) { return seconds < 0 ? 0 : now - seconds; };
        if (live.isEmpty()) {
            f->state->apply(PresenceChanged{who, Presence{ago(activeAgo), ago(idleAgo)}});
        } else {
            // The text before the first blank is the event's name and all after it is the JSON,
            // which may hold blanks of its own. The hello row has who 0 and gets no user_id, since
            // its data lists the people itself.
            QJsonObject data = QJsonDocument::fromJson(live.section(u' ', 1).toUtf8()).object();
            if (who) data.insert("user_id", who);
            f->state->onRealtime(live.section(u' ', 0, 0), data);
        }
        if (then == u"clock") {
            f->clock.advance(130 * 1000);
        } else if (then == u"unsubscribed") {
            f->state->snapshot->subscribers[mainId].remove(who);
        }
        // Turns places into names, since the groups hold indexes into their own members list and
        // those mean nothing beside another list. The role keys are sorted because their order in
        // a hash is not fixed and the two texts must be comparable.
        const auto render = [](const AppState::MemberGroups& groups) {
            QStringList out;
            const auto names = [&](const QList<qsizetype>& places) {
                QStringList list;
                for (qsizetype i : places) list << groups.members.at(i).fullName;
                return list.join(u',');
            };
            QStringList roles = groups.aroundByRole.keys();
            roles.sort();
            for (const QString& role : std::as_const(roles))
                out << role + u':' + names(groups.aroundByRole.value(role));
            out << QStringLiteral("offline:") + names(groups.offline);
            out << QString::number(groups.around);
            return out;
        };
        // Both results are taken before the snapshot is swapped below, while they can still come
        // from moving one person. Taken after it, they would be compared with themselves.
        const QStringList moved = render(f->state->memberGroupsOf(server));
        const AppState::MemberCounts counted = f->state->memberCountsOf(server);
        // The column gives the network's number alone; the maker's rows rely on the comparison
        // with the full grouping.
        if (slug == network) QCOMPARE(counted.around, around);

        // Everyone grouped and counted again, from a snapshot of the same tables.
        f->state->snapshot = std::make_shared<Snapshot>(*f->state->snapshot);
        QCOMPARE(moved, render(f->state->memberGroupsOf(server)));
        QCOMPARE(counted, f->state->memberCountsOf(server));
    }

    // The label is the trimmed title, or the room's id if the title is blank. A room that is not
    // loaded shows its id too, except that a direct call gets the plain word "Call".
    void roomNames_data() {
        QTest::addColumn<QString>("room");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("label");
        QTest::newRow("loaded room with a title") << "lounge" << true << "The Lounge";
        QTest::newRow("loaded room with a blank title") << "blank" << true << "blank";
        QTest::newRow("unknown direct call") << "call-1a2b3c4d" << false << "Call";
        QTest::newRow("unknown room") << "gone" << false << "gone";
    }
    void roomNames() {
        QFETCH(QString, room);
        QFETCH(bool, loaded);
        QFETCH(QString, label);
        // Two rooms share the id "lounge"; the first in the list is the one found, so "Second of
        // that id" must not appear.
        setRooms(parse(R"([{"room":"lounge","title":" The Lounge "},
                           {"room":"blank","title":"  "},
                           {"room":"lounge","title":"Second of that id"}])"));
        QCOMPARE(f->state->voiceRoom(room).has_value(), loaded);
        QCOMPARE(f->state->voiceLabel(room), label);
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestAppStateServers)

}  // namespace test_app_state_servers

#include "test_app_state_servers.moc"
