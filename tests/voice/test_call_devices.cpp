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
#include "support/pulse_daemon.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "support/wav.h"
#include "voice/web_view_engine.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QWebEnginePage>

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

}  // namespace

// Runs a script in the program's call page and waits for it to have run.
void inPage(CallProgram& p, const QString& script) {
    WebCallPage* call = inProcessPage(p.host->callHost());
    QVERIFY(call && call->page());
    bool done = false;
    call->page()->runJavaScript(script, [&](const QVariant&) { done = true; });
    QVERIFY(waitFor([&] { return done; }, kGuardMs));
}

class TestCallDevices : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Two microphones and two outputs; the default output is headphones, so
    // automatic speaker mode would stay off on it. With the speakers chosen
    // before the call and a microphone chosen during it, the call plays to
    // those speakers and the echo-cancelled microphone, while it is open,
    // records exactly that microphone and those speakers' sound, and nothing
    // else records it.
    void speakerModeUsesTheChosenDevices() {
        PulseDaemon daemon;
        QVERIFY(daemon.start());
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
        // For the browser (its audio starts after this) and the host alike.
        qputenv("PULSE_SERVER", daemon.server().toLocal8Bit());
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
        qunsetenv("PULSE_SERVER");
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
