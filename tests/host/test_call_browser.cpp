// The call page's browser as the program gets it: a program of its own,
// started for each call page and ended with it. The program itself never
// maps the browser.
#include "media/call_browser.h"
#include "media/call_parts.h"
#include "media/call_window.h"
#include "media/loopback_audio.h"
#include "support/await.h"
#include "support/fake_media_browser.h"
#include "support/scoped_environment.h"
#include "support/test_main.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <optional>
#include <set>

#include <unistd.h>

namespace test_call_browser {

using namespace zendrel;
using zendrel::test::waitFor;

namespace {

constexpr int kGuardMs = 60000;
const QString kCrashed = QStringLiteral("{\"ev\":\"crashed\",\"kind\":1}");

QString pageFolder() {
    return QStringLiteral(DATA_DIR "/assets/call");
}

bool browserMapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

// Whether the process runs (an ended one nobody has reaped yet does not).
bool runs(uint32_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) != "Z";
}

bool allEnded(const std::set<uint32_t>& pids) {
    for (uint32_t pid : pids) {
        if (runs(pid)) return false;
    }
    return true;
}

// A host as the program makes it, with what it hands on recorded.
struct Rig {
    QStringList messages;
    std::unique_ptr<CallHost> host;

    Rig() {
        HostParts parts;
        AddCallParts(parts);
        host = parts.callHost(pageFolder(), QString(),
                              [this](const QString& m) { messages.append(m); });
    }
    WebCallHost* web() const { return dynamic_cast<WebCallHost*>(host.get()); }

    QPair<bool, QString> open() { return zendrel::test::openAndWait(*host, kGuardMs); }

    // The page's answer to a request, once it has come.
    QJsonObject ask(int id, const QString& command) {
        host->Post(command);
        return answer(id);
    }
    QJsonObject answer(int id) {
        QJsonObject result;
        waitFor(
            [&] {
                for (const QString& m : std::as_const(messages)) {
                    const QJsonObject o = QJsonDocument::fromJson(m.toUtf8()).object();
                    if (o.value(QLatin1String("ev")) == QLatin1String("result") &&
                        o.value(QLatin1String("id")).toInt() == id) {
                        result = o;
                        return true;
                    }
                }
                return false;
            },
            kGuardMs);
        return result;
    }
};

}  // namespace

