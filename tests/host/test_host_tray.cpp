// The tray icon in a real system tray (trayer under a private Xvfb, with
// openbox): it docks, closing hides the window in it, its menu opens on a
// right click and its items show the window or start the quit, the badge is
// drawn over it, and it carries the balloon where no notification service
// runs (the test's own bus has none).
#include "host_rig.h"
#include "x_display.h"

#include "shell/tray_icon.h"
#include "support/private_bus.h"
#include "support/test_main.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

namespace test_host_tray {

using namespace zendrel;
using namespace zendrel::test;

namespace {

XDisplay* display = nullptr;

QWidget* topLevelOfClass(const char* name, bool visibleOnly = true) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qstrcmp(w->metaObject()->className(), name) == 0 && (!visibleOnly || w->isVisible())) {
            return w;
        }
    }
    return nullptr;
}

// The widget that Qt docks into the tray.
QWidget* trayWidget() {
    return topLevelOfClass("QSystemTrayIconSys");
}

// The docked icon's middle on the screen, as the server has it, once the
// tray has taken the icon in and shows it.
std::optional<QPoint> dockedIconCentre(XConnection& x) {
    QPoint centre;
    const bool docked = QTest::qWaitFor(
        [&] {
            QWidget* icon = trayWidget();
            if (!icon) return false;
            const auto id = uint32_t(icon->winId());
            if (x.parentOf(id) == x.root() || !x.viewable(id)) return false;
            const QSize size = x.sizeOf(id);
            centre = x.rootPosition(id) + QPoint(size.width() / 2, size.height() / 2);
            return true;
        },
        20000);
    if (!docked) return std::nullopt;
    return centre;
}

QString screenPath(const QString& name) {
    QDir().mkpath(QStringLiteral(SCREENS_DIR));
    return QStringLiteral(SCREENS_DIR "/") + name;
}

// The host on the test's own bus, with the program's icon from the data folder.
struct World {
    World() {
        ok = bus.start();
        HostShellSetup setup;
        if (ok) setup.sessionBus = bus.connect(QStringLiteral("host"));
        setup.dataPath = QStringLiteral(DATA_DIR);
        rig = std::make_unique<HostRig>(std::move(setup));
        rig->drainStart();
    }
    ~World() { rig.reset(); }

    void clickAt(QPoint global, int button) {
        x.movePointer(global.x(), global.y());
        QGuiApplication::sync();
        x.button(button, true);
        x.button(button, false);
    }

    // Clicks the docked icon until `done`. The tray may still be laying its
    // icons out when the icon first shows, so a click can land where the icon
    // was; each try looks for the icon again.
    bool clickIconUntil(int button, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const std::optional<QPoint> icon = dockedIconCentre(x);
            if (!icon) return false;
            clickAt(*icon, button);
            if (QTest::qWaitFor(done, 8000)) return true;
        }
        return false;
    }

    PrivateBus bus;
    bool ok = false;
    std::unique_ptr<HostRig> rig;
    XConnection x{display->name()};
};

