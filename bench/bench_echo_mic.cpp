// What speaker mode's microphone path costs: one 10 ms chunk of 48 kHz mono
// microphone sound with its stereo speaker reference through the echo
// canceller as the microphone sets it up, as time per chunk and the share of
// one core that real time (a chunk every 10 ms) takes. Measured beside a
// plain gain-and-copy of the same samples in the same run.
#include "media/echo_loop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace zendrel;

namespace {

constexpr int kRate = 48000;
constexpr uint32_t kChunk = EchoLoop::kChunk;
// Twelve seconds of sound, played round.
constexpr size_t kSamples = size_t(kRate) * 12;
// The microphone hears the speakers 40 ms late, over a quiet talker of its own.
constexpr size_t kEchoDelay = size_t(kRate) / 25;

double cancelPerChunkUs = 0;
double copyPerChunkUs = 0;

struct Sound {
    std::vector<float> left, right, mic;
    Sound() : left(kSamples), right(kSamples), mic(kSamples) {
        std::mt19937 random(11);
        std::normal_distribution<double> noise(0.0, 1.0);
        double far = 0, near = 0;
        for (size_t i = 0; i < kSamples; ++i) {
            // Noise shaped into syllables of about 4 a second.
            far = 0.7 * far + 0.3 * noise(random);
            near = 0.8 * near + 0.2 * noise(random);
            const double syllable =
                0.25 + 0.75 * std::fabs(std::sin(M_PI * 4.0 * double(i) / kRate));
            left[i] = float(0.4 * syllable * far);
            right[i] = float(0.3 * syllable * far);
        }
        for (size_t i = 0; i < kSamples; ++i) {
            const size_t from = (i + kSamples - kEchoDelay) % kSamples;
            mic[i] = 0.6f * left[from] + 0.02f * float(noise(random));
        }
    }
};

const Sound& sound() {
    static const Sound s;
    return s;
}

void cancelOneChunk(benchmark::State& state) {
    const Sound& s = sound();
    auto canceller = EchoCanceller::Create(2);
    if (!canceller) {
        state.SkipWithError("the echo canceller didn't start");
        return;
    }
    std::vector<float> left(kChunk), right(kChunk), out(kChunk);
    float* render[2] = {left.data(), right.data()};
    size_t at = 0;
    auto next = [&] {
        std::copy_n(s.left.data() + at, kChunk, left.data());
        std::copy_n(s.right.data() + at, kChunk, right.data());
        const float* mic = s.mic.data() + at;
        at = (at + kChunk) % kSamples;
        return mic;
    };
    // Two seconds to settle: the canceller's first estimates cost more.
    for (int i = 0; i < 200; ++i) canceller->Process(render, next(), out.data());
    double spent = 0;
    for (auto _ : state) {
        const float* mic = next();
        const auto start = std::chrono::steady_clock::now();
        canceller->Process(render, mic, out.data());
        spent += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                     .count();
        benchmark::DoNotOptimize(out.data());
    }
    cancelPerChunkUs = spent / double(state.iterations());
    state.counters["us_per_chunk"] = cancelPerChunkUs;
    state.counters["core_share"] = cancelPerChunkUs / 10000;
}
BENCHMARK(cancelOneChunk)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// The same samples, only scaled and copied: what handing a chunk on costs
// without any processing.
void gainAndCopyOneChunk(benchmark::State& state) {
    const Sound& s = sound();
    std::vector<float> left(kChunk), right(kChunk), out(kChunk);
    size_t at = 0;
    double spent = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::copy_n(s.left.data() + at, kChunk, left.data());
        std::copy_n(s.right.data() + at, kChunk, right.data());
        for (uint32_t i = 0; i < kChunk; ++i) out[i] = 0.5f * s.mic[at + i];
        spent += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                     .count();
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        at = (at + kChunk) % kSamples;
    }
    copyPerChunkUs = spent / double(state.iterations());
    state.counters["us_per_chunk"] = copyPerChunkUs;
}
BENCHMARK(gainAndCopyOneChunk)->Iterations(30000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf(
        "echo canceller, 10 ms of 48 kHz mono microphone with stereo speakers: %.1f us a "
        "chunk, %.2f%% of one core in real time\n",
        cancelPerChunkUs, cancelPerChunkUs / 10000 * 100);
    std::printf("gain and copy of the same samples: %.2f us a chunk; canceller / copy = %.0f\n",
                copyPerChunkUs, copyPerChunkUs > 0 ? cancelPerChunkUs / copyPerChunkUs : 0.0);
    return 0;
}
