// The local network, in process, as the client's own backend reaches it.
#include "api/backend.h"
#include "api/zendrel_api.h"
#include "config.h"
#include "dev_network.h"
#include "support/await.h"
#include "support/memory_store.h"
#include "support/virtual_clock.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

using namespace zendrel;
using namespace zendrel::test;

namespace {

const Message* newMessage(const ZendrelEvents& events, qint64 id) {
    for (const ZendrelEvent& e : events) {
        if (const NewMessage* m = e.as<NewMessage>(); m && m->message.id == id) return &m->message;
    }
    return nullptr;
}

}  // namespace

class TestDevserver : public QObject {
    Q_OBJECT

    struct Member {
        RealBackend backend;
        std::shared_ptr<Snapshot> snapshot;
        Member(Clock& clock, const QString& origin)
            : backend(std::make_unique<MemoryStore>(), clock,
                      BackendConfig{origin, origin, origin}) {}
        void signIn(const QString& email, const QString& password = dev::DevNetwork::password) {
            QVERIFY(await(backend.signIn(email, password)));
            snapshot = std::make_shared<Snapshot>(await(backend.start()));
        }
    };

private Q_SLOTS:
    void seededRealmForEachMember() {
        TestClock clock;
        dev::DevNetwork net(clock);
        QVERIFY(net.listening());
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        QCOMPARE(ada.snapshot->me.fullName, QStringLiteral("Ada Lovelace"));
        QVERIFY(ada.snapshot->streamIds.contains("zendrel-gaming-network"));
        QVERIFY(ada.snapshot->streamIds.contains("brisko-industries"));
        QVERIFY(!ada.snapshot->streamIds.contains("staff"));
        QCOMPARE(ada.snapshot->users.size(), 5);
        QCOMPARE(ada.snapshot->mentions.size(), 1);
        QVERIFY(!ada.snapshot->dms.isEmpty());
        QVERIFY(!ada.snapshot->unread.isEmpty());
        // What the home screen shows: unread channels in both servers, a group
        // conversation among the direct ones, and who is around.
        const auto unreadIn = [&](qint64 stream) {
            const QString prefix = QStringLiteral("s:%1:").arg(stream);
            for (auto it = ada.snapshot->unread.cbegin(); it != ada.snapshot->unread.cend(); ++it) {
                if (it.key().startsWith(prefix) && !it->isEmpty()) return true;
            }
            return false;
        };
        QVERIFY(unreadIn(10));
        QVERIFY(unreadIn(12));
        bool group = false;
        for (const DmConversation& c : ada.snapshot->dms) group |= c.narrow.userIds().size() == 2;
        QVERIFY(group);
        QVERIFY(ada.snapshot->unread.contains(DmNarrow({3}).key()));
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
        QCOMPARE(history.size(), 2);
        QVERIFY(history[0].id < history[1].id);
        QVERIFY(history[1].content.contains("class=\"user-mention\""));

        // A wrong password is the server's refusal.
        Member stranger(clock, net.origin());
        QVERIFY_THROWS_EXCEPTION(
            ZulipException, await(stranger.backend.signIn(dev::DevNetwork::memberEmail, "nope")));
    }

    void sentMessageComesBackThroughTheQueues() {
        TestClock clock;
        dev::DevNetwork net(clock);
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);
        Member mira(clock, net.origin());
        mira.signIn(QStringLiteral("mira@zendrel.test"));

        const Narrow general(ChannelNarrow{12, "zendrel-gaming-network", "general"});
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
        QVERIFY(!theirs->flags.contains("read"));
        QCOMPARE(await(mira.backend.messages(general)).last().id, id);

        // A direct message reaches its two people; a reply quote renders as one.
        const Narrow toMira(DmNarrow({1, 3}));
        const QString reply =
            QStringLiteral("> [⮌ Mira Chen](/#narrow/near/%1): hi\n\nthanks").arg(id);
        const qint64 dm = await(ada.backend.send(toMira, reply));
        const ZendrelEvents direct = await(mira.backend.events(mira.snapshot));
        const Message* got = newMessage(direct, dm);
        QVERIFY(got);
        QVERIFY2(got->content.startsWith(
                     QStringLiteral(
                         "<blockquote>\n<p><a href=\"/#narrow/near/%1\">⮌ Mira Chen</a>: hi")
                         .arg(id)),
                 qPrintable(got->content));

        // Read marks go back to the reader's own queue.
        await(mira.backend.markRead({id, dm}));
        bool read = false;
        for (const ZendrelEvent& e : await(mira.backend.events(mira.snapshot))) {
            if (const MessagesRead* r = e.as<MessagesRead>()) read = r->ids.contains(dm);
        }
        QVERIFY(read);

