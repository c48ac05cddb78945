// The echo-cancelled microphone: its loop's rules as tables on given times,
// the speakers' channel layout, and the whole of it against a PulseAudio
// daemon of the test's own (null sinks and sources, devices unloaded under
// it, a far-end sound played to the speakers and heard by the microphone).
#include "media/echo_loop.h"
#include "media/echo_mic.h"
#include "support/await.h"
#include "support/pulse_daemon.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "support/wav.h"

#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>

namespace test_echo_mic {

using namespace zendrel;
using namespace zendrel::test;

namespace {

constexpr int kRate = 48000;
constexpr int kGuardMs = 30000;

// What the microphone handed on, from its own thread.
struct Heard {
    std::mutex lock;
    std::vector<float> samples;
    int chunks = 0;
    bool oddChunk = false;
    std::vector<QString> lost;
    int chunksAtLoss = -1;

    int count() {
        std::lock_guard<std::mutex> hold(lock);
        return chunks;
    }
    int losses() {
        std::lock_guard<std::mutex> hold(lock);
        return int(lost.size());
    }
    std::vector<float> tail(size_t n) {
        std::lock_guard<std::mutex> hold(lock);
        n = std::min(n, samples.size());
        return std::vector<float>(samples.end() - ptrdiff_t(n), samples.end());
    }
    EchoMic::Samples sink() {
        return [this](const float* data, uint32_t count) {
            std::lock_guard<std::mutex> hold(lock);
            oddChunk = oddChunk || count != EchoLoop::kChunk;
            ++chunks;
            samples.insert(samples.end(), data, data + count);
            // A minute at most: the tests look at the last seconds.
            if (samples.size() > size_t(60 * kRate))
                samples.erase(samples.begin(), samples.begin() + kRate);
        };
    }
    EchoMic::Lost loss() {
        return [this](const QString& text) {
            std::lock_guard<std::mutex> hold(lock);
            lost.push_back(text);
            chunksAtLoss = chunks;
        };
    }
};

// The daemon with its null sink "zendrel_test" as the speakers; PULSE_SERVER
// points at it for the microphone.
struct Server {
    Server() {
        ok = daemon.start();
        qputenv("PULSE_SERVER", daemon.server().toLocal8Bit());
    }
    ~Server() { qunsetenv("PULSE_SERVER"); }

    bool pactl(const QStringList& args) { return daemon.pactl(args); }
    // A silent microphone of its own.
    bool addMicrophone() {
        return pactl({"load-module", "module-null-source", "source_name=desk_mic",
                      "description=Desk_Mic"}) &&
               pactl({"set-default-source", "desk_mic"});
    }
    // A microphone in the speakers' room: it hears what they play 100 ms
    // later (the sound's way from the speakers to the microphone), as loud.
    // The defaults are set before the loopback is made: a later change of
    // default would move its stream.
    bool addEchoingMicrophone() {
        return pactl({"load-module", "module-null-sink", "sink_name=room", "rate=48000",
                      "channels=1"}) &&
               pactl({"load-module", "module-remap-source", "master=room.monitor",
                      "source_name=room_mic", "channels=1", "channel_map=mono"}) &&
               pactl({"set-default-source", "room_mic"}) &&
               pactl({"set-default-sink", "zendrel_test"}) &&
               pactl({"load-module", "module-loopback", "source=zendrel_test.monitor", "sink=room",
                      "latency_msec=100"});
    }
    bool addSpeakers() {
        return pactl({"load-module", "module-null-sink", "sink_name=zendrel_test", "rate=48000",
                      "channels=2", "format=s16le"}) &&
               pactl({"set-default-sink", "zendrel_test"});
    }

