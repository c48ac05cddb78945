// WebRTC's audio processing module behind the canceller. Built only into
// programs, never into a shared library: Debian ships the module as
// position-dependent static code.
#include "echo_loop.h"

#include <modules/audio_processing/include/audio_processing.h>
#include <rtc_base/logging.h>

#include <algorithm>

namespace zendrel {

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
