// A call's sound where users have it: two members, each with the browser
// program the product runs, meet in the loopback call room on a PulseAudio
// daemon of the test's own (no fake devices). A tone played into one
// member's microphone comes out of the other's speakers; at rest, muted,
// nothing is captured or played on the sound server.
#include "call_program.h"
#include "data/errors.h"
#include "support/await.h"
#include "support/call_room_double.h"
#include "support/fake_media_browser.h"
#include "support/pulse_daemon.h"
#include "support/scoped_environment.h"
#include "support/test_main.h"
#include "voice/web_view_engine.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <cmath>

namespace test_call_sound {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Guards against a hung call only; joining takes a second or two.
constexpr int kGuardMs = 60000;
constexpr int kVoiceHz = 880;
const QString kRoom = QStringLiteral("zendrel-gaming-network-lounge");

// What pactl answers as JSON; null when it fails.
QJsonArray list(const PulseDaemon& daemon, const QString& what) {
    QProcess p;
    p.start(QStringLiteral("pactl"),
            {QStringLiteral("--server=") + daemon.server(), QStringLiteral("--format=json"),
             QStringLiteral("list"), what});
    if (!p.waitForFinished(kGuardMs) || p.exitCode() != 0) return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

// The streams open on the sound server, as "record <source>" and
// "play <sink>" by device index; what the test's own recorder reads is left
// out.
QStringList streams(const PulseDaemon& daemon, int recorderSource) {
    QStringList out;
    for (const QJsonValue& v : list(daemon, QStringLiteral("source-outputs"))) {
        const qint64 source = v.toObject().value(QLatin1String("source")).toInteger();
        if (source != recorderSource) out << QStringLiteral("record %1").arg(source);
    }
    for (const QJsonValue& v : list(daemon, QStringLiteral("sink-inputs")))
        out << QStringLiteral("play %1").arg(v.toObject().value(QLatin1String("sink")).toInteger());
    return out;
}

qint64 deviceIndex(const PulseDaemon& daemon, const QString& kind, const QString& name) {
    for (const QJsonValue& v : list(daemon, kind)) {
        const QJsonObject o = v.toObject();
        if (o.value(QLatin1String("name")).toString() == name)
            return o.value(QLatin1String("index")).toInteger();
    }
    return -1;
}

// The frequency (Hz, in steps of 10) that carries most of the newest
// 0.25 s of 16-bit stereo sound, and how loud it is (0 to 1); 0 and 0 when
// there is too little.
std::pair<int, double> dominant(const QByteArray& pcm) {
    const qsizetype frames = PulseDaemon::kRate / 4;
    const qsizetype bytes = frames * 2 * PulseDaemon::kChannels;
    if (pcm.size() < bytes) return {0, 0};
    const auto* s = reinterpret_cast<const qint16*>(pcm.constData() + pcm.size() - bytes);
    std::vector<double> mono(static_cast<size_t>(frames));
    for (qsizetype i = 0; i < frames; ++i)
        mono[size_t(i)] = (double(s[2 * i]) + double(s[2 * i + 1])) / 65536.0;
    int best = 0;
    double loudest = 0;
    for (int hz = 100; hz <= 4000; hz += 10) {
        const double k = 2 * std::cos(2 * M_PI * hz / PulseDaemon::kRate);
        double s1 = 0, s2 = 0;
        for (double x : mono) {
            const double v = x + k * s1 - s2;
            s2 = s1;
            s1 = v;
        }
        const double amplitude =
            2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2)) / double(frames);
        if (amplitude > loudest) {
            loudest = amplitude;
            best = hz;
        }
    }
    return {best, loudest};
}

struct Member {
    CallProgram program;
    WebViewVoiceEngine engine{*program.shell, program.clock, program.shared};

    // Empty when joined, else why not.
    QString join(const CallRoomDouble& room, const QString& identity, const QString& name) {
        try {
            await(engine.connect(room.url(), CallRoomDouble::token(identity, name, kRoom)),
                  kGuardMs);
        } catch (const Failure& e) {
            return e.message();
        }
        return {};
    }
    ~Member() {
        engine.dispose();
        drain();
    }
};

}  // namespace