    PulseDaemon daemon;
    bool ok = false;
};

QString start(EchoMic& mic, Heard& heard, TestClock& clock) {
    std::optional<QString> answer;
    mic.Start({}, {}, false, heard.sink(), heard.loss(),
              [&](const QString& failure) { answer = failure; });
    if (!waitFor([&] { return answer.has_value(); }, clock, kGuardMs)) return "no answer";
    return *answer;
}

// Speech-like far-end sound: noise shaped into syllables of about 4 a
// second, mono 16-bit, long enough to outlast the test.
bool writeSpeech(const QString& path) {
    const int frames = kRate * 60;
    QByteArray pcm(frames * 2, '\0');
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    double low = 0;
    for (int i = 0; i < frames; ++i) {
        // A little low-pass colour, then the syllable envelope.
        low = 0.7 * low + 0.3 * noise(random);
        const double envelope = 0.25 + 0.75 * std::fabs(std::sin(M_PI * 4.0 * i / kRate));
        const auto v = qint16(std::clamp(std::lround(28000.0 * envelope * low), -32767L, 32767L));
        qToLittleEndian<qint16>(v, pcm.data() + 2 * i);
    }
    return writeFile(path, monoWav(pcm, kRate));
}

double meanSquare(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples) sum += double(s) * s;
    return samples.empty() ? 0 : sum / double(samples.size());
}

// The median energy of 100 ms blocks.
double medianBlock(const std::vector<float>& samples) {
    std::vector<double> blocks;
    const size_t block = kRate / 10;
    for (size_t at = 0; at + block <= samples.size(); at += block)
        blocks.push_back(meanSquare(std::vector<float>(samples.begin() + ptrdiff_t(at),
                                                       samples.begin() + ptrdiff_t(at + block))));
    if (blocks.empty()) return 0;
    std::nth_element(blocks.begin(), blocks.begin() + ptrdiff_t(blocks.size() / 2), blocks.end());
    return blocks[blocks.size() / 2];
}

// The last second of a raw mono 16-bit recording.
std::vector<float> lastSecond(const QByteArray& bytes) {
    const qsizetype count = std::min<qsizetype>(bytes.size() / 2, kRate);
    const char* from = bytes.constData() + (bytes.size() / 2 - count) * 2;
    std::vector<float> out;
    for (qsizetype i = 0; i < count; ++i)
        out.push_back(qFromLittleEndian<qint16>(from + 2 * i) / 32768.0f);
    return out;
}

}  // namespace

