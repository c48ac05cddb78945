// What sharing a 1920 x 1080 screen costs: frames grabbed through shared
// memory, the cursor drawn in, and scaled to 1280 x 720, as CPU time per frame
// of this process and of the X server together, and the share of one core
// that 30 frames a second take. Measured beside a plain memcpy of the same
// 8 MB in the same run. Starts a private Xvfb of its own.
#include "media/screen_capture.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include <unistd.h>

using namespace zendrel;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kFrames = 240;
qint64 xvfbPid = 0;
double capturePerFrameMs = 0;
double memcpyPerFrameMs = 0;

// CPU seconds used so far by a process (ours: 0).
double cpuSeconds(qint64 pid) {
    if (pid == 0) {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray text = stat.readAll();
    // Fields after the command's closing parenthesis; utime and stime are 14 and 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

void grabAndScale(benchmark::State& state) {
    const std::vector<MonitorEntry> monitors = ListMonitors();
    if (monitors.empty()) {
        state.SkipWithError("no monitor");
        return;
    }
    // Every reading a second later than the last: pacing lets each frame through.
    auto now = std::make_shared<std::atomic<int64_t>>(0);
    ScreenCapture capture([now] { return now->fetch_add(1000000000) + 1000000000; });
    std::mutex lock;
    std::condition_variable more;
    int frames = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> sink(size_t(1280) * 720 * 4);
    const QString error = capture.Start(
        QStringLiteral("screen:%1").arg(monitors.front().handle), 1280, 720, 120,
        [&](const uint8_t* pixels, uint32_t pitch, int w, int h) {
            // What the call's frame callback does: copy the frame out.
            for (int row = 0; row < h; ++row) {
                std::memcpy(sink.data() + size_t(row) * w * 4, pixels + size_t(row) * pitch,
                            size_t(w) * 4);
            }
            std::lock_guard guard(lock);
            ++frames;
            width = w;
            height = h;
            more.notify_all();
        },
        [] {});
    if (!error.isEmpty()) {
        state.SkipWithError(error.toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        {
            std::unique_lock guard(lock);
            more.wait(guard, [&] { return frames >= 1; });
        }
        const double ownBefore = cpuSeconds(0);
        const double before = ownBefore + cpuSeconds(xvfbPid);
        int start = 0;
        {
            std::lock_guard guard(lock);
            start = frames;
        }
        std::unique_lock guard(lock);
        more.wait(guard, [&] { return frames >= start + kFrames; });
        const int counted = frames - start;
        guard.unlock();
        const double own = cpuSeconds(0);
        const double spent = own + cpuSeconds(xvfbPid) - before;
        state.counters["own_cpu_ms_per_frame"] = (own - ownBefore) / counted * 1000;
        state.SetIterationTime(spent / counted);
        capturePerFrameMs = spent / counted * 1000;
    }
    capture.Stop();
    state.counters["frame_w"] = width;
    state.counters["frame_h"] = height;
    state.counters["cpu_ms_per_frame"] = capturePerFrameMs;
    state.counters["core_share_at_30fps"] = capturePerFrameMs * 30 / 1000;
}
BENCHMARK(grabAndScale)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void memcpyOfAFrame(benchmark::State& state) {
    std::vector<uint8_t> from(size_t(kWidth) * kHeight * 4, 7), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    memcpyPerFrameMs = 0;
}
BENCHMARK(memcpyOfAFrame)->Unit(benchmark::kMillisecond);

double memcpyMs() {
    std::vector<uint8_t> from(size_t(kWidth) * kHeight * 4, 7), to(from.size());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count() /
           100;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight),
                QStringLiteral("-nolisten"), QStringLiteral("tcp")});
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
    memcpyPerFrameMs = memcpyMs();
    std::printf("grab + cursor + scale 1920x1080 -> 1280x720: %.2f ms CPU a frame (this process "
                "and the X server), %.1f%% of one core at 30 fps\n",
                capturePerFrameMs, capturePerFrameMs * 30 / 10);
    std::printf("memcpy of the same 8 MB: %.2f ms; capture / memcpy = %.1f\n", memcpyPerFrameMs,
                memcpyPerFrameMs > 0 ? capturePerFrameMs / memcpyPerFrameMs : 0.0);
    xvfb.terminate();
    xvfb.waitForFinished();
    return 0;
}
