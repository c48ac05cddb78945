// What sharing a 1920 x 1080 screen costs, scaled to 1280 x 720 with the
// cursor drawn in, as CPU time per frame of this process and of the X server
// together, and the share of one core that 30 frames a second take:
// - full motion: every frame the whole screen changes (a fill of the root,
//   whose own cost, measured alone in the same run, is taken off);
// - a still screen: nothing changes, the capture looks 30 times a second.
// Both beside a plain memcpy of the same 8 MB frame in the same run. Starts a
// private Xvfb of its own.
#include "media/screen_capture.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace zendrel;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kOutWidth = 1280, kOutHeight = 720;
constexpr int kFrames = 300;
constexpr int kStillSeconds = 3;
qint64 xvfbPid = 0;

struct Figures {
    double ownMs = 0, serverMs = 0;
    double total() const { return ownMs + serverMs; }
};
Figures fullMotion, stillScreen, fillAlone;  // fillAlone: the painting, in the X server

double seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds the capture has used: this process but its main thread, which
// paints and waits.
double ownSeconds() {
    return seconds(CLOCK_PROCESS_CPUTIME_ID) - seconds(CLOCK_THREAD_CPUTIME_ID);
}

// CPU seconds the X server has used: the nanoseconds each of its threads
// ran, from the scheduler (finer than /proc's clock ticks).
double serverSeconds() {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(xvfbPid));
    double total = 0;
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        total += stat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

// The share's two slots, taken by the page as soon as they are filled.
class Slots : public FrameSink {
public:
    Slots() {
        for (auto& place : _places) place.resize(size_t(kOutWidth) * kOutHeight * 4);
    }
    std::optional<Place> FreePlace(int width, int height) override {
        if (size_t(width) * size_t(height) * 4 > _places[0].size()) return std::nullopt;
        return Place{_next, _places[_next].data()};
    }
    void Filled(int index, int width, int height, const RowSpans&) override {
        std::lock_guard guard(_lock);
        _next = (index + 1) % kPlaces;
        ++_frames;
        _width = width;
        _height = height;
        _more.notify_all();
    }
    int frames() {
        std::lock_guard guard(_lock);
        return _frames;
    }
    void waitFor(int frames) {
        std::unique_lock guard(_lock);
        _more.wait(guard, [&] { return _frames >= frames; });
    }
    int width() const { return _width; }
    int height() const { return _height; }

private:
    std::vector<uint8_t> _places[kPlaces];
    int _next = 0;
    std::mutex _lock;
    std::condition_variable _more;
    int _frames = 0, _width = 0, _height = 0;
};

// Changes the whole screen, as a game does every frame.
class Painter {
public:
    Painter() : _c(xcb_connect(nullptr, nullptr)) {
        _screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
        _gc = xcb_generate_id(_c);
        const uint32_t colour = 0;
        xcb_create_gc(_c, _gc, _screen->root, XCB_GC_FOREGROUND, &colour);
    }
    ~Painter() { xcb_disconnect(_c); }
    // A new colour over all of it, done when this returns.
    void paint(int i) {
        const uint32_t colour = (i & 1) ? 0x204060 : 0x604020;
        xcb_change_gc(_c, _gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t all{0, 0, kWidth, kHeight};
        xcb_poly_fill_rectangle(_c, _screen->root, _gc, 1, &all);
        std::free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr));
    }

private:
    xcb_connection_t* _c;
    const xcb_screen_t* _screen;
    xcb_gcontext_t _gc = 0;
};

QString firstScreen() {
    const std::vector<MonitorEntry> monitors = ListMonitors();
    return monitors.empty() ? QString() : QStringLiteral("screen:%1").arg(monitors.front().handle);
}

// Every reading a second later: pacing lets each change through at once.
CaptureClock eager() {
    auto now = std::make_shared<std::atomic<int64_t>>(0);
    return [now] { return now->fetch_add(1000000000) + 1000000000; };
}

// The median of a few runs: the machine is shared.
Figures median(std::vector<Figures> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Figures& a, const Figures& b) { return a.total() < b.total(); });
    return runs.empty() ? Figures() : runs[runs.size() / 2];
}

