// The call page in its hidden browser, for real: the bundled page from the
// data folder, Chromium's fake media devices, the buffer socket on loopback.
// The page runs in the test's own process, to be looked into; the program's
// runs in a browser program of its own (test_call_browser).
#include <unistd.h>
#include "engine/texture_registrar.h"
#include "media/call_media.h"
#include "media/call_page.h"
#include "media/call_scheme.h"
#include "media/call_window.h"
#include "support/await.h"
#include "support/fake_media_browser.h"
#include "support/refusing_server.h"
#include "support/test_main.h"
#include "x_display.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWebEnginePage>

#include <csignal>
#include <memory>

namespace test_call_window {

using namespace zendrel;
using zendrel::test::drain;
using zendrel::test::RefusingServer;
using zendrel::test::waitFor;

namespace {

constexpr int kGuardMs = 60000;

QString pageFolder() {
    return QStringLiteral(DATA_DIR "/assets/call");
}

// A host with what it hands on recorded.
struct Rig {
    QStringList messages;
    QStringList lines;
    QList<bool> running;
    std::unique_ptr<WebCallHost> host;

    Rig() {
        host = std::make_unique<WebCallHost>(InProcessCallBrowsers(pageFolder(), QString()),
                                             [this](const QString& m) { messages.append(m); });
        host->SetControlSink([this](const QString& line) { lines.append(line); });
        host->SetPageSink([this](bool r) { running.append(r); });
    }

    // The page while there is one.
    WebCallPage* page() const { return dynamic_cast<WebCallPage*>(host->browser()); }
    qint64 renderer() const { return page() ? page()->RendererProcessId() : 0; }

    // Opens and waits for the answer.
    QPair<bool, QString> open() { return zendrel::test::openAndWait(*host, kGuardMs); }

    // The result event of a request id, once it has come.
    std::optional<QJsonObject> result(int id) const {
        for (const QString& m : messages) {
            const QJsonObject o = QJsonDocument::fromJson(m.toUtf8()).object();
            if (o.value(QLatin1String("ev")) == QLatin1String("result") &&
                o.value(QLatin1String("id")).toInt() == id)
                return o;
        }
        return std::nullopt;
    }
    QJsonObject awaitResult(int id) {
        waitFor([&] { return result(id).has_value(); }, kGuardMs);
        return result(id).value_or(QJsonObject());
    }

    QVariant js(const QString& script) {
        QVariant value;
        bool done = false;
        page()->page()->runJavaScript(script, [&](const QVariant& v) {
            value = v;
            done = true;
        });
        waitFor([&] { return done; }, kGuardMs);
        return value;
    }
};

}  // namespace

class TestCallWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void servesOnlyTheFolder_data();
    void servesOnlyTheFolder();
    void opensAndAnswersEveryWaitingOpen();
    void postsBeforeLoadArriveInOrderAndTheNewestHundredStay();
    void pageTextsAndLinesGoTheirWays();
    void staysOnItsOrigin();
    void rendererDeathReportsCrashedAndLetsGoOfTheMedia();
    void closeAnswersWaitingOpensAndDropsQueue();
    void asRootWithTheSandboxOnItRefusesToStart();
    void refusedJoinGivesAClearErrorAndLeavesNothingRunning();
    void devicesComeFromTheFakeDevices();
    void videoFrameOfThePageReachesTheTexture();
    void sharedWindowReachesThePagesCanvas();
};

void TestCallWindow::servesOnlyTheFolder_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("served");
    QTest::newRow("page") << "zendrel-call://call/call.html" << true;
    QTest::newRow("script") << "zendrel-call://call/call.js" << true;
    QTest::newRow("folder itself") << "zendrel-call://call/" << false;
    QTest::newRow("missing") << "zendrel-call://call/nope.html" << false;
    QTest::newRow("dot-dot back in") << "zendrel-call://call/../call/call.html" << true;
    QTest::newRow("dot-dot out") << "zendrel-call://call/../images/zendrel_logo.svg" << false;
    QTest::newRow("encoded dot-dot") << "zendrel-call://call/%2e%2e/%2e%2e/CMakeCache.txt" << false;
    QTest::newRow("other host") << "zendrel-call://evil/call.html" << false;
    QTest::newRow("other scheme") << "https://call/call.html" << false;
}

