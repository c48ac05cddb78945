// The client's channel client (WindowsShell) against the host's real end in
// one process, through the engine's messenger pair; and the fake host that
// the client's own tests use, held to the real host's answers.
#include "fake_host_parts.h"
#include "host_rig.h"

#include "data/errors.h"
#include "native/desktop_shell.h"
#include "support/fake_host.h"
#include "support/test_main.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>

namespace test_shell_channel {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// The host's end and the client's, as the program joins them.
struct Joined {
    // The order matters: the host takes the window's address, so the window is opened first, and
    // the host is built before the client, so whatever it posts at start finds no client and has
    // to be queued. The listener is added in the same run as the client's construction, before a
    // test can turn the event loop.
    explicit Joined(bool withParts = false, bool withCaption = false) {
        window.Open(QStringLiteral("Zendrel"), QPoint(0, 0), QSize(800, 600));
        HostShellSetup setup;
        setup.clock = &clock;
        // The parts write to log and read their answers from it, so a test steers them through
        // j.log. Without parts the host runs as on a machine that lacks them.
        if (withParts) setup.parts = fakeParts(log);
        if (withCaption) {
            // The pointer is kept beside the one in the setup so that a test can read the layout
            // the host stored. It stays null unless withCaption is set.
            caption = new ClientCaption(&window);
            setup.caption = caption;
        }
        host = std::make_unique<HostShell>(pair.host(), &window, nullptr, std::move(setup));
        client = std::make_unique<WindowsShell>(pair.client());
        events = client->news().listen([this](const HostEvent& e) { heard.append(e); });
    }
    ~Joined() {
        // The listener captures this and appends to heard, so it is cancelled before anything else
        // goes. Both ends then go before settle(), while the pair, clock, log and window they
        // refer to still exist.
        events.cancel();
        client.reset();
        host.reset();
        settle();
    }

    // Gives the arguments of the events with this name as text, in order of arrival. A list shows
    // in brackets: {"/tmp/a"} becomes "[/tmp/a]".
    QStringList heardOf(const QString& method) const {
        QStringList out;
        for (const HostEvent& e : heard) {
            if (e.method == method) out.append(hostText(e.args));
        }
        return out;
    }

    // These four are declared before host and client, which hold references or pointers to them.
    // Members are destroyed in reverse order, so keep them above.
    MessengerPair pair;
    TestClock clock;
    PartsLog log;
    Win32Window window;
    ClientCaption* caption = nullptr;
    std::unique_ptr<HostShell> host;
    std::unique_ptr<WindowsShell> client;
    Subscription events;
    QList<HostEvent> heard;
};

// One call on a bare client end of a messenger pair.
MethodResponse callOn(BinaryMessenger& clientEnd, const QString& method, const QVariant& args) {
    MethodChannel channel(clientEnd, QStringLiteral("zendrel/native"));
    // The host may call the client while the answer is awaited. Each such call gets a plain
    // success, so that it isn't left without a reply.
    channel.setMethodCallHandler(
        [](const MethodCall&, std::unique_ptr<MethodResult> r) { r->success(); });
    std::optional<MethodResponse> response;
    channel.invokeMethod(method, args, [&](const MethodResponse& r) { response = r; });
    // The answer comes through the event loop, so the wait has to keep it turning. After ten
    // seconds without one, the caller gets a default-made response.
    if (!QTest::qWaitFor([&] { return response.has_value(); }, 10000)) return {};
    return *response;
}

// A QVariantMap sorts its keys, so two maps compare equal here whatever order they were filled in.
// A value that isn't a map gives an empty list.
QStringList keysOf(const QVariant& value) {
    return value.toMap().keys();
}

}  // namespace

