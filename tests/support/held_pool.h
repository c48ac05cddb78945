#pragma once

// Holds the global thread pool to one busy thread until release() or its end,
// so a test sees what happens while work handed to the pool waits; it leaves
// the pool as it was.

#include <QSemaphore>
#include <QThreadPool>

namespace zendrel::test {

class HeldPool {
public:
    HeldPool() : _pool(*QThreadPool::globalInstance()), _threads(_pool.maxThreadCount()) {
        _pool.setMaxThreadCount(1);
        _pool.start([this] { _gate.acquire(); });
    }
    ~HeldPool() {
        release();
        _pool.waitForDone();
        _pool.setMaxThreadCount(_threads);
    }
    // The held thread goes back to work; once.
    void release() {
        if (_released) return;
        _released = true;
        _gate.release();
    }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;

private:
    QThreadPool& _pool;
    const int _threads;
    QSemaphore _gate;
    bool _released = false;
};

}  // namespace zendrel::test
