#pragma once

#include "call_media.h"
#include "data/clock.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

struct pa_threaded_mainloop;

namespace zendrel {

// The process and every process below it, as /proc has them now; empty when
// the process is gone.
std::set<uint32_t> ProcessTree(uint32_t pid);
// The command line of a process, its arguments joined by blanks; empty when
// it can't be read.
QString ProcessCommandLine(uint32_t pid);
// The browser's audio service: the first direct child whose command line
// names it; 0 when there is none.
uint32_t FindAudioServiceProcess(uint32_t browserPid);

// Captures the sound of one process tree (include) or of every program but
// that tree (exclude), as 48 kHz stereo float frames, from the monitor
// streams of the chosen programs' sink inputs, mixed. The sound server is
// spoken to on the capture's own thread; callbacks run there too.
class LoopbackAudio {
public:
    // Interleaved left, right; valid only during the call.
    using Frames = std::function<void(const float* samples, uint32_t frames)>;
    using Finder = std::function<uint32_t()>;

    explicit LoopbackAudio(Clock& clock);
    ~LoopbackAudio();
    LoopbackAudio(const LoopbackAudio&) = delete;
    LoopbackAudio& operator=(const LoopbackAudio&) = delete;

    // Stops any earlier capture and starts one. answered runs on the UI
    // thread with the empty text once the capture runs, else with the
    // failure (and nothing runs then; a start that has not answered in 8 s on
    // the clock fails); not when Stop or Start came first.
    // findProcess, in exclude mode, is asked every 3 s for a better process
    // to leave out.
    void Start(uint32_t pid, bool includeTree, Frames onFrames, Finder findProcess,
               std::function<void(const QString& failure)> answered);
    // Returns once no callback runs or will run again. Harmless when idle.
    void Stop();

    bool running() const { return _capture != nullptr; }
    // The tree now captured or left out.
    uint32_t target() const;

private:
    struct Capture;
    Clock& _clock;
    std::unique_ptr<Capture> _capture;
    std::unique_ptr<Timer> _finderTimer;
    // Gives the start up after 8 s without an answer.
    std::unique_ptr<Timer> _answerTimer;
    // Answers of a stopped start are dropped.
    std::shared_ptr<int> _generation = std::make_shared<int>(0);
    UiQueue _queue;
};

}  // namespace zendrel
