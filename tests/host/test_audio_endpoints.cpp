// Audio endpoints: the selection rule and the headphone rule as tables, then
// the same against a PulseAudio daemon of the test's own whose null sinks and
// sources carry the properties the rules read.
#include "media/audio_endpoints.h"
#include "media/call_parts.h"
#include "support/await.h"
#include "support/pulse_daemon.h"
#include "support/test_main.h"

#include <pulse/def.h>

#include <QProcess>
#include <QTest>

namespace test_audio_endpoints {

using namespace zendrel;
using namespace zendrel::test;

namespace {

AudioDevice device(const QString& id, const QString& name, bool active = true) {
    AudioDevice d;
    d.id = id;
    d.name = name;
    d.active = active;
    return d;
}

// Two outputs and a microphone, one output unplugged.
AudioDevices someDevices() {
    AudioDevices devices;
    devices.read = true;
    devices.sinks = {device("desk", "Desk Speakers"), device("phones", "Phones"),
                     device("hdmi", "HDMI Out", false)};
    devices.sources = {device("mic", "Desk Mic"), device("cam", "Camera Mic")};
    devices.defaultSink = "desk";
    devices.defaultSource = "cam";
    return devices;
}

// The daemon with named devices; PULSE_SERVER points at it for the reader.
struct Server {
    Server() {
        ok = daemon.start();
        qputenv("PULSE_SERVER", daemon.server().toLocal8Bit());
    }
    ~Server() { qunsetenv("PULSE_SERVER"); }

    bool pactl(const QStringList& args) { return daemon.pactl(args); }
    bool addSink(const QString& id, const QString& description, const QString& formFactor) {
        QString props = QStringLiteral("device.description=\"%1\"").arg(description);
        if (!formFactor.isEmpty()) props += " device.form_factor=" + formFactor;
        return pactl({"load-module", "module-null-sink", "sink_name=" + id,
                      "sink_properties='" + props + "'"});
    }
    bool addSource(const QString& id, const QString& description) {
        return pactl({"load-module", "module-null-source", "source_name=" + id,
                      "description=" + description});
    }
    AudioDevices read(AudioDeviceReader& reader) {
        std::optional<AudioDevices> answer;
        reader.Read([&](AudioDevices d) { answer = std::move(d); });
        if (!waitFor([&] { return answer.has_value(); }, 30000)) return {};
        return *answer;
    }

    PulseDaemon daemon;
    bool ok = false;
};

}  // namespace

class TestAudioEndpoints : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void selectAudioEndpoint_data() {
        QTest::addColumn<bool>("render");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("communications");
        QTest::addColumn<QString>("expected");  // the device's id, "" for none

        QTest::newRow("empty name, communications") << true << "" << true << "desk";
        QTest::newRow("empty name, console") << true << "" << false << "desk";
        QTest::newRow("exact name") << true << "Phones" << false << "phones";
        QTest::newRow("Default - prefix names another device")
            << true << "Default - Phones" << true << "desk";
        QTest::newRow("Communications - prefix")
            << true << "Communications - Phones" << false << "desk";
        QTest::newRow("prefix alone") << false << "Default - " << false << "cam";
        QTest::newRow("prefix in other case is a name")
            << true << "default - Phones" << false << "desk";
        QTest::newRow("case differs") << true << "phones" << false << "desk";
        QTest::newRow("name of an unplugged device") << true << "HDMI Out" << false << "desk";
        QTest::newRow("unknown name") << true << "Nothing" << true << "desk";
        QTest::newRow("name of the other flow") << false << "Phones" << false << "cam";
        QTest::newRow("microphone by name") << false << "Desk Mic" << true << "mic";
        QTest::newRow("name with trailing space") << false << "Desk Mic " << true << "cam";
    }
    void selectAudioEndpoint() {
        QFETCH(bool, render);
        QFETCH(QString, name);
        QFETCH(bool, communications);
        QFETCH(QString, expected);
        const auto chosen = SelectAudioEndpoint(
            someDevices(), render ? AudioFlow::Render : AudioFlow::Capture, name, communications);
        QCOMPARE(chosen ? chosen->id : QString(), expected);
    }

