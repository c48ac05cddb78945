#pragma once

#include <pulse/channelmap.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zendrel {

// The echo-cancelled microphone's parts that need no sound server: the
// bookkeeping of its loop, the speakers' channel layout and the canceller.

// How the speakers' sound is captured for the canceller, from the render
// sink's own layout: 1 to 8 channels; a single channel as front centre; the
// sink's map when the counts agree and it has one; front left and right for two; else
// auxiliary channels taken by index (byIndex: no remixing by position).
struct RenderLayout {
    int channels = 0;
    pa_channel_map map{};
    bool byIndex = false;
};
RenderLayout RenderLayoutFor(int sinkChannels, const pa_channel_map& sinkMap);

// The microphone and the speakers' sound as they arrive, cut into 10 ms
// chunks for the canceller. Time comes in as an argument: the rules are the
// same on a test's table as on the audio thread.
class EchoLoop {
public:
    static constexpr uint32_t kChunk = 480;            // 10 ms at 48 kHz
    static constexpr size_t kRenderBacklog = 9600;     // 200 ms
    static constexpr size_t kRenderKeep = 1920;        // 40 ms
    static constexpr int64_t kRenderWaitMs = 30;
    static constexpr size_t kMicWaitLimit = 2400;      // 50 ms
    static constexpr size_t kCompactAfter = 24000;     // 0.5 s

    // render: the speakers' channel buffers (kChunk each, zero-filled past
    // what there was); mic: kChunk samples. Both valid during the call only.
    using Chunk = std::function<void(float* const* render, const float* mic)>;

    explicit EchoLoop(int renderChannels);

    // Interleaved frames of the speakers' sound; null data is silence.
    // Frames that came make now the last render time.
    void AddRender(const float* interleaved, size_t frames, int64_t nowMs);
    // Mono microphone samples; null data is silence.
    void AddMic(const float* samples, size_t count);
    // One pass: cuts a stale speaker backlog, hands out every chunk the rules
    // let through, compacts the stores. Answers the chunks handed out.
    int Pass(int64_t nowMs, const Chunk& chunk);

    int renderChannels() const { return _channels; }
    size_t unreadRender() const { return _render.size() / size_t(_channels) - _renderRead; }
    size_t unreadMic() const { return _mic.size() - _micRead; }
    size_t renderPosition() const { return _renderRead; }
    size_t micPosition() const { return _micRead; }

private:
    int _channels;
    std::vector<float> _render;  // interleaved
    size_t _renderRead = 0;      // frames
    std::vector<float> _mic;
    size_t _micRead = 0;
    int64_t _lastRenderMs = 0;
    std::vector<std::vector<float>> _renderChunk;
    std::vector<float*> _renderPointers;
};

// WebRTC's audio processing module set up for speaker mode: echo
// cancellation against the speakers' sound, high-pass filter, adaptive
// digital gain. One 10 ms chunk at a time, speakers first.
class EchoCanceller {
public:
    // Null when the module can't be made.
    static std::unique_ptr<EchoCanceller> Create(int renderChannels);
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;

    // render: renderChannels buffers of EchoLoop::kChunk, processed in place;
    // mic in, out: EchoLoop::kChunk samples each.
    void Process(float* const* render, const float* mic, float* out);

private:
    struct Module;
    explicit EchoCanceller(std::unique_ptr<Module> module);
    std::unique_ptr<Module> _module;
};

}  // namespace zendrel
