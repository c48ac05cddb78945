#include "chat_state_fixture.h"
#include "server_levels.h"
#include "support/held_pool.h"
#include "support/test_main.h"

#include <QTest>

namespace test_app_state_unread {

using namespace zendrel;
using namespace zendrel::test;

namespace {

ChannelNarrow channel(qint64 streamId, const QString& topic) {
    return ChannelNarrow{streamId, QString(), topic};
}

QString keyOf(qint64 streamId, const QString& topic) {
    return channel(streamId, topic).key();
}

const ServerDef& serverBySlug(const QString& slug) {
    for (const ServerDef& s : servers) {
        if (s.slug == slug) return s;
    }
    qFatal("no such server");
}

QSet<qint64> setOf(const QList<qint64>& ids) {
    return QSet<qint64>(ids.cbegin(), ids.cend());
}

}  // namespace

class TestAppStateUnread : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatFixture> f;

    // Where the server of the run takes a topic's muting: as the topic's
    // visibility from level 170, in the list of muted topics before.
    static std::pair<QByteArray, QString> topicMuting() {
        QFETCH_GLOBAL(int, level);
        if (level >= ZulipClient::userTopicsLevel) return {"POST", QStringLiteral("/user_topics")};
        return {"PATCH", QStringLiteral("/users/me/subscriptions/muted_topics")};
    }

    QList<QVariantMap> notified() {
        settleChannel();
        QList<QVariantMap> out;
        for (const FakeHost::Call& c : f->host.callsTo(QStringLiteral("notify")))
            out.append(c.arguments.toMap());
        return out;
    }

private Q_SLOTS:
    void initTestCase_data() { serverLevels(); }
    void init() {
        QFETCH_GLOBAL(int, level);
        f = std::make_unique<ChatFixture>(level);
    }
    void cleanup() {
        // Answers still on their way reach the state before it goes.
        drain(f->clock);
        f.reset();
    }

    // ---- Counts -------------------------------------------------------------------------

    void channelBadges_data() {
        QTest::addColumn<QString>("level");  // empty: no entry
        QTest::addColumn<bool>("mutedTopic");
        QTest::addColumn<bool>("hasSet");
        QTest::addColumn<QList<qint64>>("unread");
        QTest::addColumn<QList<qint64>>("mentions");
        QTest::addColumn<qint64>("badge");
        QTest::addColumn<bool>("mentioned");
        const QList<qint64> five = {1, 2, 3, 4, 5};
        const QList<qint64> one = {3, 99};
        QTest::newRow("all") << "all" << false << true << five << QList<qint64>{} << 5LL << false;
        QTest::newRow("no level") << "" << false << true << five << one << 5LL << true;
        QTest::newRow("mentions level")
            << "mentions" << false << true << five << one << 1LL << true;
        QTest::newRow("mentions level, none")
            << "mentions" << false << true << five << QList<qint64>{99} << 0LL << false;
        QTest::newRow("muted stream") << "muted" << false << true << five << one << 0LL << true;
        QTest::newRow("muted topic") << "all" << true << true << five << one << 0LL << true;
        QTest::newRow("empty set")
            << "all" << false << true << QList<qint64>{} << one << 0LL << false;
        QTest::newRow("no set") << "all" << false << false << QList<qint64>{} << one << 0LL
                                << false;
    }
    void channelBadges() {
        QFETCH(QString, level);
        QFETCH(bool, mutedTopic);
        QFETCH(bool, hasSet);
        QFETCH(QList<qint64>, unread);
        QFETCH(QList<qint64>, mentions);
        QFETCH(qint64, badge);
        QFETCH(bool, mentioned);
        const ChannelNarrow raid = channel(games, QStringLiteral("Raid Night"));
        QCOMPARE(f->state->badgeIn(raid), 0);
        QVERIFY(!f->state->mentionedIn(raid));
        QVERIFY(!f->state->isMuted(raid));

        Snapshot& s = f->fixture();
        if (!level.isEmpty()) s.levels.insert(games, level);
        if (mutedTopic) s.mutedTopics.insert(QStringLiteral("s:30:raid night"));
        if (hasSet) s.unread.insert(raid.key(), IdSet::fromUnsorted(unread));
        s.mentions = setOf(mentions);

        QCOMPARE(f->state->badgeIn(raid), badge);
        QCOMPARE(f->state->badgeIn(channel(games, QStringLiteral("RAID NIGHT"))), badge);
        QCOMPARE(f->state->mentionedIn(raid), mentioned);
        QCOMPARE(f->state->isMuted(raid), mutedTopic);
    }

    void serverAndDirectCounts() {
        const ServerDef& network = serverBySlug(QStringLiteral("zendrel-gaming-network"));
        const ServerDef& makers = serverBySlug(QStringLiteral("brisko-industries"));
        QCOMPARE(f->state->unreadInServer(network), 0);
        QCOMPARE(f->state->unreadDms(), 0);

        Snapshot& s = f->fixture();
        s.unread.insert(keyOf(makersMain, "general"), {1, 2});
        s.unread.insert(keyOf(makersMain, "quiet"), {3});
        s.mutedTopics.insert(keyOf(makersMain, "quiet"));
        s.unread.insert(keyOf(staff, "staff"), {4, 5});
        s.unread.insert(keyOf(staff, "other"), {6});  // not a channel of the server
        s.unread.insert(keyOf(general, "lobby"), {7});
        s.unread.insert(keyOf(games, "lobby"), {8});
        s.unread.insert(QStringLiteral("d:2"), {9, 10});
        s.unread.insert(QStringLiteral("d:2,3"), {11});
        s.unread.insert(QStringLiteral("d:4"), {});

        QCOMPARE(f->state->unreadInServer(makers), 4);
        QCOMPARE(f->state->unreadInServer(network), 1);
        QCOMPARE(f->state->unreadDms(), 3);

        // A mapped stream at level "muted" shows nothing; without the main stream
        // only the mapped channel counts.
        s.levels.insert(staff, QStringLiteral("muted"));
        QCOMPARE(f->state->unreadInServer(makers), 2);
        s.levels.remove(staff);
        s.streamIds.remove(QStringLiteral("brisko-industries"));
        QCOMPARE(f->state->unreadInServer(makers), 2);
    }

