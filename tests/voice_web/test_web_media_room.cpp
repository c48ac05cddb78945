// The engine inside the client over its real media room: livekit-client in a
// hidden page, with Chromium's fake media devices.
#include "data/errors.h"
#include "support/await.h"
#include "support/call_room_double.h"
#include "support/fake_media_browser.h"
#include "support/log_lines.h"
#include "support/page_ear.h"
#include "support/refusing_server.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "voice/livekit_engine.h"
#include "voice_web/web_media_room.h"
#include "x_display.h"

#include <QApplication>
#include <QTest>
#include <QWebEnginePage>
#include <QWidget>

namespace test_web_media_room {

using namespace zendrel;
using namespace zendrel::test;

namespace {

constexpr int kGuardMs = 60000;

QString folder() {
    return QStringLiteral(DATA_DIR "/assets/call");
}

// A room maker that keeps a pointer to the room it made.
MediaRoomFactory keeping(WebMediaRoom*& made) {
    return [&made]() -> std::unique_ptr<MediaRoom> {
        auto room = std::make_unique<WebMediaRoom>(folder());
        made = room.get();
        return room;
    };
}

// Ada and Bo, each with an engine inside the client, in the loopback call
// room; each engine's room is kept at hand.
struct Meeting {
    CallRoomDouble room;
    TestClock clock;
    WebMediaRoom* adaPage = nullptr;
    WebMediaRoom* boPage = nullptr;
    LiveKitVoiceEngine ada{clock, keeping(adaPage)};
    LiveKitVoiceEngine bo{clock, keeping(boPage)};