        // The server's checks, as its answers.
        QVERIFY_THROWS_EXCEPTION(ZulipException, await(ada.backend.send(general, "   ")));
        const Narrow staff(ChannelNarrow{11, "staff", "staff"});
        QVERIFY_THROWS_EXCEPTION(ZulipException, await(ada.backend.send(staff, "let me in")));
    }

    void signUpInTwoStagesMakesAnAccount() {
        TestClock clock;
        dev::DevNetwork net(clock);
        QSignalSpy said(&net, &dev::DevNetwork::said);
        QNetworkAccessManager http;
        const QString origin = net.origin();
        const SignupInfo info = await(ZendrelApi::signupInfo(http, clock, origin));
        QVERIFY(info.enabled);
        QVERIFY(!info.inviteRequired);

        const std::optional<QString> none;
        const SignupResult first = await(ZendrelApi::signUp(
            http, clock, origin, none, " New@Zendrel.test", "New Person", "", "long-enough", none));
        QVERIFY(first.verificationId);
        QCOMPARE(first.email, QStringLiteral("new@zendrel.test"));
        QCOMPARE(said.size(), 1);
        const QString line = said.first().first().toString();
        QVERIFY2(line.startsWith("sign-up code for new@zendrel.test: "), qPrintable(line));
        const QString code = line.right(6);

        const std::optional<QString> wrong =
            QStringLiteral("000000") == code ? QStringLiteral("111111") : QStringLiteral("000000");
        const SignupResult again =
            await(ZendrelApi::signUp(http, clock, origin, wrong, "new@zendrel.test", "New Person",
                                     "", "long-enough", first.verificationId));
        QCOMPARE(again.verificationId, first.verificationId);
        QVERIFY(!again.message.isEmpty());

        const std::optional<QString> right = code.left(3) + "-" + code.mid(3);
        const SignupResult done =
            await(ZendrelApi::signUp(http, clock, origin, right, "new@zendrel.test", "New Person",
                                     "", "long-enough", first.verificationId));
        QVERIFY(!done.verificationId);
        Member fresh(clock, origin);
        fresh.signIn(QStringLiteral("new@zendrel.test"), QStringLiteral("long-enough"));
        QCOMPARE(fresh.snapshot->me.fullName, QStringLiteral("New Person"));
        QVERIFY(fresh.snapshot->streamIds.contains("zendrel-gaming-network"));
        const qint64 gaming = fresh.snapshot->streamIds.value("zendrel-gaming-network");
        QVERIFY(fresh.snapshot->subscribers.value(gaming).contains(fresh.snapshot->me.userId));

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

    void accountAndVoiceServices() {
        TestClock clock;
        dev::DevNetwork net(clock);
        Member ada(clock, net.origin());
        ada.signIn(dev::DevNetwork::memberEmail);

        const std::optional<ChannelLayout> layout = await(ada.backend.layout(servers[1]));
        QVERIFY(layout);
        QStringList categories;
        for (const ChannelCategory& c : layout->categories) categories << c.name;
        QCOMPARE(categories,
                 (QStringList{"Text Channels", "Vanilla SMP", "Skyblock", "Mini-Games"}));
        QCOMPARE(layout->channels.size(), 4 + 9);

        const FriendLists friends = await(ada.backend.friends());
        QCOMPARE(friends.friends.size(), 1);
        QCOMPARE(friends.friends.first().fullName, QStringLiteral("Mira Chen"));
        QVERIFY(!await(ada.backend.rules()).pending);

        const auto rooms = await(ada.backend.voiceRooms());
        QCOMPARE(rooms.first.size(), 2);
        QCOMPARE(rooms.first.last().participants.size(), 2);
        const LivekitToken token = await(ada.backend.livekitToken("zendrel-gaming-network-lounge"));
        QVERIFY(!token.available);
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
        mine = await(ada.backend.myCosmetics());
        QCOMPARE(mine.nameColor, std::optional<QString>(QStringLiteral("AQUA")));
        QVERIFY(!mine.nameEffect);

        // A bug report gets a reference, which deletes it once.
        const auto [ref, days] = await(ada.backend.bugReport(QStringLiteral("It broke"), QString()));
        QCOMPARE(ref, QStringLiteral("DEV-1"));
        QCOMPARE(days, 30);
        QNetworkAccessManager http;
        QVERIFY(await(ZendrelApi::deleteBugReport(http, clock, net.origin(), ref)));
        QVERIFY(!await(ZendrelApi::deleteBugReport(http, clock, net.origin(), ref)));
    }
};

QTEST_GUILESS_MAIN(TestDevserver)
#include "test_devserver.moc"
