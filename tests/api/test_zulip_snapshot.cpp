#include "api/simd_json.h"
#include "api/zulip_snapshot.h"
#include "data/errors.h"
#include "support/chat_server_double.h"
#include "support/test_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace test_zulip_snapshot {

using namespace zendrel;
using namespace zendrel::test;

namespace {

using Ids = QSet<qint64>;

QJsonObject obj(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

// The smallest answer that reads: oneself and nothing else.
QJsonObject minimal() {
    return obj(R"({"result": "success", "msg": "", "queue_id": "q1", "last_event_id": 4,
                   "user_id": 1, "full_name": "Ana", "email": "ana@x.example"})");
}

QStringList dmKeys(const Snapshot& s) {
    QStringList out;
    for (const DmConversation& c : s.dms) out << c.narrow.key();
    return out;
}

}  // namespace

class TestZulipSnapshot : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fixtureReadsEveryPart() {
        ChatServerDouble server;
        server.setMe(1, "Ana", "ana@x.example", ChatServerDouble::Role::moderator);
        server.addUser(2, "Bo", "bo@x.example");
        server.addUser(3, "Cy", "cy@x.example");
        server.addUser(4, "Notify Bot", "bot@x.example", true);
        server.addSubscription(10, "General", {1, 2, 3});
        server.addSubscription(11, "Raids", {1, 2}, {.inviteOnly = true, .isMuted = true});
        server.addSubscription(12, "Off-Topic", {}, {.withSubscribers = false});
        server.addUnreadStream(10, "Boss Fight", {101, 102});
        server.addUnreadStream(10, "boss FIGHT", {103});
        server.addUnreadStream(11, "loot", {107});
        server.addUnreadDm(2, {104});
        server.addUnreadDm(1, {105});  // one's own notes
        server.addUnreadGroup({3, 1, 2}, {106});
        server.addMentions({101, 106});
        server.muteTopic("GENERAL", "Boss Fight");
        server.muteTopic("Not Subscribed", "anything");
        server.addRecentConversation({2}, 5);
        server.addRecentConversation({2, 3}, 9);
        server.addRecentConversation({}, 7);
        server.setPresence(2, 100, 130);
        server.setStatus(3, {{"status_text", "afk"},
                             {"away", true},
                             {"emoji_name", "zzz"},
                             {"emoji_code", "1f4a4"},
                             {"reaction_type", "unicode_emoji"}});

        const Snapshot s = snapshotFrom(server.registerAnswer());

        QCOMPARE(s.queueId, QStringLiteral("1767225600:1"));
        QCOMPARE(s.lastEventId, -1);
        QCOMPARE(s.me.userId, 1);
        QCOMPARE(s.me.fullName, QStringLiteral("Ana"));
        QCOMPARE(s.me.email, QStringLiteral("ana@x.example"));
        QCOMPARE(int(s.me.role), int(PostRole::moderator));

        QCOMPARE(s.users.size(), 4);
        QCOMPARE(s.users.value(2), (UserInfo{2, "Bo", QStringLiteral("/user_avatars/2/2.png"),
                                             "bo@x.example", false}));
        QVERIFY(s.users.value(4).isBot);

        QCOMPARE(s.streamIds,
                 (QHash<QString, qint64>{{"general", 10}, {"raids", 11}, {"off-topic", 12}}));
        QCOMPARE(s.inviteOnly, (Ids{11}));
        QCOMPARE(s.subscribers.value(10), (IdSet{1, 2, 3}));
        QVERIFY(!s.subscribers.contains(12));
        QCOMPARE(s.levels.value(10), QStringLiteral("all"));
        QCOMPARE(s.levels.value(11), QStringLiteral("muted"));

        QCOMPARE(s.unread.size(), 5);
        QCOMPARE(s.unread.value("s:10:boss fight"), (IdSet{101, 102, 103}));
        QCOMPARE(s.unread.value("s:11:loot"), (IdSet{107}));
        QCOMPARE(s.unread.value("d:2"), (IdSet{104}));
        // Keyed as the narrow of one's own notes, so opening them clears it.
        QCOMPARE(s.unread.value("d:"), (IdSet{105}));
        QCOMPARE(s.unread.value("d:2,3"), (IdSet{106}));
        QCOMPARE(s.mentions, (Ids{101, 106}));

        QCOMPARE(s.mutedTopics, (QSet<QString>{"s:10:boss fight"}));
        QCOMPARE(dmKeys(s), (QStringList{"d:2,3", "d:", "d:2"}));
        QCOMPARE(s.dms[0].maxMessageId, 9);

