/*
 * Tests the program from start to end: where the first window goes, which arguments the client
 * gets, how a second copy hands over to the running one, and how MainWindow brings up the engine,
 * the host's shell and the view and takes them down. The single-instance tests put several copies
 * in one process, sharing a temporary folder for the lock file and the socket. Most window tests
 * load a fake client, which can be asked to call back into the host. Replies, messages and first
 * frames need the event loop, so settle() or a wait comes before the checks on them.
 */
#include "shell/host_entry.h"
#include "shell/host_shell.h"
#include "shell/main_window.h"
#include "shell/single_instance.h"
#include "support/await.h"
#include "support/test_main.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace test_host_entry {

using namespace zendrel;
using namespace zendrel::test;

namespace {

EngineProject fakeProject() {
    return EngineProject{QStringLiteral(FAKE_DATA), {}};
}

// Asks the fake client to call the host on "zendrel/native" and answers what it heard.
QString clientCallsHost(Engine& engine, const QString& method) {
    MethodChannel channel(engine.messenger(), QStringLiteral("fake/app"));
    QString heard;
    // heard is captured by reference, so settle() must let the reply in before it goes out of
    // scope; with no reply the answer stays empty, unlike the expected ones, which all hold a
    // colon.
    channel.invokeMethod(QStringLiteral("callHost"), QVariantMap{{"method", method}},
                         [&](const MethodResponse& r) { heard = r.value.toString(); });
    settle();
    return heard;
}

}  // namespace

