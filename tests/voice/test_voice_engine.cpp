#include "support/await.h"
#include "support/fake_voice_engine.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "voice/voice_engine.h"

#include <QTest>

namespace test_voice_engine {

using namespace zendrel;

namespace {

MediaOption mic(const QString& id, const QString& label) {
    return MediaOption(id, label, QStringLiteral("audioinput"));
}

QStringList ids(const QList<MediaOption>& options) {
    QStringList out;
    for (const MediaOption& o : options) out << o.id();
    return out;
}

QStringList order(const PeerMap& peers) {
    QStringList out;
    for (const CallPeer& p : peers) out << p.identity + u'=' + p.name;
    return out;
}

}  // namespace

class TestVoiceEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void userIds_data() {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<std::optional<qint64>>("userId");
        const std::optional<qint64> none;
        QTest::newRow("digits") << "zulip-42" << std::optional<qint64>(42);
        QTest::newRow("leading zeros") << "zulip-007" << std::optional<qint64>(7);
        QTest::newRow("beyond 32 bits")
            << "zulip-9000000000" << std::optional<qint64>(9000000000LL);
        QTest::newRow("no digits") << "zulip-" << none;
        QTest::newRow("capital Z") << "Zulip-42" << none;
        QTest::newRow("letter after digits") << "zulip-42a" << none;
        QTest::newRow("other prefix") << "guest-42" << none;
        QTest::newRow("prefix inside") << "xzulip-42" << none;
        QTest::newRow("trailing newline") << "zulip-42\n" << none;
        QTest::newRow("negative") << "zulip--42" << none;
        QTest::newRow("other script digits") << QString::fromUtf16(u"zulip-\u0664\u0662") << none;
        QTest::newRow("too large") << "zulip-99999999999999999999" << none;
    }
    void userIds() {
        QFETCH(QString, identity);
        QFETCH(std::optional<qint64>, userId);
        QCOMPARE(CallPeer::userIdOf(identity), userId);
        // A new peer reads its user id from the identity and starts muted.
        const CallPeer peer(identity, QString(), false);
        QCOMPARE(peer.userId, userId);
        QCOMPARE(peer.name, identity);
        QVERIFY(peer.muted);
        QVERIFY(!peer.screen && !peer.camera);
    }

    void peerMapKeepsJoinOrder() {
        PeerMap peers;
        for (const char* id : {"c", "a", "d", "b", "e"}) {
            peers.insert(CallPeer(QString::fromLatin1(id), QString(), false));
        }
        // Replacing keeps the place; removing closes the gap and keeps look-ups right.
        peers.insert(CallPeer("a", "Anna", false));
        QVERIFY(peers.remove("d"));
        QVERIFY(!peers.remove("d"));
        QCOMPARE(order(peers), (QStringList{"c=c", "a=Anna", "b=b", "e=e"}));
        QCOMPARE(peers.find("e")->identity, QStringLiteral("e"));
        QCOMPARE(peers.removeIf([](const CallPeer& p) { return p.identity < u"c"; }), 2);
        QCOMPARE(peers.keys(), (QStringList{"c", "e"}));
        QCOMPARE(peers.find("e")->identity, QStringLiteral("e"));
        QVERIFY(!peers.find("a") && !peers.contains("b"));
        peers.find("c")->muted = false;
        peers.insert(CallPeer("f", "", true));
        QCOMPARE(peers.keys(), (QStringList{"c", "e", "f"}));
        QVERIFY(!peers.find("c")->muted);
        peers.clear();
        QVERIFY(peers.isEmpty() && !peers.find("c"));
    }

