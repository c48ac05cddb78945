// Speaker mode on the devices chosen in the client, end to end: the call-page
// engine through the host's real call window and the bundled page, with the
// browser on a PulseAudio daemon of the test's own (no fake devices), whose
// microphones and outputs have names of their own. The browser's device ids
// mean nothing to the host; the names the page sends must.
#include "call_program.h"
#include "data/errors.h"
#include "media/call_scheme.h"
#include "media/call_window.h"
#include "support/await.h"
#include "support/call_room_double.h"
#include "support/fake_media_browser.h"
#include "support/log_lines.h"
#include "support/pulse_daemon.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "support/wav.h"
#include "voice/call_page_controls.h"
#include "voice/web_view_engine.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QWebEnginePage>

#include <optional>

namespace test_call_devices {

using namespace zendrel;
using namespace zendrel::test;

namespace {

constexpr int kGuardMs = 60000;

// What pactl answers as JSON; null when it fails.
QJsonDocument ask(const PulseDaemon& daemon, const QStringList& what) {
    QProcess p;
    p.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server=") + daemon.server(),
                                                 QStringLiteral("--format=json")} +
                                         what);
    if (!p.waitForFinished(kGuardMs) || p.exitCode() != 0) return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput());
}

// The names of the server's devices of one kind ("sources", "sinks"), by index.
QHash<qint64, QString> devicesBy(const PulseDaemon& daemon, const QString& kind) {
    QHash<qint64, QString> out;
    for (const QJsonValue& v : ask(daemon, {QStringLiteral("list"), kind}).array()) {
        const QJsonObject o = v.toObject();
        out.insert(o.value(QLatin1String("index")).toInteger(),
                   o.value(QLatin1String("name")).toString());
    }
    return out;
}

// The device each recording stream of the program reads, by the stream's
// name ("the microphone", "the speakers' sound"), as "name" or "name x2".
QMap<QString, QString> recordings(const PulseDaemon& daemon) {
    const QHash<qint64, QString> sources = devicesBy(daemon, QStringLiteral("sources"));
    QMap<QString, QString> out;
    for (const QJsonValue& v :
         ask(daemon, {QStringLiteral("list"), QStringLiteral("source-outputs")}).array()) {
        const QJsonObject o = v.toObject();
        const QString stream = o.value(QLatin1String("properties"))
                                   .toObject()
                                   .value(QLatin1String("media.name"))
                                   .toString();
        const QString source = sources.value(o.value(QLatin1String("source")).toInteger());
        out[stream] = out.contains(stream) ? out[stream] + QStringLiteral(" x2") : source;
    }
    return out;
}

// The sinks that something plays to.
QSet<QString> playbacks(const PulseDaemon& daemon) {
    const QHash<qint64, QString> sinks = devicesBy(daemon, QStringLiteral("sinks"));
    QSet<QString> out;
    for (const QJsonValue& v :
         ask(daemon, {QStringLiteral("list"), QStringLiteral("sink-inputs")}).array()) {
        out.insert(sinks.value(v.toObject().value(QLatin1String("sink")).toInteger()));
    }
    return out;
}

// The option of that kind whose label is the name; none when not listed.
std::optional<MediaOption> named(WebViewVoiceEngine& engine, const QString& kind,
                                 const QString& label) {
    for (const MediaOption& o : await(engine.devices(kind), kGuardMs)) {
        if (o.label() == label) return o;
    }
    return std::nullopt;
}

// Loads a module on the daemon; its index, or -1.
qint64 loadModule(const PulseDaemon& daemon, const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server=") + daemon.server(),
                                                 QStringLiteral("load-module")} +
                                         args);
    if (!p.waitForFinished(kGuardMs) || p.exitCode() != 0) return -1;
    bool ok = false;
    const qint64 index = p.readAllStandardOutput().trimmed().toLongLong(&ok);
    return ok ? index : -1;
}

// Whether nothing records that source (by name) within a few seconds: a
// capture the member closed goes at once, not when the browser gives up.
bool noneRecords(const PulseDaemon& daemon, const QString& source) {
    const auto reads = [&] {
        return QStringList(recordings(daemon).values()).join(u',').contains(source);
    };
    return waitFor([&] { return !reads(); }, 5000);
}

}  // namespace

