// The local network, in process, as the client's own backend reaches it.
#include "api/backend.h"
#include "api/zendrel_api.h"
#include "config.h"
#include "dev_network.h"
#include "dev_voice.h"
#include "support/await.h"
#include "support/call_room_double.h"
#include "support/memory_store.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"

#include <QHttpMultiPart>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

namespace test_devserver {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// The pointer leads into the list passed in, so callers keep the awaited events in a local for as
// long as they read the message. Null when no NewMessage event carries the id; an edit event for
// the same id does not count.
const Message* newMessage(const ZendrelEvents& events, qint64 id) {
    for (const ZendrelEvent& e : events) {
        if (const NewMessage* m = e.as<NewMessage>(); m && m->message.id == id) return &m->message;
    }
    return nullptr;
}

// Keeps the order of the list, so a comparison with the result checks the service's order as well
// as who is in it.
QList<qint64> idsOf(const QList<Friend>& people) {
    QList<qint64> out;
    for (const Friend& f : people) out.append(f.userId);
    return out;
}

}  // namespace

// Each test function builds its own clock and network, so nothing sent, starred or banned in one
// is there for the next. The clock is declared before the network and the members made with it and
// is therefore destroyed after them. As the Q_OBJECT class sits in a .cpp, its moc output has to
// be included at the end of the file.
class TestDevserver : public QObject {
    Q_OBJECT

    struct Member {
        RealBackend backend;
        // Null until signIn has run. events() is handed this same pointer at each poll, and a
        // further signIn puts a newly registered snapshot in its place.
        std::shared_ptr<Snapshot> snapshot;
        // Each member has a store of their own, so several can be signed in side by side in one
        // process. The one origin fills all three addresses of the config, so the local network
        // answers for every service the backend calls.
        Member(Clock& clock, const QString& origin)
            : backend(std::make_unique<MemoryStore>(), clock,
                      BackendConfig{origin, origin, origin}) {}
        // Signs in first and then starts the session, whose answer becomes the snapshot. Tests
        // call it a second time on the same member to register afresh and read what the server has
        // kept. The password defaults to the one the seeded people share; someone who signed up
        // passes their own.
        void signIn(const QString& email, const QString& password = dev::DevNetwork::password) {
            QVERIFY(await(backend.signIn(email, password)));
            snapshot = std::make_shared<Snapshot>(await(backend.start()));
        }
    };

private Q_SLOTS:
    // Names, ids and counts here are those of the small network's seed, so a change to the seeded
    // people, channels or messages has to be matched here.
    void seededRealmForEachMember() {
        TestClock clock;
        dev::DevNetwork net(clock);
        // Checked before anything else, since each later step reaches this server through its
        // origin.
        QVERIFY(net.listening());
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        QCOMPARE(ada.snapshot->me.fullName, QStringLiteral("Ada Lovelace"));
        QVERIFY(ada.snapshot->streamIds.contains("zendrel-gaming-network"));
        QVERIFY(ada.snapshot->streamIds.contains("brisko-industries"));
        // Ada is not in staff and Mira, signed in further down, is: the pair shows that the
        // register answer depends on who asks.
        QVERIFY(!ada.snapshot->streamIds.contains("staff"));
        // The nine include Ada herself: a member's own entry is among the users of their snapshot.
        QCOMPARE(ada.snapshot->users.size(), 9);
        QCOMPARE(ada.snapshot->mentions.size(), 1);
        QVERIFY(!ada.snapshot->dms.isEmpty());
        QVERIFY(!ada.snapshot->unread.isEmpty());
        // What the home screen shows: unread channels in both servers, a group
        // conversation among the direct ones, and who is around.
        const auto unreadIn = [&](qint64 stream) {
            // The colon after the number closes it: with "s:1" alone as the prefix, stream 1 would
            // also match the keys of streams 10 and 12. A key whose set of ids is empty does not
            // count as unread.
            const QString prefix = QStringLiteral("s:%1:").arg(stream);
            for (auto it = ada.snapshot->unread.cbegin(); it != ada.snapshot->unread.cend(); ++it) {
                if (it.key().startsWith(prefix) && !it->isEmpty()) return true;
            }
            return false;
        };
        QVERIFY(unreadIn(10));
        QVERIFY(unreadIn(12));
        bool group = false;
        // The ids of a conversation leave the member out, as in DmNarrow({3}) below for the talk
        // with one person. Two ids therefore mean a group of three.
        for (const DmConversation& c : ada.snapshot->dms) group |= c.narrow.userIds().size() == 2;
        QVERIFY(group);
        QVERIFY(ada.snapshot->unread.contains(DmNarrow({3}).key()));
        // One person with a presence and one without, so that neither an empty list nor one naming
        // everybody would pass.
        QVERIFY(ada.snapshot->presences.contains(3));
        QVERIFY(!ada.snapshot->presences.contains(5));

        // The same server answers as whoever signs in.
        Member mira(clock, net.origin());
        mira.signIn(QStringLiteral("mira@zendrel.test"));
        QCOMPARE(mira.snapshot->me.fullName, QStringLiteral("Mira Chen"));
        QVERIFY(mira.snapshot->streamIds.contains("staff"));

        // Topics newest first, and a conversation's history in order.
        const QStringList topics = await(ada.backend.streamTopics(12));
        QCOMPARE(topics.first(), QStringLiteral("clips"));
        QVERIFY(topics.contains("looking-for-group"));
        const Narrow general(ChannelNarrow{12, "zendrel-gaming-network", "general"});
        const QList<Message> history = await(ada.backend.messages(general));
        // Its newest page: the long history goes back further.
        QCOMPARE(history.size(), 50);
        QVERIFY(history[0].id < history[1].id);
        QVERIFY(history.last().content.contains("class=\"user-mention\""));
        // Passing the oldest id already held asks for the page before it. The check below wants
        // every older id to be strictly smaller, so the message asked from must not come twice.
        const QList<Message> older = await(ada.backend.messages(general, history.first().id));
        QCOMPARE(older.size(), 50);
        QVERIFY(older.last().id < history.first().id);
        // Counted in the server's own store, because a page of 50 shows only part of the long
        // history. Each test adds 0 or 1, so a message with both code and a reply link counts for
        // both.
        int code = 0, pictures = 0, replies = 0, reacted = 0, edited = 0;
        for (const auto& [id, m] : net.messages()) {
            if (m.streamId != 12 || m.topic != QLatin1String("general")) continue;
            code += m.rendered.contains("codehilite");
            pictures += m.rendered.contains("message_inline_image");
            replies += m.rendered.contains("/near/");
            reacted += !m.reactions.isEmpty();
            edited += m.editedAt.has_value();
        }
        // Lower bounds and not exact numbers, so the seeded history can grow without a change
        // here.
        QVERIFY(code > 5 && pictures > 5 && replies > 5 && reacted > 50 && edited > 20);

        // A wrong password is the server's refusal.
        Member stranger(clock, net.origin());
        // The type matters: a refusal by the chat server arrives as ZulipException, while the
        // service's own endpoints, such as sign-up, throw ZendrelApiException.
        QVERIFY_THROWS_EXCEPTION(
            ZulipException, await(stranger.backend.signIn(dev::DevNetwork::memberEmail, "nope")));
    }

    // A larger network around the seeded one, made the same on every start:
    // its people, channels, unread messages and long conversation reach the
    // member as the small network's do, and others keep talking at the rate asked.
    void largeNetworkAroundTheSeededOne() {
        TestClock clock;
        // By position: 400 more people, 30 more channels, 600 more unread messages, 900 messages
        // in the long conversation and 20 new messages a second. Each number is checked again
        // below.
        const dev::DevNetwork::Size size{400, 30, 600, 900, 20};
        dev::DevNetwork net(clock, 0, size);
        // Made with the same clock reading and size as the first, so any difference between the
        // two comes from how the messages are made.
        dev::DevNetwork again(clock, 0, size);
        // The member's answer made at the start opened their one queue.
        QCOMPARE(net.queueOf(1), QStringLiteral("1767225600:1"));
        // The sizes have to be equal before the loop runs: it stops at the end of the first map
        // only and moves through the second without a check of its own.
        QCOMPARE(net.messages().size(), again.messages().size());
        for (auto a = net.messages().cbegin(), b = again.messages().cbegin();
             a != net.messages().cend(); ++a, ++b) {
            QCOMPARE(a->second.raw, b->second.raw);
            QCOMPARE(a->second.senderId, b->second.senderId);
            QCOMPARE(a->second.topic, b->second.topic);
        }
        // The seeded network alone, as a base line. What follows is checked as a difference from
        // it, so the expectations hold when the seed itself changes.
        dev::DevNetwork small(clock);
        Member plain(clock, small.origin());
        plain.signIn(dev::DevNetwork::memberEmail);
        // Unread ids are kept per conversation, so the total is the sum over the sets.
        const auto unreadOf = [](const Snapshot& s) {
            qsizetype n = 0;
            for (const IdSet& ids : s.unread) n += ids.size();
            return n;
        };

        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        QCOMPARE(ada.snapshot->users.size(), plain.snapshot->users.size() + 400);
        QCOMPARE(ada.snapshot->streamIds.size(), plain.snapshot->streamIds.size() + 30);
        QCOMPARE(unreadOf(*ada.snapshot), unreadOf(*plain.snapshot) + 600);
        QCOMPARE(ada.snapshot->mentions.size(), plain.snapshot->mentions.size() + 2);
        // Its big channels come in part, as a server of today sends them, and
        // whole when asked for; the seeded few are whole everywhere.
        QVERIFY(plain.snapshot->partialSubscribers.isEmpty());
        QVERIFY(ada.snapshot->partialSubscribers.contains(12));
        // Everyone on the network is in channel 12. With the nine seeded people that makes 9 + 400
        // = 409, which the full member list must reach and the partial one in the snapshot must
        // stay under.
        const qsizetype everyone = plain.snapshot->users.size() + 400;
        QVERIFY(ada.snapshot->subscribers.value(12).size() < everyone);
        QCOMPARE(await(ada.backend.streamMembers(12)).size(), everyone);
        // One of the many signs in as any seeded person does.
        Member player(clock, net.origin());
        player.signIn(QStringLiteral("player400@zendrel.test"));
        QCOMPARE(player.snapshot->me.email, QStringLiteral("player400@zendrel.test"));

        // The long conversation pages back to its first message.
        const Narrow longOne(
            ChannelNarrow{12, "zendrel-gaming-network", dev::DevNetwork::longTopic});
        QList<Message> page = await(ada.backend.messages(longOne));
        qsizetype total = page.size();
        // A full page of 50 means there may be more; a shorter one ends the walk. With 900
        // messages there are 18 full pages, and the nineteenth request returns an empty one, so
        // first() is never called on an empty list. The number has to match the backend's page
        // size.
        while (page.size() == 50) {
            page = await(ada.backend.messages(longOne, page.first().id));
            total += page.size();
        }
        // An exact total: a page that repeated its anchor would give more, and one that skipped a
        // message would give less.
        QCOMPARE(total, 900);
        int code = 0, pictures = 0, reacted = 0;
        for (const auto& [id, m] : net.messages()) {
            if (m.topic != dev::DevNetwork::longTopic) continue;
            code += m.rendered.contains("codehilite");
            pictures += m.rendered.contains("message_inline_image");
            reacted += !m.reactions.isEmpty();
        }
        QVERIFY(code > 10 && pictures > 10 && reacted > 100);

        // Twenty messages a second from others, in the member's channels.
        const qsizetype before = net.messages().size();
        // New messages come with the test's clock: 1000 ms at 20 a second makes exactly 20. The
        // count before is taken right ahead of the step.
        clock.advance(1000);
        QCOMPARE(qsizetype(net.messages().size()), before + 20);
        int heard = 0;
        for (const ZendrelEvent& e : await(ada.backend.events(ada.snapshot))) {
            if (const NewMessage* m = e.as<NewMessage>()) {
                // The flags in an event are the reader's own, so this counts messages by others
                // that are unread for Ada. All 20 have to be heard, which they are only if each
                // went to a conversation she is in.
                heard += m->message.senderId != 1 && !m->message.flags.contains("read");
            }
        }
        QCOMPARE(heard, 20);
    }

