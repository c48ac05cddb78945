#include "voice_state_fixture.h"

#include "support/chat_server_double.h"
#include "support/test_main.h"
#include "voice/call_links.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace test_app_state_calls {

using namespace zendrel;
using namespace zendrel::test;

using Ids = QList<qint64>;
using Group = std::optional<QList<qint64>>;

namespace {

const std::optional<QString> none;
const QString unreachable =
    QStringLiteral("Couldn't reach the Zendrel. Check your connection and try again.");
const QString declined = QStringLiteral("Declined the call.");
const QString network = QStringLiteral("zendrel-gaming-network");
const QString makers = QStringLiteral("brisko-industries");

// "" for none, "lobby" for a channel, else the ids of a direct conversation ("2,3").
std::optional<Narrow> narrowOf(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    if (text == QLatin1String("lobby"))
        return ChannelNarrow{30, QStringLiteral("games"), QStringLiteral("Lobby")};
    Ids ids;
    for (const QString& id : text.split(u',')) ids.append(id.toLongLong());
    return DmNarrow(ids);
}

QString inviteHtml(const QString& room) {
    return QStringLiteral("<p>\U0001F4DE <a href=\"%1\">Join voice call</a></p>")
        .arg(callUrl(room));
}

// A direct message of Ben's in the conversation of Ana, Ben and Cy.
Message groupMessage(qint64 id, const QString& content) {
    Message m;
    m.id = id;
    m.senderId = 2;
    m.senderName = QStringLiteral("Ben");
    m.content = content;
    m.isDm = true;
    m.dmIds = {1, 2, 3};
    return m;
}

QJsonObject participant(qint64 userId) {
    return QJsonObject{{"user_id", userId}, {"name", QStringLiteral("P%1").arg(userId)}};
}

struct Sent {
    Ids to;
    QString content;
};

}  // namespace

// The voice fixture with the chat server's routes on the same port, so that
// invites and decline messages can be sent, and Dee (4) known as well.
struct CallFixture : VoiceFixture {
    ChatServerDouble chat{account};

    CallFixture() {
        chat.addAccount(QStringLiteral("ana@example.net"), QStringLiteral("pw"),
                        QStringLiteral("KEY1"));
        chat.on("POST", QStringLiteral("/messages"), ChatServerDouble::success({{"id", 900}}));
        knowPeople();
        state->snapshot->users.insert(4, UserInfo{4, "Dee", std::nullopt, "dee@x.net", false});
    }
    // Messages sent without waiting get their answers before the clock they use goes.
    ~CallFixture() { pump(); }

    // Every message sent so far: its recipients and text.
    QList<Sent> sent() const {
        QList<Sent> out;
        for (const HttpRecord& r : chat.requestsTo("POST", QStringLiteral("/messages"))) {
            const QUrlQuery form = r.form();
            Ids to;
            const QByteArray list = form.queryItemValue("to", QUrl::FullyDecoded).toUtf8();
            for (const QJsonValue& v : QJsonDocument::fromJson(list).array())
                to.append(v.toInteger());
            out.append({to, form.queryItemValue("content", QUrl::FullyDecoded)});
        }
        return out;
    }

    // The voice service's room lists, as JSON.
    void rooms(const QJsonArray& voice, const QJsonArray& adHoc = {}) {
        account.on(
            "GET", roomsPath,
            HttpAnswer::json(QJsonObject{{"ok", true}, {"rooms", voice}, {"ad_hoc", adHoc}}));
    }
};

class TestAppStateCalls : public QObject {
    Q_OBJECT

    std::unique_ptr<CallFixture> f;

private Q_SLOTS:
    void init() { f = std::make_unique<CallFixture>(); }
    void cleanup() { f.reset(); }

    // ---- Calling someone --------------------------------------------------------------