void TestCallWindow::servesOnlyTheFolder() {
    QFETCH(QString, address);
    QFETCH(bool, served);
    const QString file = CallFolderHandler::FileFor(pageFolder(), QUrl(address));
    QCOMPARE(!file.isEmpty(), served);
}

void TestCallWindow::opensAndAnswersEveryWaitingOpen() {
    Rig rig;
    QList<QPair<bool, QString>> answers;
    rig.host->Open([&](bool ok, const QString& t) { answers.append({ok, t}); });
    rig.host->Open([&](bool ok, const QString& t) { answers.append({ok, t}); });
    QVERIFY(rig.host->Starting());
    QVERIFY(waitFor([&] { return answers.size() == 2; }, kGuardMs));
    QCOMPARE(answers[0], qMakePair(true, QString()));
    QCOMPARE(answers[1], qMakePair(true, QString()));
    QVERIFY(rig.host->Loaded());
    QCOMPARE(rig.running, QList<bool>{true});
    // Loaded: answered at once.
    bool now = false;
    rig.host->Open([&](bool ok, const QString&) { now = ok; });
    QVERIFY(now);
}

void TestCallWindow::postsBeforeLoadArriveInOrderAndTheNewestHundredStay() {
    Rig rig;
    for (int id = 1; id <= 101; ++id)
        rig.host->Post(QStringLiteral("{\"cmd\":\"speaker\",\"mode\":\"off\",\"id\":%1}").arg(id));
    // A line for a page that is not there is dropped, never queued.
    rig.host->Post(QStringLiteral("#nomic 1 fail x"));
    QCOMPARE(rig.host->QueuedPosts(), 100);
    QCOMPARE(rig.open(), qMakePair(true, QString()));
    QVERIFY(waitFor([&] { return rig.result(101).has_value(); }, kGuardMs));
    QVERIFY(!rig.result(1).has_value());
    QList<int> order;
    for (const QString& m : rig.messages) {
        const QJsonObject o = QJsonDocument::fromJson(m.toUtf8()).object();
        if (o.value(QLatin1String("ev")) == QLatin1String("result"))
            order.append(o.value(QLatin1String("id")).toInt());
    }
    QCOMPARE(order.size(), 100);
    for (int i = 0; i < 100; ++i) QCOMPARE(order[i], i + 2);
    QCOMPARE(rig.host->QueuedPosts(), 0);
}

void TestCallWindow::pageTextsAndLinesGoTheirWays() {
    Rig rig;
    QCOMPARE(rig.open(), qMakePair(true, QString()));
    // Over the channel and over the socket; texts unchanged, the empty one too.
    rig.js(
        QStringLiteral("zendrelCall.transport.post('#f 1 2 0 4 4');"
                       "zendrelCall.transport.post('');"
                       "zendrelCall.transport.post('{\"ev\":\"x\"}');"
                       "zendrelCall.transport.control('#buf 5 64');"));
    QVERIFY(waitFor([&] { return rig.lines.size() == 2 && rig.messages.size() >= 2; }, kGuardMs));
    // The two roads keep their own order only.
    QStringList lines = rig.lines;
    lines.sort();
    QCOMPARE(lines, (QStringList{QStringLiteral("#buf 5 64"), QStringLiteral("#f 1 2 0 4 4")}));
    QVERIFY(rig.messages.contains(QString()));
    QVERIFY(rig.messages.contains(QStringLiteral("{\"ev\":\"x\"}")));
    for (const QString& m : rig.messages) QVERIFY(!m.startsWith(QLatin1Char('#')));
    // Without a control sink, lines are dropped, not handed to the client.
    rig.host->SetControlSink(nullptr);
    rig.js(QStringLiteral("zendrelCall.transport.post('#mic off')"));
    drain();
    for (const QString& m : rig.messages) QVERIFY(!m.startsWith(QLatin1Char('#')));
}

