// Screen and window capture: the size, pacing, row and scaling rules as
// tables, then real captures under Xvfb with openbox: a screen showing a
// known window, a still screen that costs no grab, a moving pointer, a
// covered window's own colours, a resize, a window or monitor that goes away
// while it is captured, and a screen of 10 bits a channel.
#include "media/screen_capture.h"
#include "media/x_conn.h"
#include "support/test_main.h"
#include "x_display.h"
#include "x_windows.h"

#include <xcb/xfixes.h>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace test_screen_capture {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// A sink whose places are the test's own memory; each finished frame is
// copied out whole, as the page would show it. Alternating, it hands out the
// places in turn, as a page does that still shows the frame before. Made
// before the capture, so that it outlives it.
struct Frames : FrameSink {
    // Taken by the sink's calls, the closed callback and the waits, as the capture fills frames
    // while the test reads them. It isn't recursive: code that holds it must read the fields
    // directly and not call frames() or waitFor().
    std::mutex lock;
    // Notified after a finished frame and after a close. Setting `held` or `alternate` doesn't
    // notify it, and doesn't wake the capture either.
    std::condition_variable changed;
    int count = 0;
    int closed = 0;
    QImage last;
    RowSpans lastChanged;
    std::vector<RowSpans> history;  // the rows each frame changed
    bool alternate = false;
    bool held = false;  // the page holds both places
    // The place to hand out next when alternating. It moves on when a place is filled, not when it
    // is handed out, so a place that was taken and not filled is offered again.
    int next = 0;
    std::vector<uint8_t> places[kPlaces];

    // Gives room for w x h pixels of four bytes, or nothing while the page holds its places. The
    // pointer stays good until a later, larger frame makes the same place grow, which may move its
    // memory.
    std::optional<Place> FreePlace(int w, int h) override {
        std::lock_guard guard(lock);
        if (held) return std::nullopt;
        const int index = alternate ? next : 0;
        std::vector<uint8_t>& memory = places[index];
        // Grows but doesn't shrink. A 200 x 150 frame needs 120000 bytes; a 120 x 90 one after it
        // needs 43200 and reuses them. The capture relies on what a place held before, as it may
        // write just the changed rows.
        if (memory.size() < size_t(w) * size_t(h) * 4) memory.resize(size_t(w) * size_t(h) * 4);
        return Place{index, memory.data()};
    }
    void Filled(int index, int w, int h, const RowSpans& rows) override {
        std::lock_guard guard(lock);
        // The image made from the pointer merely borrows the place's memory, which a later frame
        // overwrites. The deep copy is what lets a test look at `last` after that.
        last = QImage(places[index].data(), w, h, w * 4, QImage::Format_RGB32).copy();
        lastChanged = rows;
        history.push_back(rows);
        next = (index + 1) % kPlaces;
        ++count;
        changed.notify_all();
    }
    // The callback holds a bare pointer to this object, so the sink must still exist whenever the
    // capture may report a close.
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
        // The test runs with the lock held, and once before any sleep, so a condition that is
        // already true returns at once. The result is false when kXGuardMs passes without it.
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(kXGuardMs),
                                [&] { return test(*this); });
    }
    int frames() {
        std::lock_guard guard(lock);
        return count;
    }
};

// Rows changed in a frame, all told.
int rowsIn(const RowSpans& spans) {
    // Spans are half open: {500, 540} counts 40 rows. Rows that lie in two spans would count
    // twice.
    int rows = 0;
    for (const RowSpan& r : spans) rows += r.bottom - r.top;
    return rows;
}

// True when one single span holds the whole range. Two spans that merely meet don't count: {0, 10}
// and {10, 20} don't cover {5, 15}.
bool covers(const RowSpans& spans, RowSpan rows) {
    for (const RowSpan& r : spans)
        if (r.top <= rows.top && rows.bottom <= r.bottom) return true;
    return false;
}

// A clock for capture: every reading a second later, so that each look
// passes the pacing; it counts the looks.
struct LookCounter {
    // Shared, so that the clock handed to the capture and this counter work on one number, and the
    // clock stays valid whichever of the two goes first.
    std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(0);
    CaptureClock clock() const {
        // fetch_add gives the value before the addition, so the second is added again: the first
        // reading is 1 s, not 0. One second passes the pacing even at 1 fps, where the pacing
        // table lets a frame through after 850 ms.
        return [now = now] { return now->fetch_add(1000000000) + 1000000000; };
    }
    // A reading adds exactly one second, so whole seconds are the number of readings. A look
    // counts from the moment it reads the clock, not from when it is finished.
    int64_t looks() const { return now->load() / 1000000000; }
    // Waits until the capture has looked `more` times more.
    bool waitLooks(int more) const {
        // The goal is fixed on entry, so looks made during the wait count towards it. With `more`
        // at 0 the goal is already met and the call returns at once.
        const int64_t until = looks() + more;
        const QDeadlineTimer guard(kXGuardMs);
        while (looks() < until && !guard.hasExpired()) QThread::msleep(2);
        // Asked once more after the loop, so that a look made just as the guard ran out still
        // counts.
        return looks() >= until;
    }
};

// Every reading a second later: each frame passes the pacing.
CaptureClock generousClock() {
    // The returned function owns the counter together with its copies, so it may outlive this
    // call. Unlike LookCounter, it leaves the test no way to read how often it was asked.
    auto now = std::make_shared<std::atomic<int64_t>>(0);
    return [now] { return now->fetch_add(1000000000) + 1000000000; };
}

// Scaling goes through the scaler's own colour steps: a level or two may shift.
bool near(QRgb a, QRgb b) {
    // Up to 3 levels a channel, alpha left out: (3, 252, 2) is near pure green, (4, 255, 0) is
    // not.
    return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 &&
           std::abs(qBlue(a) - qBlue(b)) <= 3;
}

// The first monitor in the list, or 0 if there is none. Tests that add a monitor use that
// monitor's own handle instead.
uint64_t onlyMonitor() {
    const std::vector<MonitorEntry> monitors = ListMonitors();
    return monitors.empty() ? 0 : monitors.front().handle;
}

// Asks the window manager to show a window again (as a taskbar does).
void activate(Windows& w, xcb_window_t window) {
    // Zeroed first, so that the fields not set below, the time stamp and the asker's own window
    // among them, go out as 0.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = w.atom("_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2;  // from a pager
    // Sent to the root window with the substructure masks, which is where a window manager listens
    // for such requests. Sent to the window itself it would reach the window's owner and not the
    // manager.
    xcb_send_event(w.connection(), 0, w.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // xcb keeps requests in a buffer. Without the flush the message could stay there while the
    // test waits for its effect.
    xcb_flush(w.connection());
}

// For a managed window this is a request that the window manager gets to decide on. Callers
// therefore wait for a frame, or for a state of rest, that shows the new size, and don't take it
// as done on return.
void resize(Windows& w, xcb_window_t window, int width, int height) {
    // The values must stand in the order of their mask bits, the width before the height.
    const uint32_t size[] = {uint32_t(width), uint32_t(height)};
    xcb_configure_window(w.connection(), window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         size);
    w.sync();
}

}  // namespace

