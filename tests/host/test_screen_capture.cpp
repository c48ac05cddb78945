// Screen and window capture: the size and pacing rules as tables on a test
// clock, then real captures under Xvfb with openbox: a screen showing a known
// window, a covered window's own colours, a resize, and a window that closes
// while it is captured.
#include "media/screen_capture.h"
#include "x_display.h"
#include "x_windows.h"

#include <QGuiApplication>
#include <QTest>

#include <condition_variable>
#include <cstdio>
#include <mutex>

using namespace zendrel;
using namespace zendrel::test;

namespace {

// What the capture thread delivered, copied out.
struct Frames {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
    int closed = 0;
    QImage last;

    ScreenCapture::FrameCallback onFrame() {
        return [this](const uint8_t* pixels, uint32_t pitch, int w, int h) {
            QImage copy(w, h, QImage::Format_RGB32);
            for (int row = 0; row < h; ++row) {
                std::memcpy(copy.scanLine(row), pixels + size_t(row) * pitch, size_t(w) * 4);
            }
            std::lock_guard guard(lock);
            ++count;
            last = copy;
            changed.notify_all();
        };
    }
    ScreenCapture::ClosedCallback onClosed() {
        return [this] {
            std::lock_guard guard(lock);
            ++closed;
            changed.notify_all();
        };
    }
    // The first frame that satisfies `test`, waited for with a generous guard.
    template <typename Test>
    bool waitFor(Test test) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(kXGuardMs),
                                [&] { return test(*this); });
    }
};

// Every reading a second later: each frame passes the pacing.
CaptureClock generousClock() {
    auto now = std::make_shared<std::atomic<int64_t>>(0);
    return [now] { return now->fetch_add(1000000000) + 1000000000; };
}

// Scaling goes through the scaler's own colour steps: a level or two may shift.
bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 &&
           std::abs(qBlue(a) - qBlue(b)) <= 3;
}

uint64_t onlyMonitor() {
    const std::vector<MonitorEntry> monitors = ListMonitors();
    return monitors.empty() ? 0 : monitors.front().handle;
}

}  // namespace

