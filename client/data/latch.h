#pragma once

// A one-time gate that coroutines wait for: opening it lets every waiter go,
// in the order they came, and a wait that starts after it opened passes at
// once. Copies share one gate.

#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

namespace zendrel {

class Latch {
public:
    Latch() : _state(std::make_shared<State>()) {}

    bool isOpen() const { return _state->open; }
    // The waiters resume inside this call.
    void open() const {
        if (_state->open) return;
        _state->open = true;
        const std::shared_ptr<State> keep = _state;
        for (std::coroutine_handle<> h : std::exchange(keep->waiters, {})) h.resume();
    }

    bool await_ready() const noexcept { return _state->open; }
    void await_suspend(std::coroutine_handle<> h) const { _state->waiters.push_back(h); }
    void await_resume() const noexcept {}

private:
    struct State {
        bool open = false;
        std::vector<std::coroutine_handle<>> waiters;
    };
    std::shared_ptr<State> _state;
};

}  // namespace zendrel
