// The tray icon where the desktop's tray is a StatusNotifierWatcher on the
// session bus (a private one; no X tray at all): a watcher of the test's own (sni_watcher)
// runs before the program starts, so Qt shows the icon as a D-Bus item. The
// item registers with the watcher, carries the badge, and registers again
// with a watcher that restarts.
#include "host_rig.h"
#include "x_display.h"

#include "shell/tray_icon.h"
#include "support/private_bus.h"
#include "support/test_main.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QImage>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace test_host_tray_sni {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// The watcher program, and the items it has heard of.
class WatcherProgram {
public:
    bool start() {
        _process = std::make_unique<QProcess>();
        _process->setProgram(QStringLiteral(SNI_WATCHER));
        _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process->start();
        if (!_process->waitForStarted(kXGuardMs)) return false;
        _items.clear();
        _pending.clear();
        // Read without an event loop: this may run before the application.
        while (!read().contains(QStringLiteral("ready"))) {
            if (!_process->waitForReadyRead(kXGuardMs)) return false;
        }
        return true;
    }
    void stop() {
        if (!_process) return;
        _process->terminate();
        _process->waitForFinished(kXGuardMs);
        _process.reset();
    }
    // Services that registered an item since the watcher started.
    QStringList items() {
        read();
        return _items;
    }

private:
    QStringList read() {
        QStringList lines;
        if (!_process) return lines;
        // Started before the application, the process has no notifiers: it is polled.
        _process->waitForReadyRead(10);
        _pending += _process->readAllStandardOutput();
        while (_pending.contains('\n')) {
            const qsizetype end = _pending.indexOf('\n');
            const QString line = QString::fromUtf8(_pending.left(end));
            _pending.remove(0, end + 1);
            if (line.startsWith(QLatin1String("item "))) _items << line.mid(5);
            lines << line;
        }
        return lines;
    }

    std::unique_ptr<QProcess> _process;
    QByteArray _pending;
    QStringList _items;
};

WatcherProgram* watcher = nullptr;

QString screenPath(const QString& name) {
    QDir().mkpath(QStringLiteral(SCREENS_DIR));
    return QStringLiteral(SCREENS_DIR "/") + name;
}

QImage solid(QColor colour, int size) {
    QImage image(size, size, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

QByteArray rgbaOf(const QImage& image) {
    return QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
}

// The largest picture of an item's "IconPixmap" (ARGB32 in network byte
// order), read over the bus like a tray host does; null when there is none.
QImage itemIcon(const QString& service) {
    QDBusConnection probe =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("probe"));
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, QStringLiteral("/StatusNotifierItem"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconPixmap");
    // Answered by this program's own loop, which must run meanwhile.
    const QDBusPendingCall call = probe.asyncCall(get);
    if (!QTest::qWaitFor([&] { return call.isFinished(); }, kXGuardMs) || call.isError()) return {};
    const QDBusArgument pixmaps =
        call.reply().arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>();
    QImage largest;
    pixmaps.beginArray();
    while (!pixmaps.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        pixmaps.beginStructure();
        pixmaps >> width >> height >> bytes;
        pixmaps.endStructure();
        if (width <= largest.width() || bytes.size() < qsizetype(width) * height * 4) continue;
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) +
                                (qsizetype(y) * width + x) * 4;
                image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
        }
        largest = image;
    }
    pixmaps.endArray();
    return largest;
}

// Whether a pixel near the colour lies in the area.
bool shows(const QImage& image, QRect area, QColor colour) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 12 &&
                std::abs(c.green() - colour.green()) < 12 &&
                std::abs(c.blue() - colour.blue()) < 12 && c.alpha() > 200)
                return true;
        }
    }
    return false;
}

bool badged(const QImage& icon) {
    if (icon.isNull()) return false;
    const QColor red(0xE8, 0x5A, 0x5A);
    const int w2 = icon.width() / 2;
    const int h2 = icon.height() / 2;
    return shows(icon, QRect(w2, h2, icon.width() - w2, icon.height() - h2), red) &&
           !shows(icon, QRect(0, 0, w2 / 2, h2 / 2), red);
}

