// Real calls end to end: call-page engines, each through the host's real call
// window and the bundled page with Chromium's fake devices (its microphone
// beeps), meeting in the loopback call room. The call's sound is listened to
// where the page mixes what it plays; the shared screen's sound comes from a
// PulseAudio daemon of the test's own, the screen from a private X server.
#include "data/errors.h"
#include "engine/texture_registrar.h"
#include "media/call_media.h"
#include "media/call_parts.h"
#include "media/call_scheme.h"
#include "media/call_window.h"
#include "media/loopback_audio.h"
#include "media/screen_capture.h"
#include "native/desktop_shell.h"
#include "shell/host_shell.h"
#include "shell/win32_window.h"
#include "support/await.h"
#include "support/call_room_double.h"
#include "support/fake_media_browser.h"
#include "support/in_process_call_page.h"
#include "support/log_lines.h"
#include "support/page_ear.h"
#include "support/pulse_daemon.h"
#include "support/scoped_environment.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "support/wav.h"
#include "voice/web_view_engine.h"
#include "x_display.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

namespace test_call_room {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Guards against a hung call only; joining takes a second or two.
constexpr int kGuardMs = 30000;

const QString kRoom = QStringLiteral("zendrel-gaming-network-lounge");
const QString kDuplicate =
    QStringLiteral("You joined this call from another device, so it ended here.");
const QString kDropped = QStringLiteral("The call dropped.");

// Speaker mode's microphone as the host's echo-cancelled one delivers it:
// 480 samples of a tone every 10 ms, from a thread of its own.
class ToneMic final : public SpeakerMic {
public:
    explicit ToneMic(double hz) : _hz(hz) {}
    ~ToneMic() override { Stop(); }
    void Start(const QString&, const QString&, bool, Samples onSamples, Failure,
               Failure answered) override {
        Stop();
        _running = true;
        _thread = std::thread([this, onSamples = std::move(onSamples)] {
            std::vector<float> chunk(480);
            uint64_t n = 0;
            auto next = std::chrono::steady_clock::now();
            while (_running) {
                for (float& v : chunk)
                    v = float(0.25 * std::sin(2 * M_PI * _hz * double(n++) / 48000));
                onSamples(chunk.data(), uint32_t(chunk.size()));
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
        // The microphone's answer comes later, on the UI thread.
        QTimer::singleShot(0, &_context, [answered = std::move(answered)] { answered(QString()); });
    }
    void Stop() override {
        _running = false;
        if (_thread.joinable()) _thread.join();
    }

private:
    double _hz;
    std::atomic<bool> _running{false};
    std::thread _thread;
    QObject _context;
};

// Whether the browser's audio service runs: the host's capture of shared
// sound leaves it out, and once it runs, a sound server named to the host
// afterwards is not the browser's.
bool browserAudioRuns() {
    return waitFor([] { return FindAudioServiceProcess(uint32_t(getpid())) != 0; }, kGuardMs);
}

struct MemberSetup {
    // Speaker mode's microphone plays a tone of this frequency (0: there is
    // no microphone for speaker mode).
    double micHz = 0;
    QString speaker = QStringLiteral("auto");
    // The page in the test's own process, to look into it; else in a browser
    // program of its own, as the program has it.
    bool pageInProcess = true;
};

// One member's program: its two ends in one process with the real call parts
// (the media on the member's clock), and the call-page engine on them.
struct Member {
    TestClock clock;
    MessengerPair pair;
    TextureTable textures;
    Win32Window window;
    CallPageChoices choices;
    CallMediaBridge* media = nullptr;
    std::unique_ptr<HostShell> host;
    std::unique_ptr<WindowsShell> shell;
    std::shared_ptr<CallPageShared> shared = std::make_shared<CallPageShared>();
    std::unique_ptr<WebViewVoiceEngine> engine;
    // Engines of calls left, kept until the member goes.
    std::vector<std::unique_ptr<WebViewVoiceEngine>> left;
    QStringList ended;

    explicit Member(MemberSetup how = {}) {
        window.Open(QStringLiteral("Zendrel"), QPoint(0, 0), QSize(800, 600));
        HostShellSetup setup;
        setup.clock = &clock;
        setup.dataPath = QStringLiteral(DATA_DIR);
        AddCallParts(setup.parts);
        if (how.pageInProcess) useInProcessCallPage(setup.parts);
        CallMediaBridge::MicMaker mic;
        if (how.micHz > 0) {
            mic = [hz = how.micHz](Clock&) { return std::make_unique<ToneMic>(hz); };
        }
        setup.parts.callMedia = [this, mic](TextureRegistrar* textures,
                                            std::function<void(const QString&)> events) {
            auto made = std::make_unique<CallMediaBridge>(textures, std::move(events), &clock, mic);
            media = made.get();
            return std::unique_ptr<CallMedia>(std::move(made));
        };
        host = std::make_unique<HostShell>(pair.host(), &window, &textures, std::move(setup));
        shell = std::make_unique<WindowsShell>(pair.client());
        choices.speakerMode = how.speaker;
        shared->choices = &choices;
        shared->textures = &textures;
        newEngine();
    }
    ~Member() {
        if (engine) engine->dispose();
        engine.reset();
        left.clear();
        shell.reset();
        host.reset();
        drain();
    }

    void newEngine() {
        engine = std::make_unique<WebViewVoiceEngine>(*shell, clock, shared);
        engine->onEnded = [this](const QString& text) { ended << text; };
    }
    // Leaves the call as the client does: its engine goes (newEngine() makes
    // the next call's).
    void leave() {
        engine->dispose();
        left.push_back(std::move(engine));
    }
    // The process of the member's call page, 0 without a page.
    qint64 renderer() const {
        WebCallPage* call = inProcessPage(host->callHost());
        return call ? call->RendererProcessId() : 0;
    }

    // Empty when joined, else why not.
    QString join(const CallRoomDouble& room, const QString& identity, const QString& name) {
        await(engine->prepareDevices(std::nullopt, std::nullopt, std::nullopt), kGuardMs);
        const QString token = CallRoomDouble::token(identity, name, kRoom);
        try {
            await(engine->connect(room.url(), token), kGuardMs);
        } catch (const Failure& e) {
            return e.message();
        }
        return {};
    }

    // What a script run in the member's call page answers, as text.
    QString js(const QString& script) {
        WebCallPage* call = inProcessPage(host->callHost());
        if (!call) return QStringLiteral("no call page");
        QString out;
        bool done = false;
        call->page()->runJavaScript(script, [&](const QVariant& v) {
            out = v.toString();
            done = true;
        });
        waitFor([&] { return done; }, kGuardMs);
        return out;
    }

    // Listens to what the page plays: everything it mixes for the output.
    bool listen() {
        return js(listenScript(QStringLiteral("window.zendrelCall && window.zendrelCall.mix"))) ==
               QStringLiteral("listening");
    }
    // How loud the page plays that frequency now.
    double heard(double hz) { return js(heardScript(hz)).toDouble(); }
    // What the page's mix does: "rests" (no graph, its element and every
    // input's holder paused), "plays" (a running graph, the element playing),
    // or "between".
    QString mixDoes() {
        return js(QStringLiteral(R"((() => {
            const mix = window.zendrelCall && window.zendrelCall.mix;
            if (!mix) return 'no mix';
            const holders = Array.from(mix.inputs.values(), (i) => i.holder);
            if (!mix.context && mix.element.paused && holders.every((h) => h.paused))
                return 'rests';
            if (mix.context && mix.context.state === 'running' && !mix.element.paused)
                return 'plays';
            return 'between';
        })())"));
    }

    // How many tracks of that source ("microphone", "screen_share_audio", ...)
    // the page has of a person, the member's own included.
    int tracksOf(const QString& identity, const QString& source) {
        return js(QStringLiteral(R"((() => {
            const p = window.zendrelCall.room &&
                (window.zendrelCall.room.localParticipant.identity === '%1'
                     ? window.zendrelCall.room.localParticipant
                     : window.zendrelCall.room.remoteParticipants.get('%1'));
            if (!p) return '-1';
            return String(Array.from(p.trackPublications.values())
                .filter((m) => m.source === '%2' && m.track).length);
        })())")
                      .arg(identity, source))
            .toInt();
    }