    void noDefaultNoDevice() {
        AudioDevices devices = someDevices();
        devices.defaultSink.clear();
        QVERIFY(!SelectAudioEndpoint(devices, AudioFlow::Render, "", false));
        QVERIFY(!SelectAudioEndpoint(devices, AudioFlow::Render, "Nothing", false));
        QCOMPARE(SelectAudioEndpoint(devices, AudioFlow::Render, "Phones", false)->id, "phones");
        // A default the list doesn't hold (it went between the answers).
        devices.defaultSink = "gone";
        QVERIFY(!SelectAudioEndpoint(devices, AudioFlow::Render, "", false));
    }

    void headphoneLike_data() {
        QTest::addColumn<QString>("formFactor");
        QTest::addColumn<QString>("portName");
        QTest::addColumn<int>("portType");
        QTest::addColumn<bool>("headphones");

        QTest::newRow("headphone") << "headphone"
                                   << "" << 0 << true;
        QTest::newRow("headset") << "headset"
                                 << "" << 0 << true;
        QTest::newRow("handset") << "handset"
                                 << "" << 0 << true;
        QTest::newRow("speaker") << "speaker"
                                 << "" << 0 << false;
        QTest::newRow("internal") << "internal"
                                  << "" << 0 << false;
        QTest::newRow("hifi (line level)") << "hifi"
                                           << "" << 0 << false;
        QTest::newRow("form factor wins over the port")
            << "speaker"
            << "analog-output-headphones" << int(PA_DEVICE_PORT_TYPE_HEADPHONES) << false;
        QTest::newRow("port type headphones")
            << ""
            << "analog-output" << int(PA_DEVICE_PORT_TYPE_HEADPHONES) << true;
        QTest::newRow("port type headset") << ""
                                           << "x" << int(PA_DEVICE_PORT_TYPE_HEADSET) << true;
        QTest::newRow("port type speaker")
            << ""
            << "analog-output-speaker" << int(PA_DEVICE_PORT_TYPE_SPEAKER) << false;
        QTest::newRow("untyped port named headphones") << ""
                                                       << "analog-output-headphones" << 0 << true;
        QTest::newRow("nothing known") << ""
                                       << "" << 0 << false;
    }
    void headphoneLike() {
        QFETCH(QString, formFactor);
        QFETCH(QString, portName);
        QFETCH(int, portType);
        QFETCH(bool, headphones);
        AudioDevice d = device("x", "X");
        d.formFactor = formFactor;
        d.portName = portName;
        d.portType = uint32_t(portType);
        QCOMPARE(HeadphoneLike(d), headphones);
        AudioDevices devices;
        devices.read = true;
        devices.sinks = {d};
        devices.defaultSink = "x";
        QCOMPARE(PlaysToSpeakers(devices, "X", false), !headphones);
    }

    void playsToSpeakersWhenItCannotTell() {
        QVERIFY(PlaysToSpeakers(AudioDevices(), "Phones", true));  // the server didn't answer
        AudioDevices none;
        none.read = true;
        QVERIFY(PlaysToSpeakers(none, "", false));  // no output at all
    }

    void defaultsMap() {
        const QVariantMap map = GetDefaultAudioEndpoints(someDevices());
        const QVariantMap out{{"id", "desk"}, {"name", "Desk Speakers"}};
        const QVariantMap in{{"id", "cam"}, {"name", "Camera Mic"}};
        QCOMPARE(map, (QVariantMap{{"outputComms", out},
                                   {"outputDefault", out},
                                   {"inputComms", in},
                                   {"inputDefault", in}}));
        AudioDevices noOutput = someDevices();
        noOutput.defaultSink.clear();
        QCOMPARE(GetDefaultAudioEndpoints(noOutput).keys(),
                 (QStringList{"inputComms", "inputDefault"}));
        AudioDevices unnamed = someDevices();
        unnamed.defaultSource = "gone";
        QCOMPARE(GetDefaultAudioEndpoints(unnamed).value("inputDefault").toMap(),
                 (QVariantMap{{"id", "gone"}}));
        QCOMPARE(GetDefaultAudioEndpoints(AudioDevices()), QVariantMap());
    }

