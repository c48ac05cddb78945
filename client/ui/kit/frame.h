#pragma once

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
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

// The view w sits in: its parent, or for the content of a zoomed frame (shown
// through a graphics proxy) the view that shows it. Scopes above are found
// through it.
inline QWidget* logicalParent(const QWidget* w) {
    if (QWidget* p = w->parentWidget()) return p;
    if (const QGraphicsProxyWidget* proxy = w->graphicsProxyWidget()) {
        if (const QGraphicsScene* scene = proxy->scene(); scene && !scene->views().isEmpty())
            return scene->views().first();
    }
    return nullptr;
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