// Runs a script in the program's call page and waits for it to have run.
void inPage(CallProgram& p, const QString& script) {
    WebCallPage* call = inProcessPage(p.host->callHost());
    QVERIFY(call && call->page());
    bool done = false;
    call->page()->runJavaScript(script, [&](const QVariant&) { done = true; });
    QVERIFY(waitFor([&] { return done; }, kGuardMs));
}

// Whether a script's value in the program's call page is true.
bool pageSays(CallProgram& p, const QString& script) {
    WebCallPage* call = inProcessPage(p.host->callHost());
    if (!call || !call->page()) return false;
    std::optional<bool> said;
    call->page()->runJavaScript(script, [&](const QVariant& v) { said = v.toBool(); });
    waitFor([&] { return said.has_value(); }, kGuardMs);
    return said.value_or(false);
}

class TestCallDevices : public QObject {
    Q_OBJECT

    // One sound server for the whole run: the browser's audio service stays
    // with the server it first met. Each test adds devices of its own.
    std::unique_ptr<PulseDaemon> _daemon;

private Q_SLOTS:
    void initTestCase() {
        _daemon = std::make_unique<PulseDaemon>();
        QVERIFY(_daemon->start());
        // For the browser (its audio starts after this) and the host alike.
        qputenv("PULSE_SERVER", _daemon->server().toLocal8Bit());
    }
    void cleanupTestCase() {
        qunsetenv("PULSE_SERVER");
        _daemon.reset();
    }

