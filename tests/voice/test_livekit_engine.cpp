// The in-client call engine over a scripted media room.
#include "data/errors.h"
#include "support/await.h"
#include "support/log_lines.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "voice/livekit_engine.h"

#include <QJsonObject>
#include <QTest>
#include <QWidget>

namespace test_livekit_engine {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// A media room whose participants, statistics and answers the test sets.
class ScriptedRoom : public MediaRoom {
public:
    QList<MediaParticipant> people;
    QList<std::optional<QJsonArray>> stats;  // one per reading; none: no sender yet
    QList<double> scaled;
    QStringList calls;
    bool encodings = true;
    // The browser takes the screen's sound when asked.
    bool screenSound = true;

    QCoro::Task<> connect(QString url, QString) override {
        calls << QStringLiteral("connect ") + url;
        co_return;
    }
    QCoro::Task<> disconnect() override {
        calls << QStringLiteral("disconnect");
        co_return;
    }
    QList<MediaParticipant> participants() const override { return people; }
    QCoro::Task<bool> setMicrophone(bool on, std::optional<MicCapture>) override {
        people[0].micEnabled = on;
        co_return on;
    }
    QCoro::Task<bool> setCamera(bool on, std::optional<CameraCapture>) override { co_return on; }
    QCoro::Task<> switchCamera(bool) override { co_return; }
    QCoro::Task<> switchActiveDevice(QString kind, QString id) override {
        calls << QStringLiteral("switch ") + kind + u' ' + id;
        co_return;
    }
    QCoro::Task<> setOutput(QString) override { co_return; }
    QCoro::Task<QList<MediaOption>> devices(QString kind) override {
        co_return QList<MediaOption>{
            MediaOption(QStringLiteral("cam-1"), QStringLiteral("Cam"), kind)};
    }
    void setPlaybackVolume(const QString& identity, const QString& source, double gain) override {
        calls << QStringLiteral("volume %1 %2 %3").arg(identity, source).arg(gain);
    }
    QCoro::Task<QList<ShareSource>> shareSources() override { co_return QList<ShareSource>{}; }
    QCoro::Task<> publishScreen(ScreenCapture capture) override {
        calls << QStringLiteral("publish %1 %2").arg(capture.fps).arg(capture.bitrate);
        people[0].screenEnabled = true;
        people[0].publications.append(
            MediaPublication{QStringLiteral("screen_share"), false, true, false});
        if (capture.audio && screenSound) {
            people[0].publications.append(
                MediaPublication{QStringLiteral("screen_share_audio"), true, true, false});
        }
        co_return;
    }
    QCoro::Task<> stopScreenShare() override {
        people[0].screenEnabled = false;
        co_return;
    }
    QCoro::Task<std::optional<QJsonArray>> screenSenderStats() override {
        if (stats.isEmpty()) co_return std::nullopt;
        co_return stats.takeFirst();
    }
    QCoro::Task<bool> scaleScreenDown(double factor) override {
        if (!encodings) co_return false;
        scaled << factor;
        co_return true;
    }
    std::unique_ptr<QWidget> videoView(const QString&, const QString&, bool, bool) override {
        return std::make_unique<QWidget>();
    }
};

MediaParticipant person(const QString& id, bool local, double level = 0) {
    MediaParticipant p;
    p.identity = id;
    p.local = local;
    p.audioLevel = level;
    p.publications = {MediaPublication{QStringLiteral("microphone"), true, true, false}};
    return p;
}

struct World {
    TestClock clock;
    ScriptedRoom* room = nullptr;
    LiveKitVoiceEngine engine{
        clock, [this]() -> std::unique_ptr<MediaRoom> {
            auto r = std::make_unique<ScriptedRoom>();
            r->people = {person("zulip-1", true, 0.4), person("zulip-2", false, 0.01)};
            room = r.get();
            return r;
        }};
    QStringList ended;
    World() {
        engine.onEnded = [this](const QString& t) { ended << t; };
    }
    void join() { await(engine.connect(QStringLiteral("wss://m"), QStringLiteral("t")), clock); }
};

QJsonArray report(const char* type, const char* key, int height) {
    return QJsonArray{QJsonObject{{"type", type}, {key, height}}};
}

}  // namespace

class TestLiveKitEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A share asked to carry its sound that the browser took without it is
    // told, as the call-page engine tells it.
    void aShareWithoutItsSoundIsTold_data() {
        QTest::addColumn<bool>("audio");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<int>("silent");
        QTest::newRow("with its sound") << true << true << 0;
        QTest::newRow("its sound not taken") << true << false << 1;
        QTest::newRow("no sound asked") << false << false << 0;
    }
    void aShareWithoutItsSoundIsTold() {
        QFETCH(bool, audio);
        QFETCH(bool, taken);
        QFETCH(int, silent);
        World w;
        int told = 0;
        w.engine.onShareSilent = [&] { ++told; };
        w.join();
        w.room->screenSound = taken;
        await(w.engine.shareScreen(QStringLiteral("screen"), audio, 30, std::nullopt), w.clock);
        QVERIFY(w.engine.sharing());
        QCOMPARE(told, silent);
    }

    // A 1080 share measured at 1080 stays; at 1440 it is scaled by 1440/1080.
    void heightCap_data() {
        QTest::addColumn<QList<std::optional<QJsonArray>>>("readings");
        QTest::addColumn<bool>("encodings");
        QTest::addColumn<QList<double>>("scaled");
        using R = QList<std::optional<QJsonArray>>;
        QTest::newRow("measured 1080")
            << R{report("outbound-rtp", "frameHeight", 1080)} << true << QList<double>{};
        QTest::newRow("measured 1440")
            << R{report("media-source", "height", 1440)} << true << QList<double>{1440.0 / 1080.0};
        QTest::newRow("within 5 %")
            << R{report("outbound-rtp", "height", 1134)} << true << QList<double>{};
        QTest::newRow("no sender, then nothing measured, then 1440")
            << R{std::nullopt, report("inbound-rtp", "height", 2160),
                 report("outbound-rtp", "height", 1440)}
            << true << QList<double>{1440.0 / 1080.0};
        QTest::newRow("never a sender in five tries")
            << R{std::nullopt, std::nullopt, std::nullopt,
                 std::nullopt, std::nullopt, report("outbound-rtp", "height", 1440)}
            << true << QList<double>{};
        QTest::newRow("no encodings")
            << R{report("outbound-rtp", "height", 1440)} << false << QList<double>{};
    }
    void heightCap() {
        QFETCH(QList<std::optional<QJsonArray>>, readings);
        QFETCH(bool, encodings);
        QFETCH(QList<double>, scaled);
        World w;
        w.join();
        w.room->stats = readings;
        w.room->encodings = encodings;
        await(w.engine.shareScreen(QStringLiteral("screen:1"), false, 30, 1080), w.clock);
        QVERIFY(w.room->calls.contains(QStringLiteral("publish 30 4500000")));
        for (int i = 0; i < 6; ++i) {
            w.clock.advance(800);
            drain(w.clock);
        }
        QCOMPARE(w.room->scaled, scaled);
        QCOMPARE(w.clock.pendingOnce(), 0);
    }

    void devicesDuringAndOutsideACall_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("inCall");
        QTest::addColumn<bool>("answer");
        QTest::newRow("mic before the call") << "audioinput" << false << true;
        QTest::newRow("mic during the call") << "audioinput" << true << false;
        QTest::newRow("speakers during the call") << "audiooutput" << true << false;
        QTest::newRow("camera during the call") << "videoinput" << true << true;
        QTest::newRow("another kind") << "midi" << false << false;
    }
    void devicesDuringAndOutsideACall() {
        QFETCH(QString, kind);
        QFETCH(bool, inCall);
        QFETCH(bool, answer);
        World w;
        if (inCall) w.join();
        QCOMPARE(await(w.engine.useDevice(
                           MediaOption(QStringLiteral("cam-1"), QStringLiteral("X"), kind)),
                       w.clock),
                 answer);
        if (inCall && kind == u"videoinput")
            QVERIFY(w.room->calls.contains(QStringLiteral("switch videoinput cam-1")));
    }

    void roomDrops_data() {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("ended");
        QTest::newRow("the client left") << "client" << QStringList{};
        QTest::newRow("duplicate")
            << "duplicate"
            << QStringList{"You joined this call from another device, so it ended here."};
        QTest::newRow("server") << "server_shutdown" << QStringList{"The call dropped."};
    }
    void roomDrops() {
        QFETCH(QString, reason);
        QFETCH(QStringList, ended);
        World w;
        w.join();
        MediaRoomEvent event{MediaRoomEvent::Kind::disconnected, {}, {}, false, reason};
        w.room->listener(event);
        QCOMPARE(w.ended, ended);
        // The room and its people stay until the owner disconnects.
        QVERIFY(w.engine.connected());
        QCOMPARE(w.engine.peers.size(), 2);
    }

    void callState() {
        World w;
        QCOMPARE(await(w.engine.setMic(true), w.clock), false);
        w.join();
        QCOMPARE(w.engine.peers.size(), 2);
        QVERIFY(w.engine.peers.find(QStringLiteral("zulip-1"))->isLocal);
        // The user's own level is among the levels.
        QCOMPARE(w.engine.levels().value(QStringLiteral("zulip-1")), 0.4);
        QCOMPARE(w.engine.speaking(), QSet<QString>{QStringLiteral("zulip-1")});
        QCOMPARE(await(w.engine.setMic(true), w.clock), true);
        QVERIFY(!w.engine.peers.find(QStringLiteral("zulip-1"))->muted);
        w.engine.setVolume(QStringLiteral("zulip-2"), 5);
        QVERIFY(w.room->calls.contains(QStringLiteral("volume zulip-2 microphone 2")));
        await(w.engine.disconnect(), w.clock);
        QVERIFY(w.engine.peers.isEmpty());
        QVERIFY(!w.engine.connected());
    }

    void shareWithoutACall() {
        World w;
        QString error;
        try {
            await(w.engine.shareScreen(QStringLiteral("screen:1"), false, 30, std::nullopt),
                  w.clock);
        } catch (const Failure& e) {
            error = e.message();
        }
        QCOMPARE(error, QStringLiteral("You're not in a call."));
    }
};

ZENDREL_TEST_MAIN(TestLiveKitEngine)

}  // namespace test_livekit_engine

#include "test_livekit_engine.moc"