void TestCallWindow::staysOnItsOrigin() {
    Rig rig;
    QCOMPARE(rig.open(), qMakePair(true, QString()));
    rig.js(QStringLiteral("location.href = 'https://example.com/call.html'"));
    QCOMPARE(
        rig.js(QStringLiteral("String(window.open('zendrel-call://call/call.html'))")).toString(),
        QStringLiteral("null"));
    drain();
    QCOMPARE(rig.page()->page()->url(), CallPageUrl());
    QVERIFY(rig.host->Loaded());
    // Still the same page, still answering.
    rig.host->Post(QStringLiteral("{\"cmd\":\"shareStop\",\"id\":7}"));
    QCOMPARE(rig.awaitResult(7).value(QLatin1String("ok")).toBool(), true);
}

void TestCallWindow::rendererDeathReportsCrashedAndLetsGoOfTheMedia() {
    TextureTable textures;
    QStringList events;
    CallMediaBridge media(&textures, [&](const QString& e) { events.append(e); });
    Rig rig;
    rig.host->SetControlSink([&](const QString& line) { media.HandleControlLine(line); });
    rig.host->SetPageSink([&](bool running) {
        rig.running.append(running);
        media.AttachHost(running ? rig.host.get() : nullptr);
    });
    media.AttachHost(rig.host.get());
    QCOMPARE(rig.open(), qMakePair(true, QString()));
    const int64_t key = media.OpenVideo();
    rig.js(QStringLiteral("zendrelCall.transport.control('#buf %1 1024')").arg(key));
    QVERIFY(waitFor([&] { return media.video(key)->buffered; }, kGuardMs));

    const qint64 pid = rig.renderer();
    QVERIFY(pid > 0);
    ::kill(pid_t(pid), SIGKILL);
    QVERIFY(waitFor(
        [&] { return rig.messages.contains(QStringLiteral("{\"ev\":\"crashed\",\"kind\":1}")); },
        kGuardMs));
    QVERIFY(!rig.host->Loaded());
    QCOMPARE(rig.running, (QList<bool>{true, false}));
    // The media let go of the dead page: its buffers are gone, its texture stays.
    QCOMPARE(media.host(), nullptr);
    QVERIFY(!media.video(key)->buffered);
    QVERIFY(textures.copyFrame(key, QSize()).isNull());
    // Lines meant for the dead page do not wait for the next one.
    rig.host->Post(QStringLiteral("#m 3 960"));
    QCOMPARE(rig.host->QueuedPosts(), 0);
    QCOMPARE(rig.messages.count(QStringLiteral("{\"ev\":\"crashed\",\"kind\":1}")), 1);

    // The next open starts a new page, and the media are bound to it again.
    QCOMPARE(rig.open(), qMakePair(true, QString()));
    QCOMPARE(media.host(), rig.host.get());
    QVERIFY(rig.renderer() != pid);
}

void TestCallWindow::closeAnswersWaitingOpensAndDropsQueue() {
    Rig rig;
    QList<QPair<bool, QString>> answers;
    rig.host->Post(QStringLiteral("{\"cmd\":\"leave\"}"));
    rig.host->Open([&](bool ok, const QString& t) { answers.append({ok, t}); });
    rig.host->Close();
    QCOMPARE(answers, (QList<QPair<bool, QString>>{{false, QStringLiteral("closed")}}));
    QCOMPARE(rig.host->QueuedPosts(), 0);
    QVERIFY(!rig.host->Starting());
    // And it opens again from the start.
    QCOMPARE(rig.open(), qMakePair(true, QString()));
}

void TestCallWindow::asRootWithTheSandboxOnItRefusesToStart() {
    if (geteuid() != 0) QSKIP("only root meets Chromium's refusal");
    // Chromium would end the whole program here; the call fails instead.
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    Rig rig;
    const auto answer = rig.open();
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCOMPARE(answer.first, false);
    QVERIFY2(answer.second.contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1")),
             qPrintable(answer.second));
    QVERIFY(!rig.host->Starting());
    QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), flags);
    // Once it is off, the same host opens.
    QCOMPARE(rig.open(), qMakePair(true, QString()));
}

