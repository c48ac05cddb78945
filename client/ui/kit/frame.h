#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace zendrel {

// Runs fn once control is back in the event loop, after the step that is
// running now and the layout it caused; skipped when owner is gone by then.
// For navigation decided while a screen rebuilds.
template <typename Fn>
void afterFrame(QObject* owner, Fn&& fn) {
    QTimer::singleShot(0, owner, std::forward<Fn>(fn));
}

// After a co_await: whether the screen that started the step still exists in
// a window that is open. When not, the step shows nothing and navigates nowhere.
inline bool stillShown(const QWidget* w) {
    return w && w->window()->isVisible();
}

template <typename W>
bool stillShown(const QPointer<W>& w) {
    return stillShown(static_cast<const QWidget*>(w.data()));
}

}  // namespace zendrel