    ~Meeting() {
        ada.dispose();
        bo.dispose();
        room.stop();
    }
    // Both joined and Bo sees Ada; false when they did not meet.
    bool meet() {
        if (!room.start()) return false;
        const QString lounge = QStringLiteral("lounge");
        await(ada.connect(room.url(), CallRoomDouble::token("zulip-1", "Ada Lovelace", lounge)),
              kGuardMs);
        await(bo.connect(room.url(), CallRoomDouble::token("zulip-2", "Bo Brisk", lounge)),
              kGuardMs);
        return waitFor([&] { return bo.peers.contains("zulip-1"); }, clock, kGuardMs);
    }
};

// What a script run in the room's page answers, as text.
QString js(WebMediaRoom& room, const QString& script) {
    QString out;
    bool done = false;
    room.page()->runJavaScript(script, [&](const QVariant& v) {
        out = v.toString();
        done = true;
    });
    waitFor([&] { return done; }, kGuardMs);
    return out;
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

    // The engine shares what it offers: its one source, the screen, which
    // its page takes (here a private X server's) and the other member sees.
    void sharesTheScreenItOffers() {
        XDisplay x;
        QVERIFY(x.start());
        const QByteArray before = qgetenv("DISPLAY");
        qputenv("DISPLAY", x.name().toLocal8Bit());
        Meeting m;
        QVERIFY(m.meet());
        const QList<ShareSource> offered = await(m.ada.shareSources(), kGuardMs);
        QCOMPARE(offered.size(), 1);
        QVERIFY(offered.first().isScreen());
        // Sound as the picker asks by default: the screen goes out with or
        // without it. At the source's own size, so no height cap waits on
        // the clock.
        await(m.ada.shareScreen(offered.first().id(), true, 5, std::nullopt), kGuardMs);
        QVERIFY(m.ada.sharing());
        QVERIFY(waitFor([&] { return m.bo.peers.find(QStringLiteral("zulip-1"))->screen; }, m.clock,
                        kGuardMs));
        await(m.ada.stopScreenShare(), kGuardMs);
        QVERIFY(!m.ada.sharing());
        if (before.isEmpty()) {
            qunsetenv("DISPLAY");
        } else {
            qputenv("DISPLAY", before);
        }
    }

    // Once loaded, the page goes nowhere else and opens no windows, and it
    // still answers.
    void staysOnItsPage() {
        WebMediaRoom room(folder());
        QVERIFY(!await(room.devices(QStringLiteral("audioinput")), kGuardMs).isEmpty());
        const QUrl address = room.page()->url();
        QCOMPARE(address, QUrl(QStringLiteral("https://media-room.zendrel.invalid/")));
        for (const QString& to : {QStringLiteral("https://example.com/"),
                                  QStringLiteral("https://media-room.zendrel.invalid/other"),
                                  QStringLiteral("data:text/html,<p>x</p>")}) {
            js(room, QStringLiteral("location.href = '%1'; 'asked'").arg(to));
        }
        QCOMPARE(js(room, QStringLiteral("String(window.open('https://example.com/'))")),
                 QStringLiteral("null"));
        drain();
        QCOMPARE(room.page()->url(), address);
        QCOMPARE(js(room, QStringLiteral("typeof QWebChannel")), QStringLiteral("function"));
        QVERIFY(!await(room.devices(QStringLiteral("videoinput")), kGuardMs).isEmpty());
    }

    void grantsOnlyTheMediaOfItsOwnOrigin_data() {
        QTest::addColumn<QUrl>("origin");
        QTest::addColumn<int>("feature");
        QTest::addColumn<bool>("granted");
        const QUrl own(QStringLiteral("https://media-room.zendrel.invalid/"));
        QTest::newRow("microphone") << own << int(QWebEnginePage::MediaAudioCapture) << true;
        QTest::newRow("camera") << own << int(QWebEnginePage::MediaVideoCapture) << true;
        QTest::newRow("both") << own << int(QWebEnginePage::MediaAudioVideoCapture) << true;
        // Only for a share the member started (below).
        QTest::newRow("screen") << own << int(QWebEnginePage::DesktopVideoCapture) << false;
        QTest::newRow("screen and its sound")
            << own << int(QWebEnginePage::DesktopAudioVideoCapture) << false;
        QTest::newRow("screen, other host") << QUrl(QStringLiteral("https://media-room.example/"))
                                            << int(QWebEnginePage::DesktopVideoCapture) << false;
        QTest::newRow("location") << own << int(QWebEnginePage::Geolocation) << false;
        QTest::newRow("notifications") << own << int(QWebEnginePage::Notifications) << false;
        QTest::newRow("plain http") << QUrl(QStringLiteral("http://media-room.zendrel.invalid/"))
                                    << int(QWebEnginePage::MediaAudioCapture) << false;
        QTest::newRow("other port")
            << QUrl(QStringLiteral("https://media-room.zendrel.invalid:8443/"))
            << int(QWebEnginePage::MediaAudioCapture) << false;
        QTest::newRow("other host") << QUrl(QStringLiteral("https://media-room.example/"))
                                    << int(QWebEnginePage::MediaAudioCapture) << false;
        QTest::newRow("below the host")
            << QUrl(QStringLiteral("https://x.media-room.zendrel.invalid/"))
            << int(QWebEnginePage::MediaVideoCapture) << false;
    }
    void grantsOnlyTheMediaOfItsOwnOrigin() {
        QFETCH(QUrl, origin);
        QFETCH(int, feature);
        QFETCH(bool, granted);
        WebMediaRoom room(folder());
        QCOMPARE(room.grants(origin, QWebEnginePage::Feature(feature)), granted);
    }

    // The screen goes to the page once, for the share the member started and
    // while the page sets it up: with its sound only when that was asked
    // for, and then the screen alone once more for the page's fallback.
    // Each request is "screen" or "sound" (the screen and its sound), with
    // "elsewhere" for another origin; "(ended)" first once the share's setup ended.
    void grantsTheScreenOnceForTheShareAsked_data() {
        QTest::addColumn<int>("share");  // 0: none, 1: the screen, 2: with its sound
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QList<bool>>("granted");
        using L = QList<bool>;
        QTest::newRow("no share") << 0 << QStringList{"screen", "sound"} << L{false, false};
        QTest::newRow("the screen, once") << 1 << QStringList{"screen", "screen"} << L{true, false};
        QTest::newRow("the screen, not its sound")
            << 1 << QStringList{"sound", "screen", "sound"} << L{false, true, false};
        QTest::newRow("with its sound, then the screen alone")
            << 2 << QStringList{"sound", "screen", "screen", "sound"}
            << L{true, true, false, false};
        QTest::newRow("with its sound, the screen alone ends it")
            << 2 << QStringList{"screen", "sound"} << L{true, false};
        QTest::newRow("another origin takes nothing")
            << 1 << QStringList{"elsewhere", "screen"} << L{false, true};
        QTest::newRow("after the share's setup")
            << 2 << QStringList{"(ended)", "screen", "sound"} << L{false, false};
    }
    void grantsTheScreenOnceForTheShareAsked() {
        QFETCH(int, share);
        QFETCH(QStringList, requests);
        QFETCH(QList<bool>, granted);
        const QUrl own(QStringLiteral("https://media-room.zendrel.invalid/"));
        const QUrl other(QStringLiteral("https://media-room.example/"));
        WebMediaRoom room(folder());
        // Out of a call the page refuses the share, but only once it has its turn.
        std::optional<QCoro::Task<>> publishing;
        if (share > 0) {
            ScreenCapture capture;
            capture.sourceId = QStringLiteral("screen");
            capture.audio = share == 2;
            publishing.emplace(room.publishScreen(capture));
        }
        QList<bool> seen;
        for (const QString& r : std::as_const(requests)) {
            if (r == u"(ended)") {
                QVERIFY_THROWS_EXCEPTION(StateError, await(*publishing, kGuardMs));
                publishing.reset();
                continue;
            }
            const auto feature = r == u"sound" ? QWebEnginePage::DesktopAudioVideoCapture
                                               : QWebEnginePage::DesktopVideoCapture;
            seen << room.grants(r == u"elsewhere" ? other : own, feature);
        }
        QCOMPARE(seen, granted);
        if (publishing) QVERIFY_THROWS_EXCEPTION(StateError, await(*publishing, kGuardMs));
    }

    // The room's page plays what it receives, each person at the gain the
    // engine gives them: a tone one member sends is heard by the other
    // until its gain is 0, and again at 1.5.
    void playsEachPersonAtTheirGain() {
        Meeting m;
        QVERIFY2(m.meet(), qPrintable(m.room.error()));
        TestClock& clock = m.clock;
        LiveKitVoiceEngine& bo = m.bo;
        WebMediaRoom* adaPage = m.adaPage;
        WebMediaRoom* boPage = m.boPage;
        // Ada's microphone is a steady tone.
        js(*adaPage, QStringLiteral(R"((async () => {
            const c = new AudioContext({ sampleRate: 48000 });
            const tone = c.createOscillator();
            tone.frequency.value = 1130;
            const level = c.createGain();
            level.gain.value = 0.25;
            const out = c.createMediaStreamDestination();
            tone.connect(level);
            level.connect(out);
            tone.start();
            await zendrelRoom.room.localParticipant.publishTrack(out.stream.getAudioTracks()[0],
                                                                 { source: 'microphone' });
        })())"));
        QVERIFY(waitFor(
            [&] {
                return js(*boPage, listenScript(QStringLiteral("zendrelRoom.mix"))) ==
                       QStringLiteral("listening");
            },
            clock, kGuardMs));
        const auto heard = [&] { return js(*boPage, heardScript(1130)).toDouble(); };
        QVERIFY(waitFor([&] { return heard() > kLoud; }, clock, kGuardMs));
        bo.setVolume(QStringLiteral("zulip-1"), 0);
        QVERIFY(waitFor([&] { return heard() < kQuiet; }, clock, kGuardMs));
        bo.setVolume(QStringLiteral("zulip-1"), 1.5);
        QVERIFY(waitFor([&] { return heard() > kLoud; }, clock, kGuardMs));
    }

