/*
 * Exercises how a voice state keeps per-person volumes, personal mutes, screen volumes, device
 * choices and speakerphone, and how these reach the call's engine and the preference store. Each
 * test drives the state through a new fixture and then checks up to three places: the state's own
 * fields, what the fake engine recorded, and what the store holds. Calls begin through inCall() or
 * join(), which create the engine, so the engine's people and answers are set up beforehand. Store
 * writes may finish later than the call that causes them, so tests spin or pump before they look
 * at the store.
 */
#include "support/test_main.h"
#include "voice_state_fixture.h"

#include <QJsonDocument>
#include <QTest>

namespace test_app_state_volumes {

using namespace zendrel;
using namespace zendrel::test;

namespace {

const QString mic = QStringLiteral("audioinput");
const QString speakers = QStringLiteral("audiooutput");
const QString camera = QStringLiteral("videoinput");

CallPeer peer(const QString& identity, const QString& name) {
    return CallPeer(identity, name, false);
}

// Before the first write the key is missing; parsing the empty text then gives an empty object, so
// polling loops can call this at any time.
QJsonObject storedVolumes(const MemoryStore& store) {
    return QJsonDocument::fromJson(store.values.value("pref_voice_volumes").toUtf8()).object();
}

}  // namespace

// Qt Test runs init() and cleanup() around every test function and every data row, so no choice,
// log count or engine carries over from one row to the next.
class TestAppStateVolumes : public QObject {
    Q_OBJECT

    std::unique_ptr<VoiceFixture> f;

    // Joins "lobby" with Ben (zulip-2) and a guest in the call besides me.
    FakeVoiceEngine& inCall() {
        // The hook has to be set before join(), because the engine it fills doesn't exist until
        // the join creates it. With the people already present, the join itself has to give them
        // their volumes.
        f->prepare = [](FakeVoiceEngine& e) {
            e.peers.insert(peer(QStringLiteral("zulip-2"), QStringLiteral("Ben")));
            e.peers.insert(peer(QStringLiteral("guest-7"), QStringLiteral("Sam")));
        };
        const std::optional<QString> joined = f->join(QStringLiteral("lobby"));
        // A value here is the text of a failed join; success gives an empty optional. It is
        // printed so that a later mismatch can be traced to the join.
        if (joined) qWarning() << *joined;
        return *f->engine();
    }

private Q_SLOTS:
    void init() {
        f = std::make_unique<VoiceFixture>();
        f->knowPeople();
    }
    void cleanup() { f.reset(); }

    // ---- Peer keys and volumes -----------------------------------------------------------

    void peerKeys_data() {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        // The e-mail wins over the name, so "Whoever" must not show up in the key. Somebody who
        // changes their display name keeps their volume.
        QTest::newRow("known user: e-mail") << "zulip-2"
                                            << "Whoever"
                                            << "ben@example.net";
        // Without an e-mail the key is a name with outer spaces removed and letters lowered; the
        // inner space stays, so " Cy Two " becomes "cy two".
        QTest::newRow("known user without e-mail: name") << "zulip-3"
                                                         << " Cy Two "
                                                         << "cy two";
        QTest::newRow("unknown user: name") << "zulip-99"
                                            << "Dee"
                                            << "dee";
        // A no-break space in front and an ideographic space behind: trimming has to know Unicode
        // spaces, not just ASCII ones.
        QTest::newRow("guest: name") << "guest-1"
                                     << "\u00a0Sam\u3000"
                                     << "sam";
        QTest::newRow("capital letters beyond ASCII") << "guest-2"
                                                      << "\u00c9LISE"
                                                      << "\u00e9lise";
    }
    void peerKeys() {
        QFETCH(QString, identity);
        QFETCH(QString, name);
        QFETCH(QString, key);
        QCOMPARE(f->state->peerKey(peer(identity, name)), key);
    }