    bool sees(const QString& identity) const { return engine->peers.contains(identity); }
    bool hears(const QString& identity) const { return engine->speaking().contains(identity); }

    // Bytes of sound or pictures ("audio", "video") that reached the page
    // from the others, as its browser counts them; for pictures, only those of
    // frames it could decode.
    qint64 received(const QString& kind) {
        const QString script = QStringLiteral(R"((async () => {
            const room = window.zendrelCall && window.zendrelCall.room;
            if (!room) return;
            let bytes = 0;
            for (const p of room.remoteParticipants.values()) {
                for (const m of p.trackPublications.values()) {
                    const receiver = m.kind === '%1' && m.track && m.track.receiver;
                    if (!receiver) continue;
                    (await receiver.getStats()).forEach((s) => {
                        if (s.type === 'inbound-rtp' && (s.kind === 'audio' || s.framesDecoded > 0))
                            bytes += s.bytesReceived || 0;
                    });
                }
            }
            window.zendrelBytes = bytes;
        })())")
                                   .arg(kind);
        // Qt hands back no promise's value: the count lands in the page, and a
        // later look reads it.
        js(script);
        return js(QStringLiteral("String(window.zendrelBytes || 0)")).toLongLong();
    }
};

// Runs the event loop and the members' timers that are due now (their clocks
// never move) until done() holds; the limit only guards against a hung call.
bool until(const std::function<bool()>& done, std::initializer_list<Member*> members) {
    QDeadlineTimer deadline(kGuardMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        bool ran = false;
        for (Member* m : members) ran |= m->clock.advance(0) > 0;
        if (!ran)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            5);
    }
    return true;
}

