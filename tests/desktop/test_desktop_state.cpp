/*
 * Drives a desktop state through its life: construction, loading, changing settings, capturing a
 * key, picking devices and letting go. Each test builds its own DeskWorld, so stored values, host
 * records and the virtual clock are not shared between tests. Answers the state needs while it is
 * constructed are scripted in the prepare callback; later ones can be set on the world. A test
 * then acts, lets pending work settle with await() or pump(), and compares the state's fields with
 * what reached the store, the host, the updater or the voice engine.
 */
#include "desktop/desktop_scope.h"
#include "desktop_world.h"
#include "support/test_main.h"

#include <QTest>
#include <QVBoxLayout>

namespace test_desktop_state {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Gives the key a setting is stored under: "zoom" becomes "pref_desk_zoom".
QString storeKey(const char* name) {
    return QStringLiteral("pref_desk_") + QString::fromLatin1(name);
}

// Lists the settings read, in the order of reading and without their prefix. The prefix
// "read:pref_desk_" is 15 characters long, so "read:pref_desk_zoom" gives "zoom"; other calls to
// the store are left out.
QStringList storeReads(const MemoryStore& store) {
    QStringList out;
    for (const QString& c : store.calls) {
        if (c.startsWith(QLatin1String("read:pref_desk_"))) out << c.mid(15);
    }
    return out;
}

}  // namespace