// Each test builds its own pair, window and host, so nothing carries over from one to the next
// except the process-wide clipboard, which its test clears. A test that changes what the real host
// answers has to keep the fake host in step, or the first test fails.
class TestShellChannel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The fake host answers every method as the real host does with its
    // facilities there: the same kind of answer, a value of the same kind,
    // maps with the same keys where the keys are fixed.
    void theFakeHostAnswersAsTheRealOne_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<bool>("sameKeys");
        const QVariant none;
        // The method's name doubles as the row's tag, so a failure names the method. Arguments
        // left out go as an invalid QVariant, the form of a call without arguments.
        const auto row = [](const QString& method, const QVariant& args = {},
                            bool sameKeys = false) {
            QTest::newRow(qPrintable(method)) << method << args << sameKeys;
        };
        // Rows can't disturb each other: each gets a new fake and a new real host, so
        // "windowClose" and "quit" may stand anywhere in the list.
        row("pending");
        row("status", none, true);
        row("frame", none, true);
        row("titleBar", QVariantMap{{"height", 32}});
        row("windowMinimize");
        row("windowMaximize");
        row("windowClose");
        row("setCloseToTray", QVariantMap{{"on", true}});
        row("setTray", QVariantMap{{"tooltip", "x"}});
        row("notify", QVariantMap{{"title", "t"}, {"body", "b"}});
        row("flash");
        // The picture's length fits its size: 32 x 32 pixels of 4 bytes are 4096 bytes.
        row("setBadge", QVariantMap{{"count", 1}, {"rgba", QByteArray(4096, 'x')}, {"size", 32}});
        row("playSound", QVariantMap{{"wav", QByteArray("RIFF")}});
        row("stopSound");
        row("overlay", QVariantMap());
        row("overlayScale");
        row("setPushToTalk", QVariantMap{{"vk", 32}});
        row("captureKey");
        row("audioEndpoints");
        row("clipboard");
        row("shareSources");
        row("shareStart", QVariantMap{{"id", "screen:1"}});
        row("shareStop");
        row("callOpen");
        row("callPost", QVariantMap{{"json", "{}"}});
        row("callClose");
        row("videoOpen");
        row("videoClose", QVariantMap{{"id", qlonglong(1)}});
        row("showWindow");
        row("quit");
        // Two names at the edge: "Status" differs from "status" just in case, and "drop" is an
        // event the host posts to the client. Both hosts must treat them alike.
        row("Status");
        row("drop");
    }
    void theFakeHostAnswersAsTheRealOne() {
        QFETCH(QString, method);
        QFETCH(QVariant, arguments);
        QFETCH(bool, sameKeys);

        MessengerPair fakePair;
        FakeHost fake(fakePair.host());
        const MethodResponse fromFake = callOn(fakePair.client(), method, arguments);

        PartsLog log;
        // Otherwise the parts hold back their answers to requests such as the share sources until
        // a test hands them over, and nobody does so here.
        log.answerAtOnce = true;
        HostShellSetup setup;
        const HostParts all = fakeParts(log);
        // Just the two call parts are given. The host meets the other methods without parts, and
        // the fake has to match those answers too.
        setup.parts.callMedia = all.callMedia;
        setup.parts.callHost = all.callHost;
        HostRig rig(std::move(setup));
        const MethodResponse fromHost = rig.call(method, arguments);
        // Without this check a call that got no answer would be compared through a default
        // response.
        QVERIFY(rig.answered);

        // Kind, type and error code are compared, not the values themselves or the error's
        // message, so the fake may answer with other contents.
        QCOMPARE(fromFake.kind, fromHost.kind);
        QCOMPARE(fromFake.value.typeId(), fromHost.value.typeId());
        QCOMPARE(fromFake.errorCode, fromHost.errorCode);
        if (sameKeys) QCOMPARE(keysOf(fromFake.value), keysOf(fromHost.value));
    }

    // ---------------------------------------------------------------- events

    void theClientFetchesWhatWasQueuedBeforeIt() {
        Joined j;
        QTRY_COMPARE(j.heardOf(QStringLiteral("log")).size(), 2);
        QCOMPARE(j.heardOf(QStringLiteral("log")),
                 (QStringList{QStringLiteral("no tray icon: closing quits"),
                              QStringLiteral("notifications: the tray's (no session bus)")}));
        // Fetching empties the host's queue; events left there could be delivered a second time.
        QCOMPARE(j.host->pendingEvents().size(), 0);
    }

    void eventsArriveInOrder() {
        Joined j;
        // The two lines from the host's start are waited for and dropped, so that indexes 0 to 2
        // below belong to the events posted here.
        QTRY_COMPARE(j.heardOf(QStringLiteral("log")).size(), 2);
        j.heard.clear();
        j.host->PostEvent(QStringLiteral("open"), QStringLiteral("chat/1"));
        j.host->HandleResume();
        j.host->PostEvent(QStringLiteral("drop"), QStringList{QStringLiteral("/tmp/a")});
        QTRY_COMPARE(j.heard.size(), 3);
        QCOMPARE(j.heard.at(0).method, QStringLiteral("open"));
        QCOMPARE(j.heard.at(0).args, QVariant(QStringLiteral("chat/1")));
        QCOMPARE(j.heard.at(1).method, QStringLiteral("resume"));
        QVERIFY(noValue(j.heard.at(1).args));
        QCOMPARE(j.heardOf(QStringLiteral("drop")), QStringList{QStringLiteral("[/tmp/a]")});
    }

    void theWindowsLookFollowsTheHost() {
        Joined j;
        QSignalSpy changed(j.client.get(), &WindowsShell::lookChanged);
        j.window.show();
        j.window.showMaximized();
        QTRY_VERIFY(j.client->look().maximized());
        j.window.showNormal();
        QTRY_VERIFY(!j.client->look().maximized());
        // One change for maximizing and one for going back. The test asks for at least two, since
        // the window system may report steps in between.
        QVERIFY(changed.size() >= 2);
        // "frame" answers the same look.
        j.window.showMaximized();
        QCOMPARE(await(j.client->customFrame()), UseCustomTitleBar());
        // No retry here: once the answer is in, the client's look must already be up to date.
        QVERIFY(j.client->look().maximized());
    }

    // ---------------------------------------------------------------- methods

    void statusThroughTheClient() {
        Joined j;
        const QVariantMap status = await(j.client->status());
        QCOMPARE(status.value("appId"), QVariant(QStringLiteral("com.brisko-industries.kvx")));
        QCOMPARE(status.value("version"), QVariant(QStringLiteral("0.2.68+28")));
        // Joined gives the host no tray, as its first log line also says.
        QCOMPARE(status.value("tray"), QVariant(false));
    }

    void theClientsTitleBarMeetsTheHostsHitTest() {
        Joined j(false, true);
        // A caption of 32 pixels with two buttons at the right of an 800-wide window.
        await(j.client->setTitleBar(32, {QRectF(700, 0, 50, 32), QRectF(750, 0, 50, 32)}, 800));
        const TitleBarLayout& layout = j.caption->layout();
        QVERIFY(layout.fromRight);
        // The first button covers x 700 to 750, so 720 hits it, while 690 lies left of both
        // buttons and drags the window.
        QCOMPARE(TitleBarHitTest(layout, QPoint(720, 10), 800, false, 96), HitClient);
        QCOMPARE(TitleBarHitTest(layout, QPoint(690, 10), 800, false, 96), HitCaption);
        // Wider before the next report: the buttons stay at the right edge.
        QCOMPARE(TitleBarHitTest(layout, QPoint(920, 10), 1000, false, 96), HitClient);
        // The layout was reported for a width of 800. At 1000 the buttons move right by 200, the
        // first to 900 to 950: 920 hits it, and 720 counts as 520 in the reported layout, which is
        // caption.
        QCOMPARE(TitleBarHitTest(layout, QPoint(720, 10), 1000, false, 96), HitCaption);
    }

    void closingAsksTheClientToQuit() {
        Joined j;
        j.window.show();
        await(j.client->setCloseToTray(false));
        // The call completes although the window stays open: with close-to-tray off, the host
        // posts "quit" and leaves the closing to the client's own quit() call.
        await(j.client->closeWindow());
        QTRY_COMPARE(j.heardOf(QStringLiteral("quit")).size(), 1);
        QVERIFY(j.window.IsOpen());
        // The client leaves its call, then quits.
        await(j.client->quit());
        QTRY_VERIFY(!j.window.IsOpen());
        // No timer may be left on the clock once the window has closed.
        QCOMPARE(j.clock.pending(), 0);
    }

    // Queries answer with a neutral value (1.0, nothing, an empty list), while starting a share or
    // opening the call page fails with a StateError, since the caller can't go on without them.
    void withoutTheHostsFacilities() {
        Joined j;
        QCOMPARE(await(j.client->overlayScale()), 1.0);
        QCOMPARE(await(j.client->captureKey()), std::nullopt);
        QCOMPARE(await(j.client->audioEndpoints()), AudioEndpoints());
        QCOMPARE(await(j.client->openVideoTexture()), std::nullopt);
        QCOMPARE(await(j.client->shareSources()), QList<ShareSource>());
        try {
            await(j.client->startShareCapture(QStringLiteral("screen:1"), false, 30, std::nullopt));
            QFAIL("a share started without call media");
        } catch (const StateError& e) {
            QCOMPARE(e.message(), QStringLiteral("the call isn't running"));
        }
        try {
            await(j.client->openCallPage());
            QFAIL("a call page opened without a call window");
        } catch (const StateError& e) {
            QCOMPARE(e.message(), QStringLiteral("could not make the call's window"));
        }
        // Commands complete.
        await(j.client->notify(QStringLiteral("7"), QStringLiteral("Ada"), QStringLiteral("hi"),
                               QStringLiteral("chat/7")));
        // The awaits need no checks: an error from the host would be thrown out of them, as with
        // the share above, and end the test.
        await(j.client->setBadge(3, QByteArray(4096, 'x')));
        await(j.client->flash());
        await(j.client->setTrayTooltip(QStringLiteral("3 unread")));
        await(j.client->hideOverlay());
        await(j.client->setPushToTalk(32));
        await(j.client->playSound(QByteArray("RIFF"), true));
        await(j.client->stopSound());
        await(j.client->postToCallPage(QStringLiteral("{}")));
        await(j.client->closeVideoTexture(1));
        await(j.client->stopShareCapture());
        await(j.client->minimize());
        // One notify() was sent, so the fallback is logged once. The line comes as an event, apart
        // from the command's answer, hence the retry.
        QTRY_COMPARE(j.heardOf(QStringLiteral("log"))
                         .count(QStringLiteral("toasts unavailable: the tray's message")),
                     1);
    }

    void withTheHostsFacilities() {
        Joined j(true);
        j.log.keyNames.insert(32, QStringLiteral("Space"));
        QCOMPARE(await(j.client->openVideoTexture()), std::optional<qint64>(7));
        await(j.client->closeVideoTexture(7));
        QCOMPARE(j.log.calls.last(), QStringLiteral("videoClose 7"));

        // The future is awaited late on purpose: it completes after a key is reported, and a key
        // reported before the host is capturing would have nobody to take it.
        auto capture = j.client->captureKey();
        QTRY_VERIFY(j.host->capturing());
        j.log.report(32, true, 0x390000);
        const std::optional<PttKey> key = await(capture);
        QVERIFY(key);
        QCOMPARE(key->vk(), 32);
        QCOMPARE(key->name(), QStringLiteral("Space"));

        auto sources = j.client->shareSources();
        // The fake stores the host's callback when the request arrives. The test must wait for it
        // before calling it, as with openAnswer below.
        QTRY_VERIFY(j.log.sourcesAnswer);
        j.log.sourcesAnswer(
            {QVariantMap{{"id", "screen:1"}, {"name", "Screen 1"}, {"screen", true}},
             QVariantMap{{"id", "window:5"},
                         {"name", "Notes"},
                         {"screen", false},
                         {"thumbnail", QByteArray("BM")}}});
        QCOMPARE(await(sources),
                 (QList<ShareSource>{
                     ShareSource(QStringLiteral("screen:1"), QStringLiteral("Screen 1"), true),
                     ShareSource(QStringLiteral("window:5"), QStringLiteral("Notes"), false,
                                 QByteArray("BM"))}));

        await(j.client->startShareCapture(QStringLiteral("window:5"), true, 30, 720));
        // The log puts the last two numbers the other way round from the call: 30, 720 there is
        // "720 30" here.
        QCOMPARE(j.log.calls.last(), QStringLiteral("shareStart window:5 audio 720 30"));
        // From here the fake refuses shares with this text, which must reach the client unchanged
        // as the error's message.
        j.log.shareFailure = QStringLiteral("the window is gone");
        try {
            await(j.client->startShareCapture(QStringLiteral("window:5"), false, 30, std::nullopt));
            QFAIL("a failing share started");
        } catch (const StateError& e) {
            QCOMPARE(e.message(), QStringLiteral("the window is gone"));
        }

        auto open = j.client->openCallPage();
        QTRY_VERIFY(j.log.openAnswer);
        j.log.openAnswer(true, QString());
        await(open);
        QStringList pageTexts;
        // Listening has to begin before the page sends, and the subscription must live until the
        // text has arrived. pageTexts is declared first, so it outlives the subscription that
        // writes to it.
        Subscription page =
            j.client->callPageMessages([&](const QString& text) { pageTexts.append(text); });
        j.log.pageMessages(QStringLiteral("{\"ev\":\"joined\"}"));
        QTRY_COMPARE(pageTexts, QStringList{QStringLiteral("{\"ev\":\"joined\"}")});

        const AudioEndpoints endpoints = await(j.client->audioEndpoints());
        QCOMPARE(endpoints.outputDefault(),
                 std::optional<AudioEndpoint>(
                     AudioEndpoint(QStringLiteral("sink-1"), QStringLiteral("Speakers"))));
        // The parts name a default output but no default input, which must come through as nothing
        // and not as an empty endpoint.
        QCOMPARE(endpoints.inputDefault(), std::nullopt);
    }

    void clipboardThroughTheClient() {
        auto* data = new QMimeData;
        data->setText(QStringLiteral("hello"));
        data->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
        // The length is 4: the hex escape ends before the P, which isn't a hex digit.
        data->setData(QStringLiteral("image/png"), QByteArray("\x89PNG", 4));
        // The clipboard takes ownership of data, so the test doesn't delete it.
        QGuiApplication::clipboard()->setMimeData(data);
        Joined j;
        const ClipboardContent content = await(j.client->clipboard());
        // The file URL comes back as a plain local path, and the PNG's bytes unchanged.
        QCOMPARE(content, ClipboardContent(true, {QStringLiteral("/tmp/a.txt")},
                                           QByteArray("\x89PNG", 4), std::nullopt));
        QGuiApplication::clipboard()->clear();
    }
};

ZENDREL_TEST_MAIN(TestShellChannel)

}  // namespace test_shell_channel

#include "test_shell_channel.moc"