    // A sign-in soon after the start takes the member's answer made then: with
    // what came to its queue since, they hold what a fresh answer gives. One
    // nobody came for in time is let go, its queue with it, and so is one whose
    // queue holds events the request would have had in another form.
    void answerMadeAheadCatchesUpThroughItsQueue() {
        TestClock clock;
        const dev::DevNetwork::Size size{200, 10, 300, 100, 20};
        dev::DevNetwork net(clock, 0, size);
        // Noted before anybody signs in. Comparing a snapshot's queue with this id tells whether
        // the sign-in was given the answer made at the start or a new one.
        const QString ahead = net.queueOf(1);
        QVERIFY(!ahead.isEmpty());
        // Twenty messages arrive between the start and the sign-in. The prepared answer does not
        // have them; they wait in its queue.
        clock.advance(1000);

        Member early(clock, net.origin());
        early.signIn(dev::DevNetwork::memberEmail);
        QCOMPARE(early.snapshot->queueId, ahead);
        Member fresh(clock, net.origin());
        fresh.signIn(dev::DevNetwork::memberEmail);
        // The prepared answer is handed out once. The second sign-in by the same member gets a
        // queue of its own and an answer that already counts the new messages.
        QVERIFY(fresh.snapshot->queueId != ahead);

        // Flattened to one set of ids, so that two snapshots compare equal whatever conversations
        // and order the ids came in.
        const auto unreadIds = [](const Snapshot& s) {
            QSet<qint64> ids;
            for (const IdSet& some : s.unread) ids.unite(QSet<qint64>(some.begin(), some.end()));
            return ids;
        };
        // Starts from the unread ids of the prepared answer and adds the unread messages from its
        // queue. The result has to equal what the fresh answer says, with no message lost and none
        // added.
        QSet<qint64> caughtUp = unreadIds(*early.snapshot);
        int heard = 0;
        for (const ZendrelEvent& e : await(early.backend.events(early.snapshot))) {
            const NewMessage* m = e.as<NewMessage>();
            if (!m) continue;
            ++heard;
            if (!m->message.flags.contains("read")) caughtUp.insert(m->message.id);
        }
        // One second at 20 messages a second, all of them through the queue.
        QCOMPARE(heard, 20);
        QCOMPARE(caughtUp, unreadIds(*fresh.snapshot));
        QCOMPARE(early.snapshot->users.size(), fresh.snapshot->users.size());
        QCOMPARE(early.snapshot->streamIds, fresh.snapshot->streamIds);
        // The seeded people's presences are as of the sign-in, not of the start.
        QVERIFY(!early.snapshot->presences.isEmpty());
        QCOMPARE(early.snapshot->presences, fresh.snapshot->presences);

        dev::DevNetwork late(clock, 0, size);
        const QString stale = late.queueOf(1);
        // One second longer than a prepared answer is kept, so the sign-in below has to be
        // answered anew.
        clock.advance(dev::DevNetwork::aheadForMs + 1000);
        Member waited(clock, late.origin());
        waited.signIn(dev::DevNetwork::memberEmail);
        QVERIFY(waited.snapshot->queueId != stale);
        // The network now names the new queue as the member's, so the stale one is no longer
        // theirs.
        QCOMPARE(late.queueOf(1), waited.snapshot->queueId);

        dev::DevNetwork odd(clock, 0, size);
        const QString shaped = odd.queueOf(1);
        // The second argument puts the event into that one queue. New messages could be caught up
        // with, as above; a waiting delete_message makes the prepared answer unfit, so the sign-in
        // gets a new one and the old queue expires.
        odd.chat().pushEvent(
            QJsonObject{{"type", "delete_message"}, {"message_ids", QJsonArray{1}}}, shaped);
        Member later(clock, odd.origin());
        later.signIn(dev::DevNetwork::memberEmail);
        QVERIFY(later.snapshot->queueId != shaped);
        QVERIFY(odd.chat().expired(shaped));
    }

    // Both members register before anything is sent, so each has a queue open when the events are
    // made. One who signed in later would find the message in the history and not among the
    // events.
    void sentMessageComesBackThroughTheQueues() {
        TestClock clock;
        dev::DevNetwork net(clock);
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        Member mira(clock, net.origin());
        mira.signIn(QStringLiteral("mira@zendrel.test"));

        const Narrow general(ChannelNarrow{12, "zendrel-gaming-network", "general"});
        // The id in the answer to the send is what ties the request to its event in both queues.
        const qint64 id = await(ada.backend.send(general, "hello **there**"));
        const ZendrelEvents mine = await(ada.backend.events(ada.snapshot));
        const Message* echoed = newMessage(mine, id);
        QVERIFY(echoed);
        QCOMPARE(echoed->content, QStringLiteral("<p>hello <strong>there</strong></p>"));
        QCOMPARE(echoed->topic, QStringLiteral("general"));
        QVERIFY(echoed->flags.contains("read"));
        const ZendrelEvents miraSaw = await(mira.backend.events(mira.snapshot));
        const Message* theirs = newMessage(miraSaw, id);
        QVERIFY(theirs);
        // The same message carries different flags for each reader: it is read at once for its
        // sender and unread for the other person.
        QVERIFY(!theirs->flags.contains("read"));
        QCOMPARE(await(mira.backend.messages(general)).last().id, id);

        // A direct message reaches its two people; a reply quote renders as one.
        const Narrow toMira(DmNarrow({1, 3}));
        // The quoted line links to the message sent above, so its rendered link can be checked
        // with the same id. The blank line ends the quote and keeps "thanks" out of it.
        const QString reply =
            QStringLiteral("> [⮌ Mira Chen](/#narrow/near/%1): hi\n\nthanks").arg(id);
        const qint64 dm = await(ada.backend.send(toMira, reply));
        const ZendrelEvents direct = await(mira.backend.events(mira.snapshot));
        const Message* got = newMessage(direct, dm);
        QVERIFY(got);
        // Only the start is compared: the quote has to open the message and the link has to hold
        // the id. On a mismatch the whole rendering is printed.
        QVERIFY2(got->content.startsWith(
                     QStringLiteral(
                         "<blockquote>\n<p><a href=\"/#narrow/near/%1\">⮌ Mira Chen</a>: hi")
                         .arg(id)),
                 qPrintable(got->content));

        // Read marks go back to the reader's own queue.
        await(mira.backend.markRead({id, dm}));
        // Both ids are marked in one request; the direct message is the one looked for in the
        // event that comes back to Mira herself.
        bool read = false;
        for (const ZendrelEvent& e : await(mira.backend.events(mira.snapshot))) {
            if (const MessagesRead* r = e.as<MessagesRead>()) read = r->ids.contains(dm);
        }
        QVERIFY(read);

        // The server's checks, as its answers.
        QVERIFY_THROWS_EXCEPTION(ZulipException, await(ada.backend.send(general, "   ")));
        // The channel exists, but Ada is not in it, so the refusal is about her and not about an
        // unknown name.
        const Narrow staff(ChannelNarrow{11, "staff", "staff"});
        QVERIFY_THROWS_EXCEPTION(ZulipException, await(ada.backend.send(staff, "let me in")));
    }

    // Search and pins answer from the store: keyword terms in any order, in the
    // text or the topic, within a conversation or everywhere; pins are the
    // member's starred messages. Both answer the newest 50, oldest first.
    void searchAndPinsAnswerFromTheStore() {
        TestClock clock;
        dev::DevNetwork net(clock);
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        const Narrow general(ChannelNarrow{12, "zendrel-gaming-network", "general"});
        // With no conversation given, the search covers everything the member can read.
        const std::optional<Narrow> everywhere;
        // Turns an empty query into no query at all, so that asking for pins sends no search
        // words. With starred set, only the member's starred messages are wanted.
        const auto find = [&](const std::optional<Narrow>& where, const QString& query,
                              bool starred = false) {
            const std::optional<QString> words =
                query.isEmpty() ? std::nullopt : std::optional<QString>(query);
            return await(ada.backend.find(where, words, starred));
        };
        const auto contents = [](const QList<Message>& found) {
            QStringList out;
            for (const Message& m : found) out << m.content;
            return out;
        };

        // Words in the other order and in capitals still have to find "Map seed", since separate
        // terms match in any order and any case.
        const QList<Message> seeds = find(general, "SEED map");
        QVERIFY(!seeds.isEmpty());
        for (const QString& c : contents(seeds)) QVERIFY2(c.contains("Map seed"), qPrintable(c));
        // Inside quotes the words are one phrase and their order counts: "seed map" finds nothing,
        // while "map seed" finds as many messages as the loose terms did.
        QCOMPARE(find(general, "\"seed map\"").size(), 0);
        QCOMPARE(find(general, "\"map seed\"").size(), seeds.size());
        // A term may be the topic; outside the conversation the same words are found too.
        const QList<Message> season = find(everywhere, "announcements Friday");
        QCOMPARE(season.size(), 1);
        QVERIFY(season[0].content.contains("Season three"));
        QVERIFY(find(general, "announcements Friday").isEmpty());

        // Many matches: the newest 50, oldest first.
        const QList<Message> many = find(general, "the");
        QCOMPARE(many.size(), 50);
        QVERIFY(std::is_sorted(many.cbegin(), many.cend(),
                               [](const Message& a, const Message& b) { return a.id < b.id; }));
        // The newest match is worked out from the server's store, by the same word without regard
        // to case. A search that returned 50 matches from the old end would pass the size and
        // order checks above but fail this one.
        qint64 newest = 0;
        for (const auto& [id, m] : net.messages()) {
            if (m.streamId == 12 && m.topic == "general" &&
                m.raw.contains("the", Qt::CaseInsensitive))
                newest = std::max(newest, id);
        }
        QCOMPARE(many.last().id, newest);

        // Pins: the seeded ones, then one more once starred; only the member's own stars count.
        const QList<Message> pinned = find(general, QString(), true);
        QVERIFY(!pinned.isEmpty());
        for (const Message& m : pinned) QVERIFY(m.starred());
        // Taken from the search result and checked to be unstarred first: starring a message that
        // was pinned already would leave the count as it was.
        const qint64 extra = many.first().id;
        QVERIFY(!many.first().starred());
        await(ada.backend.star(extra, true));
        const QList<Message> after = find(general, QString(), true);
        // One more than before holds only while the pins fit into a page of 50.
        QCOMPARE(after.size(), pinned.size() + 1);
        bool listed = false;
        for (const Message& m : after) listed |= m.id == extra;
        QVERIFY(listed);
        Member mira(clock, net.origin());
        mira.signIn(QStringLiteral("mira@zendrel.test"));
        // Mira asks about the same conversation and gets nothing, so Ada's stars do not leak into
        // another member's pins.
        QVERIFY(await(mira.backend.find(general, std::nullopt, true)).isEmpty());
    }

    // The first call, without a code, yields a verification id; a second one with that id and the
    // code makes the account. Both calls take the whole form, so name and password are sent each
    // time.
    void signUpInTwoStagesMakesAnAccount() {
        TestClock clock;
        dev::DevNetwork net(clock);
        // Has to listen before the first sign-up call, because the code is announced only through
        // this signal and the test reads it from there.
        QSignalSpy said(&net, &dev::DevNetwork::said);
        QNetworkAccessManager http;
        const QString origin = net.origin();
        const SignupInfo info = await(ZendrelApi::signupInfo(http, clock, origin));
        QVERIFY(info.enabled);
        QVERIFY(!info.inviteRequired);
        // A register before the sign-up, whose people's JSON the network keeps.
        Member early(clock, origin);
        early.signIn(QStringLiteral("ada@zendrel.test"));

        const std::optional<QString> none;
        const SignupResult first = await(ZendrelApi::signUp(
            http, clock, origin, none, " New@Zendrel.test", "New Person", "", "long-enough", none));
        QVERIFY(first.verificationId);
        // The address was typed with a blank in front and capitals. The service answers with it
        // trimmed and in lower case, the form the later steps use.
        QCOMPARE(first.email, QStringLiteral("new@zendrel.test"));
        QCOMPARE(said.size(), 1);
        const QString line = said.first().first().toString();
        QVERIFY2(line.startsWith("sign-up code for new@zendrel.test: "), qPrintable(line));
        // The code is the last six characters of the announced line.
        const QString code = line.right(6);

        // Picks a code sure to differ from the real one: all zeros, or all ones in the rare case
        // that the real one is all zeros.
        const std::optional<QString> wrong =
            QStringLiteral("000000") == code ? QStringLiteral("111111") : QStringLiteral("000000");
        const SignupResult again =
            await(ZendrelApi::signUp(http, clock, origin, wrong, "new@zendrel.test", "New Person",
                                     "", "long-enough", first.verificationId));
        // A wrong code is an answer and not an exception. The verification id stays the same and a
        // message says what was wrong, so the person can try again with it.
        QCOMPARE(again.verificationId, first.verificationId);
        QVERIFY(!again.message.isEmpty());

        // Grouped as people copy it: 123456 is sent as 123-456, and the service takes it all the
        // same.
        const std::optional<QString> right = code.left(3) + "-" + code.mid(3);
        const SignupResult done =
            await(ZendrelApi::signUp(http, clock, origin, right, "new@zendrel.test", "New Person",
                                     "", "long-enough", first.verificationId));
        // No verification id in the answer means nothing is left to confirm and the account
        // exists.
        QVERIFY(!done.verificationId);
        Member fresh(clock, origin);
        // Signs in with the password chosen in the form, which shows that the sign-up stored it.
        // The newcomer is put into the gaming channel without joining it.
        fresh.signIn(QStringLiteral("new@zendrel.test"), QStringLiteral("long-enough"));
        QCOMPARE(fresh.snapshot->me.fullName, QStringLiteral("New Person"));
        QVERIFY(fresh.snapshot->streamIds.contains("zendrel-gaming-network"));
        const qint64 gaming = fresh.snapshot->streamIds.value("zendrel-gaming-network");
        QVERIFY(fresh.snapshot->subscribers.value(gaming).contains(fresh.snapshot->me.userId));
        // The kept people gave way to the table with the newcomer in it.
        const qint64 newcomer = fresh.snapshot->me.userId;
        QCOMPARE(fresh.snapshot->users.value(newcomer).fullName, QStringLiteral("New Person"));
        early.signIn(QStringLiteral("ada@zendrel.test"));
        QCOMPARE(early.snapshot->users.value(newcomer).fullName, QStringLiteral("New Person"));

        // Taken addresses and short passwords are the service's to refuse.
        QVERIFY_THROWS_EXCEPTION(
            ZendrelApiException,
            await(ZendrelApi::signUp(http, clock, origin, none, "ada@zendrel.test", "Ada", "",
                                     "long-enough", none)));
        QVERIFY_THROWS_EXCEPTION(
            ZendrelApiException,
            await(ZendrelApi::signUp(http, clock, origin, none, "x@zendrel.test", "X", "", "short",
                                     none)));
    }

