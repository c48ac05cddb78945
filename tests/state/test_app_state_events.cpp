/*
 * Checks how the app state takes in what the chat server reports, in two ways. Tests that call
 * startFollowing() register a queue with a server double, let the follow loop poll it, push events
 * and wait until these show in the snapshot. The others take a snapshot from f->fixture() and hand
 * single events straight to apply(). Time is the fixture's clock, which tests move by hand, so
 * waits and expiries can be checked to the millisecond. init() makes a new fixture for each run,
 * and cleanup() has to end a running loop before that fixture goes.
 */
#include "api/http.h"
#include "chat_state_fixture.h"
#include "server_levels.h"
#include "support/test_main.h"

#include <QSignalSpy>
#include <QTest>

namespace test_app_state_events {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// The channel name is left empty because conversations are matched without it: tests open the same
// place as ChannelNarrow{games, "games", "Lobby"} and still look it up under this key. Letter case
// does not count either, so a narrow or message with topic "LOBBY" is expected here too.
QString lobbyKey() {
    return ChannelNarrow{games, QString(), QStringLiteral("Lobby")}.key();
}

ZendrelEvent arrived(const Message& m) {
    return NewMessage{m};
}

// The status "active" with its timestamp ends up as Presence::activeTimestamp in the snapshot.
// That makes a presence with a chosen timestamp a handy marker: appliedSoFar() pushes one and
// waits until it reads the same number back.
QJsonObject presenceEvent(qint64 userId, qint64 timestamp) {
    return QJsonObject{
        {"type", "presence"},
        {"user_id", userId},
        {"presence",
         QJsonObject{{"website", QJsonObject{{"status", "active"}, {"timestamp", timestamp}}}}}};
}

// The flags sit beside the message and not inside it, as the event has them. A test that wants a
// mention therefore replaces the outer "flags" entry, and one that builds a page of messages takes
// out just the "message" value and leaves the flags behind.
QJsonObject messageEvent(qint64 id, qint64 sender, qint64 streamId, const QString& stream,
                         const QString& topic, qint64 timestamp) {
    return QJsonObject{{"type", "message"},
                       {"flags", QJsonArray{}},
                       {"message", QJsonObject{{"id", id},
                                               {"sender_id", sender},
                                               {"sender_full_name", "Ben"},
                                               {"sender_email", "ben@example.net"},
                                               {"type", "stream"},
                                               {"stream_id", streamId},
                                               {"display_recipient", stream},
                                               {"subject", topic},
                                               {"content", "<p>hi</p>"},
                                               {"timestamp", timestamp}}}};
}

// The member's web app: another client of the same account on the same server.
struct WebApp {
    ZulipClient client;
    // Signs in with the account's own address and key, so the server double sees a second client
    // of the same member. It runs on the fixture's clock, so its timers move with the same
    // advance() calls as those of the app under test.
    explicit WebApp(ChatFixture& f)
        : client(f.chat.base(), QStringLiteral("ana@example.net"), QStringLiteral("KEY1"),
                 f.clock) {}
    // Waits for the request to end before the test goes on. A marker pushed afterwards by
    // appliedSoFar() is thus queued behind whatever events the change itself caused. The method
    // can be changed because the older muted topics route takes a PATCH.
    void post(const QString& path, const ZulipParams& params, const QString& method = "POST") {
        await(client.call(method, path, params));
    }
    // The list of changes travels as one form field holding compact JSON text, so several settings
    // of a stream can change in a single request, as the "mentions" and "colour" cases need.
    void settings(const QJsonArray& changes) {
        post(QStringLiteral("/users/me/subscriptions/properties"),
             {{QStringLiteral("subscription_data"),
               QString::fromUtf8(QJsonDocument(changes).toJson(QJsonDocument::Compact))}});
    }
};

QJsonObject setting(qint64 streamId, const char* property, const QJsonValue& value) {
    return QJsonObject{{"stream_id", streamId}, {"property", property}, {"value", value}};
}

// Keeps the order of the list, so a comparison with the result checks the order of the messages
// and finds duplicates, besides telling which ones are there.
QList<qint64> idsOf(const QList<Message>& list) {
    QList<qint64> ids;
    for (const Message& m : list) ids.append(m.id);
    return ids;
}

// Lets a data row tell "the event does not carry this field" from "the field is empty". An invalid
// QVariant becomes nullopt, while a valid one holding an empty string stays a value.
std::optional<QString> optionalText(const QVariant& v) {
    if (!v.isValid()) return std::nullopt;
    return v.toString();
}

}  // namespace

// One object runs all the slots, so what a test leaves in the members would reach the next one.
// The fixture and the loop are therefore replaced or emptied around each run; the marker count
// alone carries on, which keeps its stamps distinct.
class TestAppStateEvents : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatFixture> f;
    // Kept so that cleanup() can wait for the coroutine's end. It is empty in tests that hand
    // events straight to apply(), and startFollowing() is what fills it.
    std::optional<QCoro::Task<>> loop;
    qint64 markers = 0;

    // Waits until everything the server queued before now is applied: the
    // queue keeps its order, so a presence pushed last is applied last.
    void appliedSoFar() {
        // Stamps rise with each call, 1001, 1002 and so on, and the count is not set back between
        // tests. A wait can therefore not be satisfied by the presence of an earlier marker. The
        // marker overwrites dee's presence, so a test that uses this helper cannot check dee's
        // presence for itself.
        const qint64 stamp = 1000 + ++markers;
        f->chat.pushEvent(presenceEvent(dee, stamp));
        // The snapshot is tested first because the state can be without one, as after a sign-out.
        // It is looked up again on each try, since a new registration brings another queue and may
        // bring another snapshot object.
        QVERIFY(waitFor([&] {
            return f->state->snapshot &&
                   f->state->snapshot->presences.value(dee).activeTimestamp == stamp;
        }));
    }

    // Lets calls still on their way to the host arrive before it counts. The number is the total
    // since the fixture was made, not since the last call, so a test that expects no second
    // notification compares with 1 again.
    int notificationsShown() {
        settleChannel();
        return int(f->host.callsTo(QStringLiteral("notify")).size());
    }

    // Counts attempts, refused ones included, and also the registration made by startFollowing().
    // Tests therefore compare with a number taken a moment before, not with zero.
    int registrations() const {
        return int(f->chat.requestsTo("POST", QStringLiteral("/register")).size());
    }

    // The loop's waits, without the time-outs of the registrations it sends.
    QList<qint64> waits() const {
        // Each request also starts a timer for its time-out, which would mix with the back-offs
        // when the loop registers again. All entries of that one length are removed, so a test
        // must not expect a back-off equal to defaultTimeoutMs: it would vanish from this list
        // too.
        QList<qint64> out = f->sleeps();
        out.removeAll(ZulipClient::defaultTimeoutMs);
        return out;
    }

    // Registers a real queue with the double and follows it as generation 1.
    void startFollowing() {
        // The channel has to exist before start(), because the first snapshot is made from what
        // the server lists at registration. For the same reason tests set feature levels, unread
        // messages, further channels and canned answers before they call this helper, and push
        // only later changes as events.
        f->chat.addSubscription(games, QStringLiteral("games"), {me, ben});
        f->state->snapshot = std::make_shared<Snapshot>(await(f->backend->start()));
        // Must match the number given to _follow() below. The loop goes on while the state still
        // has the generation it was started with, which is how cleanup() and
        // loopStopsWithItsGeneration end it.
        f->state->generation = 1;
        // A QCoro task starts running when it is created, so the loop has gone as far as its first
        // suspension when emplace() returns. Whatever timers it and the registration started so
        // far are then cleared from the list.
        loop.emplace(f->state->_follow(1));
        // From here on only the loop's own timers.
        f->clock.started.clear();
    }

