#include "support/virtual_clock.h"

namespace zendrel::test {

struct TestClock::Entry {
    std::function<void()> fn;
    qint64 interval = 0;
    bool repeating = false;
    bool active = true;
    bool aside = false;
};

namespace {

class TestTimer : public Timer {
public:
    explicit TestTimer(std::shared_ptr<TestClock::Entry> e) : _e(std::move(e)) {}
    ~TestTimer() override { _e->active = false; }
    void stop() override { _e->active = false; }
    bool isActive() const override { return _e->active; }

private:
    std::shared_ptr<TestClock::Entry> _e;
};

}  // namespace

void TestClock::schedule(const std::shared_ptr<Entry>& e, qint64 due) {
    _queue.emplace(std::make_pair(due, _seq++), e);
}

std::unique_ptr<Timer> TestClock::start(qint64 ms, std::function<void()> fn, bool repeating) {
    return add(ms, std::move(fn), repeating, false);
}

std::unique_ptr<Timer> TestClock::startAside(qint64 ms, std::function<void()> fn, bool repeating) {
    return add(ms, std::move(fn), repeating, true);
}

std::unique_ptr<Timer> TestClock::add(qint64 ms, std::function<void()> fn, bool repeating,
                                      bool aside) {
    auto e = std::make_shared<Entry>();
    e->fn = std::move(fn);
    e->interval = std::max<qint64>(ms, repeating ? 1 : 0);
    e->repeating = repeating;
    e->aside = aside;
    schedule(e, _mono + e->interval);
    return std::make_unique<TestTimer>(e);
}

int TestClock::advance(qint64 ms) {
    const qint64 target = _mono + std::max<qint64>(ms, 0);
    int fired = 0;
    while (!_queue.empty()) {
        auto it = _queue.begin();
        if (it->first.first > target) break;
        std::shared_ptr<Entry> e = it->second;
        const qint64 due = it->first.first;
        _queue.erase(it);
        if (!e->active) continue;
        _mono = std::max(_mono, due);
        if (e->repeating) {
            schedule(e, due + e->interval);
        } else {
            e->active = false;
        }
        // Keep the callable alive even if the callback drops its own timer.
        auto fn = e->fn;
        fn();
        ++fired;
    }
    _mono = target;
    return fired;
}

int TestClock::pending() const {
    int n = 0;
    for (const auto& [key, e] : _queue) n += e->active && !e->aside ? 1 : 0;
    return n;
}

std::optional<qint64> TestClock::nextOnceIn() const {
    for (const auto& [key, e] : _queue) {
        if (e->active && !e->repeating && !e->aside) return key.first - _mono;
    }
    return std::nullopt;
}

int TestClock::pendingOnce() const {
    int n = 0;
    for (const auto& [key, e] : _queue) n += e->active && !e->repeating && !e->aside ? 1 : 0;
    return n;
}

}  // namespace zendrel::test