    // Walks through the services beside the chat as a newly signed-in member uses them: layout,
    // friends, games, rules and voice rooms, all from the seed.
    void accountAndVoiceServices() {
        TestClock clock;
        dev::DevNetwork net(clock);
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);

        // The layout is optional, so its presence is checked before its categories are read.
        const std::optional<ChannelLayout> layout = await(ada.backend.layout(servers[1]));
        QVERIFY(layout);
        QStringList categories;
        for (const ChannelCategory& c : layout->categories) categories << c.name;
        QCOMPARE(categories,
                 (QStringList{"Text Channels", "Vanilla SMP", "Skyblock", "Mini-Games"}));
        QCOMPARE(layout->channels.size(), 4 + 9);

        const FriendLists friends = await(ada.backend.friends());
        // The four lists do not overlap, and friendRequestsGoBothWays starts from the same state:
        // 7 has asked Ada, 8 was asked by her and 9 is blocked.
        QCOMPARE(idsOf(friends.friends), (QList<qint64>{3, 4, 6}));
        QCOMPARE(friends.friends.first().fullName, QStringLiteral("Mira Chen"));
        QCOMPARE(idsOf(friends.incoming), QList<qint64>{7});
        QCOMPARE(idsOf(friends.outgoing), QList<qint64>{8});
        QCOMPARE(idsOf(friends.blocked), QList<qint64>{9});
        const QList<FriendPlaying> playing = await(ada.backend.friendsPlaying());
        QCOMPARE(playing.size(), 2);
        QCOMPARE(playing.last().label, QStringLiteral("The Isle #1"));
        QVERIFY(!await(ada.backend.rules()).pending);