// Whether the process runs (an ended one its parent has not reaped yet does not).
bool runs(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) != "Z";
}

}  // namespace

constexpr double kVoiceHz = 1130;
constexpr double kScreenHz = 730;
constexpr double kSoundHz = 1730;

// The first (only) screen of the display, as the share sources name it.
QString screenOf(const XDisplay& x) {
    ScopedEnvironment display("DISPLAY", x.name().toLocal8Bit());
    const std::vector<MonitorEntry> monitors = ListMonitors();
    return monitors.empty() ? QString() : QStringLiteral("screen:%1").arg(monitors.front().handle);
}

// Ada and Bo in the room, with a private X server whose screen Ada shares.
struct ShareRig {
    XDisplay x;
    QString screen;
    Member ada;
    Member bo;

    explicit ShareRig(MemberSetup adaHow = {}, MemberSetup boHow = {})
        : ada(std::move(adaHow)), bo(std::move(boHow)) {}

    // Empty once both are in and see each other, else what went wrong.
    QString start(const CallRoomDouble& room) {
        if (!x.start()) return QStringLiteral("no X server");
        screen = screenOf(x);
        if (screen.isEmpty()) return QStringLiteral("no screen to share");
        QString why = ada.join(room, QStringLiteral("zulip-1"), QStringLiteral("Ada Lovelace"));
        if (why.isEmpty())
            why = bo.join(room, QStringLiteral("zulip-2"), QStringLiteral("Bo Brisk"));
        if (why.isEmpty() &&
            !until([&] { return ada.sees("zulip-2") && bo.sees("zulip-1"); }, {&ada, &bo}))
            why = QStringLiteral("they never saw each other");
        return why;
    }
    void share(bool sound = false) {
        ScopedEnvironment display("DISPLAY", x.name().toLocal8Bit());
        await(ada.engine->shareScreen(screen, sound, 5, 240), kGuardMs);
    }
};

