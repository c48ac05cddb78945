// What "clipboard" answers when another program owns the X clipboard (a
// private Xvfb; the owner is a child process that copies files, text or a
// picture): the Part's map, with the picture's bytes as the owner gave them.
#include "host_rig.h"
#include "x_display.h"

#include "clipboard_picture.h"
#include "support/child_process.h"
#include "support/test_main.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMimeData>

#include <cstdio>

namespace test_host_clipboard {

using namespace zendrel;
using namespace zendrel::test;

namespace {

XDisplay* display = nullptr;

}  // namespace

class TestHostClipboard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void clipboard_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QVariantMap>("expected");
        // X programs offer the paths of copied files as text too.
        QTest::newRow("copied files")
            << "files"
            << QVariantMap{{"text", true},
                           {"files", QVariantList{QStringLiteral("/tmp/a b.txt"),
                                                  QStringLiteral("/tmp/shots")}}};
        QTest::newRow("text") << "text" << QVariantMap{{"text", true}};
        QTest::newRow("a screenshot: PNG, no bitmap")
            << "shot" << QVariantMap{{"text", false}, {"png", clipboardPicture("PNG")}};
        QTest::newRow("a bitmap: without its file header")
            << "bitmap" << QVariantMap{{"text", false}, {"dib", clipboardPicture("BMP").mid(14)}};
    }
    void clipboard() {
        QFETCH(QString, kind);
        QFETCH(QVariantMap, expected);
        QProcess owner;
        owner.setProcessEnvironment(display->environment(QDir::tempPath()));
        owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const auto ready =
            startAndReadFirstLine(owner, QStringLiteral(CLIPBOARD_OWNER), {kind}, kXGuardMs);
        QCOMPARE(ready, std::optional<QByteArray>("ready"));
        // This owner's offer has been seen: it names itself in a format of its own.
        const QString marker = QStringLiteral("application/x-zendrel-test-") + kind;
        QVERIFY(waitFor(
            [&] { return QGuiApplication::clipboard()->mimeData()->formats().contains(marker); },
            kXGuardMs));
        HostRig rig;
        QCOMPARE(rig.call(QStringLiteral("clipboard")).value.toMap(), expected);
        owner.terminate();
        owner.waitForFinished(kXGuardMs);
    }
};

int runTest(int argc, char** argv) {
    XDisplay x;
    if (!x.start()) {
        std::fprintf(stderr, "no X server for the clipboard tests\n");
        return 1;
    }
    display = &x;
    x.useInThisProcess();
    QApplication app(argc, argv);
    TestHostClipboard test;
    return QTest::qExec(&test, argc, argv);
}

ZENDREL_TEST_OWN_MAIN(runTest)

}  // namespace test_host_clipboard

#include "test_host_clipboard.moc"