    // The totals kept between reads move with the state's own writes; after each step they
    // match a count made afresh from the same table.
    void totalsKeptThroughWritesMatchACount() {
        const ServerDef& network = serverBySlug(QStringLiteral("zendrel-gaming-network"));
        const ServerDef& makers = serverBySlug(QStringLiteral("brisko-industries"));
        Snapshot& s = f->fixture();
        s.unread.insert(keyOf(makersMain, "general"), {1, 2});
        s.unread.insert(keyOf(makersMain, "quiet"), {3});
        s.mutedTopics.insert(keyOf(makersMain, "quiet"));
        s.unread.insert(keyOf(staff, "staff"), {4});
        s.unread.insert(QStringLiteral("d:2"), {9});
        s.levels.insert(games, QStringLiteral("mentions"));
        const auto totals = [&] {
            return QList<qint64>{f->state->unreadInServer(makers),
                                 f->state->unreadInServer(network), f->state->unreadDms()};
        };
        // Counted again from a copy of the table (a new snapshot is counted afresh).
        const auto counted = [&] {
            const auto kept = f->state->snapshot;
            f->state->snapshot = std::make_shared<Snapshot>(*kept);
            const QList<qint64> fresh = totals();
            f->state->snapshot = kept;
            return fresh;
        };
        QCOMPARE(totals(), (QList<qint64>{3, 0, 1}));

        Message mention = f->channelMessage(23, ben, games, QStringLiteral("Lobby"));
        mention.flags = {QStringLiteral("mentioned")};
        const std::vector<std::pair<const char*, std::function<void()>>> steps = {
            {"main stream",
             [&] {
                 f->state->apply(NewMessage{f->channelMessage(20, ben, makersMain, "General")});
             }},
            {"muted topic",
             [&] { f->state->apply(NewMessage{f->channelMessage(21, ben, makersMain, "quiet")}); }},
            {"mapped channel",
             [&] { f->state->apply(NewMessage{f->channelMessage(22, ben, staff, "staff")}); }},
            {"unmapped channel",
             [&] { f->state->apply(NewMessage{f->channelMessage(24, ben, staff, "other")}); }},
            {"mention in a mentions-only stream", [&] { f->state->apply(NewMessage{mention}); }},
            {"plain in a mentions-only stream",
             [&] { f->state->apply(NewMessage{f->channelMessage(25, ben, games, "Lobby")}); }},
            {"direct",
             [&] {
                 f->state->apply(NewMessage{f->directMessage(26, ben, {me, ben})});
             }},
            {"moved to another topic",
             [&] {
                 MessageEdited moved;
                 moved.messageId = 2;
                 moved.movedIds = {2};
                 moved.fromStreamId = makersMain;
                 moved.fromTopic = QStringLiteral("general");
                 moved.toStreamId = staff;
                 moved.toTopic = QStringLiteral("staff");
                 moved.propagateMode = QStringLiteral("change_one");
                 f->state->apply(moved);
             }},
            {"read across conversations",
             [&] {
                 f->state->apply(MessagesRead{{1, 4, 9, 23}});
             }},
            {"deleted",
             [&] {
                 f->state->apply(MessagesDeleted{{20, 21}});
             }},
            {"read, unknown ids", [&] { f->state->apply(MessagesRead{{777}}); }},
            {"all read",
             [&] {
                 f->state->apply(MessagesRead{{}, true});
             }},
            {"after all read",
             [&] {
                 f->state->apply(NewMessage{f->channelMessage(27, ben, makersMain, "general")});
             }},
        };
        for (const auto& [name, step] : steps) {
            totals();  // kept from here: the step's writes move them
            step();
            const QList<qint64> kept = totals(), fresh = counted();
            if (kept != fresh) qWarning() << name << kept << fresh;
            QCOMPARE(kept, fresh);
        }
        QCOMPARE(totals(), (QList<qint64>{1, 0, 0}));
    }

