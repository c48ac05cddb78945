// Real calls end to end: call-page engines, each through the host's real call
// window and the bundled page with Chromium's fake devices (its microphone
// beeps), meeting in the loopback call room.
#include "data/errors.h"
#include "engine/texture_registrar.h"
#include "media/call_parts.h"
#include "media/call_scheme.h"
#include "media/call_window.h"
#include "native/desktop_shell.h"
#include "shell/host_shell.h"
#include "shell/win32_window.h"
#include "support/await.h"
#include "support/call_room_double.h"
#include "support/fake_media_browser.h"
#include "support/log_lines.h"
#include "support/virtual_clock.h"
#include "voice/web_view_engine.h"

#include <QApplication>
#include <QTest>
#include <QWebEnginePage>

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Guards against a hung call only; joining takes a second or two.
constexpr int kGuardMs = 30000;

const QString kRoom = QStringLiteral("zendrel-gaming-network-lounge");
const QString kDuplicate =
    QStringLiteral("You joined this call from another device, so it ended here.");
const QString kDropped = QStringLiteral("The call dropped.");

// One member's program: its two ends in one process with the real call parts,
// and the call-page engine on them.
struct Member {
    TestClock clock;
    MessengerPair pair;
    TextureTable textures;
    Win32Window window;
    std::unique_ptr<HostShell> host;
    std::unique_ptr<WindowsShell> shell;
    std::shared_ptr<CallPageShared> shared = std::make_shared<CallPageShared>();
    std::unique_ptr<WebViewVoiceEngine> engine;
    QStringList ended;

    Member() {
        window.Open(QStringLiteral("Zendrel"), QPoint(0, 0), QSize(800, 600));
        HostShellSetup setup;
        setup.clock = &clock;
        setup.dataPath = QStringLiteral(DATA_DIR);
        AddCallParts(setup.parts);
        host = std::make_unique<HostShell>(pair.host(), &window, &textures, std::move(setup));
        shell = std::make_unique<WindowsShell>(pair.client());
        shared->textures = &textures;
        engine = std::make_unique<WebViewVoiceEngine>(*shell, clock, shared);
        engine->onEnded = [this](const QString& text) { ended << text; };
    }
    ~Member() {
        engine->dispose();
        engine.reset();
        shell.reset();
        host.reset();
        drain();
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
        auto* call = dynamic_cast<WebCallHost*>(host->callHost());
        if (!call) return QStringLiteral("no call host");
        QString out;
        bool done = false;
        call->page()->runJavaScript(script, [&](const QVariant& v) {
            out = v.toString();
            done = true;
        });
        waitFor([&] { return done; }, kGuardMs);
        return out;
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

}  // namespace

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

        QVERIFY(await(ada.engine->setMic(true), kGuardMs));
        QVERIFY(until([&] { return bo.hears("zulip-1"); }, {&ada, &bo}));
        QVERIFY(!bo.engine->peers.find(QStringLiteral("zulip-1"))->muted);
        QVERIFY(!ada.hears("zulip-2"));
        // The sound itself came through the room.
        QVERIFY(until([&] { return bo.received(QStringLiteral("audio")) > 1000; }, {&ada, &bo}));

        QCOMPARE(await(ada.engine->setMic(false), kGuardMs), false);
        QVERIFY(until([&] { return !bo.hears("zulip-1"); }, {&ada, &bo}));
        QVERIFY(until([&] { return bo.engine->peers.find(QStringLiteral("zulip-1"))->muted; },
                      {&ada, &bo}));

        await(ada.engine->disconnect(), kGuardMs);
        QVERIFY(until([&] { return !bo.sees("zulip-1"); }, {&ada, &bo}));
        QCOMPARE(bo.engine->peers.size(), 1);
        QVERIFY(bo.engine->joined());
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

int main(int argc, char** argv) {
    zendrel::test::useFakeMediaBrowser();
    PrepareCallBrowser();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestCallRoom test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_call_room.moc"