    void callInWithoutARunningCallStartsOne() {
        const DmNarrow dm(Ids{3, 2});
        QCOMPARE(f->drive(f->state->callIn(dm)), none);

        QVERIFY(f->state->call);
        const QString room = f->state->call->room;
        QVERIFY2(QRegularExpression(QStringLiteral("^call-[0-9a-f]{8}$")).match(room).hasMatch(),
                 qPrintable(room));
        QCOMPARE(f->state->callGroup, Group(Ids{2, 3}));
        const QList<Sent> sent = f->sent();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].to, (Ids{2, 3}));
        QCOMPARE(sent[0].content, callInviteMarkdown(room));
        // The invite goes out once the room is joined.
        QVERIFY(f->journal->indexOf(QStringLiteral("A: connect wss://media.test tok-") + room) <
                f->journal->indexOf(QStringLiteral("POST /api/v1/messages")));
    }

    // A chat connection renewed meanwhile (as after waking) keeps the call going:
    // the room is joined and announced, never joined alone and untold.
    void callInAcrossARenewedConnection_data() {
        QTest::addColumn<QString>("held");
        QTest::newRow("while the voice token is asked for") << tokenPath;
        QTest::newRow("while the rooms reload after joining") << roomsPath;
    }
    void callInAcrossARenewedConnection() {
        QFETCH(QString, held);
        const QByteArray method = held == tokenPath ? "POST" : "GET";
        f->account.hold(method, held);
        auto calling = f->state->callIn(DmNarrow(Ids{3, 2}));
        QVERIFY(f->spinUntil([&] { return f->account.held(method, held) == 1; }));
        ++f->state->generation;  // as a reconnect does
        f->account.release(method, held);

        QCOMPARE(f->drive(calling), none);
        QVERIFY(f->state->call);
        const QString room = f->state->call->room;
        QVERIFY(!f->state->call->connecting);
        QCOMPARE(f->state->callGroup, Group(Ids{2, 3}));
        QCOMPARE(f->sent().size(), 1);
        QCOMPARE(f->sent()[0].content, callInviteMarkdown(room));
    }

    void callInJoinsTheRunningCall_data() {
        QTest::addColumn<QStringList>("invites");  // oldest first
        QTest::addColumn<QStringList>("live");     // ad-hoc rooms with people in them
        QTest::addColumn<QString>("current");      // the room I am in first, if any
        QTest::addColumn<QString>("joined");       // empty: a new room with a new invite

        const QString one = QStringLiteral("call-00000001");
        const QString two = QStringLiteral("call-00000002");
        QTest::newRow("newest invite live")
            << QStringList{one, two} << QStringList{one, two} << QString() << two;
        QTest::newRow("newest empty, an older one live")
            << QStringList{one, two} << QStringList{one} << QString() << one;
        QTest::newRow("no invite has people")
            << QStringList{one, two} << QStringList{} << QString() << QString();
        QTest::newRow("the only live one is mine")
            << QStringList{one} << QStringList{one} << one << QString();
    }
    void callInJoinsTheRunningCall() {
        QFETCH(QStringList, invites);
        QFETCH(QStringList, live);
        QFETCH(QString, current);
        QFETCH(QString, joined);

        QJsonArray adHoc;
        for (const QString& room : live)
            adHoc.append(QJsonObject{{"room", room}, {"live_count", 2}});
        f->rooms({}, adHoc);
        if (!current.isEmpty()) QCOMPARE(f->join(current), none);
        f->drive(f->state->loadVoiceRooms());
        const DmNarrow dm(Ids{2, 3});
        QList<Message> cached;
        for (qsizetype i = 0; i < invites.size(); ++i)
            cached.append(groupMessage(500 + i, inviteHtml(invites[i])));
        cached.append(groupMessage(600, QStringLiteral("<p>anyone?</p>")));
        f->state->messages.insert(dm.key(), cached);

        QCOMPARE(f->drive(f->state->callIn(dm)), none);

        const QString room = f->state->call->room;
        QCOMPARE(f->state->callGroup, Group(Ids{2, 3}));
        if (joined.isEmpty()) {
            QVERIFY(!invites.contains(room));
            QCOMPARE(f->sent().size(), 1);
            QCOMPARE(f->sent()[0].content, callInviteMarkdown(room));
        } else {
            QCOMPARE(room, joined);
            QCOMPARE(f->sent().size(), 0);
        }
    }

    void callInFailures_data() {
        QTest::addColumn<bool>("connectFails");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("leaves");
        QTest::newRow("the join fails")
            << true << QStringLiteral("Couldn't join the call: ") + unreachable << 0;
        QTest::newRow("the invite cannot be sent")
            << false << QStringLiteral("Couldn't start the call: Not allowed") << 1;
    }
    void callInFailures() {
        QFETCH(bool, connectFails);
        QFETCH(QString, text);
        QFETCH(int, leaves);
        if (connectFails) {
            f->prepare = [](FakeVoiceEngine& e) { e.refuseConnect = QStringLiteral("no media"); };
        }
        f->chat.enqueue("POST", QStringLiteral("/messages"),
                        ChatServerDouble::error(400, QStringLiteral("Not allowed")));
        const DmNarrow dm(Ids{2});

        QCOMPARE(f->drive(f->state->callIn(dm)), std::optional(text));

        QVERIFY(!f->state->call);
        QCOMPARE(f->state->callGroup, Group());
        QCOMPARE(f->sent().size(), connectFails ? 0 : 1);
        // The room that nobody was told about is left, and the service hears of it.
        QCOMPARE(f->count("POST", leavePath), leaves);
    }

    // ---- Inviting people ----------------------------------------------------------------

    void inviteToCall_data() {
        QTest::addColumn<QString>("room");  // empty: not in a call; "lobby" is a server room
        QTest::addColumn<Group>("group");
        QTest::addColumn<Ids>("picked");
        QTest::addColumn<QString>("error");
        QTest::addColumn<Ids>("to");
        QTest::addColumn<Group>("groupAfter");

        const QString direct = QStringLiteral("call-0000000a");
        QTest::newRow("not in a call")
            << QString() << Group() << Ids{3} << "You're not in a call." << Ids{} << Group();
        QTest::newRow("server room, only myself picked")
            << "lobby" << Group() << Ids{1} << "Pick at least one person." << Ids{} << Group();
        QTest::newRow("server room sends to just the picked")
            << "lobby" << Group() << Ids{3, 3} << QString() << Ids{3} << Group();
        QTest::newRow("server room keeps its group")
            << "lobby" << Group(Ids{2}) << Ids{3} << QString() << Ids{3} << Group(Ids{2});
        QTest::newRow("direct call grows by the picked")
            << direct << Group(Ids{2}) << Ids{3} << QString() << Ids{2, 3, 4}
            << Group(Ids{2, 3, 4});
        QTest::newRow("direct call, nobody new picked")
            << direct << Group(Ids{2}) << Ids{} << QString() << Ids{2, 4} << Group(Ids{2, 4});
    }
    void inviteToCall() {
        QFETCH(QString, room);
        QFETCH(Group, group);
        QFETCH(Ids, picked);
        QFETCH(QString, error);
        QFETCH(Ids, to);
        QFETCH(Group, groupAfter);
        // Dee (4) is in the call besides me; Ben's peer has no chat id.
        f->prepare = [](FakeVoiceEngine& e) {
            e.peers.insert(CallPeer(QStringLiteral("zulip-4"), QStringLiteral("Dee"), false));
            e.peers.insert(CallPeer(QStringLiteral("guest-7"), QStringLiteral("Guest"), false));
        };
        if (!room.isEmpty()) QCOMPARE(f->join(room), none);
        f->state->callGroup = group;
        const int before = f->changes;

        try {
            const DmNarrow answered =
                f->drive(f->state->inviteToCall(picked, QStringLiteral("  bring snacks ")));
            QVERIFY2(error.isEmpty(), "an error was expected");
            QCOMPARE(answered, DmNarrow(to));
        } catch (const StateError& e) {
            QCOMPARE(e.message(), error);
            QCOMPARE(f->changes, before);
        }
        QCOMPARE(f->state->callGroup, groupAfter);
        if (error.isEmpty()) {
            const QList<Sent> sent = f->sent();
            QCOMPARE(sent.size(), 1);
            QCOMPARE(sent[0].to, to);
            QCOMPARE(sent[0].content, callInviteMarkdown(room, QStringLiteral("bring snacks")));
        } else {
            QCOMPARE(f->sent().size(), 0);
        }
    }

    void inviteFailureReachesTheCaller() {
        QCOMPARE(f->join(QStringLiteral("call-0000000a")), none);
        f->state->callGroup = Ids{2};
        f->chat.enqueue("POST", QStringLiteral("/messages"),
                        ChatServerDouble::error(400, QStringLiteral("Not allowed")));
        const Ids picked{3};
        QVERIFY_THROWS_EXCEPTION(ZulipException,
                                 f->drive(f->state->inviteToCall(picked, QString())));
        QCOMPARE(f->state->callGroup, Group(Ids{2}));
    }

    // ---- Answering and declining ------------------------------------------------------------

    void answerCall_data() {
        QTest::addColumn<Ids>("members");
        QTest::addColumn<bool>("connectFails");
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<Group>("group");
        QTest::newRow("group call") << Ids{2, 3} << false << none << Group(Ids{2, 3});
        QTest::newRow("no members known") << Ids{} << false << none << Group();
        QTest::newRow("the join fails")
            << Ids{2} << true
            << std::optional(QStringLiteral("Couldn't join the call: ") + unreachable) << Group();
    }
    void answerCall() {
        QFETCH(Ids, members);
        QFETCH(bool, connectFails);
        QFETCH(std::optional<QString>, answer);
        QFETCH(Group, group);
        if (connectFails) {
            f->prepare = [](FakeVoiceEngine& e) { e.refuseConnect = QStringLiteral("no media"); };
        }
        const QString room = QStringLiteral("call-0000000b");
        f->state->ringing = IncomingCall{room, 2, "Ben", members, {}};
        f->state->_ringTimer = f->clock.singleShot(45000, [] {});

        QCOMPARE(f->drive(f->state->answerCall()), answer);

        QVERIFY(!f->state->ringing);
        QVERIFY(!f->state->_ringTimer);
        QCOMPARE(f->state->callGroup, group);
        QCOMPARE(bool(f->state->call), !connectFails);
        if (!connectFails) QCOMPARE(f->state->call->room, room);
        // Answering tells the caller nothing.
        f->pump();
        QCOMPARE(f->sent().size(), 0);
    }

    void answerWithNothingRinging() {
        QCOMPARE(f->drive(f->state->answerCall()), none);
        QVERIFY(f->engines.isEmpty());
        QCOMPARE(f->count("POST", tokenPath), 0);
    }

    void declineCall_data() {
        QTest::addColumn<bool>("ringing");
        QTest::addColumn<Ids>("members");
        QTest::addColumn<bool>("tell");
        QTest::addColumn<Ids>("to");  // empty: no message
        QTest::newRow("group call") << true << Ids{2, 3} << true << Ids{2, 3};
        QTest::newRow("no members: the caller alone") << true << Ids{} << true << Ids{2};
        QTest::newRow("without telling") << true << Ids{2, 3} << false << Ids{};
        QTest::newRow("nothing ringing") << false << Ids{} << true << Ids{};
    }
    void declineCall() {
        QFETCH(bool, ringing);
        QFETCH(Ids, members);
        QFETCH(bool, tell);
        QFETCH(Ids, to);
        if (ringing) {
            f->state->ringing =
                IncomingCall{QStringLiteral("call-0000000b"), 2, "Ben", members, {}};
            f->state->_ringTimer = f->clock.singleShot(45000, [] {});
        }
        const int before = f->changes;

        f->state->declineCall(tell);

        QVERIFY(!f->state->ringing);
        QVERIFY(!f->state->_ringTimer);
        QCOMPARE(f->changes, before + 1);
        if (to.isEmpty()) {
            f->pump();
            QCOMPARE(f->sent().size(), 0);
        } else {
            QVERIFY(f->spinUntil([&] { return f->sent().size() == 1; }));
            QCOMPARE(f->sent()[0].to, to);
            QCOMPARE(f->sent()[0].content, declined);
        }
    }

    void declineIgnoresAFailedMessage() {
        f->chat.enqueue("POST", QStringLiteral("/messages"),
                        ChatServerDouble::error(500, QStringLiteral("down")));
        f->state->ringing = IncomingCall{QStringLiteral("call-0000000b"), 2, "Ben", {2}, {}};
        f->state->declineCall();
        QVERIFY(f->spinUntil([&] { return f->sent().size() == 1; }));
        f->pump();
        QVERIFY(!f->state->ringing);
    }

    void answeredElsewhere_data() {
        QTest::addColumn<QString>("list");  // where the room is listed: "ad_hoc" or "rooms"
        QTest::addColumn<QString>("room");
        QTest::addColumn<Ids>("people");
        QTest::addColumn<bool>("hereToo");  // I am in that room on this device
        QTest::addColumn<bool>("stops");

        const QString ringingRoom = QStringLiteral("call-0000000c");
        QTest::newRow("me in the ad-hoc room")
            << "ad_hoc" << ringingRoom << Ids{2, 1} << false << true;
        QTest::newRow("me in a voice room of that id")
            << "rooms" << ringingRoom << Ids{1} << false << true;
        QTest::newRow("only the caller there")
            << "ad_hoc" << ringingRoom << Ids{2} << false << false;
        QTest::newRow("me in another room")
            << "ad_hoc" << QStringLiteral("call-0000000d") << Ids{1} << false << false;
        QTest::newRow("me there on this device")
            << "ad_hoc" << ringingRoom << Ids{1} << true << false;
    }
    void answeredElsewhere() {
        QFETCH(QString, list);
        QFETCH(QString, room);
        QFETCH(Ids, people);
        QFETCH(bool, hereToo);
        QFETCH(bool, stops);
        const QString ringingRoom = QStringLiteral("call-0000000c");
        if (hereToo) QCOMPARE(f->join(ringingRoom), none);
        QJsonArray participants;
        for (qint64 id : people) participants.append(participant(id));
        const QJsonArray listed{QJsonObject{{"room", room}, {"participants", participants}}};
        if (list == QLatin1String("rooms")) {
            f->rooms(listed);
        } else {
            f->rooms({}, listed);
        }
        f->state->ringing = IncomingCall{ringingRoom, 2, "Ben", {2}, {}};
        f->state->_ringTimer = f->clock.singleShot(45000, [] {});
        AppLog::instance().clear();
        const int before = f->changes;

        f->drive(f->state->loadVoiceRooms());

        QCOMPARE(!f->state->ringing, stops);
        QCOMPARE(!f->state->_ringTimer, stops);
        QCOMPARE(f->changes, before + 1);
        const QStringList expected =
            stops ? QStringList{"the call from Ben was answered on another device"} : QStringList{};
        QCOMPARE(f->logLines("voice"), expected);
    }

    // ---- Going to the call and the call panel -------------------------------------------

    void goToADirectCall_data() {
        QTest::addColumn<bool>("alreadyOpen");
        QTest::newRow("conversation closed") << false;
        QTest::newRow("conversation open") << true;
    }
    void goToADirectCall() {
        QFETCH(bool, alreadyOpen);
        QCOMPARE(f->join(QStringLiteral("call-0000000a")), none);
        f->state->callGroup = Ids{2, 3};
        f->state->callPanelMinimised = true;
        const DmNarrow dm(Ids{2, 3});
        f->state->messages.insert(dm.key(), {});
        if (alreadyOpen) f->state->narrow = dm;
        const int before = f->changes;

        f->drive(f->state->goToCall());

        QVERIFY(f->state->showingDms);
        QCOMPARE(f->state->narrow, std::optional<Narrow>(dm));
        QCOMPARE(f->state->callPanelHome, std::optional<QString>(dm.key()));
        QVERIFY(!f->state->callPanelMinimised);
        QVERIFY(f->state->callPanelVisible());
        QCOMPARE(f->changes, before + 1);
    }

    void goToARoomCall_data() {
        QTest::addColumn<QString>("serverOfRoom");  // empty: the room is of no loaded server
        QTest::addColumn<bool>("dms");
        QTest::addColumn<QString>("home");
        QTest::newRow("server room") << makers << false << "voice:" + makers;
        QTest::newRow("room of no server") << QString() << true << "voice:";
    }
    void goToARoomCall() {
        QFETCH(QString, serverOfRoom);
        QFETCH(bool, dms);
        QFETCH(QString, home);
        const QString room = QStringLiteral("den");
        if (!serverOfRoom.isEmpty()) {
            f->rooms(
                {QJsonObject{{"room", room}, {"title", "Den"}, {"server_slug", serverOfRoom}}});
        } else {
            f->rooms({});
        }
        QCOMPARE(f->join(room), none);
        f->state->serverSlug = network;
        f->state->showingDms = !dms;
        f->state->narrow = ChannelNarrow{30, QStringLiteral("games"), QStringLiteral("Lobby")};
        f->state->callChatHidden = true;
        f->state->callPanelMinimised = true;
        const int before = f->changes;

        f->drive(f->state->goToCall());

        QCOMPARE(f->state->showingDms, dms);
        if (!dms) QCOMPARE(f->state->serverSlug, serverOfRoom);
        QVERIFY(!f->state->narrow);
        QCOMPARE(f->state->callPanelHome, std::optional(home));
        const QString place = dms ? QString() : serverOfRoom;
        QVERIFY(f->state->lastViews.contains(place));
        QVERIFY(f->state->lastViews.value(place).isCall());
        QVERIFY(!f->state->callChatHidden);
        QVERIFY(!f->state->callPanelMinimised);
        QVERIFY(f->state->callPanelVisible());
        QCOMPARE(f->changes, before + 1);

        // Opening a conversation hides the room's panel; closing it shows it again.
        f->state->narrow = ChannelNarrow{30, QStringLiteral("games"), QStringLiteral("Lobby")};
        QVERIFY(!f->state->callPanelVisible());
        f->state->closeNarrow();
        QVERIFY(f->state->callPanelVisible());
    }

    void goToCallOutsideACall() {
        f->state->callPanelMinimised = true;
        f->drive(f->state->goToCall());
        QVERIFY(f->state->callPanelMinimised);
        QVERIFY(!f->state->callPanelHome);
        QCOMPARE(f->changes, 0);
    }

    void callPanelVisible_data() {
        QTest::addColumn<bool>("inCall");
        QTest::addColumn<std::optional<QString>>("home");
        QTest::addColumn<Group>("group");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<bool>("dms");
        QTest::addColumn<QString>("open");
        QTest::addColumn<bool>("visible");

        const std::optional<QString> noHome;
        const QString closed;
        const QString withBen = QStringLiteral("2");
        const QString withBenAndCy = QStringLiteral("2,3");
        const QString lobby = QStringLiteral("lobby");
        const std::optional<QString> networkRoom = "voice:" + network;
        const std::optional<QString> dmRoom = QStringLiteral("voice:");

        QTest::newRow("no call") << false << dmRoom << Group() << network << true << closed
                                 << false;
        QTest::newRow("room panel in its server")
            << true << networkRoom << Group() << network << false << closed << true;
        QTest::newRow("room panel, a conversation open")
            << true << networkRoom << Group() << network << false << lobby << false;
        QTest::newRow("room panel, another server")
            << true << networkRoom << Group() << makers << false << closed << false;
        QTest::newRow("room panel, direct-message view")
            << true << networkRoom << Group() << network << true << closed << false;
        QTest::newRow("room panel of the direct-message view")
            << true << dmRoom << Group() << network << true << closed << true;
        QTest::newRow("direct-message room panel in a server")
            << true << dmRoom << Group() << network << false << closed << false;
        QTest::newRow("home is the open conversation")
            << true << std::optional<QString>(QStringLiteral("d:2")) << Group() << network << true
            << withBen << true;
        QTest::newRow("home is another conversation")
            << true << std::optional<QString>(QStringLiteral("d:3")) << Group() << network << true
            << withBen << false;
        QTest::newRow("the call group's conversation")
            << true << noHome << Group(Ids{2, 3}) << network << true << withBenAndCy << true;
        QTest::newRow("the call group's conversation, home elsewhere")
            << true << std::optional<QString>(QStringLiteral("d:4")) << Group(Ids{2}) << network
            << true << withBen << true;
        QTest::newRow("another conversation than the group's")
            << true << noHome << Group(Ids{2, 3}) << network << true << withBen << false;
        QTest::newRow("nothing open, no home")
            << true << noHome << Group(Ids{2}) << network << true << closed << false;
    }
    void callPanelVisible() {
        QFETCH(bool, inCall);
        QFETCH(std::optional<QString>, home);
        QFETCH(Group, group);
        QFETCH(QString, slug);
        QFETCH(bool, dms);
        QFETCH(QString, open);
        QFETCH(bool, visible);
        if (inCall) {
            f->state->call = std::make_shared<VoiceCall>();
            f->state->call->room = QStringLiteral("lobby");
        }
        f->state->callPanelHome = home;
        f->state->callGroup = group;
        f->state->serverSlug = slug;
        f->state->showingDms = dms;
        f->state->narrow = narrowOf(open);
        QCOMPARE(f->state->callPanelVisible(), visible);
    }

    void panelControls() {
        f->state->callPanelHome = QStringLiteral("d:2");
        f->state->callChatHidden = true;

        f->state->setCallPanelMinimised(true);
        QVERIFY(f->state->callPanelMinimised);
        QVERIFY(!f->state->callChatHidden);  // minimising shows the chat

        f->state->setCallChatHidden(true);
        QVERIFY(f->state->callChatHidden);
        QVERIFY(!f->state->callPanelMinimised);  // hiding the chat un-minimises

        f->state->setCallChatHidden(false);
        f->state->setCallPanelMinimised(false);
        QVERIFY(!f->state->callChatHidden);
        QVERIFY(!f->state->callPanelMinimised);

        f->state->setCallChatHidden(true);
        f->state->hideCallPanel();
        QVERIFY(!f->state->callPanelHome);
        QVERIFY(!f->state->callChatHidden);

        f->state->setCallPanelHeight(240.5);
        QCOMPARE(f->state->callPanelHeight, std::optional<double>(240.5));
        QCOMPARE(f->changes, 7);
    }

    // ---- Joining another room from a direct call ---------------------------------------

    // A call's group is the group of the call the member is in now: whichever way
    // another room is joined, the direct call's group, its conversation's panel and
    // its people's invites stay with the call that was left.
    void joiningAnotherRoomFromADirectCall_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<Group>("group");  // the new call's
        QTest::addColumn<Ids>("invited");  // who an invite of Dee then reaches
        QTest::newRow("a server voice room") << "room" << Group() << Ids{4};
        QTest::newRow("a call link") << "link" << Group() << Ids{4};
        QTest::newRow("calling in another conversation") << "call" << Group(Ids{4}) << Ids{4};
        QTest::newRow("another conversation's running call")
            << "running" << Group(Ids{4}) << Ids{4};
        QTest::newRow("answering a group call") << "answer" << Group(Ids{3, 4}) << Ids{3, 4};
        QTest::newRow("answering, no members known") << "answer alone" << Group() << Ids{4};
    }
    void joiningAnotherRoomFromADirectCall() {
        QFETCH(QString, way);
        QFETCH(Group, group);
        QFETCH(Ids, invited);
        const QString running = QStringLiteral("call-0000000d");
        f->rooms({QJsonObject{{"room", "lobby"}, {"title", "Lobby"}, {"server_slug", makers}}},
                 {QJsonObject{{"room", running}, {"live_count", 2}}});
        QCOMPARE(f->join(QStringLiteral("call-0000000a")), none);
        const DmNarrow old(Ids{2, 3});
        f->state->messages.insert(old.key(), {});
        f->state->callGroup = old.userIds();
        f->drive(f->state->goToCall());
        QCOMPARE(f->state->narrow, std::optional<Narrow>(old));
        QCOMPARE(f->state->callPanelHome, std::optional(old.key()));

        const DmNarrow dee(Ids{4});
        if (way == QLatin1String("room")) {
            QCOMPARE(f->join(QStringLiteral("lobby")), none);
        } else if (way == QLatin1String("link")) {
            QCOMPARE(f->join(QStringLiteral("call-0000000c")), none);
        } else if (way == QLatin1String("call")) {
            QCOMPARE(f->drive(f->state->callIn(dee)), none);
        } else if (way == QLatin1String("running")) {
            Message m = groupMessage(700, inviteHtml(running));
            m.dmIds = {1, 4};
            f->state->messages.insert(dee.key(), {m});
            QCOMPARE(f->drive(f->state->callIn(dee)), none);
            QCOMPARE(f->state->call->room, running);
        } else {
            const Ids members = way == QLatin1String("answer") ? Ids{3, 4} : Ids{};
            f->state->ringing =
                IncomingCall{QStringLiteral("call-0000000b"), 4, "Dee", members, {}};
            QCOMPARE(f->drive(f->state->answerCall()), none);
        }

        QVERIFY(f->state->call);
        QVERIFY(f->state->call->room != QStringLiteral("call-0000000a"));
        QCOMPARE(f->state->callGroup, group);
        // The old conversation, still open, shows no panel of the new call.
        QCOMPARE(f->state->narrow, std::optional<Narrow>(old));
        QVERIFY(f->state->callPanelHome != std::optional(old.key()));
        QVERIFY(!f->state->callPanelVisible());

        const int before = int(f->sent().size());
        QCOMPARE(f->drive(f->state->inviteToCall(Ids{4}, {})), DmNarrow(invited));
        QCOMPARE(f->sent().size(), before + 1);
        QCOMPARE(f->sent().last().to, invited);

        // Going to the call opens the new call's place, not the old conversation.
        const Group now = f->state->callGroup;
        if (now) f->state->messages.insert(DmNarrow(*now).key(), {});
        f->drive(f->state->goToCall());
        if (now)
            QCOMPARE(f->state->narrow, std::optional<Narrow>(DmNarrow(*now)));
        else
            QVERIFY(!f->state->narrow);
        QVERIFY(f->state->callPanelVisible());
    }

    void leavingAndSignOutClearTheCallGroupButNotTheHeight() {
        QCOMPARE(f->join(QStringLiteral("call-0000000a")), none);
        f->state->callGroup = Ids{2};
        f->state->callPanelHome = QStringLiteral("d:2");
        f->state->setCallPanelHeight(300);
        f->drive(f->state->leaveVoice());
        QCOMPARE(f->state->callGroup, Group());
        QVERIFY(!f->state->callPanelHome);
        QCOMPARE(f->state->callPanelHeight, std::optional<double>(300));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestAppStateCalls)

}  // namespace test_app_state_calls

#include "test_app_state_calls.moc"