    void attention_data() {
        QTest::addColumn<QStringList>("unread");  // key=id,id
        QTest::addColumn<QList<qint64>>("mentions");
        QTest::addColumn<QStringList>("levels");  // stream=level
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("flag");
        const QStringList dmsAndChannel = {"d:2=1,2", "s:30:lobby=3"};
        QTest::newRow("nothing") << QStringList{} << QList<qint64>{} << QStringList{} << 0LL
                                 << false;
        QTest::newRow("two direct, one channel")
            << dmsAndChannel << QList<qint64>{} << QStringList{} << 2LL << true;
        QTest::newRow("only the channel")
            << QStringList{"s:30:lobby=3"} << QList<qint64>{} << QStringList{} << 0LL << true;
        QTest::newRow("channel muted") << QStringList{"s:30:lobby=3"} << QList<qint64>{}
                                       << QStringList{"30=muted"} << 0LL << false;
        QTest::newRow("channel mentions me")
            << QStringList{"s:30:lobby=3,4"} << QList<qint64>{4} << QStringList{} << 1LL << true;
        QTest::newRow("mention in a muted channel")
            << QStringList{"s:30:lobby=3,4"} << QList<qint64>{4} << QStringList{"30=muted"} << 0LL
            << false;
        QTest::newRow("mentions level without a mention")
            << QStringList{"s:30:lobby=3"} << QList<qint64>{9} << QStringList{"30=mentions"} << 0LL
            << false;
        QTest::newRow("mentions level with one")
            << QStringList{"s:30:lobby=3,4", "s:21:shift=5"} << QList<qint64>{4, 5}
            << QStringList{"30=mentions"} << 2LL << true;
        QTest::newRow("direct mention counted once")
            << QStringList{"d:2=1"} << QList<qint64>{1} << QStringList{} << 1LL << true;
        QTest::newRow("empty sets and odd keys")
            << QStringList{"d:2=", "s:x:lobby=3", "s:30:a="} << QList<qint64>{3} << QStringList{}
            << 0LL << false;
    }
    void attention() {
        QFETCH(QStringList, unread);
        QFETCH(QList<qint64>, mentions);
        QFETCH(QStringList, levels);
        QFETCH(qint64, count);
        QFETCH(bool, flag);
        QCOMPARE(f->state->attention(), Attention());
        Snapshot& s = f->fixture();
        for (const QString& entry : unread) {
            IdSet ids;
            for (const QString& id : entry.section(u'=', 1).split(u',', Qt::SkipEmptyParts))
                ids.insert(id.toLongLong());
            s.unread.insert(entry.section(u'=', 0, 0), ids);
        }
        for (const QString& entry : levels)
            s.levels.insert(entry.section(u'=', 0, 0).toLongLong(), entry.section(u'=', 1));
        s.mentions = setOf(mentions);
        QCOMPARE(f->state->attention(), (Attention{count, flag}));
    }

    void countsFollowEventsAndReads() {
        Snapshot& s = f->fixture();
        s.unread.insert(keyOf(games, "lobby"), {1});
        s.mentions = {1};
        QCOMPARE(f->state->attention(), (Attention{1, true}));
        Message mention = f->channelMessage(2, ben, games, QStringLiteral("Lobby"));
        mention.flags = {QStringLiteral("mentioned")};
        f->state->apply(NewMessage{mention});
        f->state->apply(NewMessage{f->directMessage(3, ben, {me, ben})});
        QCOMPARE(f->state->attention(), (Attention{3, true}));
        QCOMPARE(f->state->badgeIn(channel(games, "lobby")), 2);
        f->state->apply(MessagesRead{{1, 3}});
        QCOMPARE(f->state->attention(), (Attention{1, true}));
        f->state->apply(MessagesDeleted{{2}});
        QCOMPARE(f->state->attention(), Attention());
        // A new registration is counted afresh.
        auto fresh = std::make_shared<Snapshot>(s);
        fresh->unread = {{QStringLiteral("d:2,3"), {7, 8}}};
        fresh->mentions = {8};
        f->state->snapshot = fresh;
        QCOMPARE(f->state->attention(), (Attention{2, true}));
        f->state->apply(MessagesRead{{7}});
        QCOMPARE(f->state->unreadDms(), 1);
    }

    // The attention is kept between changes and moved by the state's own writes
    // of the unread table: after any of them it is what counting anew gives.
    void attentionKeptIsAttentionCounted_data() {
        QTest::addColumn<QString>("level");      // of the games stream
        QTest::addColumn<QStringList>("steps");  // "lobby 2", "mention lobby 2", "dm 2", "read 2"
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("flag");
        QTest::newRow("a message where all counts")
            << "all" << QStringList{"lobby 2"} << 0LL << true;
        QTest::newRow("a message in a muted stream")
            << "muted" << QStringList{"lobby 2"} << 0LL << false;
        QTest::newRow("the only one read") << "all" << QStringList{"read 1"} << 0LL << false;
        QTest::newRow("another one, the first read")
            << "all" << QStringList{"raid 2", "read 1"} << 0LL << true;
        QTest::newRow("mentions level: a mention, read")
            << "mentions" << QStringList{"mention lobby 2", "read 2"} << 0LL << false;
        QTest::newRow("mentions level: a mention and a direct message")
            << "mentions" << QStringList{"mention raid 2", "dm 3", "lobby 4"} << 2LL << true;
        QTest::newRow("direct messages come and go")
            << "muted" << QStringList{"dm 2", "dm 3", "read 2", "read 3"} << 0LL << false;
    }
    void attentionKeptIsAttentionCounted() {
        QFETCH(QString, level);
        QFETCH(QStringList, steps);
        QFETCH(qint64, count);
        QFETCH(bool, flag);
        Snapshot& s = f->fixture();
        s.levels.insert(games, level);
        s.unread.insert(keyOf(games, "lobby"), {1});
        // Counted in full once; what follows moves it.
        f->state->attention();
        for (const QString& step : steps) {
            const QStringList words = step.split(u' ');
            const qint64 id = words.last().toLongLong();
            if (words.first() == u"read") {
                f->state->apply(MessagesRead{{id}});
            } else if (words.first() == u"dm") {
                f->state->apply(NewMessage{f->directMessage(id, ben, {me, ben})});
            } else {
                const bool mention = words.first() == u"mention";
                const QString topic = words.at(mention ? 1 : 0);
                Message m = f->channelMessage(id, ben, games, topic);
                if (mention) m.flags = {QStringLiteral("mentioned")};
                f->state->apply(NewMessage{m});
            }
        }
        const Attention kept = f->state->attention();
        QCOMPARE(kept, (Attention{count, flag}));
        f->state->snapshot = std::make_shared<Snapshot>(*f->state->snapshot);
        QCOMPARE(f->state->attention(), kept);
    }

