// The program as a process: under a private Xvfb, as two copies, and without
// its client library.
#include "support/await.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "support/test_main.h"
#include "x_display.h"

#include <cstdlib>
#include <memory>
#include <optional>

namespace test_host_start {

using namespace zendrel::test;

namespace {

// Generous guards against a hung child; nothing here measures time.
constexpr int kGuardMs = kXGuardMs;

// Reads the probe's report lines until one of the given event.
std::optional<QJsonObject> waitForEvent(QProcess& probe, const QString& event) {
    // The buffer belongs to Probe, which attached it to the process as a property. Bytes read past
    // the wanted line stay there, so the next call finds them first.
    QByteArray& buffer = *static_cast<QByteArray*>(probe.property("buffer").value<void*>());
    for (;;) {
        // Only complete lines are parsed; a line cut by the pipe waits here until its newline
        // arrives.
        while (buffer.contains('\n')) {
            const qsizetype end = buffer.indexOf('\n');
            const QJsonObject line = QJsonDocument::fromJson(buffer.left(end)).object();
            buffer.remove(0, end + 1);
            // Lines before the wanted event are dropped for good, so callers must wait for events
            // in the order the probe reports them.
            if (line.value(QStringLiteral("event")).toString() == event) return line;
        }
        // The guard covers each wait for more output, not the whole call. A probe that has exited
        // also ends up here, since no more output can come.
        if (!probe.waitForReadyRead(kGuardMs)) return std::nullopt;
        buffer += probe.readAllStandardOutput();
    }
}

// A probe child together with the output not yet consumed. The process holds the buffer's plain
// address, so the two must stay in one object that never moves.
struct Probe {
    QProcess process;
    QByteArray buffer;
    Probe(const QProcessEnvironment& env) {
        process.setProperty("buffer", QVariant::fromValue(static_cast<void*>(&buffer)));
        process.setProcessEnvironment(env);
        // Keeps error text out of standard output, where it would break into the JSON lines.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(PROBE), {});
    }
    // A failed check returns from the test at once, so the child may still be running here.
    ~Probe() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kGuardMs);
        }
    }
    // Closes the window as a user would; answers the exit code.
    int quit() {
        process.write("quit\n");
        // The channel closes only once the queued line is written, so the command still arrives,
        // followed by end of input.
        process.closeWriteChannel();
        if (!process.waitForFinished(kGuardMs)) return -1;
        // After a crash the exit code means nothing, so a crash counts as -1, as a timeout does.
        const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // What the program said on its way out is what tells why it failed.
        if (code != 0) qWarning().noquote() << process.readAllStandardError();
        return code;
    }
};

}  // namespace