class TestCallRoom : public QObject {
    Q_OBJECT

    CallRoomDouble _room;

private Q_SLOTS:
    void init() { QVERIFY2(_room.start(), qPrintable(_room.error())); }
    void cleanup() {
        _room.stop();
        // CALL_ROOM_DEBUG=1: the room's own story of the test.
        if (qEnvironmentVariableIsSet("CALL_ROOM_DEBUG")) qInfo("%s", qPrintable(_room.errors()));
    }

    // Two members meet; each hears the other once a microphone opens, and no
    // longer once it is muted; leaving takes one out of the other's call.
    // The page's mix plays only while a voice can be heard.
    void twoMembersMeetSpeakMuteAndLeave() {
        Member ada;
        Member bo;
        QCOMPARE(ada.join(_room, QStringLiteral("zulip-1"), QStringLiteral("Ada Lovelace")),
                 QString());
        QCOMPARE(bo.join(_room, QStringLiteral("zulip-2"), QStringLiteral("Bo Brisk")), QString());
        QVERIFY(until([&] { return ada.sees("zulip-2") && bo.sees("zulip-1"); }, {&ada, &bo}));
        QCOMPARE(ada.engine->peers.size(), 2);
        QCOMPARE(bo.engine->peers.find(QStringLiteral("zulip-1"))->name,
                 QStringLiteral("Ada Lovelace"));
        QVERIFY(bo.engine->peers.find(QStringLiteral("zulip-1"))->muted);
        QVERIFY(!bo.hears("zulip-1"));
        QVERIFY(until([&] { return ada.mixDoes() == "rests" && bo.mixDoes() == "rests"; },
                      {&ada, &bo}));

        QVERIFY(await(ada.engine->setMic(true), kGuardMs));
        QVERIFY(until([&] { return bo.hears("zulip-1"); }, {&ada, &bo}));
        QVERIFY(!bo.engine->peers.find(QStringLiteral("zulip-1"))->muted);
        QVERIFY(!ada.hears("zulip-2"));
        QVERIFY(until([&] { return bo.mixDoes() == "plays"; }, {&ada, &bo}));
        QCOMPARE(ada.mixDoes(), QStringLiteral("rests"));
        // The sound itself came through the room.
        QVERIFY(until([&] { return bo.received(QStringLiteral("audio")) > 1000; }, {&ada, &bo}));

        QCOMPARE(await(ada.engine->setMic(false), kGuardMs), false);
        QVERIFY(until([&] { return !bo.hears("zulip-1"); }, {&ada, &bo}));
        QVERIFY(until([&] { return bo.engine->peers.find(QStringLiteral("zulip-1"))->muted; },
                      {&ada, &bo}));
        QVERIFY(until([&] { return bo.mixDoes() == "rests"; }, {&ada, &bo}));
        // Unmuted again, the voice is played again.
        QVERIFY(await(ada.engine->setMic(true), kGuardMs));
        QVERIFY(until([&] { return bo.mixDoes() == "plays"; }, {&ada, &bo}));
        QCOMPARE(await(ada.engine->setMic(false), kGuardMs), false);
        QVERIFY(until([&] { return bo.mixDoes() == "rests"; }, {&ada, &bo}));

        await(ada.engine->disconnect(), kGuardMs);
        QVERIFY(until([&] { return !bo.sees("zulip-1"); }, {&ada, &bo}));
        QCOMPARE(bo.engine->peers.size(), 1);
        QVERIFY(bo.engine->joined());
        QVERIFY(ada.ended.isEmpty() && bo.ended.isEmpty());
    }

