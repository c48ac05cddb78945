#pragma once

#include "call_media.h"
#include "data/clock.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace zendrel {

// The microphone with what the speakers play cancelled out of it: captures a
// sound server source and the render sink's monitor together, runs both
// through the echo canceller and hands on 10 ms chunks of 48 kHz mono float.
// The devices are opened and read on the microphone's own thread; the UI
// thread never waits for them.
class EchoMic {
public:
    // 480 samples; valid only during the call. Runs on the microphone's thread.
    using Samples = std::function<void(const float* samples, uint32_t count)>;
    // A device went away while running. At most once per run, on the
    // microphone's thread, never after Stop. The failure is micGone when it
    // was the microphone.
    using Lost = std::function<void(const QString& failure)>;
    static constexpr const char* micGone = "the microphone went away";

    explicit EchoMic(Clock& clock);
    ~EchoMic();
    EchoMic(const EchoMic&) = delete;
    EchoMic& operator=(const EchoMic&) = delete;

    // Stops any earlier run and starts one with the devices chosen by name
    // (empty or a role label picks the default). answered runs on the UI
    // thread with the empty text once the microphone runs, else with the
    // failure (nothing runs then; a start that has not answered in 8 s
    // fails); not when Stop or Start came first.
    void Start(const QString& captureName, const QString& renderName, bool communications,
               Samples onSamples, Lost onLost,
               std::function<void(const QString& failure)> answered);
    // Returns once no callback runs or will run again. Harmless when idle.
    void Stop();

    bool running() const;

private:
    struct Run;
    Clock& _clock;
    std::unique_ptr<Run> _run;
    // Gives the start up after 8 s without an answer.
    std::unique_ptr<Timer> _answerTimer;
    // Answers of a stopped start are dropped.
    std::shared_ptr<int> _generation = std::make_shared<int>(0);
    UiQueue _queue;
};

}  // namespace zendrel