    // Two microphones and two outputs; the default output is headphones, so
    // automatic speaker mode would stay off on it. With the speakers chosen
    // before the call and a microphone chosen during it, the call plays to
    // those speakers and the echo-cancelled microphone, while it is open,
    // records exactly that microphone and those speakers' sound, and nothing
    // else records it.
    void speakerModeUsesTheChosenDevices() {
        QVERIFY(_daemon);
        PulseDaemon& daemon = *_daemon;
        for (const QString& mic : {QStringLiteral("First_Mic"), QStringLiteral("Second_Mic")}) {
            QVERIFY(
                daemon.pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                              QStringLiteral("source_name=") + mic.toLower(),
                              QStringLiteral("description=") + mic}));
        }
        QVERIFY(daemon.pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                              QStringLiteral("sink_name=first_out"),
                              QStringLiteral("sink_properties='device.description=First_Out "
                                             "device.form_factor=headphone'")}));
        QVERIFY(daemon.pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                              QStringLiteral("sink_name=second_out"),
                              QStringLiteral("sink_properties=device.description=Second_Out")}));
        QVERIFY(daemon.pactl({QStringLiteral("set-default-source"), QStringLiteral("first_mic")}));
        QVERIFY(daemon.pactl({QStringLiteral("set-default-sink"), QStringLiteral("first_out")}));
        CallRoomDouble room;
        QVERIFY2(room.start(), qPrintable(room.error()));

        CallProgram p(true);
        WebViewVoiceEngine engine(*p.shell, p.clock, p.shared);
        const auto speakers =
            named(engine, QStringLiteral("audiooutput"), QStringLiteral("Second_Out"));
        const auto mic = named(engine, QStringLiteral("audioinput"), QStringLiteral("Second_Mic"));
        QVERIFY(speakers && mic);
        QVERIFY(named(engine, QStringLiteral("audioinput"), QStringLiteral("First_Mic")));
        // The browser's ids are its own.
        QVERIFY(speakers->id() != QStringLiteral("second_out"));

        await(engine.prepareDevices(std::nullopt, std::nullopt, speakers->id()), kGuardMs);
        await(engine.connect(room.url(),
                             CallRoomDouble::token(QStringLiteral("zulip-1"), QStringLiteral("Ada"),
                                                   QStringLiteral("lounge"))),
              kGuardMs);
        // Muted, the microphone is not recorded.
        QVERIFY2(waitFor([&] { return recordings(daemon).isEmpty(); }, kGuardMs),
                 qPrintable(QStringList(recordings(daemon).keys()).join(u',')));
        QVERIFY(await(engine.setMic(true), kGuardMs));
        const QMap<QString, QString> atJoin{
            {QStringLiteral("the microphone"), QStringLiteral("first_mic")},
            {QStringLiteral("the speakers' sound"), QStringLiteral("second_out.monitor")}};
        QVERIFY2(waitFor([&] { return recordings(daemon) == atJoin; }, kGuardMs),
                 qPrintable(QStringList(recordings(daemon).values()).join(u',')));

        // With nobody to hear, the call plays nothing; a sound in it plays
        // there too (the browser's own sound, silent, goes to the default
        // output).
        QVERIFY(!playbacks(daemon).contains(QStringLiteral("second_out")));
        inPage(p, QStringLiteral("zendrelCall.mix.play('%1', true)")
                      .arg(QString::fromLatin1(toneWav(440, 1).toBase64())));
        QVERIFY(waitFor([&] { return playbacks(daemon).contains(QStringLiteral("second_out")); },
                        kGuardMs));
        inPage(p, QStringLiteral("zendrelCall.mix.stop()"));

        QVERIFY(await(engine.useDevice(*mic), kGuardMs));
        const QMap<QString, QString> afterChoice{
            {QStringLiteral("the microphone"), QStringLiteral("second_mic")},
            {QStringLiteral("the speakers' sound"), QStringLiteral("second_out.monitor")}};
        QVERIFY2(waitFor([&] { return recordings(daemon) == afterChoice; }, kGuardMs),
                 qPrintable(QStringList(recordings(daemon).values()).join(u',')));

        // Muted again, nothing records; unmuted, the chosen devices again.
        QCOMPARE(await(engine.setMic(false), kGuardMs), false);
        QVERIFY(waitFor([&] { return recordings(daemon).isEmpty(); }, kGuardMs));
        QVERIFY(await(engine.setMic(true), kGuardMs));
        QVERIFY2(waitFor([&] { return recordings(daemon) == afterChoice; }, kGuardMs),
                 qPrintable(QStringList(recordings(daemon).values()).join(u',')));

        await(engine.disconnect(), kGuardMs);
        QVERIFY(waitFor([&] { return recordings(daemon).isEmpty(); }, kGuardMs));
        engine.dispose();
        drain();
    }

    // The microphone in use goes away during the call while the host captures
    // it (speaker mode): the page tells the engine it ended, the engine says
    // off, and nothing records any more, nor is anything taken in its place.
    void aMicrophoneThatGoesIsTold() {
        QVERIFY(_daemon);
        PulseDaemon& daemon = *_daemon;
        const qint64 module = loadModule(
            daemon, {QStringLiteral("module-sine-source"), QStringLiteral("source_name=going_mic"),
                     QStringLiteral("frequency=440")});
        QVERIFY(module >= 0);
        QVERIFY(daemon.pactl({QStringLiteral("set-default-source"), QStringLiteral("going_mic")}));
        CallRoomDouble room;
        QVERIFY2(room.start(), qPrintable(room.error()));
        CallProgram p(true);
        CallPageChoices choices;
        choices.speakerMode = QStringLiteral("on");
        p.shared->choices = &choices;
        WebViewVoiceEngine engine(*p.shell, p.clock, p.shared);
        await(engine.connect(room.url(),
                             CallRoomDouble::token(QStringLiteral("zulip-1"), QStringLiteral("Ada"),
                                                   QStringLiteral("lounge"))),
              kGuardMs);
        QVERIFY(await(engine.setMic(true), kGuardMs));
        QVERIFY2(waitFor(
                     [&] {
                         return QStringList(recordings(daemon).values())
                             .join(u',')
                             .contains(QStringLiteral("going_mic"));
                     },
                     kGuardMs),
                 qPrintable(QStringList(recordings(daemon).values()).join(u',')));
        QVERIFY(daemon.pactl({QStringLiteral("unload-module"), QString::number(module)}));
        QVERIFY(waitFor([&] { return !engine.micOn(); }, kGuardMs));
        QVERIFY(logLines(QStringLiteral("voice"))
                    .contains(QStringLiteral(
                        "the microphone stopped (unplugged, or another app took it)")));
        // Nothing else is taken in its place: not the speakers' sound either.
        QVERIFY2(waitFor([&] { return recordings(daemon).isEmpty(); }, kGuardMs),
                 qPrintable(QStringList(recordings(daemon).values()).join(u',')));
        QVERIFY(!engine.micOn());
        await(engine.disconnect(), kGuardMs);
        engine.dispose();
        drain();
        p.shared->choices = nullptr;
    }

    // The host's capture stops while the member talks in speaker mode (the
    // speakers it cancels went away), so the page goes on with the browser's
    // own; Mute while that is under way, or once it runs, closes it at once.
    void theBrowsersFallbackClosesOnMute_data() {
        QTest::addColumn<bool>("whileSwitching");
        QTest::newRow("muted once the fallback runs") << false;
        QTest::newRow("muted while it starts") << true;
    }
    void theBrowsersFallbackClosesOnMute() {
        QFETCH(bool, whileSwitching);
        QVERIFY(_daemon);
        PulseDaemon& daemon = *_daemon;
        QVERIFY(loadModule(daemon, {QStringLiteral("module-sine-source"),
                                    QStringLiteral("source_name=talk_mic"),
                                    QStringLiteral("frequency=440")}) >= 0);
        QVERIFY(daemon.pactl({QStringLiteral("set-default-source"), QStringLiteral("talk_mic")}));
        const qint64 speakers = loadModule(
            daemon, {QStringLiteral("module-null-sink"), QStringLiteral("sink_name=desk_speakers"),
                     QStringLiteral("sink_properties=device.description=Desk_Speakers")});
        QVERIFY(speakers >= 0);
        QVERIFY(
            daemon.pactl({QStringLiteral("set-default-sink"), QStringLiteral("desk_speakers")}));
        CallRoomDouble room;
        QVERIFY2(room.start(), qPrintable(room.error()));
        CallProgram p(true);
        CallPageChoices choices;
        choices.speakerMode = QStringLiteral("on");
        p.shared->choices = &choices;
        WebViewVoiceEngine engine(*p.shell, p.clock, p.shared);
        await(engine.connect(room.url(),
                             CallRoomDouble::token(QStringLiteral("zulip-1"), QStringLiteral("Ada"),
                                                   QStringLiteral("lounge"))),
              kGuardMs);
        QVERIFY(await(engine.setMic(true), kGuardMs));
        QVERIFY2(waitFor(
                     [&] {
                         return recordings(daemon).value(QStringLiteral("the microphone")) ==
                                QStringLiteral("talk_mic");
                     },
                     kGuardMs),
                 qPrintable(QStringList(recordings(daemon).values()).join(u',')));
        // The speakers go: the host's capture stops, the browser takes the microphone.
        QVERIFY(daemon.pactl({QStringLiteral("unload-module"), QString::number(speakers)}));
        QVERIFY(
            waitFor([&] { return !recordings(daemon).contains(QStringLiteral("the microphone")); },
                    kGuardMs));
        if (!whileSwitching) {
            QVERIFY2(waitFor(
                         [&] {
                             return QStringList(recordings(daemon).values())
                                 .join(u',')
                                 .contains(QStringLiteral("talk_mic"));
                         },
                         kGuardMs),
                     qPrintable(QStringList(recordings(daemon).values()).join(u',')));
        }
        QCOMPARE(await(engine.setMic(false), kGuardMs), false);
        QVERIFY2(noneRecords(daemon, QStringLiteral("talk_mic")),
                 qPrintable(QStringList(recordings(daemon).values()).join(u',')));
        // Nor does it come back once the page's switch is over.
        QVERIFY(waitFor([&] { return pageSays(p, QStringLiteral("zendrelCall.micMoving === 0")); },
                        kGuardMs));
        QVERIFY2(noneRecords(daemon, QStringLiteral("talk_mic")),
                 qPrintable(QStringList(recordings(daemon).values()).join(u',')));
        QVERIFY(!engine.micOn());
        await(engine.disconnect(), kGuardMs);
        engine.dispose();
        drain();
        p.shared->choices = nullptr;
    }
};

int runTest(int argc, char** argv) {
    zendrel::test::useFakeMediaBrowser(false);
    PrepareCallBrowser();
    QApplication app(argc, argv);
    TestCallDevices test;
    return QTest::qExec(&test, argc, argv);
}

ZENDREL_TEST_OWN_MAIN(runTest)

}  // namespace test_call_devices

#include "test_call_devices.moc"
