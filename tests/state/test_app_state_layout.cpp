#include "state/admin_state_fixture.h"
#include "state/voice_state_fixture.h"
#include "support/test_main.h"

#include <QSignalSpy>
#include <QTest>

namespace test_app_state_layout {

using namespace zendrel;
using namespace zendrel::test;

namespace {

const QString network = QStringLiteral("zendrel-gaming-network");
const QString makers = QStringLiteral("brisko-industries");
const QString base = QStringLiteral("/api/app/servers/zendrel-gaming-network");
const QString roomsBase = QStringLiteral("/api/auth/zulip-call/rooms/");
using Body = QJsonObject;
using Answer = std::optional<QString>;

Sent post(const QString& path, const Body& body) {
    return Sent{"POST", base + path, body};
}
Sent patch(const QString& path, const Body& body) {
    return Sent{"PATCH", base + path, body};
}
Sent del(const QString& path) {
    return Sent{"DELETE", base + path, Body()};
}
QJsonValue none() {
    return QJsonValue(QJsonValue::Null);
}
Sent createChannel(const QString& topic, const QJsonValue& category = none()) {
    return post("/text-channels", Body{{"topic", topic}, {"category_id", category}});
}
Sent createCategory(const QString& name) {
    return post("/categories", Body{{"name", name}});
}
Sent move(const QString& kind, qint64 id, const QJsonValue& before,
          std::optional<QJsonValue> category = std::nullopt) {
    Body body{{"kind", kind}, {"id", id}, {"before", before}};
    if (category) body.insert("category_id", *category);
    return post("/move", body);
}

QString key(qint64 stream, const QString& topic) {
    return ChannelNarrow{stream, QString(), topic}.key();
}

}  // namespace

class TestAppStateLayout : public QObject {
    Q_OBJECT

    std::unique_ptr<AdminFixture> f;

    AppState& state() { return *f->state; }
    const ServerDef& net() { return AdminFixture::server(network); }

    // A server with a layout: "general" and "rules" outside any category,
    // then "Raids" with three channels; ids 101 to 106.
    void raidsLayout() {
        f->service.addChannel(network, "general");                      // 101
        f->service.addChannel(network, "rules");                        // 102
        const qint64 raids = f->service.addCategory(network, "Raids");  // 103
        f->service.addChannel(network, "raid-one", raids);              // 104
        f->service.addChannel(network, "raid-two", raids);              // 105
        f->service.addChannel(network, "raid-three", raids);            // 106
        f->loadLayout(network);
    }

    // What the member had of the channel "raid-one": unread ids 501 and 502
    // (502 a mention), a muted mark, cached messages, and the conversation open.
    void raidOneVisited() {
        Snapshot& s = *state().snapshot;
        s.unread.insert(key(networkStream, "raid-one"), {501, 502});
        s.mentions = {502};
        s.mutedTopics.insert(key(networkStream, "raid-one"));
        state().topics.insert(networkStream, {"raid-one", "general"});
        Message m;
        m.id = 502;
        m.streamId = networkStream;
        m.topic = "raid-one";
        state().messages.insert(key(networkStream, "raid-one"), {m});
        state().narrow = Narrow(ChannelNarrow{networkStream, network, "raid-one"});
        state().foreground = false;  // so opening a conversation marks nothing read
        // The newest message of the topic, asked for before it is renamed or deleted.
        f->chat.enqueue(
            "GET", "/messages",
            ChatServerDouble::success(Body{{"messages", QJsonArray{Body{{"id", 502}}}}}));
        f->chat.on(
            "GET", "/messages",
            ChatServerDouble::success(
                Body{{"messages", QJsonArray()}, {"found_oldest", true}, {"found_newest", true}}));
    }

    Answer run(QCoro::Task<Answer>&& task) { return await(task); }

private Q_SLOTS:
    void init() { f = std::make_unique<AdminFixture>(); }
    void cleanup() { f.reset(); }