        const auto rooms = await(ada.backend.voiceRooms());
        // The rooms are picked by their place from here on: number 1 has a limit of four and a
        // server-muted person at the end of its list, and number 3 is Ada's own.
        QCOMPARE(rooms.first.size(), 4);
        QCOMPARE(rooms.first.first().participants.size(), 2);
        QCOMPARE(rooms.first[1].userLimit, std::optional<qint64>(4));
        QVERIFY(rooms.first[1].participants.last().serverMuted);
        // Ada keeps a room of her own, which she may edit; the others she may not.
        QVERIFY(rooms.first[3].isMine && rooms.first[3].canDelete);
        QVERIFY(!rooms.first[0].canDelete);
        // The same change goes to her own room and to one that is not hers, so the refusal of the
        // second can only be about the room and not about the fields.
        QJsonObject change{{"title", "Bench"}, {"category", QJsonValue()}, {"user_limit", 3}};
        await(ada.backend.editVoiceRoom(rooms.first[3].room, change));
        QVERIFY_THROWS_EXCEPTION(ZendrelApiException,
                                 await(ada.backend.editVoiceRoom(rooms.first[0].room, change)));
        // Setting the status is open to Ada even in room 0, where the edit was just refused.
        await(ada.backend.setVoiceStatus(rooms.first[0].room, "bring snacks"));
        const auto edited = await(ada.backend.voiceRooms());
        QCOMPARE(edited.first[3].label(), QStringLiteral("Bench"));
        QCOMPARE(edited.first[3].userLimit, std::optional<qint64>(3));
        QCOMPARE(edited.first[0].status, std::optional<QString>("bring snacks"));
        const LivekitToken token = await(ada.backend.livekitToken("zendrel-gaming-network-lounge"));
        // No call room was set on this network, so the answer comes without an error but says that
        // voice is not available. The next test sets one.
        QVERIFY(!token.available);
    }

    // With the loopback call room, a voice token is the room's own: its address,
    // and a token it accepts for the member in that room.
    void voiceTokensPointAtTheCallRoom() {
        CallRoomDouble room;
        // The room has to run before the network is told of it, as its address is known only then.
        QVERIFY2(room.start(), qPrintable(room.error()));
        TestClock clock;
        dev::DevNetwork net(clock);
        net.setCallRoom(room.url());
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        // Asked for with a capital letter. The answer and the token name the room in lower case,
        // so everyone who asks lands in the same room however they wrote it.
        const LivekitToken token = await(ada.backend.livekitToken("zendrel-gaming-network-Squad"));
        QVERIFY(token.available && token.livekit);
        QCOMPARE(token.url, std::optional<QString>(room.url()));
        const QString jwt = token.token.value_or(QString());
        QCOMPARE(token.room, std::optional<QString>("zendrel-gaming-network-squad"));
        QVERIFY(!token.serverMuted);
        // Who and where the token says, signed so that the room lets the member in.
        const QList<QByteArray> parts = jwt.toLatin1().split('.');
        QCOMPARE(parts.size(), 3);
        const QJsonObject claims =
            QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding))
                .object();
        // The identity is "zulip-" and the member's user id, here 1.
        QCOMPARE(claims.value("sub").toString(), QStringLiteral("zulip-1"));
        QCOMPARE(claims.value("name").toString(), QStringLiteral("Ada Lovelace"));
        // The room the token opens is inside the claims, so it cannot be changed without breaking
        // the signature.
        QCOMPARE(claims.value("video").toObject().value("room").toString(),
                 QStringLiteral("zendrel-gaming-network-squad"));
        QNetworkAccessManager http;
        // Asks the room itself whether it would take the token and returns only the HTTP status.
        // If no answer comes within 20 seconds the status reads as 0, which matches neither
        // expected value.
        const auto validate = [&](const QString& jwt) {
            // The room's address is a WebSocket one, while the check is a plain GET on the same
            // host and port, so the scheme is swapped.
            QUrl url(room.url().replace(QStringLiteral("ws://"), QStringLiteral("http://")) +
                     QStringLiteral("/rtc/validate"));
            url.setQuery(QStringLiteral("access_token=") + jwt);
            QNetworkReply* reply = http.get(QNetworkRequest(url));
            waitFor([&] { return reply->isFinished(); }, 20000);
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            reply->deleteLater();
            return status;
        };
        QCOMPARE(validate(jwt), 200);
        // A changed signature: a character inside it, since the last one carries bits that
        // decoding drops.
        QString forged = jwt;
        const qsizetype at = forged.size() - 10;
        // The character becomes A, or B if it was A already, so it changes in either case and
        // still belongs to the base64url alphabet. The token stays well formed and only its
        // signature is wrong.
        forged[at] = forged.at(at) == u'A' ? u'B' : u'A';
        QCOMPARE(validate(forged), 401);
        // A room name no room could have is refused.
        QVERIFY_THROWS_EXCEPTION(ZendrelApiException, await(ada.backend.livekitToken("../x")));
    }

    // Who is in which room follows joins, heartbeats and leaves; someone whose
    // heartbeat stops is dropped.
    void voiceRoomsListWhoIsInThem() {
        TestClock clock;
        dev::DevNetwork net(clock);
        // Set only so that tokens are given out. The test opens no connection to this address.
        net.setCallRoom(QStringLiteral("ws://127.0.0.1:9"));
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        Member tomas(clock, net.origin());
        tomas.signIn(QStringLiteral("tomas@zendrel.test"));
        const QString lounge = QStringLiteral("zendrel-gaming-network-lounge");
        const QString workbench = QStringLiteral("zendrel-gaming-network-workbench");
        // The ids in a room as the given member sees them, in the service's order. An empty list
        // stands for a room with nobody in it, and also for one that is not listed.
        const auto peopleIn = [&](Member& who, const QString& slug) {
            QList<qint64> ids;
            for (const VoiceRoom& r : await(who.backend.voiceRooms()).first) {
                if (r.room != slug) continue;
                for (const VoiceParticipant& p : r.participants) ids.append(p.userId);
            }
            return ids;
        };
        QCOMPARE(peopleIn(tomas, lounge), QList<qint64>());
        // Asking for a token is what joins the room: there is no separate call for it, and Tomas
        // sees Ada there right after.
        await(ada.backend.livekitToken(lounge));
        QCOMPARE(peopleIn(tomas, lounge), QList<qint64>{1});
        await(tomas.backend.livekitToken(lounge));
        QCOMPARE(peopleIn(ada, lounge), (QList<qint64>{1, 4}));

        // Ada beats, Tomas goes silent and is dropped once the service stops waiting.
        clock.advance(60000);
        await(ada.backend.voiceHeartbeat(lounge));
        // Brings the clock to exactly silentMs after Tomas joined, and he is still listed: the
        // limit itself is allowed. One millisecond more drops him. Ada was last heard at 60000, so
        // for her the wait is a minute shorter and she stays.
        clock.advance(dev::DevVoice::silentMs - 60000);
        QCOMPARE(peopleIn(ada, lounge), (QList<qint64>{1, 4}));
        clock.advance(1);
        QCOMPARE(peopleIn(ada, lounge), QList<qint64>{1});
        // His next beat brings him back.
        await(tomas.backend.voiceHeartbeat(lounge));
        QCOMPARE(peopleIn(ada, lounge), (QList<qint64>{1, 4}));

        // Joining another room moves Ada there; leaving takes Tomas out.
        await(ada.backend.livekitToken(workbench));
        QCOMPARE(peopleIn(tomas, lounge), QList<qint64>{4});
        QCOMPARE(peopleIn(tomas, workbench), QList<qint64>{1});
        // The call names no room; the service knows which one the member is in.
        await(tomas.backend.voiceLeave());
        QCOMPARE(peopleIn(ada, lounge), QList<qint64>());
    }

    // A moderator's voice action reaches the member it is about as a live
    // event; members without staff rights are refused with the service's error.
    void voiceActionsReachTheMember() {
        TestClock clock;
        dev::DevNetwork net(clock);
        net.setCallRoom(QStringLiteral("ws://127.0.0.1:9"));
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        Member mira(clock, net.origin());
        mira.signIn(QStringLiteral("mira@zendrel.test"));
        const QString lounge = QStringLiteral("zendrel-gaming-network-lounge");
        const QString workbench = QStringLiteral("zendrel-gaming-network-workbench");
        // Ada has to be in a room for what follows: the last check of this test shows a disconnect
        // being refused for somebody who is in none.
        await(ada.backend.livekitToken(lounge));

        // Shared with the listener, which outlives this function until its
        // stream ends with the network.
        const auto events = std::make_shared<QList<RealtimeEvent>>();
        QList<RealtimeEvent>& heard = *events;
        // The stream and the list are parameters and not captures. A coroutine keeps its
        // parameters in its own frame, while captures live in the lambda object, a temporary that
        // is gone after this statement although the coroutine runs on.
        [](QCoro::AsyncGenerator<RealtimeEvent> stream,
           std::shared_ptr<QList<RealtimeEvent>> out) -> QCoro::Task<> {
            // Nobody awaits this task, so an exception that ends the stream has nowhere to go and
            // is dropped here.
            try {
                QCORO_FOREACH(const RealtimeEvent& e, stream) out->append(e);
            } catch (...) {
            }
        }(ada.backend.realtime(), events);
        // The first event shows that the stream is open, so no action is sent before the listener
        // is there. It also keeps the list from being empty when last() is called below.
        QVERIFY(waitFor([&] { return !heard.isEmpty(); }, clock));
        // Waits until the newest event is the wanted one. The whole object is compared, so an
        // extra or missing field counts as a difference too.
        const auto told = [&](const QJsonObject& want) {
            const bool came = waitFor(
                [&] {
                    return heard.last().name == QLatin1String("voice_action") &&
                           heard.last().value.toObject() == want;
                },
                clock);
            // On a failure the last event heard is printed, as the failed check alone would not
            // say what came in its place.
            if (!came)
                qWarning("heard %s", qPrintable(QJsonDocument(heard.last().value.toObject())
                                                    .toJson(QJsonDocument::Compact)));
            return came;
        };

        // Acts on member 1, Ada, and returns the service's error message, or an empty string when
        // the action was taken. Only the service's own exception is caught here.
        const auto act = [&](Member& who, const QString& action,
                             std::optional<QString> room = std::nullopt) -> QString {
            try {
                await(who.backend.voiceAct(1, action, room));
            } catch (const ZendrelApiException& e) {
                return e.message();
            }
            return {};
        };
        // Ada tries it on herself: being the target gives no right to act.
        QCOMPARE(act(ada, QStringLiteral("server_mute")),
                 QStringLiteral("You can't moderate voice channels."));
        QCOMPARE(act(mira, QStringLiteral("server_mute")), QString());
        QVERIFY(told({{"action", "server_mute"}, {"by", "Mira Chen"}}));
        // Held wherever Ada goes in that server: her next token says so.
        QVERIFY(await(ada.backend.livekitToken(workbench)).serverMuted);
        QCOMPARE(act(mira, QStringLiteral("server_unmute")), QString());
        QVERIFY(told({{"action", "server_unmute"}, {"by", "Mira Chen"}}));
        // Besides showing the mute lifted, this token puts Ada back into the lounge, so the move
        // to the workbench below really changes her room.
        QVERIFY(!await(ada.backend.livekitToken(lounge)).serverMuted);

        QCOMPARE(act(mira, QStringLiteral("move"), QStringLiteral("nowhere")),
                 QStringLiteral("No such room."));
        // Only to another room of the same server.
        QCOMPARE(act(mira, QStringLiteral("move"), QStringLiteral("brisko-industries-squad")),
                 QStringLiteral("No such room."));
        QCOMPARE(act(mira, QStringLiteral("move"), workbench), QString());
        // A move has to tell the client where to go, so its event carries the room and its title
        // beside the two fields the other actions have.
        QVERIFY(told({{"action", "move"},
                      {"by", "Mira Chen"},
                      {"room", workbench},
                      {"title", "Workbench"}}));
        QCOMPARE(act(mira, QStringLiteral("disconnect")), QString());
        QVERIFY(told({{"action", "disconnect"}, {"by", "Mira Chen"}}));
        // The first disconnect has already taken her out of the room on the service's side,
        // without any leave call from her client.
        QCOMPARE(act(mira, QStringLiteral("disconnect")),
                 QStringLiteral("They aren't in a voice channel."));
    }

    // "ring me" in a direct message makes the other person call back: a call
    // invite in the same conversation.
    void aSeededPersonRingsBack() {
        TestClock clock;
        dev::DevNetwork net(clock);
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        const Narrow toMira(DmNarrow({1, 3}));
        await(ada.backend.send(toMira, "ring me"));
        // Takes what the send itself caused out of the queue, so the next poll holds only what
        // comes afterwards.
        await(ada.backend.events(ada.snapshot));
        // The answer comes with the clock and not with the send; two seconds are enough for it.
        clock.advance(2000);
        const Message* invite = nullptr;
        // Kept in a local because invite points into it until the end of the test.
        const ZendrelEvents events = await(ada.backend.events(ada.snapshot));
        for (const ZendrelEvent& e : events) {
            if (const NewMessage* m = e.as<NewMessage>(); m && m->message.senderId == 3)
                invite = &m->message;
        }
        QVERIFY(invite);
        QCOMPARE(invite->dmIds, (QList<qint64>{1, 3}));
        // Built from the network's own host and port, so the link leads back to this server. What
        // follows "/call-" is left open.
        const QString link = QStringLiteral("<a href=\"https://") + QUrl(net.origin()).authority() +
                             QStringLiteral("/call-");
        QVERIFY2(invite->content.contains(link), qPrintable(invite->content));
        QVERIFY(invite->content.contains("you asked for it"));
    }

    // What a client learns only from a server that follows the published API.
    void answersAsARealServerDoes() {
        TestClock clock;
        dev::DevNetwork net(clock);
        // A bare client instead of the backend, so that each request can choose its own fields and
        // the answer can be read as the JSON the server sent.
        ZulipClient raw(net.origin(), dev::DevNetwork::memberEmail, QStringLiteral("dev-key-1"),
                        clock);
        // Registers as a client would, with a chosen list of event types. Without capabilities the
        // field is left out altogether, since a client that does not announce any sends none.
        const auto registerWith = [&](const QString& fetch, const QString& capabilities) {
            ZulipParams params{{QStringLiteral("fetch_event_types"), fetch}};
            if (!capabilities.isEmpty()) {
                params.append({QStringLiteral("client_capabilities"), capabilities});
            }
            const QString method = QStringLiteral("POST");
            const QString path = QStringLiteral("/register");
            return await(raw.call(method, path, params));
        };
        // Unread state only with the message and flag events asked for too.
        QVERIFY(!registerWith(R"(["unread_msgs","subscription"])", {}).contains("unread_msgs"));
        const QJsonObject full =
            registerWith(R"(["message","update_message_flags","unread_msgs","subscription",)"
                         R"("realm_user"])",
                         R"({"notification_settings_null":true})");
        QVERIFY(full.contains("unread_msgs"));
        // Presences were not among the types asked for, so they must not come unasked.
        QVERIFY(!full.contains("presences"));
        // The server's own settings come with the organisation's, the member's
        // own fields with the users, per-topic visibility alone once asked for.
        QVERIFY(!full.contains("event_queue_longpoll_timeout_seconds"));
        QCOMPARE(full.value("full_name").toString(), QStringLiteral("Ada Lovelace"));
        const QJsonObject realm = registerWith(R"(["realm","muted_topics","user_topic"])", {});
        QCOMPARE(realm.value("event_queue_longpoll_timeout_seconds").toInt(), 90);
        QCOMPARE(realm.value("server_typing_stopped_wait_period_milliseconds").toInt(), 5000);
        // The member's own fields belong to realm_user, which this request left out. The field's
        // name is also the failure message, so a failing run says which one came.
        for (const char* own : {"user_id", "email", "full_name", "is_admin", "role"})
            QVERIFY2(!realm.contains(own), own);
        QVERIFY(realm.contains("user_topics"));
        QVERIFY(!realm.contains("muted_topics"));
        QVERIFY(registerWith(R"(["muted_topics"])", {}).contains("muted_topics"));
        // "As the defaults" is null only for a client that can tell it from "off".
        const auto desktop = [](const QJsonObject& answer) {
            // The first subscription is enough for the comparison: its value is null for the
            // client that announced notification_settings_null and a plain boolean for the one
            // that did not.
            return answer.value("subscriptions")
                .toArray()
                .first()
                .toObject()
                .value("desktop_notifications");
        };
        QVERIFY(desktop(full).isNull());
        QVERIFY(desktop(registerWith(R"(["subscription"])", {})).isBool());
        // Seeded people have real roles, and their avatars load.
        QSet<int> roles;
        for (const QJsonValue& u : full.value("realm_users").toArray()) {
            roles.insert(u.toObject().value("role").toInt());
        }
        QCOMPARE(roles, (QSet<int>{100, 200, 300, 400}));
        QNetworkAccessManager http;
        const QString avatar =
            full.value("realm_users").toArray().at(2).toObject().value("avatar_url").toString();
        // The avatar address is a path without a host, so the origin goes in front of it.
        QNetworkReply* reply = http.get(QNetworkRequest(QUrl(net.origin() + avatar)));
        QTRY_VERIFY(reply->isFinished());
        // An image that cannot be decoded has a width of 0, so this fails on an error page as well
        // as on a broken picture.
        QVERIFY(QImage::fromData(reply->readAll(), "PNG").width() > 0);
        reply->deleteLater();

        // A method an endpoint does not take gets the real server's error.
        try {
            const QString method = QStringLiteral("POST");
            const QString path = QStringLiteral("/users/me/subscriptions/muted_topics");
            // Caught by hand because the status and the message are compared too. The QFAIL below
            // is reached only when the server took the call.
            await(raw.call(method, path, ZulipParams{}));
            QFAIL("a muted topic took POST");
        } catch (const ZulipException& e) {
            QCOMPARE(e.status(), std::optional<int>(405));
            QCOMPARE(e.message(), QStringLiteral("Method Not Allowed"));
        }
    }

    // What a third-party client library does first: the server's settings
    // without a key, and a password sign-in as a multipart form.
    void signsInAsOtherClientsDo() {
        TestClock clock;
        dev::DevNetwork net(clock);
        QNetworkAccessManager http;
        // Waits for a reply and returns its status and JSON body. deleteLater only marks the reply
        // for deletion when the event loop next runs, so reading it in the lines after is still
        // allowed.
        const auto finished = [](QNetworkReply* reply) {
            waitFor([reply] { return reply->isFinished(); });
            reply->deleteLater();
            return std::make_pair(
                reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                QJsonDocument::fromJson(reply->readAll()).object());
        };
        // Sent without an Authorization header: a client needs these settings before it has a key.
        const auto [status, settings] =
            finished(http.get(QNetworkRequest(QUrl(net.origin() + "/api/v1/server_settings"))));
        QCOMPARE(status, 200);
        QCOMPARE(settings.value("zulip_feature_level").toInt(), net.chat().featureLevel());
        // The newest level it speaks, so its presences come in the modern form.
        QCOMPARE(net.chat().featureLevel(), ChatServerDouble::simplifiedPresenceLevel);
        QVERIFY(settings.value("authentication_methods").toObject().value("password").toBool());

        auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto& [name, value] :
             {std::pair<QString, QString>{"username", dev::DevNetwork::memberEmail},
              {"password", dev::DevNetwork::password}}) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"%1\"").arg(name));
            part.setBody(value.toUtf8());
            form->append(part);
        }
        QNetworkReply* signIn =
            http.post(QNetworkRequest(QUrl(net.origin() + "/api/v1/fetch_api_key")), form);
        // The form has to live until it has been sent. As a child of the reply it does, and it is
        // deleted together with it.
        form->setParent(signIn);
        const auto [signInStatus, key] = finished(signIn);
        QCOMPARE(signInStatus, 200);
        QCOMPARE(key.value("api_key").toString(), QStringLiteral("dev-key-1"));
    }

    // A third-party client library's calls: form or multipart bodies, topics
    // under their legacy name, people by address, anchors and rendering as a
    // Zulip server answers them. Query strings and form bodies are written as
    // a browser's form writes them, blanks as "+".
    void answersOtherClientsAsZulipDoes() {
        TestClock clock;
        dev::DevNetwork net(clock);
        QNetworkAccessManager http;
        // Where the parameters travel: in the address, in a URL-encoded body or in a multipart
        // body. The server has to read them alike in all three.
        enum class Body { query, form, multipart };
        // One request as Ada, with the body form chosen by the caller; returns the status and the
        // JSON answer, also when the request is refused.
        const auto call = [&](const QByteArray& method, const QString& path,
                              const QList<std::pair<QString, QString>>& params, Body body) {
            QUrl url(net.origin() + QStringLiteral("/api/v1") + path);
            QUrlQuery query;
            for (const auto& [name, value] : params) {
                // Everything is percent-encoded except blanks, which then become "+". A real plus
                // is already "%2B" by then, so the two stay apart: "1+1 = 2, a+b" is sent as
                // "1%2B1+%3D+2%2C+a%2Bb".
                query.addQueryItem(
                    name, QString::fromUtf8(QUrl::toPercentEncoding(value, " ").replace(' ', '+')));
            }
            if (body == Body::query) url.setQuery(query);
            QNetworkRequest request(url);
            request.setRawHeader("Authorization", "Basic " + (dev::DevNetwork::memberEmail +
                                                              QStringLiteral(":dev-key-1"))
                                                                 .toUtf8()
                                                                 .toBase64());
            QNetworkReply* reply = nullptr;
            if (body == Body::multipart) {
                auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
                for (const auto& [name, value] : params) {
                    QHttpPart part;
                    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                                   QStringLiteral("form-data; name=\"%1\"").arg(name));
                    part.setBody(value.toUtf8());
                    form->append(part);
                }
                // sendCustomRequest takes any method, which PATCH with a multipart body needs. The
                // form is handed to the reply so that it lives as long as the sending does.
                reply = http.sendCustomRequest(request, method, form);
                form->setParent(reply);
            } else {
                // This header goes out for the query form too, with an empty body, so the server
                // must not look for the parameters in the body alone.
                request.setHeader(QNetworkRequest::ContentTypeHeader,
                                  "application/x-www-form-urlencoded");
                reply = http.sendCustomRequest(request, method,
                                               body == Body::form
                                                   ? query.toString(QUrl::FullyEncoded).toUtf8()
                                                   : QByteArray());
            }
            waitFor([reply] { return reply->isFinished(); });
            reply->deleteLater();
            return std::make_pair(
                reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                QJsonDocument::fromJson(reply->readAll()).object());
        };

        // A send that names its topic "subject".
        const auto [sent, sendAnswer] = call("POST", "/messages",
                                             {{"type", "stream"},
                                              {"to", "12"},
                                              {"subject", "old names"},
                                              {"content", "hello **there**"}},
                                             Body::form);
        QVERIFY2(sent == 200, qPrintable(sendAnswer.value("msg").toString()));
        // The id is used as text from here on, in paths and as the anchor.
        const QString id = QString::number(sendAnswer.value("id").toInteger());

        // Rendered unless the markdown is asked for.
        const auto [got, one] = call("GET", "/messages/" + id, {}, Body::query);
        QCOMPARE(got, 200);
        const QJsonObject message = one.value("message").toObject();
        QCOMPARE(message.value("content").toString(),
                 QStringLiteral("<p>hello <strong>there</strong></p>"));
        QCOMPARE(message.value("subject").toString(), QStringLiteral("old names"));
        const auto [gotRaw, raw] =
            call("GET", "/messages/" + id, {{"apply_markdown", "false"}}, Body::query);
        QCOMPARE(raw.value("message").toObject().value("content").toString(),
                 QStringLiteral("hello **there**"));

        // A page anchored at a message holds it, asked with none around it.
        const auto anchored = [&](const QString& anchor, const QString& include) {
            return call("GET", "/messages",
                        {{"anchor", anchor},
                         {"num_before", "0"},
                         {"num_after", "0"},
                         {"include_anchor", include}},
                        Body::query)
                .second;
        };
        const QJsonObject page = anchored(id, "true");
        QVERIFY(page.value("found_anchor").toBool());
        QCOMPARE(page.value("messages").toArray().size(), 1);
        QCOMPARE(page.value("messages").toArray().at(0).toObject().value("id").toInteger(),
                 id.toLongLong());
        // The message was just sent and nothing came after it, so a page that ends with it has
        // reached the newest.
        QCOMPARE(page.value("found_newest").toBool(), true);
        const QJsonObject without = anchored(id, "false");
        QVERIFY(!without.value("found_anchor").toBool());
        QVERIFY(without.value("messages").toArray().isEmpty());

        // A topic with blanks in a query's narrow is found.
        const QJsonArray inTopic =
            call("GET", "/messages",
                 {{"anchor", "newest"},
                  {"num_before", "5"},
                  {"num_after", "0"},
                  {"narrow", R"([{"operator":"stream","operand":12},)"
                             R"({"operator":"topic","operand":"old names"}])"}},
                 Body::query)
                .second.value("messages")
                .toArray();
        QCOMPARE(inTopic.size(), 1);
        QCOMPARE(inTopic.first().toObject().value("id").toInteger(), id.toLongLong());

        // An edit in any body or in the query changes the message, a "+" in
        // the query read as a blank and "%2B" as a plus; one that changes
        // nothing is refused.
        for (const auto& [body, text] : {std::pair<Body, QString>{Body::multipart, "edited"},
                                         {Body::query, "edited by zulip-js"},
                                         {Body::query, "1+1 = 2, a+b"},
                                         {Body::form, "edited in a form"}}) {
            // The edits follow one another on the same message, and each text differs from the one
            // before, as an edit that changes nothing would be refused. The raw text is read back
            // after each.
            const auto [edited, editAnswer] =
                call("PATCH", "/messages/" + id, {{"content", text}}, body);
            QCOMPARE(edited, 200);
            QCOMPARE(call("GET", "/messages/" + id, {{"apply_markdown", "false"}}, Body::query)
                         .second.value("message")
                         .toObject()
                         .value("content")
                         .toString(),
                     text);
        }
        // Without content or topic there is nothing to do; the server answers 400 and does not
        // report success.
        const auto [unchanged, refusal] = call("PATCH", "/messages/" + id, {}, Body::multipart);
        QCOMPARE(unchanged, 400);
        QCOMPARE(refusal.value("msg").toString(), QStringLiteral("Nothing to change"));

        // Direct messages by address, and typing to people by id, in either body.
        const auto [toMira, dmAnswer] =
            call("POST", "/messages",
                 {{"type", "direct"}, {"to", "mira@zendrel.test"}, {"content", "psst"}},
                 Body::multipart);
        QCOMPARE(toMira, 200);
        // Three ways to name the same conversation: the older operator with an address, the newer
        // one with a list of addresses, and the newer one with a list of ids.
        for (const char* narrow : {R"([{"operator":"pm-with","operand":"mira@zendrel.test"}])",
                                   R"([{"operator":"dm","operand":["mira@zendrel.test"]}])",
                                   R"([{"operator":"dm","operand":[3]}])"}) {
            const QJsonArray found = call("GET", "/messages",
                                          {{"anchor", "newest"},
                                           {"num_before", "5"},
                                           {"num_after", "0"},
                                           {"narrow", narrow}},
                                          Body::query)
                                         .second.value("messages")
                                         .toArray();
            QVERIFY2(!found.isEmpty(), narrow);
            // The page is anchored at the newest message and runs from old to new, so the message
            // just sent is the last one.
            QCOMPARE(found.last().toObject().value("id").toInteger(),
                     dmAnswer.value("id").toInteger());
        }
        // No type is sent here: typing goes to people when the request does not say otherwise.
        for (Body body : {Body::form, Body::multipart}) {
            const auto [typed, typingAnswer] =
                call("POST", "/typing", {{"op", "start"}, {"to", "[3]"}}, body);
            QVERIFY2(typed == 200, qPrintable(typingAnswer.value("msg").toString()));
        }
    }

    // A presence ping says active or idle; idle keeps the time the member was
    // last active; with the last change it has, a client hears only newer ones.
    void presenceAsARealServerKeepsIt() {
        TestClock clock;
        dev::DevNetwork net(clock);
        // Set explicitly, so that the answers take this level's form whatever level the network
        // starts with.
        net.chat().setFeatureLevel(ChatServerDouble::newestLevel);
        ZulipClient raw(net.origin(), dev::DevNetwork::memberEmail, QStringLiteral("dev-key-1"),
                        clock);
        const QString post = QStringLiteral("POST");
        const QString path = QStringLiteral("/users/me/presence");
        try {
            await(raw.call(post, path, ZulipParams{{"new_user_input", "true"}}));
            QFAIL("a ping without a status was taken");
        } catch (const ZulipException& e) {
            QCOMPARE(e.message(), QStringLiteral("Missing 'status' argument"));
        }
        // With -1 as the last change known, the client has nothing yet and hears the presences
        // there are. The number in the answer is what it passes the next time.
        const QJsonObject first = await(
            raw.call(post, path, ZulipParams{{"status", "active"}, {"last_update_id", "-1"}}));
        const qint64 since = first.value("presence_last_update_id").toInteger();
        QVERIFY(first.value("presences").toObject().contains("2"));
        // Presence times are in seconds and the clock counts milliseconds. Taken before the clock
        // moves, as the moment Ada was last active.
        const qint64 activeAt = clock.nowMs() / 1000;

        clock.advance(60 * 1000);
        // Person 5 changes after the first answer, which puts the change past the number kept in
        // since.
        net.chat().setPresence(5, activeAt, activeAt);
        const QJsonObject idle = await(
            raw.call(post, path,
                     ZulipParams{{"status", "idle"}, {"last_update_id", QString::number(since)}}));
        QVERIFY(idle.value("presence_last_update_id").toInteger() > since);
        const QJsonObject mine = idle.value("presences").toObject().value("1").toObject();
        // A minute later an idle ping moves only the idle time: active stays at activeAt while
        // idle becomes activeAt + 60.
        QCOMPARE(mine.value("active_timestamp").toInteger(), activeAt);
        QCOMPARE(mine.value("idle_timestamp").toInteger(), activeAt + 60);

        // Heard once, a change is not answered again.
        QVERIFY(idle.value("presences").toObject().contains("5"));
        const qint64 latest = idle.value("presence_last_update_id").toInteger();
        // Person 6 changes after latest was read and person 5 does not, so the next answer must
        // name the one and leave out the other.
        net.chat().setPresence(6, activeAt, activeAt);
        const QJsonObject later = await(
            raw.call(post, path,
                     ZulipParams{{"status", "idle"}, {"last_update_id", QString::number(latest)}}));
        QVERIFY(later.value("presences").toObject().contains("6"));
        QVERIFY(!later.value("presences").toObject().contains("5"));
    }

    // The forms a server takes depend on its feature level, as a real one's do.
    void requestFormsPerFeatureLevel_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("params");   // a JSON object of the form's fields
        QTest::addColumn<QString>("refusal");  // empty: taken
        // The two ends of the range of levels: a row run at both shows which form came in and
        // which one was dropped.
        const int oldest = ChatServerDouble::oldestLevel;
        const int newest = ChatServerDouble::newestLevel;
        // The fields the direct typing rows share, without the braces around them; each row adds
        // its type and closes the object.
        const QString dmTo = R"("to":"[3]","op":"start")";
        // These four rows cross the two names with the two levels: the newest level takes "direct"
        // and refuses "private", the oldest does the reverse. A server that took both everywhere
        // would hide a client sending the wrong one.
        QTest::newRow("typing direct, newest") << newest << "/typing"
                                               << "{\"type\":\"direct\"," + dmTo + "}"
                                               << "";
        QTest::newRow("typing direct, oldest") << oldest << "/typing"
                                               << "{\"type\":\"direct\"," + dmTo + "}"
                                               << "Invalid type";
        QTest::newRow("typing private, oldest") << oldest << "/typing"
                                                << "{\"type\":\"private\"," + dmTo + "}"
                                                << "";
        QTest::newRow("typing private, newest") << newest << "/typing"
                                                << "{\"type\":\"private\"," + dmTo + "}"
                                                << "Invalid type";
        QTest::newRow("typing without op") << newest << "/typing"
                                           << R"({"type":"direct","to":"[3]"})"
                                           << "Missing 'op' argument";
        QTest::newRow("typing with another op") << newest << "/typing"
                                                << R"({"type":"direct","to":"[3]","op":"go"})"
                                                << "Invalid op";
        // The newest level takes the channel as stream_id. The oldest does not know that field and
        // misses "to", where it expects the id in a list, as the row after next sends it.
        QTest::newRow("channel typing by stream_id, newest")
            << newest << "/typing"
            << R"({"type":"stream","op":"start","stream_id":"12","topic":"general"})"
            << "";
        QTest::newRow("channel typing by stream_id, oldest")
            << oldest << "/typing"
            << R"({"type":"stream","op":"start","stream_id":"12","topic":"general"})"
            << "Missing 'to' argument";
        QTest::newRow("channel typing by to, oldest")
            << oldest << "/typing"
            << R"({"type":"stream","op":"start","to":"[12]","topic":"general"})"
            << "";
        // Sending follows the same split as typing at the oldest level, but the refusal is worded
        // differently, so the texts cannot be shared.
        QTest::newRow("send direct, oldest") << oldest << "/messages"
                                             << R"({"type":"direct","to":"[3]","content":"hi"})"
                                             << "Invalid message type";
        QTest::newRow("send private, oldest") << oldest << "/messages"
                                              << R"({"type":"private","to":"[3]","content":"hi"})"
                                              << "";
        QTest::newRow("send direct, newest") << newest << "/messages"
                                             << R"({"type":"direct","to":"[3]","content":"hi"})"
                                             << "";
    }
    void requestFormsPerFeatureLevel() {
        QFETCH(int, level);
        QFETCH(QString, path);
        QFETCH(QString, params);
        QFETCH(QString, refusal);
        TestClock clock;
        dev::DevNetwork net(clock);
        // Set before the request is made, as it decides how the server reads the form.
        net.chat().setFeatureLevel(level);
        ZulipClient raw(net.origin(), dev::DevNetwork::memberEmail, QStringLiteral("dev-key-1"),
                        clock);
        ZulipParams form;
        const QJsonObject fields = QJsonDocument::fromJson(params.toUtf8()).object();
        // Each value is read as a string, and one that is not a string would be sent empty. That
        // is why the table writes ids in quotes, such as "12" and "[3]".
        for (auto it = fields.begin(); it != fields.end(); ++it)
            form.append({it.key(), it.value().toString()});
        const QString post = QStringLiteral("POST");
        try {
            await(raw.call(post, path, form));
            // Reached only when the server took the request, which is right only for rows without
            // a refusal.
            QVERIFY2(refusal.isEmpty(), "taken");
        } catch (const ZulipException& e) {
            // Also covers a row that should have been taken: its refusal is empty, so any message
            // from the server differs from it.
            QCOMPARE(e.message(), refusal);
            QCOMPARE(e.status(), 400);
        }
    }

    // The member's own subscriptions change live: joining and leaving a
    // channel, a channel made by joining a new name, one an administrator archives.
    void subscriptionsChangeLive() {
        TestClock clock;
        dev::DevNetwork net(clock);
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        Member mira(clock, net.origin());
        mira.signIn(QStringLiteral("mira@zendrel.test"));
        // Makes changes as Ada without going through her backend, whose queue then hears of them
        // as it would of a change made on another device.
        ZulipClient raw(net.origin(), dev::DevNetwork::memberEmail, QStringLiteral("dev-key-1"),
                        clock);
        // Tomas is an administrator here, which archiving a channel requires.
        ZulipClient admin(net.origin(), QStringLiteral("tomas@zendrel.test"),
                          QStringLiteral("dev-key-4"), clock);
        // Polls a member's queue once and names its subscription events in order, passing over
        // other kinds. Polling uses the events up, so each check sees only what came since the one
        // before.
        const auto kinds = [&](Member& m) {
            QStringList out;
            for (const ZendrelEvent& e : await(m.backend.events(m.snapshot))) {
                if (const SubscriptionsAdded* a = e.as<SubscriptionsAdded>())
                    out << QStringLiteral("added %1").arg(a->subscriptions.first().name);
                if (const SubscriptionsRemoved* r = e.as<SubscriptionsRemoved>())
                    out << QStringLiteral("removed %1").arg(r->streamIds.size());
                if (const SubscribersChanged* c = e.as<SubscribersChanged>())
                    out << QStringLiteral("peers %1").arg(c->added ? "+" : "-");
            }
            return out;
        };
        const QString post = QStringLiteral("POST");
        const QString del = QStringLiteral("DELETE");
        const QString subs = QStringLiteral("/users/me/subscriptions");
        const QJsonObject made = await(
            raw.call(post, subs, ZulipParams{{"subscriptions", R"([{"name":"speedruns"}])"}}));
        // The answer lists the channels under the person who was subscribed; there is one person,
        // so the first entry is theirs.
        QCOMPARE(made.value("subscribed").toObject().begin()->toArray().first().toString(),
                 QStringLiteral("speedruns"));
        QCOMPARE(kinds(ada), QStringList{"added speedruns"});
        // Joining the seeded channel with Mira in it: she hears of a new peer.
        await(raw.call(post, subs, ZulipParams{{"subscriptions", R"([{"name":"staff"}])"}}));
        QCOMPARE(kinds(ada), QStringList{"added staff"});
        // This is Mira's first poll since she signed in. It therefore also shows that making
        // speedruns, a channel she is not in, sent her none of these events.
        QCOMPARE(kinds(mira), QStringList{"peers +"});
        await(raw.call(del, subs, ZulipParams{{"subscriptions", R"(["staff"])"}}));
        QCOMPARE(kinds(ada), QStringList{"removed 1"});
        QCOMPARE(kinds(mira), QStringList{"peers -"});
        // A new registration shows that the server kept the changes and did not merely announce
        // them. It also brings the id of the channel made above.
        ada.signIn(dev::DevNetwork::memberEmail);
        QVERIFY(ada.snapshot->streamIds.contains("speedruns"));
        QVERIFY(!ada.snapshot->streamIds.contains("staff"));

        // Only an administrator archives a channel; everyone in it hears.
        const qint64 speedruns = ada.snapshot->streamIds.value("speedruns");
        const QString archive = QStringLiteral("/streams/%1").arg(speedruns);
        // Ada made the channel and still may not archive it: the right comes with the role.
        QVERIFY_THROWS_EXCEPTION(ZulipException, await(raw.call(del, archive)));
        await(admin.call(del, archive));
        QCOMPARE(kinds(ada), QStringList{"removed 1"});
        ada.signIn(dev::DevNetwork::memberEmail);
        QVERIFY(!ada.snapshot->streamIds.contains("speedruns"));
    }

    // An edit tells each reader their own flags: the one it now mentions hears so.
    void editTellsEachTheirOwnFlags() {
        TestClock clock;
        dev::DevNetwork net(clock);
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        Member mira(clock, net.origin());
        mira.signIn(QStringLiteral("mira@zendrel.test"));
        const Narrow general(ChannelNarrow{12, "zendrel-gaming-network", "general"});
        const qint64 id = await(ada.backend.send(general, "plain"));
        // Takes the new message out of Mira's queue, so the next poll starts with the edit.
        await(mira.backend.events(mira.snapshot));
        await(ada.backend.edit(id, "now for @**Mira Chen**"));
        // Stays unset when no edit of this message arrives, so a missing event fails differently
        // from one with no flags.
        std::optional<QStringList> flags;
        for (const ZendrelEvent& e : await(mira.backend.events(mira.snapshot))) {
            if (const MessageEdited* m = e.as<MessageEdited>(); m && m->messageId == id)
                flags = m->flags;
        }
        QVERIFY(flags);
        QVERIFY(flags->contains(QStringLiteral("mentioned")));
        for (const ZendrelEvent& e : await(ada.backend.events(ada.snapshot))) {
            if (const MessageEdited* m = e.as<MessageEdited>(); m && m->messageId == id)
                QVERIFY(!m->flags->contains(QStringLiteral("mentioned")));
        }
    }

    void sendsTheEventsARealServerSends() {
        TestClock clock;
        dev::DevNetwork net(clock);
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        Member mira(clock, net.origin());
        mira.signIn(QStringLiteral("mira@zendrel.test"));
        // Returns the events by value. The pointers that first() finds lead into that list, so
        // each result is given a name before it is searched.
        const auto eventsOf = [](Member& m) { return await(m.backend.events(m.snapshot)); };
        // The first event for which pick returns a pointer, or null when there is none. Events of
        // other kinds ahead of it are passed over.
        const auto first = [](const ZendrelEvents& events, auto pick) {
            for (const ZendrelEvent& e : events) {
                if (auto* found = pick(e)) return found;
            }
            // Both returns must have the same type for the lambda's result to be deduced, so the
            // null is written as the pointer type that pick returns. decltype does not evaluate
            // its operand, so first() is not called on an empty list here.
            return decltype(pick(events.first()))(nullptr);
        };

        // People who stay online stay online: the ping's answer says so. (Five
        // minutes: a queue nobody polls for ten is gone, as on a real server.)
        clock.advance(5 * 60 * 1000);
        const QJsonObject ping = await(ada.backend.pingPresence());
        const qint64 now = clock.nowMs() / 1000;
        const QHash<qint64, Presence> heard = presencesFrom(ping);
        // Nobody signed in as person 2 and five minutes have passed, yet their last activity is at
        // most 140 seconds old: the network keeps them active as the clock moves.
        QVERIFY(heard.value(2).activeTimestamp > now - 140);
        QCOMPARE(heard.value(1).activeTimestamp, now);
        // Ada was away five minutes: Mira hears she is back.
        const ZendrelEvents back = eventsOf(mira);
        const PresenceChanged* returned =
            first(back, [](const ZendrelEvent& e) { return e.as<PresenceChanged>(); });
        QVERIFY(returned);
        QCOMPARE(returned->presences.first().first, 1);

        // Marked unread: placed by the event, so the count comes back.
        const Narrow general(ChannelNarrow{12, "zendrel-gaming-network", "general"});
        const qint64 read = await(ada.backend.messages(general)).first().id;
        ZulipClient raw(net.origin(), dev::DevNetwork::memberEmail, QStringLiteral("dev-key-1"),
                        clock);
        const QString post = QStringLiteral("POST");
        const QString flags = QStringLiteral("/messages/flags");
        // Marking unread is the removal of the "read" flag; the ids go as a JSON list written as
        // text.
        const ZulipParams unread{{QStringLiteral("messages"), QStringLiteral("[%1]").arg(read)},
                                 {QStringLiteral("op"), QStringLiteral("remove")},
                                 {QStringLiteral("flag"), QStringLiteral("read")}};
        await(raw.call(post, flags, unread));
        const ZendrelEvents afterMarking = eventsOf(ada);
        const MessagesUnread* marked =
            first(afterMarking, [](const ZendrelEvent& e) { return e.as<MessagesUnread>(); });
        QVERIFY(marked);
        QCOMPARE(marked->messages.size(), 1);
        // The event itself says which channel and topic the message is in, so a client can count
        // it without having loaded the message.
        QVERIFY(marked->messages[0].known);
        QCOMPARE(marked->messages[0].streamId, 12);
        QCOMPARE(marked->messages[0].topic, QStringLiteral("general"));

        // A link's preview is a new rendering, not an edit; a topic move says
        // where the messages went.
        const qint64 linked = await(ada.backend.send(general, "see https://example.org/x"));
        const ZendrelEvents afterSending = eventsOf(mira);
        // The queue holds the new message first and then its second rendering with the preview, so
        // the search skips over the first event to reach the edit.
        const MessageEdited* preview =
            first(afterSending, [](const ZendrelEvent& e) { return e.as<MessageEdited>(); });
        QVERIFY(preview);
        QCOMPARE(preview->messageId, linked);
        QVERIFY(preview->renderingOnly);
        QVERIFY(preview->renderedContent->contains("example.org"));
        const QString patch = QStringLiteral("PATCH");
        const QString path = QStringLiteral("/messages/%1").arg(linked);
        const ZulipParams rename{{QStringLiteral("topic"), QStringLiteral("renamed")}};
        await(raw.call(patch, path, rename));
        // The preview was taken out by the poll before, so the first edit found now is the move.
        const ZendrelEvents afterMoving = eventsOf(mira);
        const MessageEdited* move =
            first(afterMoving, [](const ZendrelEvent& e) { return e.as<MessageEdited>(); });
        QVERIFY(move);
        QVERIFY(move->movedIds.contains(linked));
        QCOMPARE(move->fromTopic, QStringLiteral("general"));
        QCOMPARE(move->toTopic, QStringLiteral("renamed"));
        QCOMPARE(move->toStreamId, 12);
    }

    // A move names what to move; without a word on it the server moves the one message.
    void movesWhatItIsToldTo_data() {
        QTest::addColumn<QString>("mode");  // empty: not sent
        QTest::addColumn<int>("moved");     // of the three messages, from the second on
        QTest::addColumn<QString>("said");
        // An empty mode stands for a request without the field. The server then acts as if told to
        // move one message and says so in its event.
        QTest::newRow("not said") << "" << 1 << "change_one";
        QTest::newRow("one") << "change_one" << 1 << "change_one";
        QTest::newRow("it and the later ones") << "change_later" << 2 << "change_later";
        QTest::newRow("all") << "change_all" << 3 << "change_all";
    }
    // Sends three messages to a topic and asks for a move of the middle one. The count tells the
    // modes apart: 1 is the second alone, 2 the second and third, 3 all of them.
    void movesWhatItIsToldTo() {
        QFETCH(QString, mode);
        QFETCH(int, moved);
        QFETCH(QString, said);
        TestClock clock;
        dev::DevNetwork net(clock);
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        const Narrow topic(ChannelNarrow{12, "zendrel-gaming-network", "move me"});
        QList<qint64> ids;
        for (int i = 0; i < 3; ++i) ids.append(await(ada.backend.send(topic, "m")));
        // Clears the three new messages out of the queue, so that the event of the move is looked
        // for among what follows.
        await(ada.backend.events(ada.snapshot));

        ZulipClient raw(net.origin(), dev::DevNetwork::memberEmail, QStringLiteral("dev-key-1"),
                        clock);
        ZulipParams params{{QStringLiteral("topic"), QStringLiteral("moved")}};
        if (!mode.isEmpty()) params.append({QStringLiteral("propagate_mode"), mode});
        const QString patch = QStringLiteral("PATCH");
        const QString path = QStringLiteral("/messages/%1").arg(ids[1]);
        await(raw.call(patch, path, params));

        int inNewTopic = 0;
        // Counted in the server's store, which shows what really moved and not only what the event
        // claims.
        for (qint64 id : ids) inNewTopic += net.messages().at(id).topic == QLatin1String("moved");
        QCOMPARE(inNewTopic, moved);
        // The message named in the request has to be among those moved in every mode; the count
        // alone would not show that.
        QVERIFY(net.messages().at(ids[1]).topic == QLatin1String("moved"));
        MessageEdited event;
        for (const ZendrelEvent& e : await(ada.backend.events(ada.snapshot))) {
            if (const MessageEdited* m = e.as<MessageEdited>()) event = *m;
        }
        // One event names all the moved messages, so its list has to be as long as the count found
        // in the store.
        QCOMPARE(event.movedIds.size(), moved);
        QCOMPARE(event.propagateMode, said);
    }

    // A channel message's "to" as the server reads it: an id or a name, plain
    // or as JSON, or a list of exactly one of them.
    void channelMessageAddressedAsTheServerTakesIt_data() {
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("accepted");
        // The accepted rows all mean channel 12, so the test below can look for the message in
        // that one place.
        QTest::newRow("id") << "12" << true;
        QTest::newRow("name") << "zendrel-gaming-network" << true;
        QTest::newRow("name in another case") << "Zendrel-Gaming-Network" << true;
        QTest::newRow("name as JSON") << R"("zendrel-gaming-network")" << true;
        QTest::newRow("list of one id") << "[12]" << true;
        QTest::newRow("list of one name") << R"(["zendrel-gaming-network"])" << true;
        // Both ids belong to existing channels; it is their number that makes the list invalid.
        QTest::newRow("list of two") << R"([12,10])" << false;
        QTest::newRow("unknown name") << "nowhere" << false;
        // Valid JSON that is neither a number, a string nor a list is refused and not taken for a
        // channel's name.
        QTest::newRow("not a channel") << R"({"id":12})" << false;
    }
    void channelMessageAddressedAsTheServerTakesIt() {
        QFETCH(QString, to);
        QFETCH(bool, accepted);
        TestClock clock;
        dev::DevNetwork net(clock);
        ZulipClient raw(net.origin(), dev::DevNetwork::memberEmail, QStringLiteral("dev-key-1"),
                        clock);
        const ZulipParams params{{QStringLiteral("type"), QStringLiteral("stream")},
                                 {QStringLiteral("to"), to},
                                 {QStringLiteral("topic"), QStringLiteral("addressed")},
                                 {QStringLiteral("content"), QStringLiteral("hello")}};
        const QString post = QStringLiteral("POST");
        const QString path = QStringLiteral("/messages");
        if (!accepted) {
            QVERIFY_THROWS_EXCEPTION(ZulipException, await(raw.call(post, path, params)));
            return;
        }
        // Being accepted is not enough: the store has to show the message in channel 12, however
        // the channel was written.
        const qint64 id = await(raw.call(post, path, params)).value("id").toInteger();
        QCOMPARE(net.messages().at(id).streamId, 12);
    }

    // Each member's topic settings and subscription settings are their own:
    // kept for their next registration and told to their queues only.
    void settingsArePerMember() {
        TestClock clock;
        dev::DevNetwork net(clock);
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        Member mira(clock, net.origin());
        mira.signIn(QStringLiteral("mira@zendrel.test"));
        await(ada.backend.setTopicVisibility(12, QStringLiteral("clips"), TopicVisibility::muted));
        await(ada.backend.setNotifyLevel(12, QStringLiteral("mentions")));
        QStringList told;
        for (const ZendrelEvent& e : await(ada.backend.events(ada.snapshot))) {
            if (e.is<TopicVisibilityChanged>()) told << QStringLiteral("topic");
            // A single setNotifyLevel call changes five properties, and each comes as an event of
            // its own. They are collected in a list, so the order is checked along with the names.
            if (const SubscriptionChanged* c = e.as<SubscriptionChanged>()) told << c->property;
        }
        QCOMPARE(told, (QStringList{"topic", "is_muted", "in_home_view", "desktop_notifications",
                                    "push_notifications", "wildcard_mentions_notify"}));
        // Mira hears nothing of it: a presence of hers is all her queue gets next.
        net.chat().pushToUser(QJsonObject{{"type", "heartbeat"}}, 3);
        // The heartbeat just pushed lets the poll end, and the client makes no event of it. An
        // empty list therefore means that neither of Ada's settings reached Mira's queue.
        QCOMPARE(await(mira.backend.events(mira.snapshot)).size(), 0);

        // The channel's name is left empty, as the key is matched by the channel's id and the
        // topic.
        const QString clips = ChannelNarrow{12, {}, QStringLiteral("clips")}.key();
        ada.signIn(dev::DevNetwork::memberEmail);
        QVERIFY(ada.snapshot->mutedTopics.contains(clips));
        // Signing in again shows that the settings were kept for Ada; Mira, registering after her,
        // still has the channel at "all".
        QCOMPARE(ada.snapshot->levels.value(12), QStringLiteral("mentions"));
        mira.signIn(QStringLiteral("mira@zendrel.test"));
        QVERIFY(!mira.snapshot->mutedTopics.contains(clips));
        QCOMPARE(mira.snapshot->levels.value(12), QStringLiteral("all"));
    }

    // The tests' switches work on the local network as on the chat double.
    void refusesAsToldTo() {
        TestClock clock;
        dev::DevNetwork net(clock);
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        const Narrow general(ChannelNarrow{12, "zendrel-gaming-network", "general"});
        // One request to this path is to be refused, with a wait of 3 seconds. The client reports
        // that wait as 3000 ms, and the second request below is answered again.
        net.chat().rateLimit(1, 3, QStringLiteral("/messages"));
        try {
            await(ada.backend.messages(general));
            QFAIL("a rate limit answered");
        } catch (const ZulipException& e) {
            QCOMPARE(e.status(), 429);
            QCOMPARE(e.retryAfterMs(), std::optional<qint64>(3000));
        }
        QCOMPARE(await(ada.backend.messages(general)).size(), 50);
        // From here on the key that the signed-in client holds is no longer valid, so its next
        // call has to fail with 401.
        net.chat().regenerateKey(dev::DevNetwork::memberEmail);
        try {
            await(ada.backend.messages(general));
            QFAIL("a regenerated key was taken");
        } catch (const ZulipException& e) {
            QCOMPARE(e.status(), 401);
            // The code lets a client tell a key that has ended from other refusals, without
            // reading the message.
            QCOMPARE(e.code(), QStringLiteral("INVALID_API_KEY"));
        }
    }

    void friendRequestsGoBothWays() {
        TestClock clock;
        dev::DevNetwork net(clock);
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        Member rosa(clock, net.origin());
        rosa.signIn(QStringLiteral("rosa@zendrel.test"));
        // The same request seen from the other end: Ada has person 7 among her incoming ones, and
        // Rosa, who is 7, has Ada among her outgoing ones.
        QCOMPARE(idsOf(await(rosa.backend.friends()).outgoing), QList<qint64>{1});

        // Accepting makes friends on both sides.
        const std::optional<QString> noEmail;
        // A pending request is answered by the person's id, so no address goes along. A new
        // request, as further down, names an address instead.
        await(ada.backend.friendAction(QStringLiteral("accept"), noEmail, qint64(7)));
        QCOMPARE(idsOf(await(rosa.backend.friends()).friends), QList<qint64>{1});
        QVERIFY(await(ada.backend.friends()).incoming.isEmpty());

        // A request to someone who asked first makes friends at once.
        Member sol(clock, net.origin());
        sol.signIn(QStringLiteral("sol@zendrel.test"));
        // Ada's request to Sol is pending from the seed, so his own request completes it and no
        // second one is left waiting.
        await(sol.backend.friendAction(QStringLiteral("request"),
                                       QStringLiteral("ada@zendrel.test"), std::nullopt));
        QCOMPARE(idsOf(await(sol.backend.friends()).friends), QList<qint64>{1});

        // Blocked people cannot ask; already friends cannot ask again.
        Member kai(clock, net.origin());
        kai.signIn(QStringLiteral("kai@zendrel.test"));
        // Kai is on Ada's blocked list in the seed, and his request is refused outright.
        QVERIFY_THROWS_EXCEPTION(
            ZendrelApiException,
            await(kai.backend.friendAction(QStringLiteral("request"),
                                           QStringLiteral("ada@zendrel.test"), std::nullopt)));
        QVERIFY_THROWS_EXCEPTION(
            ZendrelApiException,
            await(ada.backend.friendAction(QStringLiteral("request"),
                                           QStringLiteral("mira@zendrel.test"), std::nullopt)));
    }

    void moderationConsoleHasWork() {
        TestClock clock;
        dev::DevNetwork net(clock);
        Member mira(clock, net.origin());
        mira.signIn(QStringLiteral("mira@zendrel.test"));
        // Calls any path of the moderation service as the given member and returns the JSON
        // answer. A refusal throws, and a request without a body passes none.
        const auto call = [](Member& m, const char* method, const QString& path,
                             std::optional<QJsonObject> body = std::nullopt) {
            const QByteArray verb(method);
            return await(m.backend.biCall(verb, path, body));
        };
        const QJsonObject me = call(mira, "GET", "/api/mod/me");
        QCOMPARE(me.value("role").toString(), QStringLiteral("moderator"));
        const QJsonArray rights = me.value("capabilities").toArray();
        // Mira may see reports but not decide appeals. The test therefore changes to another
        // member when it comes to the appeal.
        QVERIFY(rights.contains(QStringLiteral("reports.view")));
        QVERIFY(!rights.contains(QStringLiteral("appeals.decide")));
        // The voice person sheet offers her its moderator actions.
        QVERIFY(rights.contains(QStringLiteral("voice.manage")));

        const QJsonObject open = call(mira, "GET", "/api/mod/reports?status=open");
        // Two open reports are the starting point for the count after the action below.
        QCOMPARE(open.value("reports").toArray().size(), 2);
        QCOMPARE(open.value("counts").toObject().value("open").toInt(), 2);
        const QJsonObject report = call(mira, "GET", "/api/mod/reports/1");
        QCOMPARE(report.value("report").toObject().value("target_user_id").toInt(), 4);
        QVERIFY(!report.value("history").toArray().isEmpty());
        // The person and the server go with the request, as the answer comes with a suggested
        // action for that person and whether Mira may take it.
        const QJsonObject templates = call(mira, "GET", "/api/mod/templates?user_id=4&server_id=2");
        const QJsonObject suggestion = templates.value("templates")
                                           .toArray()
                                           .first()
                                           .toObject()
                                           .value("suggestion")
                                           .toObject();
        QCOMPARE(suggestion.value("action").toString(), QStringLiteral("TEMPORARY_RESTRICTION"));
        QVERIFY(suggestion.value("allowed").toBool());

        // Naming the report in the action settles it too: the queue goes from two open reports to
        // one with no separate call.
        call(mira, "POST", "/api/mod/actions",
             QJsonObject{{"zulip_user_id", 4},
                         {"action", "MUTE"},
                         {"duration_ms", 3600000},
                         {"report_id", 1}});
        QCOMPARE(call(mira, "GET", "/api/mod/queue").value("reports_open").toInt(), 1);
        // The same member, target and path as above, so the refusal is about the action: a
        // moderator may mute but not ban from the network.
        QVERIFY_THROWS_EXCEPTION(ZendrelApiException, call(mira, "POST", "/api/mod/actions",
                                                           QJsonObject{{"zulip_user_id", 4},
                                                                       {"action", "NETWORK_BAN"}}));

        const QJsonArray appeals =
            call(mira, "GET", "/api/mod/appeals?status=pending").value("appeals").toArray();
        QCOMPARE(appeals.size(), 1);
        const QString appealPath =
            "/api/mod/appeals/" + QString::number(appeals.first().toObject().value("id").toInt());
        // The appeal is against a step of Mira's own, and the answer tells her console so.
        QVERIFY(call(mira, "GET", appealPath).value("you_issued_it").toBool());

        Member brisko(clock, net.origin());
        brisko.signIn(QStringLiteral("brisko@zendrel.test"));
        call(brisko, "POST", appealPath + "/decide",
             QJsonObject{{"decision", "approve"}, {"response", "Lifted."}});
        // Person 4 had a restriction from the seed and got a mute above. Approving the appeal
        // lifts the restriction, so exactly one action is left, and it has to be the mute.
        QJsonArray active = call(brisko, "GET", "/api/mod/users/4").value("active").toArray();
        QVERIFY2(active.size() == 1,
                 QJsonDocument(active)
                     .toJson()
                     .constData());  // the new timeout; the appealed restriction is lifted
        QCOMPARE(active.first().toObject().value("action").toString(), QStringLiteral("MUTE"));
        call(brisko, "POST",
             "/api/mod/actions/" + QString::number(active.first().toObject().value("id").toInt()) +
                 "/revoke",
             QJsonObject{{"reason", "Served"}});
        // With the mute revoked as well, nothing is in force any more.
        QVERIFY(call(brisko, "GET", "/api/mod/users/4").value("active").toArray().isEmpty());
        QCOMPARE(call(brisko, "GET", "/api/mod/queue").value("appeals_pending").toInt(), 0);

        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        // Ada has no role in moderation, so even reading the reports is refused.
        QVERIFY_THROWS_EXCEPTION(ZendrelApiException,
                                 call(ada, "GET", "/api/mod/reports?status=open"));
    }

    void moderationAdminPagesHaveData() {
        TestClock clock;
        dev::DevNetwork net(clock);
        Member brisko(clock, net.origin());
        brisko.signIn(QStringLiteral("brisko@zendrel.test"));
        const auto call = [](Member& m, const char* method, const QString& path,
                             std::optional<QJsonObject> body = std::nullopt) {
            const QByteArray verb(method);
            return await(m.backend.biCall(verb, path, body));
        };
        const QJsonObject roles = call(brisko, "GET", "/api/mod/roles");
        QVERIFY(!roles.value("holders").toArray().isEmpty());
        QVERIFY(roles.value("can_grant").toBool());
        // The page lists each right with the role it takes; reading the log is for the owner.
        QCOMPARE(roles.value("capabilities").toObject().value("audit.view").toString(),
                 QStringLiteral("owner"));
        const QJsonArray hits =
            call(brisko, "GET", "/api/mod/members?q=tom").value("members").toArray();
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits.first().toObject().value("zulip_user_id").toInt(), 4);

        const QJsonObject tomas = call(brisko, "GET", "/api/mod/users/4");
        QVERIFY(tomas.value("network_banned").toBool());
        // One association from the seed. The one added near the end of the test has to bring it to
        // two.
        QCOMPARE(tomas.value("associations").toArray().size(), 1);
        QVERIFY(!tomas.value("aliases").toArray().isEmpty());
        const QJsonArray addresses =
            call(brisko, "GET", "/api/mod/users/4/addresses").value("addresses").toArray();
        QVERIFY(!addresses.isEmpty());
        // Taken from the answer, so the restriction made below is on an address this person really
        // has in the seed.
        const QString ip = addresses.first().toObject().value("ip").toString();
        QVERIFY(!addresses.first().toObject().value("restricted").toBool());

        // A first page of the log, then the older page it points to.
        const QJsonObject first = call(brisko, "GET", "/api/mod/audit?limit=50");
        QCOMPARE(first.value("events").toArray().size(), 50);
        // The mark for the next page is a time. Events on the older page have to lie strictly
        // before it, so no event comes on both pages.
        const qint64 before = first.value("next_before").toInteger();
        const QJsonObject older =
            call(brisko, "GET", "/api/mod/audit?limit=50&before=" + QString::number(before));
        QVERIFY(!older.value("events").toArray().isEmpty());
        QVERIFY(older.value("events").toArray().first().toObject().value("created_at").toInteger() <
                before);

        // Thirty days in milliseconds, 30 x 24 x 3,600,000 = 2,592,000,000, which is more than a
        // 32-bit int holds. The LL suffix makes the number the qint64 that a JSON value can be
        // made from.
        call(brisko, "POST", "/api/mod/ip-restrictions",
             QJsonObject{{"ip", ip}, {"reason", "Alts"}, {"duration_ms", 2592000000LL}});
        // Asked again after the restriction: the address that was free before is now marked, so
        // the two pages read the same state.
        QVERIFY(call(brisko, "GET", "/api/mod/users/4/addresses")
                    .value("addresses")
                    .toArray()
                    .first()
                    .toObject()
                    .value("restricted")
                    .toBool());
        const QJsonArray restrictions =
            call(brisko, "GET", "/api/mod/ip-restrictions").value("restrictions").toArray();
        // One restriction is in the seed and one was just made. Deleting one below has to bring
        // the list back to a single entry.
        QCOMPARE(restrictions.size(), 2);
        const QString id = QString::number(restrictions.first().toObject().value("id").toInteger());
        call(brisko, "DELETE", "/api/mod/ip-restrictions/" + id);
        QCOMPARE(
            call(brisko, "GET", "/api/mod/ip-restrictions").value("restrictions").toArray().size(),
            1);
        const QJsonArray latest =
            call(brisko, "GET", "/api/mod/audit?limit=50&group=evasion").value("events").toArray();
        // The log is newest first, so the deletion just done has to head the group it belongs to.
        QCOMPARE(latest.first().toObject().value("action").toString(),
                 QStringLiteral("ip.unrestrict"));

        call(brisko, "POST", "/api/mod/evasion/associate",
             QJsonObject{{"banned_user_id", 4},
                         {"platform", "minecraft"},
                         {"value", "AdaL"},
                         {"evidence", "Same voice."}});
        // The name joined to the banned person above now counts beside the seeded association.
        QCOMPARE(call(brisko, "GET", "/api/mod/users/4").value("associations").toArray().size(), 2);
        QVERIFY(!call(brisko, "GET", "/api/mod/bans?q=").value("bans").toArray().isEmpty());

        Member mira(clock, net.origin());
        mira.signIn(QStringLiteral("mira@zendrel.test"));
        // Mira sees reports as a moderator, but this page is closed to her.
        QVERIFY_THROWS_EXCEPTION(ZendrelApiException,
                                 call(mira, "GET", "/api/mod/ip-restrictions"));
    }

    // The wallet and the vouchers of the seed are the base for all counts here: three keys for
    // crate 1, none for crate 3 and two vouchers.
    void rewardsOpenRedeemAndGive() {
        TestClock clock;
        dev::DevNetwork net(clock);
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        const Rewards before = await(ada.backend.rewards());
        QCOMPARE(before.keys.value(1), 3);
        QCOMPARE(before.keys.value(3), 0);
        QVERIFY(!before.odds.value(3).isEmpty());
        QCOMPARE(before.vouchers.size(), 2);
        QCOMPARE(before.supply.size(), 2);

        // The service picks the rank; the strip shows it where the reel stops.
        const QString roll = newRollId();
        const CrateOpening opening = await(ada.backend.openCrate(1, roll));
        QCOMPARE(opening.strip.size(), 40);
        // The place where the reel stops must show the rank that the voucher is for; otherwise the
        // member would see one prize and get another.
        QCOMPARE(opening.strip.at(opening.at).key, opening.voucher.rankKey);
        // One of the three keys was used. The answer carries the wallet after the opening, so the
        // client need not ask for it again.
        QCOMPARE(opening.wallet.value(1), 2);
        // The same roll again opens nothing more.
        QCOMPARE(await(ada.backend.openCrate(1, roll)), opening);
        // There is no key for crate 3, so even a new roll is refused.
        QVERIFY_THROWS_EXCEPTION(ZendrelApiException, await(ada.backend.openCrate(3, newRollId())));
        // Two vouchers from the seed and one from the opening. The repeated roll added none,
        // although its answer looked like a success.
        QCOMPARE(await(ada.backend.rewards()).vouchers.size(), 3);

        QCOMPARE(await(ada.backend.redeemVoucher(QStringLiteral("v-101"))),
                 QStringLiteral("Lapis"));
        // A voucher is used up when redeemed; a second try is an error and not a repeated answer.
        QVERIFY_THROWS_EXCEPTION(ZendrelApiException,
                                 await(ada.backend.redeemVoucher(QStringLiteral("v-101"))));

        // Recipients by name or Minecraft name, never the giver; a blank comes as "+".
        QVERIFY(await(ada.backend.giftRecipients(QStringLiteral("m"))).isEmpty());
        // A single letter found nobody above although it begins Mira's name; the longer word finds
        // her.
        const QList<GiftRecipient> found =
            await(ada.backend.giftRecipients(QStringLiteral("mira")));
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().minecraft, QStringLiteral("MiraBuilds"));
        QCOMPARE(await(ada.backend.giftRecipients(QStringLiteral("Mira Chen"))).size(), 1);
        QVERIFY(await(ada.backend.giftRecipients(QStringLiteral("ada"))).isEmpty());
        QCOMPARE(await(ada.backend.giftVoucher(QStringLiteral("v-102"), found.first().userId)),
                 QStringLiteral("Mira Chen"));
        // After the gift the voucher is no longer Ada's to give, and Mira finds it at the head of
        // her own list below.
        QVERIFY_THROWS_EXCEPTION(ZendrelApiException,
                                 await(ada.backend.giftVoucher(QStringLiteral("v-102"), 3)));
        Member mira(clock, net.origin());
        mira.signIn(QStringLiteral("mira@zendrel.test"));
        QCOMPARE(await(mira.backend.rewards()).vouchers.first().id, QStringLiteral("v-102"));
    }

    // --hold: the answer to one path waits, made as things stood when it was
    // asked; the others overtake it.
    void aHeldAnswerComesLate() {
        TestClock clock;
        dev::DevNetwork net(clock);
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        const QString path = QStringLiteral("/api/community/crates/open");
        net.holdAnswers(path, 4000);
        // Not awaited here: the answer is held until the clock has moved, and the test has to go
        // on to move it.
        auto opening = ada.backend.openCrate(1, newRollId());
        // These three are filled in by the runner when the call ends, with a result or an
        // exception. They are declared before it, so they are still there for as long as it is.
        std::optional<CrateOpening> opened;
        std::exception_ptr failed;
        bool done = false;
        auto runner = detail::settle(opening, opened, failed, done);
        // The request has to have reached the server before the clock moves, because its 4000 ms
        // count from its arrival.
        QVERIFY(detail::runUntil([&] { return net.http().requestsTo("POST", path).size() == 1; },
                                 &clock, 20000));
        // Taken from the wallet when asked, as a slow service does.
        QCOMPARE(await(ada.backend.rewards(), clock).keys.value(1), 2);
        // One millisecond short of the hold: the wallet still answers at once while the opening is
        // not done. The next step of 1 ms completes the 4000.
        clock.advance(3999);
        QCOMPARE(await(ada.backend.rewards(), clock).keys.value(1), 2);
        QVERIFY(!done);
        clock.advance(1);
        QVERIFY(detail::runUntil([&] { return done; }, &clock, 20000));
        QVERIFY(!failed);
        QCOMPARE(opened->strip.size(), 40);
        // The held answer says two keys, as things stood when it was made.
        QCOMPARE(opened->wallet.value(1), 2);

        // Held no longer: answered at once.
        net.holdAnswers(path, 0);
        // A second key is used, so the wallet goes from two to one.
        QCOMPARE(await(ada.backend.openCrate(1, newRollId()), clock).wallet.value(1), 1);
    }

    void settingsPagesServices() {
        TestClock clock;
        dev::DevNetwork net(clock);
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);

        // The member's rank unlocks a few colours; a choice is kept.
        MyCosmetics mine = await(ada.backend.myCosmetics());
        QVERIFY(mine.rank);
        QVERIFY(mine.colors.contains(QStringLiteral("GOLD")));
        QVERIFY(!mine.nameColor);
        await(ada.backend.setMyCosmetics(QStringLiteral("AQUA"), std::nullopt));
        // Asked for again instead of trusting the call that set it. The effect was left out there
        // and stays unset.
        mine = await(ada.backend.myCosmetics());
        QCOMPARE(mine.nameColor, std::optional<QString>(QStringLiteral("AQUA")));
        QVERIFY(!mine.nameEffect);

        // A bug report gets a reference, which deletes it once.
        const auto [ref, days] =
            await(ada.backend.bugReport(QStringLiteral("It broke"), QString()));
        // The first report on a new network, so its number is 1.
        QCOMPARE(ref, QStringLiteral("DEV-1"));
        QCOMPARE(days, 30);
        QNetworkAccessManager http;
        // The reference alone is enough to delete the report: the call is made without Ada's
        // session. The second time it finds nothing and says so without an error.
        QVERIFY(await(ZendrelApi::deleteBugReport(http, clock, net.origin(), ref)));
        QVERIFY(!await(ZendrelApi::deleteBugReport(http, clock, net.origin(), ref)));
    }

    void gamesServices() {
        TestClock clock;
        dev::DevNetwork net(clock);
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);

        // The Isle sleeps until woken and runs 20 s later.
        const auto isleOf = [&] {
            // Fetches the list anew at each call, so it shows the server's state at the clock's
            // present time. If server 7 were missing, the empty value returned would fail the
            // checks that follow.
            for (const GameServer& s : await(ada.backend.gameServers())) {
                if (s.id == 7) return s;
            }
            return GameServer();
        };
        GameServer isle = isleOf();
        QVERIFY(isle.onDemand && isle.canWake);
        QCOMPARE(isle.powerState, std::optional<QString>(QStringLiteral("stopped")));
        QCOMPARE(await(ada.backend.wake(7)), QStringLiteral("starting"));
        QCOMPARE(isleOf().powerState, std::optional<QString>(QStringLiteral("starting")));
        // The state follows the clock: still starting right after the wake, and running once the
        // 20 seconds are over.
        clock.advance(20000);
        QCOMPARE(isleOf().powerState, std::optional<QString>(QStringLiteral("running")));

        // A command is carried out 4 s after it is sent.
        QJsonObject manage = await(ada.backend.isle(7));
        QVERIFY(manage.value("adapter").toObject().value("available").toBool());
        await(ada.backend.isleCommand(7, QStringLiteral("dino.store"), std::nullopt, 3));
        manage = await(ada.backend.isle(7));
        QCOMPARE(manage.value("commands").toArray().first().toObject().value("state").toString(),
                 QStringLiteral("queued"));
        clock.advance(4000);
        manage = await(ada.backend.isle(7));
        QCOMPARE(manage.value("commands").toArray().first().toObject().value("state").toString(),
                 QStringLiteral("succeeded"));
        // The command was sent for slot 3, and slots are counted from one, so it is the third
        // entry, at index 2. Its state changes only when the command has been carried out.
        QCOMPARE(manage.value("slots").toArray()[2].toObject().value("state").toString(),
                 QStringLiteral("stored"));

        await(ada.backend.dayzWardrobe(8, QStringLiteral("head"), QStringLiteral("beret")));
        const QJsonObject dayz = await(ada.backend.dayz(8));
        QCOMPARE(dayz.value("wardrobe").toArray().first().toObject().value("chosen").toString(),
                 QStringLiteral("beret"));

        const AchievementBoard board = await(ada.backend.achievements());
        QVERIFY(board.groups.size() >= 2);
        QCOMPARE(await(ada.backend.setShowcase({QStringLiteral("founder")})),
                 QList<QString>{QStringLiteral("founder")});
        // The answer to the change already names the showcase; asking for the board again shows
        // that it was kept.
        QCOMPARE(await(ada.backend.achievements()).showcase,
                 QList<QString>{QStringLiteral("founder")});
        QVERIFY(!await(ada.backend.profile()).value("games").toArray().isEmpty());

        // Linked accounts: a refused field comes back with a 422 and its error.
        const QJsonObject identity = await(ada.backend.identity());
        QVERIFY(!identity.value("platform_catalogue").toArray().isEmpty());
        // Three cases in one save: a name with a blank in it, which is refused, a good one, and an
        // empty one. The refusal comes back as an answer with errors per field, and the good field
        // is saved all the same.
        const QJsonObject refused = await(ada.backend.saveIdentity(
            QJsonObject{{"minecraft", "a b"}, {"epic", "AdaEpic"}, {"steam", ""}}));
        QVERIFY(refused.value("errors").toObject().contains("minecraft"));
        const QJsonObject now = await(ada.backend.identity()).value("platforms").toObject();
        // An empty field leaves no entry for its platform, so the key is gone and not merely
        // blank.
        QVERIFY(!now.contains("steam"));
        QCOMPARE(now.value("epic").toObject().value("input").toString(), QStringLiteral("AdaEpic"));
    }

    void playTogetherHasSessionsAndRequests() {
        TestClock clock;
        dev::DevNetwork net(clock);
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        // The pages for playing together have no calls of their own in this test; they go through
        // the general one with method, path and body.
        const auto call = [](Member& m, const char* method, const QString& path,
                             std::optional<QJsonObject> body = std::nullopt) {
            const QByteArray verb(method);
            return await(m.backend.biCall(verb, path, body));
        };
        QJsonObject lists = call(ada, "GET", "/api/lfg");
        const QJsonArray sessions = lists.value("sessions").toArray();
        QCOMPARE(sessions.size(), 3);
        QVERIFY(!lists.value("open_to_play").toArray().isEmpty());
        QVERIFY(!lists.value("hosted").toArray().isEmpty());
        const QJsonObject first = sessions.first().toObject();
        // Not in it yet: the joining words stay hidden.
        QVERIFY(first.value("has_join_info").toBool());
        // The session says that it has joining words but sends them empty, so a client can show
        // that they exist before the member joins.
        QCOMPARE(first.value("join_info").toString(), QString());
        const QString id = QString::number(first.value("id").toInteger());
        // The session's place in the list does not change with the joining, so the first entry
        // below is the same one, now marked as Ada's.
        call(ada, "POST", "/api/lfg/" + id + "/join", QJsonObject{{"state", "joined"}});
        lists = call(ada, "GET", "/api/lfg");
        QCOMPARE(lists.value("sessions").toArray().first().toObject().value("mine").toString(),
                 QStringLiteral("joined"));
        // A new session, then open to playing and a game request.
        call(ada, "POST", "/api/lfg",
             QJsonObject{{"game", "Valorant"},
                         {"server_slug", ""},
                         {"starts_at", QJsonValue()},
                         {"capacity", 5}});
        call(ada, "PUT", "/api/lfg/open",
             QJsonObject{{"game", "Apex"}, {"note", ""}, {"hours", 2}, {"visibility", "members"}});
        lists = call(ada, "GET", "/api/lfg");
        // The three seeded sessions and the one just made.
        QCOMPARE(lists.value("sessions").toArray().size(), 4);
        QVERIFY(lists.value("open_to_play").toArray().first().toObject().value("mine").toBool());
        const QJsonObject asked =
            call(ada, "POST", "/api/proposals", QJsonObject{{"game", "valheim"}});
        // Somebody has asked for this game already, so the service adds Ada to that request and
        // makes no second one. The list below marks it as hers too.
        QVERIFY(asked.value("existing").toBool());
        QVERIFY(call(ada, "GET", "/api/proposals")
                    .value("proposals")
                    .toArray()
                    .first()
                    .toObject()
                    .value("mine")
                    .toBool());
        // An id that is no number finds nothing.
        QVERIFY_THROWS_EXCEPTION(ZendrelApiException,
                                 call(ada, "POST", "/api/lfg/1%2F..%2Fx/leave"));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestDevserver)

}  // namespace test_devserver

#include "test_devserver.moc"
