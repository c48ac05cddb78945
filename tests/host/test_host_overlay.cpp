// The overlay on a real X server (a private Xvfb with openbox), with a
// compositing manager (xcompmgr) and without one: where the picture lands,
// what the screen shows through it, that it takes neither the focus nor the
// mouse, and that hiding and showing again keep one window.
#include "host_rig.h"
#include "x_display.h"

#include "shell/overlay_window.h"
#include "support/screens.h"
#include "support/test_main.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

namespace test_host_overlay {

using namespace zendrel;
using namespace zendrel::test;

namespace {

XDisplay* display = nullptr;

// xcompmgr for one test function; gone (and the windows back to the server's
// own drawing) when it ends.
class Compositor {
public:
    bool start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display->name());
        _process.setProcessEnvironment(env);
        _process.setStandardOutputFile(QProcess::nullDevice());
        _process.setStandardErrorFile(QProcess::nullDevice());
        _process.start(QStringLiteral("xcompmgr"), {});
        if (!_process.waitForStarted(kXGuardMs)) return false;
        return waitFor([] { return CompositorRunning(); }, kXGuardMs);
    }
    ~Compositor() {
        if (_process.state() == QProcess::NotRunning) return;
        _process.terminate();
        _process.waitForFinished(kXGuardMs);
        waitFor([] { return !CompositorRunning(); }, kXGuardMs);
    }

private:
    QProcess _process;
};

// A window of one colour under the overlay's corner that counts the presses
// it gets.
class Below : public QWidget {
public:
    Below() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(0, 0, 255));
        setPalette(p);
        setGeometry(0, 0, 400, 300);
    }
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

struct Pixel {
    int r, g, b, a;
};

// 60 x 20 pixels in three bands of 20: opaque red, fully transparent, and
// green at half alpha (premultiplied: 0, 128, 0, 128).
QByteArray picture() {
    QByteArray rgba;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 60; ++x) {
            const Pixel p = x < 20   ? Pixel{255, 0, 0, 255}
                            : x < 40 ? Pixel{0, 0, 0, 0}
                                     : Pixel{0, 128, 0, 128};
            rgba += char(p.r);
            rgba += char(p.g);
            rgba += char(p.b);
            rgba += char(p.a);
        }
    }
    return rgba;
}

bool near(uint32_t rgb, uint32_t want) {
    for (int shift : {0, 8, 16}) {
        if (std::abs(int((rgb >> shift) & 0xff) - int((want >> shift) & 0xff)) > 3) return false;
    }
    return true;
}

// A host with the real overlay, a blue window below its corner, and a
// window of another client that has the focus.
struct World {
    World() {
        HostShellSetup setup;
        setup.parts.overlay = [this] {
            auto made = std::make_unique<QtOverlayWindow>();
            overlay = made.get();
            return made;
        };
        rig = std::make_unique<HostRig>(std::move(setup));
        below.show();
        waitFor([&] { return x.viewable(uint32_t(below.winId())); }, kXGuardMs);
        other = x.createWindow(QRect(900, 600, 100, 100), 0x777777, true);
        focused = x.focusWhenShown(other);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        corner = area.topLeft() + QPoint(16, 16);
    }

    void show() {
        rig->call(QStringLiteral("overlay"),
                  QVariantMap{{"rgba", picture()}, {"width", 60}, {"height", 20}});
    }
    // The screen's corner with the overlay, enlarged, for the screenshot tour.
    void screenshot(const QString& name) {
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 100, 52);
        QVERIFY(
            shot.scaled(400, 208).save(screenFile(QCoreApplication::applicationDirPath(), name)));
    }
    uint32_t window() const { return overlay ? uint32_t(overlay->view()->winId()) : 0; }

    // Waits until the screen shows these colours in the three bands.
    bool shows(uint32_t red, uint32_t clear, uint32_t half) {
        return waitFor(
            [&] {
                return near(x.pixelAt(corner.x() + 10, corner.y() + 10), red) &&
                       near(x.pixelAt(corner.x() + 30, corner.y() + 10), clear) &&
                       near(x.pixelAt(corner.x() + 50, corner.y() + 10), half);
            },
            kXGuardMs);
    }

    XConnection x{display->name()};
    QtOverlayWindow* overlay = nullptr;
    std::unique_ptr<HostRig> rig;
    Below below;
    uint32_t other = 0;
    bool focused = false;
    QPoint corner;
};

}  // namespace