    // Leaving lets go of the page: its renderer ends. A call at rest plays
    // nothing, so the browser's audio service ends while one is still in it.
    // The next call starts a new page, and the other's voice is played there.
    void aLeftCallEndsItsPageAndTheNextCallWorks() {
        Member ada;
        Member bo;
        QCOMPARE(ada.join(_room, QStringLiteral("zulip-1"), QStringLiteral("Ada Lovelace")),
                 QString());
        QCOMPARE(bo.join(_room, QStringLiteral("zulip-2"), QStringLiteral("Bo Brisk")), QString());
        QVERIFY(await(bo.engine->setMic(true), kGuardMs));
        QVERIFY(
            until([&] { return ada.hears("zulip-2") && ada.mixDoes() == "plays"; }, {&ada, &bo}));
        QVERIFY(FindAudioServiceProcess(uint32_t(getpid())) != 0);
        const qint64 adaPage = ada.renderer();
        const qint64 boPage = bo.renderer();
        QVERIFY(adaPage > 0 && boPage > 0 && adaPage != boPage);

        bo.leave();
        QVERIFY(until([&] { return !bo.host->callHost() && !runs(boPage); }, {&ada, &bo}));
        QVERIFY(
            until([&] { return FindAudioServiceProcess(uint32_t(getpid())) == 0; }, {&ada, &bo}));
        QVERIFY(ada.engine->joined());
        QVERIFY(runs(adaPage));
        ada.leave();
        QVERIFY(until([&] { return !ada.host->callHost() && !runs(adaPage); }, {&ada, &bo}));

        ada.newEngine();
        bo.newEngine();
        QCOMPARE(ada.join(_room, QStringLiteral("zulip-1"), QStringLiteral("Ada Lovelace")),
                 QString());
        QCOMPARE(bo.join(_room, QStringLiteral("zulip-2"), QStringLiteral("Bo Brisk")), QString());
        QVERIFY(ada.renderer() > 0 && ada.renderer() != adaPage);
        QVERIFY(until([&] { return ada.sees("zulip-2") && bo.sees("zulip-1"); }, {&ada, &bo}));
        QVERIFY(await(bo.engine->setMic(true), kGuardMs));
        QVERIFY(
            until([&] { return ada.hears("zulip-2") && ada.mixDoes() == "plays"; }, {&ada, &bo}));
        QVERIFY(until([&] { return ada.received(QStringLiteral("audio")) > 1000; }, {&ada, &bo}));
        QVERIFY(ada.ended.isEmpty() && bo.ended.isEmpty());
    }

    // As the program has it: each member's page in a browser program of its
    // own, which ends with every process under it once the member left; the
    // next call starts a new one, and the other's voice is heard there.
    void aLeftCallEndsItsBrowserProgram() {
        MemberSetup own;
        own.pageInProcess = false;
        Member ada(own);
        Member bo(own);
        QCOMPARE(ada.join(_room, QStringLiteral("zulip-1"), QStringLiteral("Ada Lovelace")),
                 QString());
        QCOMPARE(bo.join(_room, QStringLiteral("zulip-2"), QStringLiteral("Bo Brisk")), QString());
        QVERIFY(await(bo.engine->setMic(true), kGuardMs));
        QVERIFY(until([&] { return ada.hears("zulip-2"); }, {&ada, &bo}));
        const uint32_t browser = ada.host->callHost()->BrowserProcessId();
        QVERIFY(browser != 0 && browser != uint32_t(getpid()));
        // Its renderer and zygotes are there by now.
        const std::set<uint32_t> tree = ProcessTree(browser);
        QVERIFY(tree.size() > 2);

        ada.leave();
        QVERIFY(until(
            [&] {
                if (ada.host->callHost()) return false;
                for (uint32_t pid : tree) {
                    if (runs(pid)) return false;
                }
                return true;
            },
            {&ada, &bo}));
        QVERIFY(bo.engine->joined());
        bo.leave();
        QVERIFY(until([&] { return !bo.host->callHost(); }, {&ada, &bo}));

        ada.newEngine();
        bo.newEngine();
        QCOMPARE(ada.join(_room, QStringLiteral("zulip-1"), QStringLiteral("Ada Lovelace")),
                 QString());
        QCOMPARE(bo.join(_room, QStringLiteral("zulip-2"), QStringLiteral("Bo Brisk")), QString());
        QVERIFY(ada.host->callHost()->BrowserProcessId() != browser);
        QVERIFY(until([&] { return ada.sees("zulip-2") && bo.sees("zulip-1"); }, {&ada, &bo}));
        QVERIFY(await(bo.engine->setMic(true), kGuardMs));
        QVERIFY(until([&] { return ada.hears("zulip-2"); }, {&ada, &bo}));
        QVERIFY(ada.ended.isEmpty() && bo.ended.isEmpty());
    }

