#include "echo_loop.h"

#include <modules/audio_processing/include/audio_processing.h>
#include <rtc_base/logging.h>

#include <algorithm>

namespace zendrel {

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
    for (auto& channel : _renderChunk) _renderPointers.push_back(channel.data());
}

void EchoLoop::AddRender(const float* interleaved, size_t frames, int64_t nowMs) {
    if (frames == 0) return;
    const size_t count = frames * size_t(_channels);
    if (interleaved) _render.insert(_render.end(), interleaved, interleaved + count);
    else _render.insert(_render.end(), count, 0.0f);
    _lastRenderMs = nowMs;
}

void EchoLoop::AddMic(const float* samples, size_t count) {
    if (samples) _mic.insert(_mic.end(), samples, samples + count);
    else _mic.insert(_mic.end(), count, 0.0f);
}

int EchoLoop::Pass(int64_t nowMs, const Chunk& chunk) {
    const size_t channels = size_t(_channels);
    // A stalled or late speaker stream: keep only what plays about now.
    if (unreadRender() > kRenderBacklog) _renderRead = _render.size() / channels - kRenderKeep;

    int handed = 0;
    while (unreadMic() >= kChunk) {
        const size_t frames = unreadRender();
        // The speakers are playing and the rest of their chunk is on its way;
        // a silent or stalled speaker stream doesn't hold the microphone back.
        if (frames < kChunk && nowMs - _lastRenderMs < kRenderWaitMs && unreadMic() < kMicWaitLimit)
            break;
        const size_t n = std::min<size_t>(frames, kChunk);
        const float* from = _render.data() + _renderRead * channels;
        for (size_t c = 0; c < channels; ++c) {
            float* to = _renderChunk[c].data();
            for (size_t i = 0; i < n; ++i) to[i] = from[i * channels + c];
            std::fill(to + n, to + kChunk, 0.0f);
        }
        _renderRead += n;
        const float* mic = _mic.data() + _micRead;
        _micRead += kChunk;
        chunk(_renderPointers.data(), mic);
        ++handed;
    }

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

// ---------------------------------------------------------------------------

struct EchoCanceller::Module {
    rtc::scoped_refptr<webrtc::AudioProcessing> apm;
    webrtc::StreamConfig render;
    webrtc::StreamConfig capture{48000, 1};
};

EchoCanceller::EchoCanceller(std::unique_ptr<Module> module) : _module(std::move(module)) {}

EchoCanceller::~EchoCanceller() = default;

std::unique_ptr<EchoCanceller> EchoCanceller::Create(int renderChannels) {
    // The module tells its set-up and its estimates on standard error.
    rtc::LogMessage::LogToDebug(rtc::LS_WARNING);

    webrtc::AudioProcessing::Config config;
    config.pipeline.maximum_internal_processing_rate = 48000;
    config.pipeline.multi_channel_render = true;
    config.pipeline.multi_channel_capture = false;
    config.high_pass_filter.enabled = true;
    config.high_pass_filter.apply_in_full_band = true;
    config.echo_canceller.enabled = true;
    config.echo_canceller.mobile_mode = false;
    config.echo_canceller.enforce_high_pass_filtering = true;
    config.noise_suppression.enabled = false;
    config.transient_suppression.enabled = false;
    config.pre_amplifier.enabled = false;
    config.capture_level_adjustment.enabled = false;
    config.gain_controller1.enabled = false;
    // This version of the module has no input volume controller to turn off.
    config.gain_controller2.enabled = true;
    config.gain_controller2.adaptive_digital.enabled = true;
    config.gain_controller2.adaptive_digital.headroom_db = 5;
    config.gain_controller2.adaptive_digital.max_gain_db = 50;
    config.gain_controller2.adaptive_digital.initial_gain_db = 15;
    config.gain_controller2.adaptive_digital.max_gain_change_db_per_second = 6;
    config.gain_controller2.adaptive_digital.max_output_noise_level_dbfs = -50;
    config.gain_controller2.fixed_digital.gain_db = 0;

    auto module = std::make_unique<Module>();
    module->apm = webrtc::AudioProcessingBuilder().SetConfig(config).Create();
    if (!module->apm) return nullptr;
    module->render = webrtc::StreamConfig(48000, size_t(std::clamp(renderChannels, 1, 8)));
    webrtc::ProcessingConfig streams;
    streams.input_stream() = module->capture;
    streams.output_stream() = module->capture;
    streams.reverse_input_stream() = module->render;
    streams.reverse_output_stream() = module->render;
    if (module->apm->Initialize(streams) != webrtc::AudioProcessing::kNoError) return nullptr;
    return std::unique_ptr<EchoCanceller>(new EchoCanceller(std::move(module)));
}

void EchoCanceller::Process(float* const* render, const float* mic, float* out) {
    webrtc::AudioProcessing& apm = *_module->apm;
    apm.ProcessReverseStream(render, _module->render, _module->render, render);
    // Speaker sound takes about this long to reach the microphone.
    apm.set_stream_delay_ms(40);
    const float* in[1] = {mic};
    float* outs[1] = {out};
    apm.ProcessStream(in, _module->capture, _module->capture, outs);
}

}  // namespace zendrel
