/*
 * Pairs microphone samples with the speakers' sound and picks the layout in which that sound is
 * recorded. AddRender and AddMic append to two stores; Pass moves a read position through each and
 * hands out chunks of equal length. Read samples stay in the stores until a later trim. There is
 * no locking here, so the caller must keep the calls from overlapping.
 */
#include "echo_loop.h"

#include <algorithm>

namespace zendrel {

// A two-channel sink without a valid map becomes plain stereo. A ten-channel sink is cut to 8, so
// its own map no longer fits and the channels are taken by index.
RenderLayout RenderLayoutFor(int sinkChannels, const pa_channel_map& sinkMap) {
    RenderLayout layout;
    layout.channels = std::clamp(sinkChannels, 1, 8);
    const bool hasMap = pa_channel_map_valid(&sinkMap) && int(sinkMap.channels) == sinkChannels;
    if (layout.channels == 1) {
        pa_channel_map_init(&layout.map);
        layout.map.channels = 1;
        layout.map.map[0] = PA_CHANNEL_POSITION_FRONT_CENTER;
    } else if (layout.channels == sinkChannels && hasMap) {
        layout.map = sinkMap;
    } else if (layout.channels == 2) {
        pa_channel_map_init_stereo(&layout.map);
    } else {
        // Positions the server can't name: the first channels as they come.
        pa_channel_map_init_auto(&layout.map, unsigned(layout.channels), PA_CHANNEL_MAP_AUX);
        layout.byIndex = true;
    }
    return layout;
}

// ---------------------------------------------------------------------------

EchoLoop::EchoLoop(int renderChannels)
    : _channels(std::clamp(renderChannels, 1, 8)),
      _renderChunk(size_t(_channels), std::vector<float>(kChunk, 0.0f)) {
    // The pointers stay valid because the inner vectors are never resized.
    for (auto& channel : _renderChunk) _renderPointers.push_back(channel.data());
}

void EchoLoop::AddRender(const float* interleaved, size_t frames, int64_t nowMs) {
    if (frames == 0) return;
    const size_t count = frames * size_t(_channels);
    if (interleaved)
        _render.insert(_render.end(), interleaved, interleaved + count);
    else
        _render.insert(_render.end(), count, 0.0f);
    _lastRenderMs = nowMs;
}

void EchoLoop::AddMic(const float* samples, size_t count) {
    if (samples)
        _mic.insert(_mic.end(), samples, samples + count);
    else
        _mic.insert(_mic.end(), count, 0.0f);
}

int EchoLoop::Pass(int64_t nowMs, const Chunk& chunk) {
    // With 12000 frames unread, the position jumps over 10080 and leaves 1920.
    const size_t channels = size_t(_channels);
    // A stalled or late speaker stream: keep only what plays about now.
    if (unreadRender() > kRenderBacklog) _renderRead = _render.size() / channels - kRenderKeep;

    int handed = 0;
    while (unreadMic() >= kChunk) {
        // With 300 speaker frames, the last of them 10 ms old, and 480 microphone samples, the
        // chunk waits. It goes out short once 30 ms have passed or 2400 samples have piled up.
        const size_t frames = unreadRender();
        // The speakers are playing and the rest of their chunk is on its way;
        // a silent or stalled speaker stream doesn't hold the microphone back.
        if (frames < kChunk && nowMs - _lastRenderMs < kRenderWaitMs && unreadMic() < kMicWaitLimit)
            break;
        // With 300 frames there, the other 180 of the chunk are filled with silence.
        const size_t n = std::min<size_t>(frames, kChunk);
        const float* from = _render.data() + _renderRead * channels;
        for (size_t c = 0; c < channels; ++c) {
            float* to = _renderChunk[c].data();
            for (size_t i = 0; i < n; ++i) to[i] = from[i * channels + c];
            std::fill(to + n, to + kChunk, 0.0f);
        }
        _renderRead += n;
        // This points into the store itself, so the callback must not call AddMic, which could
        // move it.
        const float* mic = _mic.data() + _micRead;
        _micRead += kChunk;
        chunk(_renderPointers.data(), mic);
        ++handed;
    }

    // Erasing at the front moves what is left, so it is done about every half second and not for
    // each chunk.
    if (_micRead > kCompactAfter) {
        _mic.erase(_mic.begin(), _mic.begin() + ptrdiff_t(_micRead));
        _micRead = 0;
    }
    if (_renderRead > kCompactAfter) {
        _render.erase(_render.begin(), _render.begin() + ptrdiff_t(_renderRead * channels));
        _renderRead = 0;
    }
    return handed;
}

}  // namespace zendrel
