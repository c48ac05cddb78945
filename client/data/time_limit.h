#pragma once

#include "data/clock.h"

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <utility>

namespace zendrel {

namespace time_limit_detail {

// Which of the work and the clock came first; the waiter is resumed once.
struct Race {
    bool over = false;
    bool ended = false;
    std::exception_ptr failure;
    std::coroutine_handle<> waiter;

    void settle() {
        if (over) return;
        over = true;
        if (waiter) std::exchange(waiter, {}).resume();
    }
};

struct RaceWait {
    std::shared_ptr<Race> race;
    bool await_ready() const noexcept { return race->over; }
    void await_suspend(std::coroutine_handle<> h) noexcept { race->waiter = h; }
    void await_resume() const noexcept {}
};

inline QCoro::Task<> runInto(QCoro::Task<> work, std::shared_ptr<Race> race) {
    try {
        co_await std::move(work);
    } catch (...) {
        race->failure = std::current_exception();
    }
    race->ended = true;
    race->settle();
}

}  // namespace time_limit_detail

// Waits for work at most ms on the clock: true when it ended in time (its
// failure is thrown here), false when the time ran out first. Work that runs
// late goes on alone, so it must guard what it touches as any dropped task does.
inline QCoro::Task<bool> endsWithin(Clock& clock, QCoro::Task<> work, qint64 ms) {
    auto race = std::make_shared<time_limit_detail::Race>();
    // Dropped at once: it runs to its end by itself and only touches race.
    time_limit_detail::runInto(std::move(work), race);
    std::unique_ptr<Timer> limit;
    if (!race->over) limit = clock.singleShot(ms, [race] { race->settle(); });
    // Named: g++ 12 destroys a temporary awaiter of a co_await twice.
    time_limit_detail::RaceWait settled{race};
    co_await settled;
    limit.reset();
    if (!race->ended) co_return false;
    if (race->failure) std::rethrow_exception(race->failure);
    co_return true;
}

}  // namespace zendrel