    void volumes_data() {
        QTest::addColumn<double>("percent");
        QTest::addColumn<double>("kept");
        // Percentages are held within 0 to 200 and rounded to four decimals: 250 becomes 200, -5
        // becomes 0, and 33.333333 becomes 33.3333.
        QTest::newRow("too loud") << 250.0 << 200.0;
        QTest::newRow("four decimals") << 33.333333 << 33.3333;
        QTest::newRow("negative") << -5.0 << 0.0;
        QTest::newRow("quiet") << 12.5 << 12.5;
    }
    void volumes() {
        QFETCH(double, percent);
        QFETCH(double, kept);
        FakeVoiceEngine& e = inCall();
        const CallPeer ben = peer(QStringLiteral("zulip-2"), QStringLiteral("Ben"));
        // Somebody without an entry counts as 100 percent.
        QCOMPARE(f->state->volumeOf(ben), 100.0);
        // Counted after the join, whose own notifications would otherwise blur the check that one
        // volume change notifies exactly once.
        const int before = f->changes;

        f->state->setPeerVolume(ben, percent);
        QCOMPARE(f->state->volumeOf(ben), kept);
        QCOMPARE(f->state->peerVolumes.value("ben@example.net"), kept);
        QCOMPARE(f->changes, before + 1);
        // The engine takes a factor rather than a percentage, so the limit of 200 arrives as 2.0
        // and 12.5 as 0.125.
        QCOMPARE(e.volumes.value("zulip-2"), kept / 100.0);
        // The guest has no stored volume but must still have been sent 1.0: a missing entry would
        // read as 0.0 here.
        QCOMPARE(e.volumes.value("guest-7"), 1.0);
        QVERIFY(!e.volumes.contains("zulip-1"));
        QVERIFY(f->spinUntil([&] { return f->store->values.contains("pref_voice_volumes"); }));
        // The whole object is compared, so the clamped and rounded value is what gets stored, and
        // "muted" is written even when nobody is muted.
        QCOMPARE(storedVolumes(*f->store),
                 (QJsonObject{{"volume", QJsonObject{{"ben@example.net", kept}}},
                              {"muted", QJsonArray()}}));
    }

    void guestsOfOneNameShareAVolume() {
        // Volumes belong to the key and not to the identity: "Sam" and " sam " both reduce to
        // "sam", so guest-1's 40 percent holds for guest-2 too.
        f->state->setPeerVolume(peer("guest-1", "Sam"), 40);
        QCOMPARE(f->state->volumeOf(peer("guest-2", " sam ")), 40.0);
        QCOMPARE(f->state->volumeOf(peer("zulip-2", "Sam")), 100.0);  // Ben goes by his e-mail
    }

    void mutingForMeLeavesTheScreenSound() {
        FakeVoiceEngine& e = inCall();
        const CallPeer ben = peer("zulip-2", "Ben");
        // Voice and screen sound are separate settings. The 60 percent set first must still read
        // 0.6 after the mute has taken the voice to 0.
        f->state->setScreenVolume("zulip-2", 60);
        f->state->togglePeerMutedForMe(ben);
        QVERIFY(f->state->mutedForMe(ben));
        QCOMPARE(e.volumes.value("zulip-2"), 0.0);
        QCOMPARE(e.screenVolumes.value("zulip-2"), 0.6);
        QCOMPARE(e.volumes.value("guest-7"), 1.0);
        QVERIFY(f->spinUntil([&] {
            // Waits for the value and not just for the key, since the store may still hold an
            // earlier state. The list holds peer keys, here the e-mail.
            return storedVolumes(*f->store).value("muted") == QJsonArray{"ben@example.net"};
        }));

        // A volume set while muted waits for the unmute.
        f->state->setPeerVolume(ben, 150);
        // The 150 is remembered but not sent: the mute decides what the engine gets until it is
        // lifted, and then 1.5 goes out.
        QCOMPARE(e.volumes.value("zulip-2"), 0.0);
        f->state->togglePeerMutedForMe(ben);
        QVERIFY(!f->state->mutedForMe(ben));
        QCOMPARE(e.volumes.value("zulip-2"), 1.5);
        QVERIFY(
            f->spinUntil([&] { return storedVolumes(*f->store).value("muted") == QJsonArray(); }));
    }

