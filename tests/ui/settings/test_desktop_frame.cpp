// The desktop frame (zoom, update banner, zoom keys), the client-drawn title
// bar and its report to the host, and the watcher around the home screen.

#include "desktop/desktop_scope.h"
#include "support/test_main.h"
#include "ui/desk_frame_world.h"
#include "ui/settings/desktop_frame.h"
#include "ui/settings/notices_page.h"
#include "ui/settings/problems_page.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>

namespace test_desktop_frame {

using namespace zendrel;
using namespace zendrel::test;

class TestDesktopFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useHomeTheme(); }

    void bannerTable_data() {
        QTest::addColumn<bool>("half");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("installer");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("button");
        const QString broken =
            QStringLiteral("The last update didn't finish installing, so calls won't work.");
        QTest::newRow("nothing") << false << int(UpdateState::current) << false << ""
                                 << ""
                                 << "";
        QTest::newRow("ready") << false << int(UpdateState::ready) << true << "update-ready"
                               << "Zendrel 0.2.69 is ready. It installs when you quit, or now."
                               << "restart-to-update";
        QTest::newRow("installing on quit") << false << int(UpdateState::ready) << false << ""
                                            << ""
                                            << "";
        QTest::newRow("half, ready") << true << int(UpdateState::ready) << true << "repair-needed"
                                     << broken + " Repair installs it again."
                                     << "repair-now";
        QTest::newRow("half, checking")
            << true << int(UpdateState::checking) << false << "repair-needed"
            << broken + " Getting the installer to repair it…"
            << "";
        QTest::newRow("half, downloading")
            << true << int(UpdateState::downloading) << false << "repair-needed"
            << broken + " Getting the installer to repair it: 43%"
            << "";
        QTest::newRow("half, failed")
            << true << int(UpdateState::failed) << false << "repair-needed"
            << broken +
                   " Quit Zendrel from the tray, then install it "
                   "again from the download page."
            << "repair-download";
    }
    void bannerTable() {
        QFETCH(bool, half);
        QFETCH(int, state);
        QFETCH(bool, installer);
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, button);
        DeskWorld w;
        w.desk->title = QStringLiteral("Zendrel");
        if (half) w.desk->halfUpdatedVersion = QStringLiteral("0.2.67+27");
        w.updater.state = UpdateState(state);
        w.updater.isReady = installer;
        w.updater.progress = 0.426;
        w.updater.versionName = QStringLiteral("0.2.69");
        const std::optional<UpdateBanner> b = updateBannerFor(*w.desk);
        if (key.isEmpty()) {
            QVERIFY(!b);
            return;
        }
        QVERIFY(b);
        QCOMPARE(b->key, key);
        QCOMPARE(b->text, text);
        QCOMPARE(b->buttonKey, button);
    }

    void reportArithmetic_data() {
        QTest::addColumn<qreal>("left");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("window");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QString>("report");
        QTest::newRow("1.25") << 1062.0 << 138.0 << 1200.0 << 1.25 << "38 1327,0,1500,38 1500";
        QTest::newRow("1") << 1062.0 << 138.0 << 1200.0 << 1.0 << "30 1062,0,1200,30 1200";
        QTest::newRow("1.5, odd edges")
            << 661.3 << 138.0 << 799.3 << 1.5 << "45 991,0,1199,45 1199";
    }
    void reportArithmetic() {
        QFETCH(qreal, left);
        QFETCH(qreal, width);
        QFETCH(qreal, window);
        QFETCH(qreal, ratio);
        QFETCH(QString, report);
        QCOMPARE(titleBarReport(left, width, window, ratio).text(), report);
    }

    // The title bar tells the host where its buttons are, once per layout.
    void titleBarReportsItsButtons() {
        DeskFrameWorld w(1100, 720);
        auto* bar = w.shown<TitleBar>(QStringLiteral("title-bar"));
        QVERIFY(bar);
        QCOMPARE(bar->height(), 30);
        QCOMPARE(w.host.callsTo(QStringLiteral("titleBar")).size(), 1);
        const QVariantMap sent = w.host.lastArguments(QStringLiteral("titleBar")).toMap();
        QCOMPARE(sent.value("height").toInt(), 30);
        const QList<qint32> buttons = sent.value("buttons").value<QList<qint32>>();
        QCOMPARE(buttons, QList<qint32>({1100 - 138, 0, 1100, 30}));
        // Nothing moved: nothing more is sent.
        bar->update();
        w.drain();
        QCOMPARE(w.host.callsTo(QStringLiteral("titleBar")).size(), 1);
        w.app->resize(900, 700);
        w.drain();
        QCOMPARE(w.host.callsTo(QStringLiteral("titleBar")).size(), 2);
        QCOMPARE(w.host.lastArguments(QStringLiteral("titleBar"))
                     .toMap()
                     .value("buttons")
                     .value<QList<qint32>>(),
                 QList<qint32>({900 - 138, 0, 900, 30}));
    }

    void captionButtons_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("method");
        QTest::newRow("minimise") << "window-minimize"
                                  << "windowMinimize";
        QTest::newRow("maximise") << "window-maximize"
                                  << "windowMaximize";
        QTest::newRow("close") << "window-close"
                               << "windowClose";
    }
    void captionButtons() {
        QFETCH(QString, key);
        QFETCH(QString, method);
        DeskFrameWorld w;
        auto* button = w.shown<_CaptionButton>(key);
        QVERIFY(button);
        QCOMPARE(button->size(), QSize(46, 30));
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 15));
        w.drain();
        QCOMPARE(w.host.callsTo(method).size(), 1);
        // A press released outside is no tap.
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 15));
        QVERIFY(button->pressed());
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(200, 15));
        w.drain();
        QVERIFY(!button->pressed());
        QCOMPARE(w.host.callsTo(method).size(), 1);
    }

    void captionLook() {
        DeskFrameWorld w;
        auto* max = w.shown<_CaptionButton>(QStringLiteral("window-maximize"));
        auto* close = w.shown<_CaptionButton>(QStringLiteral("window-close"));
        QCOMPARE(max->glyph(), _Glyph::maximize);
        QCOMPARE(max->accessibleName(), QStringLiteral("Maximise"));
        QCOMPARE(max->glyphColor(), QColor::fromRgba(0xFFD6E6DD));
        w.host.queueEvent(QStringLiteral("window"),
                          QVariantMap{{"maximized", true}, {"active", false}});
        w.drain();
        QCOMPARE(max->glyph(), _Glyph::restore);
        QCOMPARE(max->accessibleName(), QStringLiteral("Restore"));
        QCOMPARE(max->glyphColor(), QColor::fromRgba(0xFF4F6259));
        QCOMPARE(close->background(), QColor(Qt::transparent));
        QTest::mousePress(close, Qt::LeftButton, {}, QPoint(20, 15));
        QCOMPARE(close->background(), QColor::fromRgba(0xFFF1707A));
        QCOMPARE(close->glyphColor(), QColor(Qt::white));
        QTest::mouseRelease(close, Qt::LeftButton, {}, QPoint(200, 15));
    }

    void noTitleBarWhenTheHostDrawsOne() {
        DeskFrameWorld w(1100, 720, [](DesktopState& d) { d.customFrame = false; });
        QVERIFY(!w.shown(QStringLiteral("title-bar")));
        QCOMPARE(w.host.callsTo(QStringLiteral("titleBar")).size(), 0);
    }

    // At 1.5 the content lays out at two thirds of the window and still finds
    // the scopes above the frame.
    void zoomLaysOutSmaller() {
        DeskFrameWorld w(1200, 830);
        auto* frame = w.find<DesktopFrame>(QStringLiteral("desktop-frame"));
        w.desktop->setZoom(1.5);
        w.drain();
        _ZoomBox* box = frame->zoomBox();
        QCOMPARE(box->size(), QSize(1200, 800));
        QCOMPARE(box->childSize(), QSize(800, 533));
        QCOMPARE(box->child()->size(), QSize(800, 533));
        HomeScreen* home = box->child()->findChild<HomeScreen*>(QStringLiteral("home-screen"));
        QVERIFY(home);
        QCOMPARE(&AppScope::read(home), w.f.state.get());
        QCOMPARE(DesktopScope::read(home), w.desktop.get());
        QVERIFY(w.save(QStringLiteral("desktop-frame-zoom-150")));
        w.desktop->setZoom(1.0);
        w.drain();
        QCOMPARE(box->child()->parentWidget(), box);
        QCOMPARE(box->child()->size(), QSize(1200, 800));
    }

    void zoomKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<double>("zoom");
        const int ctrl = int(Qt::ControlModifier);
        const int keypad = int(Qt::ControlModifier | Qt::KeypadModifier);
        QTest::newRow("ctrl =") << int(Qt::Key_Equal) << ctrl << 1.3;
        QTest::newRow("ctrl shift =") << int(Qt::Key_Plus) << int(ctrl | Qt::ShiftModifier) << 1.3;
        QTest::newRow("ctrl keypad +") << int(Qt::Key_Plus) << keypad << 1.3;
        QTest::newRow("ctrl -") << int(Qt::Key_Minus) << ctrl << 1.1;
        QTest::newRow("ctrl keypad -") << int(Qt::Key_Minus) << keypad << 1.1;
        QTest::newRow("ctrl 0") << int(Qt::Key_0) << ctrl << 1.0;
        QTest::newRow("ctrl keypad 0") << int(Qt::Key_0) << keypad << 1.0;
    }
    void zoomKeys() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(double, zoom);
        DeskFrameWorld w;
        w.desktop->setZoom(1.2);
        w.drain();
        QApplication::setActiveWindow(w.app.get());
        QVERIFY(QTest::qWaitForWindowActive(w.app.get()));
        QWidget* target = w.home();
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        w.drain();
        QCOMPARE(qRound(w.desktop->zoom * 100), qRound(zoom * 100));
    }

    void bannerInTheFrame() {
        DeskFrameWorld w(1100, 720, [](DesktopState& d) { d.title = QStringLiteral("Zendrel"); });
        QVERIFY(!w.shown(QStringLiteral("update-ready")));
        w.updater.state = UpdateState::ready;
        w.updater.isReady = true;
        w.updater.versionName = QStringLiteral("0.2.69");
        w.changed();
        QVERIFY(w.shown(QStringLiteral("update-ready")));
        QVERIFY(w.save(QStringLiteral("desktop-frame-update-ready")));
        // Starting the installer notifies at once, from inside the button's
        // click, as the updater does; the banner goes with it.
        auto* restart = w.shown<QPushButton>(QStringLiteral("restart-to-update"));
        QObject::connect(restart, &QPushButton::clicked, [&w] {
            w.updater.isReady = false;
            Q_EMIT w.desktop->changed();
        });
        w.click(QStringLiteral("restart-to-update"));
        QCOMPARE(w.updater.journal.first(), QStringLiteral("install relaunch"));
        QVERIFY(!w.shown(QStringLiteral("update-ready")));
        w.desktop->halfUpdatedVersion = QStringLiteral("0.2.67+27");
        w.updater.state = UpdateState::failed;
        w.changed();
        QVERIFY(w.shown(QStringLiteral("repair-needed")));
        QVERIFY(w.shown(QStringLiteral("repair-download")));
        QVERIFY(w.save(QStringLiteral("desktop-frame-repair-needed")));
    }

    void watcherOpensAskedPages_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("inTray");
        QTest::newRow("notices") << "notices"
                                 << "notices-page" << false;
        QTest::newRow("moderation") << "moderation"
                                    << "moderation-screen" << false;
        QTest::newRow("friends") << "friends"
                                 << "" << false;
        // Asked before the window came back from the tray: opened all the same.
        QTest::newRow("notices, window in the tray") << "notices"
                                                     << "notices-page" << true;
    }
    void watcherOpensAskedPages() {
        QFETCH(QString, target);
        QFETCH(QString, page);
        QFETCH(bool, inTray);
        DeskFrameWorld w;
        if (inTray) w.app->hide();
        w.host.queueEvent(QStringLiteral("open"), QStringLiteral("settings:") + target);
        w.drain();
        QVERIFY(!w.desktop->pendingPage);
        if (inTray) {
            QVERIFY(w.find(page));
            w.app->show();
            w.drain();
        }
        if (page.isEmpty()) {
            QVERIFY(!w.shown(QStringLiteral("notices-page")));
            QVERIFY(!w.shown(QStringLiteral("moderation-screen")));
            return;
        }
        QVERIFY(waitFor([&] { return w.shown(page) != nullptr; }));
        QCOMPARE(w.app->findChildren<QWidget*>(page).size(), 1);
        // A later change opens nothing more.
        w.changed();
        QCOMPARE(w.app->findChildren<QWidget*>(page).size(), 1);
    }

    void rightClickOffersAReport() {
        DeskFrameWorld w;
        auto* watcher = w.find<DesktopWatcher>(QStringLiteral("desktop-watcher"));
        QVERIFY(watcher);
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5),
                                    watcher->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(watcher, &menuEvent);
        w.drain();
        auto* menu = watcher->findChild<QMenu*>(QStringLiteral("desktop-menu"));
        QVERIFY(menu);
        QAction* report = menu->findChild<QAction*>(QStringLiteral("menu-report-problem"));
        QVERIFY(report);
        QCOMPARE(report->text(), QStringLiteral("Report a problem…"));
        report->trigger();
        menu->close();
        w.drain();
        QVERIFY(waitFor([&] { return w.shown(QStringLiteral("problems-page")) != nullptr; }));
    }
};

ZENDREL_TEST_MAIN(TestDesktopFrame)

}  // namespace test_desktop_frame

#include "test_desktop_frame.moc"
