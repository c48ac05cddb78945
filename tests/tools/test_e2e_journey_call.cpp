// A call through the program's real window and the call page's own
// microphone, on a sound server of the test's own whose microphone is a tone:
// a member muted in the Lounge and moved to Workbench by a moderator (the
// test, signed in as one) is still muted there and nothing captures the
// microphone; unmuted, deafened, push-to-talk switched on in Settings and
// undeafened with no key held, nothing captures it either; holding the key
// does, letting it go stops it; held again, deafened while holding, let go and
// undeafened, nothing captures it. Every capture the sound server starts is
// counted as it starts, so one opened and closed again between two looks is
// seen too. Then push-to-talk over what holds the focus or lies under the
// pointer (e2e_talk_walk.h).
#include "api/backend.h"
#include "data/clock.h"
#include "e2e_child.h"
#include "e2e_talk_walk.h"
#include "support/await.h"
#include "support/memory_store.h"
#include "support/pulse_daemon.h"
#include "support/test_main.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>

#include <functional>

namespace test_e2e_journey_call {

using namespace zendrel;
using namespace zendrel::e2e;
using namespace zendrel::test;

namespace {

const QString kVoice = QStringLiteral("ada_voice");

QJsonArray pactlList(const PulseDaemon& daemon, const QString& what) {
    QProcess p;
    p.start(QStringLiteral("pactl"),
            {QStringLiteral("--server=") + daemon.server(), QStringLiteral("--format=json"),
             QStringLiteral("list"), what});
    if (!p.waitForFinished(kGuardMs) || p.exitCode() != 0) return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

// How many streams record the tone that stands for Ada's microphone.
int captures(const PulseDaemon& daemon, qint64 voice) {
    int n = 0;
    for (const QJsonValue& v : pactlList(daemon, QStringLiteral("source-outputs"))) {
        if (v.toObject().value(QLatin1String("source")).toInteger() == voice) ++n;
    }
    return n;
}

// Every capture the sound server starts, however short, from `pactl
// subscribe`, which says each new source output as it comes.
class CaptureWatch {
public:
    explicit CaptureWatch(const PulseDaemon& daemon)
        : _child(QStringLiteral("pactl"),
                 {QStringLiteral("--server=") + daemon.server(), QStringLiteral("subscribe")}) {}
    // Reads what was said so far; pass is called with each event.
    void read(const std::function<void(const QByteArray&)>& pass = {}) {
        _child.process.waitForReadyRead(0);
        _buffer += _child.process.readAllStandardOutput();
        for (qsizetype end; (end = _buffer.indexOf('\n')) >= 0; _buffer.remove(0, end + 1)) {
            const QByteArray line = _buffer.left(end);
            if (line.startsWith("Event 'new' on source-output")) ++_started;
            if (pass) pass(line);
        }
    }
    // Captures started since the watch began.
    int started() {
        read();
        return _started;
    }
    // Waits until the watch is listening: each pactl run is a client the
    // server tells its subscribers of.
    bool listening(PulseDaemon& daemon) {
        QElapsedTimer guard;
        guard.start();
        bool heard = false;
        while (!heard && guard.elapsed() < kGuardMs) {
            if (!daemon.pactl({QStringLiteral("info")})) return false;
            QTest::qWait(20);
            read([&](const QByteArray& line) { heard = heard || line.startsWith("Event"); });
        }
        return heard;
    }

private:
    Child _child;
    QByteArray _buffer;
    int _started = 0;
};

}  // namespace

class TestE2eJourneyCall : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theMicrophoneOpensOnlyWhenMeant() {
        PulseDaemon daemon;
        QVERIFY(daemon.start());
        CaptureWatch watch(daemon);
        QVERIFY2(watch.listening(daemon), "pactl subscribe hears nothing");
        qint64 voice = -1;
        // The tone as the default microphone.
        const auto loadVoice = [&] {
            if (!daemon.pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                               QStringLiteral("source_name=") + kVoice,
                               QStringLiteral("frequency=440")}) ||
                !daemon.pactl({QStringLiteral("set-default-source"), kVoice}))
                return false;
            for (const QJsonValue& v : pactlList(daemon, QStringLiteral("sources"))) {
                if (v.toObject().value(QLatin1String("name")).toString() == kVoice)
                    voice = v.toObject().value(QLatin1String("index")).toInteger();
            }
            return voice >= 0;
        };
        QVERIFY(loadVoice());