QImage solid(QColor colour, int size) {
    QImage image(size, size, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

QByteArray rgbaOf(const QImage& image) {
    return QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
}

}  // namespace

class TestHostTray : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theIconSitsInTheTray() {
        World w;
        QVERIFY(w.ok);
        QVERIFY(w.rig->shell->tray()->present());
        QCOMPARE(w.rig->shell->StatusMap().value("tray"), QVariant(true));
        // No "no tray icon" line was queued at the start (drainStart took
        // the notification line); a fresh host says the same.
        HostRig again;
        QTRY_VERIFY(again.shell->toasts()->ready());
        settle();
        QCOMPARE(again.events(QStringLiteral("log")),
                 QVariantList{QStringLiteral("notifications: the tray's (no session bus)")});
        // Docked: the tray took the icon's window in.
        QVERIFY(dockedIconCentre(w.x));
    }

    void closingHidesTheWindowInTheTray() {
        World w;
        w.rig->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.rig->window));
        w.rig->window.close();
        QVERIFY(!w.rig->window.isVisible());
        QVERIFY(w.rig->window.IsOpen());
        QVERIFY(!w.rig->shell->quitting());
        QCOMPARE(w.rig->events(QStringLiteral("log")),
                 QVariantList{QStringLiteral("closed: hidden in the tray")});
        // With close-to-tray off, closing asks the client to quit.
        w.rig->call(QStringLiteral("setCloseToTray"), QVariantMap{{"on", false}});
        w.rig->window.show();
        w.rig->window.close();
        QVERIFY(w.rig->shell->quitting());
        QCOMPARE(w.rig->events(QStringLiteral("quit")).size(), 1);
    }

    void theMenu() {
        World w;
        QMenu* menu = w.rig->shell->tray()->menu();
        QCOMPARE(w.rig->shell->tray()->systemTrayIcon()->contextMenu(), menu);
        const QList<QAction*> actions = menu->actions();
        QCOMPARE(actions.size(), 3);
        QCOMPARE(actions.at(0)->text(), QStringLiteral("Open Zendrel"));
        QVERIFY(actions.at(1)->isSeparator());
        QCOMPARE(actions.at(2)->text(), QStringLiteral("Quit"));
        QCOMPARE(menu->defaultAction(), actions.at(0));
    }

    void rightClickOpensTheMenuAndQuitStartsTheQuit() {
        World w;
        QMenu* menu = w.rig->shell->tray()->menu();
        QVERIFY(w.clickIconUntil(3, [&] { return menu->isVisible(); }));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QVERIFY(menu->grab().save(screenPath(QStringLiteral("tray_menu.png"))));
        QAction* quit = menu->actions().at(2);
        w.clickAt(menu->mapToGlobal(menu->actionGeometry(quit).center()), 1);
        QTRY_VERIFY(w.rig->shell->quitting());
        QCOMPARE(w.rig->events(QStringLiteral("quit")).size(), 1);
        QTRY_VERIFY(!menu->isVisible());
    }

    void aClickOnTheIconShowsTheWindow() {
        World w;
        QVERIFY(!w.rig->window.isVisible());
        QVERIFY(w.clickIconUntil(1, [&] { return w.rig->window.isVisible(); }));
    }

    void openZendrelShowsTheWindowAsItWas() {
        World w;
        w.rig->window.showMinimized();
        QTRY_VERIFY(w.rig->window.isMinimized());
        w.rig->shell->tray()->menu()->actions().at(0)->trigger();
        QTRY_VERIFY(w.rig->window.isVisible() && !w.rig->window.isMinimized());
    }

    void theBadgeIsDrawnOverTheIcon() {
        World w;
        const QImage badge = solid(QColor(0xE8, 0x5A, 0x5A), 32);
        w.rig->call(QStringLiteral("setBadge"),
                    QVariantMap{{"count", 3}, {"rgba", rgbaOf(badge)}, {"size", 32}});
        QCOMPARE(w.rig->shell->badgeDescription(), QStringLiteral("3 unread"));
        const QImage drawn = w.rig->shell->tray()->icon().pixmap(64, 64).toImage().convertToFormat(
            QImage::Format_ARGB32);
        QCOMPARE(drawn.pixelColor(60, 60), QColor(0xE8, 0x5A, 0x5A));
        QVERIFY(drawn.pixelColor(20, 20) != QColor(0xE8, 0x5A, 0x5A));
        QVERIFY(drawn.scaled(128, 128).save(screenPath(QStringLiteral("tray_icon_badge.png"))));
        // The docked icon shows it too.
        QTRY_VERIFY(trayWidget());
        QVERIFY(trayWidget()->grab().save(screenPath(QStringLiteral("tray_icon_docked.png"))));

        // Too few bytes: no badge.
        w.rig->call(QStringLiteral("setBadge"),
                    QVariantMap{{"count", 3}, {"rgba", rgbaOf(badge).left(4095)}, {"size", 32}});
        const QImage plain = w.rig->shell->tray()->icon().pixmap(64, 64).toImage().convertToFormat(
            QImage::Format_ARGB32);
        QVERIFY(plain.pixelColor(60, 60) != QColor(0xE8, 0x5A, 0x5A));
    }

    void theBalloonStandsInForNotifications() {
        World w;
        QVERIFY(w.ok);
        QVERIFY(!w.rig->shell->toasts()->available());
        const QString title = QString(100, u'T');
        w.rig->call(QStringLiteral("notify"), QVariantMap{{"id", "chat/7"},
                                                          {"title", title},
                                                          {"body", "Ada: are you in?"},
                                                          {"target", "chat/7"}});
        QCOMPARE(w.rig->events(QStringLiteral("log")),
                 QVariantList{QStringLiteral("toasts unavailable: the tray's message")});
        QTRY_VERIFY(topLevelOfClass("QBalloonTip"));
        QWidget* balloon = topLevelOfClass("QBalloonTip");
        QStringList texts;
        for (const QLabel* label : balloon->findChildren<QLabel*>()) texts.append(label->text());
        QVERIFY2(texts.contains(QString(63, u'T')), qPrintable(texts.join(u'|')));
        QVERIFY(!texts.contains(title));
        QVERIFY(texts.contains(QStringLiteral("Ada: are you in?")));
        QVERIFY(balloon->grab().save(screenPath(QStringLiteral("tray_balloon.png"))));
        QCOMPARE(w.rig->shell->balloonTarget(), QStringLiteral("chat/7"));

        w.clickAt(balloon->mapToGlobal(balloon->rect().center()), 1);
        QTRY_VERIFY(w.rig->window.isVisible());
        settle();
        QCOMPARE(w.rig->events(QStringLiteral("open")), QVariantList{QStringLiteral("chat/7")});
        // The target stays for a later click.
        QCOMPARE(w.rig->shell->balloonTarget(), QStringLiteral("chat/7"));
    }

    // The tray host goes and comes back: closing quits while there is none
    // (a window hidden in it comes back), and the icon docks into the new one.
    void theIconFollowsTheTrayHost() {
        World w;
        QVERIFY(w.rig->shell->tray()->present());
        w.rig->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.rig->window));
        w.rig->window.close();
        QVERIFY(!w.rig->window.isVisible());
        w.rig->events(QStringLiteral("log"));

        QVERIFY(display->stopTray());
        QTRY_VERIFY_WITH_TIMEOUT(!w.rig->shell->tray()->present(), 20000);
        QCOMPARE(w.rig->shell->StatusMap().value("tray"), QVariant(false));
        QCOMPARE(w.rig->events(QStringLiteral("log")),
                 QVariantList{QStringLiteral("no tray icon: closing quits")});
        QVERIFY(w.rig->window.isVisible());

        QVERIFY(display->startTray());
        QTRY_VERIFY_WITH_TIMEOUT(w.rig->shell->tray()->present(), 20000);
        QCOMPARE(w.rig->shell->StatusMap().value("tray"), QVariant(true));
        QCOMPARE(w.rig->events(QStringLiteral("log")),
                 QVariantList{QStringLiteral("tray icon back: closing hides")});
        QVERIFY(dockedIconCentre(w.x));
        w.rig->window.close();
        QVERIFY(!w.rig->window.isVisible());
        QVERIFY(!w.rig->shell->quitting());

        // Gone again: closing asks the client to quit.
        w.rig->window.show();
        QVERIFY(display->stopTray());
        QTRY_VERIFY_WITH_TIMEOUT(!w.rig->shell->tray()->present(), 20000);
        w.rig->window.close();
        QVERIFY(w.rig->shell->quitting());
        QCOMPARE(w.rig->events(QStringLiteral("quit")).size(), 1);
        QVERIFY(display->startTray());
    }

    // No tray when the program starts: closing quits until one appears, and
    // then the icon docks into it and closing hides the window there.
    void aTrayThatAppearsAfterTheStart() {
        QVERIFY(display->stopTray());
        World w;
        QVERIFY(!w.rig->shell->tray()->present());
        QCOMPARE(w.rig->shell->StatusMap().value("tray"), QVariant(false));
        QVERIFY(!trayWidget());

        QVERIFY(display->startTray());
        QTRY_VERIFY_WITH_TIMEOUT(w.rig->shell->tray()->present(), 20000);
        QCOMPARE(w.rig->shell->StatusMap().value("tray"), QVariant(true));
        QVERIFY(w.rig->events(QStringLiteral("log"))
                    .contains(QStringLiteral("tray icon back: closing hides")));
        QVERIFY(dockedIconCentre(w.x));
        w.rig->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.rig->window));
        w.rig->window.close();
        QVERIFY(!w.rig->window.isVisible());
        QVERIFY(!w.rig->shell->quitting());
    }

    // The badge set while one tray ran is on the icon that docks into the next.
    void theBadgeOutlivesATrayRestart() {
        World w;
        QVERIFY(dockedIconCentre(w.x));
        const QColor red(0xE8, 0x5A, 0x5A);
        const QImage badge = solid(red, 32);
        w.rig->call(QStringLiteral("setBadge"),
                    QVariantMap{{"count", 3}, {"rgba", rgbaOf(badge)}, {"size", 32}});
        QVERIFY(display->stopTray());
        QTRY_VERIFY_WITH_TIMEOUT(!w.rig->shell->tray()->present(), 20000);
        QVERIFY(display->startTray());
        QTRY_VERIFY_WITH_TIMEOUT(w.rig->shell->tray()->present(), 20000);
        QVERIFY(dockedIconCentre(w.x));
        QCOMPARE(w.rig->shell->badgeDescription(), QStringLiteral("3 unread"));
        // What the docked icon paints: the badge's colour in its lower right
        // quarter, none in its upper left.
        const QImage shown = trayWidget()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        QVERIFY(!shown.isNull());
        const auto hasRed = [&](QRect area) {
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    const QColor c = shown.pixelColor(x, y);
                    if (std::abs(c.red() - red.red()) < 12 &&
                        std::abs(c.green() - red.green()) < 12 &&
                        std::abs(c.blue() - red.blue()) < 12)
                        return true;
                }
            }
            return false;
        };
        const int w2 = shown.width() / 2;
        const int h2 = shown.height() / 2;
        QVERIFY(hasRed(QRect(w2, h2, shown.width() - w2, shown.height() - h2)));
        QVERIFY(!hasRed(QRect(0, 0, w2 / 2, h2 / 2)));
        QVERIFY(
            shown.scaled(64, 64).save(screenPath(QStringLiteral("tray_icon_badge_restarted.png"))));
    }

    void cleanup() {
        // A test that stopped the tray leaves one for the next.
        XConnection x(display->name());
        if (x.selectionOwner("_NET_SYSTEM_TRAY_S0") == 0) QVERIFY(display->startTray());
    }

    void aBalloonWithoutTargetOnlyShows() {
        World w;
        w.rig->call(QStringLiteral("notify"), QVariantMap{{"title", "Notice"}, {"body", "x"}});
        QTRY_VERIFY(topLevelOfClass("QBalloonTip"));
        QWidget* balloon = topLevelOfClass("QBalloonTip");
        QCOMPARE(w.rig->shell->balloonTarget(), QString());
        w.clickAt(balloon->mapToGlobal(balloon->rect().center()), 1);
        QTRY_VERIFY(w.rig->window.isVisible());
        settle();
        QCOMPARE(w.rig->events(QStringLiteral("open")), QVariantList());
    }
};

int runTest(int argc, char** argv) {
    XDisplay x;
    if (!x.start() || !x.startWindowManager() || !x.startTray()) {
        std::fprintf(stderr, "no X server with a window manager and a tray for the tray's tests\n");
        return 1;
    }
    display = &x;
    x.useInThisProcess();
    QApplication app(argc, argv);
    TestHostTray test;
    return QTest::qExec(&test, argc, argv);
}

ZENDREL_TEST_OWN_MAIN(runTest)

}  // namespace test_host_tray

#include "test_host_tray.moc"
