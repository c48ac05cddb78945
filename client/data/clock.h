#pragma once

#include <QtGlobal>

#include <coroutine>
#include <functional>
#include <memory>

namespace zendrel {

// A running timer. Destroying the handle cancels it, so an owner that holds
// its timers by value can never be called back after it is gone. Destroying a
// handle from inside its own callback is allowed.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Every wait, timer and "now" of the client goes through a Clock, so tests can
// run minutes of back-off and heartbeats in no real time.
class Clock {
public:
    virtual ~Clock() = default;

    // Wall time in Unix milliseconds.
    virtual qint64 nowMs() const = 0;
    // Time that never goes back, in milliseconds from an arbitrary start.
    virtual qint64 monotonicMs() const = 0;

    // Calls fn once after ms (or every ms when repeating) on the UI thread.
    virtual std::unique_ptr<Timer> start(qint64 ms, std::function<void()> fn, bool repeating) = 0;

    std::unique_ptr<Timer> singleShot(qint64 ms, std::function<void()> fn) {
        return start(ms, std::move(fn), false);
    }
    std::unique_ptr<Timer> repeating(qint64 ms, std::function<void()> fn) {
        return start(ms, std::move(fn), true);
    }

    // co_await clock.sleep(ms). A dropped QCoro::Task still resumes: check the
    // object you touch after the wait.
    class SleepAwaiter {
    public:
        SleepAwaiter(Clock& clock, qint64 ms) : _clock(clock), _ms(ms) {}
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            _timer = _clock.singleShot(_ms, [h] { h.resume(); });
        }
        void await_resume() const noexcept {}

    private:
        Clock& _clock;
        qint64 _ms;
        std::unique_ptr<Timer> _timer;
    };
    SleepAwaiter sleep(qint64 ms) { return SleepAwaiter(*this, ms); }

    // Expires when the clock is destroyed. Work that can outlive the clock's
    // owner (an answer arriving during shut-down) checks it after a wait.
    std::weak_ptr<const void> lifetime() const { return _life; }

private:
    std::shared_ptr<const void> _life = std::make_shared<char>(0);
};

// The clock of the running program, over QTimer and the system clock.
class RealClock : public Clock {
public:
    qint64 nowMs() const override;
    qint64 monotonicMs() const override;
    std::unique_ptr<Timer> start(qint64 ms, std::function<void()> fn, bool repeating) override;
};

}  // namespace zendrel
