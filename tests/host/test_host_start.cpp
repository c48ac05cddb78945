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

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// Generous guards against a hung child; nothing here measures time.
constexpr int kGuardMs = 60000;

// A private X server on a display that nobody uses, as -displayfd picks it.
class Xvfb {
public:
    bool start() {
        _process.setProgram(QStringLiteral("Xvfb"));
        _process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                               QStringLiteral("-screen"), QStringLiteral("0"),
                               QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                               QStringLiteral("tcp"), QStringLiteral("-noreset")});
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        _process.start();
        if (!_process.waitForStarted(kGuardMs)) return false;
        QByteArray out;
        while (!out.contains('\n')) {
            if (!_process.waitForReadyRead(kGuardMs)) return false;
            out += _process.readAllStandardOutput();
        }
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (!ok) return false;
        display = QStringLiteral(":%1").arg(number);
        return true;
    }
    ~Xvfb() {
        _process.terminate();
        _process.waitForFinished(kGuardMs);
    }

    QString display;

private:
    QProcess _process;
};

// A child of the program's kind: its own display, platform and runtime folder.
QProcessEnvironment childEnvironment(const QString& display, const QString& runtime,
                                     const QString& platform = QStringLiteral("xcb")) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

// Reads the probe's report lines until one of the given event.
std::optional<QJsonObject> waitForEvent(QProcess& probe, const QString& event) {
    QByteArray& buffer = *static_cast<QByteArray*>(probe.property("buffer").value<void*>());
    for (;;) {
        while (buffer.contains('\n')) {
            const qsizetype end = buffer.indexOf('\n');
            const QJsonObject line = QJsonDocument::fromJson(buffer.left(end)).object();
            buffer.remove(0, end + 1);
            if (line.value(QStringLiteral("event")).toString() == event) return line;
        }
        if (!probe.waitForReadyRead(kGuardMs)) return std::nullopt;
        buffer += probe.readAllStandardOutput();
    }
}