        std::optional<Child> xvfb;
        const auto display = startXvfb(xvfb, QStringLiteral("1280x800"));
        QVERIFY2(display, "Xvfb did not start");
        QProcessEnvironment xenv = QProcessEnvironment::systemEnvironment();
        xenv.insert("DISPLAY", *display);
        QTemporaryDir wmHome;
        xenv.insert("HOME", wmHome.path());
        Child wm(QStringLiteral("openbox"), {}, xenv);

        Child network(QStringLiteral(DEVSERVER), {"--port", "0"});
        const auto origin = networkOrigin(network);
        QVERIFY2(origin, network.process.readAllStandardError().constData());

        QTemporaryDir scratch;
        QProcessEnvironment env = programEnvironment(scratch, *display, *origin);
        env.insert("E2E_JOURNEY", "call");
        env.insert("PULSE_SERVER", daemon.server());
        // The driver sees when the call took the key through the probe's marks.
        env.insert("ZENDREL_PROBE", scratch.filePath(QStringLiteral("probe")));
        if (!env.contains("QTWEBENGINE_DISABLE_SANDBOX"))
            env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        Child program(QStringLiteral(JOURNEY), {}, env);

        // Mira, a moderator, acts from her own client.
        RealClock clock;
        RealBackend mira(std::make_unique<MemoryStore>(), clock,
                         BackendConfig{*origin, *origin, *origin});
        QVERIFY(
            await(mira.signIn(QStringLiteral("mira@zendrel.test"), QStringLiteral("zendrel-dev")),
                  kGuardMs));
        await(mira.start(), kGuardMs);

        const auto capturing = [&](int n) {
            return waitFor([&] { return captures(daemon, voice) == n; }, kGuardMs);
        };
        const auto go = [&] { program.process.write("go\n"); };
        // How long the call page took to open the microphone when asked: a
        // microphone opened by mistake would be seen within that much again.
        qint64 openingMs = 0;
        // The captures started when the microphone was last seen closed: none
        // may start while it is meant to stay so.
        int closedAt = 0;
        const auto closed = [&] {
            if (!capturing(0)) return false;
            closedAt = watch.started();
            return true;
        };
        const auto staysClosed = [&] {
            QElapsedTimer watched;
            watched.start();
            while (watched.elapsed() < std::max<qint64>(3 * openingMs, 1000)) {
                if (captures(daemon, voice) != 0 || watch.started() != closedAt) return false;
                QTest::qWait(100);
            }
            return captures(daemon, voice) == 0 && watch.started() == closedAt;
        };
        const auto key = [&](const char* how) {
            return xdotool(*display, {QString::fromLatin1(how), QStringLiteral("space")});
        };