    void prefixes_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("plain");
        QTest::newRow("default") << "Default - Headset (USB)"
                                 << "Headset (USB)";
        QTest::newRow("communications") << "Communications - Headset"
                                        << "Headset";
        QTest::newRow("twice loses one") << "Default - Default - Mic"
                                         << "Default - Mic";
        QTest::newRow("case matters") << "default - Mic"
                                      << "default - Mic";
        QTest::newRow("not at the start") << "Mic Default - x"
                                          << "Mic Default - x";
        QTest::newRow("needs the blanks") << "Default -Mic"
                                          << "Default -Mic";
        QTest::newRow("prefix alone") << "Default - "
                                      << "";
    }
    void prefixes() {
        QFETCH(QString, label);
        QFETCH(QString, plain);
        QCOMPARE(withoutSystemPrefix(label), plain);
    }

    void choices_data() {
        QTest::addColumn<QList<MediaOption>>("options");
        QTest::addColumn<std::optional<QString>>("automatic");
        QTest::addColumn<std::optional<QString>>("chosen");
        QTest::addColumn<std::optional<QString>>("automaticLabel");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<std::optional<QString>>("systemName");
        const std::optional<QString> none;
        const QList<MediaOption> windows{mic("default", "Default - Headset"),
                                         mic("communications", "Communications - Headset"),
                                         mic("hs", "Headset"), mic("cam", "Webcam mic")};
        QTest::newRow("pseudo-devices left out")
            << windows << std::optional<QString>("communications") << none
            << std::optional<QString>("Headset") << QStringList{"hs", "cam"} << none;
        QTest::newRow("chosen pseudo-device stays")
            << windows << std::optional<QString>("hs") << std::optional<QString>("default")
            << std::optional<QString>("Headset") << QStringList{"default", "hs", "cam"} << none;
        QTest::newRow("only pseudo-devices")
            << QList<MediaOption>{mic("default", "Default - A"), mic("communications", "B")} << none
            << none << none << QStringList{} << none;
        QTest::newRow("only pseudo-devices, one chosen")
            << QList<MediaOption>{mic("default", "Default - A"), mic("communications", "B")}
            << std::optional<QString>("default") << std::optional<QString>("communications")
            << std::optional<QString>("A") << QStringList{"communications"} << none;
        QTest::newRow("automatic device not listed")
            << windows << std::optional<QString>("gone") << std::optional<QString>("hs") << none
            << QStringList{"hs", "cam"} << none;
        QTest::newRow("ids compared exactly")
            << QList<MediaOption>{mic("Default", "Upper"), mic("default ", "Blank")}
            << std::optional<QString>("Default") << none << std::optional<QString>("Upper")
            << QStringList{"Default", "default "} << none;
        // As the call page lists them here: the default under a bare name,
        // which the sound server's name for its default device fills in.
        const QList<MediaOption> here{mic("default", "Default"), mic("hs", "Headset"),
                                      mic("desk", "Desk Mic")};
        QTest::newRow("bare default named by the sound server")
            << here << std::optional<QString>("default") << none
            << std::optional<QString>("Desk Mic") << QStringList{"hs", "desk"}
            << std::optional<QString>("Desk Mic");
        QTest::newRow("bare default, the server's device not listed")
            << here << std::optional<QString>("default") << none
            << std::optional<QString>("Default") << QStringList{"hs", "desk"}
            << std::optional<QString>("Gone");
        QTest::newRow("bare default, no name from the server")
            << here << std::optional<QString>("default") << none
            << std::optional<QString>("Default") << QStringList{"hs", "desk"} << none;
        QTest::newRow("a named default keeps its own name")
            << windows << std::optional<QString>("default") << none
            << std::optional<QString>("Headset") << QStringList{"hs", "cam"}
            << std::optional<QString>("Webcam mic");
        QTest::newRow("nothing") << QList<MediaOption>{} << std::optional<QString>("x") << none
                                 << none << QStringList{} << none;
    }
    void choices() {
        QFETCH(std::optional<QString>, systemName);
        QFETCH(QList<MediaOption>, options);
        QFETCH(std::optional<QString>, automatic);
        QFETCH(std::optional<QString>, chosen);
        QFETCH(std::optional<QString>, automaticLabel);
        QFETCH(QStringList, listed);
        const DeviceChoices menu = deviceChoices(options, automatic, chosen, systemName);
        QCOMPARE(menu.automaticLabel, automaticLabel);
        QCOMPARE(ids(menu.options), listed);
    }

    // What the call uses: the chosen device while it is connected, else the
    // automatic one it falls back to.
    void deviceInUse_data() {
        QTest::addColumn<std::optional<QString>>("chosen");
        QTest::addColumn<bool>("automaticInUse");
        QTest::addColumn<bool>("chosenGone");
        QTest::newRow("nothing chosen") << std::optional<QString>() << true << false;
        QTest::newRow("chosen and connected") << std::optional<QString>("hs") << false << false;
        QTest::newRow("chosen, gone") << std::optional<QString>("usb") << true << true;
        QTest::newRow("the system's pseudo-device chosen")
            << std::optional<QString>("default") << false << false;
    }
    void deviceInUse() {
        QFETCH(std::optional<QString>, chosen);
        QFETCH(bool, automaticInUse);
        QFETCH(bool, chosenGone);
        const QList<MediaOption> options{MediaOption("default", "Default", "audioinput"),
                                         MediaOption("hs", "Headset", "audioinput")};
        const DeviceChoices menu = deviceChoices(options, QStringLiteral("default"), chosen);
        QCOMPARE(menu.automaticInUse, automaticInUse);
        QCOMPARE(menu.chosenGone, chosenGone);
    }

    // The join sequence through the interface, with arguments made for the call
    // only: an engine reads them after its first wait.
    void joinSequenceThroughTheFactory() {
        test::TestClock clock;
        test::FakeVoiceEngine* made = nullptr;
        const VoiceEngineFactory factory = [&]() -> std::unique_ptr<VoiceEngine> {
            auto engine = std::make_unique<test::FakeVoiceEngine>(clock);
            made = engine.get();
            return engine;
        };
        std::unique_ptr<VoiceEngine> engine = factory();
        QVERIFY(engine && made);

        // Before connecting the microphone and camera stay off.
        QCOMPARE(test::await(engine->setMic(true)), false);
        QCOMPARE(test::await(engine->setCamera(true)), false);

        int changes = 0;
        engine->onChanged = [&] { ++changes; };
        auto prepared = engine->prepareDevices(std::nullopt, QStringLiteral("hs"),
                                               QString::fromUtf8("speakers ") + "1");
        auto connected = engine->connect(QStringLiteral("wss://media.example/") + "rtc",
                                         QString(QStringLiteral("tok") + QStringLiteral("en")));
        clock.advance(10);
        test::await(prepared);
        test::await(connected);
        QCOMPARE(made->log,
                 (QStringList{"devices - hs speakers 1", "connect wss://media.example/rtc token"}));
        QCOMPARE(changes, 1);
        QCOMPARE(engine->peers.size(), 1);
        QCOMPARE(engine->peers.find("zulip-1")->userId, std::optional<qint64>(1));

        auto mic = engine->setMic(true);
        clock.advance(10);
        QVERIFY(test::await(mic));
        QVERIFY(engine->micOn());
        QVERIFY(!engine->peers.find("zulip-1")->muted);

        test::await(engine->disconnect());
        engine->dispose();
        QVERIFY(made->disposed && engine->peers.isEmpty() && !engine->micOn());
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestVoiceEngine)

}  // namespace test_voice_engine

#include "test_voice_engine.moc"
