// Sound of one process tree, or of every program but it: two paplay children
// play different tones into a PulseAudio daemon of the test's own, and what
// the capture delivers is weighed at both tones' frequencies. Also the
// process helpers against real child processes.
#include "media/loopback_audio.h"
#include "support/await.h"
#include "support/pulse_daemon.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "support/wav.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>
#include <mutex>

namespace test_loopback_audio {

using namespace zendrel;
using namespace zendrel::test;

namespace {

constexpr int kRate = 48000;
constexpr double kLow = 440.0;
constexpr double kHigh = 1000.0;

// Energy of the left channel at one frequency (Goertzel).
double energyAt(const std::vector<float>& frames, double hz) {
    const double k = 2 * std::cos(2 * M_PI * hz / kRate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < frames.size(); i += 2) {
        const double s = frames[i] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// What the capture delivered, from its own thread.
struct Collected {
    std::mutex lock;
    std::vector<float> samples;
    size_t frames() {
        std::lock_guard<std::mutex> hold(lock);
        return samples.size() / 2;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(lock);
        samples.clear();
    }
    // The last half second.
    std::vector<float> tail() {
        std::lock_guard<std::mutex> hold(lock);
        const size_t keep = std::min(samples.size(), size_t(kRate));
        return std::vector<float>(samples.end() - qsizetype(keep), samples.end());
    }
    LoopbackAudio::Frames sink() {
        return [this](const float* data, uint32_t frames) {
            std::lock_guard<std::mutex> hold(lock);
            samples.insert(samples.end(), data, data + 2 * frames);
        };
    }
};

// The daemon, two tones and two players: low under a shell (so its sound
// comes from a child of the process named), high on its own.
struct Players {
    Players() {
        // Tones long enough to outlast any test.
        ok = daemon.start() && writeFile(dir.filePath("low.wav"), toneWav(kLow, 60, 12000)) &&
             writeFile(dir.filePath("high.wav"), toneWav(kHigh, 60, 12000));
        if (!ok) return;
        qputenv("PULSE_SERVER", daemon.server().toLocal8Bit());
        const QString server = "--server=" + daemon.server();
        low.start(
            "sh",
            {"-c", QStringLiteral("paplay %1 '%2'; true").arg(server, dir.filePath("low.wav"))});
        high.start("paplay", {server, dir.filePath("high.wav")});
        ok = low.waitForStarted() && high.waitForStarted() &&
             waitFor([&] { return sinkInputs() == 2; }, 30000);
    }
    ~Players() {
        // The shell's player too, not only the shell.
        for (uint32_t p : ProcessTree(uint32_t(low.processId()))) ::kill(pid_t(p), SIGKILL);
        for (QProcess* p : {&low, &high}) {
            p->kill();
            p->waitForFinished();
        }
        qunsetenv("PULSE_SERVER");
    }
    int sinkInputs() {
        QProcess p;
        p.start("pactl", {"--server=" + daemon.server(), "list", "short", "sink-inputs"});
        if (!p.waitForFinished(30000)) return -1;
        return int(p.readAllStandardOutput().count('\n'));
    }

    PulseDaemon daemon;
    QTemporaryDir dir;
    QProcess low, high;
    bool ok = false;
};

// Starts and waits for the answer.
QString start(LoopbackAudio& audio, uint32_t pid, bool include, Collected& into,
              LoopbackAudio::Finder finder = {}) {
    std::optional<QString> answer;
    audio.Start(pid, include, into.sink(), std::move(finder),
                [&](const QString& failure) { answer = failure; });
    if (!waitFor([&] { return answer.has_value(); }, 30000)) return "no answer";
    return *answer;
}

}  // namespace

class TestLoopbackAudio : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void includeOrExclude_data() {
        QTest::addColumn<bool>("include");
        QTest::addColumn<double>("heard");
        QTest::addColumn<double>("notHeard");
        // The process named is the shell above the low tone's player.
        QTest::newRow("include the tree") << true << kLow << kHigh;
        QTest::newRow("exclude the tree") << false << kHigh << kLow;
    }
    void includeOrExclude() {
        QFETCH(bool, include);
        QFETCH(double, heard);
        QFETCH(double, notHeard);
        Players players;
        QVERIFY(players.ok);
        TestClock clock;
        Collected got;
        LoopbackAudio audio(clock);
        QCOMPARE(start(audio, uint32_t(players.low.processId()), include, got), QString());
        QVERIFY(audio.running());
        QVERIFY(waitFor([&] { return got.frames() >= size_t(kRate); }, 30000));
        const auto tail = got.tail();
        const double yes = energyAt(tail, heard), no = energyAt(tail, notHeard);
        QVERIFY2(yes > 100 * no, qPrintable(QStringLiteral("%1 vs %2").arg(yes).arg(no)));
        audio.Stop();
        QVERIFY(!audio.running());
        // Nothing arrives after the stop has returned.
        const size_t after = got.frames();
        settle();
        QCOMPARE(got.frames(), after);
    }

    // Exclude mode moves to the process the finder names, on its 3 s beat.
    void finderMovesTheExcludedTree() {
        Players players;
        QVERIFY(players.ok);
        TestClock clock;
        Collected got;
        const auto lowPid = uint32_t(players.low.processId());
        const auto highPid = uint32_t(players.high.processId());
        std::atomic<uint32_t> better{0};
        std::atomic<int> asked{0};
        // Declared last: the capture goes first, before what it writes into.
        LoopbackAudio audio(clock);
        QCOMPARE(start(audio, highPid, false, got,
                       [&] {
                           ++asked;
                           return better.load();
                       }),
                 QString());
        QVERIFY(waitFor([&] { return got.frames() >= size_t(kRate); }, 30000));
        auto tail = got.tail();
        QVERIFY(energyAt(tail, kLow) > 100 * energyAt(tail, kHigh));

        // 0, or the target itself, changes nothing.
        clock.advance(3000);
        QVERIFY(waitFor([&] { return asked == 1; }, 30000));
        better = highPid;
        clock.advance(3000);
        QVERIFY(waitFor([&] { return asked == 2; }, 30000));
        QCOMPARE(audio.target(), highPid);

        better = lowPid;
        QCOMPARE(clock.advance(2999), 0);
        QCOMPARE(clock.advance(1), 1);
        QVERIFY(waitFor([&] { return audio.target() == lowPid; }, clock, 30000));
        // The sound server moves the streams after the target has changed: a
        // whole second heard after that holds only the other tone.
        got.clear();
        QVERIFY(waitFor(
            [&] {
                if (got.frames() < size_t(kRate)) return false;
                tail = got.tail();
                return energyAt(tail, kHigh) > 100 * energyAt(tail, kLow);
            },
            30000));
    }

    void includeModeNeverAsksTheFinder() {
        Players players;
        QVERIFY(players.ok);
        TestClock clock;
        Collected got;
        std::atomic<int> asked{0};
        LoopbackAudio audio(clock);
        QCOMPARE(start(audio, uint32_t(players.low.processId()), true, got,
                       [&] {
                           ++asked;
                           return uint32_t(players.high.processId());
                       }),
                 QString());
        QCOMPARE(clock.advance(9000), 0);
        QCOMPARE(asked, 0);
    }

    void noServer() {
        QTemporaryDir dir;
        qputenv("PULSE_SERVER", ("unix:" + dir.filePath("none")).toLocal8Bit());
        TestClock clock;
        Collected got;
        LoopbackAudio audio(clock);
        const QString failure = start(audio, 1, false, got, [] { return 0u; });
        qunsetenv("PULSE_SERVER");
        QVERIFY2(failure.startsWith("the sound capture didn't start (0x"), qPrintable(failure));
        QCOMPARE(failure.size(), QString("the sound capture didn't start (0x00000000)").size());
        QVERIFY(!audio.running());
        QCOMPARE(clock.pending(), 0);
    }

    // A server that takes the connection and never says a word: the start
    // gives up after 8 s on the clock, and nothing runs. The finder naming
    // another process meanwhile answers nothing either.
    void noAnswerIn8Seconds() {
        SilentPulseServer silent;
        QVERIFY(silent.listen());
        qputenv("PULSE_SERVER", silent.server().toLocal8Bit());
        TestClock clock;
        Collected got;
        LoopbackAudio audio(clock);
        std::optional<QString> answer;
        audio.Start(
            1, false, got.sink(), [] { return 2u; },
            [&](const QString& failure) { answer = failure; });
        qunsetenv("PULSE_SERVER");
        QVERIFY(waitFor([&] { return silent.called(); }, 30000));
        QCOMPARE(clock.advance(7999), 2);  // the finder's beats only
        settle();
        QVERIFY(!answer);
        QVERIFY(audio.running());
        QCOMPARE(clock.advance(1), 1);
        QCOMPARE(answer, QString("the sound capture didn't answer"));
        QVERIFY(!audio.running());
        QCOMPARE(clock.pending(), 0);
        settle();
        QCOMPARE(answer, QString("the sound capture didn't answer"));
    }

    void stopBeforeTheAnswerDropsIt() {
        PulseDaemon daemon;
        QVERIFY(daemon.start());
        qputenv("PULSE_SERVER", daemon.server().toLocal8Bit());
        TestClock clock;
        Collected got;
        LoopbackAudio audio(clock);
        bool answered = false;
        audio.Start(1, true, got.sink(), {}, [&](const QString&) { answered = true; });
        audio.Stop();
        audio.Stop();
        settle();
        QVERIFY(!answered);
        qunsetenv("PULSE_SERVER");
    }

    // ------------------------------------------------------------ process helpers

    void processHelpers() {
        // A stand-in browser with two children; the second names the audio
        // service, and a grandchild that names it too doesn't count.
        // The marker is put together by the shell: a child that has not
        // started its own program yet shows the parent's command line.
        QProcess browser;
        browser.start("sh", {"-c",
                             "m=--utility-sub-type=audio.mojom.; "
                             "sh -c 'sleep 300; true' --type=renderer & "
                             "sh -c 'sleep 300; true' x ${m}AudioService & "
                             "wait"});
        QVERIFY(browser.waitForStarted());
        const auto pid = uint32_t(browser.processId());
        QVERIFY(waitFor([&] { return ProcessTree(pid).size() >= 5; }, 30000));
        uint32_t audio = 0;
        QVERIFY(waitFor([&] { return (audio = FindAudioServiceProcess(pid)) != 0; }, 30000));
        QCOMPARE(ProcessCommandLine(audio),
                 "sh -c sleep 300; true x --utility-sub-type=audio.mojom.AudioService");
        QVERIFY(ProcessTree(pid).count(audio));
        // Only the browser's direct children are looked at.
        QCOMPARE(FindAudioServiceProcess(audio), 0u);
        QCOMPARE(FindAudioServiceProcess(0), 0u);
        QCOMPARE(ProcessCommandLine(0), QString());
        for (uint32_t p : ProcessTree(pid)) ::kill(pid_t(p), SIGKILL);
        browser.waitForFinished();
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestLoopbackAudio)

}  // namespace test_loopback_audio

#include "test_loopback_audio.moc"