    void deafeningSilencesBoth() {
        FakeVoiceEngine& e = inCall();
        f->state->setPeerVolume(peer("zulip-2", "Ben"), 180);
        // The flag is set directly on the call, which sends nothing by itself, so the test has to
        // apply the volumes after each change of it.
        f->state->call->deafened = true;
        f->state->_applyVolumes(*f->state->call);
        QCOMPARE(e.volumes.value("zulip-2"), 0.0);
        QCOMPARE(e.screenVolumes.value("zulip-2"), 0.0);
        QCOMPARE(e.volumes.value("guest-7"), 0.0);
        f->state->call->deafened = false;
        f->state->_applyVolumes(*f->state->call);
        // The factor is worked out again from the remembered 180 percent. Deafening must therefore
        // leave the stored volume alone and only send zeros.
        QCOMPARE(e.volumes.value("zulip-2"), 1.8);
    }

    void screenVolumes_data() {
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("kept");
        // Screen sound stops at 100 percent, unlike voices, which go up to 200.
        QTest::newRow("too loud") << 150 << 100;
        QTest::newRow("negative") << -1 << 0;
        QTest::newRow("half") << 50 << 50;
    }
    void screenVolumes() {
        QFETCH(int, percent);
        QFETCH(int, kept);
        FakeVoiceEngine& e = inCall();
        f->state->setScreenVolume("guest-7", percent);
        // Screen volumes are kept under the call identity, not the peer key, which is why
        // "guest-7" is looked up directly.
        QCOMPARE(f->state->screenVolumes.value("guest-7"), kept);
        QCOMPARE(e.screenVolumes.value("guest-7"), kept / 100.0);
        QCOMPARE(e.screenVolumes.value("zulip-2"), 1.0);
        // Gives a write that was wrongly queued the chance to land; without this the check below
        // could pass too early.
        f->pump();
        // Screen volumes live in memory only.
        QVERIFY(!f->store->values.contains("pref_voice_volumes"));
    }

    void volumesWithoutACall() {
        const int before = f->changes;
        f->state->setPeerVolume(peer("zulip-2", "Ben"), 70);
        // Muted as guest-1, yet guest-7 is silent in the call further down, because both are named
        // Sam and share the key "sam".
        f->state->togglePeerMutedForMe(peer("guest-1", "Sam"));
        f->state->setScreenVolume("zulip-2", 10);
        // One notification for each of the three settings, though no engine exists to receive
        // them.
        QCOMPARE(f->changes, before + 3);
        QVERIFY(f->engines.isEmpty());
        // Applied to the next call.
        FakeVoiceEngine& e = inCall();
        QCOMPARE(e.volumes.value("zulip-2"), 0.7);
        QCOMPARE(e.volumes.value("guest-7"), 0.0);
        QCOMPARE(e.screenVolumes.value("zulip-2"), 0.1);
    }

    // ---- Devices ------------------------------------------------------------------