    // A camera turned on shows on the other side, its pictures through the room.
    void aCameraReachesTheOther() {
        Member ada;
        Member bo;
        QCOMPARE(ada.join(_room, QStringLiteral("zulip-1"), QStringLiteral("Ada Lovelace")),
                 QString());
        QCOMPARE(bo.join(_room, QStringLiteral("zulip-2"), QStringLiteral("Bo Brisk")), QString());
        QVERIFY(await(ada.engine->setCamera(true), kGuardMs));
        QVERIFY(until([&] { return bo.engine->peers.find(QStringLiteral("zulip-1"))->camera; },
                      {&ada, &bo}));
        QVERIFY(until([&] { return bo.received(QStringLiteral("video")) > 1000; }, {&ada, &bo}));
        QVERIFY(!await(ada.engine->setCamera(false), kGuardMs));
        QVERIFY(until([&] { return !bo.engine->peers.find(QStringLiteral("zulip-1"))->camera; },
                      {&ada, &bo}));
    }

    // Joining again as the same person elsewhere ends the first call, with
    // the text for that; the second stays.
    void theSameIdentityTwiceDropsTheFirst() {
        Member first;
        Member second;
        QCOMPARE(first.join(_room, QStringLiteral("zulip-1"), QStringLiteral("Ada Lovelace")),
                 QString());
        QCOMPARE(second.join(_room, QStringLiteral("zulip-1"), QStringLiteral("Ada Lovelace")),
                 QString());
        QVERIFY(until([&] { return !first.ended.isEmpty(); }, {&first, &second}));
        QCOMPARE(first.ended, QStringList{kDuplicate});
        QVERIFY(!first.engine->joined());
        QVERIFY(logLines(QStringLiteral("voice"))
                    .contains(QStringLiteral("the call dropped: duplicate")));
        QVERIFY(second.engine->joined());
        QVERIFY(second.ended.isEmpty());
        QVERIFY(until([&] { return second.sees("zulip-1"); }, {&first, &second}));
        QCOMPARE(second.engine->peers.size(), 1);
    }

    // The room going away ends the call.
    void theRoomGoingAwayDropsTheCall() {
        Member ada;
        QCOMPARE(ada.join(_room, QStringLiteral("zulip-1"), QStringLiteral("Ada Lovelace")),
                 QString());
        QVERIFY(ada.engine->joined());
        _room.stop();
        QVERIFY(until([&] { return !ada.ended.isEmpty(); }, {&ada}));
        QCOMPARE(ada.ended, QStringList{kDropped});
        QVERIFY(!ada.engine->joined());
    }