    // A new registration's unread index is made on a pooled thread. Before it
    // is there, and after it is taken, the counts are those of an index made
    // here; a read that comes first is counted all the same.
    void indexMadeAsideCountsAsOneMadeHere_data() {
        QTest::addColumn<bool>("readFirst");
        QTest::newRow("taken when made") << false;
        QTest::newRow("a read before it is made") << true;
    }
    void indexMadeAsideCountsAsOneMadeHere() {
        QFETCH(bool, readFirst);
        Snapshot& s = f->fixture();
        s.unread.insert(keyOf(games, "lobby"), {1, 2, 3});
        s.unread.insert(keyOf(games, "raid"), {4});
        s.unread.insert(keyOf(general, "news"), {5, 6});
        s.unread.insert(QStringLiteral("d:2"), {7});
        s.unread.insert(QStringLiteral("d:2,3"), {});
        s.mentions = {2, 3, 5, 9};
        s.levels.insert(general, QStringLiteral("mentions"));
        const Snapshot filled = s;
        // As an index made here counts them.
        const QHash<qint64, QString> index = f->state->_unreadIndex();
        QCOMPARE(f->state->attention(), (Attention{4, true}));
        f->state->apply(MessagesRead{{2, 7}});
        QCOMPARE(f->state->attention(), (Attention{2, true}));

        f->state->snapshot = std::make_shared<Snapshot>(filled);
        {
            const HeldPool held;
            f->state->_prepareUnreadIndex();
            QCOMPARE(f->state->attention(), (Attention{4, true}));
            if (readFirst) f->state->apply(MessagesRead{{2, 7}});
        }
        if (!readFirst) {
            QCOMPARE(f->state->attention(), (Attention{4, true}));
            QCOMPARE(f->state->_unreadIndex(), index);
            f->state->apply(MessagesRead{{2, 7}});
        }
        QCOMPARE(f->state->attention(), (Attention{2, true}));
        QCOMPARE(f->state->badgeIn(channel(games, "lobby")), 2);
        QCOMPARE(f->state->unreadDms(), 0);
    }

    // ---- Marking read -------------------------------------------------------------------

    void openConversationIsMarkedReadOnlyInTheForeground() {
        Snapshot& s = f->fixture();
        const ChannelNarrow lobby = channel(games, QStringLiteral("Lobby"));
        s.unread.insert(lobby.key(), {12, 11, 13});
        s.mentions = {11, 50};
        f->state->narrow = lobby;
        f->state->foreground = false;
        QSignalSpy changed(f->state.get(), &AppState::changed);

        // Its page has not come (or failed): nothing shows, nothing is read.
        f->state->setForeground(true);
        QCOMPARE(s.unread.value(lobby.key()), (IdSet{11, 12, 13}));
        f->state->setForeground(false);
        changed.clear();

        // The page shows 11 and 12; 13 went elsewhere, its move still on its way.
        f->state->messages.insert(lobby.key(), {f->channelMessage(11, ben, games, "Lobby"),
                                                f->channelMessage(12, ben, games, "Lobby")});
        f->state->markOpenRead();
        QCOMPARE(s.unread.value(lobby.key()), (IdSet{11, 12, 13}));
        QCOMPARE(changed.count(), 0);

        f->state->setForeground(true);
        QCOMPARE(s.unread.value(lobby.key()), (IdSet{13}));
        QCOMPARE(s.mentions, QSet<qint64>{50});
        QCOMPARE(changed.count(), 1);
        QTRY_COMPARE(f->readRequests(), (QList<QList<qint64>>{{11, 12}}));
        s.unread.remove(lobby.key());

        // Nothing left to read: no request, no notification.
        f->state->markOpenRead();
        QCOMPARE(changed.count(), 1);
        f->state->narrow.reset();
        f->state->markOpenRead();
        QCOMPARE(changed.count(), 1);
    }

    void messageInTheOpenConversation() {
        Snapshot& s = f->fixture();
        const Narrow withBen = DmNarrow({ben});
        f->state->narrow = withBen;
        f->state->messages.insert(withBen.key(), {});

        // In the foreground: read at once, never counted, never notified.
        f->state->apply(NewMessage{f->directMessage(20, ben, {me, ben})});
        QVERIFY(!s.unread.contains(withBen.key()));
        QTRY_COMPARE(f->readRequests(), (QList<QList<qint64>>{{20}}));
        QVERIFY(notified().isEmpty());

        // In the background: counted and notified; read once the window is back.
        f->state->setForeground(false);
        f->state->apply(NewMessage{f->directMessage(21, ben, {me, ben})});
        QCOMPARE(s.unread.value(withBen.key()), IdSet{21});
        QCOMPARE(notified().size(), 1);
        f->state->setForeground(true);
        QVERIFY(!s.unread.contains(withBen.key()));
        QTRY_COMPARE(f->readRequests(), (QList<QList<qint64>>{{20}, {21}}));
    }