struct World {
    World() {
        HostShellSetup setup;
        setup.sessionBus = QDBusConnection::sessionBus();
        setup.dataPath = QStringLiteral(DATA_DIR);
        rig = std::make_unique<HostRig>(std::move(setup));
        rig->drainStart();
    }
    std::unique_ptr<HostRig> rig;
};

}  // namespace

class TestHostTraySni : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        if (watcher->items().isEmpty()) return;
        // Each test's icon registers anew with a watcher of its own.
        watcher->stop();
        QVERIFY(watcher->start());
    }

    void theIconRegistersWithTheWatcher() {
        World w;
        QVERIFY(w.rig->shell->tray()->present());
        QCOMPARE(w.rig->shell->StatusMap().value("tray"), QVariant(true));
        QTRY_COMPARE_WITH_TIMEOUT(watcher->items().size(), 1, kXGuardMs);
        QVERIFY(!itemIcon(watcher->items().first()).isNull());
    }

    void theBadgeReachesTheItem() {
        World w;
        QTRY_COMPARE_WITH_TIMEOUT(watcher->items().size(), 1, kXGuardMs);
        const QString item = watcher->items().first();
        QVERIFY(!badged(itemIcon(item)));
        w.rig->call(
            QStringLiteral("setBadge"),
            QVariantMap{
                {"count", 3}, {"rgba", rgbaOf(solid(QColor(0xE8, 0x5A, 0x5A), 32))}, {"size", 32}});
        QTRY_VERIFY_WITH_TIMEOUT(badged(itemIcon(item)), kXGuardMs);
        QVERIFY(itemIcon(item).scaled(64, 64).save(screenPath("tray_item_badge.png")));
        w.rig->call(QStringLiteral("setBadge"), QVariantMap{{"count", 0}, {"size", 32}});
        QTRY_VERIFY_WITH_TIMEOUT(!badged(itemIcon(item)), kXGuardMs);
    }

    // The desktop's tray restarts: while it is gone closing quits; then the
    // icon registers with the new watcher, still carrying its badge, and
    // closing hides the window in it again.
    void theIconFollowsARestartedWatcher() {
        World w;
        QTRY_COMPARE_WITH_TIMEOUT(watcher->items().size(), 1, kXGuardMs);
        w.rig->call(
            QStringLiteral("setBadge"),
            QVariantMap{
                {"count", 3}, {"rgba", rgbaOf(solid(QColor(0xE8, 0x5A, 0x5A), 32))}, {"size", 32}});
        w.rig->events(QStringLiteral("log"));
        watcher->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!w.rig->shell->tray()->present(), kXGuardMs);
        QCOMPARE(w.rig->events(QStringLiteral("log")),
                 QVariantList{QStringLiteral("no tray icon: closing quits")});
        QVERIFY(watcher->start());
        QTRY_COMPARE_WITH_TIMEOUT(watcher->items().size(), 1, kXGuardMs);
        QTRY_VERIFY_WITH_TIMEOUT(w.rig->shell->tray()->present(), kXGuardMs);
        QCOMPARE(w.rig->events(QStringLiteral("log")),
                 QVariantList{QStringLiteral("tray icon back: closing hides")});
        QVERIFY(badged(itemIcon(watcher->items().first())));
        w.rig->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.rig->window));
        w.rig->window.close();
        QVERIFY(!w.rig->window.isVisible());
        QVERIFY(!w.rig->shell->quitting());
    }
};

int runTest(int argc, char** argv) {
    XDisplay x;
    if (!x.start() || !x.startWindowManager()) {
        std::fprintf(stderr, "no X server with a window manager for the tray's tests\n");
        return 1;
    }
    x.useInThisProcess();
    // The session bus of this program and of its watcher is one of their
    // own: another test's tray on the shared one must not see this watcher.
    PrivateBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "no D-Bus daemon for the tray's tests\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    // Before the first tray icon: Qt chooses the D-Bus tray only when a
    // watcher is there then.
    WatcherProgram program;
    if (!program.start()) {
        std::fprintf(stderr, "no StatusNotifierWatcher of the test's own on the session bus\n");
        return 1;
    }
    watcher = &program;
    QApplication app(argc, argv);
    TestHostTraySni test;
    const int failed = QTest::qExec(&test, argc, argv);
    program.stop();
    return failed;
}

ZENDREL_TEST_OWN_MAIN(runTest)

}  // namespace test_host_tray_sni

#include "test_host_tray_sni.moc"