    // Speaker mode's microphone ring becomes the member's voice and a shared
    // screen's sound ring its screen sound; the other hears both, each at a
    // gain of its own, 0 silencing only that one. While the screen's sound
    // is shared, the host's own sounds play in the page.
    void ringsAndGainsReachTheOther() {
        PulseDaemon daemon;
        QVERIFY(daemon.start());
        QTemporaryDir dir;
        const QString tone = dir.filePath(QStringLiteral("screen.wav"));
        QVERIFY(writeFile(tone, toneWav(kScreenHz, 120)));
        ShareRig rig({kVoiceHz, QStringLiteral("on")}, {0, QStringLiteral("off")});
        QCOMPARE(rig.start(_room), QString());
        Member& ada = rig.ada;
        Member& bo = rig.bo;
        QVERIFY(ada.listen() && bo.listen());
        // The host's sound server is named only now: the browser plays without one.
        QVERIFY(browserAudioRuns());
        ScopedEnvironment pulse("PULSE_SERVER", daemon.server().toLocal8Bit());

        QVERIFY(await(ada.engine->setMic(true), kGuardMs));
        QVERIFY(until([&] { return bo.heard(kVoiceHz) > kLoud; }, {&ada, &bo}));
        QVERIFY(bo.heard(kScreenHz) < kQuiet);
        // The echo-cancelled microphone is pushed into its track: no audio
        // graph plays for it.
        QCOMPARE(ada.js(QStringLiteral("String(!!zendrelCall.micSource && !zendrelCall.audio && "
                                       "zendrelCall.micPath)")),
                 QStringLiteral("echo"));

        QProcess player;
        player.start(QStringLiteral("paplay"),
                     {QStringLiteral("--server=") + daemon.server(), tone});
        QVERIFY(player.waitForStarted());
        rig.share(true);
        QVERIFY(ada.engine->sharingSound());
        QVERIFY(until([&] { return bo.heard(kScreenHz) > kLoud; }, {&ada, &bo}));

        bo.engine->setVolume(QStringLiteral("zulip-1"), 0);
        QVERIFY(until([&] { return bo.heard(kVoiceHz) < kQuiet && bo.heard(kScreenHz) > kLoud; },
                      {&ada, &bo}));
        bo.engine->setVolume(QStringLiteral("zulip-1"), 1);
        bo.engine->setScreenVolume(QStringLiteral("zulip-1"), 0);
        QVERIFY(until([&] { return bo.heard(kScreenHz) < kQuiet && bo.heard(kVoiceHz) > kLoud; },
                      {&ada, &bo}));

        QVERIFY(until([&] { return ada.media->ShareHasSound(); }, {&ada, &bo}));
        QVERIFY(ada.heard(kSoundHz) < kQuiet);
        await(ada.shell->playSound(toneWav(kSoundHz, 1), true), kGuardMs);
        QVERIFY(until([&] { return ada.heard(kSoundHz) > kLoud; }, {&ada, &bo}));
        await(ada.shell->stopSound(), kGuardMs);
        QVERIFY(until([&] { return ada.heard(kSoundHz) < kQuiet; }, {&ada, &bo}));
        // Bo has no voice to send: with the sound gone Ada's mix rests.
        QVERIFY(until([&] { return ada.mixDoes() == "rests"; }, {&ada, &bo}));

        await(ada.engine->stopScreenShare(), kGuardMs);
        player.kill();
        player.waitForFinished();
    }

    // A still screen sends its picture once; someone who comes in after
    // that still sees it.
    void aLateWatcherOfAStillShareSeesIt() {
        ShareRig rig;
        QCOMPARE(rig.start(_room), QString());
        rig.share();
        QVERIFY(until([&] { return rig.bo.received(QStringLiteral("video")) > 0; },
                      {&rig.ada, &rig.bo}));
        Member cy;
        QCOMPARE(cy.join(_room, QStringLiteral("zulip-3"), QStringLiteral("Cy Young")), QString());
        QVERIFY(until([&] { return cy.received(QStringLiteral("video")) > 0; },
                      {&rig.ada, &rig.bo, &cy}));
        await(rig.ada.engine->stopScreenShare(), kGuardMs);
    }