    // Messages moved into the open conversation show there: read as the
    // batch that moved them ends, in the foreground; one moved away in the
    // batch that brought it was never shown, and is not read.
    void messagesMovedIntoTheOpenConversation_data() {
        QTest::addColumn<bool>("foreground");
        QTest::addColumn<bool>("raidCached");
        QTest::newRow("from a cached topic") << true << true;
        QTest::newRow("from a topic not cached") << true << false;
        QTest::newRow("in the background") << false << true;
    }
    void messagesMovedIntoTheOpenConversation() {
        QFETCH(bool, foreground);
        QFETCH(bool, raidCached);
        Snapshot& s = f->fixture();
        const ChannelNarrow lobby = channel(games, QStringLiteral("Lobby"));
        const ChannelNarrow raid = channel(games, QStringLiteral("Raid"));
        f->state->narrow = lobby;
        f->state->foreground = foreground;
        f->state->messages.insert(lobby.key(), {f->channelMessage(11, ben, games, "Lobby")});
        const Message m30 = f->channelMessage(30, ben, games, "Raid");
        const Message m31 = f->channelMessage(31, ben, games, "Raid");
        if (raidCached) f->state->messages.insert(raid.key(), {m30, m31});
        s.unread.insert(raid.key(), {30, 31});
        const auto moved = [&](QList<qint64> ids, const QString& from, const QString& to) {
            MessageEdited move;
            move.messageId = ids.first();
            move.movedIds = ids;
            move.fromStreamId = games;
            move.fromTopic = from;
            move.toStreamId = games;
            move.toTopic = to;
            move.propagateMode = QStringLiteral("change_one");
            return move;
        };
        {
            AppState::Hold hold(*f->state);
            f->state->apply(moved({30, 31}, QStringLiteral("Raid"), QStringLiteral("Lobby")));
        }
        if (raidCached) {
            QList<qint64> shown;
            for (const Message& m : f->state->messages.value(lobby.key())) shown.append(m.id);
            QCOMPARE(shown, (QList<qint64>{11, 30, 31}));
        } else {
            // Read again: what it shows is read as its page lands.
            f->state->messages.insert(lobby.key(),
                                      {f->channelMessage(11, ben, games, "Lobby"), m30, m31});
            f->state->markOpenRead();
        }
        if (!foreground) {
            QCOMPARE(s.unread.value(lobby.key()), (IdSet{30, 31}));
            f->state->setForeground(true);
        }
        QVERIFY(s.unread.value(lobby.key()).isEmpty());
        QTRY_COMPARE(f->readRequests(), (QList<QList<qint64>>{{30, 31}}));

        // A new message and its move away, heard in one batch: never shown here.
        {
            AppState::Hold hold(*f->state);
            f->state->apply(NewMessage{f->channelMessage(40, ben, games, "Lobby")});
            f->state->apply(moved({40}, QStringLiteral("Lobby"), QStringLiteral("Raid")));
        }
        QCOMPARE(s.unread.value(raid.key()), IdSet{40});
        drain(f->clock);
        QCOMPARE(f->readRequests(), (QList<QList<qint64>>{{30, 31}}));
    }