    void lookupsIgnoreCase_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("id");  // 0: none
        QTest::newRow("category") << "category" << network << "Raids" << qint64(103);
        QTest::newRow("category in other case") << "category" << network << "rAIDS" << qint64(103);
        QTest::newRow("category, empty name") << "category" << network << "" << qint64(0);
        QTest::newRow("category unknown") << "category" << network << "Nope" << qint64(0);
        QTest::newRow("category, server without layout")
            << "category" << makers << "Raids" << qint64(0);
        QTest::newRow("channel") << "channel" << network << "RAID-TWO" << qint64(105);
        QTest::newRow("channel unknown") << "channel" << network << "raid" << qint64(0);
        QTest::newRow("channel, server without layout")
            << "channel" << makers << "general" << qint64(0);
    }
    void lookupsIgnoreCase() {
        QFETCH(QString, kind);
        QFETCH(QString, slug);
        QFETCH(QString, name);
        QFETCH(qint64, id);
        raidsLayout();
        const ServerDef& server = AdminFixture::server(slug);
        const std::optional<qint64> found = kind == "category" ? state().categoryIdFor(server, name)
                                                               : state().channelIdFor(server, name);
        QCOMPARE(found.value_or(0), id);
    }

    void editStoresTheNewLayoutKeepingTheManageRight() {
        f->loadLayout(network, true);
        f->service.canManage = false;
        QSignalSpy changed(&state(), &AppState::changed);
        const Body edit{{"op", "createCategory"}, {"name", "Raids"}};
        QCOMPARE(run(state().editLayout(net(), edit)), Answer());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(state().layouts.value(network)->categories.size(), 1);
        QCOMPARE(state().layouts.value(network)->categories[0].name, QString("Raids"));
        QVERIFY(state().layouts.value(network)->canManage);
        QVERIFY(AppLog::instance().text().endsWith(
            " info [channels] createCategory on zendrel-gaming-network"));

        // Without a layout before, the answer's own flag counts.
        f->service.canManage = true;
        const Body other{{"op", "createCategory"}, {"name", "Hangout"}};
        QCOMPARE(run(state().editLayout(AdminFixture::server(makers), other)), Answer());
        QVERIFY(state().layouts.value(makers)->canManage);
    }

    void failedEditKeepsTheLayout_data() {
        QTest::addColumn<Body>("edit");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("requests");
        QTest::newRow("refused by the service")
            << Body{{"op", "createCategory"}, {"name", "Raids"}} << "Layout is locked." << 1;
        QTest::newRow("unknown op")
            << Body{{"op", "rename"}, {"name", "Raids"}} << "Unknown layout change." << 0;
    }
    void failedEditKeepsTheLayout() {
        QFETCH(Body, edit);
        QFETCH(QString, error);
        QFETCH(int, requests);
        raidsLayout();
        const std::optional<ChannelLayout> before = state().layouts.value(network);
        f->service.failEdit = 1;
        QSignalSpy changed(&state(), &AppState::changed);
        QCOMPARE(run(state().editLayout(net(), edit)), Answer(error));
        QCOMPARE(state().layouts.value(network), before);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(f->sent().size(), requests);
    }

    // The built-in default is written first, in table order, then the change.
    void firstChangeWritesTheDefaultFirst() {
        f->loadLayout(network);  // the service has none: no categories, no channels
        QCOMPARE(run(state().createCategory(net(), "Raids")), Answer());
        const QList<Sent> expected = {
            createChannel("general"),
            createChannel("announcements"),
            createChannel("looking-for-group"),
            createChannel("clips"),
            createCategory("Vanilla SMP"),
            createChannel("smp-chat", 105),
            createChannel("smp-trading", 105),
            createChannel("smp-builds", 105),
            createCategory("Skyblock"),
            createChannel("skyblock-chat", 109),
            createChannel("skyblock-trading", 109),
            createChannel("skyblock-islands", 109),
            createCategory("Mini-Games"),
            createChannel("minigames-chat", 113),
            createChannel("minigames-parties", 113),
            createChannel("kitpvp", 113),
            createCategory("Raids"),
        };
        QCOMPARE(f->sent(), expected);
        ChannelLayout written = f->service.read(network);
        written.canManage = true;  // the connection's own read said so
        QCOMPARE(*state().layouts.value(network), written);

        // From now on the server has a layout of its own.
        f->clearSent();
        QCOMPARE(run(state().createCategory(net(), "Events")), Answer());
        QCOMPARE(f->sent(), QList<Sent>{createCategory("Events")});
    }