class TestCallBrowser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The browser takes one list of features to turn off and one to turn on:
    // the program's own join the user's, and the user's other switches stay.
    void theBrowserProgramsSwitchesJoinTheUsers_data() {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("off");
        QTest::addColumn<QByteArray>("on");
        QTest::newRow("none") << QByteArray()
                              << QByteArray("HardwareMediaKeyHandling,AudioServiceOutOfProcess")
                              << QByteArray("WebRtcMetronomeTaskQueue");
        QTest::newRow("the user's lists")
            << QByteArray("--disable-features=Foo --enable-logging --enable-features=Bar")
            << QByteArray("Foo,HardwareMediaKeyHandling,AudioServiceOutOfProcess")
            << QByteArray("Bar,WebRtcMetronomeTaskQueue");
        QTest::newRow("some already off or on")
            << QByteArray(
                   "--disable-features=AudioServiceOutOfProcess "
                   "--enable-features=WebRtcMetronomeTaskQueue")
            << QByteArray("AudioServiceOutOfProcess,HardwareMediaKeyHandling")
            << QByteArray("WebRtcMetronomeTaskQueue");
    }
    void theBrowserProgramsSwitchesJoinTheUsers() {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, off);
        QFETCH(QByteArray, on);
        const QByteArray before = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", user);
        PrepareCallBrowserEnvironment(true);
        PrepareCallBrowserEnvironment(true);
        const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", before);
        const QByteArrayList list = flags.split(' ');
        const auto lists = [&list](const QByteArray& listSwitch) {
            QStringList out;
            for (const QByteArray& flag : list) {
                if (flag.startsWith(listSwitch)) out.append(QString::fromLatin1(flag));
            }
            return out;
        };
        QCOMPARE(lists("--disable-features="),
                 QStringList{QString::fromLatin1("--disable-features=" + off)});
        QCOMPARE(lists("--enable-features="),
                 QStringList{QString::fromLatin1("--enable-features=" + on)});
        QCOMPARE(list.count("--no-unsandboxed-zygote"), 1);
        for (const QByteArray& flag : user.split(' ')) {
            if (!flag.isEmpty() && !flag.startsWith("--disable-features=") &&
                !flag.startsWith("--enable-features="))
                QVERIFY(list.contains(flag));
        }
    }

    // What the program takes from its browser is held to what a page may
    // post: a longer frame is refused as it starts, and the browser is not
    // believed any more. The program's own frames to it may be longer.
    void theBrowsersFramesHoldToAPagesLongestText_data() {
        QTest::addColumn<quint32>("longest");
        QTest::addColumn<qint64>("text");  // bytes of the page's text
        QTest::addColumn<bool>("taken");
        using namespace call_channel;
        const qint64 page = kLongestPageText;
        QTest::newRow("a page's longest text") << kLongestBrowserFrame << page << true;
        QTest::newRow("a byte more") << kLongestBrowserFrame << page + 1 << false;
        QTest::newRow("the program's sound for the page") << kLongestFrame << 4 * page << true;
        QTest::newRow("from the browser") << kLongestBrowserFrame << 4 * page << false;
    }
    void theBrowsersFramesHoldToAPagesLongestText() {
        QFETCH(quint32, longest);
        QFETCH(qint64, text);
        QFETCH(bool, taken);
        const QByteArray frame =
            call_channel::Frame(call_channel::kText, QString(qsizetype(text), u'x'));
        // Only its start has come: a frame too long is refused already.
        QByteArray buffer = frame.left(4096);
        int frames = 0;
        const auto count = [&](call_channel::Kind, const QString&) { ++frames; };
        QCOMPARE(call_channel::TakeFrames(buffer, longest, count), taken);
        if (!taken) return;
        buffer = frame + call_channel::Frame(call_channel::kReady, QString());
        QVERIFY(call_channel::TakeFrames(buffer, longest, count));
        QCOMPARE(frames, 2);
        QVERIFY(buffer.isEmpty());
    }

    // A page text the program would not take leaves a warning for the call's
    // log in its place, which the program takes.
    void aPageTextTooLongIsLoggedInItsPlace_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("bytes");  // its UTF-8 length
        QTest::addColumn<bool>("kept");
        const qint64 page = call_channel::kLongestPageText;
        QTest::newRow("the longest") << QString(qsizetype(page), u'x') << page << true;
        QTest::newRow("a byte more") << QString(qsizetype(page + 1), u'x') << page + 1 << false;
        QTest::newRow("two-byte letters past it")
            << QString(qsizetype(page / 2 + 1), QChar(0xE9)) << page + 2 << false;
    }
    void aPageTextTooLongIsLoggedInItsPlace() {
        QFETCH(QString, text);
        QFETCH(qint64, bytes);
        QFETCH(bool, kept);
        QByteArray buffer = call_channel::PageTextFrame(text);
        QStringList got;
        QVERIFY(call_channel::TakeFrames(buffer, call_channel::kLongestBrowserFrame,
                                         [&](call_channel::Kind kind, const QString& t) {
                                             if (kind == call_channel::kText) got << t;
                                         }));
        QCOMPARE(got.size(), 1);
        if (kept) {
            QVERIFY(got.first() == text);
            return;
        }
        const QJsonObject event = QJsonDocument::fromJson(got.first().toUtf8()).object();
        QCOMPARE(event.value("ev").toString(), QStringLiteral("log"));
        QCOMPARE(event.value("level").toString(), QStringLiteral("warn"));
        QCOMPARE(event.value("text").toString(),
                 QStringLiteral("the call page sent a text of %1 bytes, over the 4 MiB taken: "
                                "dropped")
                     .arg(bytes));
    }

    // A browser program that is not there fails the open, and says why.
    void aMissingProgramFailsTheOpen() {
        QStringList messages;
        WebCallHost host(ChildCallBrowsers(QStringLiteral("/nonexistent"), pageFolder(), QString()),
                         [&](const QString& m) { messages.append(m); });
        bool answered = false;
        QPair<bool, QString> answer;
        host.Open([&](bool ok, const QString& failure) {
            answered = true;
            answer = {ok, failure};
        });
        QVERIFY(waitFor([&] { return answered; }, kGuardMs));
        QCOMPARE(answer.first, false);
        QVERIFY2(answer.second.startsWith(QStringLiteral("the call page's browser didn't start")),
                 qPrintable(answer.second));
        QVERIFY(!host.Starting());
        QCOMPARE(messages, QStringList());
    }

    // The page loads in a child of the program, from its own origin, a secure
    // context with the media devices; the program maps nothing of the browser.
    void thePageRunsInAProcessOfItsOwn() {
        Rig rig;
        QVERIFY(rig.host);
        // Held back until the page has loaded.
        rig.host->Post(QStringLiteral(R"({"cmd":"devices","id":7,"kind":"audioinput"})"));
        QCOMPARE(rig.open(), qMakePair(true, QString()));
        const uint32_t browser = rig.host->BrowserProcessId();
        QVERIFY(browser != 0 && browser != uint32_t(getpid()));
        QVERIFY(ProcessTree(uint32_t(getpid())).count(browser));
        const QJsonObject result = rig.answer(7);
        QVERIFY2(result.value(QLatin1String("ok")).toBool(),
                 qPrintable(result.value(QLatin1String("error")).toString()));
        QVERIFY(!result.value(QLatin1String("list")).toArray().isEmpty());
        QVERIFY(!browserMapped());
    }

    // However the page ends, its browser and every process under it end; a
    // renderer or a browser that dies under a page counts as a crash, and the
    // next open starts a new one.
    void theBrowserEndsWithThePage_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("closed") << "close";
        QTest::newRow("host dropped") << "drop";
        QTest::newRow("browser killed") << "kill";
        QTest::newRow("renderer killed") << "renderer";
    }
    void theBrowserEndsWithThePage() {
        QFETCH(QString, how);
        Rig rig;
        QList<bool> running;
        rig.host->SetPageSink([&](bool r) { running.append(r); });
        QCOMPARE(rig.open(), qMakePair(true, QString()));
        const uint32_t browser = rig.host->BrowserProcessId();
        // The renderer and the rest of the browser's helpers are there by now.
        std::set<uint32_t> tree;
        uint32_t renderer = 0;
        QVERIFY(waitFor(
            [&] {
                tree = ProcessTree(browser);
                for (uint32_t pid : tree) {
                    if (ProcessCommandLine(pid).contains(QLatin1String("--type=renderer")))
                        renderer = pid;
                }
                return renderer != 0;
            },
            kGuardMs));

        if (how == QLatin1String("close")) {
            rig.web()->Close();
        } else if (how == QLatin1String("drop")) {
            rig.host.reset();
        } else {
            ::kill(pid_t(how == QLatin1String("renderer") ? renderer : browser), SIGKILL);
            QVERIFY(waitFor([&] { return rig.messages.contains(kCrashed); }, kGuardMs));
            QVERIFY(!rig.host->Loaded());
            QCOMPARE(running, (QList<bool>{true, false}));
        }
        QVERIFY(waitFor([&] { return allEnded(tree); }, kGuardMs));
        if (!rig.host) return;
        const bool crashed = how == QLatin1String("kill") || how == QLatin1String("renderer");
        QCOMPARE(rig.messages.count(kCrashed), crashed ? 1 : 0);
        QCOMPARE(rig.open(), qMakePair(true, QString()));
        QVERIFY(rig.host->BrowserProcessId() != browser);
        QCOMPARE(rig.ask(3, QStringLiteral("{\"cmd\":\"shareStop\",\"id\":3}"))
                     .value(QLatin1String("ok"))
                     .toBool(),
                 true);
    }

    // The program ending mid-call: the browser let go of is still ending when
    // the application deletes what it holds, and is waited for, not killed.
    void aBrowserStillEndingAtTheEndEndsByItself() {
        // A sanitized build's leak check at the browser program's exit scans
        // all of Chromium's heap, seconds on a busy machine: time the end's
        // wait would count though no user's browser spends it.
        const zendrel::test::ScopedEnvironment noLeakCheck(
            "ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":detect_leaks=0");
        Rig rig;
        QCOMPARE(rig.open(), qMakePair(true, QString()));
        const uint32_t browser = rig.host->BrowserProcessId();
        rig.host.reset();
        // What the application's end deletes (the earlier tests' may be there
        // too); no event ran since, so it has not been heard to end yet.
        QProcess* process = nullptr;
        for (auto* child : QCoreApplication::instance()->findChildren<QProcess*>(
                 QString(), Qt::FindDirectChildrenOnly)) {
            if (uint32_t(child->processId()) == browser) process = child;
        }
        QVERIFY(process);
        QCOMPARE(process->state(), QProcess::Running);
        std::optional<QProcess::ExitStatus> ended;
        connect(process, &QProcess::finished, process,
                [&](int, QProcess::ExitStatus status) { ended = status; });
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Destroyed while process")));
        delete process;
        QCOMPARE(ended, std::optional(QProcess::NormalExit));
        QVERIFY(!runs(browser));
    }
};

int runTest(int argc, char** argv) {
    zendrel::test::useFakeMediaBrowser();
    // As the program starts: the browser's switches only.
    PrepareCallBrowserEnvironment();
    QGuiApplication app(argc, argv);
    TestCallBrowser test;
    return QTest::qExec(&test, argc, argv);
}

ZENDREL_TEST_OWN_MAIN(runTest)

}  // namespace test_call_browser

#include "test_call_browser.moc"