    // A share stopped and started again reaches the other each time, more
    // times than a page offers sections for video at first: each share takes
    // a section of its own, and later ones are asked for.
    void eachShareReachesTheOther() {
        ShareRig rig;
        QCOMPARE(rig.start(_room), QString());
        for (int round = 0; round < 4; ++round) {
            rig.share();
            QVERIFY2(until([&] { return rig.bo.received(QStringLiteral("video")) > 0; },
                           {&rig.ada, &rig.bo}),
                     qPrintable(QStringLiteral("share %1").arg(round + 1)));
            await(rig.ada.engine->stopScreenShare(), kGuardMs);
            QVERIFY(until([&] { return rig.bo.received(QStringLiteral("video")) == 0; },
                          {&rig.ada, &rig.bo}));
        }
    }

    // The shared screen's sound never starts (its sound server takes the
    // connection and never answers), so it was published with the share;
    // when the host gives it up after 8 s, the page takes the sound track
    // back and the client says it shares without sound. The screen goes on.
    void shareSoundThatFailsLateIsTakenBack() {
        SilentPulseServer silent;
        QVERIFY(silent.listen());
        ShareRig rig({0, QStringLiteral("off")}, {0, QStringLiteral("off")});
        QCOMPARE(rig.start(_room), QString());
        Member& ada = rig.ada;
        Member& bo = rig.bo;
        QVERIFY(browserAudioRuns());
        const qsizetype logged = logLines(QStringLiteral("voice")).size();
        {
            ScopedEnvironment pulse("PULSE_SERVER", silent.server().toLocal8Bit());
            rig.share(true);
        }
        QVERIFY(ada.engine->sharingSound());
        QVERIFY(logLines(QStringLiteral("voice"))
                    .mid(logged)
                    .contains(QStringLiteral("sharing with sound")));
        QVERIFY(
            until([&] { return bo.tracksOf("zulip-1", "screen_share_audio") == 1; }, {&ada, &bo}));
        QVERIFY(waitFor([&] { return silent.called(); }, kGuardMs));

        QVERIFY(ada.clock.advance(8000) > 0);
        QVERIFY(until([&] { return !ada.engine->sharingSound(); }, {&ada, &bo}));
        QVERIFY(ada.engine->sharing());
        const QStringList said = logLines(QStringLiteral("voice")).mid(logged);
        QVERIFY2(
            said.contains(QStringLiteral("sharing without sound: the sound capture didn't answer")),
            qPrintable(said.join(u'\n')));
        QVERIFY(said.contains(QStringLiteral("sharing without sound")));
        QVERIFY(
            until([&] { return bo.tracksOf("zulip-1", "screen_share_audio") == 0; }, {&ada, &bo}));
        QCOMPARE(ada.tracksOf("zulip-1", "screen_share_audio"), 0);
        QCOMPARE(bo.tracksOf("zulip-1", "screen_share"), 1);
        await(ada.engine->stopScreenShare(), kGuardMs);
    }

    // A token not signed with the room's key is refused.
    void aForgedTokenIsRefused() {
        Member ada;
        await(ada.engine->prepareDevices(std::nullopt, std::nullopt, std::nullopt), kGuardMs);
        QString token =
            CallRoomDouble::token(QStringLiteral("zulip-1"), QStringLiteral("Ada"), kRoom);
        token[token.size() - 2] = token[token.size() - 2] == u'A' ? u'B' : u'A';
        QString error;
        try {
            await(ada.engine->connect(_room.url(), token), kGuardMs);
        } catch (const Failure& e) {
            error = e.message();
        }
        QVERIFY2(error.startsWith(QStringLiteral("Couldn't join the call: ")), qPrintable(error));
        QVERIFY(!ada.engine->joined());
    }
};

int runTest(int argc, char** argv) {
    zendrel::test::useFakeMediaBrowser();
    PrepareCallBrowser();
    QApplication app(argc, argv);
    TestCallRoom test;
    return QTest::qExec(&test, argc, argv);
}

ZENDREL_TEST_OWN_MAIN(runTest)

}  // namespace test_call_room

#include "test_call_room.moc"
