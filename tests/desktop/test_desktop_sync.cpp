/*
 * Drives the desktop state object through a DeskWorld and checks which host calls it makes for the
 * badge, tray, flash, sounds, notifications, overlay and push-to-talk. A test edits the shared app
 * state or the voice engine double, runs a sync with change(), pump() or advance(), then reads
 * back the recorded calls with count() and last(). Input the other way is queued on the host
 * double as named events and delivered by pump(). Time is the world's test clock, so deadlines
 * such as 250, 400, 500 or 1500 ms are reached by advancing it. Where HTTP is involved, local
 * doubles answer, and they are created before the world that uses them.
 */
#include "data/server_clock.h"
#include "desktop/pictures.h"
#include "desktop/sounds.h"
#include "desktop_world.h"
#include "support/account_service_double.h"
#include "support/http_double.h"
#include "support/screens.h"
#include "support/test_main.h"
#include "ui/kit/theme.h"
#include "voice/call_links.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>

#include <QTest>

namespace test_desktop_sync {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// The caller is fixed as user 7, "Ben", and the ring tests build on it: the title "Ben is calling"
// comes from the name, and the target falls back to "dm:7" when the member list is left empty.
IncomingCall ringing(const QString& room, QList<qint64> members = {}, QString note = {}) {
    IncomingCall c;
    c.room = room;
    c.fromId = 7;
    c.fromName = QStringLiteral("Ben");
    c.members = std::move(members);
    c.note = std::move(note);
    return c;
}

// The ids follow the pattern "zulip-" plus a user id, which is how the avatar tests pair a peer in
// the call with a user of the snapshot: peer "zulip-2" gets the picture of user 2.
CallPeer peer(const QString& id, const QString& name, bool local = false, bool muted = false) {
    CallPeer p(id, name, local);
    p.muted = muted;
    return p;
}

// Makes the user a moderator whose queue has already loaded with the given number of open reports.
// It replaces modMe as a whole, so anything set there earlier is lost.
void staff(DeskWorld& w, qint64 reports) {
    ModMe me;
    me.capabilities.insert(QStringLiteral("reports.view"));
    w.state->modMe = me;
    w.state->modQueueLoaded = true;
    w.state->reportsOpen = reports;
}

}  // namespace

