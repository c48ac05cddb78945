#pragma once

#include <pulse/thread-mainloop.h>

namespace zendrel {

// Holds a PulseAudio threaded main loop's lock for a scope.
class PulseLock {
public:
    explicit PulseLock(pa_threaded_mainloop* loop) : _loop(loop) { pa_threaded_mainloop_lock(_loop); }
    ~PulseLock() { pa_threaded_mainloop_unlock(_loop); }
    PulseLock(const PulseLock&) = delete;
    PulseLock& operator=(const PulseLock&) = delete;

private:
    pa_threaded_mainloop* _loop;
};

}  // namespace zendrel