void fullMotionFrame(benchmark::State& state) {
    Painter painter;
    std::vector<Figures> runs;
    for (auto _ : state) {
        // The X server's painting alone, to be taken off.
        const double painting = serverSeconds();
        for (int i = 0; i < kFrames; ++i) painter.paint(i);
        const double paintingMs = (serverSeconds() - painting) / kFrames * 1000;

        Slots slots;
        ScreenCapture capture(eager());
        const QString error =
            capture.Start(firstScreen(), kOutWidth, kOutHeight, 120, &slots, [] {});
        if (!error.isEmpty()) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
        slots.waitFor(1);
        const double own = ownSeconds(), server = serverSeconds();
        for (int i = 0; i < kFrames; ++i) {
            painter.paint(i);
            slots.waitFor(2 + i);
        }
        runs.push_back({(ownSeconds() - own) / kFrames * 1000,
                        (serverSeconds() - server) / kFrames * 1000 - paintingMs});
        capture.Stop();
        fillAlone.serverMs = paintingMs;
        state.SetIterationTime(runs.back().total() / 1000);
        state.counters["frame_w"] = slots.width();
        state.counters["frame_h"] = slots.height();
    }
    fullMotion = median(runs);
    state.counters["own_ms"] = fullMotion.ownMs;
    state.counters["x_server_ms"] = fullMotion.serverMs;
}
BENCHMARK(fullMotionFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void stillScreenFrame(benchmark::State& state) {
    ScreenCapture capture;  // real pacing: 30 looks a second
    Slots slots;
    const QString error = capture.Start(firstScreen(), kOutWidth, kOutHeight, 30, &slots, [] {});
    if (!error.isEmpty()) {
        state.SkipWithError(error.toUtf8().constData());
        return;
    }
    slots.waitFor(1);
    for (auto _ : state) {
        const int start = slots.frames();
        const double own = ownSeconds(), server = serverSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(kStillSeconds));
        const int looks = kStillSeconds * 30;
        // The process's and a thread's clocks tick apart: a little below 0 is 0.
        stillScreen = {std::max(0.0, (ownSeconds() - own) / looks * 1000),
                       (serverSeconds() - server) / looks * 1000};
        state.SetIterationTime(stillScreen.total() / 1000);
        state.counters["frames_sent"] = slots.frames() - start;
    }
    capture.Stop();
    state.counters["own_ms"] = stillScreen.ownMs;
    state.counters["x_server_ms"] = stillScreen.serverMs;
}
BENCHMARK(stillScreenFrame)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// The reference: one plain copy of the whole 1920 x 1080 frame.
double memcpyMs() {
    std::vector<uint8_t> from(size_t(kWidth) * kHeight * 4, 7), to(from.size());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count() /
           200;
}

void print(const char* what, Figures f, double copyMs) {
    std::printf(
        "%s: %.3f ms CPU a frame (this process %.3f, the X server %.3f), %.1f%% of one "
        "core at 30 fps, %.2f x a plain copy of the frame\n",
        what, f.total(), f.ownMs, f.serverMs, f.total() * 30 / 10,
        copyMs > 0 ? f.total() / copyMs : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight),
                QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!xvfb.waitForStarted() || !xvfb.waitForReadyRead(30000)) {
        std::fprintf(stderr, "no Xvfb\n");
        return 1;
    }
    const QByteArray display = ":" + xvfb.readLine().trimmed();
    qputenv("DISPLAY", display);
    xvfbPid = xvfb.processId();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double copyMs = memcpyMs();
    std::printf(
        "\nsharing a 1920x1080 screen as 1280x720 with its cursor; a plain copy of the "
        "8 MB frame takes %.3f ms\n",
        copyMs);
    print("full motion ", fullMotion, copyMs);
    std::printf(
        "  (the X server's painting of the screen, %.3f ms a frame measured alone, is "
        "taken off)\n",
        fillAlone.serverMs);
    print("still screen", stillScreen, copyMs);
    std::printf(
        "goals: full motion at most 3 ms a frame (10%% of a core at 30 fps, 12 x a plain "
        "copy); a still screen at most 0.3 ms a frame\n");
    xvfb.terminate();
    xvfb.waitForFinished();
    return 0;
}