        QCOMPARE(s.presences.value(2), (Presence{100, 130}));
        QCOMPARE(s.statuses.value(3), (UserStatus{"afk", "zzz", "1f4a4", true, "unicode_emoji"}));
    }

    void levels_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("level");
        QTest::newRow("both notifications off")
            << QByteArray(
                   R"("is_muted": false, "in_home_view": true, "desktop_notifications": false, "push_notifications": false)")
            << "mentions";
        QTest::newRow("push on")
            << QByteArray(R"("desktop_notifications": false, "push_notifications": true)") << "all";
        QTest::newRow("push by default (null)")
            << QByteArray(R"("desktop_notifications": false, "push_notifications": null)") << "all";
        QTest::newRow("push absent") << QByteArray(R"("desktop_notifications": false)") << "all";
        QTest::newRow("hidden from home view")
            << QByteArray(
                   R"("in_home_view": false, "desktop_notifications": true, "push_notifications": true)")
            << "muted";
        QTest::newRow("muted beats notifications off")
            << QByteArray(
                   R"("is_muted": true, "desktop_notifications": false, "push_notifications": false)")
            << "muted";
        QTest::newRow("muted as text") << QByteArray(R"("is_muted": "true")") << "all";
        QTest::newRow("nothing") << QByteArray("\"color\": \"#76ce90\"") << "all";
    }
    void levels() {
        QFETCH(QByteArray, settings);
        QJsonObject answer = minimal();
        answer.insert("subscriptions",
                      QJsonArray{obj(R"({"stream_id": 7, "name": "s", )" + settings + "}")});
        QTEST(snapshotFrom(answer).levels.value(7), "level");
    }

    // Per-topic visibility, as newer servers list it; the legacy list of muted
    // topics adds to it.
    void userTopics_data() {
        QTest::addColumn<QByteArray>("topics");
        QTest::addColumn<QStringList>("muted");
        QTest::addColumn<QStringList>("unmuted");
        QTest::addColumn<QStringList>("followed");
        QTest::newRow("each policy")
            << QByteArray(R"([{"stream_id": 7, "topic_name": "A", "visibility_policy": 1},
                              {"stream_id": 7, "topic_name": "B", "visibility_policy": 2},
                              {"stream_id": 8, "topic_name": "C", "visibility_policy": 3}])")
            << QStringList{"s:7:a"} << QStringList{"s:7:b"} << QStringList{"s:8:c"};
        QTest::newRow("none, and a policy of a newer server")
            << QByteArray(R"([{"stream_id": 7, "topic_name": "A", "visibility_policy": 0},
                              {"stream_id": 7, "topic_name": "B", "visibility_policy": 9}])")
            << QStringList() << QStringList() << QStringList();
        QTest::newRow("the last word on a topic counts")
            << QByteArray(R"([{"stream_id": 7, "topic_name": "A", "visibility_policy": 1},
                              {"stream_id": 7, "topic_name": "a", "visibility_policy": 3}])")
            << QStringList() << QStringList() << QStringList{"s:7:a"};
        QTest::newRow("items of the wrong kind")
            << QByteArray(R"([5, {"stream_id": 7, "topic_name": "A", "visibility_policy": 2}])")
            << QStringList() << QStringList{"s:7:a"} << QStringList();
    }
    void userTopics() {
        QFETCH(QByteArray, topics);
        QFETCH(QStringList, muted);
        QFETCH(QStringList, unmuted);
        QFETCH(QStringList, followed);
        QJsonObject answer = minimal();
        answer.insert("user_topics", QJsonDocument::fromJson(topics).array());
        const Snapshot s = snapshotFrom(answer);
        const auto sorted = [](const QSet<QString>& keys) {
            QStringList list(keys.cbegin(), keys.cend());
            list.sort();
            return list;
        };
        QCOMPARE(sorted(s.mutedTopics), muted);
        QCOMPARE(sorted(s.unmutedTopics), unmuted);
        QCOMPARE(sorted(s.followedTopics), followed);
    }

    // What the double's realm says beyond the lists: the feature level, each
    // subscription's own settings, and who is deactivated.
    void settingsLevelAndDeactivatedPeople() {
        ChatServerDouble server;
        server.setMe(1, "Ana", "ana@x.example");
        server.addUser(2, "Bo", "bo@x.example");
        server.addSubscription(10, "General", {1, 2},
                               {.desktopNotifications = false, .pushNotifications = true});
        server.setFeatureLevel(230);
        server.deactivateUser(2);
        const Snapshot s = snapshotFrom(server.registerAnswer());
        QCOMPARE(s.featureLevel, 230);
        const SubscriptionSettings settings = s.settings.value(10);
        QVERIFY(!settings.isMuted);
        QCOMPARE(settings.desktopNotifications, std::optional<bool>(false));
        QCOMPARE(settings.pushNotifications, std::optional<bool>(true));
        QCOMPARE(settings.color, QStringLiteral("#76ce90"));
        QVERIFY(!s.users.contains(2));
        QCOMPARE(s.inactiveUsers.value(2).fullName, QStringLiteral("Bo"));
        QCOMPARE(s.subscribers.value(10), (IdSet{1}));
        QVERIFY(snapshotFrom(minimal()).featureLevel == 0);
    }

    // The member's typing settings and the server's timings, from the
    // sections of newer servers; the documented defaults where absent.
    void typingAndPresenceTimings() {
        const Snapshot plain = snapshotFrom(minimal());
        QVERIFY(plain.sendPrivateTyping && plain.sendStreamTyping);
        QCOMPARE(plain.typingStartedWaitMs, 10000);
        QCOMPARE(plain.typingStoppedWaitMs, 5000);
        QCOMPARE(plain.typingExpiryMs, 15000);
        QCOMPARE(plain.presencePingSeconds, 60);
        QCOMPARE(plain.presenceOfflineSeconds, 140);
        QCOMPARE(plain.presenceLastUpdateId, std::nullopt);

        QJsonObject answer = minimal();
        answer.insert("user_settings", QJsonObject{{"send_private_typing_notifications", false},
                                                   {"send_stream_typing_notifications", "no"}});
        answer.insert("server_typing_started_wait_period_milliseconds", 8000);
        answer.insert("server_typing_stopped_wait_period_milliseconds", 3000);
        answer.insert("server_typing_started_expiry_period_milliseconds", -5);
        answer.insert("server_presence_ping_interval_seconds", 50);
        answer.insert("server_presence_offline_threshold_seconds", 200);
        answer.insert("presence_last_update_id", 91);
        const Snapshot s = snapshotFrom(answer);
        QVERIFY(!s.sendPrivateTyping);
        QVERIFY(s.sendStreamTyping);  // not a flag: as it was
        QCOMPARE(s.typingStartedWaitMs, 8000);
        QCOMPARE(s.typingStoppedWaitMs, 3000);
        QCOMPARE(s.typingExpiryMs, 15000);  // unusable: the default
        QCOMPARE(s.presencePingSeconds, 50);
        QCOMPARE(s.presenceOfflineSeconds, 200);
        QCOMPARE(s.presenceLastUpdateId, std::optional<qint64>(91));
    }

    // The organisation's emoji by id, deactivated ones kept for old reactions;
    // a status names its emoji's type.
    void realmEmojiAndStatusTypes() {
        QVERIFY(snapshotFrom(minimal()).realmEmoji.isEmpty());
        QJsonObject answer = minimal();
        answer.insert("realm_emoji", QJsonDocument::fromJson(R"({
            "1": {"id": "1", "name": "zendrel", "source_url": "/user_avatars/2/emoji/images/1.png",
                  "deactivated": false, "author_id": 5, "still_url": null},
            "2": {"id": "2", "name": "gone", "source_url": "/e/2.gif", "deactivated": true},
            "3": {"id": "3", "name": "", "source_url": "/e/3.png"},
            "4": []})")
                                         .object());
        answer.insert("user_status", QJsonDocument::fromJson(R"({
            "7": {"emoji_name": "zendrel", "emoji_code": "1", "reaction_type": "realm_emoji"}})")
                                         .object());
        const Snapshot s = snapshotFrom(answer);
        QCOMPARE(s.realmEmoji.size(), 2);
        QCOMPARE(s.realmEmoji.value("1"),
                 (RealmEmoji{"1", "zendrel", "/user_avatars/2/emoji/images/1.png", false}));
        QCOMPARE(s.realmEmoji.value("2"), (RealmEmoji{"2", "gone", "/e/2.gif", true}));
        QCOMPARE(s.statuses.value(7).reactionType, QStringLiteral("realm_emoji"));
        QCOMPARE(s.statuses.value(7).emojiCode, QStringLiteral("1"));
    }

    // A large channel's list may come in part; the whole list, where both
    // came, is the one kept, and a later whole list ends the part.
    void partialSubscribers() {
        QJsonObject answer = minimal();
        answer.insert("subscriptions", QJsonDocument::fromJson(R"([
            {"stream_id": 5, "name": "Big", "partial_subscribers": [3, 1]},
            {"stream_id": 6, "name": "Both", "subscribers": [1, 2], "partial_subscribers": [1]},
            {"stream_id": 7, "name": "Small", "subscribers": [1]},
            {"stream_id": 8, "name": "None"}])")
                                           .array());
        JsonParser parser;
        const HttpResponse bytes{200, QJsonDocument(answer).toJson(), {}};
        for (const Snapshot& s : {snapshotFrom(answer), snapshotFromAnswer(bytes, parser)}) {
            QCOMPARE(s.subscribers.value(5), (IdSet{1, 3}));
            QCOMPARE(s.subscribers.value(6), (IdSet{1, 2}));
            QCOMPARE(s.partialSubscribers, (Ids{5}));
            QVERIFY(!s.subscribers.contains(8));
        }
        Snapshot s = snapshotFrom(answer);
        s.subscribe(
            subscriptionFrom(obj(R"({"stream_id": 5, "name": "Big", "subscribers": [1]})")));
        QVERIFY(s.partialSubscribers.isEmpty());
        s.subscribe(subscriptionFrom(
            obj(R"({"stream_id": 7, "name": "Small", "partial_subscribers": [1]})")));
        QCOMPARE(s.partialSubscribers, (Ids{7}));
        s.unsubscribe(7);
        QVERIFY(s.partialSubscribers.isEmpty());
    }

    void laterEntriesWin() {
        QJsonObject answer = minimal();
        answer.insert("realm_users", QJsonDocument::fromJson(R"([
            {"user_id": 2, "full_name": "Old"}, {"user_id": 2, "full_name": "New", "is_bot": "true"}])")
                                         .array());
        answer.insert("subscriptions", QJsonDocument::fromJson(R"([
            {"stream_id": 5, "name": "Lobby"}, {"stream_id": 6, "name": "LOBBY"}])")
                                           .array());
        const Snapshot s = snapshotFrom(answer);
        QCOMPARE(s.users.size(), 1);
        QCOMPARE(s.users.value(2).fullName, QStringLiteral("New"));
        QVERIFY(!s.users.value(2).isBot);
        QCOMPARE(s.users.value(2).email, QString());
        QCOMPARE(s.users.value(2).avatarUrl, std::nullopt);
        QCOMPARE(s.streamIds, (QHash<QString, qint64>{{"lobby", 6}}));
    }

    void olderUnreadShapes() {
        // Servers before "other_user_id" only send "sender_id".
        QJsonObject answer = minimal();
        answer.insert("unread_msgs", obj(R"({
            "pms": [{"sender_id": 2, "unread_message_ids": [1]},
                    {"other_user_id": null, "sender_id": 1, "unread_message_ids": [2]}],
            "huddles": [{"user_ids_string": "9,1,3,9", "unread_message_ids": [3]},
                        {"user_ids_string": "1", "unread_message_ids": [4]}]})"));
        const Snapshot s = snapshotFrom(answer);
        QCOMPARE(s.unread.value("d:2"), (IdSet{1}));
        QCOMPARE(s.unread.value("d:3,9"), (IdSet{3}));
        QCOMPARE(s.unread.value("d:"), (IdSet{2, 4}));
        QVERIFY(s.mentions.isEmpty());
    }

    // Every entry's ids land in its conversation's set, once each and in
    // order, however many entries name that conversation and in what order
    // their ids come; both readers agree.
    void unreadKeysGatherTheirIds_data() {
        QTest::addColumn<QByteArray>("unread");
        QTest::addColumn<QStringList>("expected");
        const QByteArray cases = R"({"streams": [
            {"stream_id": 10, "topic": "Loot", "unread_message_ids": [5, 1]},
            {"stream_id": 10, "topic": "LOOT", "unread_message_ids": [3, 1]},
            {"stream_id": 11, "topic": "loot", "unread_message_ids": [2]}]})";
        QTest::newRow("topics told apart by case")
            << cases << QStringList{"s:10:loot=1,3,5", "s:11:loot=2"};
        QTest::newRow("ids out of order, repeated")
            << QByteArray(
                   R"({"streams": [{"stream_id": 4, "topic": "t",
                                    "unread_message_ids": [9, 7, 9, 8, 7]}]})")
            << QStringList{"s:4:t=7,8,9"};
        QTest::newRow("one person, twice")
            << QByteArray(R"({"pms": [{"other_user_id": 2, "unread_message_ids": [20]},
                                      {"sender_id": 2, "unread_message_ids": [10, 30]}]})")
            << QStringList{"d:2=10,20,30"};
        QTest::newRow("own notes three ways")
            << QByteArray(R"({"pms": [{"other_user_id": 1, "unread_message_ids": [6]}],
                              "huddles": [{"user_ids_string": "1", "unread_message_ids": [4]},
                                          {"user_ids_string": "1,1", "unread_message_ids": [5]}]})")
            << QStringList{"d:=4,5,6"};
        QTest::newRow("a group in any order") << QByteArray(R"({"huddles": [
                {"user_ids_string": "3,2,1", "unread_message_ids": [40]},
                {"user_ids_string": "1,2,3", "unread_message_ids": [41, 40]}],
                "pms": [{"other_user_id": 3, "unread_message_ids": [42]}]})")
                                              << QStringList{"d:2,3=40,41", "d:3=42"};
        QTest::newRow("an empty entry and a full one") << QByteArray(R"({"streams": [
                {"stream_id": 4, "topic": "t", "unread_message_ids": []},
                {"stream_id": 4, "topic": "T", "unread_message_ids": [3]},
                {"stream_id": 5, "topic": "quiet", "unread_message_ids": []}]})")
                                                       << QStringList{"s:4:t=3", "s:5:quiet="};
        QTest::newRow("every kind at once")
            << QByteArray(
                   R"({"streams": [{"stream_id": 4, "topic": "x", "unread_message_ids": [100]}],
                              "pms": [{"other_user_id": 2, "unread_message_ids": [101]}],
                              "huddles": [{"user_ids_string": "1,2", "unread_message_ids": [102]},
                                          {"user_ids_string": "2,3", "unread_message_ids": [103]}]})")
            << QStringList{"d:2,3=103", "d:2=101,102", "s:4:x=100"};
    }
    void unreadKeysGatherTheirIds() {
        QFETCH(QByteArray, unread);
        QFETCH(QStringList, expected);
        QJsonObject answer = minimal();
        answer.insert("unread_msgs", obj(unread));
        JsonParser parser;
        const HttpResponse bytes{200, QJsonDocument(answer).toJson(), {}};
        for (const Snapshot& s : {snapshotFrom(answer), snapshotFromAnswer(bytes, parser)}) {
            QStringList got;
            for (auto it = s.unread.cbegin(); it != s.unread.cend(); ++it) {
                QStringList ids;
                for (qint64 id : it.value()) ids << QString::number(id);
                got << it.key() + u'=' + ids.join(u',');
            }
            got.sort();
            QCOMPARE(got, expected);
        }
    }

    void itemsOfTheWrongKindAreSkipped() {
        QJsonObject answer = minimal();
        answer.insert("realm_users",
                      QJsonDocument::fromJson(R"(["x", 5, null, {"user_id": 3}])").array());
        answer.insert(
            "subscriptions",
            QJsonDocument::fromJson(R"([null, [1], {"stream_id": 4, "name": "a"}])").array());
        answer.insert(
            "presences",
            obj(R"({"abc": {"active_timestamp": 1}, "2": "active", "3": {}, "4.5": {}})"));
        answer.insert("user_status", obj(R"({"x": {"away": true}, "5": [], "6": {"away": true}})"));
        answer.insert("muted_topics",
                      QJsonDocument::fromJson(R"([["a"], "a", ["A", "T", 1]])").array());
        answer.insert(
            "recent_private_conversations",
            QJsonDocument::fromJson(R"([1, {"user_ids": [1], "max_message_id": 3}])").array());
        answer.insert(
            "unread_msgs",
            obj(R"({"streams": [1, {"stream_id": 4, "topic": "t", "unread_message_ids": []}]})"));
        const Snapshot s = snapshotFrom(answer);
        QCOMPARE(s.users.keys(), (QList<qint64>{3}));
        QCOMPARE(s.streamIds.size(), 1);
        QCOMPARE(s.presences, (QHash<qint64, Presence>{{3, Presence{}}}));
        QCOMPARE(s.statuses, (QHash<qint64, UserStatus>{{6, UserStatus{"", "", "", true}}}));
        QVERIFY(!s.statuses.value(6).isEmpty());
        QCOMPARE(s.mutedTopics, (QSet<QString>{"s:4:t"}));
        QCOMPARE(dmKeys(s), (QStringList{"d:"}));
        QCOMPARE(s.unread.value("s:4:t"), IdSet());
        QVERIFY(s.unread.contains("s:4:t"));
    }

    void emptyAnswerReadsEmpty() {
        const Snapshot s = snapshotFrom(obj(R"({"queue_id": "q"})"));
        QCOMPARE(s.queueId, QStringLiteral("q"));
        QCOMPARE(s.lastEventId, -1);
        QCOMPARE(s.me.userId, 0);
        QVERIFY(s.users.isEmpty() && s.streamIds.isEmpty() && s.unread.isEmpty() &&
                s.dms.isEmpty());
        QCOMPARE(snapshotFrom(minimal()).lastEventId, 4);
    }

    void requiredValuesMustBeThere_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("user without id")
            << QByteArray("realm_users") << QByteArray(R"([{"full_name": "X"}])");
        QTest::newRow("user id as text")
            << QByteArray("realm_users") << QByteArray(R"([{"user_id": "2"}])");
        QTest::newRow("avatar that is no text")
            << QByteArray("realm_users") << QByteArray(R"([{"user_id": 2, "avatar_url": 5}])");
        QTest::newRow("users not a list")
            << QByteArray("realm_users") << QByteArray(R"({"user_id": 2})");
        QTest::newRow("subscription without id")
            << QByteArray("subscriptions") << QByteArray(R"([{"name": "a"}])");
        QTest::newRow("subscriber as text")
            << QByteArray("subscriptions")
            << QByteArray(R"([{"stream_id": 1, "subscribers": ["2"]}])");
        QTest::newRow("presence time as text")
            << QByteArray("presences") << QByteArray(R"({"2": {"active_timestamp": "5"}})");
        QTest::newRow("unread without ids")
            << QByteArray("unread_msgs")
            << QByteArray(R"({"streams": [{"stream_id": 1, "topic": "t"}]})");
        QTest::newRow("unread id as text")
            << QByteArray("unread_msgs")
            << QByteArray(R"({"pms": [{"other_user_id": 2, "unread_message_ids": ["7"]}]})");
        QTest::newRow("unread stream without id")
            << QByteArray("unread_msgs")
            << QByteArray(R"({"streams": [{"topic": "t", "unread_message_ids": [1]}]})");
        QTest::newRow("one-to-one without user")
            << QByteArray("unread_msgs") << QByteArray(R"({"pms": [{"unread_message_ids": [1]}]})");
        QTest::newRow("group with a part that is no id")
            << QByteArray("unread_msgs")
            << QByteArray(
                   R"({"huddles": [{"user_ids_string": "1,x", "unread_message_ids": [1]}]})");
        QTest::newRow("group with an empty part")
            << QByteArray("unread_msgs")
            << QByteArray(
                   R"({"huddles": [{"user_ids_string": "1,,2", "unread_message_ids": [1]}]})");
        QTest::newRow("mention as text")
            << QByteArray("unread_msgs") << QByteArray(R"({"mentions": ["1"]})");
        QTest::newRow("conversation without newest id")
            << QByteArray("recent_private_conversations") << QByteArray(R"([{"user_ids": [2]}])");
        QTest::newRow("conversation ids not a list")
            << QByteArray("recent_private_conversations")
            << QByteArray(R"([{"user_ids": 2, "max_message_id": 3}])");
        QTest::newRow("topic setting without its stream")
            << QByteArray("user_topics")
            << QByteArray(R"([{"topic_name": "A", "visibility_policy": 1}])");
        QTest::newRow("last event id as text")
            << QByteArray("last_event_id") << QByteArray(R"("5")");
    }
    void requiredValuesMustBeThere() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QJsonObject answer = minimal();
        // Wrapped in a list so scalars parse too.
        const QJsonValue v = QJsonDocument::fromJson("[" + value + "]").array().at(0);
        answer.insert(QString::fromLatin1(key), v);
        QVERIFY_THROWS_EXCEPTION(FormatError, snapshotFrom(answer));
    }

    void statusFromReadsOmittedFieldsAsEmpty() {
        const UserStatus s = statusFrom(obj(R"({"away": true})"));
        QCOMPARE(s, (UserStatus{"", "", "", true}));
        QVERIFY(!s.isEmpty());
        QVERIFY(statusFrom(obj(R"({"away": "true", "emoji_code": "1f600"})")).isEmpty());
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestZulipSnapshot)

}  // namespace test_zulip_snapshot

#include "test_zulip_snapshot.moc"