void TestCallWindow::refusedJoinGivesAClearErrorAndLeavesNothingRunning() {
    RefusingServer server;
    Rig rig;
    QCOMPARE(rig.open(), qMakePair(true, QString()));
    const QString token =
        QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJtZSJ9.c2VjcmV0c2lnbmF0dXJl");
    const QString url = QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort());
    rig.host->Post(QJsonDocument(QJsonObject{{"cmd", "connect"},
                                             {"url", url},
                                             {"token", token},
                                             {"mic", false},
                                             {"micDevice", QJsonValue()},
                                             {"output", QJsonValue()},
                                             {"cameraDevice", QJsonValue()},
                                             {"clean", true},
                                             {"speaker", "off"},
                                             {"id", 1}})
                       .toJson(QJsonDocument::Compact));
    const QJsonObject answer = rig.awaitResult(1);
    QCOMPARE(answer.value(QLatin1String("ok")).toBool(true), false);
    const QString error = answer.value(QLatin1String("error")).toString();
    QVERIFY2(error.startsWith(QStringLiteral("Couldn't join the call: ")), qPrintable(error));
    QVERIFY(server.requests > 0);
    qInfo("the page said: %s", qPrintable(error));
    // Nothing the page sends names the token or the address.
    for (const QString& m : rig.messages) {
        QVERIFY2(!m.contains(token) && !m.contains(QStringLiteral("eyJ")), qPrintable(m));
        QVERIFY2(!m.contains(QStringLiteral("127.0.0.1")), qPrintable(m));
    }
    // No room is left: the call commands say so, and no state comes.
    rig.host->Post(QStringLiteral("{\"cmd\":\"mic\",\"on\":true,\"device\":null,\"id\":2}"));
    QCOMPARE(rig.awaitResult(2).value(QLatin1String("error")).toString(),
             QStringLiteral("You're not in a call."));
    QCOMPARE(rig.js(QStringLiteral("zendrelCall.room === null")).toBool(), true);
    for (const QString& m : rig.messages) QVERIFY(!m.contains(QStringLiteral("\"state\"")));
}

void TestCallWindow::devicesComeFromTheFakeDevices() {
    Rig rig;
    QCOMPARE(rig.open(), qMakePair(true, QString()));
    rig.host->Post(QStringLiteral("{\"cmd\":\"devices\",\"kind\":\"videoinput\",\"id\":1}"));
    const QJsonObject answer = rig.awaitResult(1);
    QVERIFY2(answer.value(QLatin1String("ok")).toBool(),
             qPrintable(QJsonDocument(answer).toJson()));
    const QJsonArray list = answer.value(QLatin1String("list")).toArray();
    QVERIFY(!list.isEmpty());
    QVERIFY(!list.first().toObject().value(QLatin1String("id")).toString().isEmpty());
}

