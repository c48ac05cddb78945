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

// Whether the screen w belongs to is still open, after a co_await or a
// timer: w exists, no sheet, dialog or popover around it has closed, and every
// page navigator around it still holds its page. A screen is open until its
// route closes or it is deleted. A window hidden in the tray (or minimised)
// closes nothing: an answer that lands then shows its outcome as usual, and
// the member sees it on return. This is the one test for whether to show a
// result or navigate; when it fails, the step shows nothing and navigates nowhere.
bool stillOpen(const QWidget* w);

template <typename W>
bool stillOpen(const QPointer<W>& w) {
    return stillOpen(static_cast<const QWidget*>(w.data()));
}

// The widget a press named as where its outcome goes (the button, tile,
// page or composer that asked), taken when it asked. When that widget went
// meanwhile (its page closed, a layout crossing rebuilt it), the outcome
// goes on from the window: the top page of the layer the widget was on.
class AskedFrom {
public:
    explicit AskedFrom(QWidget* widget);
    // The widget while it is open, else the window's top page; none once
    // the window went too.
    QWidget* get() const;

private:
    QPointer<QWidget> _widget;
    QPointer<QWidget> _layer;
};

// Whether w is drawn now: it and every widget around it are shown, its
// window included. Only for what the member sees (animations, frame timers,
// when to start one); never for whether a result is shown, which stillOpen
// answers.
inline bool drawnNow(const QWidget* w) {
    while (w && w->isVisible()) {
        // Content shown through a graphics proxy is a window of its own, drawn
        // only while the view that shows it is.
        const QWidget* window = w->window();
        if (!window->graphicsProxyWidget()) return true;
        w = logicalParent(window);
    }
    return false;
}

}  // namespace zendrel