// QTest runs a slot once for each row of its `_data` twin. The real captures use the display that
// runTest sets up, except for the two depth tests, which start servers of their own. In each test
// the sink is declared before the capture, so the capture is destroyed first and can't call into a
// sink that is gone.
class TestScreenCapture : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A window that can't be taken as it is (not shown, or too small) or a
    // sink whose places are both held: the capture sleeps until X tells it
    // that this changed (or a place comes free), and looks at nothing when
    // anything else wakes it. Then frames come again.
    void restsUntilItCanSendAgain_data() {
        // The test compares these strings itself. A state it doesn't know would end in its last
        // branch and be treated as "held", so a new row needs its own branches below.
        QTest::addColumn<QString>("state");
        QTest::newRow("unmapped at the start") << "unmapped";
        QTest::newRow("minimised at the start") << "minimised";
        QTest::newRow("resized while unmapped") << "resized unmapped";
        QTest::newRow("under 2 pixels wide") << "thin";
        QTest::newRow("made larger than any screen") << "too large";
        QTest::newRow("a new size while both places are held") << "held";
    }
    // Three steps: bring the capture to rest, move the pointer twice and see that it wakes without
    // looking, then undo the cause and wait for a new frame. A state that can't be captured yet is
    // no failure of Start, which answers with an empty string.
    void restsUntilItCanSendAgain() {
        QFETCH(QString, state);
        Windows w;
        QVERIFY(w.noneManaged());
        Windows::Look look;
        look.mapped = state != QLatin1String("unmapped");
        look.iconic = state == QLatin1String("minimised");
        // One pixel is below the smallest side that OutputSize accepts; see the row "a side under
        // 2".
        if (state == QLatin1String("thin")) look.width = 1;
        const xcb_window_t window = w.make(look);
        // A window manager takes a window on when it is mapped, so there is nothing to wait for
        // with the unmapped one.
        if (look.mapped) QVERIFY(w.managed(window, !look.iconic));
        w.sync();
        LookCounter looks;
        Frames frames;
        ScreenCapture capture(looks.clock());
        QCOMPARE(capture.Start(QStringLiteral("window:%1").arg(window), 640, 360, 30, &frames,
                               frames.onClosed()),
                 QString());
        // These three states need a first frame before the change, so that a running capture meets
        // it. Here the unmapping comes before the resize: the new size must be set while the
        // window can't be seen.
        if (state == QLatin1String("resized unmapped")) {
            QVERIFY(frames.waitFor([](Frames& f) { return f.count > 0; }));
            xcb_unmap_window(w.connection(), window);
            w.sync();
            resize(w, window, 120, 90);
        } else if (state == QLatin1String("held")) {
            QVERIFY(frames.waitFor([](Frames& f) { return f.count > 0; }));
            {
                std::lock_guard guard(frames.lock);
                // Under the lock, as FreePlace reads it. It is set before the resize, so that the
                // picture of the new size finds no free place.
                frames.held = true;
            }
            resize(w, window, 120, 90);
        } else if (state == QLatin1String("too large")) {
            QVERIFY(frames.waitFor([](Frames& f) { return f.count > 0; }));
            // One pixel over the limit in width alone; the height stays usable.
            resize(w, window, kLargestSource + 1, 150);
        }
        // With its places held, the source is fine and the capture waits for a place. In the other
        // states it waits for the source itself to change.
        const ScreenCapture::Rest waiting = state == QLatin1String("held")
                                                ? ScreenCapture::Rest::Place
                                                : ScreenCapture::Rest::Source;
        QTRY_VERIFY_WITH_TIMEOUT(capture.resting() == waiting, kXGuardMs);
        // Read once the capture rests, so that frames sent on the way there are included and a
        // higher count later means a new one.
        const int seen = frames.frames();

        // The pointer moves, twice: the capture wakes, and looks at nothing.
        XConnection input(windowsDisplay->name());
        for (const QPoint at : {QPoint(700, 500), QPoint(720, 520)}) {
            // Read before the move. The capture is already resting, so its state alone would pass
            // before it had woken; a higher number of rests proves that it woke and lay down
            // again.
            const uint64_t rests = capture.rests();
            const int64_t looked = looks.looks();
            input.movePointer(at.x(), at.y());
            QTRY_VERIFY_WITH_TIMEOUT(capture.rests() > rests && capture.resting() == waiting,
                                     kXGuardMs);
            // Waking didn't read the clock, so no look was made.
            QCOMPARE(looks.looks(), looked);
        }
        QCOMPARE(frames.frames(), seen);

        // What it waited for: frames come again.
        QSize expected(200, 150);
        if (state == QLatin1String("unmapped") || state == QLatin1String("resized unmapped")) {
            xcb_map_window(w.connection(), window);
            w.sync();
            if (state == QLatin1String("resized unmapped")) expected = QSize(120, 90);
        } else if (state == QLatin1String("minimised")) {
            // A minimised window is shown again by asking the window manager, as mapping it is the
            // manager's business.
            activate(w, window);
        } else if (state == QLatin1String("thin")) {
            resize(w, window, 200, 150);
        } else if (state == QLatin1String("too large")) {
            resize(w, window, 120, 90);
            expected = QSize(120, 90);
        } else {
            {
                std::lock_guard guard(frames.lock);
                // Freed before the capture is woken. The other way round, the capture could look
                // while the places were still held and go back to rest, with nothing left to wake
                // it.
                frames.held = false;
            }
            capture.Wake();
            expected = QSize(120, 90);
        }
        QVERIFY(
            frames.waitFor([&](Frames& f) { return f.count > seen && f.last.size() == expected; }));
    }

    // A window hidden and shown again at the same size, by itself or by its
    // frame alone (as a window manager may do), shows what it shows now.
    void aWindowShownAgainShowsItsNewPicture_data() {
        QTest::addColumn<bool>("frame");
        QTest::newRow("the window unmapped and mapped") << false;
        QTest::newRow("its frame unmapped and mapped") << true;
    }
    // The background colour is changed while the window is hidden, so that it comes back at the
    // same size with another picture. Size alone gives the capture no hint: it has to fetch the
    // picture anew after the window is shown.
    void aWindowShownAgainShowsItsNewPicture() {
        QFETCH(bool, frame);
        Windows w;
        QVERIFY(w.noneManaged());
        xcb_window_t window = 0, hidden = 0;
        if (frame) {
            // A frame of its own: openbox maps its frames only with their clients.
            hidden = w.cover(QRect(300, 300, 220, 170), 0x0000ff);
            // The child sits 10 pixels inside its 220 x 170 frame: 10 + 200 + 10 and 10 + 150 +
            // 10. Mapping and unmapping the frame hides and shows it while its own mapped state
            // stays the same.
            window = xcb_generate_id(w.connection());
            const uint32_t green = 0x00ff00;
            xcb_create_window(w.connection(), XCB_COPY_FROM_PARENT, window, hidden, 10, 10, 200,
                              150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                              XCB_CW_BACK_PIXEL, &green);
            xcb_map_window(w.connection(), window);
            w.sync();
        } else {
            // Both names mean one window here, so the steps below serve both rows: `hidden` is
            // what is unmapped, `window` is what is captured.
            window = hidden = w.make({});
            QVERIFY(w.managed(window, true));
        }
        Frames frames;
        ScreenCapture capture(generousClock());
        QCOMPARE(capture.Start(QStringLiteral("window:%1").arg(window), 640, 360, 30, &frames,
                               frames.onClosed()),
                 QString());
        // Away from the pointer, which may lie over the window.
        QVERIFY(frames.waitFor(
            [](Frames& f) { return f.count > 0 && f.last.pixel(20, 20) == qRgb(0, 255, 0); }));
        // At rest first, so that the red frame later comes from the window being shown again and
        // not from a look that was still under way.
        QTRY_VERIFY_WITH_TIMEOUT(capture.resting() == ScreenCapture::Rest::Still, kXGuardMs);

        xcb_unmap_window(w.connection(), hidden);
        w.sync();
        // A window is viewable when it and its ancestors are mapped, so this check also works when
        // the frame alone was unmapped.
        QTRY_VERIFY_WITH_TIMEOUT(!w.isViewable(window), kXGuardMs);
        const uint32_t red = 0xff0000;
        // A new background doesn't repaint anything by itself; the server uses it when the window
        // is next exposed, which the mapping brings about.
        xcb_change_window_attributes(w.connection(), window, XCB_CW_BACK_PIXEL, &red);
        xcb_map_window(w.connection(), hidden);
        w.sync();
        QTRY_VERIFY_WITH_TIMEOUT(w.isViewable(window), kXGuardMs);
        QVERIFY(frames.waitFor([](Frames& f) {
            return f.last.size() == QSize(200, 150) && f.last.pixel(20, 20) == qRgb(255, 0, 0);
        }));
        // Being hidden for a while is not the end of the window, so no close may be reported.
        QCOMPARE(frames.closed, 0);
    }

    // A screen or window whose pictures come in another layout (a screen of
    // depth 16) is refused at the start.
    void anotherPixelLayoutIsRefused_data() {
        QTest::addColumn<bool>("screen");
        QTest::newRow("a screen") << true;
        QTest::newRow("a window") << false;
    }
    // Runs against a second server of depth 16. DISPLAY is pointed at it for the length of the
    // test, as connections opened without a name go where DISPLAY says.
    void anotherPixelLayoutIsRefused() {
        QFETCH(bool, screen);
        XDisplay shallow;
        QVERIFY(shallow.start(QStringLiteral("640x480x16")));
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", shallow.name().toLocal8Bit());
        // A failed QVERIFY returns from the function at once, so the old value is put back by a
        // guard. The guards run in reverse order: first the connection is closed, then DISPLAY is
        // restored, then the server goes.
        const auto restore = qScopeGuard([&] { qputenv("DISPLAY", display); });
        QString id;
        // With no name given, xcb reads DISPLAY, so this must come after the variable is set.
        // xcb_connect gives an object even on failure, which is why the error is asked for
        // separately and the disconnect applies either way.
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const auto disconnect = qScopeGuard([&] { xcb_disconnect(c); });
        QVERIFY(!xcb_connection_has_error(c));
        const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        QCOMPARE(root->root_depth, uint8_t(16));
        if (screen) {
            const std::vector<MonitorEntry> monitors = ListMonitors();
            QVERIFY(!monitors.empty());
            id = QStringLiteral("screen:%1").arg(monitors.front().handle);
        } else {
            const xcb_window_t window = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root->root, 0, 0, 200, 150, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, root->root_visual, 0, nullptr);
            xcb_map_window(c, window);
            // A question with an answer, used as a round trip: once the reply is here the server
            // has handled the creation and mapping sent before it, and the capture can find the
            // window over its own connection. The reply belongs to the caller and is freed.
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            id = QStringLiteral("window:%1").arg(window);
        }
        Frames frames;
        ScreenCapture capture(generousClock());
        QCOMPARE(capture.Start(id, 640, 360, 30, &frames, frames.onClosed()),
                 screen ? QStringLiteral("that screen can't be captured")
                        : QStringLiteral("that window can't be captured"));
        QVERIFY(!capture.running());
    }

    // The layouts capture reads, by the visual's masks and its depth's pixmap
    // format: blue lowest, 8 or 10 bits a channel, 32 bits a pixel, low byte
    // first.
    void pixelLayoutsByTheirMasks_data() {
        QTest::addColumn<bool>("lowByteFirst");
        QTest::addColumn<int>("bits");
        QTest::addColumn<uint>("red");
        QTest::addColumn<uint>("green");
        QTest::addColumn<uint>("blue");
        QTest::addColumn<int>("layout");
        // Carried as plain numbers, so that the table needs no registered type for the enum.
        const int eight = int(PixelLayout::Bgrx8), ten = int(PixelLayout::Bgrx10),
                  none = int(PixelLayout::Unreadable);
        QTest::newRow("8 bits a channel (depth 24 or 32)")
            << true << 32 << 0xff0000u << 0xff00u << 0xffu << eight;
        // Ten bits each from the bottom: blue 0 to 9, green 10 to 19, red 20 to 29. Bits 30 and 31
        // belong to no channel.
        QTest::newRow("10 bits a channel (depth 30)")
            << true << 32 << 0x3ff00000u << 0xffc00u << 0x3ffu << ten;
        QTest::newRow("high byte first") << false << 32 << 0xff0000u << 0xff00u << 0xffu << none;
        QTest::newRow("10 bits, high byte first")
            << false << 32 << 0x3ff00000u << 0xffc00u << 0x3ffu << none;
        QTest::newRow("24 bits a pixel") << true << 24 << 0xff0000u << 0xff00u << 0xffu << none;
        // Five, six and five bits for red, green and blue: neither the width of the channels nor
        // the 16 bits a pixel fit.
        QTest::newRow("depth 16") << true << 16 << 0xf800u << 0x7e0u << 0x1fu << none;
        QTest::newRow("red lowest") << true << 32 << 0xffu << 0xff00u << 0xff0000u << none;
        QTest::newRow("10 bits, red lowest")
            << true << 32 << 0x3ffu << 0xffc00u << 0x3ff00000u << none;
        QTest::newRow("no masks (a colour map)") << true << 32 << 0u << 0u << 0u << none;
        // 0 bits a pixel stands for a depth for which the server lists no pixmap format. The masks
        // alone look right, so they must not decide by themselves.
        QTest::newRow("unknown depth (no format)")
            << true << 0 << 0xff0000u << 0xff00u << 0xffu << none;
    }
    void pixelLayoutsByTheirMasks() {
        QFETCH(bool, lowByteFirst);
        QFETCH(int, bits);
        QFETCH(uint, red);
        QFETCH(uint, green);
        QFETCH(uint, blue);
        QFETCH(int, layout);
        QCOMPARE(int(LayoutOf(lowByteFirst, bits, red, green, blue)), layout);
    }

    // 10 bits a channel become the 8 the server widened them from; the two
    // unused top bits are left out.
    void tenBitsAChannelBecomeEight() {
        // Besides black, white and greys there are colours with three different channels, which
        // would show channels that had changed places, and 0x010203, which would show a loss in
        // the lowest bits.
        const std::vector<uint32_t> colours = {0x000000, 0xffffff, 0xc0c0c0, 0x808080,
                                               0xc88040, 0x0a141e, 0x010203};
        std::vector<uint32_t> pixels;
        // The two top bits are set on purpose. Left in, they would end up in the result, which is
        // expected to have 0 in its highest byte.
        for (const uint32_t c : colours) pixels.push_back(tenBitPixel(c) | 0xc0000000u);
        // Converts in place, and the count is in pixels, not bytes.
        ToBgrx8(reinterpret_cast<uint8_t*>(pixels.data()), pixels.size());
        for (size_t i = 0; i < colours.size(); ++i) QCOMPARE(pixels[i], colours[i]);
    }

    // A screen of 10 bits a channel: the screen and its windows are captured
    // in their own colours.
    void aDeepScreenKeepsItsColours_data() {
        QTest::addColumn<bool>("screen");
        QTest::newRow("a screen") << true;
        QTest::newRow("a window") << false;
    }
    // The box is as large as the screen, so nothing is scaled and the colours are compared
    // exactly, not with near(). A server that can't offer this depth skips the test and doesn't
    // fail it.
    void aDeepScreenKeepsItsColours() {
        QFETCH(bool, screen);
        XDisplay deep;
        if (!deep.start(QStringLiteral("640x480x30")))
            QSKIP("this X server offers no screen of depth 30");
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", deep.name().toLocal8Bit());
        const auto restore = qScopeGuard([&] { qputenv("DISPLAY", display); });
        // Given the deep display by name, as Windows would otherwise work on the display shared by
        // the other tests.
        Windows w(&deep);
        // A server may start and still have another depth than the one asked for, so the depth it
        // really has is looked at too.
        if (w.depth() != 30) QSKIP("this X server offers no screen of depth 30");
        // Light grey, mid grey and a colour of three different channels, each
        // a window of its own.
        struct Painted {
            QRect at;
            QRgb colour;
        };
        // The three touch but don't overlap: the first ends at x = 240 and y = 190, where the
        // second and third begin. No window hides part of another.
        const std::vector<Painted> painted = {{QRect(40, 40, 200, 150), qRgb(0xc0, 0xc0, 0xc0)},
                                              {QRect(240, 40, 200, 150), qRgb(0x80, 0x80, 0x80)},
                                              {QRect(40, 190, 200, 150), qRgb(0xc8, 0x80, 0x40)}};
        std::vector<xcb_window_t> windows;
        // qRgb puts 0xff in the alpha byte. It is masked off before the colour is widened, or it
        // would run into the pixel's other bits.
        for (const Painted& p : painted)
            windows.push_back(w.cover(p.at, tenBitPixel(p.colour & 0xffffff)));
        w.sync();
        Frames frames;
        ScreenCapture capture(generousClock());
        // back() is the third window, the one with three different channels, which is why the
        // window's branch compares with painted[2].
        const QString id = screen ? QStringLiteral("screen:%1").arg(onlyMonitor())
                                  : QStringLiteral("window:%1").arg(windows.back());
        QCOMPARE(capture.Start(id, 640, 480, 30, &frames, frames.onClosed()), QString());
        if (screen) {
            // Away from the pointer, in the middle of the screen.
            QVERIFY(frames.waitFor([&](Frames& f) {
                // The size is looked at first: before the first frame the image is empty, and
                // asking it for a pixel would be out of range.
                if (f.last.size() != QSize(640, 480)) return false;
                for (const Painted& p : painted) {
                    // The first window's centre is (139, 114), so its pixel is read at (89, 114).
                    // For this image format pixel() reports an alpha of 0xff, as qRgb does, and
                    // the two compare directly.
                    if (f.last.pixel(p.at.center() - QPoint(50, 0)) != p.colour) return false;
                }
                return true;
            }));
        } else {
            QVERIFY(frames.waitFor([&](Frames& f) {
                return f.last.size() == QSize(200, 150) &&
                       f.last.pixel(20, 20) == painted[2].colour &&
                       f.last.pixel(180, 130) == painted[2].colour;
            }));
        }
    }

    // A monitor that reaches past the screen's edge can't be grabbed: after a
    // few tries the capture says so, once, and rests until the screen changes.
    void grabsThatKeepFailingRestAndAreReported() {
        // It spans x = 1600 to 2560 on a screen 1920 wide, so 640 of its 960 columns lie outside,
        // and a grab of the whole rectangle is refused by the server.
        VirtualMonitor monitor("PAST-EDGE", QRect(1600, 0, 960, 1080));
        QVERIFY(monitor.ok());
        Windows w;
        QVERIFY(w.noneManaged());
        LookCounter looks;
        Frames frames;
        // Atomic, as the report may come from the capture's side while the test reads it, and
        // declared before the capture that writes into it.
        std::atomic<int> failing{0};
        ScreenCapture capture(looks.clock());
        QCOMPARE(capture.Start(QStringLiteral("screen:%1").arg(monitor.handle()), 960, 1080, 30,
                               &frames, frames.onClosed(), [&] { ++failing; }),
                 QString());
        QTRY_VERIFY_WITH_TIMEOUT(capture.resting() == ScreenCapture::Rest::Source, kXGuardMs);
        QCOMPARE(failing.load(), 1);
        const int64_t looked = looks.looks();
        // The capture tries again after one failure, but gives up within four looks. The clock
        // passes the pacing at each reading, so the pacing isn't what keeps the number low.
        QVERIFY(looked >= 3 && looked <= 4);
        // Damage and the pointer wake it; it looks at nothing.
        XConnection input(windowsDisplay->name());
        for (const QPoint at : {QPoint(1700, 500), QPoint(1720, 520)}) {
            // Both points lie in the part of the monitor that is on the screen, so the new window
            // and the pointer are changes the capture would care about if it weren't waiting for
            // the screen itself.
            const uint64_t rests = capture.rests();
            w.cover(QRect(at, QSize(20, 20)), 0xff0000);
            input.movePointer(at.x(), at.y());
            QTRY_VERIFY_WITH_TIMEOUT(
                capture.rests() > rests && capture.resting() == ScreenCapture::Rest::Source,
                kXGuardMs);
        }
        QCOMPARE(looks.looks(), looked);
        QCOMPARE(frames.frames(), 0);
        // Still one after more wakes: the failure isn't reported again while nothing about the
        // screen has changed. The next check sets it apart from a close, as the monitor still
        // exists.
        QCOMPARE(failing.load(), 1);
        QCOMPARE(frames.closed, 0);
    }

    // The pointer's picture is as large as its sides say only when the reply
    // carries that many pixels: a lying server gets no picture.
    void cursorImageHoldsToWhatTheReplyCarries_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("carried");  // pixels after the fixed part
        QTest::addColumn<bool>("taken");
        QTest::newRow("as many as the sides") << 3 << 2 << 6 << true;
        QTest::newRow("more than the sides") << 2 << 2 << 6 << true;
        // An empty picture is an answer of its own, with no pixels, and not a refusal.
        QTest::newRow("none") << 0 << 0 << 0 << true;
        // 64 x 64 asks for 4096 pixels where the reply carries 16: reading by the sides would run
        // far past its end.
        QTest::newRow("sides past what it carries") << 64 << 64 << 16 << false;
        QTest::newRow("one short") << 3 << 2 << 5 << false;
        // 65535 x 65535 is 4294836225 pixels, more than a signed 32-bit number holds, and four
        // times that in bytes is more than an unsigned one does. A product that wrapped round
        // could seem to fit, so the check needs a wider type.
        QTest::newRow("sides past 32 bits") << 65535 << 65535 << 1 << false;
    }
    void cursorImageHoldsToWhatTheReplyCarries() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, carried);
        QFETCH(bool, taken);
        // As xcb hands it over: the fixed 32 bytes and what the length says.
        constexpr size_t fixed = sizeof(xcb_xfixes_get_cursor_image_reply_t) / 4;
        // Made of 32-bit words so that both the reply's header and its pixels are aligned. With 6
        // pixels carried it is 8 + 6 = 14 words long.
        std::vector<uint32_t> bytes(fixed + size_t(carried));
        auto* reply = reinterpret_cast<xcb_xfixes_get_cursor_image_reply_t*>(bytes.data());
        reply->response_type = 1;
        // X counts a reply's length in units of four bytes after the first 32, so here it equals
        // the number of pixels carried.
        reply->length = uint32_t(carried);
        reply->width = uint16_t(width);
        reply->height = uint16_t(height);
        reply->xhot = 1;
        reply->yhot = 2;
        // A pixel carries its own index under a full alpha, so that reading from the wrong offset
        // or in the wrong order shows up below.
        for (int i = 0; i < carried; ++i) bytes[fixed + size_t(i)] = 0xff000000u | uint32_t(i);
        const std::optional<CursorPicture> picture = ReadCursorImage(*reply);
        QCOMPARE(picture.has_value(), taken);
        if (!picture) return;
        QCOMPARE(picture->width, width);
        QCOMPARE(picture->height, height);
        QCOMPARE(QPoint(picture->xhot, picture->yhot), QPoint(1, 2));
        // As many as the sides call for, not as many as were carried: 2 x 2 with 6 carried gives
        // 4.
        QCOMPARE(picture->argb.size(), size_t(width) * size_t(height));
        for (size_t i = 0; i < picture->argb.size(); ++i)
            QCOMPARE(picture->argb[i], 0xff000000u | uint32_t(i));
    }

    // Stopping returns at once while the capture waits on a server that
    // answers no one else (another client holds it), and nothing comes after.
    void stopNeverWaitsOnTheServer() {
        // Stop is called on a thread of its own: if it did wait for the server, the test would see
        // the guard run out and not hang with it.
        Windows w;
        QVERIFY(w.noneManaged());
        LookCounter looks;
        Frames frames;
        ScreenCapture capture(looks.clock());
        QCOMPARE(capture.Start(QStringLiteral("screen:%1").arg(onlyMonitor()), 1920, 1080, 30,
                               &frames, frames.onClosed()),
                 QString());
        QVERIFY(frames.waitFor([](Frames& f) { return f.count > 0; }));
        QTRY_VERIFY_WITH_TIMEOUT(capture.resting() == ScreenCapture::Rest::Still, kXGuardMs);
        // Read at rest. The wait below aims at one look past this number, and holds even if that
        // look has begun before the wait does.
        const int64_t looked = looks.looks();
        // From here the server handles requests of this connection alone; those of the capture
        // stay unanswered until the ungrab. The window that does the waking must therefore be made
        // through `w`.
        xcb_grab_server(w.connection());
        w.cover(QRect(300, 300, 100, 100), 0xff0000);
        w.sync();
        // The damage wakes it, and its questions wait for the server.
        QVERIFY(looks.waitLooks(int(looked - looks.looks()) + 1));
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            capture.Stop();
            stopped = true;
        });
        // Not by Qt's event loop: Qt's own questions to the grabbed server
        // (a screen change an earlier test made, say) would never be answered.
        const QDeadlineTimer guard(5000);
        while (!stopped.load() && !guard.hasExpired()) QThread::msleep(2);
        // Kept and not checked yet. A failed check returns at once, which would leave the server
        // grabbed and destroy a thread that is still joinable, ending the program. So the ungrab
        // and the join come first.
        const bool soon = stopped.load();
        const int seen = frames.frames();
        xcb_ungrab_server(w.connection());
        w.sync();
        stopper.join();
        QVERIFY(soon);
        QVERIFY(!capture.running());
        // Let go of, the capture finishes its look and sends nothing.
        QCOMPARE(frames.frames(), seen);
    }

    void outputSize_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<bool>("canScale");
        QTest::addColumn<QSize>("out");
        QTest::addColumn<bool>("scaled");
        QTest::newRow("4K into 1080p")
            << QSize(3840, 2160) << QSize(1920, 1080) << true << QSize(1920, 1080) << true;
        QTest::newRow("4K into 720p")
            << QSize(3840, 2160) << QSize(1280, 720) << true << QSize(1280, 720) << true;
        // It fits the box, so nothing is scaled: the odd last column and row are left off, and
        // `scaled` stays false.
        QTest::newRow("odd sides fit")
            << QSize(1919, 1079) << QSize(1920, 1080) << true << QSize(1918, 1078) << false;
        // Without a scaler the result is the box itself, filled with part of the source, and it
        // doesn't count as scaled.
        QTest::newRow("no scaler crops")
            << QSize(2560, 1440) << QSize(1920, 1080) << false << QSize(1920, 1080) << false;
        // Halving gives 100 x 75, and the odd 75 goes down to 74.
        QTest::newRow("odd result even")
            << QSize(200, 150) << QSize(100, 75) << true << QSize(100, 74) << true;
        // Fitting 4000 into 16 divides by 250, which would leave a height of less than one row; it
        // is held at two.
        QTest::newRow("thin keeps two")
            << QSize(4000, 2) << QSize(16, 16) << true << QSize(16, 2) << true;
        QTest::newRow("a side under 2")
            << QSize(1, 500) << QSize(16, 16) << true << QSize() << false;
    }
    void outputSize() {
        QFETCH(QSize, source);
        QFETCH(QSize, box);
        QFETCH(bool, canScale);
        QFETCH(QSize, out);
        const std::optional<FrameSize> size =
            OutputSize(source.width(), source.height(), box.width(), box.height(), canScale);
        // A default QSize is invalid, so the row with no size expects no value. The rest is
        // skipped then, as there is nothing to compare.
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
        // The rows agree with a limit of 85 % of the frame's time: 30 fps is 33.3 ms, of which 85
        // % is 28.3; 1 fps gives 850 ms; 120 fps is 8.33 ms, giving 7.08. The early frame passes,
        // so small jitter doesn't cost one.
        QTest::newRow("30 fps, 28 ms") << 30 << 28000 << false << false;
        QTest::newRow("30 fps, 29 ms") << 30 << 29000 << false << true;
        // A new size passes whatever the time since the last frame, here 1 ms.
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
        // Until merely asks, so the first frame still passes after it.
        QCOMPARE(pacer.Until(start, false), int64_t(0));
        QVERIFY(pacer.Admit(start, false));  // the first frame always passes
        // The pacer counts in nanoseconds, the table in microseconds: 29000 becomes 29000000.
        // Until must be asked before Admit at this moment, as an admitted frame starts a new wait.
        const int64_t then = start + int64_t(afterUs) * 1000;
        // The wait it names is the wait it keeps.
        QTEST(pacer.Until(then, sizeChanged) == 0, "passes");
        QTEST(pacer.Admit(then, sizeChanged), "passes");
    }

    void clamps() {
        // The test with a 5 x 5 box on a real screen relies on this lower bound.
        QCOMPARE(ClampBoxSide(5), 16);
        QCOMPARE(ClampBoxSide(1280), 1280);
        QCOMPARE(ClampFps(-3), 1);
        QCOMPARE(ClampFps(500), 120);
    }

    void rowSpans_data() {
        QTest::addColumn<QList<QPoint>>("spans");  // top, bottom
        QTest::addColumn<QPoint>("add");
        QTest::addColumn<QList<QPoint>>("out");
        using L = QList<QPoint>;
        QTest::newRow("into none") << L{} << QPoint(10, 20) << L{{10, 20}};
        QTest::newRow("nothing added") << L{{10, 20}} << QPoint(30, 30) << L{{10, 20}};
        QTest::newRow("far after") << L{{0, 10}} << QPoint(30, 40) << L{{0, 10}, {30, 40}};
        QTest::newRow("far before") << L{{50, 60}} << QPoint(0, 10) << L{{0, 10}, {50, 60}};
        // The gap from 10 to 18 is 8 rows, which still joins; the next row of the table has a gap
        // of 9, which doesn't.
        QTest::newRow("a few rows apart join") << L{{0, 10}} << QPoint(18, 20) << L{{0, 20}};
        QTest::newRow("nine apart stay") << L{{0, 10}} << QPoint(19, 20) << L{{0, 10}, {19, 20}};
        // The added rows are 2 away from the first span and 2 from the second, so the three become
        // {0, 40}. The last span is 50 rows further on and stays.
        QTest::newRow("bridging two")
            << L{{0, 10}, {30, 40}, {90, 99}} << QPoint(12, 28) << L{{0, 40}, {90, 99}};
        QTest::newRow("inside") << L{{0, 100}} << QPoint(20, 30) << L{{0, 100}};
        L many;
        // Sixteen spans with 90 rows between them, so none join for being close. One more is too
        // many for the list, and it falls back to a single span from the first top to the last
        // bottom.
        for (int i = 0; i < 16; ++i) many.append(QPoint(i * 100, i * 100 + 10));
        QTest::newRow("seventeen are one") << many << QPoint(2000, 2010) << L{{0, 2010}};
    }
    void rowSpans() {
        QFETCH(QList<QPoint>, spans);
        QFETCH(QPoint, add);
        QFETCH(QList<QPoint>, out);
        RowSpans have;
        // Put in directly and not through AddRowSpan, so that a row of the table tests one call on
        // a list that is in order and apart.
        for (const QPoint& p : spans) have.push_back({p.x(), p.y()});
        AddRowSpan(have, {add.x(), add.y()});
        QList<QPoint> got;
        for (const RowSpan& r : have) got.append(QPoint(r.top, r.bottom));
        QCOMPARE(got, out);
    }

    // Rows changed in the source, scaled alone into the last frame, give the
    // frame that scaling the whole new source gives.
    void scalingOnlyChangedRows_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("out");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("bottom");
        QTest::newRow("1080p to 720p, a band")
            << QSize(1920, 1080) << QSize(1280, 720) << 500 << 540;
        QTest::newRow("1080p to 720p, one row") << QSize(1920, 1080) << QSize(1280, 720) << 1 << 2;
        QTest::newRow("1080p to 720p, last row")
            << QSize(1920, 1080) << QSize(1280, 720) << 1079 << 1080;
        QTest::newRow("4K to 720p") << QSize(3840, 2160) << QSize(1280, 720) << 1001 << 1003;
        // 150 rows into 74 is a factor of about 2.03, not 2, so the edges of source and output
        // rows drift apart and the rows touched can't be had by plain halving.
        QTest::newRow("halved") << QSize(200, 150) << QSize(100, 74) << 75 << 76;
        QTest::newRow("1440p to 1080p") << QSize(2560, 1440) << QSize(1920, 1080) << 700 << 777;
    }
    // `before` is scaled from the old source and `after` from the new one. Then just the affected
    // rows of `before` are scaled again, and the two must match byte for byte: had ScaledRows
    // named too few rows, old ones would remain.
    void scalingOnlyChangedRows() {
        QFETCH(QSize, source);
        QFETCH(QSize, out);
        QFETCH(int, top);
        QFETCH(int, bottom);
        const int w = source.width(), h = source.height();
        std::vector<uint32_t> pixels(size_t(w) * h);
        // A fixed seed makes the same noise at each run. Noise also makes neighbouring rows
        // differ, so that a row left out can't pass by chance as it could in a plain picture.
        QRandomGenerator random(7);
        random.fillRange(pixels.data(), pixels.size());
        const auto* bytes = reinterpret_cast<const uint8_t*>(pixels.data());
        const size_t outBytes = size_t(out.width()) * out.height() * 4;
        std::vector<uint8_t> before(outBytes), after(outBytes);
        const RowSpans all{{0, out.height()}};
        ScaleRows(bytes, w * 4, w, h, before.data(), out.width(), out.height(), all);
        for (int y = top; y < bottom; ++y)
            random.fillRange(pixels.data() + size_t(y) * w, size_t(w));
        ScaleRows(bytes, w * 4, w, h, after.data(), out.width(), out.height(), all);
        // Makes sure that the new rows reached the scaled frame at all; otherwise the comparison
        // at the end would prove nothing.
        QVERIFY(before != after);
        ScaleRows(bytes, w * 4, w, h, before.data(), out.width(), out.height(),
                  {ScaledRows({top, bottom}, h, out.height())});
        QVERIFY(before == after);
    }

    void refusals() {
        Frames frames;
        ScreenCapture capture;
        // The kind is matched with its case: "Screen" is not "screen".
        QCOMPARE(capture.Start("Screen:1", 640, 360, 30, &frames, frames.onClosed()),
                 QStringLiteral("that isn't something to share"));
        QCOMPARE(capture.Start("window:0", 640, 360, 30, &frames, frames.onClosed()),
                 QStringLiteral("that isn't something to share"));
        QVERIFY(!capture.running());
        // A window id that names no window.
        QCOMPARE(capture.Start("window:4194303", 640, 360, 30, &frames, frames.onClosed()),
                 QStringLiteral("that window has closed"));
        QVERIFY(!capture.running());
    }

    void screenShowsAWindow() {
        Windows w;
        w.cover(QRect(100, 120, 200, 150), 0xff8000);
        w.sync();
        Frames frames;
        ScreenCapture capture(generousClock());
        // A 5 x 5 box becomes 16 x 16: a full screen scaled down into it.
        QCOMPARE(capture.Start(QStringLiteral("screen:%1").arg(onlyMonitor()), 5, 5, 30, &frames,
                               frames.onClosed()),
                 QString());
        QVERIFY(frames.waitFor([](Frames& f) { return f.count > 0; }));
        // 1920 x 1080 fitted into 16 x 16 gives 16 x 9, and the odd 9 goes down to 8.
        QCOMPARE(frames.last.size(), QSize(16, 8));
        capture.Stop();
        // Set back after the stop, when no frame comes any more, so that the wait below needs a
        // frame of the second capture.
        frames.count = 0;
        QCOMPARE(capture.Start(QStringLiteral("screen:%1").arg(onlyMonitor()), 1920, 1080, 30,
                               &frames, frames.onClosed()),
                 QString());
        QVERIFY(frames.waitFor([](Frames& f) { return f.count > 0; }));
        // Held to the end of the function, as the capture is still running. It is declared after
        // the capture and so released before the capture is destroyed.
        std::lock_guard guard(frames.lock);
        QCOMPARE(frames.last.size(), QSize(1920, 1080));
        // The window covers x = 100 to 299 and y = 120 to 269. These points lie 5 pixels inside
        // two opposite corners, and the last one 5 pixels to the left of it.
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
        // Lies exactly over the window's content. Were the picture read from the screen, it would
        // be red throughout.
        w.cover(QRect(w.rootPosition(shown), QSize(200, 150)), 0xff0000);
        w.sync();
        Frames frames;
        ScreenCapture capture(generousClock());
        QCOMPARE(capture.Start(QStringLiteral("window:%1").arg(shown), 100, 75, 30, &frames,
                               frames.onClosed()),
                 QString());
        QVERIFY(frames.waitFor([](Frames& f) { return f.count > 0; }));
        {
            std::lock_guard guard(frames.lock);
            // The 200 x 150 window is halved to 100 x 75 and made even. The points below lie on
            // either side of row 37, the middle, and clear of it, since scaling blends colours
            // there.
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

    // Nothing changes on the shared monitor: nothing is grabbed or sent,
    // whatever happens beside it. What changes later is grabbed and sent
    // alone.
    void stillScreenSendsNoNewGrab() {
        VirtualMonitor monitor("LEFT-HALF", QRect(0, 0, 960, 1080));
        QVERIFY(monitor.ok());
        Windows w;
        QVERIFY(w.noneManaged());
        XConnection input(windowsDisplay->name());
        // Parked outside the monitor, which ends at x = 960, so that the pointer is no part of the
        // shared picture.
        input.movePointer(1500, 500);
        LookCounter looks;
        Frames frames;
        ScreenCapture capture(looks.clock());
        QCOMPARE(capture.Start(QStringLiteral("screen:%1").arg(monitor.handle()), 960, 1080, 30,
                               &frames, frames.onClosed()),
                 QString());
        QVERIFY(frames.waitFor([](Frames& f) { return f.count > 0; }));

        // Beside the monitor: the capture looks, and finds nothing to send.
        const int64_t before = looks.looks();
        w.cover(QRect(1200, 100, 200, 150), 0x00ff00);
        w.sync();
        input.movePointer(1600, 600);
        // Aims at one look past `before`. If that look has already been made, the difference is -1
        // and the wait is for 0 more, so it can't be missed.
        QVERIFY(looks.waitLooks(int(before - looks.looks()) + 1));

        w.cover(QRect(400, 500, 200, 40), 0xff0000);
        w.sync();
        QVERIFY(frames.waitFor([](Frames& f) { return f.count > 1; }));
        std::lock_guard guard(frames.lock);
        // The first frame and the one for the red window. Had something beside the monitor caused
        // a frame, there would be three.
        QCOMPARE(frames.count, 2);
        QCOMPARE(frames.last.pixel(450, 520), qRgb(255, 0, 0));
        // The monitor begins at the screen's top, so the window's rows are the frame's rows. The
        // band is 40 rows high; the limit of 60 leaves room for rounding but not for a whole
        // frame.
        QVERIFY(covers(frames.lastChanged, {500, 540}));
        QVERIFY2(rowsIn(frames.lastChanged) < 60, "only the changed band");
    }

    // Each place gets the rows that changed since its own last frame.
    void changedRowsReachEachPlace() {
        Windows w;
        QVERIFY(w.noneManaged());
        w.cover(QRect(100, 120, 200, 150), 0x00ff00);
        w.sync();
        Frames frames;
        ScreenCapture capture(generousClock());
        // Set before the start, so that the first frame goes into place 0 and the second into
        // place 1.
        frames.alternate = true;
        QCOMPARE(capture.Start(QStringLiteral("screen:%1").arg(onlyMonitor()), 1920, 1080, 30,
                               &frames, frames.onClosed()),
                 QString());
        QVERIFY(frames.waitFor([](Frames& f) { return f.count > 0; }));
        // Into the other place: its first frame, whole.
        w.cover(QRect(400, 500, 200, 40), 0xff0000);
        w.sync();
        QVERIFY(
            frames.waitFor([&](Frames& f) { return f.last.pixel(450, 520) == qRgb(255, 0, 0); }));
        // Back into the first place: both changes, and nothing else.
        w.cover(QRect(400, 700, 200, 30), 0x0000ff);
        w.sync();
        QVERIFY(
            frames.waitFor([&](Frames& f) { return f.last.pixel(450, 710) == qRgb(0, 0, 255); }));
        // The third frame is in place 0, which last held the first one and so lacks both later
        // windows. Their bands are 40 and 30 rows, 70 together, within the limit of 100.
        std::lock_guard guard(frames.lock);
        QVERIFY(covers(frames.lastChanged, {500, 540}));
        QVERIFY(covers(frames.lastChanged, {700, 730}));
        QVERIFY2(rowsIn(frames.lastChanged) < 100, "only the changed bands");
        // The red window was sent into the other place. It shows here only if its rows were kept
        // for this place as well; the green one must have survived from the first frame.
        QCOMPARE(frames.last.pixel(450, 520), qRgb(255, 0, 0));
        QCOMPARE(frames.last.pixel(150, 200), qRgb(0, 255, 0));
        QVERIFY(frames.last.pixel(350, 200) != qRgb(0, 255, 0));
    }

    void movingPointerIsAFrame() {
        Windows w;
        QVERIFY(w.noneManaged());
        XConnection input(windowsDisplay->name());
        input.movePointer(300, 300);
        Frames frames;
        ScreenCapture capture(generousClock());
        QCOMPARE(capture.Start(QStringLiteral("screen:%1").arg(onlyMonitor()), 1920, 1080, 30,
                               &frames, frames.onClosed()),
                 QString());
        QVERIFY(frames.waitFor([](Frames& f) { return f.count > 0; }));
        // Counted after the first frame, so that the wait below needs one that comes later.
        const int settled = frames.frames();
        input.movePointer(900, 700);
        QVERIFY(frames.waitFor([&](Frames& f) { return f.count > settled; }));
        std::lock_guard guard(frames.lock);
        // Where it was and where it is, no more.
        QVERIFY(rowsIn(frames.lastChanged) < 300);
        // A span must touch the rows within 100 of the old height, 300, or of the new one, 700.
        // The total checked above keeps the two from growing into one band over the whole way.
        for (const RowSpan& r : frames.lastChanged)
            QVERIFY((r.bottom > 200 && r.top < 400) || (r.bottom > 600 && r.top < 800));
    }

    void removedMonitorEndsTheCapture() {
        VirtualMonitor monitor("SHARED-1", QRect(960, 0, 960, 1080));
        QVERIFY(monitor.ok());
        Windows w;
        QVERIFY(w.noneManaged());
        w.cover(QRect(1000, 100, 50, 50), 0xff00ff);
        w.sync();
        const QString id = QStringLiteral("screen:%1").arg(monitor.handle());
        QCOMPARE(SourceSize(id).width, 960);
        Frames frames;
        ScreenCapture capture(generousClock());
        QCOMPARE(capture.Start(id, 1920, 1080, 30, &frames, frames.onClosed()), QString());
        QVERIFY(frames.waitFor([](Frames& f) { return f.count > 0; }));
        {
            std::lock_guard guard(frames.lock);
            QCOMPARE(frames.last.size(), QSize(960, 1080));
            // The frame has the monitor's coordinates: the window at x = 1000 appears at 1000 -
            // 960 = 40, so this point is 5 columns and 10 rows inside it.
            QCOMPARE(frames.last.pixel(45, 110), qRgb(255, 0, 255));
            QCOMPARE(frames.closed, 0);
        }
        monitor.remove();
        QVERIFY(frames.waitFor([](Frames& f) { return f.closed > 0; }));
        // Stopped before the count is read, so that a second report could no longer come after the
        // check.
        capture.Stop();
        std::lock_guard guard(frames.lock);
        QCOMPARE(frames.closed, 1);
    }

    void closingWindowEndsOnce() {
        Windows w;
        const xcb_window_t shown = w.make({});
        QVERIFY(w.managed(shown, true));
        Frames frames;
        ScreenCapture capture(generousClock());
        QCOMPARE(capture.Start(QStringLiteral("window:%1").arg(shown), 640, 360, 30, &frames,
                               frames.onClosed()),
                 QString());
        QVERIFY(frames.waitFor([](Frames& f) { return f.count > 0; }));
        // The window itself goes away here, not just its picture, so this ends the capture where
        // unmapping merely makes it rest.
        w.destroy(shown);
        QVERIFY(frames.waitFor([](Frames& f) { return f.closed > 0; }));
        capture.Stop();
        QVERIFY(!capture.running());
        std::lock_guard guard(frames.lock);
        QCOMPARE(frames.closed, 1);
    }

    void stopAfterStopDoesNothing() {
        Frames frames;
        ScreenCapture capture(generousClock());
        QCOMPARE(capture.Start(QStringLiteral("screen:%1").arg(onlyMonitor()), 320, 180, 60,
                               &frames, frames.onClosed()),
                 QString());
        capture.Stop();
        // Read without the lock, as the first stop has returned and nothing more is filled in.
        const int seen = frames.count;
        capture.Stop();
        QCOMPARE(frames.count, seen);
        // A stop that was asked for isn't reported as the source's closing.
        QCOMPARE(frames.closed, 0);
    }
};

// The program has its own main because the display must exist before Qt connects to it. The server
// is declared first and so outlives the application and the test; without it or its window manager
// the run fails and isn't skipped.
int runTest(int argc, char** argv) {
    XDisplay x;
    if (!x.start() || !x.startWindowManager()) {
        std::fprintf(stderr, "no X server with a window manager for the capture tests\n");
        return 1;
    }
    windowsDisplay = &x;
    // Must come before the QGuiApplication, which connects to its display when it is made.
    x.useInThisProcess();
    QGuiApplication app(argc, argv);
    TestScreenCapture test;
    return QTest::qExec(&test, argc, argv);
}

ZENDREL_TEST_OWN_MAIN(runTest)

}  // namespace test_screen_capture

#include "test_screen_capture.moc"