class TestDesktopState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // load() is not called here, so these are the values of a state that has only been
    // constructed.
    void initialValuesBeforeLoad() {
        DeskWorld w;
        DesktopState& d = *w.desk;
        QVERIFY(d.closeToTray);
        QVERIFY(!d.overlayEnabled);
        QVERIFY(d.useCommsDevice);
        QVERIFY(d.cleanMic);
        QCOMPARE(d.speakerMode, QStringLiteral("auto"));
        QCOMPARE(d.streamQuality, StreamQuality(StreamQuality::p720f30));
        QVERIFY(!d.pushToTalk);
        QCOMPARE(d.pttKey.vk(), 32);
        QCOMPARE(d.pttKey.name(), QStringLiteral("Space"));
        QCOMPARE(d.zoom, 1.0);
        QCOMPARE(d.title, QStringLiteral("Zendrel"));
        // Counts as a preview until load() has heard otherwise from the host.
        QVERIFY(d.preview);
        QVERIFY(!d.halfUpdatedVersion);
        // Constructing the desktop state also hooks it into the application state; dispose() takes
        // the two callbacks out again.
        QVERIFY(w.state->desktop);
        QVERIFY(w.state->onAlert);
        QVERIFY(w.state->autoDeviceFor);
        // The host draws nothing of its own: the client keeps its title bar.
        QVERIFY(d.customFrame);
        QCOMPARE(w.count("frame"), 1);
    }

    void aHostWithoutFrameAnswerMeansNoTitleBar() {
        // The frame question is asked during construction, so the refusal must be scripted in the
        // prepare callback; after it the answer would already be in.
        DeskWorld w([](DeskWorld& w) { w.host.refuse(QStringLiteral("frame")); });
        QVERIFY(!w.desk->customFrame);
        QCOMPARE(DeskWorld::logLines(QStringLiteral("linux")),
                 QStringList{QStringLiteral("zendrel draws the window manager's own title bar")});
    }

    void loadReadsTheStoredSettingsInOrder() {
        DeskWorld w([](DeskWorld& w) {
            auto& v = w.store->values;
            // Only "0" turns this flag off, so the text "false" leaves closing to the tray on, as
            // checked below.
            v.insert(storeKey("close_to_tray"), QStringLiteral("false"));
            v.insert(storeKey("overlay"), QStringLiteral("1"));
            v.insert(storeKey("comms"), QStringLiteral("0"));
            v.insert(storeKey("clean_mic"), QStringLiteral("0"));
            v.insert(storeKey("speaker_mode"), QStringLiteral("on"));
            v.insert(storeKey("stream_quality"), QStringLiteral("source"));
            v.insert(storeKey("ptt"), QStringLiteral("1"));
            v.insert(storeKey("ptt_key"), QStringLiteral("160:Left Shift"));
            v.insert(storeKey("zoom"), QStringLiteral("3"));
        });
        // Forgets the calls made while the world was built, so the list below holds only what
        // load() reads.
        w.store->calls.clear();
        await(w.desk->load(), w.clock);
        // Lets the host calls that loading set off arrive before they are looked at.
        w.pump();
        const DesktopState& d = *w.desk;
        // The list is compared with its order, so a setting added to load() needs its place here
        // too.
        QCOMPARE(storeReads(*w.store),
                 QStringList({"close_to_tray", "overlay", "comms", "clean_mic", "speaker_mode",
                              "stream_quality", "ptt", "ptt_key", "zoom"}));
        QVERIFY(d.closeToTray);
        QVERIFY(d.overlayEnabled);
        QVERIFY(!d.useCommsDevice);
        QVERIFY(!d.cleanMic);
        // The choices meant for the call page must follow the loaded values, not only the fields
        // beside them.
        QVERIFY(!d.callPageChoices.cleanMic);
        QCOMPARE(d.speakerMode, QStringLiteral("on"));
        QCOMPARE(d.callPageChoices.speakerMode, QStringLiteral("on"));
        QCOMPARE(d.streamQuality, StreamQuality(StreamQuality::source));
        QVERIFY(d.pushToTalk);
        QVERIFY(w.state->pushToTalk);
        QCOMPARE(d.pttKey.vk(), 160);
        QCOMPARE(d.pttKey.name(), QStringLiteral("Left Shift"));
        // The stored 3 lies above the range and is read as 2.
        QCOMPARE(d.zoom, 2.0);
        // The fake host is a release build of the same version.
        QVERIFY(!d.preview);
        QCOMPARE(d.title, QStringLiteral("Zendrel"));
        QVERIFY(!d.halfUpdatedVersion);
        QCOMPARE(w.last("setCloseToTray").value("on"), QVariant(true));
        // The recording updater writes "start" only if it was enabled by the time start() ran, so
        // this also proves the order of the two steps.
        QCOMPARE(w.updater.journal, QStringList{"start"});
        QVERIFY(w.updater.enabled);
    }

    void aFailingStoreGivesTheDefaults() {
        // The store fails from the start, yet load() must still finish and leave the same values
        // as an empty store would.
        DeskWorld w([](DeskWorld& w) { w.store->unavailable = true; });
        await(w.desk->load(), w.clock);
        QVERIFY(w.desk->closeToTray);
        QVERIFY(!w.desk->overlayEnabled);
        QCOMPARE(w.desk->zoom, 1.0);
    }

    void aHostWithoutStatusIsAPreview() {
        // Without a status the state takes itself for a preview. The updater is still started, but
        // with enabled off, which the journal shows as "start (off)".
        DeskWorld w([](DeskWorld& w) { w.host.refuse(QStringLiteral("status")); });
        await(w.desk->load(), w.clock);
        QVERIFY(w.desk->preview);
        QCOMPARE(w.desk->title, QStringLiteral("Zendrel (preview)"));
        QVERIFY(!w.updater.enabled);
        QCOMPARE(w.updater.journal, QStringList{"start (off)"});
    }

    // The running app is 0.2.68+28. A different version from the host means a half installed
    // update, while an empty or absent one proves nothing and must not start a repair.
    void aHalfInstalledUpdateIsRepaired_data() {
        QTest::addColumn<QVariant>("version");
        QTest::addColumn<bool>("half");
        QTest::newRow("older") << QVariant(QStringLiteral("0.2.67+27")) << true;
        QTest::newRow("same") << QVariant(QStringLiteral("0.2.68+28")) << false;
        QTest::newRow("empty") << QVariant(QString()) << false;
        QTest::newRow("missing") << QVariant() << false;
    }
    void aHalfInstalledUpdateIsRepaired() {
        QFETCH(QVariant, version);
        QFETCH(bool, half);
        DeskWorld w([&](DeskWorld& w) {
            QVariantMap status{{"preview", false}};
            // An invalid QVariant leaves the key out of the answer altogether, which keeps the
            // "missing" row apart from the "empty" one.
            if (version.isValid()) status.insert(QStringLiteral("version"), version);
            w.host.answer(QStringLiteral("status"), status);
        });
        await(w.desk->load(), w.clock);
        QCOMPARE(w.desk->halfUpdatedVersion.has_value(), half);
        if (half) {
            QCOMPARE(*w.desk->halfUpdatedVersion, QStringLiteral("0.2.67+27"));
            // The repair comes after the start, and only in the half installed case.
            QCOMPARE(w.updater.journal, QStringList({"start", "repair"}));
            QCOMPARE(DeskWorld::logLines(QStringLiteral("update")),
                     QStringList{QStringLiteral("the app is 0.2.68+28 but zendrel is "
                                                "0.2.67+27: the last update was only half "
                                                "installed")});
        } else {
            QCOMPARE(w.updater.journal, QStringList{"start"});
        }
    }

    // Calls eight setters and expects eight signals, so each setter must notify exactly once,
    // whether it is awaited or not.
    void settersStoreAndNotify() {
        DeskWorld w;
        DesktopState& d = *w.desk;
        int changes = 0;
        QObject::connect(&d, &DesktopState::changed, [&] { ++changes; });
        await(d.setCloseToTray(false), w.clock);
        d.setOverlayEnabled(true);
        d.setUseCommsDevice(false);
        await(d.setCleanMic(false), w.clock);
        await(d.setSpeakerMode(QStringLiteral("off")), w.clock);
        d.setStreamQuality(StreamQuality::p1080f60);
        await(d.setPushToTalk(true), w.clock);
        d.setZoom(1.25);
        // Some setters above were not awaited; this settles what they began before the store is
        // read.
        w.pump();
        QCOMPARE(changes, 8);
        const auto& v = w.store->values;
        QCOMPARE(v.value(storeKey("close_to_tray")), QStringLiteral("0"));
        QCOMPARE(v.value(storeKey("overlay")), QStringLiteral("1"));
        QCOMPARE(v.value(storeKey("comms")), QStringLiteral("0"));
        QCOMPARE(v.value(storeKey("clean_mic")), QStringLiteral("0"));
        QCOMPARE(v.value(storeKey("speaker_mode")), QStringLiteral("off"));
        QCOMPARE(v.value(storeKey("stream_quality")), QStringLiteral("1080p60"));
        QCOMPARE(v.value(storeKey("ptt")), QStringLiteral("1"));
        QCOMPARE(v.value(storeKey("zoom")), QStringLiteral("1.3"));
        // The field holds the snapped value, not the 1.25 that was asked for, so it agrees with
        // the stored "1.3".
        QCOMPARE(d.zoom, 1.3);
        QCOMPARE(w.last("setCloseToTray").value("on"), QVariant(false));
        QVERIFY(w.state->pushToTalk);
        QCOMPARE(d.callPageChoices.speakerMode, QStringLiteral("off"));
        QVERIFY(!d.callPageChoices.cleanMic);
    }

    void aStoreThatFailsKeepsTheValueForThisRun() {
        DeskWorld w;
        // Set after construction, so only the write fails. The new value must not be rolled back:
        // 0.64 still ends as 0.7.
        w.store->unavailable = true;
        w.desk->setZoom(0.64);
        w.pump();
        QCOMPARE(w.desk->zoom, 0.7);
    }

    void speakerModeIgnoresOtherTexts() {
        DeskWorld w;
        int changes = 0;
        QObject::connect(w.desk.get(), &DesktopState::changed, [&] { ++changes; });
        // A text that is no known mode changes nothing: the field stays, no signal goes out and no
        // key is stored.
        await(w.desk->setSpeakerMode(QStringLiteral("loud")), w.clock);
        QCOMPARE(w.desk->speakerMode, QStringLiteral("auto"));
        QCOMPARE(changes, 0);
        QVERIFY(!w.store->values.contains(storeKey("speaker_mode")));
    }

    void cleanMicAndSpeakerModeReachTheCallPageEngine() {
        DeskWorld w;
        // The last argument asks for an engine that also has the call page controls, and
        // startCall() hands it back as its DeskEngine base. Both settings must reach the running
        // call, in the order they were made.
        DeskEngine& engine = w.startCall(QStringLiteral("lobby"), false, true);
        await(w.desk->setCleanMic(false), w.clock);
        await(w.desk->setSpeakerMode(QStringLiteral("on")), w.clock);
        QCOMPARE(engine.calls, QStringList({"cleanMic 0", "speakerMode on"}));
    }

    // Follows the key sent to the host through a capture: 32 while armed, 0 while the user presses
    // a key, then 160. Holding back the host's answer makes the middle state visible.
    void choosingAKeyDisarmsAndStoresIt() {
        DeskWorld w;
        w.host.answer(QStringLiteral("captureKey"),
                      QVariantMap{{"vk", 160}, {"name", QStringLiteral("Left Shift")}});
        // With a call running and push to talk on, the default key is armed, which gives the
        // capture something to disarm.
        w.startCall();
        await(w.desk->setPushToTalk(true), w.clock);
        w.pump();
        QCOMPARE(w.desk->lastPttKeySent(), 32);
        // Must come before choosePttKey(), or the capture would be answered at once and
        // capturingKey could not be seen set.
        w.host.hold(QStringLiteral("captureKey"));
        // Started but not awaited yet, as it cannot finish while the answer is held; the task is
        // kept and awaited after the release.
        auto task = w.desk->choosePttKey();
        w.pump();
        QVERIFY(w.desk->capturingKey);
        // Disarmed before the capture.
        QCOMPARE(w.last("setPushToTalk").value("vk"), QVariant(0));
        QCOMPARE(w.desk->lastPttKeySent(), 0);
        QCOMPARE(w.host.heldCount(QStringLiteral("captureKey")), 1);
        w.host.release(QStringLiteral("captureKey"));
        QVERIFY(await(task, w.clock));
        w.pump();
        QVERIFY(!w.desk->capturingKey);
        QCOMPARE(w.desk->pttKey.vk(), 160);
        QCOMPARE(w.store->values.value(storeKey("ptt_key")), QStringLiteral("160:Left Shift"));
        // Armed again with the new key.
        QCOMPARE(w.last("setPushToTalk").value("vk"), QVariant(160));
        // One message each for arming with 32, disarming, and arming with 160; more would mean a
        // repeated send.
        QCOMPARE(w.count("setPushToTalk"), 3);
    }

    void aCancelledCaptureKeepsTheOldKey() {
        DeskWorld w;
        // No key is scripted for the capture, so the result is false and neither the field nor the
        // store changes.
        QVERIFY(!await(w.desk->choosePttKey(), w.clock));
        QCOMPARE(w.desk->pttKey.vk(), 32);
        QVERIFY(!w.desk->capturingKey);
        QVERIFY(!w.store->values.contains(storeKey("ptt_key")));
        // Nothing was armed, so nothing was disarmed.
        QCOMPARE(w.count("setPushToTalk"), 0);
    }

    // The sound server keeps one default for everything: "Automatic" is it,
    // whatever the communications setting says.
    void automaticDeviceForTheCallPage() {
        DeskWorld w;
        DeskEngine& page = w.startCall(QStringLiteral("lobby"), false, true);
        QCOMPARE(await(w.desk->autoDeviceFor(page, QStringLiteral("audioinput")), w.clock),
                 std::optional<QString>(QStringLiteral("default")));
        w.desk->setUseCommsDevice(false);
        QCOMPARE(await(w.desk->autoDeviceFor(page, QStringLiteral("audiooutput")), w.clock),
                 std::optional<QString>(QStringLiteral("default")));
        // A camera has no automatic device, so there is no id at all rather than "default".
        QCOMPARE(await(w.desk->autoDeviceFor(page, QStringLiteral("videoinput")), w.clock),
                 std::nullopt);
        // For a call page the answer comes without asking the host for its endpoints.
        QCOMPARE(w.count("audioEndpoints"), 0);
    }

    // The id column holds the engine's own spelling, since that is what the engine can be asked to
    // select: the host says "{mic-desk}", and the result is "{MIC-DESK}".
    void automaticDeviceMatchesTheHostsEndpoint_data() {
        QTest::addColumn<bool>("comms");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<std::optional<QString>>("id");
        QTest::newRow("input by id, any case, communications on")
            << true << "audioinput" << std::optional<QString>("{MIC-DESK}");
        QTest::newRow("input by id, communications off")
            << false << "audioinput" << std::optional<QString>("{MIC-DESK}");
        // The host's id "alsa_output.pci" matches no option, so the name "Speakers" decides and
        // gives "out-1".
        QTest::newRow("output by label")
            << true << "audiooutput" << std::optional<QString>("out-1");
    }
    void automaticDeviceMatchesTheHostsEndpoint() {
        QFETCH(bool, comms);
        QFETCH(QString, kind);
        QFETCH(std::optional<QString>, id);
        DeskWorld w;
        // As the host answers here: one default per direction, for both roles.
        const QVariantMap mic{{"id", "{mic-desk}"}, {"name", "Desk Mic"}};
        const QVariantMap speakers{{"id", "alsa_output.pci"}, {"name", "Speakers"}};
        w.host.answer(QStringLiteral("audioEndpoints"), QVariantMap{{"inputComms", mic},
                                                                    {"inputDefault", mic},
                                                                    {"outputComms", speakers},
                                                                    {"outputDefault", speakers}});
        DeskEngine& engine = w.startCall();
        // The "default" entries come first and "mic-2" is a second microphone, so taking the first
        // option of a kind, or just any, would fail.
        engine.options = {MediaOption("default", "Default", "audioinput"),
                          MediaOption("{MIC-DESK}", "Desk Mic", "audioinput"),
                          MediaOption("mic-2", "Headset", "audioinput"),
                          MediaOption("default", "Default", "audiooutput"),
                          MediaOption("out-1", "Speakers", "audiooutput")};
        w.desk->setUseCommsDevice(comms);
        QCOMPARE(await(w.desk->autoDeviceFor(engine, kind), w.clock), id);
    }

    void automaticDeviceFailureIsLogged() {
        DeskWorld w;
        // The host answers properly, so the failure can only come from the engine's device list.
        w.host.answer(QStringLiteral("audioEndpoints"),
                      QVariantMap{{"inputComms", QVariantMap{{"id", "x"}, {"name", "X"}}},
                                  {"inputDefault", QVariantMap{{"id", "x"}, {"name", "X"}}}});
        DeskEngine& engine = w.startCall();
        engine.failDevices = QStringLiteral("no media");
        QCOMPARE(await(w.desk->autoDeviceFor(engine, QStringLiteral("audioinput")), w.clock),
                 std::nullopt);
        const QStringList lines = DeskWorld::logLines(QStringLiteral("voice"));
        // The size is checked first, so lines[0] is not touched when the list is empty. Only the
        // start of the line is compared; what follows the colon is the error's own text.
        QVERIFY2(lines.size() == 1 && lines[0].startsWith(QStringLiteral(
                                          "couldn't find PulseAudio's default audioinput: ")),
                 qPrintable(lines.join(u'\n')));
    }

    // Unlike autoDeviceFor(), this gives "default" for a camera as well.
    void automaticDeviceIdIsTheDefaultInBothSettings() {
        DeskWorld w;
        QCOMPARE(automaticDeviceId(w.desk.get(), QStringLiteral("audioinput")),
                 QStringLiteral("default"));
        QCOMPARE(automaticDeviceId(w.desk.get(), QStringLiteral("videoinput")),
                 QStringLiteral("default"));
        w.desk->setUseCommsDevice(false);
        QCOMPARE(automaticDeviceId(w.desk.get(), QStringLiteral("audiooutput")),
                 QStringLiteral("default"));
    }

    // What the host says the sound server uses by default names "Automatic".
    void systemDevicesComeFromTheHost() {
        DeskWorld w;
        // The output has an id but an empty name, which is the unnamed case checked below.
        w.host.answer(QStringLiteral("audioEndpoints"),
                      QVariantMap{{"inputDefault", QVariantMap{{"id", "a"}, {"name", "Desk Mic"}}},
                                  {"outputDefault", QVariantMap{{"id", "b"}, {"name", ""}}}});
        // Nothing is known until readSystemDevices() has run, even though the host could already
        // answer.
        QCOMPARE(systemDeviceName(w.desk.get(), QStringLiteral("audioinput")), std::nullopt);
        await(w.desk->readSystemDevices(), w.clock);
        QCOMPARE(systemDeviceName(w.desk.get(), QStringLiteral("audioinput")),
                 std::optional<QString>(QStringLiteral("Desk Mic")));
        // Unnamed, or of no sound at all: none.
        QCOMPARE(systemDeviceName(w.desk.get(), QStringLiteral("audiooutput")), std::nullopt);
        QCOMPARE(systemDeviceName(w.desk.get(), QStringLiteral("videoinput")), std::nullopt);
        // A null state is accepted and simply has no name to give.
        QCOMPARE(systemDeviceName(nullptr, QStringLiteral("audioinput")), std::nullopt);
    }

    void theScopeHandsOutTheStateAndRebuilds() {
        DeskWorld w;
        auto* inner = new QWidget;
        auto* view = new QWidget(inner);
        new QVBoxLayout(inner);
        // Declared after the world, so it is destroyed before the desktop state it refers to.
        DesktopScope scope(*w.desk, inner);
        int rebuilds = 0;
        QCOMPARE(DesktopScope::maybeOf(view, [&] { ++rebuilds; }), w.desk.get());
        // Asking twice from the same widget must not register two callbacks: the single change
        // below may cause only one rebuild.
        QCOMPARE(DesktopScope::maybeOf(view, [&] { ++rebuilds; }), w.desk.get());
        QCOMPARE(DesktopScope::read(view), w.desk.get());
        w.desk->setZoom(1.1);
        QCOMPARE(rebuilds, 1);
        QWidget alone;
        // A widget outside the scope gets null from both lookups, so callers must be ready for it.
        QCOMPARE(DesktopScope::read(&alone), nullptr);
        QCOMPARE(DesktopScope::maybeOf(&alone, [&] { ++rebuilds; }), nullptr);
    }

    // After dispose() both callbacks are gone from the application state, and a change there no
    // longer reaches the host: three unread messages set no badge, though the desktop state object
    // still exists.
    void disposeLetsGoOfTheApplicationState() {
        DeskWorld w;
        w.desk->dispose();
        QVERIFY(!w.state->onAlert);
        QVERIFY(!w.state->autoDeviceFor);
        w.unread(3);
        w.change();
        QCOMPARE(w.count("setBadge"), 0);
    }
};

// The scope test creates widgets, which need a full QApplication, so this class does not use the
// GUILESS macro.
ZENDREL_TEST_MAIN(TestDesktopState)

}  // namespace test_desktop_state

#include "test_desktop_state.moc"
