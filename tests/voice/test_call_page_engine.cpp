// The call-page engine through the host's real end of the channel, its real
// call window and the bundled call page, with Chromium's fake media devices.
#include "call_program.h"
#include "data/errors.h"
#include "media/call_scheme.h"
#include "support/await.h"
#include "support/fake_media_browser.h"
#include "support/log_lines.h"
#include "support/refusing_server.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "voice/web_view_engine.h"

#include <QApplication>
#include <QTest>

namespace test_call_page_engine {

using namespace zendrel;
using namespace zendrel::test;

namespace {

constexpr int kGuardMs = 60000;

}  // namespace

class TestCallPageEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listsDevicesThenClosesTheWindow() {
        CallProgram p;
        auto engine = std::make_unique<WebViewVoiceEngine>(*p.shell, p.clock, p.shared);
        for (const QString& kind : {QStringLiteral("audioinput"), QStringLiteral("videoinput")}) {
            const QList<MediaOption> list = await(engine->devices(kind), kGuardMs);
            QVERIFY2(!list.isEmpty(), qPrintable(kind));
            for (const MediaOption& o : list) {
                QVERIFY(!o.id().isEmpty() && !o.label().isEmpty());
                QCOMPARE(o.kind(), kind);
            }
        }
        QVERIFY(p.host->callHost() && p.host->callHost()->Loaded());
        // The listing engine was the window's only user.
        engine->dispose();
        QVERIFY(waitFor([&] { return !p.host->callHost(); }, kGuardMs));
    }

    void refusedJoinLeavesAndTheMicStaysOff() {
        RefusingServer server;
        CallProgram p;
        WebViewVoiceEngine engine(*p.shell, p.clock, p.shared);
        QStringList ended;
        engine.onEnded = [&](const QString& t) { ended << t; };
        await(engine.prepareDevices(std::nullopt, std::nullopt, std::nullopt));
        const QString url = QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort());
        QString error;
        try {
            await(engine.connect(url, QStringLiteral("tok")), kGuardMs);
        } catch (const Failure& e) {
            error = e.message();
        }
        QVERIFY2(error.startsWith(QStringLiteral("Couldn't join the call: ")), qPrintable(error));
        QVERIFY(server.requests > 0);
        QVERIFY(!engine.joined());
        QVERIFY(engine.peers.isEmpty());
        // Not in a call: the microphone neither opens nor closes, and no state comes.
        QCOMPARE(await(engine.setMic(true), kGuardMs), false);
        QVERIFY(!engine.micOn());
        QCOMPARE(await(engine.setMic(false), kGuardMs), false);
        // The page took the leave that followed the failure: a second join
        // meets the same refusal, not a page still busy with the first.
        error.clear();
        try {
            await(engine.connect(url, QStringLiteral("tok")), kGuardMs);
        } catch (const Failure& e) {
            error = e.message();
        }
        QVERIFY2(error.startsWith(QStringLiteral("Couldn't join the call: ")), qPrintable(error));
        QVERIFY(ended.isEmpty());
        QVERIFY(engine.peers.isEmpty());
        engine.dispose();
        drain();
    }
};

int runTest(int argc, char** argv) {
    zendrel::test::useFakeMediaBrowser();
    PrepareCallBrowser();
    QApplication app(argc, argv);
    TestCallPageEngine test;
    return QTest::qExec(&test, argc, argv);
}

ZENDREL_TEST_OWN_MAIN(runTest)

}  // namespace test_call_page_engine

#include "test_call_page_engine.moc"