    void markChannelRead_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("accepted") << 200;
        QTest::newRow("refused") << 500;
    }
    void markChannelRead() {
        QFETCH(int, status);
        if (status != 200) {
            f->chat.on("POST", QStringLiteral("/messages/flags"),
                       ChatServerDouble::error(status, QStringLiteral("later")));
        }
        Snapshot& s = f->fixture();
        const ChannelNarrow lobby = channel(games, QStringLiteral("Lobby"));
        s.unread.insert(lobby.key(), {5, 4});
        QSignalSpy changed(f->state.get(), &AppState::changed);

        auto task = f->state->markReadIn(lobby);
        // Gone at once, before the server answers.
        QVERIFY(!s.unread.contains(lobby.key()));
        QCOMPARE(changed.count(), 1);
        await(task);
        QCOMPARE(f->readRequests(), (QList<QList<qint64>>{{4, 5}}));

        // Nothing unread: a notification, no request.
        await(f->state->markReadIn(channel(games, QStringLiteral("quiet"))));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(f->readRequests().size(), 1);
    }

    // ---- Muting and levels ----------------------------------------------------------------

    void muting() {
        Snapshot& s = f->fixture();
        const ChannelNarrow raid = channel(games, QStringLiteral("Raid Night"));
        const auto [method, path] = topicMuting();
        f->chat.enqueue(method, path, ChatServerDouble::success());
        f->chat.enqueue(method, path,
                        ChatServerDouble::error(400, QStringLiteral("Topic is not muted")));
        f->chat.enqueue(method, path, ChatServerDouble::success());
        QSignalSpy changed(f->state.get(), &AppState::changed);

        QVERIFY(!await(f->state->muteChannel(raid, true)));
        QVERIFY(f->state->isMuted(raid));
        QCOMPARE(changed.count(), 1);
        const QUrlQuery sent = f->chat.requestsTo(method, path).first().form();
        QCOMPARE(sent.queryItemValue("stream_id"), QStringLiteral("30"));
        QCOMPARE(sent.queryItemValue("topic"), QStringLiteral("Raid Night"));
        if (method == "PATCH") {
            QCOMPARE(sent.queryItemValue("op"), QStringLiteral("add"));
        } else {
            QCOMPARE(sent.queryItemValue("visibility_policy"), QStringLiteral("1"));
        }

        QCOMPARE(await(f->state->muteChannel(raid, false)),
                 std::optional<QString>(QStringLiteral("Topic is not muted")));
        QVERIFY(f->state->isMuted(raid));
        QCOMPARE(changed.count(), 1);

        QVERIFY(!await(f->state->muteChannel(raid, false)));
        QVERIFY(!s.mutedTopics.contains(raid.key()));
        QCOMPARE(changed.count(), 2);
    }

    // What a channel counts for, as the server counts it: the topic's own
    // setting first, then its stream's.
    void topicVisibilityCounts_data() {
        QTest::addColumn<QString>("level");
        QTest::addColumn<int>("visibility");
        QTest::addColumn<qint64>("badge");   // of 3 unread, 1 of them a mention
        QTest::addColumn<bool>("notifies");  // of a new mention
        const int inherit = int(TopicVisibility::inherit);
        const int mutedTopic = int(TopicVisibility::muted);
        const int unmuted = int(TopicVisibility::unmuted);
        const int followed = int(TopicVisibility::followed);
        QTest::newRow("all") << "all" << inherit << 3LL << true;
        QTest::newRow("all, topic muted") << "all" << mutedTopic << 0LL << false;
        QTest::newRow("all, topic unmuted") << "all" << unmuted << 3LL << true;
        QTest::newRow("all, topic followed") << "all" << followed << 3LL << true;
        QTest::newRow("stream muted") << "muted" << inherit << 0LL << false;
        QTest::newRow("stream muted, topic unmuted") << "muted" << unmuted << 3LL << true;
        QTest::newRow("stream muted, topic followed") << "muted" << followed << 3LL << true;
        QTest::newRow("stream muted, topic muted") << "muted" << mutedTopic << 0LL << false;
        QTest::newRow("mentions") << "mentions" << inherit << 1LL << true;
        QTest::newRow("mentions, topic unmuted") << "mentions" << unmuted << 1LL << true;
        QTest::newRow("mentions, topic followed") << "mentions" << followed << 3LL << true;
    }
    void topicVisibilityCounts() {
        QFETCH(QString, level);
        QFETCH(int, visibility);
        QFETCH(qint64, badge);
        QFETCH(bool, notifies);
        Snapshot& s = f->fixture();
        const ChannelNarrow raid = channel(games, QStringLiteral("Raid Night"));
        s.levels.insert(games, level);
        s.setVisibility(raid.key(), TopicVisibility(visibility));
        s.unread.insert(raid.key(), {11, 12, 13});
        s.mentions = {12};
        QCOMPARE(f->state->badgeIn(raid), badge);
        QCOMPARE(f->state->attention().flag, badge > 0);
        // The topic's own mute is what the channel menu shows and turns.
        QCOMPARE(f->state->isMuted(raid), visibility == int(TopicVisibility::muted));
        Message m = f->channelMessage(14, ben, games, QStringLiteral("Raid Night"));
        m.flags.insert(QStringLiteral("mentioned"));
        f->state->apply(NewMessage{m});
        QCOMPARE(notified().size(), notifies ? 1 : 0);
    }

    // Muting goes to the server as the topic's visibility where the server has
    // it: unmuting inside a muted stream lets that topic through.
    void mutingSetsTheTopicsVisibility_data() {
        QTest::addColumn<int>("featureLevel");
        QTest::addColumn<bool>("streamMuted");
        QTest::addColumn<bool>("wasMuted");
        QTest::addColumn<bool>("mute");
        QTest::addColumn<QString>("request");  // method and path
        QTest::addColumn<QString>("sent");     // visibility_policy, or op
        QTest::addColumn<int>("stored");       // on the server
        QTest::addColumn<qint64>("badge");
        const QString topics = QStringLiteral("POST /user_topics");
        const QString legacy = QStringLiteral("PATCH /users/me/subscriptions/muted_topics");
        QTest::newRow("mute") << 278 << false << false << true << topics << "1" << 1 << 0LL;
        QTest::newRow("unmute") << 278 << false << true << false << topics << "0" << 0 << 2LL;
        QTest::newRow("unmute in a muted stream")
            << 278 << true << false << false << topics << "2" << 2 << 2LL;
        QTest::newRow("mute, older server")
            << 160 << false << false << true << legacy << "add" << 1 << 0LL;
        QTest::newRow("unmute, older server")
            << 160 << false << true << false << legacy << "remove" << 0 << 2LL;
    }
    void mutingSetsTheTopicsVisibility() {
        QFETCH(int, featureLevel);
        QFETCH(bool, streamMuted);
        QFETCH(bool, wasMuted);
        QFETCH(bool, mute);
        QFETCH(QString, request);
        QFETCH(QString, sent);
        QFETCH(int, stored);
        QFETCH(qint64, badge);
        f->chat.setFeatureLevel(featureLevel);
        f->chat.addSubscription(games, QStringLiteral("games"), {me, ben},
                                ChatServerDouble::Sub{.isMuted = streamMuted});
        f->chat.addUnreadStream(games, QStringLiteral("Raid"), {21, 22});
        if (wasMuted) f->chat.setTopicVisibility(games, QStringLiteral("Raid"), 1);
        f->state->snapshot = std::make_shared<Snapshot>(await(f->backend->start()));
        const ChannelNarrow raid = channel(games, QStringLiteral("Raid"));
        QCOMPARE(f->state->isMuted(raid), wasMuted);

        QVERIFY(!await(f->state->muteChannel(raid, mute)));
        const QString method = request.section(u' ', 0, 0);
        const QString path = request.section(u' ', 1);
        const QList<HttpRecord> requests = f->chat.requestsTo(method.toLatin1(), path);
        QCOMPARE(requests.size(), 1);
        const QUrlQuery form = requests.first().form();
        QCOMPARE(form.queryItemValue(featureLevel >= 170 ? "visibility_policy" : "op"), sent);
        QCOMPARE(f->chat.topicVisibility(games, QStringLiteral("raid")), stored);
        QCOMPARE(f->state->isMuted(raid), mute);
        QCOMPARE(f->state->badgeIn(raid), badge);
    }

    // A rate limit on read marks keeps them, and those that come meanwhile,
    // for one request after the wait: none is lost, none goes early. A wait
    // shorter than the usual retry (none at all, say) waits that long.
    void readMarksWaitOutARateLimit_data() {
        QTest::addColumn<double>("asked");   // seconds
        QTest::addColumn<qint64>("waited");  // ms
        QTest::newRow("as asked") << 17.5 << qint64(17500);
        QTest::newRow("a shorter wait") << 7.5 << qint64(10000);
        QTest::newRow("no wait") << 0.0 << qint64(10000);
    }
    void readMarksWaitOutARateLimit() {
        QFETCH(double, asked);
        QFETCH(qint64, waited);
        Snapshot& s = f->fixture();
        f->chat.rateLimit(1, asked, QStringLiteral("/messages/flags"));
        const Narrow withBen = DmNarrow({ben});
        f->state->narrow = withBen;
        for (qint64 id : {20, 21, 23})
            f->state->messages[withBen.key()].append(f->directMessage(id, ben, {me, ben}));
        s.unread.insert(withBen.key(), {20, 21});
        f->state->markOpenRead();
        QTRY_COMPARE(f->chat.requestsTo("POST", QStringLiteral("/messages/flags")).size(), 1);
        // The refusal is in once the wait it asked for is set.
        QVERIFY(waitFor([&] { return f->clock.nextOnceIn() == waited; }, f->clock));
        s.unread.insert(withBen.key(), {23});
        f->state->markOpenRead();
        f->clock.advance(waited - 1);
        drain(f->clock);
        QCOMPARE(f->readRequests().size(), 1);
        f->clock.advance(1);
        QTRY_COMPARE(f->readRequests().size(), 2);
        QCOMPARE(f->readRequests().at(1), (QList<qint64>{20, 21, 23}));
        drain(f->clock);
        f->clock.advance(60 * 1000);
        drain(f->clock);
        QCOMPARE(f->readRequests().size(), 2);
    }

    void notificationLevels() {
        Snapshot& s = f->fixture();
        f->chat.enqueue("POST", QStringLiteral("/users/me/subscriptions/properties"),
                        ChatServerDouble::success());
        f->chat.enqueue("POST", QStringLiteral("/users/me/subscriptions/properties"),
                        ChatServerDouble::error(400, QStringLiteral("Not subscribed")));
        QVERIFY(!await(f->state->setNotifyLevel(games, QStringLiteral("mentions"))));
        QCOMPARE(s.levels.value(games), QStringLiteral("mentions"));
        QCOMPARE(await(f->state->setNotifyLevel(games, QStringLiteral("muted"))),
                 std::optional<QString>(QStringLiteral("Not subscribed")));
        QCOMPARE(s.levels.value(games), QStringLiteral("mentions"));
    }

    void lateAnswerOfAnOlderConnectionChangesNothing() {
        Snapshot& s = f->fixture();
        const auto [method, path] = topicMuting();
        f->chat.http().hold(method, QStringLiteral("/api/v1") + path);
        f->chat.on(method, path, ChatServerDouble::success());
        const ChannelNarrow raid = channel(games, QStringLiteral("Raid Night"));
        auto task = f->state->muteChannel(raid, true);
        QTRY_COMPARE(f->chat.http().held(method, QStringLiteral("/api/v1") + path), 1);
        ++f->state->generation;
        f->chat.http().release(method, QStringLiteral("/api/v1") + path);
        QVERIFY(!await(task));
        QVERIFY(!s.mutedTopics.contains(raid.key()));
    }

    // ---- Desktop notifications --------------------------------------------------------------

    void notifications_data() {
        QTest::addColumn<QString>("kind");  // dm, group, channel
        QTest::addColumn<qint64>("sender");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QString>(
            "setup");  // open, background, mutedTopic, mutedStream, mentionsLevel
        QTest::addColumn<bool>("invite");
        QTest::addColumn<QString>("title");  // empty: no notification
        QTest::addColumn<QString>("target");
        const QStringList none;
        const QStringList mentioned = {"mentioned"};
        const QString topic = QStringLiteral("Raid: Night");
        QTest::newRow("direct") << "dm" << ben << "" << none << "" << false << "Ben"
                                << "dm:2";
        QTest::newRow("group") << "group" << cy << "" << none << "" << false << "Cy"
                               << "dm:2,3";
        QTest::newRow("channel mention")
            << "channel" << ben << topic << mentioned << "" << false << "Ben in #Raid: Night"
            << "stream:30:Raid: Night";
        QTest::newRow("wildcard mention")
            << "channel" << ben << topic << QStringList{"wildcard_mentioned"} << "" << false
            << "Ben in #Raid: Night"
            << "stream:30:Raid: Night";
        QTest::newRow("channel, no mention")
            << "channel" << ben << topic << none << "" << false << ""
            << "";
        QTest::newRow("call invite") << "dm" << ben << "" << none << "" << true << ""
                                     << "";
        QTest::newRow("muted topic")
            << "channel" << ben << topic << mentioned << "mutedTopic" << false << ""
            << "";
        QTest::newRow("muted stream")
            << "channel" << ben << topic << mentioned << "mutedStream" << false << ""
            << "";
        QTest::newRow("topic unmuted in a muted stream")
            << "channel" << ben << topic << mentioned << "unmutedInMutedStream" << false
            << "Ben in #Raid: Night"
            << "stream:30:Raid: Night";
        QTest::newRow("mentions level") << "channel" << ben << topic << mentioned << "mentionsLevel"
                                        << false << "Ben in #Raid: Night"
                                        << "stream:30:Raid: Night";
        QTest::newRow("open in the foreground")
            << "dm" << ben << "" << none << "open" << false << ""
            << "";
        QTest::newRow("open in the background")
            << "dm" << ben << "" << none << "background" << false << "Ben"
            << "dm:2";
        QTest::newRow("my own") << "dm" << me << "" << none << "" << false << ""
                                << "";
        QTest::newRow("already read")
            << "dm" << ben << "" << QStringList{"read"} << "" << false << ""
            << "";
    }
    void notifications() {
        QFETCH(QString, kind);
        QFETCH(qint64, sender);
        QFETCH(QString, topic);
        QFETCH(QStringList, flags);
        QFETCH(QString, setup);
        QFETCH(bool, invite);
        QFETCH(QString, title);
        QFETCH(QString, target);
        Snapshot& s = f->fixture();
        QStringList alerts;
        f->state->onAlert = [&alerts](const QString& alert) { alerts.append(alert); };
        const QString content = invite ? ChatFixture::invite(QStringLiteral("call-0a1b2c3d"))
                                       : QStringLiteral("<p>see you <b>there</b></p>");
        Message m = kind == "channel" ? f->channelMessage(42, sender, games, topic, content)
                    : kind == "group" ? f->directMessage(42, sender, {cy, me, ben}, content)
                                      : f->directMessage(42, sender, {me, ben}, content);
        m.flags = QSet<QString>(flags.cbegin(), flags.cend());
        if (setup == "open" || setup == "background") f->state->narrow = DmNarrow({ben});
        if (setup == "background") f->state->foreground = false;
        if (setup == "mutedTopic") s.mutedTopics.insert(keyOf(games, topic));
        if (setup == "mutedStream") s.levels.insert(games, QStringLiteral("muted"));
        if (setup == "unmutedInMutedStream") {
            s.levels.insert(games, QStringLiteral("muted"));
            s.setVisibility(keyOf(games, topic), TopicVisibility::unmuted);
        }
        if (setup == "mentionsLevel") s.levels.insert(games, QStringLiteral("mentions"));

        f->state->apply(NewMessage{m});

        const QList<QVariantMap> sent = notified();
        if (title.isEmpty()) {
            QVERIFY(sent.isEmpty());
            QVERIFY(alerts.isEmpty());
            return;
        }
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].value("id").toString(), QStringLiteral("m42"));
        QCOMPARE(sent[0].value("title").toString(), title);
        QCOMPARE(sent[0].value("body").toString(), QStringLiteral("see you there"));
        QCOMPARE(sent[0].value("target").toString(), target);
        QCOMPARE(alerts, QStringList{"message"});
    }

    void notificationBodies_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("body");
        const QString face = QStringLiteral("\U0001F600");
        QTest::newRow("tags and white space")
            << "<p>one</p>\n<p>two\tthree</p><ul><li>four</li></ul>"
            << "one two three four";
        QTest::newRow("escaped markup stays text")
            << "<p>&lt;b&gt;bold&lt;/b&gt; &amp;amp; &quot;q&quot; &#39;s&#x27;</p>"
            << "<b>bold</b> &amp; \"q\" 's'";
        QTest::newRow("named references") << "<p>&copy;&nbsp;2026 &eacute;t&eacute; &hellip;</p>"
                                          << QString::fromUtf8("© 2026 été …");
        QTest::newRow("numeric references") << "<p>&#128512; &#x1F600 &#169; &#150;</p>"
                                            << face + " " + face + QString::fromUtf8(" © –");
        QTest::newRow("not references") << "<p>&bogus; & &#; &#xZZ; AT&T</p>"
                                        << "&bogus; & &#; &#xZZ; AT&T";
        QTest::newRow("out of range")
            << "<p>&#0;&#xD800;&#1114112;</p>" << QStringLiteral("\uFFFD\uFFFD\uFFFD");
        QTest::newRow("exactly 200") << QString(200, u'a') << QString(200, u'a');
        QTest::newRow("250 cut to 200") << QString(250, u'b') << QString(200, u'b');
        QTest::newRow("cut before a split pair")
            << QString(199, u'c') + face + "tail" << QString(199, u'c');
        QTest::newRow("pair kept whole at the end")
            << QString(198, u'c') + face + "tail" << QString(198, u'c') + face;
        QTest::newRow("only markup") << "<p> <br> </p>"
                                     << "";
    }
    void notificationBodies() {
        QFETCH(QString, content);
        QFETCH(QString, body);
        f->fixture();
        f->state->apply(NewMessage{f->directMessage(42, ben, {me, ben}, content)});
        const QList<QVariantMap> sent = notified();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].value("body").toString(), body);
    }

    // ---- Ringing ---------------------------------------------------------------------------

    void ringingEndsAfter45Seconds() {
        f->fixture();
        QSignalSpy changed(f->state.get(), &AppState::changed);
        const IncomingCall first{
            QStringLiteral("call-00000001"), ben, QStringLiteral("Ben"), {ben}, QString()};
        const IncomingCall second{QStringLiteral("call-00000002"),
                                  cy,
                                  QStringLiteral("Cy"),
                                  {ben, cy},
                                  QStringLiteral("now?")};
        f->state->_ring(first);
        QCOMPARE(f->state->ringing, std::optional<IncomingCall>(first));
        QVERIFY(AppLog::instance().text().endsWith(QStringLiteral("[voice] Ben is calling")));
        QCOMPARE(changed.count(), 0);

        // A second call replaces the first and rings a full 45 s of its own.
        f->clock.advance(30 * 1000);
        f->state->_ring(second);
        f->clock.advance(15 * 1000);
        QCOMPARE(f->state->ringing, std::optional<IncomingCall>(second));
        QCOMPARE(changed.count(), 0);
        f->clock.advance(30 * 1000 - 1);
        QCOMPARE(f->state->ringing, std::optional<IncomingCall>(second));
        f->clock.advance(1);
        QVERIFY(!f->state->ringing);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(f->clock.pending(), 0);
    }

    void ringTimerLeavesAnAnsweredCallAlone() {
        f->fixture();
        const IncomingCall call{
            QStringLiteral("call-00000001"), ben, QStringLiteral("Ben"), {ben}, QString()};
        f->state->_ring(call);
        // Answered and then rung for again by another invite of the same caller.
        f->state->ringing.reset();
        const IncomingCall other{
            QStringLiteral("call-00000003"), ben, QStringLiteral("Ben"), {ben}, QString()};
        f->state->ringing = other;
        QSignalSpy changed(f->state.get(), &AppState::changed);
        f->clock.advance(45 * 1000);
        QCOMPARE(f->state->ringing, std::optional<IncomingCall>(other));
        QCOMPARE(changed.count(), 0);
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestAppStateUnread)

}  // namespace test_app_state_unread

#include "test_app_state_unread.moc"