    void devicesForACall_data() {
        QTest::addColumn<QStringList>("chosen");     // kind=id
        QTest::addColumn<QStringList>("connected");  // kind=id
        QTest::addColumn<QString>("listFailure");
        QTest::addColumn<QStringList>("automatic");  // kind=id answered by the hook; kind=! fails
        QTest::addColumn<QStringList>("expected");   // kind=id
        QTest::addColumn<QStringList>("log");

        QTest::newRow("nothing chosen, no hook") << QStringList{} << QStringList{} << ""
                                                 << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("chosen and connected")
            << QStringList{"audioinput=hs", "videoinput=cam2"}
            << QStringList{"audioinput=hs", "videoinput=cam2"} << "" << QStringList{}
            << QStringList{"audioinput=hs", "videoinput=cam2"} << QStringList{};
        // "hs" is not among the connected devices, so the hook is asked and its answer used. The
        // log says so once.
        QTest::newRow("unplugged microphone falls back to the automatic one")
            << QStringList{"audioinput=hs"} << QStringList{"audioinput=builtin"} << ""
            << QStringList{"audioinput=communications"} << QStringList{"audioinput=communications"}
            << QStringList{
                   "the audioinput chosen in Settings is not connected: using the automatic one"};
        // The hook would have an answer for the camera but must not be asked. The result has no
        // videoinput entry, which leaves the pick to the engine.
        QTest::newRow("unplugged camera: the engine's own")
            << QStringList{"videoinput=cam2"} << QStringList{} << ""
            << QStringList{"videoinput=never-asked"} << QStringList{}
            << QStringList{
                   "the videoinput chosen in Settings is not connected: using the automatic one"};
        // An empty list after a failure doesn't mean that the device is gone, so the choice is
        // kept and nothing is logged.
        QTest::newRow("listing fails: the choice is trusted")
            << QStringList{"audiooutput=usb"} << QStringList{} << "no media layer" << QStringList{}
            << QStringList{"audiooutput=usb"} << QStringList{};
        // An empty id counts as no answer, so audiooutput gets no entry in the result.
        QTest::newRow("hook answers per kind")
            << QStringList{} << QStringList{} << ""
            << QStringList{"audioinput=default", "audiooutput="}
            << QStringList{"audioinput=default"} << QStringList{};
        // An exception from the hook is logged and that kind is left out; it must not make the
        // whole lookup fail.
        QTest::newRow("hook fails")
            << QStringList{} << QStringList{} << "" << QStringList{"audioinput=!"} << QStringList{}
            << QStringList{"could not find the automatic audioinput: ClientException: no host"};
    }
    void devicesForACall() {
        QFETCH(QStringList, chosen);
        QFETCH(QStringList, connected);
        QFETCH(QString, listFailure);
        QFETCH(QStringList, automatic);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, log);
        // Splits at the first "=" only; the id is everything after it, even if it contains another
        // "=".
        const auto split = [](const QString& kv) {
            return std::pair{kv.section(u'=', 0, 0), kv.section(u'=', 1)};
        };
        for (const QString& kv : chosen)
            f->state->chosenDevices.insert(split(kv).first, split(kv).second);
        QStringList asked;
        // Rows without automatic answers leave the hook unset, which covers the state's behaviour
        // when there is none.
        if (!automatic.isEmpty()) {
            // The coroutine refers to locals of this test, so it has to finish while they live.
            // drive() runs devicesFor() to its result before the function goes on.
            f->state->autoDeviceFor = [&](VoiceEngine&,
                                          QString kind) -> QCoro::Task<std::optional<QString>> {
                asked << kind;
                for (const QString& kv : automatic) {
                    const auto [k, id] = split(kv);
                    if (k != kind) continue;
                    if (id == QStringLiteral("!")) throw NetworkError(QStringLiteral("no host"));
                    co_return id;
                }
                co_return std::nullopt;
            };
        }
        FakeVoiceEngine engine(f->clock, 0);
        for (const QString& kv : connected) {
            engine.options << MediaOption(split(kv).second, QStringLiteral("L"), split(kv).first);
        }
        // Set only for rows that name a failure, since any text here makes the engine's listing
        // fail.
        if (!listFailure.isEmpty()) engine.failDevices = listFailure;

        const QHash<QString, QString> got = f->drive(f->state->devicesFor(engine));
        QHash<QString, QString> want;
        for (const QString& kv : expected) want.insert(split(kv).first, split(kv).second);
        QCOMPARE(got, want);
        // Holds for every row, including the one in which a camera was chosen but is unplugged.
        QVERIFY(!asked.contains(camera));
        QCOMPARE(f->logLines("voice"), log);
    }

