// The engine inside the client over its real media room: livekit-client in a
// hidden page, with Chromium's fake media devices.
#include "data/errors.h"
#include "support/await.h"
#include "support/call_room_double.h"
#include "support/fake_media_browser.h"
#include "support/log_lines.h"
#include "support/refusing_server.h"
#include "support/virtual_clock.h"
#include "voice/livekit_engine.h"
#include "voice_web/web_media_room.h"

#include <QApplication>
#include <QTest>

using namespace zendrel;
using namespace zendrel::test;

namespace {

constexpr int kGuardMs = 60000;

QString folder() {
    return QStringLiteral(DATA_DIR "/assets/call");
}

}  // namespace

class TestWebMediaRoom : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void devicesWithoutACall() {
        TestClock clock;
        LiveKitVoiceEngine engine(clock, WebMediaRoom::factory(folder()));
        for (const QString& kind : {QStringLiteral("audioinput"), QStringLiteral("videoinput")}) {
            const QList<MediaOption> list = await(engine.devices(kind), kGuardMs);
            QVERIFY2(!list.isEmpty(), qPrintable(kind));
            for (const MediaOption& o : list) {
                QVERIFY(!o.id().isEmpty() && !o.label().isEmpty());
                QCOMPARE(o.kind(), kind);
            }
        }
        engine.dispose();
    }

    void refusedJoinLeavesNoRoom() {
        RefusingServer server;
        TestClock clock;
        int rooms = 0;
        const MediaRoomFactory make = WebMediaRoom::factory(folder());
        LiveKitVoiceEngine engine(clock, [&] {
            ++rooms;
            return make();
        });
        QString error;
        try {
            const QString url = QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort());
            const QString jwt =
                QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJtZSJ9.c2VjcmV0c2lnbmF0dXJl");
            await(engine.connect(url, jwt), kGuardMs);
        } catch (const Failure& e) {
            error = e.message();
        }
        qInfo("the room said: %s", qPrintable(error));
        QVERIFY(!error.isEmpty());
        QVERIFY(server.requests > 0);
        // The page's complaints reach the log without the token.
        const QString token =
            QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJtZSJ9.c2VjcmV0c2lnbmF0dXJl");
        for (const QString& line : logLines(QStringLiteral("voice")))
            QVERIFY2(!line.contains(token), qPrintable(line));
        QCOMPARE(rooms, 1);
        QVERIFY(!engine.connected());
        QVERIFY(engine.peers.isEmpty());
        // Not in a call: the microphone stays off, and a share is refused.
        QCOMPARE(await(engine.setMic(true), clock), false);
        QCOMPARE(await(engine.setMic(false), clock), false);
        QVERIFY(!engine.micOn());
        await(engine.disconnect(), clock);
    }

    // Two engines meet in the loopback call room; the same person joining
    // again elsewhere ends the first one's call with the text for that.
    void twoEnginesMeetInTheCallRoom() {
        CallRoomDouble room;
        QVERIFY2(room.start(), qPrintable(room.error()));
        TestClock clock;
        LiveKitVoiceEngine ada(clock, WebMediaRoom::factory(folder()));
        LiveKitVoiceEngine bo(clock, WebMediaRoom::factory(folder()));
        LiveKitVoiceEngine again(clock, WebMediaRoom::factory(folder()));
        QStringList ended;
        ada.onEnded = [&](const QString& text) { ended << text; };
        const QString lounge = QStringLiteral("lounge");
        await(ada.connect(room.url(), CallRoomDouble::token("zulip-1", "Ada Lovelace", lounge)),
              kGuardMs);
        await(bo.connect(room.url(), CallRoomDouble::token("zulip-2", "Bo Brisk", lounge)),
              kGuardMs);
        QVERIFY(
            waitFor([&] { return ada.peers.contains("zulip-2") && bo.peers.contains("zulip-1"); },
                    clock, kGuardMs));
        QCOMPARE(bo.peers.find(QStringLiteral("zulip-1"))->name, QStringLiteral("Ada Lovelace"));

        await(again.connect(room.url(), CallRoomDouble::token("zulip-1", "Ada Lovelace", lounge)),
              kGuardMs);
        QVERIFY(waitFor([&] { return !ended.isEmpty(); }, clock, kGuardMs));
        QCOMPARE(ended, QStringList{QStringLiteral(
                            "You joined this call from another device, so it ended here.")});
        QVERIFY(waitFor([&] { return again.peers.contains("zulip-2"); }, clock, kGuardMs));
        for (LiveKitVoiceEngine* e : {&ada, &bo, &again}) e->dispose();
        room.stop();
    }

    void missingPageFailsClearly() {
        WebMediaRoom room(QStringLiteral("/nonexistent"));
        QString error;
        try {
            await(room.devices(QStringLiteral("audioinput")));
        } catch (const Failure& e) {
            error = e.message();
        }
        QCOMPARE(error, QStringLiteral("The call's media page is missing."));
    }
};

int main(int argc, char** argv) {
    zendrel::test::useFakeMediaBrowser();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestWebMediaRoom test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_web_media_room.moc"