    void copyOfTheDefaultStopsAtTheFirstFailure() {
        f->loadLayout(network);
        f->service.failEdit = 3;
        QCOMPARE(run(state().createCategory(net(), "Raids")), Answer("Layout is locked."));
        QCOMPARE(f->sent(), (QList<Sent>{createChannel("general"), createChannel("announcements"),
                                         createChannel("looking-for-group")}));
        // What was written stays, so the next change does not copy again.
        QCOMPARE(state().layouts.value(network)->channels.size(), 2);
        f->clearSent();
        QCOMPARE(run(state().createCategory(net(), "Raids")), Answer());
        QCOMPARE(f->sent(), QList<Sent>{createCategory("Raids")});
    }

    void categoryChanges_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QList<Sent>>("expected");
        QTest::addColumn<Answer>("answer");
        QTest::newRow("rename") << "rename"
                                << "raids"
                                << QList<Sent>{patch("/categories/103", Body{{"name", "Dungeons"}})}
                                << Answer();
        QTest::newRow("rename a category that is gone")
            << "rename"
            << "Dungeons" << QList<Sent>() << Answer("That category no longer exists.");
        QTest::newRow("delete") << "delete"
                                << "RAIDS" << QList<Sent>{del("/categories/103")} << Answer();
        QTest::newRow("delete a category that is gone")
            << "delete"
            << "" << QList<Sent>() << Answer("That category no longer exists.");
    }
    void categoryChanges() {
        QFETCH(QString, op);
        QFETCH(QString, name);
        QFETCH(QList<Sent>, expected);
        QFETCH(Answer, answer);
        raidsLayout();
        const Answer got = op == "rename" ? run(state().renameCategory(net(), name, "Dungeons"))
                                          : run(state().deleteCategory(net(), name));
        QCOMPARE(got, answer);
        QCOMPARE(f->sent(), expected);
    }

    // Categories A, B and C of the layout, then "Lounge", made of voice rooms only.
    void moveCategory_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("up");
        QTest::addColumn<QList<Sent>>("expected");
        QTest::addColumn<Answer>("answer");
        QTest::newRow("first up") << "A" << true << QList<Sent>() << Answer();
        QTest::newRow("last down") << "lounge" << false << QList<Sent>() << Answer();
        QTest::newRow("absent") << "Nope" << true << QList<Sent>() << Answer();
        QTest::newRow("up one") << "C" << true << QList<Sent>{move("category", 103, 102)}
                                << Answer();
        QTest::newRow("down one") << "a" << false << QList<Sent>{move("category", 101, 103)}
                                  << Answer();
        QTest::newRow("down past the voice-only category")
            << "B" << false << QList<Sent>{move("category", 102, none())} << Answer();
        QTest::newRow("the voice-only category has no id")
            << "Lounge" << true << QList<Sent>() << Answer("That category no longer exists.");
    }
    void moveCategory() {
        QFETCH(QString, name);
        QFETCH(bool, up);
        QFETCH(QList<Sent>, expected);
        QFETCH(Answer, answer);
        for (const char* n : {"A", "B", "C"}) f->service.addCategory(network, n);
        f->loadLayout(network);
        VoiceRoom room;
        room.room = "lounge-1";
        room.serverSlug = network;
        room.category = "Lounge";
        state().voiceRooms = {room};
        QCOMPARE(run(state().moveCategory(net(), name, up)), answer);
        QCOMPARE(f->sent(), expected);
    }

    void movingTheFirstCategoryUpOnTheDefaultWritesNothing() {
        f->loadLayout(network);
        QCOMPARE(run(state().moveCategory(net(), "Vanilla SMP", true)), Answer());
        QCOMPARE(f->sent(), QList<Sent>());
    }

    // Plain: general, rules, then "offtopic", a topic the layout does not list.
    // Raids: raid-one, raid-two, raid-three.
    void moveChannel_data() {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<bool>("up");
        QTest::addColumn<QList<Sent>>("expected");
        QTest::newRow("first of its category up") << "raid-one" << true << QList<Sent>();
        QTest::newRow("last of its category down") << "raid-three" << false << QList<Sent>();
        QTest::newRow("absent") << "nope" << false << QList<Sent>();
        QTest::newRow("down one") << "Raid-One" << false
                                  << QList<Sent>{move("channel", 104, 106, 103)};
        QTest::newRow("up one") << "raid-two" << true
                                << QList<Sent>{move("channel", 105, 104, 103)};
        QTest::newRow("down to the end")
            << "raid-two" << false << QList<Sent>{move("channel", 105, none(), 103)};
        QTest::newRow("before a topic outside the layout")
            << "general" << false << QList<Sent>{move("channel", 101, none(), none())};
        QTest::newRow("a topic outside the layout joins it first")
            << "offtopic" << true
            << QList<Sent>{createChannel("offtopic"), move("channel", 107, 102, none())};
    }
    void moveChannel() {
        QFETCH(QString, topic);
        QFETCH(bool, up);
        QFETCH(QList<Sent>, expected);
        raidsLayout();
        state().topics.insert(networkStream, {"offtopic", "raid-two", "general"});
        QCOMPARE(run(state().moveChannel(net(), topic, up)), Answer());
        QCOMPARE(f->sent(), expected);
    }

    // On the default, "smp-extra" shows in "Vanilla SMP" by its prefix: after
    // the default is written it joins that category, then moves.
    void movingAShownTopicOnTheDefaultKeepsItsCategory() {
        f->loadLayout(network);
        state().topics.insert(networkStream, {"smp-extra"});
        QCOMPARE(run(state().moveChannel(net(), "smp-extra", true)), Answer());
        const QList<Sent> sent = f->sent();
        QCOMPARE(sent.size(), 18);  // 16 edits of the default, then these two
        QCOMPARE(sent.mid(16),
                 (QList<Sent>{createChannel("smp-extra", 105), move("channel", 117, 108, 105)}));
    }

    void createTextChannel_data() {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QJsonValue>("categoryId");
        QTest::newRow("outside any category") << "" << none();
        QTest::newRow("in a category, any case") << "RAIDS" << QJsonValue(103);
        QTest::newRow("in a category the layout lacks") << "Gone" << none();
    }
    void createTextChannel() {
        QFETCH(QString, category);
        QFETCH(QJsonValue, categoryId);
        raidsLayout();
        QCOMPARE(run(state().createTextChannel(net(), "raid-four", category)), Answer());
        QCOMPARE(f->sent(), QList<Sent>{createChannel("raid-four", categoryId)});
        QCOMPARE(state().channelIdFor(net(), "raid-four"), std::optional<qint64>(107));
    }

    void editTextChannel_data() {
        QTest::addColumn<QString>("newTopic");
        QTest::addColumn<QString>("category");
        QTest::addColumn<int>("chatRenames");
        QTest::addColumn<QJsonValue>("categoryId");
        QTest::newRow("renamed") << "raid-day"
                                 << "Raids" << 1 << QJsonValue(103);
        QTest::newRow("renamed in letter case only") << "Raid-One"
                                                     << "raids" << 1 << QJsonValue(103);
        QTest::newRow("moved out of its category") << "raid-one"
                                                   << "" << 0 << none();
    }
    void editTextChannel() {
        QFETCH(QString, newTopic);
        QFETCH(QString, category);
        QFETCH(int, chatRenames);
        QFETCH(QJsonValue, categoryId);
        raidsLayout();
        raidOneVisited();
        f->chat.on("PATCH", "/messages/502", ChatServerDouble::success());
        const QString oldKey = key(networkStream, "raid-one");
        const QString newKey = key(networkStream, newTopic);
        state().drafts.insert(oldKey, QStringLiteral("half a sentence"));
        QSignalSpy pagesTold(&state(), &AppState::conversationMoved);

        QCOMPARE(run(state().editTextChannel(net(), "raid-one", newTopic, category)), Answer());
        // What the member was writing there follows the channel.
        QCOMPARE(state().drafts.keys(), QStringList{chatRenames ? newKey : oldKey});
        QCOMPARE(pagesTold.size(), chatRenames && newKey != oldKey ? 1 : 0);

        const QList<HttpRecord> renames = f->chat.requestsTo("PATCH", "/messages/502");
        QCOMPARE(renames.size(), chatRenames);
        if (chatRenames) {
            QCOMPARE(renames[0].form().queryItemValue("topic"), newTopic);
            QCOMPARE(renames[0].form().queryItemValue("propagate_mode"), QString("change_all"));
        }
        QCOMPARE(f->sent(),
                 QList<Sent>{patch("/text-channels/104",
                                   Body{{"topic", newTopic}, {"category_id", categoryId}})});
        QCOMPARE(state().channelIdFor(net(), newTopic), std::optional<qint64>(104));

        const Snapshot& s = *state().snapshot;
        QCOMPARE(s.unread.value(newKey), (IdSet{501, 502}));
        QCOMPARE(s.mutedTopics.contains(newKey), true);
        if (!chatRenames) {
            // Nothing moved on the chat server: the conversation stays as it was.
            QCOMPARE(state().topics.value(networkStream), (QStringList{"raid-one", "general"}));
            QVERIFY(state().messages.contains(oldKey));
            QCOMPARE(state().narrow->channel()->topic, QString("raid-one"));
            return;
        }
        if (newKey != oldKey) {
            QVERIFY(!s.unread.contains(oldKey));
            QVERIFY(!s.mutedTopics.contains(oldKey));
        }
        QCOMPARE(state().topics.value(networkStream), (QStringList{newTopic, "general"}));
        QVERIFY(!state().messages.contains(oldKey) || newKey == oldKey);
        // The open conversation follows its messages.
        QCOMPARE(state().narrow->channel()->topic, newTopic);
        QCOMPARE(state().mentionedIn(ChannelNarrow{networkStream, network, newTopic}), true);
    }

    void editTextChannelFailures() {
        raidsLayout();
        raidOneVisited();
        const QString oldKey = key(networkStream, "raid-one");

        // The chat server refuses: nothing else is tried or changed.
        f->chat.enqueue("PATCH", "/messages/502",
                        ChatServerDouble::error(400, "You don't have permission."));
        QCOMPARE(run(state().editTextChannel(net(), "raid-one", "raid-day", "Raids")),
                 Answer("Zulip wouldn't rename it: You don't have permission."));
        QCOMPARE(f->sent(), QList<Sent>());
        QCOMPARE(state().topics.value(networkStream), (QStringList{"raid-one", "general"}));

        // The layout refuses after the chat rename: the error, and the local state as it was.
        f->chat.enqueue(
            "GET", "/messages",
            ChatServerDouble::success(Body{{"messages", QJsonArray{Body{{"id", 502}}}}}));
        f->chat.on("PATCH", "/messages/502", ChatServerDouble::success());
        f->service.failEdit = f->service.edits + 1;
        QCOMPARE(run(state().editTextChannel(net(), "raid-one", "raid-day", "Raids")),
                 Answer("Layout is locked."));
        QCOMPARE(f->chat.requestsTo("PATCH", "/messages/502").size(), 2);
        QVERIFY(state().snapshot->unread.contains(oldKey));
        QCOMPARE(state().narrow->channel()->topic, QString("raid-one"));
    }

    void editingATopicOutsideTheLayoutAddsIt() {
        raidsLayout();
        f->chat.on("GET", "/messages", ChatServerDouble::success(Body{{"messages", QJsonArray()}}));
        QCOMPARE(run(state().editTextChannel(net(), "offtopic", "chatter", "")), Answer());
        QCOMPARE(f->sent(), QList<Sent>{createChannel("chatter")});
    }

    void deletingTheOpenChannel() {
        raidsLayout();
        raidOneVisited();
        f->chat.on("POST", "/streams/10/delete_topic",
                   ChatServerDouble::success(Body{{"complete", true}}));
        const QString k = key(networkStream, "raid-one");
        QSignalSpy changed(&state(), &AppState::changed);

        QCOMPARE(run(state().deleteTextChannel(net(), "RAID-ONE")), Answer());

        const QList<HttpRecord> deleted = f->chat.requestsTo("POST", "/streams/10/delete_topic");
        QCOMPARE(deleted.size(), 1);
        QCOMPARE(deleted[0].form().queryItemValue("topic_name"), QString("RAID-ONE"));
        QCOMPARE(f->sent(), QList<Sent>{del("/text-channels/104")});
        QCOMPARE(state().topics.value(networkStream), QStringList{"general"});
        QVERIFY(!state().snapshot->unread.contains(k));
        QVERIFY(state().snapshot->mentions.isEmpty());
        QVERIFY(!state().messages.contains(k));
        QVERIFY(!state().narrow);
        QCOMPARE(state().badgeIn(ChannelNarrow{networkStream, network, "raid-one"}), 0);
        // The layout edit's own notification, then the one for the channel's messages.
        QCOMPARE(changed.size(), 2);
    }

    void deletingFailures() {
        raidsLayout();
        raidOneVisited();
        const QString k = key(networkStream, "raid-one");

        f->chat.enqueue("POST", "/streams/10/delete_topic",
                        ChatServerDouble::error(400, "Must be an organization administrator"));
        QCOMPARE(
            run(state().deleteTextChannel(net(), "raid-one")),
            Answer("Zulip wouldn't delete its messages: Must be an organization administrator"));
        QCOMPARE(f->sent(), QList<Sent>());
        QVERIFY(state().snapshot->unread.contains(k));
        QVERIFY(state().narrow);

        // An older server that keeps running out of time says so only in its
        // result: the messages stay, and so do the channel and its unread.
        f->chat.enqueue(
            "GET", "/messages",
            ChatServerDouble::success(Body{{"messages", QJsonArray{Body{{"id", 501}}}}}));
        f->chat.on("POST", "/streams/10/delete_topic",
                   HttpAnswer::json(Body{{"result", "partially_completed"}, {"msg", ""}}));
        QCOMPARE(run(state().deleteTextChannel(net(), "raid-one")),
                 Answer("Zulip wouldn't delete its messages: Zulip is still deleting this "
                        "channel's messages. Try again in a moment."));
        QCOMPARE(f->sent(), QList<Sent>());
        QVERIFY(state().snapshot->unread.contains(k));
        QVERIFY(state().narrow);
        QCOMPARE(state().channelIdFor(net(), "raid-one"), std::optional<qint64>(104));

        // The messages go, then the layout refuses: its error, and the channel stays listed.
        f->chat.enqueue(
            "GET", "/messages",
            ChatServerDouble::success(Body{{"messages", QJsonArray{Body{{"id", 502}}}}}));
        f->chat.on("POST", "/streams/10/delete_topic",
                   ChatServerDouble::success(Body{{"complete", true}}));
        f->service.failEdit = f->service.edits + 1;
        QCOMPARE(run(state().deleteTextChannel(net(), "raid-one")), Answer("Layout is locked."));
        QCOMPARE(f->chat.requestsTo("POST", "/streams/10/delete_topic").size(), 52);
        QCOMPARE(state().channelIdFor(net(), "raid-one"), std::optional<qint64>(104));
    }

    void createVoiceChannel_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");  // empty: refused
        QTest::addColumn<QString>("category");
        QTest::newRow("blanks and punctuation") << "Raid Night #2!"
                                                << "raid-night-2"
                                                << "Raids";
        QTest::newRow("blanks at both ends") << "  Chill   Zone  "
                                             << "chill-zone"
                                             << "";
        QTest::newRow("underscores and dashes kept") << "team_a-b"
                                                     << "team_a-b"
                                                     << "";
        QTest::newRow("letters outside a to z") << "Ünïcode Café"
                                                << "n-code-caf"
                                                << "";
        QTest::newRow("cut to 60 with no dash at the end")
            << QString(59, u'a') + " bcd" << QString(59, u'a') << "";
        QTest::newRow("cut to 60") << QString(70, u'x') << QString(60, u'x') << "";
        QTest::newRow("only punctuation") << " !?# ... "
                                          << ""
                                          << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }
    void createVoiceChannel() {
        QFETCH(QString, name);
        QFETCH(QString, id);
        QFETCH(QString, category);
        f->account.on("POST", roomsBase + "create", HttpAnswer::json(Body{{"ok", true}}));
        const Answer answer = run(state().createVoiceChannel(net(), name, category));
        if (id.isEmpty()) {
            QCOMPARE(answer, Answer("Use some letters or numbers in the name."));
            QCOMPARE(f->sent(), QList<Sent>());
            return;
        }
        QCOMPARE(answer, Answer());
        QCOMPARE(f->sent().value(0),
                 (Sent{"POST", roomsBase + "create",
                       Body{{"name", id},
                            {"title", name},
                            {"server_slug", network},
                            {"category", category.isEmpty() ? none() : QJsonValue(category)}}}));
    }

    void voiceChannelChanges() {
        VoiceRoom room;
        room.room = "raid-night";
        room.serverSlug = network;
        f->account.on("PATCH", roomsBase + "raid-night", HttpAnswer::json(Body{{"ok", true}}));
        QCOMPARE(run(state().editVoiceChannel(room, "Raid Night", "", 8)), Answer());
        QCOMPARE(f->sent().value(0),
                 (Sent{"PATCH", roomsBase + "raid-night",
                       Body{{"title", "Raid Night"}, {"category", none()}, {"user_limit", 8}}}));

        f->clearSent();
        f->account.on("DELETE", roomsBase + "raid-night",
                      HttpAnswer::json(Body{{"error", "Not your room."}}, 403));
        QCOMPARE(run(state().deleteVoiceChannel(room)), Answer("Not your room."));
        QCOMPARE(f->sent().size(), 1);
        QCOMPARE(f->sent().value(0).method, QByteArray("DELETE"));

        f->account.on("POST", roomsBase + "create", HttpAnswer::json(Body{{"ok", false}}));
        QCOMPARE(run(state().createVoiceChannel(net(), "Raid", "")),
                 Answer("The Zendrel said no."));
    }

    void deletingTheVoiceChannelImInLeavesAfterTheDeletion() {
        VoiceFixture v;
        QCOMPARE(v.join("lobby"), Answer());
        const std::optional<VoiceRoom> room = v.state->voiceRoom("lobby");
        QVERIFY(room);
        v.account.on("DELETE", roomsBase + "lobby", HttpAnswer::json(Body{{"ok", true}}));
        v.setRooms({});
        v.journal->clear();

        QCOMPARE(v.drive(v.state->deleteVoiceChannel(*room)), Answer());
        QVERIFY(!v.state->call);
        QCOMPARE(v.state->voiceRooms.size(), 0);
        const QStringList journal = *v.journal;
        QVERIFY2(journal.indexOf("DELETE " + roomsBase + "lobby") == 0,
                 qPrintable(journal.join(", ")));
        QVERIFY2(journal.indexOf("A: disconnect") > 0, qPrintable(journal.join(", ")));
        QCOMPARE(journal.last(), "GET /api/auth/zulip-call/rooms");

        // Deleting another room leaves no call.
        QCOMPARE(v.join("lobby"), Answer());
        VoiceRoom other;
        other.room = "afk";
        v.account.on("DELETE", roomsBase + "afk", HttpAnswer::json(Body{{"ok", true}}));
        QCOMPARE(v.drive(v.state->deleteVoiceChannel(other)), Answer());
        QVERIFY(v.state->call);
    }

    void signedOutMeanwhileChangesNothing() {
        raidsLayout();
        const std::optional<ChannelLayout> before = state().layouts.value(network);
        ExchangePtr kept;
        f->account.handle("POST", base + "/categories", [&](const ExchangePtr& ex) { kept = ex; });
        auto task = state().createCategory(net(), "Events");
        QVERIFY(waitFor([&] { return bool(kept); }));
        ++state().generation;  // as a sign-out does
        QSignalSpy changed(&state(), &AppState::changed);
        f->service.addCategory(network, "Events");
        kept->respond(HttpAnswer::json(f->service.json(network)));
        QCOMPARE(await(task), Answer());
        QCOMPARE(state().layouts.value(network), before);
        QCOMPARE(changed.size(), 0);
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestAppStateLayout)

}  // namespace test_app_state_layout

#include "test_app_state_layout.moc"