    void chooseDevice() {
        const MediaOption headset(QStringLiteral("hs"), QStringLiteral("Headset"), mic);
        // With no call there is nothing to switch, so choosing succeeds once the id is remembered
        // and stored.
        QVERIFY(f->drive(f->state->chooseDevice(headset)));
        QCOMPARE(f->state->chosenDevices.value(mic), QStringLiteral("hs"));
        QCOMPARE(f->store->values.value("pref_device_audioinput"), QStringLiteral("hs"));

        // The headset is not plugged in for this call: the automatic one is used,
        // and the choice stays.
        FakeVoiceEngine& e = inCall();
        // Connected devices are listed before the engine is prepared, because the result decides
        // what to prepare with. Only the microphone is listed, being the one kind with a choice.
        QCOMPARE(e.calls.mid(0, 2), (QStringList{"list audioinput", "prepare - - -"}));
        QCOMPARE(f->logLines("voice").first(),
                 QStringLiteral("the audioinput chosen in Settings is not connected: using the "
                                "automatic one"));
        QCOMPARE(f->state->chosenDevices.value(mic), QStringLiteral("hs"));
        QCOMPARE(f->store->values.value("pref_device_audioinput"), QStringLiteral("hs"));
        const MediaOption usb(QStringLiteral("usb"), QStringLiteral("USB speakers"), speakers);
        // The engine reports that it didn't switch. The caller gets false, but the choice is still
        // remembered for later calls.
        e.useAnswer = false;
        QVERIFY(!f->drive(f->state->chooseDevice(usb)));
        QCOMPARE(e.calls.last(), QStringLiteral("use audiooutput usb [USB speakers]"));
        QCOMPARE(f->state->chosenDevices.value(speakers), QStringLiteral("usb"));

        // A failing engine is logged and counts as switched.
        e.failUseDevice = QStringLiteral("device busy");
        // Drops the line about the unplugged headset, so that the comparison sees only what the
        // next choice logs.
        AppLog::instance().clear();
        QVERIFY(f->drive(f->state->chooseDevice(headset)));
        QCOMPARE(f->logLines("voice"),
                 QStringList{"could not switch to Headset: ClientException: device busy"});

        // A store failure leaves the choice in memory.
        f->store->unavailable = true;
        const MediaOption cam(QStringLiteral("cam"), QStringLiteral("Camera"), camera);
        QVERIFY(f->drive(f->state->chooseDevice(cam)));
        QCOMPARE(f->state->chosenDevices.value(camera), QStringLiteral("cam"));
    }

    // The member is told to choose another microphone when one didn't start:
    // choosing one asks for it at once; another kind of device changes nothing.
    void aMicrophoneChosenAfterOneDidntStart() {
        using A = FakeVoiceEngine::MicAnswer;
        // The engine's hook refers to this variable, so changing it later changes how the same
        // engine answers its next microphone request.
        A answer = A::refused;
        f->prepare = [&answer](FakeVoiceEngine& e) {
            e.micAnswer = [&answer](bool) { return answer; };
        };
        // A refused microphone doesn't fail the join: the member is in the call with micFailed
        // set.
        QCOMPARE(f->join(QStringLiteral("lobby")), std::optional<QString>());
        FakeVoiceEngine& e = *f->engine();
        QVERIFY(f->state->call->micFailed);
        QCOMPARE(f->state->micShown(), AppState::MicShown::failed);
        answer = A::prompt;
        QVERIFY(f->drive(f->state->chooseDevice(
            MediaOption(QStringLiteral("usb"), QStringLiteral("USB speakers"), speakers))));
        // A request for the microphone could run after chooseDevice() has returned. Pumping first
        // makes "nothing changed" mean something, since the engine would by now answer with
        // success.
        f->pump();
        QVERIFY(f->state->call->micFailed);
        QVERIFY(!e.micOn());
        QVERIFY(f->drive(f->state->chooseDevice(
            MediaOption(QStringLiteral("hs"), QStringLiteral("Headset"), mic))));
        f->pump();
        QVERIFY(!f->state->call->micFailed);
        QVERIFY(e.micOn());
        QCOMPARE(f->state->micShown(), AppState::MicShown::live);
    }