        QStringList faults;
        std::optional<int> code;
        QString last;
        while (!code) {
            const auto line = program.line([](const QByteArray&) { return true; });
            if (!line) {
                faults << QStringLiteral("the program said nothing more after ") + last;
                break;
            }
            const QJsonObject o = QJsonDocument::fromJson(*line).object();
            const QString event = o.value("event").toString();
            if (event == QLatin1String("step")) last = o.value("name").toString();
            if (event == QLatin1String("fault") || event == QLatin1String("stuck"))
                faults << o.value("step").toString() + QStringLiteral(": ") +
                              o.value("what").toString();
            if (event == QLatin1String("exit")) code = o.value("code").toInt();
            if (event != QLatin1String("call")) continue;
            const QString what = o.value("what").toString();
            // Opened unmuted: the call page's microphone records the tone once.
            const auto opens = [&] {
                QElapsedTimer opening;
                opening.start();
                const bool recorded = capturing(1);
                openingMs = std::max(openingMs, opening.elapsed());
                qInfo("the microphone was recorded %lld ms after it was meant open",
                      opening.elapsed());
                return recorded;
            };
            if (what == QLatin1String("open")) {
                QVERIFY2(opens(), "the open microphone is not recorded");
                go();
            } else if (what == QLatin1String("muted")) {
                QVERIFY2(closed(), "the muted microphone is still recorded");
                await(mira.voiceAct(1, QStringLiteral("move"),
                                    QStringLiteral("zendrel-gaming-network-workbench")),
                      kGuardMs);
            } else if (what == QLatin1String("unmuted")) {
                QVERIFY2(opens(), "unmuted in Workbench, nothing is recorded");
                go();
            } else if (what == QLatin1String("deafened")) {
                QVERIFY2(closed(), "deafened, the tone is still recorded");
                go();
            } else if (what == QLatin1String("moved") || what == QLatin1String("undeafened") ||
                       what == QLatin1String("undeafened released")) {
                QVERIFY2(staysClosed(),
                         qPrintable(what + QStringLiteral(": the tone is recorded")));
                if (what == QLatin1String("undeafened")) QVERIFY(key("keydown"));
                go();
            } else if (what == QLatin1String("talking")) {
                QVERIFY2(capturing(1), "the key is held and nothing is recorded");
                QVERIFY(key("keyup"));
            } else if (what == QLatin1String("quiet")) {
                QVERIFY2(capturing(0), "the key is let go and the tone is still recorded");
                // Held again, for Deafen while holding it.
                QVERIFY(key("keydown"));
                go();
            } else if (what == QLatin1String("holding")) {
                QVERIFY2(capturing(1), "the key is held again and nothing is recorded");
                go();
            } else if (what == QLatin1String("deafened holding")) {
                QVERIFY2(closed(), "deafened while holding the key, the tone is still recorded");
                QVERIFY(key("keyup"));
            } else if (what == QLatin1String("muted with push-to-talk")) {
                // Muted by the member, the key talks not.
                QVERIFY(closed());
                QVERIFY(key("keydown"));
                QVERIFY2(staysClosed(), "muted, the key held records the tone");
                QVERIFY(key("keyup"));
                go();
            } else if (what == QLatin1String("unmuted with push-to-talk")) {
                QVERIFY(key("keydown"));
                QVERIFY2(opens(), "unmuted, the key held records nothing");
                QVERIFY(key("keyup"));
                QVERIFY2(closed(), "the key let go, the tone is still recorded");
                go();
            } else if (what == QLatin1String("hold for the move")) {
                QVERIFY(key("keydown"));
                QVERIFY2(capturing(1), "the key is held and nothing is recorded");
                await(mira.voiceAct(1, QStringLiteral("move"),
                                    QStringLiteral("zendrel-gaming-network-lounge")),
                      kGuardMs);
                QVERIFY(key("keyup"));
            } else if (what == QLatin1String("moved holding")) {
                QVERIFY2(closed(), "the key let go during the move, the tone is still recorded");
                QVERIFY2(staysClosed(), "the key let go during the move, the tone is recorded");
                go();
            } else if (what == QLatin1String("switched off")) {
                QVERIFY2(staysClosed(), "push-to-talk switched off, the tone is recorded");
                go();
            } else if (what == QLatin1String("open mic")) {
                QVERIFY2(opens(), "unmuted, nothing is recorded");
                go();
            } else if (what == QLatin1String("switched on")) {
                QVERIFY2(closed(), "push-to-talk switched on, the tone is still recorded");
                // Tried with Settings open: the key talks and changes no setting.
                QVERIFY(key("keydown"));
                QVERIFY2(capturing(1), "the key tried in Settings records nothing");
                QVERIFY(key("keyup"));
                QVERIFY2(closed(), "the key let go in Settings, the tone is still recorded");
                QVERIFY2(staysClosed(), "the key let go in Settings, the tone is recorded");
                go();
            } else if (what == QLatin1String("open for the server mute")) {
                QVERIFY2(capturing(1), "unmuted, nothing is recorded");
                await(mira.voiceAct(1, QStringLiteral("server_mute"), std::nullopt), kGuardMs);
            } else if (what == QLatin1String("muted under the server mute")) {
                QVERIFY(closed());
                await(mira.voiceAct(1, QStringLiteral("server_unmute"), std::nullopt), kGuardMs);
            } else if (what == QLatin1String("server mute lifted")) {
                QVERIFY2(staysClosed(), "Mute pressed, the server unmute records the tone");
                go();
            } else if (talkWalk(o, TalkTools{*display, capturing, closed, staysClosed, go})) {
            }
        }
        QVERIFY2(faults.isEmpty(),
                 qPrintable(faults.join(u'\n') + u'\n' +
                            QString::fromLocal8Bit(program.process.readAllStandardError())));
        QCOMPARE(code.value_or(-1), 0);
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestE2eJourneyCall)

}  // namespace test_e2e_journey_call

#include "test_e2e_journey_call.moc"