    // A person's camera reaches the other's view through the frame path of
    // the call page: the page writes frames into buffers of the room's
    // socket, the room copies them into its texture, the view paints it.
    void aCameraShowsInTheOthersView() {
        Meeting m;
        QVERIFY2(m.meet(), qPrintable(m.room.error()));
        TestClock& clock = m.clock;
        LiveKitVoiceEngine& bo = m.bo;
        WebMediaRoom* adaPage = m.adaPage;
        WebMediaRoom* boPage = m.boPage;
        QVERIFY(!bo.video(QStringLiteral("zulip-1"), QStringLiteral("camera")));
        // Ada's camera: left half red, right half blue.
        js(*adaPage, QStringLiteral(R"((async () => {
            const canvas = document.createElement('canvas');
            canvas.width = 160;
            canvas.height = 120;
            const paint = () => {
                const c = canvas.getContext('2d');
                c.fillStyle = 'rgb(255,0,0)';
                c.fillRect(0, 0, 80, 120);
                c.fillStyle = 'rgb(0,0,255)';
                c.fillRect(80, 0, 80, 120);
            };
            paint();
            setInterval(paint, 50);
            await zendrelRoom.room.localParticipant.publishTrack(
                canvas.captureStream(15).getVideoTracks()[0], { source: 'camera' });
        })())"));
        QVERIFY(waitFor([&] { return bo.peers.find(QStringLiteral("zulip-1"))->camera; }, clock,
                        kGuardMs));
        std::unique_ptr<QWidget> view =
            bo.video(QStringLiteral("zulip-1"), QStringLiteral("camera"));
        QVERIFY(view);
        view->resize(128, 96);
        view->show();
        const auto near = [](QRgb c, int r, int g, int b) {
            return std::abs(qRed(c) - r) < 48 && std::abs(qGreen(c) - g) < 48 &&
                   std::abs(qBlue(c) - b) < 48;
        };
        QVERIFY(waitFor(
            [&] {
                const QImage shown = view->grab().toImage();
                return near(shown.pixel(20, 48), 255, 0, 0) &&
                       near(shown.pixel(108, 48), 0, 0, 255);
            },
            clock, kGuardMs));
        // Asked at the size shown, in steps of 64 pixels.
        QCOMPARE(js(*boPage,
                    QStringLiteral("(() => { const f = Array.from(zendrelRoom.feeds.values())[0];"
                                   " return f.width + 'x' + f.height; })()")),
                 QStringLiteral("128x128"));
        view.reset();
        QVERIFY(waitFor(
            [&] {
                return js(*boPage, QStringLiteral("String(zendrelRoom.feeds.size)")) ==
                       QStringLiteral("0");
            },
            clock, kGuardMs));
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

int runTest(int argc, char** argv) {
    zendrel::test::useFakeMediaBrowser();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestWebMediaRoom test;
    return QTest::qExec(&test, argc, argv);
}

ZENDREL_TEST_OWN_MAIN(runTest)

}  // namespace test_web_media_room

#include "test_web_media_room.moc"