class TestHostOverlay : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void origin_data() {
        QTest::addColumn<QPoint>("workArea");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPoint>("origin");
        QTest::newRow("96 DPI") << QPoint(0, 0) << 1.0 << QPoint(16, 16);
        QTest::newRow("150 %") << QPoint(0, 0) << 1.5 << QPoint(24, 24);
        QTest::newRow("175 %") << QPoint(0, 0) << 1.75 << QPoint(28, 28);
        QTest::newRow("125 %: cut toward zero") << QPoint(0, 0) << 1.25 << QPoint(20, 20);
        QTest::newRow("panel on top") << QPoint(0, 32) << 1.0 << QPoint(16, 48);
        QTest::newRow("panel on the left, 200 %") << QPoint(96, 0) << 2.0 << QPoint(128, 32);
    }
    void origin() {
        QFETCH(QPoint, workArea);
        QFETCH(double, scale);
        QFETCH(QPoint, origin);
        QCOMPARE(OverlayOrigin(workArea, scale), origin);
    }

    void withoutACompositorTheClearPixelsAreCutOut() {
        QVERIFY(!CompositorRunning());
        World w;
        w.show();
        QVERIFY(w.overlay);
        QVERIFY(waitFor([&] { return w.x.viewable(w.window()); }, kXGuardMs));
        QCOMPARE(w.x.rootPosition(w.window()), w.corner);
        QCOMPARE(w.x.sizeOf(w.window()), QSize(60, 20));
        // Opaque where there is colour (over black), the window below where
        // there is none.
        QVERIFY(w.shows(0xff0000, 0x0000ff, 0x008000));
        w.screenshot(QStringLiteral("overlay_without_compositor"));
    }

    void withACompositorThePictureBlends() {
        Compositor compositor;
        QVERIFY(compositor.start());
        World w;
        w.show();
        QVERIFY(waitFor([&] { return w.x.viewable(w.window()); }, kXGuardMs));
        QCOMPARE(w.x.rootPosition(w.window()), w.corner);
        // Half-transparent green over blue: 0 + 0, 128 + 0, 0 + 255 x (1 - 128/255).
        QVERIFY(w.shows(0xff0000, 0x0000ff, 0x00807f));
        w.screenshot(QStringLiteral("overlay_with_compositor"));
    }

    void theOverlayTakesNeitherTheFocusNorTheMouse() {
        World w;
        w.show();
        QVERIFY(waitFor([&] { return w.x.viewable(w.window()); }, kXGuardMs));
        QVERIFY(w.shows(0xff0000, 0x0000ff, 0x008000));
        QVERIFY(w.focused);
        QCOMPARE(w.x.focusedWindow(), w.other);
        QVERIFY(!w.overlay->view()->isActiveWindow());
        // A click on the picture reaches the window below it.
        w.x.movePointer(w.corner.x() + 10, w.corner.y() + 10);
        w.x.button(1, true);
        w.x.button(1, false);
        QVERIFY(waitFor([&] { return w.below.presses == 1; }, kXGuardMs));
        // Only our windows, none with a taskbar entry: the overlay is not
        // managed by the window manager at all.
        QVERIFY(w.overlay->view()->windowFlags().testFlag(Qt::ToolTip));
        QCOMPARE(w.x.property(w.window(), "WM_NAME"), QByteArray("Zendrel overlay"));
    }

    void hidingAndShowingAgainKeepsOneWindow() {
        World w;
        w.show();
        QVERIFY(waitFor([&] { return w.x.viewable(w.window()); }, kXGuardMs));
        const uint32_t first = w.window();
        w.rig->call(QStringLiteral("overlay"), QVariantMap());
        QVERIFY(waitFor([&] { return !w.x.viewable(first); }, kXGuardMs));
        QVERIFY(w.shows(0x0000ff, 0x0000ff, 0x0000ff));
        // Too few bytes for the size hides too.
        w.show();
        QVERIFY(waitFor([&] { return w.x.viewable(first); }, kXGuardMs));
        w.rig->call(
            QStringLiteral("overlay"),
            QVariantMap{{"rgba", picture().left(60 * 20 * 4 - 1)}, {"width", 60}, {"height", 20}});
        QVERIFY(waitFor([&] { return !w.x.viewable(first); }, kXGuardMs));
        w.show();
        QVERIFY(waitFor([&] { return w.x.viewable(first); }, kXGuardMs));
        QCOMPARE(w.window(), first);
        QCOMPARE(w.x.viewableWindowsNamed("Zendrel overlay"), 1);
        // The host going hides it.
        w.rig->shell.reset();
        QVERIFY(waitFor([&] { return !w.x.viewable(first); }, kXGuardMs));
    }
};

int runTest(int argc, char** argv) {
    XDisplay x;
    if (!x.start() || !x.startWindowManager()) {
        std::fprintf(stderr, "no X server with a window manager for the overlay's tests\n");
        return 1;
    }
    display = &x;
    x.useInThisProcess();
    QApplication app(argc, argv);
    TestHostOverlay test;
    return QTest::qExec(&test, argc, argv);
}

ZENDREL_TEST_OWN_MAIN(runTest)

}  // namespace test_host_overlay

#include "test_host_overlay.moc"