class TestScreenCapture : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void outputSize_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<bool>("canScale");
        QTest::addColumn<QSize>("out");
        QTest::addColumn<bool>("scaled");
        QTest::newRow("4K into 1080p") << QSize(3840, 2160) << QSize(1920, 1080) << true
                                       << QSize(1920, 1080) << true;
        QTest::newRow("4K into 720p") << QSize(3840, 2160) << QSize(1280, 720) << true
                                      << QSize(1280, 720) << true;
        QTest::newRow("odd sides fit") << QSize(1919, 1079) << QSize(1920, 1080) << true
                                       << QSize(1918, 1078) << false;
        QTest::newRow("no scaler crops") << QSize(2560, 1440) << QSize(1920, 1080) << false
                                         << QSize(1920, 1080) << false;
        QTest::newRow("odd result even") << QSize(200, 150) << QSize(100, 75) << true
                                         << QSize(100, 74) << true;
        QTest::newRow("thin keeps two") << QSize(4000, 2) << QSize(16, 16) << true
                                        << QSize(16, 2) << true;
        QTest::newRow("a side under 2") << QSize(1, 500) << QSize(16, 16) << true << QSize()
                                        << false;
    }
    void outputSize() {
        QFETCH(QSize, source);
        QFETCH(QSize, box);
        QFETCH(bool, canScale);
        QFETCH(QSize, out);
        const std::optional<FrameSize> size =
            OutputSize(source.width(), source.height(), box.width(), box.height(), canScale);
        QCOMPARE(size.has_value(), out.isValid());
        if (!size) return;
        QCOMPARE(QSize(size->width, size->height), out);
        QTEST(size->scaled, "scaled");
    }

    void pacing_data() {
        QTest::addColumn<int>("fps");
        QTest::addColumn<int>("afterUs");
        QTest::addColumn<bool>("sizeChanged");
        QTest::addColumn<bool>("passes");
        QTest::newRow("30 fps, 28 ms") << 30 << 28000 << false << false;
        QTest::newRow("30 fps, 29 ms") << 30 << 29000 << false << true;
        QTest::newRow("30 fps, resized at once") << 30 << 1000 << true << true;
        QTest::newRow("0 fps is 1: 849 ms") << 0 << 849000 << false << false;
        QTest::newRow("0 fps is 1: 850 ms") << 0 << 850000 << false << true;
        QTest::newRow("500 fps is 120: 7 ms") << 500 << 7000 << false << false;
        QTest::newRow("500 fps is 120: 7.1 ms") << 500 << 7100 << false << true;
    }
    void pacing() {
        QFETCH(int, fps);
        QFETCH(int, afterUs);
        QFETCH(bool, sizeChanged);
        FramePacer pacer(fps);
        const int64_t start = 5000000000;
        QVERIFY(pacer.Admit(start, false));  // the first frame always passes
        QTEST(pacer.Admit(start + int64_t(afterUs) * 1000, sizeChanged), "passes");
    }

    void clamps() {
        QCOMPARE(ClampBoxSide(5), 16);
        QCOMPARE(ClampBoxSide(1280), 1280);
        QCOMPARE(ClampFps(-3), 1);
        QCOMPARE(ClampFps(500), 120);
    }

    void refusals() {
        ScreenCapture capture;
        Frames frames;
        QCOMPARE(capture.Start("Screen:1", 640, 360, 30, frames.onFrame(), frames.onClosed()),
                 QStringLiteral("that isn't something to share"));
        QCOMPARE(capture.Start("window:0", 640, 360, 30, frames.onFrame(), frames.onClosed()),
                 QStringLiteral("that isn't something to share"));
        QVERIFY(!capture.running());
        // A window id that names no window.
        QCOMPARE(capture.Start("window:4194303", 640, 360, 30, frames.onFrame(),
                               frames.onClosed()),
                 QStringLiteral("that window has closed"));
        QVERIFY(!capture.running());
    }

    void screenShowsAWindow() {
        Windows w;
        w.cover(QRect(100, 120, 200, 150), 0xff8000);
        w.sync();
        ScreenCapture capture(generousClock());
        Frames frames;
        // A 5 x 5 box becomes 16 x 16: a full screen scaled down into it.
        QCOMPARE(capture.Start(QStringLiteral("screen:%1").arg(onlyMonitor()), 5, 5, 30,
                               frames.onFrame(), frames.onClosed()),
                 QString());
        QVERIFY(frames.waitFor([](Frames& f) { return f.count > 0; }));
        QCOMPARE(frames.last.size(), QSize(16, 8));
        capture.Stop();
        frames.count = 0;
        QCOMPARE(capture.Start(QStringLiteral("screen:%1").arg(onlyMonitor()), 1920, 1080, 30,
                               frames.onFrame(), frames.onClosed()),
                 QString());
        QVERIFY(frames.waitFor([](Frames& f) { return f.count > 0; }));
        std::lock_guard guard(frames.lock);
        QCOMPARE(frames.last.size(), QSize(1920, 1080));
        QCOMPARE(frames.last.pixel(105, 125), qRgb(255, 128, 0));
        QCOMPARE(frames.last.pixel(295, 265), qRgb(255, 128, 0));
        QVERIFY(frames.last.pixel(95, 125) != qRgb(255, 128, 0));
    }

    void coveredWindowAndResize() {
        Windows w;
        Windows::Look look;
        look.bottomRgb = 0x0000ff;
        const xcb_window_t shown = w.make(look);
        QVERIFY(w.managed(shown, true));
        w.cover(QRect(w.rootPosition(shown), QSize(200, 150)), 0xff0000);
        w.sync();
        ScreenCapture capture(generousClock());
        Frames frames;
        QCOMPARE(capture.Start(QStringLiteral("window:%1").arg(shown), 100, 75, 30,
                               frames.onFrame(), frames.onClosed()),
                 QString());
        QVERIFY(frames.waitFor([](Frames& f) { return f.count > 0; }));
        {
            std::lock_guard guard(frames.lock);
            QCOMPARE(frames.last.size(), QSize(100, 74));
            QVERIFY(near(frames.last.pixel(5, 5), qRgb(0, 255, 0)));
            QVERIFY(near(frames.last.pixel(95, 30), qRgb(0, 255, 0)));
            QVERIFY(near(frames.last.pixel(5, 45), qRgb(0, 0, 255)));
            QVERIFY(near(frames.last.pixel(95, 70), qRgb(0, 0, 255)));
        }
        // Half the size: delivered at its new size, unscaled.
        const uint32_t size[] = {50, 40};
        xcb_configure_window(w.connection(), shown,
                             XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        w.sync();
        QVERIFY(frames.waitFor([](Frames& f) { return f.last.size() == QSize(50, 40); }));
        QCOMPARE(frames.closed, 0);
    }

    void closingWindowEndsOnce() {
        Windows w;
        const xcb_window_t shown = w.make({});
        QVERIFY(w.managed(shown, true));
        ScreenCapture capture(generousClock());
        Frames frames;
        QCOMPARE(capture.Start(QStringLiteral("window:%1").arg(shown), 640, 360, 30,
                               frames.onFrame(), frames.onClosed()),
                 QString());
        QVERIFY(frames.waitFor([](Frames& f) { return f.count > 0; }));
        w.destroy(shown);
        QVERIFY(frames.waitFor([](Frames& f) { return f.closed > 0; }));
        capture.Stop();
        QVERIFY(!capture.running());
        std::lock_guard guard(frames.lock);
        QCOMPARE(frames.closed, 1);
    }

    void stopAfterStopDoesNothing() {
        ScreenCapture capture(generousClock());
        Frames frames;
        QCOMPARE(capture.Start(QStringLiteral("screen:%1").arg(onlyMonitor()), 320, 180, 60,
                               frames.onFrame(), frames.onClosed()),
                 QString());
        capture.Stop();
        const int seen = frames.count;
        capture.Stop();
        QCOMPARE(frames.count, seen);
        QCOMPARE(frames.closed, 0);
    }
};

int main(int argc, char** argv) {
    XDisplay x;
    if (!x.start() || !x.startWindowManager()) {
        std::fprintf(stderr, "no X server with a window manager for the capture tests\n");
        return 1;
    }
    windowsDisplay = &x;
    x.useInThisProcess();
    QGuiApplication app(argc, argv);
    TestScreenCapture test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_screen_capture.moc"