void TestCallWindow::videoFrameOfThePageReachesTheTexture() {
    TextureTable textures;
    QStringList events;
    CallMediaBridge media(&textures, [&](const QString& e) { events.append(e); });
    Rig rig;
    rig.host->SetControlSink([&](const QString& line) { media.HandleControlLine(line); });
    media.AttachHost(rig.host.get());
    QCOMPARE(rig.open(), qMakePair(true, QString()));

    const int64_t key = media.OpenVideo();
    QVERIFY(key > 0);
    rig.host->Post(QStringLiteral("{\"cmd\":\"watch\",\"key\":%1,\"identity\":\"someone\","
                                  "\"kind\":\"camera\",\"w\":64,\"h\":64,\"fps\":30}")
                       .arg(key));
    QVERIFY(waitFor([&] { return media.video(key)->buffered; }, kGuardMs));
    QCOMPARE(media.video(key)->slot, uint64_t(64 * 64 * 4));
    // Left half red, right half blue, drawn by the page and fed as a frame.
    const QString draw =
        QStringLiteral(
            "(() => { const c = new OffscreenCanvas(128, 64); const x = c.getContext('2d');"
            " x.fillStyle = 'rgb(255,0,0)'; x.fillRect(0, 0, 64, 64);"
            " x.fillStyle = 'rgb(0,0,255)'; x.fillRect(64, 0, 64, 64);"
            " const f = zendrelCall.feeds.get(%1); return !!(f && f.buffer && f.drawFrom(c, 128, "
            "64)); })()")
            .arg(key);
    QVERIFY(waitFor([&] { return rig.js(draw).toBool(); }, kGuardMs));
    // 128 x 64 fitted into 64 x 64: 64 x 32.
    const QString size =
        QStringLiteral("{\"ev\":\"videoSize\",\"key\":%1,\"w\":64,\"h\":32}").arg(key);
    QVERIFY(waitFor([&] { return events.contains(size); }, kGuardMs));
    const QImage frame = textures.copyFrame(key, QSize());
    QCOMPARE(frame.size(), QSize(64, 32));
    QCOMPARE(QColor(frame.pixel(8, 16)), QColor(255, 0, 0));
    QCOMPARE(QColor(frame.pixel(56, 16)), QColor(0, 0, 255));
    // The host gave the slot back: the page can write into both slots again.
    QVERIFY(waitFor(
        [&] {
            return rig.js(QStringLiteral(
                              "(() => { const b = zendrelCall.feeds.get(%1).buffer;"
                              " return Atomics.load(b.u32, 0) + Atomics.load(b.u32, 1); })()")
                              .arg(key))
                       .toInt() == 0;
        },
        kGuardMs));
    QCOMPARE(events.count(size), 1);
}

void TestCallWindow::sharedWindowReachesThePagesCanvas() {
    // A display of its own for the capture alone: the browser stays off it.
    zendrel::test::XDisplay x;
    QVERIFY(x.start());
    zendrel::test::XConnection xc(x.name());
    QVERIFY(xc.ok());
    const uint32_t window = xc.createWindow(QRect(40, 40, 120, 90), 0x3080c0, true);
    xc.flush();

    TextureTable textures;
    QStringList events;
    CallMediaBridge media(&textures, [&](const QString& e) { events.append(e); });
    Rig rig;
    rig.host->SetControlSink([&](const QString& line) { media.HandleControlLine(line); });
    media.AttachHost(rig.host.get());
    QCOMPARE(rig.open(), qMakePair(true, QString()));
    // The page's share as its "shareStart" leaves it (that command wants a room).
    rig.js(QStringLiteral(
        "(() => { const canvas = document.createElement('canvas');"
        " zendrelCall.share = { fps: 30, audio: false, bitrate: 1000000, canvas,"
        " context: canvas.getContext('2d'), buffer: null, gen: -1, slot: 0, ring: null,"
        " track: null }; })()"));

    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", x.name().toLocal8Bit());
    const QString failure = media.StartShare(QStringLiteral("window:%1").arg(window), false, 0, 30);
    qputenv("DISPLAY", display);
    QCOMPARE(failure, QString());
    // The page draws the frames it is told of and gives their slots back.
    const QString look = QStringLiteral(
        "(() => { const s = zendrelCall.share; if (!s || !s.buffer) return '';"
        " const d = s.context.getImageData(60, 45, 1, 1).data;"
        " return s.canvas.width + 'x' + s.canvas.height + ' ' + d[0] + ',' + d[1] + ',' + d[2]; "
        "})()");
    QVERIFY(waitFor([&] { return rig.js(look).toString() == QStringLiteral("120x90 48,128,192"); },
                    kGuardMs));
    const int32_t gen = media.shareGeneration();
    QCOMPARE(rig.js(QStringLiteral("zendrelCall.share.gen")).toInt(), gen);
    media.StopShare();
    QVERIFY(
        waitFor([&] { return rig.js(QStringLiteral("zendrelCall.share.buffer.closed")).toBool(); },
                kGuardMs));
}

int runTest(int argc, char** argv) {
    zendrel::test::useFakeMediaBrowser();
    PrepareCallBrowser();
    QGuiApplication app(argc, argv);
    TestCallWindow test;
    return QTest::qExec(&test, argc, argv);
}

ZENDREL_TEST_OWN_MAIN(runTest)

}  // namespace test_call_window

#include "test_call_window.moc"