struct Probe {
    QProcess process;
    QByteArray buffer;
    Probe(const QProcessEnvironment& env) {
        process.setProperty("buffer", QVariant::fromValue(static_cast<void*>(&buffer)));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(PROBE), {});
    }
    ~Probe() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kGuardMs);
        }
    }
    // Closes the window as a user would; answers the exit code.
    int quit() {
        process.write("quit\n");
        process.closeWriteChannel();
        if (!process.waitForFinished(kGuardMs)) return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

class XConnection {
public:
    explicit XConnection(const QString& display) {
        _c = xcb_connect(display.toLatin1().constData(), nullptr);
    }
    ~XConnection() { xcb_disconnect(_c); }
    bool ok() const { return _c && !xcb_connection_has_error(_c); }

    QByteArray property(xcb_window_t window, const char* name) {
        const xcb_atom_t atom = intern(name);
        auto* reply = xcb_get_property_reply(
            _c, xcb_get_property(_c, 0, window, atom, XCB_ATOM_ANY, 0, 256), nullptr);
        QByteArray value;
        if (reply) {
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        }
        std::free(reply);
        return value;
    }

    // Top-level windows with this name that the server shows.
    int viewableWindowsNamed(const QByteArray& name) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
        auto* tree = xcb_query_tree_reply(_c, xcb_query_tree(_c, screen->root), nullptr);
        if (!tree) return 0;
        int found = 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* attributes = xcb_get_window_attributes_reply(
                _c, xcb_get_window_attributes(_c, children[i]), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (viewable && property(children[i], "WM_NAME") == name) ++found;
        }
        std::free(tree);
        return found;
    }

private:
    xcb_atom_t intern(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            _c, xcb_intern_atom(_c, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    xcb_connection_t* _c = nullptr;
};

}  // namespace

class TestHostStart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_xvfb.start(), "Xvfb did not start"); }

    void startShowsTheClientView() {
        QTemporaryDir runtime;
        Probe probe(childEnvironment(_xvfb.display, runtime.path()));
        const auto shown = waitForEvent(probe.process, QStringLiteral("shown"));
        QVERIFY2(shown, probe.process.readAllStandardError().constData());
        QCOMPARE(shown->value("platform").toString(), QStringLiteral("xcb"));
        QCOMPARE(shown->value("title").toString(), QStringLiteral("Zendrel"));
        QVERIFY(shown->value("visible").toBool());
        // 1920 x 1080 with no panel: the largest window, centred.
        QCOMPARE(shown->value("width").toInt(), 1280);
        QCOMPARE(shown->value("height").toInt(), 820);
        QCOMPARE(shown->value("x").toInt(), 320);
        QCOMPARE(shown->value("y").toInt(), 130);
        QCOMPARE(shown->value("minWidth").toInt(), 480);
        QCOMPARE(shown->value("minHeight").toInt(), 540);
        QCOMPARE(shown->value("view").toString(), QStringLiteral("splash"));
        QVERIFY(shown->value("viewVisible").toBool());
        QVERIFY(shown->value("viewFillsWindow").toBool());

        XConnection x(_xvfb.display);
        QVERIFY(x.ok());
        const auto window = xcb_window_t(shown->value("winId").toString().toULongLong());
        QCOMPARE(x.property(window, "_GTK_THEME_VARIANT"), QByteArray("dark"));

        QCOMPARE(probe.quit(), 0);
    }

    void secondCopyHandsOverAndExits() {
        QTemporaryDir runtime;
        const QProcessEnvironment env = childEnvironment(_xvfb.display, runtime.path());
        Probe first(env);
        QVERIFY(waitForEvent(first.process, QStringLiteral("shown")));

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(PROGRAM), {QStringLiteral("--from-second")});
        QVERIFY(second.waitForFinished(kGuardMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        const auto asked = waitForEvent(first.process, QStringLiteral("show-requested"));
        QVERIFY(asked);
        QVERIFY(asked->value("visible").toBool());
        QCOMPARE(first.process.state(), QProcess::Running);
        QCOMPARE(first.quit(), 0);

        // The first copy is gone, so the real program now starts as the only one.
        XConnection x(_xvfb.display);
        QVERIFY(x.ok());
        QCOMPARE(x.viewableWindowsNamed("Zendrel"), 0);
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(PROGRAM), {});
        QVERIFY(program.waitForStarted(kGuardMs));
        QVERIFY(zendrel::test::waitFor([&] { return x.viewableWindowsNamed("Zendrel") == 1; }, kGuardMs));
        QCOMPARE(program.state(), QProcess::Running);
        program.terminate();
        program.waitForFinished(kGuardMs);
    }

    // The program beside a data folder without a usable client library.
    void withoutTheClientLibrary_data() {
        QTest::addColumn<QByteArray>("library");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QByteArray() << QStringLiteral("the client library is missing");
        QTest::newRow("broken") << QByteArray("not a shared object")
                                << QStringLiteral("cannot load the client library");
    }
    void withoutTheClientLibrary() {
        QFETCH(QByteArray, library);
        QFETCH(QString, message);
        QTemporaryDir install;
        const QString program = install.path() + QStringLiteral("/zendrel");
        QVERIFY(QFile::copy(QStringLiteral(PROGRAM), program));
        QVERIFY(QDir(install.path()).mkdir(QStringLiteral("data")));
        if (!library.isEmpty()) {
            QFile file(install.path() + QStringLiteral("/data/libapp.so"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(library);
        }
        QTemporaryDir runtime;
        QProcess process;
        process.setProcessEnvironment(
            childEnvironment(_xvfb.display, runtime.path(), QStringLiteral("offscreen")));
        process.start(program, {});
        QVERIFY(process.waitForFinished(kGuardMs));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(err.contains(message), qPrintable(err));
    }

private:
    Xvfb _xvfb;
};

QTEST_GUILESS_MAIN(TestHostStart)
#include "test_host_start.moc"
