#pragma once

#include "data/clock.h"

#include <map>
#include <memory>
#include <optional>

namespace zendrel::test {

// A clock that moves only when the test says so. advance() fires every timer
// that falls due, in order, with the time set to each one's due moment.
class TestClock : public Clock {
public:
    // 2026-01-01T00:00:00Z by default.
    explicit TestClock(qint64 wallMs = 1767225600000LL) : _wallBase(wallMs) {}

    qint64 nowMs() const override { return _wallBase + _mono; }
    qint64 monotonicMs() const override { return _mono; }
    std::unique_ptr<Timer> start(qint64 ms, std::function<void()> fn, bool repeating) override;
    // A timer of a service double running beside the client (a chat server's
    // heartbeats): it fires with the others, but pending(), pendingOnce() and
    // nextOnceIn() count only the client's own.
    std::unique_ptr<Timer> startAside(qint64 ms, std::function<void()> fn, bool repeating);

    // Answers how many timers fired.
    int advance(qint64 ms);
    // Moves the wall clock alone, as when the user changes the system time.
    void setNowMs(qint64 wallMs) { _wallBase = wallMs - _mono; }
    // Timers that are still to fire.
    int pending() const;
    // One-shot timers that are still to fire: every request of the client in
    // flight holds one (its time-out) until its answer has been handled, and
    // every wait holds one.
    int pendingOnce() const;
    // How long until the first one-shot timer fires; none without one.
    std::optional<qint64> nextOnceIn() const;

    struct Entry;

private:
    qint64 _wallBase;
    qint64 _mono = 0;
    quint64 _seq = 0;
    std::multimap<std::pair<qint64, quint64>, std::shared_ptr<Entry>> _queue;

    void schedule(const std::shared_ptr<Entry>& e, qint64 due);
    std::unique_ptr<Timer> add(qint64 ms, std::function<void()> fn, bool repeating, bool aside);
};

}  // namespace zendrel::test