class TestEchoMic : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ------------------------------------------------------------ the loop's rules

    // One pass over stores filled as given: stereo speaker frames (left 1,
    // right 2) last delivered at renderAt, microphone samples numbered from 0.
    void loopPass_data() {
        QTest::addColumn<int>("renderFrames");
        QTest::addColumn<int>("renderAt");  // -1: the speakers never delivered
        QTest::addColumn<int>("micSamples");
        QTest::addColumn<int>("now");
        QTest::addColumn<int>("chunks");
        QTest::addColumn<QList<int>>("referenceFrames");  // speaker frames in each chunk
        QTest::addColumn<int>("renderLeft");
        QTest::addColumn<int>("micLeft");

        QTest::newRow("silent speakers, within 30 ms: wait")
            << 0 << -1 << 960 << 29 << 0 << QList<int>{} << 0 << 960;
        QTest::newRow("silent speakers after 30 ms: silence as reference")
            << 0 << -1 << 1000 << 30 << 2 << QList<int>{0, 0} << 0 << 40;
        QTest::newRow("short speaker sound, under 2400 pending: wait")
            << 300 << 100 << 2399 << 129 << 0 << QList<int>{} << 300 << 2399;
        QTest::newRow("short speaker sound, 2400 pending: what there is, then silence")
            << 300 << 100 << 2400 << 129 << 1 << QList<int>{300} << 0 << 1920;
        QTest::newRow("short speaker sound gone quiet 30 ms: go on")
            << 300 << 100 << 960 << 130 << 2 << QList<int>{300, 0} << 0 << 0;
        QTest::newRow("enough speaker sound")
            << 1000 << 100 << 960 << 100 << 2 << QList<int>{480, 480} << 40 << 0;
        QTest::newRow("under a chunk of microphone: nothing")
            << 1000 << 100 << 479 << 500 << 0 << QList<int>{} << 1000 << 479;
        QTest::newRow("9600 speaker frames behind: all kept")
            << 9600 << 100 << 480 << 100 << 1 << QList<int>{480} << 9120 << 0;
        QTest::newRow("9601 behind: the newest 1920 kept")
            << 9601 << 100 << 480 << 100 << 1 << QList<int>{480} << 1440 << 0;
    }
    void loopPass() {
        QFETCH(int, renderFrames);
        QFETCH(int, renderAt);
        QFETCH(int, micSamples);
        QFETCH(int, now);
        QFETCH(int, chunks);
        QFETCH(QList<int>, referenceFrames);
        QFETCH(int, renderLeft);
        QFETCH(int, micLeft);

        EchoLoop loop(2);
        std::vector<float> render;
        for (int i = 0; i < renderFrames; ++i) render.insert(render.end(), {1.0f, 2.0f});
        if (renderAt >= 0) loop.AddRender(render.data(), size_t(renderFrames), renderAt);
        std::vector<float> mic(static_cast<size_t>(micSamples), 0.0f);
        for (int i = 0; i < micSamples; ++i) mic[size_t(i)] = float(i);
        loop.AddMic(mic.data(), mic.size());

        QList<int> seen;
        float nextMic = 0;
        bool inOrder = true, layoutRight = true;
        const int handed = loop.Pass(now, [&](float* const* reference, const float* input) {
            int frames = 0;
            for (uint32_t i = 0; i < EchoLoop::kChunk; ++i) {
                if (reference[0][i] != 0) ++frames;
                // Channels apart, and what there is comes first.
                const bool filled =
                    i < uint32_t(frames) || (reference[0][i] == 0 && reference[1][i] == 0);
                layoutRight =
                    layoutRight && filled &&
                    (reference[0][i] == 0 ? reference[1][i] == 0 : reference[1][i] == 2.0f);
            }
            seen.append(frames);
            for (uint32_t i = 0; i < EchoLoop::kChunk; ++i)
                inOrder = inOrder && input[i] == nextMic++;
        });
        QCOMPARE(handed, chunks);
        QCOMPARE(seen, referenceFrames);
        QVERIFY(inOrder);
        QVERIFY(layoutRight);
        QCOMPARE(int(loop.unreadRender()), renderLeft);
        QCOMPARE(int(loop.unreadMic()), micLeft);
    }

    // Consumed sound is dropped from the front once more than 24000 samples
    // (frames) have been read, not before.
    void loopCompaction_data() {
        QTest::addColumn<int>("passes");
        QTest::addColumn<int>("position");
        QTest::newRow("24000 read: kept") << 50 << 24000;
        QTest::newRow("24480 read: dropped") << 51 << 0;
        QTest::newRow("then on again") << 52 << 480;
    }
    void loopCompaction() {
        QFETCH(int, passes);
        QFETCH(int, position);
        EchoLoop loop(1);
        const std::vector<float> chunk(EchoLoop::kChunk, 0.5f);
        int handed = 0;
        for (int i = 0; i < passes; ++i) {
            loop.AddRender(chunk.data(), chunk.size(), 10 * i);
            loop.AddMic(chunk.data(), chunk.size());
            handed += loop.Pass(10 * i, [](float* const*, const float*) {});
        }
        QCOMPARE(handed, passes);
        QCOMPARE(int(loop.micPosition()), position);
        QCOMPARE(int(loop.renderPosition()), position);
        QCOMPARE(int(loop.unreadMic()), 0);
        QCOMPARE(int(loop.unreadRender()), 0);
    }

    // ------------------------------------------------------------ the speakers' layout

    void renderLayout_data() {
        QTest::addColumn<int>("sinkChannels");
        QTest::addColumn<QString>("sinkMap");  // pa_channel_map_parse text; "" none
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("map");
        QTest::addColumn<bool>("byIndex");
        QTest::newRow("mono") << 1 << "mono" << 1 << "front-center" << false;
        QTest::newRow("stereo keeps its map")
            << 2 << "front-left,front-right" << 2 << "front-left,front-right" << false;
        QTest::newRow("stereo of the rear keeps it")
            << 2 << "rear-left,rear-right" << 2 << "rear-left,rear-right" << false;
        QTest::newRow("stereo without a map") << 2 << "" << 2 << "front-left,front-right" << false;
        QTest::newRow("5.1 keeps its map")
            << 6 << "surround-51" << 6
            << "front-left,front-right,rear-left,rear-right,front-center,lfe" << false;
        QTest::newRow("six without a map: by index")
            << 6 << "" << 6 << "aux0,aux1,aux2,aux3,aux4,aux5" << true;
        QTest::newRow("ten: the first eight by index")
            << 10 << "aux0,aux1,aux2,aux3,aux4,aux5,aux6,aux7,aux8,aux9" << 8
            << "aux0,aux1,aux2,aux3,aux4,aux5,aux6,aux7" << true;
    }
    void renderLayout() {
        QFETCH(int, sinkChannels);
        QFETCH(QString, sinkMap);
        QFETCH(int, channels);
        QFETCH(QString, map);
        QFETCH(bool, byIndex);
        pa_channel_map sink;
        pa_channel_map_init(&sink);
        if (!sinkMap.isEmpty()) QVERIFY(pa_channel_map_parse(&sink, sinkMap.toUtf8().constData()));
        const RenderLayout layout = RenderLayoutFor(sinkChannels, sink);
        QCOMPARE(layout.channels, channels);
        char text[PA_CHANNEL_MAP_SNPRINT_MAX];
        QCOMPARE(QString(pa_channel_map_snprint(text, sizeof text, &layout.map)), map);
        QCOMPARE(layout.byIndex, byIndex);
    }

    // ------------------------------------------------------------ with a sound server

    void startsAndDelivers() {
        Server server;
        QVERIFY(server.ok);
        QVERIFY(server.addMicrophone());
        TestClock clock;
        Heard heard;
        EchoMic mic(clock);
        QCOMPARE(start(mic, heard, clock), QString());
        QVERIFY(mic.running());
        QVERIFY(waitFor([&] { return heard.count() >= 50; }, clock, kGuardMs));
        mic.Stop();
        QVERIFY(!mic.running());
        QVERIFY(!heard.oddChunk);
        QCOMPARE(heard.losses(), 0);
        // Nothing arrives once Stop has returned, and no time-out is left.
        const int after = heard.count();
        QVERIFY(server.daemon.startRecording());
        QVERIFY(server.daemon.recordMore(kRate / 10 * 4));
        QCOMPARE(heard.count(), after);
        QCOMPARE(clock.advance(9000), 0);
    }

    void startFailures_data() {
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("speakers");
        QTest::addColumn<QString>("failure");
        QTest::newRow("no microphone") << false << true << "there's no microphone";
        QTest::newRow("no speakers") << true << false << "there are no speakers";
        QTest::newRow("neither: the microphone is told")
            << false << false << "there's no microphone";
    }
    void startFailures() {
        QFETCH(bool, microphone);
        QFETCH(bool, speakers);
        QFETCH(QString, failure);
        Server server;
        QVERIFY(server.ok);
        if (microphone) QVERIFY(server.addMicrophone());
        if (!speakers) QVERIFY(server.pactl({"unload-module", "module-null-sink"}));
        TestClock clock;
        Heard heard;
        EchoMic mic(clock);
        QCOMPARE(start(mic, heard, clock), failure);
        QVERIFY(!mic.running());
        QCOMPARE(heard.count(), 0);
        QCOMPARE(clock.pending(), 0);
    }

    void noSoundServer() {
        QTemporaryDir dir;
        qputenv("PULSE_SERVER", ("unix:" + dir.filePath("none")).toLocal8Bit());
        TestClock clock;
        Heard heard;
        EchoMic mic(clock);
        const QString failure = start(mic, heard, clock);
        qunsetenv("PULSE_SERVER");
        QCOMPARE(failure, "the sound server isn't there (Connection refused)");
        QVERIFY(!mic.running());
    }

    // A server that takes the connection and never says a word.
    void noAnswerIn8Seconds() {
        SilentPulseServer silent;
        QVERIFY(silent.listen());
        qputenv("PULSE_SERVER", silent.server().toLocal8Bit());
        TestClock clock;
        Heard heard;
        EchoMic mic(clock);
        std::optional<QString> answer;
        mic.Start({}, {}, false, heard.sink(), heard.loss(),
                  [&](const QString& failure) { answer = failure; });
        qunsetenv("PULSE_SERVER");
        QVERIFY(waitFor([&] { return silent.called(); }, kGuardMs));
        QCOMPARE(clock.advance(7999), 0);
        drain(&clock);
        QVERIFY(!answer);
        QVERIFY(mic.running());
        QCOMPARE(clock.advance(1), 1);
        QCOMPARE(answer, QString("the sound devices didn't answer"));
        QVERIFY(!mic.running());
        drain(&clock);
        QCOMPARE(answer, QString("the sound devices didn't answer"));
    }

    void deviceGoesAway_data() {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("lost");
        QTest::newRow("microphone") << "module-null-source"
                                    << "the microphone went away";
        QTest::newRow("speakers") << "module-null-sink"
                                  << "the speakers went away";
    }
    void deviceGoesAway() {
        QFETCH(QString, module);
        QFETCH(QString, lost);
        Server server;
        QVERIFY(server.ok);
        QVERIFY(server.addMicrophone());
        TestClock clock;
        Heard heard;
        EchoMic mic(clock);
        QCOMPARE(start(mic, heard, clock), QString());
        QVERIFY(waitFor([&] { return heard.count() >= 10; }, clock, kGuardMs));
        QVERIFY(server.pactl({"unload-module", module}));
        QVERIFY(waitFor([&] { return heard.losses() > 0; }, clock, kGuardMs));
        // The server goes on with fresh devices; the lost run hears none of it.
        if (module == "module-null-sink")
            QVERIFY(server.addSpeakers());
        else
            QVERIFY(server.addMicrophone());
        QVERIFY(server.daemon.startRecording());
        QVERIFY(server.daemon.recordMore(kRate / 10 * 4));
        {
            std::lock_guard<std::mutex> hold(heard.lock);
            QCOMPARE(heard.lost, std::vector<QString>{lost});
            QCOMPARE(heard.chunks, heard.chunksAtLoss);
        }
        // Ended by itself, it still counts as running until its owner stops it.
        QVERIFY(mic.running());
        mic.Stop();
        mic.Stop();
        QVERIFY(!mic.running());
        QCOMPARE(heard.losses(), 1);
    }

    void stopIsHarmless() {
        TestClock clock;
        EchoMic idle(clock);
        idle.Stop();
        idle.Stop();
        QVERIFY(!idle.running());

        // Stopped before its answer: the answer never comes.
        Server server;
        QVERIFY(server.ok);
        QVERIFY(server.addMicrophone());
        Heard heard;
        EchoMic mic(clock);
        bool answered = false;
        mic.Start({}, {}, false, heard.sink(), heard.loss(),
                  [&](const QString&) { answered = true; });
        mic.Stop();
        mic.Stop();
        drain(&clock);
        QCOMPARE(clock.advance(9000), 0);
        QVERIFY(!answered);
        QVERIFY(!mic.running());
    }

    // What the speakers play reaches the microphone unchanged and is taken
    // out of what the microphone hands on.
    void echoIsCancelled() {
        Server server;
        QVERIFY(server.ok);
        QVERIFY(server.addEchoingMicrophone());
        QTemporaryDir dir;
        QVERIFY(writeSpeech(dir.filePath("far.wav")));
        TestClock clock;
        Heard heard;
        EchoMic mic(clock);
        QCOMPARE(start(mic, heard, clock), QString());
        // What the microphone hears, recorded beside it.
        QProcess recorder;
        recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        recorder.start("parec",
                       {"--server=" + server.daemon.server(), "--device=room_mic", "--raw",
                        "--format=s16le", "--rate=48000", "--channels=1", "--latency-msec=20"});
        QVERIFY(recorder.waitForStarted());
        QByteArray heardByMic;
        QProcess player;
        player.start("paplay", {"--server=" + server.daemon.server(), "--device=zendrel_test",
                                dir.filePath("far.wav")});
        QVERIFY(player.waitForStarted());
        // Once the microphone has heard the far end for two seconds, the
        // last second it hands on must come to 10 dB under what it heard.
        // The canceller settles within that time; a late delivery of the
        // speakers' sound on a busy machine (the microphone then goes on
        // without it) costs it a while to settle again, so this is waited
        // for, not taken at one moment. The typical 100 ms of the second
        // counts, so that one such moment doesn't decide.
        const int from = heard.count();
        int looked = from;
        double in = 0, left = 0, best = -100;
        const bool attenuated = waitFor(
            [&] {
                heardByMic += recorder.readAllStandardOutput();
                const int now = heard.count();
                if (now < from + 200 || now < looked + 10) return false;
                looked = now;
                in = meanSquare(lastSecond(heardByMic));
                left = medianBlock(heard.tail(size_t(kRate)));
                const double db = 10 * std::log10(in / std::max(left, 1e-12));
                best = std::max(best, db);
                return in > 1e-2 && db > 10;
            },
            clock, kGuardMs);
        recorder.kill();
        recorder.waitForFinished();
        player.kill();
        player.waitForFinished();
        mic.Stop();
        QVERIFY2(attenuated,
                 qPrintable(
                     QStringLiteral("at best %1 dB (in %2, out %3)").arg(best).arg(in).arg(left)));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestEchoMic)

}  // namespace test_echo_mic

#include "test_echo_mic.moc"