// All tests share one X server, but each makes its own runtime folder, and the children it starts
// live in that.
class TestHostStart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_xvfb.start(), "Xvfb did not start"); }

    // Qt Test runs only slots that take no arguments and return void, so this helper is not taken
    // for a test.
    QProcessEnvironment childEnvironment(const QString& runtime,
                                         const QString& platform = QStringLiteral("xcb")) const {
        return _xvfb.environment(runtime, platform);
    }

    void startShowsTheClientView() {
        QTemporaryDir runtime;
        // Declared after the folder and so destroyed before it: the child is gone when its runtime
        // folder is removed.
        Probe probe(childEnvironment(runtime.path()));
        const auto shown = waitForEvent(probe.process, QStringLiteral("shown"));
        QVERIFY2(shown, probe.process.readAllStandardError().constData());
        QCOMPARE(shown->value("platform").toString(), QStringLiteral("xcb"));
        QCOMPARE(shown->value("title").toString(), QStringLiteral("Zendrel"));
        QVERIFY(shown->value("visible").toBool());
        // 1920 x 1080 with no panel: the largest window, centred.
        QCOMPARE(shown->value("width").toInt(), 1280);
        QCOMPARE(shown->value("height").toInt(), 820);
        // (1920 - 1280) / 2 = 320, and below (1080 - 820) / 2 = 130.
        QCOMPARE(shown->value("x").toInt(), 320);
        QCOMPARE(shown->value("y").toInt(), 130);
        QCOMPARE(shown->value("minWidth").toInt(), 480);
        QCOMPARE(shown->value("minHeight").toInt(), 540);
        QCOMPARE(shown->value("view").toString(), QStringLiteral("splash"));
        QVERIFY(shown->value("viewVisible").toBool());
        QVERIFY(shown->value("viewFillsWindow").toBool());
        // The frameless window's resize bands are its own edge, outside the view.
        QCOMPARE(shown->value("bands").toInt(), 5);

        XConnection x(_xvfb.name());
        QVERIFY(x.ok());
        // The id travels as text in the report; X window ids fit in 32 bits.
        const auto window = uint32_t(shown->value("winId").toString().toULongLong());
        QCOMPARE(x.property(window, "_GTK_THEME_VARIANT"), QByteArray("dark"));

        QCOMPARE(probe.quit(), 0);
    }

    void secondCopyHandsOverAndExits() {
        QTemporaryDir runtime;
        const QProcessEnvironment env = childEnvironment(runtime.path());
        Probe first(env);
        // The second copy may start only once the first is up, or it would not be certain which of
        // them is the first.
        QVERIFY(waitForEvent(first.process, QStringLiteral("shown")));

        QProcess second;
        // The same environment, and so the same runtime folder, as the first copy.
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(PROGRAM), {QStringLiteral("--from-second")});
        QVERIFY(second.waitForFinished(kGuardMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        // Reads on from where the wait for "shown" stopped, so a request that came while the
        // second copy ran is still found.
        const auto asked = waitForEvent(first.process, QStringLiteral("show-requested"));
        QVERIFY(asked);
        QVERIFY(asked->value("visible").toBool());
        QCOMPARE(first.process.state(), QProcess::Running);
        QCOMPARE(first.quit(), 0);

        // The first copy is gone, so the real program now starts as the only one.
        XConnection x(_xvfb.name());
        QVERIFY(x.ok());
        // The baseline: with no such window left, the count of 1 below can only come from the
        // program started next.
        QCOMPARE(x.viewableWindowsNamed("Zendrel"), 0);
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(PROGRAM), {});
        QVERIFY(program.waitForStarted(kGuardMs));
        // The real program is watched from outside, by asking the X server for its window.
        QVERIFY(zendrel::test::waitFor([&] { return x.viewableWindowsNamed("Zendrel") == 1; },
                                       kGuardMs));
        QCOMPARE(program.state(), QProcess::Running);
        program.terminate();
        program.waitForFinished(kGuardMs);
    }

    // The started program has its client loaded, but not the call page's
    // browser: that waits for the first call.
    void theBrowserWaitsForTheFirstCall() {
        QTemporaryDir runtime;
        XConnection x(_xvfb.name());
        QVERIFY(x.ok());
        QProcess program;
        program.setProcessEnvironment(childEnvironment(runtime.path()));
        program.start(QStringLiteral(PROGRAM), {});
        QVERIFY(program.waitForStarted(kGuardMs));
        QVERIFY(zendrel::test::waitFor([&] { return x.viewableWindowsNamed("Zendrel") == 1; },
                                       kGuardMs));
        // Linux lists here each file mapped into the process, so a loaded shared library shows up
        // by its path.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        // Also proves that the read gave a real list; on an empty one the three checks below would
        // pass for nothing.
        QVERIFY(mapped.contains("/libapp.so"));
        QVERIFY(!mapped.contains("libQt6WebEngineCore"));
        QVERIFY(!mapped.contains("libzendrel_call_browser"));
        QVERIFY(!mapped.contains("libzendrel_voice_web"));
        program.terminate();
        program.waitForFinished(kGuardMs);
    }

    // The program beside a data folder without a usable client library.
    void withoutTheClientLibrary_data() {
        QTest::addColumn<QByteArray>("library");
        QTest::addColumn<QString>("message");
        // An empty array means that no library file is written at all, unlike the "broken" row,
        // whose file exists but cannot be loaded.
        QTest::newRow("missing") << QByteArray() << QStringLiteral("the client library is missing");
        QTest::newRow("broken") << QByteArray("not a shared object")
                                << QStringLiteral("cannot load the client library");
    }
    void withoutTheClientLibrary() {
        QFETCH(QByteArray, library);
        QFETCH(QString, message);
        QTemporaryDir install;
        const QString program = install.path() + QStringLiteral("/zendrel");
        // The copy keeps the executable permission, and its data folder holds just what this row
        // puts there.
        QVERIFY(QFile::copy(QStringLiteral(PROGRAM), program));
        QVERIFY(QDir(install.path()).mkdir(QStringLiteral("data")));
        if (!library.isEmpty()) {
            // Closed at the end of this block, which flushes the bytes to disk before the program
            // starts.
            QFile file(install.path() + QStringLiteral("/data/libapp.so"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(library);
        }
        QTemporaryDir runtime;
        QProcess process;
        process.setProcessEnvironment(
            childEnvironment(runtime.path(), QStringLiteral("offscreen")));
        process.start(program, {});
        QVERIFY(process.waitForFinished(kGuardMs));
        // Checked apart from the code: the program has to end by itself with 1, not crash while
        // loading.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(err.contains(message), qPrintable(err));
    }

private:
    XDisplay _xvfb;
};

ZENDREL_TEST_GUILESS_MAIN(TestHostStart)

}  // namespace test_host_start

#include "test_host_start.moc"