class TestCallSound : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Ada's microphone is a tone on the sound server, Bo's speakers a sink
    // of their own. Both join muted: nothing records or plays. Ada speaks:
    // her microphone is recorded once (by the program's echo-cancelled
    // capture, not by the browser too) and Bo's speakers play the tone.
    // Ada mutes: the server is quiet again.
    void aVoiceIsHeardAndARestingCallHoldsNoStream() {
        PulseDaemon daemon;
        QVERIFY(daemon.start());
        QVERIFY(daemon.pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                              QStringLiteral("source_name=ada_voice"),
                              QStringLiteral("frequency=%1").arg(kVoiceHz)}));
        QVERIFY(daemon.pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                              QStringLiteral("sink_name=ada_out")}));
        QVERIFY(daemon.pactl({QStringLiteral("set-default-source"), QStringLiteral("ada_voice")}));
        // Ada's speakers are the default output (what her echo canceller hears
        // them play); Bo's browser plays to the recorded sink.
        QVERIFY(daemon.pactl({QStringLiteral("set-default-sink"), QStringLiteral("ada_out")}));
        QVERIFY(daemon.startRecording());
        const qint64 monitor =
            deviceIndex(daemon, QStringLiteral("sources"), QStringLiteral("zendrel_test.monitor"));
        const qint64 voice =
            deviceIndex(daemon, QStringLiteral("sources"), QStringLiteral("ada_voice"));
        QVERIFY(monitor >= 0 && voice >= 0);
        ScopedEnvironment pulse("PULSE_SERVER", daemon.server().toLocal8Bit());
        CallRoomDouble room;
        QVERIFY2(room.start(), qPrintable(room.error()));

        Member ada;
        QCOMPARE(ada.join(room, QStringLiteral("zulip-1"), QStringLiteral("Ada")), QString());
        Member bo;
        {
            ScopedEnvironment sink("PULSE_SINK", "zendrel_test");
            QCOMPARE(bo.join(room, QStringLiteral("zulip-2"), QStringLiteral("Bo")), QString());
        }
        QVERIFY(
            waitFor([&] { return bo.engine.peers.contains(QStringLiteral("zulip-1")); }, kGuardMs));
        // Browser processes of their own, not pages of the test's.
        QVERIFY(ada.program.host->callHost() && bo.program.host->callHost());

        const auto atRest = [&] { return streams(daemon, int(monitor)).isEmpty(); };
        QVERIFY2(waitFor(atRest, kGuardMs), qPrintable(streams(daemon, int(monitor)).join(u',')));

        QVERIFY(await(ada.engine.setMic(true), kGuardMs));
        const auto heard = [&] {
            const auto [hz, level] = dominant(daemon.recorded());
            return std::abs(hz - kVoiceHz) <= 20 && level > 0.01;
        };
        QVERIFY2(waitFor(heard, kGuardMs),
                 qPrintable(QStringLiteral("%1 Hz at %2")
                                .arg(dominant(daemon.recorded()).first)
                                .arg(dominant(daemon.recorded()).second)));
        // The microphone is recorded once.
        const QStringList speaking = streams(daemon, int(monitor));
        QCOMPARE(speaking.count(QStringLiteral("record %1").arg(voice)), 1);

        QCOMPARE(await(bo.engine.setMic(true), kGuardMs), true);
        QCOMPARE(await(bo.engine.setMic(false), kGuardMs), false);
        QCOMPARE(await(ada.engine.setMic(false), kGuardMs), false);
        QVERIFY2(waitFor(atRest, kGuardMs), qPrintable(streams(daemon, int(monitor)).join(u',')));

        await(ada.engine.disconnect(), kGuardMs);
        await(bo.engine.disconnect(), kGuardMs);
    }
};

int runTest(int argc, char** argv) {
    zendrel::test::useFakeMediaBrowser(false);
    QApplication app(argc, argv);
    TestCallSound test;
    return QTest::qExec(&test, argc, argv);
}

ZENDREL_TEST_OWN_MAIN(runTest)

}  // namespace test_call_sound

#include "test_call_sound.moc"
