#pragma once

#include "state/app_state.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace zendrel {

// A screen's coroutine that loads something awaits the load through loadFor:
//
//     auto got = co_await loadFor(this, _state, _state.backend.gameServers());
//     if (got.gone()) co_return;  // the screen (or its connection) is no more
//     if (got.failed()) _error = got.error(); else _servers = std::move(*got);
//
// loadFor takes the guard before the wait (a QPointer of the owner and, when
// given the state, its generation) and turns a failure into the text the
// screen shows (friendlyError). After gone() nothing of the owner may be
// touched, `this` included; otherwise exactly one of a value and an error is
// there. A failure the screen does not show is simply not read.
template <typename T>
class Loaded {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    static Loaded goneNow() { return Loaded(); }
    static Loaded failedWith(QString error) {
        Loaded l;
        l._gone = false;
        l._error = std::move(error);
        return l;
    }
    static Loaded of(Value value) {
        Loaded l;
        l._gone = false;
        l._value.emplace(std::move(value));
        return l;
    }

    bool gone() const { return _gone; }
    bool failed() const { return !_gone && !_value; }
    // The load succeeded and its owner is still there.
    explicit operator bool() const { return _value.has_value(); }
    const QString& error() const { return _error; }
    Value& operator*() { return *_value; }
    const Value& operator*() const { return *_value; }
    Value* operator->() { return &*_value; }
    const Value* operator->() const { return &*_value; }

private:
    Loaded() = default;
    bool _gone = true;
    QString _error;
    std::optional<Value> _value;
};

namespace detail {

template <typename T>
QCoro::Task<Loaded<T>> loadGuarded(QPointer<QObject> owner, QPointer<const AppState> state,
                                   std::optional<int> generation, QCoro::Task<T> task) {
    const auto stillThere = [&] {
        return owner && (!generation || (state && state->generation == *generation));
    };
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            if (!stillThere()) co_return Loaded<T>::goneNow();
            co_return Loaded<T>::of({});
        } else {
            T value = co_await task;
            if (!stillThere()) co_return Loaded<T>::goneNow();
            co_return Loaded<T>::of(std::move(value));
        }
    } catch (...) {
        const QString text = friendlyError(std::current_exception());
        if (!stillThere()) co_return Loaded<T>::goneNow();
        co_return Loaded<T>::failedWith(text);
    }
}

}  // namespace detail

// Awaits task for owner: gone when owner was deleted meanwhile.
template <typename T>
QCoro::Task<Loaded<T>> loadFor(QObject* owner, QCoro::Task<T> task) {
    return detail::loadGuarded(QPointer<QObject>(owner), {}, std::nullopt, std::move(task));
}

// ... and also when the state went, or reconnected or signed out meanwhile:
// an answer for the previous connection is not shown.
template <typename T>
QCoro::Task<Loaded<T>> loadFor(QObject* owner, const AppState& state, QCoro::Task<T> task) {
    return detail::loadGuarded(QPointer<QObject>(owner), QPointer<const AppState>(&state),
                               state.generation, std::move(task));
}

}  // namespace zendrel