private Q_SLOTS:
    // Fills the global data table, so the whole class runs once per server level listed there.
    // Combined with a slot's own table this multiplies: four rows at two levels would be eight
    // runs. Tests read the columns "level" and "directType" with QFETCH_GLOBAL.
    void initTestCase_data() { serverLevels(); }
    // Runs before each slot and each data row, so no snapshot, server queue or clock reading is
    // shared between rows. Tests that need a certain feature level still override the level given
    // here, before they register.
    void init() {
        QFETCH_GLOBAL(int, level);
        f = std::make_unique<ChatFixture>(level);
    }
    // Ends the loop in an orderly way and only then destroys the fixture, because the coroutine
    // may be suspended in a poll or a timer that belongs to it.
    void cleanup() {
        // A loop of an older generation ends after its poll or wait: end both.
        if (loop) {
            // The state may be gone already, as in loopOutlivesTheState; the loop then ends
            // because it finds no state. Otherwise the changed generation tells it to stop as soon
            // as it resumes.
            if (f->state) ++f->state->generation;
            bool done = false;
            // The lambda captures nothing and gets the task and the flag as parameters. The
            // closure is a temporary that dies after this statement while the coroutine may still
            // be suspended, so captures would dangle. The references point to the member and to a
            // local that lives until this function returns.
            auto ended = [](QCoro::Task<>& task, bool& flag) -> QCoro::Task<> {
                co_await task;
                flag = true;
            }(*loop, done);
            // The loop may be waiting on a timer or on a held poll, and each round serves both.
            // One minute is longer than the back-offs of 2 to 32 s, and a heartbeat answers a held
            // poll. The limit of 100 rounds turns a loop that does not end into a failed test and
            // not a hang.
            for (int i = 0; i < 100 && !done; ++i) {
                f->clock.advance(60 * 1000);
                if (f->chat.heldPolls() > 0) f->chat.pushEvent(QJsonObject{{"type", "heartbeat"}});
                drain(f->clock);
            }
            QVERIFY(done);
            loop.reset();
        }
        // Answers still on their way reach the state before it goes.
        drain(f->clock);
        f.reset();
    }

    // ---- The follow loop ------------------------------------------------------------

    void followAppliesEachBatchWithOneNotification() {
        // The spy is made after startFollowing() so that the count begins with the events pushed
        // below. Waiting for a held poll first makes sure that the loop is already listening when
        // they come.
        startFollowing();
        QSignalSpy changed(f->state.get(), &AppState::changed);
        QTRY_COMPARE(f->chat.heldPolls(), 1);

        const qint64 at = f->nowSeconds();
        // Both events go out in one push to make up one answer. Two single pushes could be
        // answered by two polls, which would give two notifications and tell nothing about how a
        // batch is handled.
        f->chat.pushEvents(
            QJsonArray{messageEvent(500, ben, games, "games", "Lobby", at), presenceEvent(cy, at)});
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(f->state->snapshot->unread.value(lobbyKey()), IdSet{500});
        QCOMPARE(f->state->snapshot->presences.value(cy).activeTimestamp, at);
        QCOMPARE(f->state->topics.value(games), QStringList{"Lobby"});

        // A heartbeat answers the poll without anything to apply: no notification.
        f->chat.pushEvent(QJsonObject{{"type", "heartbeat"}});
        // The first poll took the batch and the second the heartbeat, so the third must be the one
        // now held. Reaching it proves that the heartbeat has been handled before the unchanged
        // count is checked.
        QTRY_COMPARE(f->polls(), 3);
        QTRY_COMPARE(f->chat.heldPolls(), 1);
        QCOMPARE(changed.count(), 1);
    }

    void backOffAndRecovery_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("logged");
        // A refusal of the server is not logged; any other failure is.
        QTest::newRow("server error")
            << QByteArray(R"({"result":"error","msg":"boom"})") << 500 << false;
        // The status is 200 and the result says success, but "events" is text where a list
        // belongs. The failure thus arises while reading the answer and not from a refusal, which
        // is why this row expects log lines.
        QTest::newRow("unreadable answer")
            << QByteArray(R"({"result":"success","msg":"","events":"soon"})") << 200 << true;
    }
    void backOffAndRecovery() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, logged);
        const HttpAnswer failure = HttpAnswer::text(body, status, "application/json");
        // Canned answers are used up in the order they are queued: seven failures, one success
        // carrying a presence, then one more failure. They must be in place before
        // startFollowing(), since the loop sends its first poll at once.
        for (int i = 0; i < 7; ++i) f->chat.enqueue("GET", QStringLiteral("/events"), failure);
        // A canned answer does not go through pushEvent(), so the event is completed by hand with
        // an id, here 0, before it is put into the list.
        QJsonObject recovered = presenceEvent(ben, f->nowSeconds());
        recovered.insert("id", 0);
        f->chat.enqueue("GET", QStringLiteral("/events"),
                        ChatServerDouble::success({{"events", QJsonArray{recovered}}}));
        f->chat.enqueue("GET", QStringLiteral("/events"), failure);
        startFollowing();
        QSignalSpy changed(f->state.get(), &AppState::changed);

        // Seconds after each of the seven failures. The wait doubles from 2 to 32 and is then held
        // at 30, so the fifth is a little longer than those after it. The log check further down
        // looks for both the 32 and the 30.
        const QList<qint64> waits = {2, 4, 8, 16, 32, 30, 30};
        for (int i = 0; i < waits.size(); ++i) {
            QTRY_COMPARE(f->sleeps().size(), i + 1);
            QCOMPARE(f->sleeps().last(), waits[i] * 1000);
            // Taken after the new wait has been seen, so the poll that failed is already in the
            // number. One millisecond before the end it must be unchanged, and the last
            // millisecond must bring the next poll.
            const int polls = f->polls();
            f->clock.advance(waits[i] * 1000 - 1);
            drain(f->clock);
            QCOMPARE(f->polls(), polls);
            f->clock.advance(1);
            // (The last wait ends in the poll that succeeds, and the next one follows at once.)
            QTRY_VERIFY(f->polls() > polls);
        }
        // The eighth poll succeeds; the failure after it waits 2 s again.
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(f->state->snapshot->presences.contains(ben));
        // Seven waits before the success and one after it make eight. That the last is 2000 ms
        // shows that one successful poll sets the back-off to its start, where carrying on would
        // have given 30 s.
        QTRY_COMPARE(f->sleeps().size(), waits.size() + 1);
        QCOMPARE(f->sleeps().last(), 2000);

        const QString log = AppLog::instance().text();
        // Eight lines are the seven failures and the one after the recovery. The log is one shared
        // instance, so the exact count needs it to hold no such lines from earlier runs.
        QCOMPARE(log.count(QStringLiteral("events failed: ")), logged ? 8 : 0);
        if (logged) {
            QVERIFY(log.contains(QStringLiteral("; retrying in 32 s")));
            QVERIFY(log.contains(QStringLiteral("; retrying in 30 s")));
        }
    }

    void expiredQueueIsRegisteredAgainAndTheViewReloaded() {
        startFollowing();
        const QString firstQueue = f->state->snapshot->queueId;
        // The conversation is both open and cached, so the test can tell two effects of a new
        // registration apart: the cached messages are dropped, and the open place is fetched
        // again.
        const Message cached = f->channelMessage(400, ben, games, QStringLiteral("Lobby"));
        f->state->narrow = ChannelNarrow{games, QStringLiteral("games"), QStringLiteral("Lobby")};
        f->state->messages.insert(lobbyKey(), {cached});
        // The reload waits, so that the notifications can be told apart.
        f->chat.http().hold("GET", QStringLiteral("/api/v1/messages"));
        QSignalSpy changed(f->state.get(), &AppState::changed);
        QTRY_COMPARE(f->chat.heldPolls(), 1);

        // The first registration fails: wait the current 2 s, poll the old queue, try again.
        f->chat.enqueue("POST", QStringLiteral("/register"),
                        ChatServerDouble::error(500, QStringLiteral("busy")));
        f->chat.expireQueue();
        // The failed registration starts the back-off at 2 s, and the snapshot of the old queue
        // stays in use meanwhile, so the member keeps seeing what was there. Only a registration
        // that succeeds replaces it.
        QTRY_COMPARE(f->clock.started.count(2000), 1);
        QCOMPARE(f->state->snapshot->queueId, firstQueue);
        f->clock.advance(2000);

        QTRY_VERIFY(f->state->snapshot->queueId != firstQueue);
        QCOMPARE(f->state->snapshot->queueId, f->chat.queueId());
        // One for the new registration, and the reload's own as it starts.
        QCOMPARE(changed.count(), 2);
        // The cached messages are dropped and the open conversation is fetched again.
        QVERIFY(!f->state->messages.contains(lobbyKey()));
        // The reload has begun but its answer is held, so the conversation is marked as loading
        // and has no messages. Without the hold it could finish first, and the third notification
        // would run into the two counted above.
        QVERIFY(f->state->loading.contains(lobbyKey()));
        QTRY_COMPARE(f->chat.requestsTo("GET", QStringLiteral("/messages")).size(), 1);
        f->chat.http().release("GET", QStringLiteral("/api/v1/messages"));
        QTRY_VERIFY(!f->state->loading.contains(lobbyKey()));
        QCOMPARE(changed.count(), 3);
        // The three are the one made by startFollowing(), the refused one and the one that
        // succeeded. The log line comes twice because after the wait the loop polls the old queue
        // again, is told once more that it has expired, and registers anew.
        QCOMPARE(f->chat.requestsTo("POST", QStringLiteral("/register")).size(), 3);
        QCOMPARE(AppLog::instance().text().count(
                     QStringLiteral("[zulip] event queue expired: registering again")),
                 2);

        // The loop goes on at once with the new queue.
        QTRY_COMPARE(f->chat.heldPolls(), 1);
        // Still the single wait of the refused registration: after the successful one the loop
        // polls the new queue without a pause.
        QCOMPARE(f->clock.started.count(2000), 1);
        f->chat.pushEvent(presenceEvent(cy, f->nowSeconds()));
        QTRY_VERIFY(f->state->snapshot->presences.contains(cy));
    }

    // A page read before the queue expired lacks what was sent before the new
    // registration, which no event brings: the page read after it is kept,
    // whichever answer comes last.
    void aPageOnItsWayWhenTheQueueExpiresIsReadAgain_data() {
        QTest::addColumn<bool>("oldAnswerFirst");
        QTest::newRow("the old page answers first") << true;
        QTest::newRow("the new page answers first") << false;
    }

    void aPageOnItsWayWhenTheQueueExpiresIsReadAgain() {
        QFETCH(bool, oldAnswerFirst);
        startFollowing();
        const Narrow lobby = ChannelNarrow{games, QStringLiteral("games"), QStringLiteral("Lobby")};
        f->state->narrow = lobby;
        // Builds an answer to a request for messages from their ids. The message object is taken
        // out of a whole event to have the same fields both ways, and found_oldest says that
        // nothing older exists, so the list stands for the complete conversation.
        const auto page = [&](const QList<qint64>& ids) {
            QJsonArray list;
            for (qint64 id : ids) {
                list.append(messageEvent(id, ben, games, "games", "Lobby", f->nowSeconds())
                                .value("message"));
            }
            return ChatServerDouble::success({{"messages", list}, {"found_oldest", true}});
        };
        // The handler answers nothing and just keeps each exchange, in order of arrival. The test
        // can so decide which of the two requests is answered first.
        QList<ExchangePtr> pages;
        f->chat.http().handle("GET", QStringLiteral("/api/v1/messages"),
                              [&](const ExchangePtr& ex) { pages.append(ex); });
        QTRY_COMPARE(f->chat.heldPolls(), 1);
        // Sent on the old queue and left unanswered. Its task is kept because this load must also
        // come to an end, which is awaited after both answers are given.
        auto before = f->state->load(lobby);
        QTRY_COMPARE(pages.size(), 1);

        // Message 401 is sent while the queue is expired; the new registration comes after it.
        f->chat.expireQueue();
        QTRY_COMPARE(f->chat.requestsTo("POST", QStringLiteral("/register")).size(), 2);
        // The second request must go out although one for the same conversation is still open. If
        // the reload were skipped because of the load in progress, message 401 would be missing,
        // as neither the old page nor an event brings it.
        QTRY_COMPARE(pages.size(), 2);
        const ExchangePtr old = pages[0], fresh = pages[1];
        // The drain between the two answers lets the first be handled completely before the second
        // arrives, so the two rows really test opposite orders. The old page has just 400 and the
        // fresh one 400 and 401; both rows must end with the fresh list.
        if (oldAnswerFirst) {
            old->respond(page({400}));
            drain(&f->clock);
            fresh->respond(page({400, 401}));
        } else {
            fresh->respond(page({400, 401}));
            drain(&f->clock);
            old->respond(page({400}));
        }
        await(before, f->clock);
        QTRY_VERIFY(!f->state->loading.contains(lobbyKey()));
        drain(&f->clock);
        QCOMPARE(idsOf(f->state->messages.value(lobbyKey())), (QList<qint64>{400, 401}));
    }

    void loopStopsWithItsGeneration() {
        startFollowing();
        QTRY_COMPARE(f->chat.heldPolls(), 1);
        QSignalSpy changed(f->state.get(), &AppState::changed);
        // The generation changes while the poll is held, as it would on a sign-out. The event that
        // then answers the poll belongs to the old generation: it must not be applied or notified,
        // and no second poll may follow.
        ++f->state->generation;
        f->chat.pushEvent(presenceEvent(cy, f->nowSeconds()));
        QTRY_COMPARE(f->chat.heldPolls(), 0);
        drain(f->clock);
        QCOMPARE(changed.count(), 0);
        QVERIFY(!f->state->snapshot->presences.contains(cy));
        QCOMPARE(f->polls(), 1);
    }

    void loopOutlivesTheState() {
        startFollowing();
        QTRY_COMPARE(f->chat.heldPolls(), 1);
        // Destroys the state while the coroutine is suspended in its poll. When the answer resumes
        // it, the loop has to notice that the state is gone before touching it, and must end
        // without polling again, so the count stays at 1.
        f->state.reset();
        f->chat.pushEvent(presenceEvent(cy, f->nowSeconds()));
        QTRY_COMPARE(f->chat.heldPolls(), 0);
        drain(f->clock);
        QCOMPARE(f->polls(), 1);
    }

    // ---- New messages -------------------------------------------------------------------

    // An edit that adds a mention of the member counts and notifies as a new
    // message with it would; one that takes the mention away undoes the count.
    void editThatMentionsCountsAsANewMention() {
        // The reference is to the snapshot the state itself uses, so what apply() changes can be
        // read through it. The app is in the background to let a mention notify, and the empty
        // cache entry is there so that the arriving message is stored, as conversations without an
        // entry stay uncached.
        Snapshot& s = f->fixture();
        f->state->foreground = false;
        f->state->messages.insert(lobbyKey(), {});
        f->state->apply(arrived(f->channelMessage(500, ben, games, QStringLiteral("Lobby"))));
        QVERIFY(!s.mentions.contains(500));
        QCOMPARE(notificationsShown(), 0);

        MessageEdited edit;
        edit.messageId = 500;
        edit.renderedContent = QStringLiteral("<p>@Ana</p>");
        edit.flags = QStringList{QStringLiteral("mentioned")};
        f->state->apply(edit);
        QVERIFY(s.mentions.contains(500));
        QCOMPARE(notificationsShown(), 1);
        QVERIFY(f->state->messages.value(lobbyKey()).first().mentionsMe());
        // Said again (a second edit keeps the mention): no second notification.
        f->state->apply(edit);
        QCOMPARE(notificationsShown(), 1);

        // The flags are now given as an empty list, which takes the mention away. The message
        // stays unread and the notification already shown is not counted back: the edit changes
        // the mention alone.
        edit.renderedContent = QStringLiteral("<p>hi</p>");
        edit.flags = QStringList{};
        f->state->apply(edit);
        QVERIFY(!s.mentions.contains(500));
        QVERIFY(!f->state->messages.value(lobbyKey()).first().mentionsMe());
        QCOMPARE(notificationsShown(), 1);
        QVERIFY(s.unread.value(lobbyKey()).contains(500));
    }

    void newMessageCounts_data() {
        QTest::addColumn<qint64>("sender");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("foreground");
        QTest::addColumn<bool>("counted");
        QTest::addColumn<bool>("mention");
        QTest::addColumn<bool>("markedRead");
        QTest::newRow("elsewhere")
            << ben << QStringList{} << false << true << true << false << false;
        QTest::newRow("mentions me")
            << ben << QStringList{"mentioned"} << false << true << true << true << false;
        QTest::newRow("wildcard mention")
            << ben << QStringList{"wildcard_mentioned"} << false << true << true << true << false;
        QTest::newRow("my own") << me << QStringList{} << false << true << false << false << false;
        QTest::newRow("already read")
            << ben << QStringList{"read"} << false << true << false << false << false;
        // This row has a mention and still expects neither count. The member is looking at the
        // conversation, so the message is taken as read at once, and the server is told so by a
        // request.
        QTest::newRow("open in the foreground")
            << ben << QStringList{"mentioned"} << true << true << false << false << true;
        // The same conversation is open but the app is in the background, so nobody is taken to
        // have seen the message: it counts as unread and no read request goes out.
        QTest::newRow("open in the background")
            << ben << QStringList{} << true << false << true << false << false;
    }
    void newMessageCounts() {
        QFETCH(qint64, sender);
        QFETCH(QStringList, flags);
        QFETCH(bool, open);
        QFETCH(bool, foreground);
        QFETCH(bool, counted);
        QFETCH(bool, mention);
        QFETCH(bool, markedRead);
        Snapshot& s = f->fixture();
        if (open) {
            // The open topic is spelled "LOBBY" while the message says "Lobby". They must count as
            // the same conversation, or the rows with an open view would behave like the row
            // "elsewhere".
            f->state->narrow = ChannelNarrow{games, "games", QStringLiteral("LOBBY")};
            f->state->messages.insert(lobbyKey(), {});
        }
        f->state->foreground = foreground;
        Message m = f->channelMessage(500, sender, games, QStringLiteral("Lobby"));
        m.flags = QSet<QString>(flags.cbegin(), flags.cend());

        f->state->apply(arrived(m));

        QCOMPARE(s.unread.value(lobbyKey()).contains(500), counted);
        // Checks the key as well as the id: a message that is not counted must not leave an empty
        // set behind in the map.
        QCOMPARE(s.unread.contains(lobbyKey()), counted);
        QCOMPARE(s.mentions.contains(500), mention);
        if (markedRead) {
            // The request is sent asynchronously, so it is waited for, and the expected value is
            // one request with the single id 500. In the other rows the clock is drained first, to
            // give an unwanted request the chance to appear.
            QTRY_COMPARE(f->readRequests(), (QList<QList<qint64>>{{500}}));
        } else {
            drain(f->clock);
            QVERIFY(f->readRequests().isEmpty());
        }
        // The topic list and the users learn of it either way.
        QCOMPARE(f->state->topics.value(games), QStringList{"Lobby"});
    }

    void newMessageKeepsTopicsCachesTypingAndUsers() {
        Snapshot& s = f->fixture();
        // Sets up what each arrival has to work with: a topic list to reorder, a cached
        // conversation to append to, and two typers whose expiry lies far ahead, so that one who
        // disappears did so because of the message and not of time.
        f->state->topics.insert(games, {QStringLiteral("Older")});
        const Message first = f->channelMessage(400, ben, games, QStringLiteral("Lobby"));
        f->state->messages.insert(lobbyKey(), {first});
        f->state->typing.insert(lobbyKey(), {Typer{ben, 99999}, Typer{cy, 99999}});

        Message m = f->channelMessage(500, ben, games, QStringLiteral("Lobby"));
        f->state->apply(arrived(m));
        f->state->apply(arrived(m));  // the same message again
        // User 9 is not among the known users, so this message must add them with the name,
        // address and avatar it carries. Its topic in capitals must still land in the cached
        // conversation of "Lobby".
        Message shouting = f->channelMessage(501, 9, games, QStringLiteral("LOBBY"));
        shouting.senderName = QStringLiteral("Eve");
        shouting.senderEmail = QStringLiteral("eve@example.net");
        shouting.avatarUrl = QStringLiteral("/avatar/9.png");
        f->state->apply(arrived(shouting));
        Message nameless = f->channelMessage(502, 10, games, QStringLiteral("Other"));
        nameless.senderName.clear();
        f->state->apply(arrived(nameless));

        // The newest topic comes first: "Lobby" is put before "Older" by message 500, and "Other"
        // before both by 502. Message 501 in "LOBBY" adds no second entry and leaves the spelling
        // that is listed. The message applied twice appears once in the cache.
        QCOMPARE(f->state->topics.value(games), (QStringList{"Other", "Lobby", "Older"}));
        QCOMPARE(idsOf(f->state->messages.value(lobbyKey())), (QList<qint64>{400, 500, 501}));
        // A conversation that is not cached is fetched later with its history.
        QVERIFY(!f->state->messages.contains(
            ChannelNarrow{games, QString(), QStringLiteral("Other")}.key()));
        // Ben's message ends his own typing notice in that conversation, while Cy's stays.
        QCOMPARE(f->state->typing.value(lobbyKey()).size(), 1);
        QCOMPARE(f->state->typing.value(lobbyKey()).first().userId, cy);
        QCOMPARE(s.users.value(9),
                 (UserInfo{9, "Eve", QStringLiteral("/avatar/9.png"), "eve@example.net", false}));
        // The sender of message 502 has no name, and storing them would put a nameless person into
        // the user list, so they stay unknown.
        QVERIFY(!s.users.contains(10));
        QCOMPARE(s.unread.value(lobbyKey()), (IdSet{500, 501}));
    }

    void newDirectMessageMovesItsConversationFirst() {
        Snapshot& s = f->fixture();
        // Ordered by newest message, 50 before 40. Message 60 from Ben must move his conversation
        // to the front and raise its newest id, without adding a second entry for it.
        s.dms = {DmConversation{DmNarrow({cy}), 50}, DmConversation{DmNarrow({ben}), 40}};

        f->state->apply(arrived(f->directMessage(60, ben, {me, ben})));
        QCOMPARE(s.dms.size(), 2);
        QCOMPARE(s.dms[0].narrow, DmNarrow({ben}));
        QCOMPARE(s.dms[0].maxMessageId, 60);
        QCOMPARE(s.dms[1].narrow, DmNarrow({cy}));

        // This group has no conversation yet, so one is put in front. The member is left out and
        // the others are sorted, whatever the order of the recipients: {cy, me, ben} becomes the
        // narrow of ben and cy with the key "d:2,3".
        f->state->apply(arrived(f->directMessage(61, cy, {cy, me, ben})));
        QCOMPARE(s.dms.size(), 3);
        QCOMPARE(s.dms[0].narrow, DmNarrow({ben, cy}));
        QCOMPARE(s.dms[0].maxMessageId, 61);
        QCOMPARE(s.unread.value(QStringLiteral("d:2")), IdSet{60});
        QCOMPARE(s.unread.value(QStringLiteral("d:2,3")), IdSet{61});
        QVERIFY(f->state->topics.isEmpty());
    }

    void callInvites_data() {
        QTest::addColumn<qint64>("sender");
        QTest::addColumn<qint64>("age");  // seconds before the server's now
        QTest::addColumn<QString>("callRoom");
        QTest::addColumn<bool>("serverRoom");
        QTest::addColumn<QList<qint64>>("groupBefore");  // empty: none
        QTest::addColumn<bool>("rings");
        QTest::addColumn<QList<qint64>>("groupAfter");
        const QString room = QStringLiteral("call-0a1b2c3d");
        const QList<qint64> none;
        const QList<qint64> group = {ben, cy};
        QTest::newRow("fresh") << ben << 0LL << QString() << false << none << true << none;
        // An invite rings if it is less than 60 s from the server's time, in either direction. So
        // 59 s rings and 60 s does not, and the two rows after these check the same limit for a
        // message stamped ahead of the clock.
        QTest::newRow("59 s old") << ben << 59LL << QString() << false << none << true << none;
        QTest::newRow("60 s old") << ben << 60LL << QString() << false << none << false << none;
        QTest::newRow("59 s ahead") << ben << -59LL << QString() << false << none << true << none;
        QTest::newRow("60 s ahead") << ben << -60LL << QString() << false << none << false << none;
        QTest::newRow("my own") << me << 0LL << QString() << false << none << false << none;
        QTest::newRow("while in another call")
            << ben << 0LL << QStringLiteral("call-ffffffff") << false << none << true << none;
        // An invite to the room the member is already in does not ring. It tells who belongs to
        // the call instead, so the group grows from ben to ben and cy; the next rows show the same
        // for a call without a group and for the member's own invite.
        QTest::newRow("my call, larger group")
            << ben << 0LL << room << false << QList<qint64>{ben} << false << group;
        QTest::newRow("my call, no group yet")
            << ben << 0LL << room << false << none << false << group;
        QTest::newRow("my call, same group")
            << me << 0LL << room << false << group << false << group;
        // A room listed among the server's voice rooms is no group call, so an invite to it must
        // leave callGroup as it was, whether unset or already filled.
        QTest::newRow("my server voice room keeps no group")
            << ben << 0LL << room << true << none << false << none;
        QTest::newRow("my server voice room keeps its group")
            << ben << 0LL << room << true << QList<qint64>{dee} << false << QList<qint64>{dee};
    }
    void callInvites() {
        QFETCH(qint64, sender);
        QFETCH(qint64, age);
        QFETCH(QString, callRoom);
        QFETCH(bool, serverRoom);
        QFETCH(QList<qint64>, groupBefore);
        QFETCH(bool, rings);
        QFETCH(QList<qint64>, groupAfter);
        const QString room = QStringLiteral("call-0a1b2c3d");
        f->fixture();
        if (!callRoom.isEmpty()) {
            // The call is in place and past connecting, so the state counts as being in the room
            // given by the row. With "call-ffffffff" that is another room than the invite's, and
            // the invite must still ring.
            auto call = std::make_shared<VoiceCall>();
            call->room = callRoom;
            call->connecting = false;
            f->state->call = call;
        }
        if (serverRoom) {
            VoiceRoom lounge;
            lounge.room = callRoom;
            lounge.serverSlug = QStringLiteral("zendrel-gaming-network");
            f->state->voiceRooms = {lounge};
        }
        if (!groupBefore.isEmpty()) f->state->callGroup = groupBefore;
        Message m = f->directMessage(70, sender, {cy, me, ben},
                                     ChatFixture::invite(room, QStringLiteral("quick sync")));
        // Age counts back from the server's now, so a negative one gives a timestamp ahead of it:
        // with -59 the message is stamped 59 s later than now.
        m.timestamp = f->nowSeconds() - age;

        f->state->apply(arrived(m));

        QCOMPARE(f->state->ringing.has_value(), rings);
        if (rings) {
            // The rows that ring have Ben as sender, which is why the name can be fixed here. The
            // people in the call are the recipients without the member, sorted: {cy, me, ben}
            // gives ben and cy.
            QCOMPARE(*f->state->ringing,
                     (IncomingCall{room, sender, QStringLiteral("Ben"), QList<qint64>{ben, cy},
                                   QStringLiteral("quick sync")}));
        }
        // value_or() makes "no group" and "an empty group" look alike, which lets the row be
        // written as a plain list. The check after it tells the two apart: where an empty list is
        // expected, no group may be set at all.
        QCOMPARE(f->state->callGroup.value_or(QList<qint64>()), groupAfter);
        QCOMPARE(f->state->callGroup.has_value(), !groupAfter.isEmpty());
    }

    // ---- The other events ------------------------------------------------------------------

    void messagesRead() {
        Snapshot& s = f->fixture();
        s.unread.insert(lobbyKey(), {1, 2});
        s.unread.insert(QStringLiteral("d:2"), {3});
        // Id 9 is a mention that no unread set holds, and 77 in the event below is known nowhere.
        // The first must survive and the second be passed over, so that {2, 3, 9} is left as {9}.
        s.mentions = {2, 3, 9};
        f->state->apply(MessagesRead{{2, 3, 77}});
        QCOMPARE(s.unread.value(lobbyKey()), IdSet{1});
        // An emptied set stays.
        QVERIFY(s.unread.contains(QStringLiteral("d:2")));
        QVERIFY(s.unread.value(QStringLiteral("d:2")).isEmpty());
        QCOMPARE(s.mentions, QSet<qint64>{9});
        // Counted again later, it is found again.
        f->state->apply(arrived(f->directMessage(4, ben, {me, ben})));
        f->state->apply(MessagesRead{{4}});
        QVERIFY(s.unread.value(QStringLiteral("d:2")).isEmpty());
    }

    void allRead() {
        Snapshot& s = f->fixture();
        s.unread.insert(lobbyKey(), {1, 2});
        s.unread.insert(QStringLiteral("d:2"), {3});
        s.mentions = {2, 3};
        // The list of ids is empty and the second value says that everything was read. Here the
        // whole map is emptied, unlike in messagesRead, where a conversation keeps its empty set.
        f->state->apply(MessagesRead{{}, true});
        QVERIFY(s.unread.isEmpty());
        QVERIFY(s.mentions.isEmpty());
        QCOMPARE(f->state->unreadDms(), 0);
        // Counting goes on from nothing.
        f->state->apply(arrived(f->directMessage(4, ben, {me, ben})));
        QCOMPARE(s.unread.value(QStringLiteral("d:2")), IdSet{4});
    }

    void markedUnreadElsewhere() {
        Snapshot& s = f->fixture();
        const Message cached = f->channelMessage(6, ben, games, QStringLiteral("Lobby"));
        f->state->messages.insert(lobbyKey(), {cached});
        UnreadMessage inTopic{1, true, false, games, QStringLiteral("LOBBY"), {}, true};
        UnreadMessage direct{2, true, true, 0, QString(), {ben}, false};
        UnreadMessage group{3, true, true, 0, QString(), {cy, ben, me}, false};
        // Just the id is given, so the place has to come from elsewhere: message 6 is cached in
        // the Lobby conversation and is counted there. Message 9 is in no cache, has no place and
        // is left out.
        UnreadMessage placedByCache;
        placedByCache.id = 6;
        UnreadMessage nowhere;
        nowhere.id = 9;
        f->state->apply(MessagesUnread{{inTopic, direct, group, placedByCache, nowhere}});
        // The topic spelled "LOBBY" joins message 6 under the one key. The group was given as {cy,
        // ben, me} and is found without the member and sorted, as "d:2,3". Of the five messages
        // just the first carries a mention.
        QCOMPARE(s.unread.value(lobbyKey()), (IdSet{1, 6}));
        QCOMPARE(s.unread.value(QStringLiteral("d:2")), IdSet{2});
        QCOMPARE(s.unread.value(QStringLiteral("d:2,3")), IdSet{3});
        QCOMPARE(s.mentions, QSet<qint64>{1});
        QCOMPARE(f->state->unreadDms(), 2);
        // Read again, they are found through the index.
        f->state->apply(MessagesRead{{1, 2, 3, 6}});
        QCOMPARE(f->state->unreadDms(), 0);
        QVERIFY(s.unread.value(lobbyKey()).isEmpty());
    }

    void linkPreviewIsNoEdit() {
        f->fixture();
        const Message m = f->channelMessage(7, ben, games, QStringLiteral("Lobby"));
        f->state->messages.insert(lobbyKey(), {m});
        MessageEdited preview;
        preview.messageId = 7;
        preview.renderedContent = QStringLiteral("<p>x</p><div>preview</div>");
        // The event carries an edit time on purpose. As it concerns the rendering alone, the new
        // content must be taken over while the message must not appear as edited.
        preview.editTimestamp = 900;
        preview.renderingOnly = true;
        f->state->apply(preview);
        const Message copy = f->state->messages.value(lobbyKey()).first();
        QCOMPARE(copy.content, QStringLiteral("<p>x</p><div>preview</div>"));
        QVERIFY(!copy.lastEdit);
    }

    // A conversation cached whole takes every message moved into it; one
    // cached in part only those inside its range: older ones come with its
    // older pages.
    void movedMessagesFollowTheirPlace_data() {
        QTest::addColumn<bool>("inPart");
        QTest::addColumn<QList<qint64>>("there");
        QTest::newRow("into one cached whole") << false << QList<qint64>{3, 4, 5, 7, 8};
        QTest::newRow("into one cached in part") << true << QList<qint64>{4, 5, 7, 8};
    }
    void movedMessagesFollowTheirPlace() {
        QFETCH(bool, inPart);
        QFETCH(QList<qint64>, there);
        Snapshot& s = f->fixture();
        const QString raidKey = ChannelNarrow{games, QString(), QStringLiteral("Raid")}.key();
        auto at = [&](qint64 id, const QString& topic) {
            return f->channelMessage(id, ben, games, topic);
        };
        // Messages 3, 5 and 8 move between 4 and 7, so the merge has to sort them in. Cached
        // whole, Raid becomes 3, 4, 5, 7, 8. Cached in part its oldest message is 4, so 3 is left
        // out; 8 is newer than the newest one there and still taken.
        f->state->messages.insert(lobbyKey(),
                                  {at(3, "Lobby"), at(5, "Lobby"), at(8, "Lobby"), at(9, "Lobby")});
        f->state->messages.insert(raidKey, {at(4, "Raid"), at(7, "Raid")});
        // An entry in hasOlder marks a conversation as cached in part: older pages are still to be
        // fetched. Message 3 would come with those, and adding it now would hide the gap before 4.
        if (inPart) f->state->hasOlder.insert(raidKey);
        // A copy under a key that is no topic. It stays where it is when the message moves, but
        // has to show the new topic.
        f->state->messages.insert(QStringLiteral("search"), {at(8, "Lobby")});
        s.unread.insert(lobbyKey(), {8, 9});
        s.mentions = {8};

        MessageEdited move;
        // The event names message 9, but 9 is not among the moved ids and so stays behind, with
        // its unread mark. The old topic is spelled "lobby" here and must still match the cached
        // "Lobby".
        move.messageId = 9;
        move.movedIds = {3, 5, 8};
        move.fromStreamId = games;
        move.fromTopic = QStringLiteral("lobby");
        move.toStreamId = games;
        move.toTopic = QStringLiteral("Raid");
        f->state->apply(move);

        QCOMPARE(idsOf(f->state->messages.value(lobbyKey())), (QList<qint64>{9}));
        QCOMPARE(idsOf(f->state->messages.value(raidKey)), there);
        for (const Message& m : f->state->messages.value(raidKey)) {
            QCOMPARE(m.topic, QStringLiteral("Raid"));
        }
        QCOMPARE(f->state->messages.value(QStringLiteral("search")).first().topic,
                 QStringLiteral("Raid"));
        // The unread mark of 8 goes with the message to its new place, while the set of mentions
        // is kept by message id and does not change with a move.
        QCOMPARE(s.unread.value(lobbyKey()), IdSet{9});
        QCOMPARE(s.unread.value(raidKey), IdSet{8});
        QCOMPARE(s.mentions, QSet<qint64>{8});
        QVERIFY(f->state->topics.value(games).contains(QStringLiteral("Raid")));
    }

    // A topic renamed in letter case only stays the same conversation, under
    // its new spelling: its messages, the topic list and the open view.
    void topicRenamedInLetterCase() {
        Snapshot& s = f->fixture();
        const ChannelNarrow lobby{games, QStringLiteral("games"), QStringLiteral("Lobby")};
        f->state->narrow = lobby;
        f->state->lastViews.insert(QString(), LastView{Narrow(lobby)});
        f->state->messages.insert(lobbyKey(), {f->channelMessage(3, ben, games, "Lobby"),
                                               f->channelMessage(5, ben, games, "Lobby")});
        // Holds message 5 a second time, to check that the new spelling reaches copies outside the
        // conversation too.
        f->state->messages.insert(QStringLiteral("search"),
                                  {f->channelMessage(5, ben, games, "Lobby")});
        f->state->topics.insert(games, {QStringLiteral("Raid"), QStringLiteral("Lobby")});
        s.unread.insert(lobbyKey(), {5});
        QSignalSpy pagesTold(static_cast<AppState*>(f->state.get()), &AppState::conversationMoved);

        MessageEdited rename;
        rename.messageId = 5;
        // The event has the form of a move of the whole topic, but the old and the new key are
        // equal. Treated as an ordinary move, taking the messages out of one key and putting them
        // into the other would work on the same entry, so the messages and unread marks must be
        // checked to survive.
        rename.movedIds = {3, 5};
        rename.fromStreamId = games;
        rename.fromTopic = QStringLiteral("Lobby");
        rename.toStreamId = games;
        rename.toTopic = QStringLiteral("LOBBY");
        rename.propagateMode = QStringLiteral("change_all");
        f->state->apply(rename);

        QCOMPARE(idsOf(f->state->messages.value(lobbyKey())), (QList<qint64>{3, 5}));
        for (const QString& key : {lobbyKey(), QStringLiteral("search")}) {
            for (const Message& m : f->state->messages.value(key))
                QCOMPARE(m.topic, QStringLiteral("LOBBY"));
        }
        // The entry is respelled where it stands: "Raid" stays first and "Lobby" does not remain
        // beside "LOBBY". The open view and the remembered one take the new spelling as well.
        QCOMPARE(f->state->topics.value(games),
                 (QStringList{QStringLiteral("Raid"), QStringLiteral("LOBBY")}));
        QCOMPARE(f->state->narrow->channel()->topic, QStringLiteral("LOBBY"));
        QCOMPARE(f->state->lastViews.value(QString()).narrow->channel()->topic,
                 QStringLiteral("LOBBY"));
        QCOMPARE(s.unread.value(lobbyKey()), IdSet{5});
        // The same conversation: its pages stay as they are.
        QCOMPARE(pagesTold.size(), 0);
    }

    void messageEdited_data() {
        QTest::addColumn<qint64>("editedAt");  // -1: the event has none
        QTest::addColumn<qint64>("earlier");   // -1: never edited before
        QTest::addColumn<qint64>("expected");  // -1: now
        // The three rows give the order in which the edit time is chosen: the event's own time,
        // 500, wins over an earlier edit at 400; without it the earlier 400 is kept; and without
        // either it is the time of applying.
        QTest::newRow("the event's time") << 500LL << 400LL << 500LL;
        QTest::newRow("the earlier edit") << -1LL << 400LL << 400LL;
        QTest::newRow("now") << -1LL << -1LL << -1LL;
    }
    void messageEdited() {
        QFETCH(qint64, editedAt);
        QFETCH(qint64, earlier);
        QFETCH(qint64, expected);
        f->fixture();
        Message m = f->channelMessage(7, ben, games, QStringLiteral("Lobby"));
        if (earlier >= 0) m.lastEdit = earlier;
        const Message other = f->channelMessage(8, ben, games, QStringLiteral("Lobby"));
        f->state->messages.insert(lobbyKey(), {m, other});
        f->state->messages.insert(QStringLiteral("search"), {m});
        // Moves the time on after the messages were made, so the row that expects "now" must read
        // the clock when the edit is applied and cannot pass with the time of the setup.
        f->clock.advance(5000);

        MessageEdited edit;
        edit.messageId = 7;
        edit.renderedContent = QStringLiteral("<p>fixed</p>");
        if (editedAt >= 0) edit.editTimestamp = editedAt;
        f->state->apply(edit);

        const qint64 want = expected >= 0 ? expected : f->nowSeconds();
        for (const QString& key : {lobbyKey(), QStringLiteral("search")}) {
            const Message copy = f->state->messages.value(key).first();
            QCOMPARE(copy.content, QStringLiteral("<p>fixed</p>"));
            QCOMPARE(copy.lastEdit, std::optional<qint64>(want));
        }
        // The neighbour in the same cached list must be untouched, which shows that the edit is
        // matched by id and not applied to the conversation.
        QCOMPARE(f->state->messages.value(lobbyKey()).last().content, other.content);
        QVERIFY(!f->state->messages.value(lobbyKey()).last().lastEdit);
    }

    void messagesDeleted() {
        Snapshot& s = f->fixture();
        const Message m1 = f->channelMessage(1, ben, games, QStringLiteral("Lobby"));
        const Message m2 = f->channelMessage(2, ben, games, QStringLiteral("Lobby"));
        const Message m3 = f->channelMessage(3, ben, games, QStringLiteral("Lobby"));
        const Message m4 = f->directMessage(4, ben, {me, ben});
        f->state->messages.insert(lobbyKey(), {m1, m2, m3});
        f->state->messages.insert(QStringLiteral("d:2"), {m4});
        s.unread.insert(lobbyKey(), {2, 3});
        s.unread.insert(QStringLiteral("d:2"), {4});
        // Deleting 2 and 3 hits something different each time: 2 is being edited and 3 is being
        // replied to. The reply in the direct conversation refers to message 4 and must remain
        // until that one is deleted further down.
        f->state->edits.insert(lobbyKey(), {m2, QStringLiteral("raw")});
        f->state->replyTo.insert(lobbyKey(), m3);
        f->state->replyTo.insert(QStringLiteral("d:2"), m4);

        f->state->apply(MessagesDeleted{{2, 3}});

        QCOMPARE(idsOf(f->state->messages.value(lobbyKey())), QList<qint64>{1});
        QCOMPARE(idsOf(f->state->messages.value(QStringLiteral("d:2"))), QList<qint64>{4});
        QVERIFY(s.unread.value(lobbyKey()).isEmpty());
        QCOMPARE(s.unread.value(QStringLiteral("d:2")), IdSet{4});
        QVERIFY(f->state->edits.isEmpty());
        QCOMPARE(f->state->replyTo.keys(), QStringList{"d:2"});
        // What was typed for the deleted message's edit joins the draft.
        QCOMPARE(f->state->drafts.value(lobbyKey()), QStringLiteral("raw"));

        // Deleting something else leaves edit mode alone.
        f->state->edits.insert(lobbyKey(), {m1, QStringLiteral("raw")});
        f->state->apply(MessagesDeleted{{4}});
        QVERIFY(f->state->edits.contains(lobbyKey()));
        QVERIFY(f->state->replyTo.isEmpty());

        // Deleted under an edit of a conversation with a draft of its own:
        // both are kept, the edit's text after the draft.
        f->state->drafts.insert(lobbyKey(), QStringLiteral("gg"));
        f->state->edits.insert(lobbyKey(), {m1, QStringLiteral("fixed typo")});
        f->state->apply(MessagesDeleted{{1}});
        QVERIFY(f->state->edits.isEmpty());
        QCOMPARE(f->state->drafts.value(lobbyKey()), QStringLiteral("gg\nfixed typo"));
    }

    void starredFlag() {
        f->fixture();
        const Message m = f->channelMessage(7, ben, games, QStringLiteral("Lobby"));
        f->state->messages.insert(lobbyKey(), {m});
        f->state->messages.insert(QStringLiteral("pins"), {m});
        // The same message is cached under two keys and both copies must change. Id 99 is cached
        // nowhere and is passed over.
        f->state->apply(FlagChanged{{7, 99}, QStringLiteral("starred"), true});
        QVERIFY(f->state->messages.value(lobbyKey()).first().starred());
        QVERIFY(f->state->messages.value(QStringLiteral("pins")).first().starred());
        f->state->apply(FlagChanged{{7}, QStringLiteral("starred"), false});
        QVERIFY(!f->state->messages.value(lobbyKey()).first().starred());
        QVERIFY(!f->state->messages.value(QStringLiteral("pins")).first().starred());
    }

    void reactions() {
        f->fixture();
        Message m = f->channelMessage(7, ben, games, QStringLiteral("Lobby"));
        const Reaction benSmile{ben, "smile", "1f642", "unicode_emoji"};
        const Reaction cySmile{cy, "smile", "1f642", "unicode_emoji"};
        const Reaction benTada{ben, "tada", "1f389", "unicode_emoji"};
        m.reactions = {benSmile, cySmile, benTada};
        f->state->messages.insert(lobbyKey(), {m});

        // A reaction is its emoji's type and code, whatever the name: the
        // organisation's "smile" is another emoji than the built-in one.
        const Reaction custom{ben, "smile", "12", "realm_emoji"};
        // Ben already has a "smile" here, with another type and code. The custom one must be added
        // as a fourth reaction, where a comparison by name would have taken it for the same.
        f->state->apply(ReactionChanged{7, custom, true});
        QCOMPARE(f->state->messages.value(lobbyKey()).first().reactions,
                 (QList<Reaction>{benSmile, cySmile, benTada, custom}));
        // Ben and Cy gave the same emoji, so the user must be part of the match: just Cy's goes.
        // The next removal has the name "smiley" and still takes the custom one away, because its
        // type and code, realm_emoji and 12, agree.
        f->state->apply(ReactionChanged{7, cySmile, false});
        QCOMPARE(f->state->messages.value(lobbyKey()).first().reactions,
                 (QList<Reaction>{benSmile, benTada, custom}));
        f->state->apply(ReactionChanged{7, Reaction{ben, "smiley", "12", "realm_emoji"}, false});
        QCOMPARE(f->state->messages.value(lobbyKey()).first().reactions,
                 (QList<Reaction>{benSmile, benTada}));
        // The same emoji again replaces it.
        f->state->apply(ReactionChanged{7, benSmile, true});
        QCOMPARE(f->state->messages.value(lobbyKey()).first().reactions,
                 (QList<Reaction>{benTada, benSmile}));
    }

    // The organisation's emoji are replaced whole by their update.
    void realmEmoji() {
        Snapshot& s = f->fixture();
        s.realmEmoji.insert("1", RealmEmoji{"1", "old", "/e/1.png", false});
        QHash<QString, RealmEmoji> now{{"2", RealmEmoji{"2", "gg", "/e/2.png", false}}};
        f->state->apply(RealmEmojiChanged{now});
        QCOMPARE(s.realmEmoji, now);
    }

    void subscribers() {
        Snapshot& s = f->fixture();
        s.subscribers.insert(games, {me, ben});
        // One event can name several channels. Cy is added to the known list of games, and staff,
        // which had no list, gets one with Cy alone.
        f->state->apply(SubscribersChanged{{games, staff}, {cy}, true});
        QCOMPARE(s.subscribers.value(games), (IdSet{me, ben, cy}));
        QCOMPARE(s.subscribers.value(staff), IdSet{cy});
        // Removing someone from a channel without a list leaves an empty entry for it, and this is
        // checked as a rule of its own, apart from the contents.
        f->state->apply(SubscribersChanged{{games, general}, {me}, false});
        QCOMPARE(s.subscribers.value(games), (IdSet{ben, cy}));
        QVERIFY(s.subscribers.contains(general));
        QVERIFY(s.subscribers.value(general).isEmpty());
    }

    void users_data() {
        QTest::addColumn<qint64>("userId");
        QTest::addColumn<bool>("added");
        QTest::addColumn<QVariant>("fullName");
        QTest::addColumn<QVariant>("avatar");
        QTest::addColumn<QVariant>("email");
        QTest::addColumn<QVariant>("bot");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("wantName");
        QTest::addColumn<QString>("wantAvatar");  // empty: none
        QTest::addColumn<QString>("wantEmail");
        QTest::addColumn<bool>("wantBot");
        // An invalid QVariant stands for a field that the event does not carry. Such a field must
        // leave the stored value alone, so the rows for Ben keep his other details.
        const QVariant none;
        QTest::newRow("known, renamed")
            << ben << false << QVariant("Benjamin") << none << none << none << true << "Benjamin"
            << "/ben.png"
            << "ben@example.net" << false;
        QTest::newRow("known, new avatar")
            << ben << false << none << QVariant("/b2.png") << none << none << true << "Ben"
            << "/b2.png"
            << "ben@example.net" << false;
        QTest::newRow("known, now a bot")
            << ben << false << none << none << none << QVariant(true) << true << "Ben"
            << "/ben.png"
            << "ben@example.net" << true;
        // A person who is added is stored even without a name and is then called "Someone". An
        // update for an unknown person, in contrast, is stored when it brings a name and passed
        // over when it does not, as the last row shows.
        QTest::newRow("added without anything")
            << 9LL << true << none << none << none << none << true << "Someone"
            << ""
            << "" << false;
        QTest::newRow("unknown update with a name")
            << 9LL << false << QVariant("Eve") << none << QVariant("eve@example.net") << none
            << true << "Eve"
            << ""
            << "eve@example.net" << false;
        QTest::newRow("unknown update, avatar only")
            << 9LL << false << none << QVariant("/e.png") << none << none << false << ""
            << ""
            << "" << false;
    }
    void users() {
        QFETCH(qint64, userId);
        QFETCH(bool, added);
        QFETCH(QVariant, fullName);
        QFETCH(QVariant, avatar);
        QFETCH(QVariant, email);
        QFETCH(QVariant, bot);
        QFETCH(bool, stored);
        QFETCH(QString, wantName);
        QFETCH(QString, wantAvatar);
        QFETCH(QString, wantEmail);
        QFETCH(bool, wantBot);
        Snapshot& s = f->fixture();
        // Gives Ben an avatar to lose: the rows that change something else expect "/ben.png" to be
        // still there.
        s.users[ben].avatarUrl = QStringLiteral("/ben.png");
        UserChanged change;
        change.userId = userId;
        change.added = added;
        change.fullName = optionalText(fullName);
        change.avatarUrl = optionalText(avatar);
        change.email = optionalText(email);
        if (bot.isValid()) change.isBot = bot.toBool();

        f->state->apply(change);

        QCOMPARE(s.users.contains(userId), stored);
        // Where nothing is stored, value() would return a default user and the checks below would
        // compare meaningless fields.
        if (!stored) return;
        const UserInfo user = s.users.value(userId);
        QCOMPARE(user.userId, userId);
        QCOMPARE(user.fullName, wantName);
        QCOMPARE(user.avatarUrl.value_or(QString()), wantAvatar);
        QCOMPARE(user.avatarUrl.has_value(), !wantAvatar.isEmpty());
        QCOMPARE(user.email, wantEmail);
        QCOMPARE(user.isBot, wantBot);
    }

    void statuses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<bool>("away");
        QTest::addColumn<bool>("shown");
        QTest::newRow("text") << "lunch"
                              << "" << false << true;
        QTest::newRow("emoji") << ""
                               << "coffee" << false << true;
        QTest::newRow("away only") << ""
                                   << "" << true << true;
        QTest::newRow("empty") << ""
                               << "" << false << false;
    }
    void statuses() {
        QFETCH(QString, text);
        QFETCH(QString, emoji);
        QFETCH(bool, away);
        QFETCH(bool, shown);
        Snapshot& s = f->fixture();
        // Ben begins with an old status, so the "empty" row shows that a status with no text, no
        // emoji and no away mark removes the entry, and the other rows show that the new one
        // replaces it whole.
        s.statuses.insert(ben, UserStatus{QStringLiteral("old"), QString(), QString(), false});
        const UserStatus status{text, emoji, emoji.isEmpty() ? QString() : "2615", away};
        f->state->apply(StatusChanged{ben, status.text, status.emojiName, status.emojiCode, away});
        QCOMPARE(s.statuses.contains(ben), shown);
        QCOMPARE(f->state->statusOf(ben).has_value(), shown);
        if (shown) QCOMPARE(*f->state->statusOf(ben), status);
        QVERIFY(!f->state->statusOf(cy));
    }

    void statusChangeKeepsWhatItDoesNotCarry() {
        Snapshot& s = f->fixture();
        s.statuses.insert(ben, UserStatus{"lunch", "pizza", "1f355", false});
        // An absent field keeps its value and an empty text clears it. So the first event changes
        // just the away mark, and the second clears text and emoji while away stays true. The
        // third turns away off, nothing is left to show, and the entry is removed.
        f->state->apply(StatusChanged{ben, std::nullopt, std::nullopt, std::nullopt, true});
        QCOMPARE(*f->state->statusOf(ben), (UserStatus{"lunch", "pizza", "1f355", true}));
        f->state->apply(StatusChanged{ben, QString(), QString(), QString(), std::nullopt});
        QCOMPARE(*f->state->statusOf(ben), (UserStatus{"", "", "", true}));
        f->state->apply(StatusChanged{ben, std::nullopt, std::nullopt, std::nullopt, false});
        QVERIFY(!s.statuses.contains(ben));
    }

    void presenceIsStored() {
        Snapshot& s = f->fixture();
        // The two numbers are the last active and the last idle time; 0 stands for never.
        f->state->apply(PresenceChanged{cy, Presence{f->nowSeconds(), 0}});
        QCOMPARE(s.presences.value(cy), (Presence{f->nowSeconds(), 0}));
        QCOMPARE(f->state->presenceOf(cy), QStringLiteral("active"));
    }

    void presencePingAnswerKeepsPeopleOnline() {
        Snapshot& s = f->fixture();
        const qint64 now = f->nowSeconds();
        // Ten minutes ago is too old to count as online, so Ben can become active only through the
        // answer to the ping. There he was active and idle at the same time, 20 s ago, and active
        // wins. Cy was active 900 s ago but idle 30 s ago, which gives "idle".
        s.presences.insert(ben, Presence{now - 600, 0});
        f->chat.on(
            "POST", QStringLiteral("/users/me/presence"),
            ChatServerDouble::success(
                {{"presences", QJsonObject{{"2", QJsonObject{{"active_timestamp", now - 20},
                                                             {"idle_timestamp", now - 20}}},
                                           {"3", QJsonObject{{"active_timestamp", now - 900},
                                                             {"idle_timestamp", now - 30}}}}}}));
        QSignalSpy changed(f->state.get(), &AppState::changed);
        await(f->state->_pingPresence());
        QCOMPARE(f->state->presenceOf(ben), QStringLiteral("active"));
        QCOMPARE(f->state->presenceOf(cy), QStringLiteral("idle"));
        QCOMPARE(changed.count(), 1);
        // An answer that comes after sign-out changes nothing.
        auto late = f->state->_pingPresence();
        ++f->state->generation;
        s.presences.clear();
        await(late);
        QVERIFY(s.presences.isEmpty());
    }

    // ---- What the member changes elsewhere, applied as it happens --------------------------

    void ownSubscriptionChangesApplyLive_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("featureLevel");  // 0: the run's server
        QTest::addColumn<QString>("level");     // empty: no longer subscribed
        QTest::addColumn<qint64>("badge");      // after a new mention
        QTest::addColumn<int>("notified");
        QTest::newRow("muted in the web app") << "mute" << 0 << "muted" << 0LL << 0;
        QTest::newRow("muted, server before is_muted events")
            << "mute" << 130 << "muted" << 0LL << 0;
        // The badge is worked out from the unread messages 500 and 501 and the new mention 502,
        // where 500 is a mention too. At the level "mentions" 500 and 502 count, giving 2; at
        // "all" the three count, giving 3; when muted none does, and the new mention does not
        // notify either.
        QTest::newRow("mentions only") << "mentions" << 0 << "mentions" << 2LL << 1;
        QTest::newRow("colour and pin") << "colour" << 0 << "all" << 3LL << 1;
        QTest::newRow("left") << "leave" << 0 << "" << 0LL << 0;
        QTest::newRow("archived") << "archive" << 0 << "" << 0LL << 0;
    }
    void ownSubscriptionChangesApplyLive() {
        QFETCH(QString, change);
        QFETCH(int, featureLevel);
        QFETCH(QString, level);
        QFETCH(qint64, badge);
        QFETCH(int, notified);
        // The feature level, the unread messages and the mention belong to what the server reports
        // at registration, so they are set before startFollowing(). The badge of 2 checked below
        // is that starting point: both messages count before anything is changed.
        if (featureLevel > 0) f->chat.setFeatureLevel(featureLevel);
        f->chat.addUnreadStream(games, QStringLiteral("Lobby"), {500, 501});
        f->chat.addMentions({500});
        startFollowing();
        const ChannelNarrow lobby{games, QStringLiteral("games"), QStringLiteral("Lobby")};
        QCOMPARE(f->state->badgeIn(lobby), 2);
        QTRY_COMPARE(f->chat.heldPolls(), 1);

        WebApp web(*f);
        if (change == "mute") web.settings({setting(games, "is_muted", true)});
        // Both kinds of notification are turned off, in one request, to bring the channel from
        // "all" to "mentions". Each arrives as a setting of its own, and the level has to follow
        // from them together.
        if (change == "mentions") {
            web.settings({setting(games, "desktop_notifications", false),
                          setting(games, "push_notifications", false)});
        }
        if (change == "colour") {
            web.settings({setting(games, "color", "#e79ab5"), setting(games, "pin_to_top", true)});
        }
        if (change == "leave") {
            f->chat.pushEvent(
                QJsonObject{{"type", "subscription"},
                            {"op", "remove"},
                            {"subscriptions",
                             QJsonArray{QJsonObject{{"name", "games"}, {"stream_id", games}}}}});
        }
        if (change == "archive") {
            // An archived channel is named both in "streams" and in "stream_ids". The result must
            // be the same as for a channel the member left.
            f->chat.pushEvent(
                QJsonObject{{"type", "stream"},
                            {"op", "delete"},
                            {"streams", QJsonArray{QJsonObject{{"stream_id", games}}}},
                            {"stream_ids", QJsonArray{games}}});
        }
        // A mention that comes while the member reads elsewhere (a server
        // sends none of a stream one is not in).
        if (!level.isEmpty()) {
            QJsonObject mention = messageEvent(502, ben, games, "games", "Lobby", f->nowSeconds());
            mention.insert("flags", QJsonArray{"mentioned"});
            f->chat.pushEvent(mention);
        }
        appliedSoFar();

        // Taken after the events are applied, so the reference is to the snapshot that is in use
        // now.
        const Snapshot& s = *f->state->snapshot;
        QCOMPARE(s.levels.value(games), level);
        QCOMPARE(s.streamIds.contains(QStringLiteral("games")), !level.isEmpty());
        QCOMPARE(f->state->badgeIn(lobby), badge);
        QCOMPARE(notificationsShown(), notified);
        // For a channel no longer subscribed a badge of 0 is not enough. Its unread messages and
        // mentions must be gone from the snapshot, or they would keep counting towards the
        // attention shown for the whole app.
        if (level.isEmpty()) {
            QVERIFY(!s.unread.contains(lobby.key()));
            QVERIFY(!s.mentions.contains(500));
            QCOMPARE(f->state->attention(), Attention());
        }
        if (change == "colour") {
            QCOMPARE(s.settings.value(games).color, QStringLiteral("#e79ab5"));
            QVERIFY(s.settings.value(games).pinToTop);
        }
    }

    // A stream joined or renamed elsewhere is known by its name at once.
    void joinedAndRenamedStreamsAreKnown() {
        // Private and muted, so that the settings can be told from the defaults after the channel
        // has been left, joined again and renamed.
        f->chat.addSubscription(40, QStringLiteral("Raids"), {me, ben},
                                ChatServerDouble::Sub{.inviteOnly = true, .isMuted = true});
        startFollowing();
        QTRY_COMPARE(f->chat.heldPolls(), 1);
        QVERIFY(f->state->snapshot->streamIds.contains(QStringLiteral("raids")));
        // Joined again elsewhere after leaving: as the server lists it, with its settings.
        f->chat.pushEvent(QJsonObject{
            {"type", "subscription"},
            {"op", "remove"},
            {"subscriptions", QJsonArray{QJsonObject{{"name", "Raids"}, {"stream_id", 40}}}}});
        // The entry comes from the double in the form the server lists it, with the settings given
        // above. They have to be taken from this event, as the removal before it has dropped the
        // channel.
        f->chat.pushEvent(QJsonObject{{"type", "subscription"},
                                      {"op", "add"},
                                      {"subscriptions", QJsonArray{f->chat.subscription(40)}}});
        // The old name stands in "name" and the new one in "value". Channels are looked up by name
        // in small letters, so "raids" has to disappear and "raid hall" to appear with the same id
        // 40.
        f->chat.pushEvent(QJsonObject{{"type", "stream"},
                                      {"op", "update"},
                                      {"stream_id", 40},
                                      {"name", "Raids"},
                                      {"property", "name"},
                                      {"value", "Raid Hall"}});
        appliedSoFar();
        const Snapshot& s = *f->state->snapshot;
        QCOMPARE(s.streamIds.value(QStringLiteral("raid hall")), 40);
        QVERIFY(!s.streamIds.contains(QStringLiteral("raids")));
        QVERIFY(s.inviteOnly.contains(40));
        QCOMPARE(s.levels.value(40), QStringLiteral("muted"));
        QCOMPARE(s.subscribers.value(40).ids(), (QList<qint64>{me, ben}));
    }

    void topicSettingsChangedElsewhereApplyLive_data() {
        QTest::addColumn<int>("featureLevel");
        QTest::addColumn<bool>("seededMuted");
        QTest::addColumn<QString>(
            "change");                  // visibility_policy, or "add"/"remove" of the legacy path
        QTest::addColumn<int>("kept");  // TopicVisibility
        QTest::newRow("muted") << 278 << false << "1" << int(TopicVisibility::muted);
        QTest::newRow("unmuted in a muted stream")
            << 278 << false << "2" << int(TopicVisibility::unmuted);
        QTest::newRow("followed") << 278 << false << "3" << int(TopicVisibility::followed);
        QTest::newRow("back to its stream's")
            << 278 << true << "0" << int(TopicVisibility::inherit);
        // The older server takes the change through another request, which knows just adding and
        // removing a mute. Adding must end as muted, and removing as inherit, the same state as
        // policy "0" gives on the newer one.
        QTest::newRow("muted on an older server")
            << 160 << false << "add" << int(TopicVisibility::muted);
        QTest::newRow("unmuted on an older server")
            << 160 << true << "remove" << int(TopicVisibility::inherit);
    }
    void topicSettingsChangedElsewhereApplyLive() {
        QFETCH(int, featureLevel);
        QFETCH(bool, seededMuted);
        QFETCH(QString, change);
        QFETCH(int, kept);
        f->chat.setFeatureLevel(featureLevel);
        // Policy 1 is a muted topic, as the check after the start confirms. The rows that end in
        // "inherit" need it, because an untouched topic has that value anyway and the test would
        // pass without doing anything.
        if (seededMuted) f->chat.setTopicVisibility(games, QStringLiteral("Raid"), 1);
        startFollowing();
        // Spelled in small letters while the server is told "Raid", so the lookup must not depend
        // on the spelling.
        const QString raid = ChannelNarrow{games, QString(), QStringLiteral("raid")}.key();
        QCOMPARE(f->state->snapshot->visibilityOf(raid),
                 seededMuted ? TopicVisibility::muted : TopicVisibility::inherit);
        QTRY_COMPARE(f->chat.heldPolls(), 1);

        WebApp web(*f);
        if (change == "add" || change == "remove") {
            web.post(QStringLiteral("/users/me/subscriptions/muted_topics"),
                     {{"stream_id", QString::number(games)}, {"topic", "Raid"}, {"op", change}},
                     QStringLiteral("PATCH"));
        } else {
            web.post(QStringLiteral("/user_topics"), {{"stream_id", QString::number(games)},
                                                      {"topic", "Raid"},
                                                      {"visibility_policy", change}});
        }
        appliedSoFar();
        QCOMPARE(int(f->state->snapshot->visibilityOf(raid)), kept);
    }

    // A large channel's members come in part where the server can send a
    // part. Fetching them all sends one request however many ask meanwhile;
    // changes of its subscribers heard while the answer is on its way, and
    // after, hold on the whole list. Older servers send every list whole.
    void largeChannelMembersAreFetchedWhole() {
        QFETCH_GLOBAL(int, level);
        // Decides what is expected in the whole test. The same steps run at both kinds of server,
        // and the final lists must agree; the difference is whether a request for the members is
        // needed to get there.
        const bool partial = level >= ZulipClient::partialSubscribersLevel;
        constexpr qint64 raids = 40;
        constexpr qint64 eve = 5;
        // Lists with three or more members are cut where the server can do so. The channel raids
        // has four and is cut to Ben, the one with a recent presence, while games has two and
        // comes whole.
        f->chat.setPartialFrom(3);
        f->chat.addUser(ben, QStringLiteral("Ben"), QStringLiteral("ben@example.net"));
        f->chat.addUser(cy, QStringLiteral("Cy"), QStringLiteral("cy@example.net"));
        f->chat.addUser(dee, QStringLiteral("Dee"), QStringLiteral("dee@example.net"));
        // Ben was about lately, the others not for weeks.
        f->chat.setPresence(ben, f->nowSeconds(), f->nowSeconds());
        f->chat.addSubscription(raids, QStringLiteral("raids"), {me, ben, cy, dee});
        startFollowing();
        QTRY_COMPARE(f->chat.heldPolls(), 1);
        const Snapshot& s = *f->state->snapshot;
        QCOMPARE(s.partialSubscribers, (partial ? QSet<qint64>{raids} : QSet<qint64>{}));
        QCOMPARE(s.subscribers.value(raids), (partial ? IdSet{ben} : IdSet{me, ben, cy, dee}));
        // Two members is no large channel.
        QCOMPARE(s.subscribers.value(games), (IdSet{me, ben}));

        const QString members = QStringLiteral("/api/v1/streams/40/members");
        // Holding the answer keeps the fetch open while the changes below arrive. Both calls are
        // made in that time, so the second has to join the first and must not send a request of
        // its own.
        f->chat.http().hold("GET", members);
        auto first = f->state->fetchMembers(raids);
        auto second = f->state->fetchMembers(raids);
        QCOMPARE(f->state->fetchingMembers.contains(raids), partial);
        if (partial) QTRY_COMPARE(f->chat.http().held("GET", members), 1);
        // The answer was made before these.
        const auto peers = [&](const char* op, qint64 who) {
            f->chat.pushEvent(QJsonObject{{"type", "subscription"},
                                          {"op", op},
                                          {"stream_ids", QJsonArray{raids}},
                                          {"user_ids", QJsonArray{who}}});
        };
        // The held answer still lists Cy and does not know user 5. Taken as it is, it would undo
        // both events, so they must be applied to it again: me, ben, cy and dee, without cy and
        // with 5, gives the list checked below.
        peers("peer_remove", cy);
        peers("peer_add", eve);
        appliedSoFar();
        f->chat.http().release("GET", members);
        await(first, f->clock);
        await(second, f->clock);
        QCOMPARE(f->chat.requestsTo("GET", QStringLiteral("/streams/40/members")).size(),
                 partial ? 1 : 0);
        QVERIFY(s.partialSubscribers.isEmpty());
        QVERIFY(f->state->fetchingMembers.isEmpty());
        QCOMPARE(s.subscribers.value(raids), (IdSet{me, ben, dee, eve}));

        // A change after the fetch goes into the complete list as usual. The call after it finds
        // the channel no longer partial and ends without a request, so the number of requests
        // stays at one.
        peers("peer_remove", dee);
        appliedSoFar();
        QCOMPARE(s.subscribers.value(raids), (IdSet{me, ben, eve}));
        // Whole now: asked again, nothing is sent.
        await(f->state->fetchMembers(raids), f->clock);
        QCOMPARE(f->chat.requestsTo("GET", QStringLiteral("/streams/40/members")).size(),
                 partial ? 1 : 0);
    }

    // A failed fetch leaves the part and says why until it is tried again.
    void failedMembersFetchIsTriedAgain() {
        QFETCH_GLOBAL(int, level);
        if (level < ZulipClient::partialSubscribersLevel)
            QSKIP("older servers send every member list whole");
        constexpr qint64 raids = 40;
        f->chat.setPartialFrom(3);
        f->chat.addSubscription(raids, QStringLiteral("raids"), {me, ben, cy});
        startFollowing();
        const QString members = QStringLiteral("/streams/40/members");
        // One canned error, used up by the first fetch. The second finds none and gets the
        // double's ordinary answer.
        f->chat.enqueue("GET", members, ChatServerDouble::error(500, QStringLiteral("Down")));
        await(f->state->fetchMembers(raids), f->clock);
        // The failure is recorded and the channel is no longer marked as being fetched, which is
        // what allows another try. It also stays marked as partial, so the short list is not taken
        // for the whole one. The successful try clears the failure and the mark.
        QVERIFY(f->state->membersFailed.contains(raids));
        QVERIFY(!f->state->fetchingMembers.contains(raids));
        QVERIFY(f->state->snapshot->partialSubscribers.contains(raids));
        await(f->state->fetchMembers(raids), f->clock);
        QVERIFY(f->state->membersFailed.isEmpty());
        QVERIFY(!f->state->snapshot->partialSubscribers.contains(raids));
        QCOMPARE(f->state->snapshot->subscribers.value(raids), (IdSet{me, ben, cy}));
    }

    void deactivatedPeopleLeaveTheLists_data() {
        QTest::addColumn<int>("featureLevel");
        QTest::newRow("said as no longer active") << 278;
        QTest::newRow("removed, older servers") << 200;
    }
    void deactivatedPeopleLeaveTheLists() {
        QFETCH(int, featureLevel);
        f->chat.setFeatureLevel(featureLevel);
        f->chat.addUser(ben, QStringLiteral("Ben"), QStringLiteral("ben@example.net"));
        f->chat.addUser(cy, QStringLiteral("Cy"), QStringLiteral("cy@example.net"));
        startFollowing();
        QTRY_COMPARE(f->chat.heldPolls(), 1);
        QVERIFY(f->state->snapshot->users.contains(ben));

        // The double announces this in the way of the feature level set above. The person has to
        // leave both the user list and the subscribers of the channel, and their name is then
        // shown as "Someone".
        f->chat.deactivateUser(ben);
        appliedSoFar();
        const Snapshot& s = *f->state->snapshot;
        QVERIFY(!s.users.contains(ben));
        QVERIFY(!s.subscribers.value(games).contains(ben));
        QCOMPARE(f->state->nameOf(ben), QStringLiteral("Someone"));

        // Back again, with what was known of them.
        const QJsonObject back =
            featureLevel >= 222
                ? QJsonObject{{"type", "realm_user"},
                              {"op", "update"},
                              {"person", QJsonObject{{"user_id", ben}, {"is_active", true}}}}
                : QJsonObject{
                      {"type", "realm_user"},
                      {"op", "add"},
                      {"person",
                       QJsonObject{{"user_id", ben}, {"is_active", true}, {"full_name", "Ben"}}}};
        // Neither form tells everything: the update has just the id and the active mark, and the
        // added person has a name but no address. Name and address are nevertheless expected
        // below, so what was known before the deactivation must have been kept.
        f->chat.pushEvent(back);
        // An address change comes as "new_email".
        f->chat.pushEvent(QJsonObject{
            {"type", "realm_user"},
            {"op", "update"},
            {"person", QJsonObject{{"user_id", cy}, {"new_email", "cy@elsewhere.example"}}}});
        appliedSoFar();
        QCOMPARE(f->state->nameOf(ben), QStringLiteral("Ben"));
        QCOMPARE(f->state->snapshot->users.value(ben).email, QStringLiteral("ben@example.net"));
        QCOMPARE(f->state->snapshot->users.value(cy).email, QStringLiteral("cy@elsewhere.example"));
    }

    // ---- Rate limits and refusals of the event queue --------------------------------------

    void rateLimitedPollWaitsAsAsked() {
        // Set before the loop starts, so its first poll is the one refused, with a request to wait
        // 45 s. That time takes the place of the usual first wait of 2 s, is kept to the
        // millisecond and is followed by exactly one poll.
        f->chat.rateLimit(1, 45, QStringLiteral("/events"));
        startFollowing();
        QTRY_COMPARE(f->sleeps().size(), 1);
        QCOMPARE(f->sleeps().last(), 45 * 1000);
        const int polls = f->polls();
        f->clock.advance(45 * 1000 - 1);
        drain(f->clock);
        QCOMPARE(f->polls(), polls);
        f->clock.advance(1);
        QTRY_COMPARE(f->chat.heldPolls(), 1);
        QCOMPARE(f->polls(), polls + 1);
    }

    void expiredQueueRegistrationBacksOff_data() {
        QTest::addColumn<bool>("rateLimited");
        QTest::addColumn<QList<qint64>>("waits");
        // When the server fails, the waits double. When it names a time itself, this time is used
        // again and again and does not grow, which the four equal waits of 40 s check.
        QTest::newRow("server in trouble") << false << QList<qint64>{2000, 4000, 8000, 16000};
        QTest::newRow("rate limited for 40 s") << true << QList<qint64>{40000, 40000, 40000, 40000};
    }
    void expiredQueueRegistrationBacksOff() {
        QFETCH(bool, rateLimited);
        QFETCH(QList<qint64>, waits);
        startFollowing();
        QTRY_COMPARE(f->chat.heldPolls(), 1);
        for (int i = 0; i < waits.size(); ++i) {
            if (!rateLimited) {
                f->chat.enqueue("POST", QStringLiteral("/register"),
                                ChatServerDouble::error(500, QStringLiteral("busy")));
            }
        }
        if (rateLimited) f->chat.rateLimit(int(waits.size()), 40, QStringLiteral("/register"));
        // The refusals are queued before the queue expires, because the loop registers again as
        // soon as its poll tells it so.
        f->chat.expireQueue();
        for (int i = 0; i < waits.size(); ++i) {
            // The column fetched above has the same name as the helper and hides it, so the helper
            // has to be called through this. It leaves out the request time-outs, which would
            // otherwise be counted between the back-offs.
            QTRY_COMPARE(this->waits().size(), i + 1);
            QCOMPARE(this->waits().last(), waits[i]);
            const int tried = registrations();
            f->clock.advance(waits[i] - 1);
            drain(f->clock);
            QCOMPARE(registrations(), tried);
            f->clock.advance(1);
            QTRY_VERIFY(registrations() > tried);
        }
        QTRY_COMPARE(f->state->snapshot->queueId, f->chat.queueId());
        QTRY_COMPARE(f->chat.heldPolls(), 1);
    }

    // A queue given up for an answer longer than the client takes is
    // registered again, but after the back-off of a failed poll, which grows
    // while every new queue answers as long.
    void overlongEventsRegisterAgainAfterTheBackOff() {
        // Announces a length one byte above the limit and then sends just the beginning of the
        // answer. The client has to give up on the announced length, since the rest never comes.
        // The handler stays in place, so each new queue meets the same answer.
        f->chat.http().handle("GET", QStringLiteral("/api/v1/events"), [](const ExchangePtr& ex) {
            ex->beginStream(200, {{"Content-Type", "application/json"},
                                  {"Content-Length", QByteArray::number(kEventsAnswerBytes + 1)}});
            ex->write(R"({"result":"success","events":[)");
        });
        startFollowing();
        const QString firstQueue = f->state->snapshot->queueId;
        const QList<qint64> waits = {2000, 4000, 8000, 16000, 32000};
        for (int i = 0; i < waits.size(); ++i) {
            QTRY_COMPARE(this->waits().size(), i + 1);
            QCOMPARE(this->waits().last(), waits[i]);
            // Unlike after an ordinary expiry, the registration itself succeeds here, so
            // registering at once would lead to an endless quick round of registering and giving
            // up. The wait must therefore come before it, and must go on doubling although the
            // registrations in between succeed.
            const int tried = registrations();
            f->clock.advance(waits[i] - 1);
            drain(f->clock);
            QCOMPARE(registrations(), tried);
            f->clock.advance(1);
            QTRY_COMPARE(registrations(), tried + 1);
        }
        QTRY_VERIFY(f->state->snapshot->queueId != firstQueue);
    }

    void refusedPollSignsOut_data() {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("keyKept");
        QTest::newRow("key regenerated elsewhere")
            << "regenerate"
            << "You were signed out: your sign-in key was changed or revoked on the chat server. "
               "Sign in again."
            << false;
        // The key is still good here and would work again once the account is active, so it is
        // kept. In the first row the key itself was replaced, and keeping it would lead to another
        // refusal.
        QTest::newRow("account deactivated")
            << "deactivate"
            << "Your account has been deactivated. Sign in again once it is active again." << true;
        QTest::newRow("organisation deactivated")
            << "realm"
            << "The chat server's organisation has been deactivated." << true;
        QTest::newRow("older server's 403")
            << "403"
            << "The chat server no longer lets this account in: Account is deactivated" << true;
    }
    void refusedPollSignsOut() {
        QFETCH(QString, refusal);
        QFETCH(QString, error);
        QFETCH(bool, keyKept);
        startFollowing();
        // startFollowing() bypasses the normal sign-in, so the phase is set by hand. The change to
        // signedOut can then be seen as an effect of the refusal.
        f->state->phase = Phase::ready;
        QTRY_COMPARE(f->chat.heldPolls(), 1);
        if (refusal == "regenerate") f->chat.regenerateKey(QStringLiteral("ana@example.net"));
        if (refusal == "deactivate") f->chat.deactivateUser(me);
        if (refusal == "realm") f->chat.deactivateRealm();
        if (refusal == "403") {
            f->chat.enqueue(
                "GET", QStringLiteral("/events"),
                HttpAnswer::json(
                    QJsonObject{{"result", "error"}, {"msg", "Account is deactivated"}}, 403));
        }
        // The poll that waits ends with its heartbeat; the next one is refused.
        f->clock.advance(ChatServerDouble::heartbeatMs);
        QTRY_COMPARE(f->state->phase, Phase::signedOut);
        QCOMPARE(f->state->error, std::optional<QString>(error));
        // The snapshot goes with the sign-out, whatever the reason. The stored address stays in
        // each case, while the key depends on the row.
        QVERIFY(!f->state->snapshot);
        QTRY_COMPARE(f->store->values.contains(QStringLiteral("api_key")), keyKept);
        QVERIFY(f->store->values.contains(QStringLiteral("email")));
        // Asking again would be refused again: the loop has stopped.
        const int polls = f->polls();
        // Ten minutes are far longer than the longest back-off, so a loop that had merely gone to
        // wait would have polled again by now.
        f->clock.advance(10 * 60 * 1000);
        drain(f->clock);
        QCOMPARE(f->polls(), polls);
    }

    // ---- Moves --------------------------------------------------------------------------

    void moveOfTheOpenTopic_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QList<qint64>>("moved");
        QTest::addColumn<bool>("follows");
        QTest::addColumn<bool>("oldListed");
        QTest::newRow("one message") << "change_one" << QList<qint64>{401} << false << true;
        // The view follows when later messages move too, although message 400 stays behind in
        // "Lobby" and keeps the old topic in the list. With a single moved message the view stays.
        // When the whole topic moves, nothing is left there and the old name goes.
        QTest::newRow("it and the later ones")
            << "change_later" << QList<qint64>{401} << true << true;
        QTest::newRow("the whole topic")
            << "change_all" << QList<qint64>{400, 401} << true << false;
    }
    void moveOfTheOpenTopic() {
        QFETCH(QString, mode);
        QFETCH(QList<qint64>, moved);
        QFETCH(bool, follows);
        QFETCH(bool, oldListed);
        f->chat.on("GET", QStringLiteral("/messages"),
                   ChatServerDouble::success({{"messages", QJsonArray()}}));
        startFollowing();
        QTRY_COMPARE(f->chat.heldPolls(), 1);
        f->state->narrow = ChannelNarrow{games, QStringLiteral("games"), QStringLiteral("Lobby")};
        f->state->messages.insert(lobbyKey(),
                                  {f->channelMessage(400, ben, games, QStringLiteral("Lobby")),
                                   f->channelMessage(401, ben, games, QStringLiteral("Lobby"))});
        f->state->topics.insert(games, {QStringLiteral("Lobby"), QStringLiteral("Raid")});
        // What the member writes there, and a page showing it.
        f->state->drafts.insert(lobbyKey(), QStringLiteral("gg"));
        // The edited message is 400, which the row "it and the later ones" does not move. The edit
        // still has to go with the view there, as it belongs to what the member is writing in the
        // open conversation.
        f->state->edits.insert(lobbyKey(),
                               {f->channelMessage(400, me, games, QStringLiteral("Lobby")), "ed"});
        QSignalSpy pagesTold(static_cast<AppState*>(f->state.get()), &AppState::conversationMoved);

        QJsonArray ids;
        for (qint64 id : moved) ids.append(id);
        f->chat.pushEvent(QJsonObject{{"type", "update_message"},
                                      {"user_id", ben},
                                      {"rendering_only", false},
                                      {"message_id", 401},
                                      {"message_ids", ids},
                                      {"flags", QJsonArray()},
                                      {"edit_timestamp", f->nowSeconds()},
                                      {"stream_id", games},
                                      {"orig_subject", "Lobby"},
                                      {"subject", "Boss"},
                                      {"propagate_mode", mode}});
        appliedSoFar();
        const QString boss = ChannelNarrow{games, QString(), QStringLiteral("Boss")}.key();
        QCOMPARE(f->state->narrow->key(), follows ? boss : lobbyKey());
        // The draft and the edit must be found under one key, that of the place now open.
        // Comparing the complete lists of keys also shows that no copy stays under the old one.
        const QString writtenIn = follows ? boss : lobbyKey();
        QCOMPARE(f->state->drafts.keys(), QStringList{writtenIn});
        QCOMPARE(f->state->edits.keys(), QStringList{writtenIn});
        QCOMPARE(f->state->edits.value(writtenIn).text, QStringLiteral("ed"));
        // The pages are told once, and just when the view follows; the second argument of the
        // signal is the new place, by which a page can find its conversation again.
        QCOMPARE(pagesTold.size(), follows ? 1 : 0);
        if (follows) QCOMPARE(pagesTold[0][1].value<Narrow>().key(), boss);
        const QStringList listed = f->state->topics.value(games);
        QCOMPARE(listed.contains(QStringLiteral("Lobby")), oldListed);
        QVERIFY(listed.contains(QStringLiteral("Boss")));
        // Followed, the new place is read afresh.
        if (follows) QTRY_COMPARE(f->chat.requestsTo("GET", QStringLiteral("/messages")).size(), 1);
    }

    void mutedTopicsAreReplaced() {
        Snapshot& s = f->fixture();
        s.mutedTopics = {QStringLiteral("s:10:old")};
        // The server names channels by name, and the snapshot keeps keys with the channel's id and
        // the topic in small letters: "Games" and "Raid Night" become "s:30:raid night". A channel
        // that is not known gives no key and is left out, and the old entry is gone because the
        // list is replaced and not added to.
        f->state->apply(MutedTopicsChanged{{{QStringLiteral("Games"), QStringLiteral("Raid Night")},
                                            {QStringLiteral("elsewhere"), QStringLiteral("x")},
                                            {QStringLiteral("staff"), QStringLiteral("Shift")}}});
        QCOMPARE(s.mutedTopics,
                 (QSet<QString>{QStringLiteral("s:30:raid night"), QStringLiteral("s:21:shift")}));
    }

    // ---- Typing -----------------------------------------------------------------------------

    void typingAndWhoIsTyping() {
        f->fixture();
        const Narrow withBen = DmNarrow({ben});
        const Narrow lobby = ChannelNarrow{games, "games", QStringLiteral("Lobby")};
        // For a direct conversation the recipients say where someone types, and the list includes
        // the member. The key is made without them, so {me, ben} is the conversation with Ben.
        const auto typing = [](qint64 who, bool started, const QList<qint64>& to) {
            return TypingChanged{who, started, true, 0, QString(), to};
        };
        f->state->apply(typing(ben, true, {me, ben}));
        f->state->apply(typing(me, true, {me, ben}));  // my own notice: nothing
        // Two spellings of the topic, and neither is the one asked for below. Both typers must
        // come out in the one conversation, in the order in which they began: Cy before Ben.
        f->state->apply(TypingChanged{cy, true, false, games, QStringLiteral("LOBBY"), {}});
        f->state->apply(TypingChanged{ben, true, false, games, QStringLiteral("lobby"), {}});
        f->state->apply(typing(cy, true, {me, ben, cy}));
        QCOMPARE(f->state->typersIn(withBen), QStringList{"Ben"});
        QCOMPARE(f->state->typersIn(lobby), (QStringList{"Cy", "Ben"}));
        QCOMPARE(f->state->typersIn(DmNarrow({ben, cy})), QStringList{"Cy"});

        // Starting again keeps one's place and renews the expiry.
        f->clock.advance(10000);
        f->state->apply(TypingChanged{cy, true, false, games, QStringLiteral("Lobby"), {}});
        QCOMPARE(f->state->typersIn(lobby), (QStringList{"Cy", "Ben"}));

        // Expiry 15 s after the notice: at that moment still shown, a moment
        // later gone, and the screens are told without a further event.
        QSignalSpy changed(f->state.get(), &AppState::changed);
        f->clock.advance(5000);
        QCOMPARE(f->state->typersIn(lobby), (QStringList{"Cy", "Ben"}));
        QCOMPARE(changed.count(), 0);
        // Now at 15.001 s. Ben's two notices and Cy's in the group end at the same moment and give
        // one notification together. The conversation with Ben has no typers left and its entry is
        // removed, not kept empty.
        f->clock.advance(1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(f->state->typersIn(lobby), QStringList{"Cy"});
        QCOMPARE(f->state->typersIn(withBen), QStringList());
        QVERIFY(!f->state->typing.contains(withBen.key()));
        // Now at 25.001 s, just past the renewed end of Cy's notice, which brings the second and
        // last notification.
        f->clock.advance(10000);
        QCOMPARE(changed.count(), 2);
        QVERIFY(f->state->typing.isEmpty());

        // A stop for someone who is not listed has nothing to remove and must not create an entry.
        f->state->apply(TypingChanged{cy, false, false, games, QStringLiteral("Lobby"), {}});
        QCOMPARE(f->state->typersIn(lobby), QStringList());
        QCOMPARE(f->state->typersIn(ChannelNarrow{staff, "staff", "quiet"}), QStringList());
    }

    void ownTypingNoticeAtMostEveryTenSeconds() {
        f->fixture();
        // Without an open conversation there is nobody to tell. The time must stay unset as well,
        // or the first real notice would be held back.
        f->state->noteTyping();  // nothing open
        QVERIFY(!f->state->lastTypingSent);
        f->state->narrow = DmNarrow({ben});
        f->clock.advance(1000);
        f->state->noteTyping();
        QCOMPARE(f->state->lastTypingSent, std::optional<qint64>(1000));
        // Typing on, never pausing as long as the server's stop wait.
        for (int i = 0; i < 3; ++i) {
            // The first notice went out at 1 s. Three steps of 3 s lead to 10 s, and 999 ms more
            // to 10.999 s, which is 9.999 s after it and still too early. The last millisecond
            // makes it exactly ten seconds, and the second notice goes out at 11 s.
            f->clock.advance(3000);
            f->state->noteTyping();
        }
        f->clock.advance(999);
        f->state->noteTyping();
        QCOMPARE(f->state->lastTypingSent, std::optional<qint64>(1000));
        f->clock.advance(1);
        f->state->noteTyping();
        QCOMPARE(f->state->lastTypingSent, std::optional<qint64>(11000));
        QTRY_COMPARE(f->chat.requestsTo("POST", QStringLiteral("/typing")).size(), 2);
        const HttpRecord sent = f->chat.requestsTo("POST", QStringLiteral("/typing")).first();
        QCOMPARE(sent.form().queryItemValue("op"), QStringLiteral("start"));
        // The name for a direct conversation depends on the server's level, so the expected word
        // comes from the global table and not from this test.
        QFETCH_GLOBAL(QString, directType);
        QCOMPARE(sent.form().queryItemValue("type"), directType);
    }

    // ---- Presence and names ---------------------------------------------------------------------

    void presence_data() {
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("known");
        QTest::addColumn<qint64>("activeAgo");  // -1: never
        QTest::addColumn<qint64>("idleAgo");    // -1: never
        QTest::addColumn<QString>("expected");
        QTest::newRow("in the app") << true << false << false << -1LL << -1LL << "active";
        QTest::newRow("playing") << false << true << false << -1LL << -1LL << "active";
        QTest::newRow("no presence") << false << false << false << -1LL << -1LL << "offline";
        QTest::newRow("both never") << false << false << true << -1LL << -1LL << "offline";
        QTest::newRow("both never, in the app")
            << true << false << true << -1LL << -1LL << "active";
        QTest::newRow("active 100 s ago") << false << false << true << 100LL << -1LL << "active";
        // The last moment that still counts is 140 s ago; at 141 s the person is offline. The same
        // limit holds for the idle time, as the last row checks.
        QTest::newRow("active 140 s ago") << false << false << true << 140LL << -1LL << "active";
        QTest::newRow("active 141 s ago") << false << false << true << 141LL << -1LL << "offline";
        // The newer of the two times decides and a tie goes to active. So active 100 s and idle 10
        // s ago gives "idle", the reverse gives "active", and 10 s for both gives "active".
        QTest::newRow("idle newer") << false << false << true << 100LL << 10LL << "idle";
        QTest::newRow("active newer") << false << false << true << 10LL << 100LL << "active";
        QTest::newRow("same time") << false << false << true << 10LL << 10LL << "active";
        QTest::newRow("idle 141 s ago") << false << false << true << -1LL << 141LL << "offline";
    }
    void presence() {
        QFETCH(bool, live);
        QFETCH(bool, playing);
        QFETCH(bool, known);
        QFETCH(qint64, activeAgo);
        QFETCH(qint64, idleAgo);
        QFETCH(QString, expected);
        Snapshot& s = f->fixture();
        // Being in the app or playing comes from live sources and not from the server's presence.
        // Either is enough for "active", even if the server has no entry or one with both times at
        // never.
        if (live) f->state->liveInApp.insert(ben);
        if (playing) f->state->liveGames.insert(ben, QStringLiteral("DayZ"));
        const qint64 now = f->nowSeconds();
        if (known) {
            // A negative age in the row stands for never and is stored as 0; otherwise the age is
            // taken from now, so 100 becomes a time 100 s ago.
            s.presences.insert(ben, Presence{activeAgo < 0 ? 0 : now - activeAgo,
                                             idleAgo < 0 ? 0 : now - idleAgo});
        }
        QCOMPARE(f->state->presenceOf(ben), expected);
    }

    void names() {
        // The first checks run before the fixture has given the state a snapshot. Names and
        // presence must have an answer then too: "Someone" and "offline", or "active" for one who
        // is live in the app.
        QCOMPARE(f->state->nameOf(ben), QStringLiteral("Someone"));
        QCOMPARE(f->state->presenceOf(ben), QStringLiteral("offline"));
        f->state->liveInApp.insert(ben);
        QCOMPARE(f->state->presenceOf(ben), QStringLiteral("active"));
        Snapshot& s = f->fixture();
        // A known person with an empty name must be shown like an unknown one, so that no blank
        // name appears.
        s.users[cy].fullName.clear();
        QCOMPARE(f->state->nameOf(ben), QStringLiteral("Ben"));
        QCOMPARE(f->state->nameOf(cy), QStringLiteral("Someone"));
        QCOMPARE(f->state->nameOf(77), QStringLiteral("Someone"));
    }

    void nothingAppliesWithoutASnapshot() {
        // fixture() is not called here, so the state has no snapshot. The cache entry exists on
        // purpose: a message for a cached conversation would normally be appended, so the list
        // staying empty shows that the event was dropped before it reached the caches.
        f->state->messages.insert(lobbyKey(), {});
        f->state->apply(arrived(f->channelMessage(5, ben, games, QStringLiteral("Lobby"))));
        f->state->apply(TypingChanged{ben, true, true, 0, QString(), {me, ben}});
        QVERIFY(f->state->messages.value(lobbyKey()).isEmpty());
        QVERIFY(f->state->topics.isEmpty());
        QVERIFY(f->state->typing.isEmpty());
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestAppStateEvents)

}  // namespace test_app_state_events

#include "test_app_state_events.moc"