// QTest runs the private slots one by one, and a slot with a partner ending in _data runs once for
// each row of it. A test builds its own world, so call counts start from zero and no test leans on
// another's syncs.
class TestDesktopSync : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---- Each host call goes out only when what it sends has changed ------------------

    void badgeOnlyOnChange() {
        DeskWorld w;
        // Before the first sync nothing was sent; the first one sends "0/false".
        w.change();
        QCOMPARE(w.count("setBadge"), 1);
        // The same state synced again: the call count has to stay where it was, since an unchanged
        // badge is not sent twice.
        w.change();
        QCOMPARE(w.count("setBadge"), 1);
        w.unread(3);
        w.change();
        QCOMPARE(w.count("setBadge"), 2);
        QCOMPARE(w.last("setBadge").value("count").toInt(), 3);
        // The host gets the finished pixels, so they are compared with what drawBadge itself gives
        // for the same number.
        QCOMPARE(w.last("setBadge").value("rgba").toByteArray(), *drawBadge(3, true));
        QCOMPARE(w.last("setBadge").value("size").toInt(), 32);
        w.change();
        w.change();
        QCOMPARE(w.count("setBadge"), 2);
        // Not ready: nothing to show, whatever the snapshot holds.
        w.state->phase = Phase::offline;
        // The three unread messages are still in the snapshot; the change of phase alone turns the
        // badge from 3 to 0, which is a change and so goes out as a third call with an empty
        // picture.
        w.change();
        QCOMPARE(w.count("setBadge"), 3);
        QCOMPARE(w.last("setBadge").value("count").toInt(), 0);
        QVERIFY(w.last("setBadge").value("rgba").toByteArray().isEmpty());
    }

    // The number and the picture part ways for large counts: the host is told 150, while the
    // pixels are the ones drawn for 100.
    void badgeOfManyUnread() {
        DeskWorld w;
        w.unread(150);
        w.change();
        QCOMPARE(w.last("setBadge").value("count").toInt(), 150);
        QCOMPARE(w.last("setBadge").value("rgba").toByteArray(), *drawBadge(100, true));
    }

    // The rows cover a rise and a fall in the background and a rise in the foreground. Only the
    // first may flash.
    void flashOnlyOnARiseInTheBackground_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("foreground");
        QTest::addColumn<int>("flashes");
        QTest::newRow("2 to 3 behind") << 2 << 3 << false << 1;
        QTest::newRow("3 to 2 behind") << 3 << 2 << false << 0;
        QTest::newRow("2 to 3 in front") << 2 << 3 << true << 0;
    }
    // The first sync sets the starting count, and flashes are counted from after it, so whatever
    // that sync sent does not matter. The second change() after the rise shows that a rise is used
    // up once: going from 2 to 3 gives one flash, not one per sync.
    void flashOnlyOnARiseInTheBackground() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, foreground);
        QFETCH(int, flashes);
        DeskWorld w;
        w.unread(from);
        w.change();
        w.state->foreground = foreground;
        const int before = w.count("flash");
        w.unread(to);
        w.change();
        w.change();
        QCOMPARE(w.count("flash") - before, flashes);
    }

    void ringOnceperRoom() {
        DeskWorld w;
        w.change();
        // No ringing call at start: the ringing room was none already.
        QCOMPARE(w.count("stopSound"), 0);
        w.state->ringing = ringing(QStringLiteral("call-1"), {7, 9});
        w.change();
        // A second sync with the same room must not ring, notify or flash again; the counts of one
        // below cover both syncs.
        w.change();
        QCOMPARE(w.count("playSound"), 1);
        QCOMPARE(w.last("playSound").value("wav").toByteArray(), ringWav());
        QCOMPARE(w.last("playSound").value("loop"), QVariant(true));
        QCOMPARE(w.count("notify"), 1);
        const QVariantMap n = w.last("notify");
        // The id is "call-" followed by the room, so the room "call-1" gives "call-call-1".
        QCOMPARE(n.value("id").toString(), QStringLiteral("call-call-1"));
        QCOMPARE(n.value("title").toString(), QStringLiteral("Ben is calling"));
        // This text stands in when the ringing call has no note. The second ring below carries
        // one, and its note becomes the body instead.
        QCOMPARE(n.value("body").toString(), QStringLiteral("Open the Zendrel to answer."));
        // With members given, the target lists them in order; without any, as in the second ring,
        // it names just the caller.
        QCOMPARE(n.value("target").toString(), QStringLiteral("dm:7,9"));
        QCOMPARE(w.count("flash"), 1);
        // Another room rings anew; no ringing call stops the sound once.
        w.state->ringing = ringing(QStringLiteral("call-2"), {}, QStringLiteral("raid now"));
        w.change();
        QCOMPARE(w.count("playSound"), 2);
        QCOMPARE(w.last("notify").value("body").toString(), QStringLiteral("raid now"));
        QCOMPARE(w.last("notify").value("target").toString(), QStringLiteral("dm:7"));
        w.state->ringing.reset();
        w.change();
        w.change();
        // A total of one covers the whole test: moving straight from call-1 to call-2 sent no
        // stopSound in between, and the second sync without a ringing call sent no further one.
        QCOMPARE(w.count("stopSound"), 1);
    }

    // The sync wakes only for the kinds of change it shows: each of the
    // state's own operations (an event of the queue, a ring from an invite,
    // answering it into a call, leaving) tells only what it changed, and the
    // badge, the tray's text, the ring tone and the overlay follow it.
    void followsTheStatesOwnOperations() {
        // Declared before the world, which is given its address, so it is destroyed after the
        // world and can answer for as long as the world lives.
        AccountServiceDouble account;
        // The answer repeats the room that was asked for, so the token always belongs to the room
        // of the request.
        account.handle("POST", QStringLiteral("/api/app/livekit/token"), [](const ExchangePtr& ex) {
            const QString room = ex->request().json().toObject().value("room").toString();
            ex->respond(HttpAnswer::json(QJsonObject{{"ok", true},
                                                     {"url", "wss://media.test"},
                                                     {"token", "tok"},
                                                     {"room", room},
                                                     {"voice", "livekit"}}));
        });
        for (const char* path : {"/api/auth/zulip-call/heartbeat", "/api/auth/zulip-call/leave",
                                 "/api/app/voice/act"}) {
            account.on("POST", QString::fromLatin1(path),
                       HttpAnswer::json(QJsonObject{{"ok", true}}));
        }
        account.on("GET", QStringLiteral("/api/auth/zulip-call/rooms"),
                   HttpAnswer::json(QJsonObject{{"ok", true}, {"rooms", QJsonArray{}}}));
        // Both pointers are filled in later: the clock once the world exists, the engine when the
        // factory runs. The factory dereferences the clock, so it must not be called before the
        // assignment below the world's construction.
        DeskEngine* engine = nullptr;
        TestClock* clock = nullptr;
        // Ownership of the engine goes to the caller; the raw pointer is kept only to steer it
        // from the test. Its peers are put in here because the test has no other chance to do so
        // before the answered call is first shown.
        RealBackend::engineFactory = [&]() -> std::unique_ptr<VoiceEngine> {
            auto made = std::make_unique<DeskEngine>(*clock, 0);
            made->peers.insert(peer("zulip-1", "me", true));
            made->peers.insert(peer("zulip-2", "Ben"));
            engine = made.get();
            return made;
        };
        // A shared_ptr runs its deleter even for a null pointer, so this acts as a scope guard. It
        // clears the static factory on every way out, including the early return of a failed
        // QCOMPARE. The factory captures locals by reference and must not outlive this function.
        const std::shared_ptr<void> unset(nullptr,
                                          [](void*) { RealBackend::engineFactory = nullptr; });
        DeskWorld w({}, account.base());
        clock = &w.clock;
        w.unread(0);
        w.state->snapshot->users.insert(2, UserInfo{2, "Ben", {}, "ben@x.test", false});
        w.desk->setOverlayEnabled(true);
        w.pump();
        // The tooltip without unread messages is kept as a base, so the later checks only spell
        // out what is appended to it.
        const QString title = w.last("setTray").value("tooltip").toString();
        QCOMPARE(w.last("setBadge").value("count").toInt(), 0);

        // The inner braces end the hold before pump() runs: the message is applied under the hold,
        // and the sync sees the state after its release.
        const auto applied = [&](const Message& m) {
            {
                const AppState::Hold hold(*w.state);
                w.state->apply(NewMessage{m});
            }
            w.pump();
        };
        // A direct message from Ben, user 2 in the snapshot, dated by the world's own clock. The
        // invite further down is a copy of it, so the two share sender, conversation and time.
        Message hello;
        hello.id = 500;
        hello.senderId = 2;
        hello.senderName = QStringLiteral("Ben");
        hello.content = QStringLiteral("<p>there?</p>");
        hello.isDm = true;
        hello.dmIds = {1, 2};
        hello.timestamp = serverNowSeconds(w.clock);
        applied(hello);
        QCOMPARE(w.last("setBadge").value("count").toInt(), 1);
        QCOMPARE(w.last("setTray").value("tooltip").toString(), title + " · 1 unread");
        // Its notification pinged once.
        QCOMPARE(w.count("playSound"), 1);
        QCOMPARE(w.last("playSound").value("loop"), QVariant(false));

        // Only the id and the content change. The link to a call room in the content is what turns
        // this message into a ringing call.
        Message invite = hello;
        invite.id = 501;
        invite.content = QStringLiteral("<p>\U0001F4DE <a href=\"%1\">Join voice call</a></p>")
                             .arg(callUrl(QStringLiteral("call-0a1b2c3d")));
        applied(invite);
        QVERIFY(w.state->ringing);
        // One more sound, not two: the invite starts the looping ring and adds no ping of its own,
        // although it does count as unread, which takes the badge from 1 to 2.
        QCOMPARE(w.count("playSound"), 2);
        QCOMPARE(w.last("playSound").value("loop"), QVariant(true));
        QCOMPARE(w.last("notify").value("id").toString(), QStringLiteral("call-call-0a1b2c3d"));
        QCOMPARE(w.last("setBadge").value("count").toInt(), 2);

        QCOMPARE(await(w.state->answerCall(), w.clock), std::optional<QString>());
        w.pump();
        QVERIFY(!w.state->ringing);
        // Proves that answering went through the factory above. The test needs the pointer for
        // setting speaking levels further down.
        QVERIFY(engine);
        QCOMPARE(w.count("stopSound"), 1);
        // The call stands between the title and the unread count, and both messages are still
        // unread after answering.
        QCOMPARE(w.last("setTray").value("tooltip").toString(), title + " · in Call · 2 unread");
        QVERIFY(w.desk->overlayTimerRunning());
        QVERIFY(!w.last("overlay").isEmpty());
        // The number of pictures up to here is not fixed by the test; only the one added by the
        // next tick is.
        const int overlays = w.count("overlay");
        // Ben starts speaking: the overlay's own tick draws it.
        engine->levelMap = {{"zulip-2", 0.5}};
        w.advance(250);
        QCOMPARE(w.count("overlay"), overlays + 1);

        // Leaving takes the call out of the tooltip and hides the overlay, shown by an empty last
        // "overlay" call. The unread count stays, as leaving reads no messages.
        await(w.state->leaveVoice(), w.clock);
        w.pump();
        QVERIFY(!w.desk->overlayTimerRunning());
        QVERIFY(w.last("overlay").isEmpty());
        QCOMPARE(w.last("setTray").value("tooltip").toString(), title + " · 2 unread");
    }

    void trayOnlyOnChange() {
        DeskWorld w;
        w.change();
        QCOMPARE(w.count("setTray"), 1);
        QCOMPARE(w.last("setTray").value("tooltip").toString(), QStringLiteral("Zendrel"));
        w.change();
        QCOMPARE(w.count("setTray"), 1);
        // Two things change before one sync. They must arrive as a single tooltip, which is why
        // the total ends at 2 and not 3.
        w.unread(3);
        w.startCall(QStringLiteral("lobby"));
        w.change();
        QCOMPARE(w.last("setTray").value("tooltip").toString(),
                 QStringLiteral("Zendrel · in lobby · 3 unread"));
        w.change();
        QCOMPARE(w.count("setTray"), 2);
    }

    void pushToTalkArmsOnlyInACall() {
        DeskWorld w;
        // Switched on before there is a call, the setting is only remembered. Joining a call later
        // has to arm the key without it being set again.
        await(w.desk->setPushToTalk(true), w.clock);
        w.pump();
        // No call: nothing armed, and nothing sent for it.
        QCOMPARE(w.desk->lastPttKeySent(), 0);
        QCOMPARE(w.count("setPushToTalk"), 0);
        w.startCall(QStringLiteral("lobby"), true);
        w.change();
        w.change();
        QCOMPARE(w.count("setPushToTalk"), 1);
        QCOMPARE(w.last("setPushToTalk").value("vk").toInt(), 32);
        // With the call gone the key is disarmed by sending 0, once, although two syncs follow.
        w.state->call.reset();
        w.change();
        w.change();
        QCOMPARE(w.count("setPushToTalk"), 2);
        QCOMPARE(w.last("setPushToTalk").value("vk").toInt(), 0);
    }

    void overlayOnlyWhenWhatItShowsChanges() {
        DeskWorld w;
        w.desk->setOverlayEnabled(true);
        DeskEngine& engine = w.startCall(QStringLiteral("lobby"), true);
        engine.peers.insert(peer("zulip-1", "Ana", true));
        engine.peers.insert(peer("zulip-2", "ben"));
        w.change();
        // Still connecting: no overlay.
        QVERIFY(!w.desk->overlayTimerRunning());
        QCOMPARE(w.count("overlay"), 0);
        // Nothing else changes between the two syncs, so the end of connecting is by itself what
        // starts the timer and brings the first picture.
        w.state->call->connecting = false;
        w.change();
        QVERIFY(w.desk->overlayTimerRunning());
        QCOMPARE(w.count("overlay"), 1);
        QCOMPARE(w.count("overlayScale"), 1);
        QVariantMap shown = w.last("overlay");
        QCOMPARE(shown.value("width").toInt(), 220);
        // The height is 16 plus 26 for each row, so two peers give 68. At four bytes a pixel the
        // picture holds 220 * 68 * 4 = 59840 bytes.
        QCOMPARE(shown.value("height").toInt(), 16 + 26 * 2);
        QCOMPARE(shown.value("rgba").toByteArray().size(), 220 * 68 * 4);
        // Idle ticks send nothing.
        w.advance(250);
        w.advance(250);
        w.change();
        QCOMPARE(w.count("overlay"), 1);
        // Ben speaks: one new picture at the next tick.
        engine.levelMap.insert(QStringLiteral("zulip-2"), 0.3);
        // The level was set on the engine without any change() call, so it is the 250 ms timer
        // that has to notice it. The second tick finds the same speaker and sends nothing.
        w.advance(250);
        w.advance(250);
        QCOMPARE(w.count("overlay"), 2);
        // Exactly 0.05 is no longer speaking.
        engine.levelMap.insert(QStringLiteral("zulip-2"), 0.05);
        w.advance(250);
        QCOMPARE(w.count("overlay"), 3);
        // The scale went out with the first picture and is not repeated for the two that followed.
        QCOMPARE(w.count("overlayScale"), 1);
        // The call ends: hidden at once, and the timer goes.
        w.state->call.reset();
        w.change();
        QVERIFY(!w.desk->overlayTimerRunning());
        QCOMPARE(w.count("overlay"), 4);
        QVERIFY(w.last("overlay").isEmpty());
        // Four tick lengths without a call: a timer still running would have had the chance to
        // send something.
        w.advance(1000);
        QCOMPARE(w.count("overlay"), 4);
    }

    void overlaySwitchedOffHidesIt() {
        DeskWorld w;
        DeskEngine& engine = w.startCall();
        w.desk->setOverlayEnabled(true);
        w.pump();
        // Nobody in the roster yet: nothing shown, so nothing to send.
        QCOMPARE(w.count("overlay"), 0);
        // No change() follows, so this peer can only be found by a tick. The timer therefore has
        // to run already while the roster is empty and nothing is shown.
        engine.peers.insert(peer("zulip-1", "Ana", true));
        w.advance(250);
        QCOMPARE(w.count("overlay"), 1);
        QVERIFY(!w.last("overlay").isEmpty());
        // Everyone gone: an empty roster hides the overlay rather than drawing an empty one.
        engine.peers.clear();
        w.advance(250);
        QCOMPARE(w.count("overlay"), 2);
        QVERIFY(w.last("overlay").isEmpty());
        engine.peers.insert(peer("zulip-1", "Ana", true));
        w.advance(250);
        QCOMPARE(w.count("overlay"), 3);
        // Someone is still in the roster here, so the empty overlay that follows comes from the
        // switch and not from an empty call.
        w.desk->setOverlayEnabled(false);
        w.pump();
        QCOMPARE(w.count("overlay"), 4);
        QVERIFY(w.last("overlay").isEmpty());
        QVERIFY(!w.desk->overlayTimerRunning());
    }

    void avatarsAreFetchedOnceAndDrawn() {
        // Overlay rows contain text, so the fonts are loaded first and the test stops here if none
        // could be.
        QVERIFY(loadFonts(QStringLiteral(ZENDREL_TEST_ASSETS)) > 0);
        HttpDouble pictures;
        // One flat colour, so that a single pixel inside the avatar is enough to recognise the
        // picture at the end.
        QImage face(16, 16, QImage::Format_ARGB32);
        face.fill(QColor(230, 160, 40));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        face.save(&buffer, "PNG");
        pictures.on("GET", QStringLiteral("/a/2.png"), HttpAnswer::text(png, 200, "image/png"));
        DeskWorld w;
        w.unread(0);
        // Three kinds of picture address: Ben's is answered with a PNG, Cy's points at a path this
        // test sets no answer for, and Dee's is a file address. The first two must be requested
        // and the third must not, hence the wait for exactly two requests.
        w.state->snapshot->users.insert(
            2, UserInfo{2, "Ben", pictures.base() + "/a/2.png", "", false});
        w.state->snapshot->users.insert(
            3, UserInfo{3, "Cy", pictures.base() + "/gone.png", "", false});
        w.state->snapshot->users.insert(4, UserInfo{4, "Dee", "file:///etc/passwd", "", false});
        DeskEngine& engine = w.startCall();
        engine.peers.insert(peer("zulip-1", "me", true));
        engine.peers.insert(peer("zulip-2", "Ben"));
        engine.peers.insert(peer("zulip-3", "Cy"));
        engine.peers.insert(peer("zulip-4", "Dee"));
        // This level stays as it is for the whole test, so the second overlay picture can only be
        // due to the avatar and not to a change of speaker.
        engine.levelMap = {{"zulip-2", 0.5}};
        w.desk->setOverlayEnabled(true);
        QVERIFY(waitFor([&] { return pictures.requests().size() == 2; }, w.clock));
        // Both fetches have ended once their replies are gone.
        auto* http = w.desk->findChild<QNetworkAccessManager*>();
        QVERIFY(http);
        // A request is recorded by the double before its answer has been handled on this side.
        // Waiting for the replies to disappear from the network manager keeps the tick below from
        // running before the picture is in.
        QVERIFY(waitFor([&] { return http->findChildren<QNetworkReply*>().isEmpty(); }, w.clock));
        w.pump();
        // So far only the first picture went out, with initials. An arriving avatar sends nothing
        // by itself; it is drawn at the next tick.
        QCOMPARE(w.count("overlay"), 1);
        // Ben's picture arrived: the next tick draws it; Cy's failed and stays an initial.
        w.advance(250);
        QCOMPARE(w.count("overlay"), 2);
        w.advance(250);
        w.advance(250);
        QCOMPARE(w.count("overlay"), 2);
        // Still two after three ticks: neither the picture that arrived nor the one that failed is
        // asked for again.
        QCOMPARE(pictures.requests().size(), 2);
        // Only web addresses are fetched.
        for (const HttpRecord& r : pictures.requests()) QVERIFY(!r.path.contains("passwd"));
        const QVariantMap shown = w.last("overlay");
        const int width = shown.value("width").toInt();
        const int height = shown.value("height").toInt();
        const QByteArray rgba = shown.value("rgba").toByteArray();
        // A QImage built on a foreign buffer does not own it, so copy() detaches the picture from
        // the byte array. The pixel checked at the end has y = 8 + 26 + 12 = 46: 8 above the rows,
        // one row of 26 for the user, then 12 down into Ben's row, which comes second.
        const QImage picture = QImage(reinterpret_cast<const uchar*>(rgba.constData()), width,
                                      height, width * 4, QImage::Format_RGBA8888_Premultiplied)
                                   .copy();
        picture.save(
            screenFile(QStringLiteral(ZENDREL_TEST_OUT), QStringLiteral("overlay_in_call")));
        // The own row is named from the chat snapshot; Ben's avatar shows his picture.
        QCOMPARE(picture.pixelColor(19, 8 + 26 + 12).rgb(), QColor(230, 160, 40).rgb());
    }

    // An avatar longer than the screens take (5 MB) is not taken: the row
    // keeps its initial. One of exactly that length is drawn.
    void anAvatarPastThePictureLimitIsNotTaken_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("drawn");
        // The limit itself is still accepted; one byte more is refused.
        QTest::newRow("at the limit") << kPictureBytes << true;
        QTest::newRow("past it") << kPictureBytes + 1 << false;
    }
    // Whether the avatar was taken is read from the overlay count. The first picture shows
    // initials, and a tick after the fetch sends a second one only if there is now an avatar to
    // draw; nothing else in the call changes meanwhile.
    void anAvatarPastThePictureLimitIsNotTaken() {
        QFETCH(qint64, size);
        QFETCH(bool, drawn);
        HttpDouble pictures;
        QImage face(16, 16, QImage::Format_ARGB32);
        face.fill(QColor(230, 160, 40));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        face.save(&buffer, "PNG");
        // What follows the picture's end is no part of it.
        png.append(QByteArray(size - png.size(), '\0'));
        pictures.on("GET", QStringLiteral("/a/2.png"), HttpAnswer::text(png, 200, "image/png"));
        DeskWorld w;
        w.unread(0);
        w.state->snapshot->users.insert(
            2, UserInfo{2, "Ben", pictures.base() + "/a/2.png", "", false});
        DeskEngine& engine = w.startCall();
        engine.peers.insert(peer("zulip-1", "me", true));
        engine.peers.insert(peer("zulip-2", "Ben"));
        w.desk->setOverlayEnabled(true);
        QVERIFY(waitFor([&] { return pictures.requests().size() == 1; }, w.clock));
        // The fetch has ended once its reply is gone.
        auto* http = w.desk->findChild<QNetworkAccessManager*>();
        QVERIFY(http);
        QVERIFY(waitFor([&] { return http->findChildren<QNetworkReply*>().isEmpty(); }, w.clock));
        w.pump();
        QCOMPARE(w.count("overlay"), 1);
        w.advance(250);
        QCOMPARE(w.count("overlay"), drawn ? 2 : 1);
    }

    void watchersNotifyOnRisesOnly() {
        DeskWorld w;
        w.unread(0);
        // Both counts start above zero, so the silence after the first sync shows that standing
        // counts are not announced, only later rises.
        staff(w, 2);
        w.state->noticesLoaded = true;
        w.state->unreadNotices = 1;
        w.change();
        // The first counts are remembered without a notification.
        QCOMPARE(w.count("notify"), 0);
        w.state->reportsOpen = 3;
        w.change();
        // The rise from 2 to 3 is synced twice and must give one notification. Its id carries the
        // new count, "report-3".
        w.change();
        QCOMPARE(w.count("notify"), 1);
        QVariantMap n = w.last("notify");
        QCOMPARE(n.value("id").toString(), QStringLiteral("report-3"));
        QCOMPARE(n.value("title").toString(), QStringLiteral("New report"));
        QCOMPARE(n.value("body").toString(), QStringLiteral("3 waiting in the moderation queue."));
        QCOMPARE(n.value("target").toString(), QStringLiteral("settings:moderation"));
        QCOMPARE(w.count("playSound"), 1);
        // A fall from 3 to 1 is silent: the total stays at one.
        w.state->reportsOpen = 1;
        w.change();
        QCOMPARE(w.count("notify"), 1);
        // A new notice: the notices cannot be fetched here (not signed in), so
        // the fixed texts go out.
        w.state->unreadNotices = 2;
        w.change();
        QCOMPARE(w.count("notify"), 2);
        n = w.last("notify");
        // With no notice fetched, the id is made from the time. The comparison holds because the
        // world's clock has not moved since the notification went out.
        QCOMPARE(n.value("id").toString(),
                 QStringLiteral("notice-") + QString::number(w.clock.nowMs()));
        QCOMPARE(n.value("title").toString(), QStringLiteral("New notice"));
        QCOMPARE(n.value("body").toString(), QStringLiteral("Open Settings > Notices to read it."));
        QCOMPARE(n.value("target").toString(), QStringLiteral("settings:notices"));
        // A reconnection forgets the watermarks: a higher count afterwards is only remembered.
        w.state->phase = Phase::connecting;
        // This sync must run while the phase is not ready. Setting connecting and ready back to
        // back without it would leave the state object nothing to notice.
        w.change();
        w.state->phase = Phase::ready;
        w.state->unreadNotices = 5;
        w.state->reportsOpen = 9;
        w.change();
        QCOMPARE(w.count("notify"), 2);
    }

    void aNoticeToastShowsTheFirstNotice_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("shown");
        // Lengths are counted in UTF-16 units. A body of 140 is shown whole; one of 141 keeps its
        // first 140 and gains an ellipsis. In the last row 139 letters are followed by an emoji of
        // two units, so a cut at 140 would keep half of it; the cut moves back to 139 and the
        // emoji is dropped whole.
        const QString long140 = QString(140, u'x');
        QTest::newRow("140 stays") << long140 << long140;
        QTest::newRow("141 is cut") << long140 + u'y' << long140 + u'…';
        // A cut never splits a surrogate pair.
        QTest::newRow("pair at the cut")
            << QString(139, u'x') + QStringLiteral("\U0001F600z") << QString(139, u'x') + u'…';
    }
    // The toast needs a request to the account service first: the unread count rises from 1 to 2,
    // the notices are fetched, and the first in the list supplies title and body. The second
    // entry, "Older", must not appear.
    void aNoticeToastShowsTheFirstNotice() {
        QFETCH(QString, body);
        QFETCH(QString, shown);
        AccountServiceDouble account;
        account.on("GET", QStringLiteral("/api/me/notices"),
                   HttpAnswer::json(QJsonObject{
                       {"ok", true},
                       {"notices",
                        QJsonArray{QJsonObject{{"id", 9}, {"title", "Patch notes"}, {"body", body}},
                                   QJsonObject{{"id", 8}, {"title", "Older"}}}},
                       {"unread", 2}}));
        DeskWorld w({}, account.base());
        w.unread(0);
        w.state->noticesLoaded = true;
        // The first sync only records this count. Without it the 2 below would be the first count
        // seen and would be remembered silently.
        w.state->unreadNotices = 1;
        w.change();
        w.state->unreadNotices = 2;
        w.change();
        // The answer comes over HTTP, so the notification is not there yet when change() returns.
        QVERIFY(waitFor([&] { return w.count("notify") == 1; }, w.clock));
        const QVariantMap n = w.last("notify");
        QCOMPARE(n.value("title").toString(), QStringLiteral("Patch notes"));
        QCOMPARE(n.value("body").toString(), shown);
        QCOMPARE(n.value("target").toString(), QStringLiteral("settings:notices"));
        w.pump();
    }

    // ---- The ping ---------------------------------------------------------------------

    void pingAtMostTwiceASecondAndNeverWhileRinging() {
        DeskWorld w;
        w.state->onAlert(QStringLiteral("message"));
        // Two alerts at the same moment make one sound.
        w.state->onAlert(QStringLiteral("message"));
        w.pump();
        QCOMPARE(w.count("playSound"), 1);
        QCOMPARE(w.last("playSound").value("wav").toByteArray(), pingWav());
        QCOMPARE(w.last("playSound").value("loop"), QVariant(false));
        // One millisecond short of the half second, so this alert is dropped. It must not restart
        // the interval either: the next one, 500 ms after the first ping, plays, although only 1
        // ms has passed since the dropped one.
        w.advance(499);
        w.state->onAlert(QStringLiteral("message"));
        w.pump();
        QCOMPARE(w.count("playSound"), 1);
        w.advance(1);
        w.state->onAlert(QStringLiteral("message"));
        w.pump();
        QCOMPARE(w.count("playSound"), 2);
        w.state->ringing = ringing(QStringLiteral("call-1"));
        w.change();
        // Read after the sync because the ring tone is itself a playSound call and must not be
        // mistaken for a ping.
        const int withRing = w.count("playSound");
        // Well past the half second, so the silence that follows is due to the ringing call and
        // not to the interval between pings.
        w.advance(1000);
        w.state->onAlert(QStringLiteral("message"));
        w.pump();
        QCOMPARE(w.count("playSound"), withRing);
        // The test sound plays regardless.
        w.desk->testSound();
        // Pressed twice at the same moment while a call rings: neither the interval nor the
        // ringing holds the test sound back.
        w.desk->testSound();
        w.pump();
        QCOMPARE(w.count("playSound"), withRing + 2);
    }

    // ---- The roster -------------------------------------------------------------------

    void rosterOrderSpeakingAndMuted() {
        DeskWorld w;
        DeskEngine& engine = w.startCall();
        engine.peers.insert(peer("zulip-3", "cy"));
        engine.peers.insert(peer("zulip-2", "Ben", false, true));
        engine.peers.insert(peer("zulip-1", "Zed Me", true, false));
        engine.peers.insert(peer("zulip-4", "Abe"));
        // The levels sit around the threshold: 0.06 counts as speaking and 0.05 does not. Ben's
        // 0.9 is far above it, but he is muted and so must not show as speaking.
        engine.levelMap = {{"zulip-3", 0.06}, {"zulip-2", 0.9}, {"zulip-4", 0.05}};
        // The user's own level is left out by the engine; speaking still shows.
        engine.speakingSet = {QStringLiteral("zulip-1")};
        await(engine.setMic(true), w.clock);
        QList<OverlayEntry> r = w.desk->overlayRoster();
        QStringList got;
        for (const OverlayEntry& e : r) {
            got << QStringLiteral("%1 %2 %3").arg(e.peer.name).arg(e.speaking).arg(e.muted);
        }
        // The user comes first even with a name starting with Z; the others follow by name
        // regardless of case, so "cy" stands after "Ben". The two digits are speaking and muted.
        QCOMPARE(got, QStringList({"Zed Me 1 0", "Abe 0 0", "Ben 0 1", "cy 1 0"}));
        // The user with the microphone muted, or deafened, counts as muted.
        await(w.state->toggleMute(), w.clock);
        QVERIFY(w.desk->overlayRoster().first().muted);
        // Unmuted again before deafening, so that the last check sees the effect of deafening
        // alone.
        await(w.state->toggleMute(), w.clock);
        QVERIFY(!w.desk->overlayRoster().first().muted);
        await(w.state->toggleDeafen(), w.clock);
        QVERIFY(w.desk->overlayRoster().first().muted);
    }

    // The user's own row says what the engine confirmed, as the voice bar
    // does: an opening on its way counts as live, a refused one as muted.
    void theUsersOwnRowShowsTheEnginesWord_data() {
        // The steps are words carried out in order by the test below; an empty list leaves the
        // microphone open as it was at the start.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("engineOn");  // what the engine says at the end
        QTest::addColumn<bool>("muted");
        QTest::newRow("open") << QStringList{} << true << false;
        QTest::newRow("muted") << QStringList{"mute"} << false << true;
        QTest::newRow("deafened") << QStringList{"deafen"} << false << true;
        QTest::newRow("server-muted") << QStringList{"server mute"} << false << true;
        QTest::newRow("push-to-talk, no key held") << QStringList{"ptt"} << false << true;
        QTest::newRow("push-to-talk, the key held") << QStringList{"ptt", "down"} << true << false;
        // The engine is not on yet in this row, but the user already shows as live. The next row
        // has the same engine state and shows muted, because there the opening was refused and is
        // not merely late.
        QTest::newRow("the key held, its opening on its way")
            << QStringList{"ptt", "slow", "down"} << false << false;
        QTest::newRow("the key held, its opening refused")
            << QStringList{"ptt", "refuse", "down"} << false << true;
        // The state says muted and the engine says open. The row follows the engine, so nobody is
        // shown as muted while their microphone is live.
        QTest::newRow("muted, the engine still saying open")
            << QStringList{"mute", "engine on"} << true << false;
        QTest::newRow("deafened with push-to-talk, the engine still saying open")
            << QStringList{"ptt", "down", "deafen", "engine on"} << true << false;
    }
    // Starts with an open microphone, applies the steps, then compares the engine's microphone and
    // the user's overlay row with the expected values. The row is compared separately because the
    // two may differ, as with an opening on its way.
    void theUsersOwnRowShowsTheEnginesWord() {
        QFETCH(QStringList, steps);
        QFETCH(bool, engineOn);
        QFETCH(bool, muted);
        DeskWorld w;
        DeskEngine& engine = w.startCall();
        engine.peers.insert(peer("zulip-1", "Ana", true));
        engine.peers.insert(peer("zulip-2", "Ben"));
        // The engine leaves the user's own level out and marks them speaking.
        engine.speakingSet = {QStringLiteral("zulip-1")};
        await(engine.setMic(true), w.clock);
        for (const QString& step : steps) {
            if (step == u"mute") {
                await(w.state->toggleMute(), w.clock);
            } else if (step == u"deafen") {
                await(w.state->toggleDeafen(), w.clock);
            } else if (step == u"server mute") {
                await(w.state->handleVoiceAction(
                          QJsonObject{{"action", "server_mute"}, {"by", "Mira"}}),
                      w.clock);
            } else if (step == u"ptt") {
                await(w.desk->setPushToTalk(true), w.clock);
            } else if (step == u"slow") {
                // From here on the engine answers 400 ms late. Pumping delivers the key event
                // without moving the clock that far, so the roster is read while the answer is
                // still out.
                engine.micAnswerMs = 400;
            } else if (step == u"refuse") {
                engine.micAnswer = [](bool) { return FakeVoiceEngine::MicAnswer::refused; };
            } else if (step == u"down") {
                w.host.queueEvent(QStringLiteral("ptt"), true);
                w.pump();
            } else if (step == u"engine on") {
                // Asks the engine directly, past the app state, which goes on believing the user
                // is muted or deafened. That produces the disagreement these rows are about.
                await(engine.setMic(true), w.clock);
            }
        }
        QCOMPARE(engine.micOn(), engineOn);
        const QList<OverlayEntry> roster = w.desk->overlayRoster();
        QCOMPARE(roster.size(), 2);
        QCOMPARE(roster[0].muted, muted);
        // The engine marks the user as speaking throughout, so a false here means that being muted
        // suppresses it.
        QCOMPARE(roster[0].speaking, !muted);
        // Other people are as the engine reports them.
        QCOMPARE(roster[1].muted, false);
        // An opening on its way lands before the world goes.
        w.advance(400);
    }

    // ---- The host's events ------------------------------------------------------------

    void hostEvents() {
        DeskWorld w;
        w.host.queueEvent(QStringLiteral("log"), QStringLiteral("tray icon added"));
        w.host.queueEvent(QStringLiteral("open"), QStringLiteral("settings:notices"));
        w.host.queueEvent(QStringLiteral("open"), QStringLiteral("dm:3"));
        w.host.queueEvent(QStringLiteral("resume"));
        // The four events were queued together and are handled in this one pump.
        w.pump();
        QCOMPARE(DeskWorld::logLines(QStringLiteral("linux")),
                 QStringList{QStringLiteral("tray icon added")});
        // The "settings:" prefix is taken off and the page kept. The later "dm:3" is a target of
        // another kind and must not overwrite it.
        QCOMPARE(w.desk->pendingPage, std::optional<QString>(QStringLiteral("notices")));
        QCOMPARE(
            DeskWorld::logLines(QStringLiteral("app")).count(QStringLiteral("woke from sleep")), 1);
        QCOMPARE(w.updater.journal, QStringList{"resumed"});
    }

    void dropsNeedAnOpenConversation() {
        DeskWorld w;
        QStringList informed;
        QObject::connect(&w.state->notices(), &TextBroadcast::text,
                         [&](const QString& t) { informed << t; });
        QList<QStringList> dropped;
        QObject::connect(w.desk.get(), &DesktopState::dropped,
                         [&](const QStringList& paths) { dropped << paths; });
        // The second path contains a space and must arrive as one path, not two.
        const QVariantList files{QStringLiteral("/tmp/a.png"), QStringLiteral("/tmp/b c.txt")};
        w.host.queueEvent(QStringLiteral("drop"), files);
        w.pump();
        QCOMPARE(informed, QStringList{QStringLiteral("Open a conversation to send files to it.")});
        QVERIFY(dropped.isEmpty());
        w.state->narrow = Narrow(DmNarrow({2}));
        // An empty drop into an open conversation does nothing: the list of drops below has a
        // single entry, and no further text was shown to the user.
        w.host.queueEvent(QStringLiteral("drop"), QVariantList());
        w.host.queueEvent(QStringLiteral("drop"), files);
        w.pump();
        QCOMPARE(dropped, QList<QStringList>{QStringList({"/tmp/a.png", "/tmp/b c.txt"})});
        QCOMPARE(informed.size(), 1);
    }

    // The second event carries the number 1, which QVariant would convert to true. It closes the
    // microphone all the same, so the value's type is checked and not just its truth.
    void pushToTalkKeyEvents() {
        DeskWorld w;
        DeskEngine& engine = w.startCall();
        await(w.desk->setPushToTalk(true), w.clock);
        w.host.queueEvent(QStringLiteral("ptt"), true);
        w.pump();
        QVERIFY(engine.micOn());
        // Only exactly true is down.
        w.host.queueEvent(QStringLiteral("ptt"), 1);
        w.pump();
        QVERIFY(!engine.micOn());
    }

    // The microphone answers 400 ms after it is asked; the key moves meanwhile.
    // Whatever the overlap, the microphone ends where the key last was, and
    // the overlay shows the user as the microphone is.
    void pushToTalkFollowsTheKeysLastState_data() {
        QTest::addColumn<QStringList>("steps");  // "down", "up" or milliseconds to wait
        QTest::addColumn<QStringList>("asked");  // what the microphone was asked, in order
        QTest::newRow("held") << QStringList{"down"} << QStringList{"mic 1"};
        // The opening is asked at 0 ms and answered at 400. The release at 100 only changes the
        // wanted state; at 400 the microphone is open while the key is up, so closing is asked
        // then.
        QTest::newRow("released before the answer")
            << QStringList{"down", "100", "up"} << QStringList{"mic 1", "mic 0"};
        QTest::newRow("a tap far quicker than the answer")
            << QStringList{"down", "up"} << QStringList{"mic 1", "mic 0"};
        // By the answer at 400 ms the key is down again and the microphone open, so the release in
        // between never reaches it.
        QTest::newRow("pressed, released and pressed before the answer")
            << QStringList{"down", "100", "up", "100", "down"} << QStringList{"mic 1"};
        QTest::newRow("two taps before the answer")
            << QStringList{"down", "50", "up", "50", "down", "50", "up"}
            << QStringList{"mic 1", "mic 0"};
        // Open at 400 ms, closing asked at 500 and answered at 900. The press at 600 and the
        // release at 700 cancel out before that, so there is no third question.
        QTest::newRow("released while closing")
            << QStringList{"down", "500", "up", "100", "down", "100", "up"}
            << QStringList{"mic 1", "mic 0"};
        // As above, but the key is still down when the closing is answered at 900 ms, so the
        // microphone is asked to open once more.
        QTest::newRow("pressed while closing") << QStringList{"down", "500", "up", "100", "down"}
                                               << QStringList{"mic 1", "mic 0", "mic 1"};
        // The closing is asked at 400 ms, when the first answer arrives, and is itself answered at
        // 800. The press at 500 falls inside that, so the reopening is asked at 800.
        QTest::newRow("released before the answer, pressed while closing")
            << QStringList{"down", "100", "up", "400", "down"}
            << QStringList{"mic 1", "mic 0", "mic 1"};
    }
    void pushToTalkFollowsTheKeysLastState() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, asked);
        DeskWorld w;
        DeskEngine& engine = w.startCall();
        // The peer is entered as muted and yet loud on purpose: neither value may decide the
        // user's own row, which has to follow the microphone.
        engine.peers.insert(peer("zulip-1", "Ana", true, true));
        engine.levelMap = {{"zulip-1", 0.8}};
        // Switched on before the delay is set and before the recorded calls are cleared, so the
        // list compared below holds only what the key events caused.
        await(w.desk->setPushToTalk(true), w.clock);
        engine.micAnswerMs = 400;
        engine.calls.clear();
        bool down = false;
        for (const QString& step : steps) {
            if (step == u"down" || step == u"up") {
                down = step == u"down";
                w.host.queueEvent(QStringLiteral("ptt"), down);
                w.pump();
            } else {
                w.advance(step.toInt());
            }
        }
        // Each answer comes 400 ms after its question: two more are the most
        // that can still be on their way.
        w.advance(800);
        // Compares the questions and their order, not just the end state: at most one question is
        // out at a time, and overlapping key moves are folded into the next one.
        QCOMPARE(engine.calls, asked);
        QCOMPARE(engine.micOn(), down);
        const OverlayEntry me = w.desk->overlayRoster().first();
        QCOMPARE(me.muted, !down);
        QCOMPARE(me.speaking, down);
        // Nothing more is asked of it afterwards.
        w.advance(5000);
        QCOMPARE(engine.calls, asked);
        QCOMPARE(engine.micOn(), down);
    }

    // ---- Quitting ---------------------------------------------------------------------

    void quitLeavesTheCallForAtMostASecondAndAHalf() {
        DeskWorld w;
        // An update is waiting, so quitting also has to start its installation, after the call has
        // been given its time.
        w.updater.isReady = true;
        // A leave that takes a minute.
        w.startCall(QStringLiteral("lobby"), false, false, 60000);
        w.desk->setOverlayEnabled(true);
        w.pump();
        w.host.queueEvent(QStringLiteral("quit"));
        w.pump();
        // The quit call waits for the leave, but the overlay timer is stopped at once.
        QCOMPARE(w.count("quit"), 0);
        QVERIFY(!w.desk->overlayTimerRunning());
        // One millisecond before the deadline neither the installation nor the quit has happened.
        // At 1500 ms both do, although the leave still has most of its minute to go.
        w.advance(1499);
        QCOMPARE(w.count("quit"), 0);
        QVERIFY(w.updater.journal.isEmpty());
        w.advance(1);
        QCOMPARE(w.updater.journal, QStringList{"install"});
        QCOMPARE(w.count("quit"), 1);
        // The order matters to the user: the overlay is done with first, then the sound stops, and
        // only then is the host told to quit.
        const QStringList order = w.methods();
        QVERIFY(order.lastIndexOf("overlay") < order.indexOf("stopSound"));
        QVERIFY(order.indexOf("stopSound") < order.indexOf("quit"));
        // Lets the minute-long leave finish while the world it belongs to still exists.
        w.advance(60000);
    }

    // With no update ready the installer is not touched, and the host is told to quit once.
    void quitWithoutACallOrUpdate() {
        DeskWorld w;
        await(w.desk->quit(), w.clock);
        w.pump();
        QVERIFY(w.updater.journal.isEmpty());
        QCOMPARE(w.count("quit"), 1);
    }

    // A failed start of the installer must leave the program running, and a second attempt must
    // still be possible. The journal shows both attempts, but only the successful one quits.
    // Unlike a plain quit, this asks the installer to relaunch afterwards.
    void restartToUpdateQuitsOnlyWhenTheInstallerStarted() {
        DeskWorld w;
        w.updater.installAnswer = false;
        await(w.desk->restartToUpdate(), w.clock);
        w.pump();
        QCOMPARE(w.count("quit"), 0);
        w.updater.installAnswer = true;
        await(w.desk->restartToUpdate(), w.clock);
        w.pump();
        QCOMPARE(w.updater.journal, QStringList({"install relaunch", "install relaunch"}));
        QCOMPARE(w.count("quit"), 1);
    }
};

// The class uses Q_OBJECT inside a .cpp file, so its moc output is included below, after the class
// is complete. That include stands outside the namespace because moc writes the qualified class
// name itself.
ZENDREL_TEST_MAIN(TestDesktopSync)

}  // namespace test_desktop_sync

#include "test_desktop_sync.moc"
