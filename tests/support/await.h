#pragma once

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

inline void spin(const bool& done, int guardMs) {
    QDeadlineTimer deadline(guardMs);
    while (!done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    if (!done) throw std::runtime_error("the task did not finish");
}

}  // namespace detail

template <typename T>
T await(QCoro::Task<T>& task, int guardMs = 20000) {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::settle(task, value, error, done);
    detail::spin(done, guardMs);
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

inline void await(QCoro::Task<>& task, int guardMs = 20000) {
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::settle(task, error, done);
    detail::spin(done, guardMs);
    if (error) std::rethrow_exception(error);
}

template <typename T>
T await(QCoro::Task<T>&& task, int guardMs = 20000) {
    return await(task, guardMs);
}

// Delivers what has been posted (replies, queued calls) without waiting.
inline void settle(int rounds = 10) {
    for (int i = 0; i < rounds; ++i) QCoreApplication::sendPostedEvents();
}

// Runs the event loop until done() holds; the limit only guards against a hung test.
inline bool waitFor(const std::function<bool()>& done, int guardMs = 10000) {
    return QTest::qWaitFor(done, guardMs);
}

}  // namespace zendrel::test