// Qt Test runs the slots in the order they are declared, so new tests go above
// closingWhileQuittingTearsDown, which has to stay last.
class TestHostEntry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The window is expected centred in the work area: (1920 - 1280) / 2 = 320 and (1040 - 820) /
    // 2 = 110 in the first row.
    void geometry_data() {
        QTest::addColumn<QRect>("workArea");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QRect>("window");
        QTest::newRow("full hd") << QRect(0, 0, 1920, 1040) << 96 << QRect(320, 110, 1280, 820);
        // The work area is in physical pixels, the result in logical ones. At scale 1.5 the window
        // takes 1920 by 1230, which leaves 320 at the left and 85 at the top; divided by 1.5 and
        // cut, 213 and 56.
        QTest::newRow("150 percent") << QRect(0, 0, 2560, 1400) << 144 << QRect(213, 56, 1280, 820);
        QTest::newRow("dpi read as 0")
            << QRect(0, 0, 1920, 1040) << 0 << QRect(320, 110, 1280, 820);
        QTest::newRow("just above the floor")
            << QRect(0, 0, 500, 560) << 96 << QRect(10, 10, 480, 540);
        // Centring would give -40 and -20; the window keeps its least size and starts at the
        // corner instead.
        QTest::newRow("below the floor") << QRect(0, 0, 400, 500) << 96 << QRect(0, 0, 480, 540);
        QTest::newRow("taskbar on the left")
            << QRect(60, 0, 1860, 1040) << 96 << QRect(350, 110, 1280, 820);
        QTest::newRow("taskbar on top")
            << QRect(0, 40, 1920, 1040) << 96 << QRect(320, 150, 1280, 820);
        // 101 + 320 = 421, and 421 / 1.5 = 280.67: cut to 280, where rounding would give 281.
        QTest::newRow("left edge truncated")
            << QRect(101, 0, 2560, 1400) << 144 << QRect(280, 56, 1280, 820);
        // Centring gives -1920 + 320 = -1600, but the left edge is held at 0.
        QTest::newRow("left of the desktop")
            << QRect(-1920, 0, 1920, 1040) << 96 << QRect(0, 110, 1280, 820);
    }
    void geometry() {
        QFETCH(QRect, workArea);
        QFETCH(int, dpi);
        QFETCH(QRect, window);
        QCOMPARE(InitialWindowGeometry(workArea, dpi), window);
    }

    void clientArgumentsKeepTheirPlaces() {
        char program[] = "zendrel";
        char flag[] = "--minimized";
        // These bytes occur in no UTF-8 text. The argument becomes an empty string and is not
        // dropped, so the ones after it keep their index.
        char invalid[] = "\xff\xfe";
        char accented[] = "caf\xc3\xa9";
        char* argv[] = {program, flag, invalid, accented};
        QCOMPARE(ClientArguments(4, argv), (QStringList{QStringLiteral("--minimized"), QString(),
                                                        QStringLiteral("caf\u00e9")}));
        QCOMPARE(ClientArguments(1, argv), QStringList());
    }

    void secondCopyAsksTheFirstToShow() {
        QTemporaryDir dir;
        SingleInstance first(QLatin1String(kAppId), dir.path());
        QVERIFY(first.acquire());
        QSignalSpy shown(&first, &SingleInstance::showRequested);

        SingleInstance second(QLatin1String(kAppId), dir.path());
        QVERIFY(!second.acquire());
        QVERIFY(second.askToShow());
        // The first copy lives in this same thread and hears the message while wait() runs the
        // event loop; wait() wants a signal that comes after it began.
        QVERIFY(shown.wait(10000));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(second.showMessage(),
                 QByteArray("ZendrelNative.Show:com.brisko-industries.kvx\n"));
    }

    void theLockGoesWithTheCopy() {
        QTemporaryDir dir;
        auto first = std::make_unique<SingleInstance>(QLatin1String(kAppId), dir.path());
        QVERIFY(first->acquire());
        first.reset();
        // The lock file stays behind; the lock on it does not.
        QVERIFY(QFile::exists(dir.path() +
                              QStringLiteral("/ZendrelNative:com.brisko-industries.kvx.lock")));
        SingleInstance next(QLatin1String(kAppId), dir.path());
        QVERIFY(next.acquire());
        QSignalSpy shown(&next, &SingleInstance::showRequested);
        SingleInstance later(QLatin1String(kAppId), dir.path());
        QVERIFY(!later.acquire());
        QVERIFY(later.askToShow());
        QVERIFY(shown.wait(10000));
    }

    void staleSocketFileIsReplaced() {
        QTemporaryDir dir;
        SingleInstance probe(QLatin1String(kAppId), dir.path());
        // A plain file stands in for the socket a crashed copy leaves behind. A local socket
        // cannot be bound to a name that exists, so acquire() has to clear it.
        QFile stale(probe.socketPath());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        QVERIFY(probe.acquire());
        QSignalSpy shown(&probe, &SingleInstance::showRequested);
        SingleInstance later(QLatin1String(kAppId), dir.path());
        QVERIFY(later.askToShow());
        QVERIFY(shown.wait(10000));
    }

    void nobodyListeningYet() {
        QTemporaryDir dir;
        SingleInstance later(QLatin1String(kAppId), dir.path());
        QVERIFY(!later.askToShow());
    }

    void onlyTheShowMessageCounts() {
        QTemporaryDir dir;
        SingleInstance first(QLatin1String(kAppId), dir.path());
        QVERIFY(first.acquire());
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        // In turn: no prefix, the right prefix with another program's name, and a line far longer
        // than the message.
        for (const QByteArray& junk :
             {QByteArray("show\n"), QByteArray("ZendrelNative.Show:other.app\n"),
              QByteArray(4096, 'x') + '\n'}) {
            QLocalSocket socket;
            socket.connectToServer(first.socketPath());
            QVERIFY(socket.waitForConnected(5000));
            socket.write(junk);
            // waitForBytesWritten() also answers false when nothing is left to send, so an empty
            // buffer counts as written.
            QVERIFY(socket.waitForBytesWritten(5000) || socket.bytesToWrite() == 0);
            socket.disconnectFromServer();
        }
        // The real one, last: it must still get through, and alone.
        SingleInstance later(QLatin1String(kAppId), dir.path());
        QVERIFY(later.askToShow());
        QVERIFY(shown.wait(10000));
        QCOMPARE(shown.size(), 1);
        // A second real ask is the barrier: the junk came before it, so had
        // any of it counted, that would show by the time this one does.
        SingleInstance again(QLatin1String(kAppId), dir.path());
        QVERIFY(again.askToShow());
        QVERIFY(waitFor([&] { return shown.size() >= 2; }));
        QCOMPARE(shown.size(), 2);
    }

    void unusableFolderStillRuns() {
        // With no usable folder there can be no lock, and acquire() still answers true: the
        // program runs without the check for another copy.
        SingleInstance first(QLatin1String(kAppId), QStringLiteral("/nonexistent/zendrel-test"));
        QVERIFY(first.acquire());
        SingleInstance none(QLatin1String(kAppId), QString{});
        QVERIFY(none.acquire());
    }

    void windowShowsAfterTheFirstFrame() {
        MainWindow window(fakeProject());
        QVERIFY(window.Open(QStringLiteral("Zendrel"), QPoint(10, 20), QSize(800, 600)));
        QVERIFY(window.IsOpen());
        // Open() returns with the window still hidden; the client's first frame, which comes while
        // settle() runs, shows it.
        QVERIFY(!window.isVisible());
        settle();
        QVERIFY(window.isVisible());
        QCOMPARE(window.windowTitle(), QStringLiteral("Zendrel"));
        QCOMPARE(window.size(), QSize(800, 600));
        QCOMPARE(window.minimumSize(), QSize(480, 540));

        QWidget* view = window.findChild<QWidget*>(QStringLiteral("fake-root"));
        QVERIFY(view);
        QCOMPARE(view, window.engine()->view());
        QVERIFY(view->isVisible());
        // Inside the frameless window's resize bands.
        QCOMPARE(view->geometry(), window.rect().adjusted(5, 5, -5, -5));
        window.resize(900, 700);
        // 900 - 10 by 700 - 10. Checked without running the event loop, so the view has to follow
        // within resize().
        QCOMPARE(view->geometry(), QRect(5, 5, 890, 690));
        QVERIFY(window.textureRegistrar());
    }

    void theHostAnswersOnTheNativeChannel() {
        MainWindow window(fakeProject());
        QVERIFY(window.Open(QStringLiteral("Zendrel"), QPoint(0, 0), QSize(600, 600)));
        QVERIFY(window.shell());
        QCOMPARE(clientCallsHost(*window.engine(), QStringLiteral("status")),
                 QStringLiteral("Success:"));
        QCOMPARE(clientCallsHost(*window.engine(), QStringLiteral("overlayScale")),
                 QStringLiteral("Success:1"));
        // Method names are matched by case, so this is not "status".
        QCOMPARE(clientCallsHost(*window.engine(), QStringLiteral("Status")),
                 QStringLiteral("NotImplemented:"));
    }

    // "quit" from the client: the window, the host's end and the engine go
    // once the call has returned, not from inside it.
    void quitFromTheClientTearsDown() {
        MainWindow window(fakeProject());
        QVERIFY(window.Open(QStringLiteral("Zendrel"), QPoint(0, 0), QSize(600, 600)));
        settle();
        // The QPointer turns null when the view is deleted, which shows that it is gone and not
        // just hidden.
        QPointer<QWidget> view = window.engine()->view();
        MethodChannel channel(window.engine()->messenger(), QStringLiteral("fake/app"));
        channel.invokeMethod(QStringLiteral("callHost"), QVariantMap{{"method", "quit"}});
        QTRY_VERIFY(!window.IsOpen());
        QVERIFY(!window.shell());
        QVERIFY(!window.engine());
        QVERIFY(view.isNull());
    }

    // Without a tray to hide in, closing asks the client to quit first.
    void closingAsksTheClientFirst() {
        MainWindow window(fakeProject());
        QVERIFY(window.Open(QStringLiteral("Zendrel"), QPoint(0, 0), QSize(600, 600)));
        settle();
        window.close();
        QVERIFY(window.IsOpen());
        QVERIFY(window.shell()->quitting());
    }

    void openingAgainReplacesTheEngine() {
        MainWindow window(fakeProject());
        QVERIFY(window.Open(QStringLiteral("Zendrel"), QPoint(0, 0), QSize(600, 600)));
        QPointer<QWidget> first = window.engine()->view();
        QVERIFY(window.Open(QStringLiteral("Zendrel"), QPoint(0, 0), QSize(600, 600)));
        // The old view is gone when Open() returns, with no event loop run by the test in between.
        QVERIFY(first.isNull());
        QVERIFY(window.engine()->view());
    }

    void windowWithoutClientDoesNotOpen() {
        QTemporaryDir dir;
        MainWindow window(EngineProject{dir.path(), {}});
        QVERIFY(!window.Open(QStringLiteral("Zendrel"), QPoint(0, 0), QSize(600, 600)));
        QVERIFY(window.startError().contains(QStringLiteral("missing")));
        QVERIFY(!window.engine());
        settle();
        QVERIFY(!window.isVisible());
    }

    // The host's end goes first, while the engine it talks through is there;
    // the loop ends. (The only test that ends a loop through the
    // application, and the last: later loops of this process would end at once.)
    void closingWhileQuittingTearsDown() {
        MainWindow window(fakeProject());
        QVERIFY(window.Open(QStringLiteral("Zendrel"), QPoint(0, 0), QSize(600, 600)));
        window.SetQuitWithWindow(true);
        settle();
        QPointer<QWidget> view = window.engine()->view();
        // Puts the shell in the state of quitting so that the close below goes through; without it
        // close() would be refused, as in closingAsksTheClientFirst.
        window.shell()->RequestQuit();

        QEventLoop loop;
        // Queued so that close() runs inside loop.exec(): ending a loop before it has begun would
        // have no effect, and exec() would then wait on.
        QMetaObject::invokeMethod(
            &window, [&] { window.close(); }, Qt::QueuedConnection);
        QCOMPARE(loop.exec(), 0);
        QVERIFY(!window.IsOpen());
        QVERIFY(!window.isVisible());
        QVERIFY(!window.shell());
        QVERIFY(!window.engine());
        QVERIFY(!window.textureRegistrar());
        QVERIFY(view.isNull());
    }
};

ZENDREL_TEST_MAIN(TestHostEntry)

}  // namespace test_host_entry

#include "test_host_entry.moc"
