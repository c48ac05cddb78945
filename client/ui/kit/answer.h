#pragma once

#include <QCoreApplication>
#include <QVariant>

#include <coroutine>
#include <memory>

namespace zendrel {

// The value a page, sheet, dialog or popover closes with, for whoever opened
// it to co_await. An invalid QVariant means "closed without a value". Copies
// share one state; the first complete() wins and later ones are ignored.
class Answer {
public:
    Answer() : _state(std::make_shared<State>()) {}

    bool isDone() const { return _state->done; }
    QVariant value() const { return _state->value; }

    // The waiting coroutine resumes from the event loop, so the closing code
    // finishes its own step before the opener's code runs.
    void complete(QVariant value = {}) const {
        if (_state->done) return;
        _state->done = true;
        _state->value = std::move(value);
        if (auto h = std::exchange(_state->waiter, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
        }
    }

    bool await_ready() const noexcept { return _state->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { _state->waiter = h; }
    QVariant await_resume() const { return _state->value; }

private:
    struct State {
        bool done = false;
        QVariant value;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> _state;
};

}  // namespace zendrel
