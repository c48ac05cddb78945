#pragma once

#include "support/virtual_clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QTest>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace zendrel::test {

// Runs the event loop until the task ends, then answers its value or rethrows
// its failure. (QCoro::waitFor never returns from a task that throws.) The
// deadline only guards against a hung test; it is not a timing check.
namespace detail {

template <typename T>
QCoro::Task<> settle(QCoro::Task<T>& task, std::optional<T>& value, std::exception_ptr& error,
                     bool& done) {
    try {
        value.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

inline QCoro::Task<> settle(QCoro::Task<>& task, std::exception_ptr& error, bool& done) {
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

// Runs the event loop, and with a clock its timers that are due now (the
// clock is never moved), until done() holds or the guard runs out.
inline bool runUntil(const std::function<bool()>& done, TestClock* clock, int guardMs) {
    QDeadlineTimer deadline(guardMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        if (clock && clock->advance(0) > 0) continue;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        clock ? 5 : 20);
    }
    return true;
}

template <typename T>
T run(QCoro::Task<T>& task, TestClock* clock, int guardMs) {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto runner = settle(task, value, error, done);
    if (!runUntil([&] { return done; }, clock, guardMs)) {
        throw std::runtime_error("the task did not finish");
    }
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

inline void run(QCoro::Task<>& task, TestClock* clock, int guardMs) {
    std::exception_ptr error;
    bool done = false;
    auto runner = settle(task, error, done);
    if (!runUntil([&] { return done; }, clock, guardMs)) {
        throw std::runtime_error("the task did not finish");
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace detail

template <typename T>
T await(QCoro::Task<T>& task, int guardMs = 20000) {
    return detail::run(task, nullptr, guardMs);
}
inline void await(QCoro::Task<>& task, int guardMs = 20000) {
    detail::run(task, nullptr, guardMs);
}
template <typename T>
T await(QCoro::Task<T>&& task, int guardMs = 20000) {
    return await(task, guardMs);
}

// The same, also running the clock's timers that fall due meanwhile without
// moving it (zero-length waits, as scripted engines make).
template <typename T>
T await(QCoro::Task<T>& task, TestClock& clock, int guardMs = 20000) {
    return detail::run(task, &clock, guardMs);
}
inline void await(QCoro::Task<>& task, TestClock& clock, int guardMs = 20000) {
    detail::run(task, &clock, guardMs);
}
template <typename T>
T await(QCoro::Task<T>&& task, TestClock& clock, int guardMs = 20000) {
    return await(task, clock, guardMs);
}

// Delivers what has been posted (replies, queued calls) without waiting.
inline void settle(int rounds = 10) {
    for (int i = 0; i < rounds; ++i) QCoreApplication::sendPostedEvents();
}

// Runs the event loop until done() holds; the limit only guards against a hung test.
inline bool waitFor(const std::function<bool()>& done, int guardMs = 10000) {
    return QTest::qWaitFor(done, guardMs);
}
// The same, also running the clock's timers that are due now (never moving it).
inline bool waitFor(const std::function<bool()>& done, TestClock& clock, int guardMs = 10000) {
    return detail::runUntil(done, &clock, guardMs);
}

// Runs everything already set going until a pass finds nothing left to run:
// posted events and queued calls, objects let go with deleteLater, answers
// arriving over loopback and, with a clock, its timers that are due now (the
// clock is never moved). The state afterwards is what follows from what was
// started; check then that nothing (more) happened, in place of a sleep.
// Answers come from the network thread between passes, so a pass that runs
// nothing yields briefly and only several such passes in a row end the drain.
inline void drain(TestClock* clock = nullptr, int guardMs = 10000) {
    constexpr int quietPasses = 5;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    const QDeadlineTimer deadline(guardMs);
    int quiet = 0;
    while (quiet < quietPasses) {
        if (deadline.hasExpired()) throw std::runtime_error("the event loop never went quiet");
        bool ran = clock && clock->advance(0) > 0;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ran = dispatcher->processEvents(QEventLoop::AllEvents) || ran;
        if (ran) {
            quiet = 0;
        } else {
            ++quiet;
            QTest::qSleep(1);
        }
    }
}
inline void drain(TestClock& clock, int guardMs = 10000) {
    drain(&clock, guardMs);
}

}  // namespace zendrel::test