    // ------------------------------------------------------------ the sound server

    void serverDevices() {
        Server s;
        QVERIFY(s.ok);
        QVERIFY(s.addSink("desk", "Desk Speakers", "speaker"));
        QVERIFY(s.addSink("phones", "USB Phones", "headphone"));
        QVERIFY(s.addSink("set", "Headset", "headset"));
        QVERIFY(s.addSource("mic", "Desk_Mic"));
        QVERIFY(s.pactl({"set-default-sink", "phones"}));
        QVERIFY(s.pactl({"set-default-source", "mic"}));

        AudioDeviceReader reader;
        const AudioDevices devices = s.read(reader);
        QVERIFY(devices.read);
        QCOMPARE(devices.defaultSink, "phones");
        // Monitors are no microphones.
        for (const AudioDevice& d : devices.sources) QVERIFY(!d.id.endsWith(".monitor"));

        QCOMPARE(SelectAudioEndpoint(devices, AudioFlow::Render, "Desk Speakers", false)->id,
                 "desk");
        QCOMPARE(
            SelectAudioEndpoint(devices, AudioFlow::Render, "Default - Desk Speakers", true)->id,
            "phones");
        QCOMPARE(SelectAudioEndpoint(devices, AudioFlow::Render, "desk speakers", true)->id,
                 "phones");
        QCOMPARE(SelectAudioEndpoint(devices, AudioFlow::Capture, "", true)->id, "mic");

        QVERIFY(PlaysToSpeakers(devices, "Desk Speakers", false));
        QVERIFY(!PlaysToSpeakers(devices, "Headset", false));
        QVERIFY(!PlaysToSpeakers(devices, "", true));
        // A second reading sees a change of default.
        QVERIFY(s.pactl({"set-default-sink", "desk"}));
        QCOMPARE(s.read(reader).defaultSink, "desk");
    }

    void channelAnswerFromTheServer() {
        Server s;
        QVERIFY(s.ok);
        QVERIFY(s.addSink("desk", "Desk Speakers", "speaker"));
        QVERIFY(s.addSource("mic", "Desk_Mic"));
        QVERIFY(s.pactl({"set-default-sink", "desk"}));
        QVERIFY(s.pactl({"set-default-source", "mic"}));
        HostParts parts;
        AddCallParts(parts);
        QVERIFY(parts.audioEndpoints);
        std::optional<QVariantMap> answer;
        parts.audioEndpoints([&](const QVariantMap& map) { answer = map; });
        QVERIFY(waitFor([&] { return answer.has_value(); }, 30000));
        const QVariantMap out{{"id", "desk"}, {"name", "Desk Speakers"}};
        const QVariantMap in{{"id", "mic"}, {"name", "Desk_Mic"}};
        QCOMPARE(*answer, (QVariantMap{{"outputComms", out},
                                       {"outputDefault", out},
                                       {"inputComms", in},
                                       {"inputDefault", in}}));
    }

    void noServerAnswersEmpty() {
        QTemporaryDir dir;
        qputenv("PULSE_SERVER", ("unix:" + dir.filePath("none")).toLocal8Bit());
        AudioDeviceReader reader;
        std::optional<AudioDevices> answer;
        reader.Read([&](AudioDevices d) { answer = std::move(d); });
        QVERIFY(waitFor([&] { return answer.has_value(); }, 30000));
        qunsetenv("PULSE_SERVER");
        QVERIFY(!answer->read);
        QCOMPARE(GetDefaultAudioEndpoints(*answer), QVariantMap());
        QVERIFY(PlaysToSpeakers(*answer, "", false));
    }

    void readerGoneBeforeTheAnswer() {
        Server s;
        QVERIFY(s.ok);
        bool called = false;
        {
            AudioDeviceReader reader;
            reader.Read([&](AudioDevices) { called = true; });
        }
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestAudioEndpoints)

}  // namespace test_audio_endpoints

#include "test_audio_endpoints.moc"
