#pragma once

#include <pulse/context.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

namespace zendrel {

// Holds a PulseAudio threaded main loop's lock for a scope.
class PulseLock {
public:
    explicit PulseLock(pa_threaded_mainloop* loop) : _loop(loop) {
        pa_threaded_mainloop_lock(_loop);
    }
    ~PulseLock() { pa_threaded_mainloop_unlock(_loop); }
    PulseLock(const PulseLock&) = delete;
    PulseLock& operator=(const PulseLock&) = delete;

private:
    pa_threaded_mainloop* _loop;
};

// Lets go of a context with the loop's lock held: no callback of it runs
// again, and the pointer is cleared. Harmless on none.
inline void CloseContext(pa_context*& context) {
    if (!context) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

}  // namespace zendrel
