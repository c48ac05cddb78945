// The call page's browser as the program gets it: a library loaded when the
// first call needs it, after the application has started.
#include "media/call_browser.h"
#include "media/call_parts.h"
#include "support/await.h"
#include "support/fake_media_browser.h"
#include "support/test_main.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace test_call_browser {

using namespace zendrel;
using zendrel::test::waitFor;

namespace {

constexpr int kGuardMs = 60000;

bool browserMapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

}  // namespace

class TestCallBrowser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A library that is not there makes no page host, and says why.
    void aMissingLibraryMakesNoHost() {
        QString failure;
        QVERIFY(!LoadCallHost(QStringLiteral("/nonexistent"),
                              QStringLiteral(DATA_DIR "/assets/call"), QString(), nullptr,
                              &failure));
        QVERIFY(failure.contains(QLatin1String(kCallBrowserLibrary)));
        QVERIFY(!browserMapped());
    }

    // Nothing of the browser is mapped until the first page host is made;
    // then the page loads from its own origin, a secure context with the
    // media devices, although the scheme was registered after the start.
    void theBrowserLoadsWithTheFirstCall() {
        QVERIFY(!browserMapped());
        HostParts parts;
        AddCallParts(parts);
        QVERIFY(!browserMapped());
        QStringList messages;
        std::unique_ptr<CallHost> host =
            parts.callHost(QStringLiteral(DATA_DIR "/assets/call"), QString(),
                           [&](const QString& m) { messages.append(m); });
        QVERIFY(host);
        QVERIFY(browserMapped());

        bool answered = false;
        bool ok = false;
        QString failure;
        host->Open([&](bool o, const QString& f) {
            answered = true;
            ok = o;
            failure = f;
        });
        QVERIFY(waitFor([&] { return answered; }, kGuardMs));
        QVERIFY2(ok, qPrintable(failure));

        host->Post(QStringLiteral(R"({"cmd":"devices","id":7,"kind":"audioinput"})"));
        QJsonObject result;
        QVERIFY(waitFor(
            [&] {
                for (const QString& m : std::as_const(messages)) {
                    const QJsonObject o = QJsonDocument::fromJson(m.toUtf8()).object();
                    if (o.value(QLatin1String("ev")) == QLatin1String("result") &&
                        o.value(QLatin1String("id")).toInt() == 7) {
                        result = o;
                        return true;
                    }
                }
                return false;
            },
            kGuardMs));
        QVERIFY2(result.value(QLatin1String("ok")).toBool(),
                 qPrintable(result.value(QLatin1String("error")).toString()));
        QVERIFY(!result.value(QLatin1String("list")).toArray().isEmpty());
        host.reset();
    }
};

int runTest(int argc, char** argv) {
    zendrel::test::useFakeMediaBrowser();
    // As the program starts: the browser's switches only.
    PrepareCallBrowserEnvironment();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    TestCallBrowser test;
    return QTest::qExec(&test, argc, argv);
}

ZENDREL_TEST_OWN_MAIN(runTest)

}  // namespace test_call_browser

#include "test_call_browser.moc"