    void chooseAutomatic_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("hasAutomatic");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("use");
        // The brackets hold the device label, which is empty because the hook supplies only an id.
        QTest::newRow("microphone") << mic << true << true << "use audioinput comms []";
        // During a call, speakers with no automatic device can't be switched back, so the answer
        // is false and the engine is not asked. The camera row gives true, also without asking.
        QTest::newRow("speakers without an automatic device") << speakers << false << false << "";
        QTest::newRow("camera") << camera << false << true << "";
    }
    void chooseAutomatic() {
        QFETCH(QString, kind);
        QFETCH(bool, hasAutomatic);
        QFETCH(bool, answer);
        QFETCH(QString, use);
        // The old choice is placed in both the store and memory, since forgetting it has to clear
        // both.
        f->store->values.insert("pref_device_" + kind, "old");
        f->state->chosenDevices.insert(kind, "old");
        // Without a call the choice is simply forgotten.
        QVERIFY(f->drive(f->state->chooseAutomatic(kind)));
        QVERIFY(!f->state->chosenDevices.contains(kind));
        QVERIFY(!f->store->values.contains("pref_device_" + kind));

        f->state->autoDeviceFor = [hasAutomatic](VoiceEngine&,
                                                 QString) -> QCoro::Task<std::optional<QString>> {
            if (hasAutomatic) co_return QStringLiteral("comms");
            co_return std::nullopt;
        };
        FakeVoiceEngine& e = inCall();
        // The first half removed the choice, so it is put back. Doing this after the join keeps
        // "old" out of the join's own device lookup.
        f->state->chosenDevices.insert(kind, "old");
        // The join may have recorded switches of its own, so rows that expect none compare the
        // count instead of looking for an empty list.
        const int used = int(e.calls.filter("use ").size());
        QCOMPARE(f->drive(f->state->chooseAutomatic(kind)), answer);
        const QStringList uses = e.calls.filter("use ");
        if (use.isEmpty()) {
            QCOMPARE(uses.size(), used);
        } else {
            QCOMPARE(uses.last(), use);
        }
    }

    // ---- Stored preferences -------------------------------------------------------------

    void loadPreferences_data() {
        QTest::addColumn<QStringList>("stored");  // name=value, under "pref_"
        QTest::addColumn<QJsonObject>("volumes");
        QTest::addColumn<QStringList>("muted");
        QTest::addColumn<bool>("speakerphone");
        QTest::addColumn<QStringList>("devices");

        // The empty audiooutput value counts as no choice and is missing from the expected
        // devices.
        QTest::newRow("everything")
            << QStringList{R"(voice_volumes={"volume":{"ben@example.net":150,"sam":12.5},"muted":["cy"]})",
                           "speakerphone=1", "device_audioinput=hs", "device_videoinput=cam",
                           "device_audiooutput="}
            << QJsonObject{{"ben@example.net", 150}, {"sam", 12.5}} << QStringList{"cy"} << true
            << QStringList{"audioinput=hs", "videoinput=cam"};
        QTest::newRow("nothing stored")
            << QStringList{} << QJsonObject{} << QStringList{} << false << QStringList{};
        QTest::newRow("speakerphone other than 1")
            << QStringList{"speakerphone=true"} << QJsonObject{} << QStringList{} << false
            << QStringList{};
        // A missing "volume" is no error, and the number 3 among the muted keys is skipped while
        // "cy" is kept.
        QTest::newRow("volumes without a volume object")
            << QStringList{R"(voice_volumes={"muted":["cy",3]})", "speakerphone=1"} << QJsonObject{}
            << QStringList{"cy"} << true << QStringList{};
        // An array parses but has nothing to offer, so loading goes on to speakerphone and
        // devices. Text that doesn't parse, as in the next row, stops it and leaves those at their
        // defaults.
        QTest::newRow("JSON that is no object is passed over")
            << QStringList{"voice_volumes=[1,2]", "speakerphone=1", "device_audioinput=hs"}
            << QJsonObject{} << QStringList{} << true << QStringList{"audioinput=hs"};
        QTest::newRow("not JSON ends the load")
            << QStringList{"voice_volumes={volume", "speakerphone=1", "device_audioinput=hs"}
            << QJsonObject{} << QStringList{} << false << QStringList{};
        // Nothing is taken over in part: "a" has a proper number and "c" is a proper key, but both
        // are dropped because "b" is text.
        QTest::newRow("a volume that is no number ends the load")
            << QStringList{R"(voice_volumes={"volume":{"a":50,"b":"loud"},"muted":["c"]})",
                           "speakerphone=1"}
            << QJsonObject{} << QStringList{} << false << QStringList{};
    }
    void loadPreferences() {
        QFETCH(QStringList, stored);
        QFETCH(QJsonObject, volumes);
        QFETCH(QStringList, muted);
        QFETCH(bool, speakerphone);
        QFETCH(QStringList, devices);
        for (const QString& kv : stored) {
            f->store->values.insert("pref_" + kv.section(u'=', 0, 0), kv.section(u'=', 1));
        }
        const int before = f->changes;
        // The load must not throw, even for the broken rows: it ends quietly and, as checked at
        // the end, notifies exactly once in each case.
        f->drive(f->state->_loadVoicePrefs());

        QJsonObject gotVolumes;
        for (auto it = f->state->peerVolumes.begin(); it != f->state->peerVolumes.end(); ++it)
            gotVolumes.insert(it.key(), it.value());
        QCOMPARE(gotVolumes, volumes);
        // The set has no fixed order; the comparison with a list works because no row expects more
        // than one muted key.
        QStringList gotMuted(f->state->mutedPeers.begin(), f->state->mutedPeers.end());
        QCOMPARE(gotMuted, muted);
        QCOMPARE(f->state->speakerphone, speakerphone);
        QStringList gotDevices;
        for (auto it = f->state->chosenDevices.begin(); it != f->state->chosenDevices.end(); ++it)
            gotDevices << it.key() + "=" + it.value();
        // The hash gives its entries in no fixed order, so both sides are sorted before they are
        // compared.
        gotDevices.sort();
        devices.sort();
        QCOMPARE(gotDevices, devices);
        QCOMPARE(f->changes, before + 1);
    }

    void unreadableStoreKeepsTheDefaults() {
        // The stored value would switch speakerphone on, so finding it off shows that the failed
        // read left the default in place.
        f->store->values.insert("pref_speakerphone", "1");
        f->store->unavailable = true;
        f->drive(f->state->_loadVoicePrefs());
        QVERIFY(!f->state->speakerphone);
    }

    void preferencesSurviveARestart() {
        f->state->setPeerVolume(peer("zulip-2", "Ben"), 33.333333);
        f->state->togglePeerMutedForMe(peer("guest-1", "Sam"));
        // Set so that the new state can be seen to start without it, as screen volumes are not
        // stored.
        f->state->setScreenVolume("zulip-2", 20);
        f->drive(f->state->setSpeakerphone(true));
        f->drive(f->state->chooseDevice(MediaOption("usb", "USB", speakers)));
        // Lets pending writes reach the store before a second state reads from it.
        f->pump();

        // A new state over the same store, as after a restart.
        auto again = std::make_unique<VoiceState>(*f->backend, nullptr, f->clock);
        f->drive(again->_loadVoicePrefs());
        // The value was rounded before it was stored, so it comes back as 33.3333 and not as the
        // 33.333333 that was set.
        QCOMPARE(again->peerVolumes, (QHash<QString, double>{{"ben@example.net", 33.3333}}));
        QCOMPARE(again->mutedPeers, QSet<QString>{"sam"});
        QVERIFY(again->screenVolumes.isEmpty());
        QVERIFY(again->speakerphone);
        QCOMPARE(again->chosenDevices, (QHash<QString, QString>{{speakers, "usb"}}));
    }
};

// The test class is declared in a .cpp file, so its moc output has to be included at the end,
// after the class definition.
ZENDREL_TEST_GUILESS_MAIN(TestAppStateVolumes)

}  // namespace test_app_state_volumes

#include "test_app_state_volumes.moc"
