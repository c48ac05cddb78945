#pragma once

// The one way a list is asked to load again, the same on every screen: F5
// while the keyboard focus is inside the list's screen, or the wheel turned
// up while the list is scrolled to its top (what pulling a list down does on
// a touch screen). While the reload runs, a spinner floats at the top of the
// list (key "refreshing"), as a pulled list shows on a touch screen.

#include <QCoroTask>
#include <QObject>

#include <functional>

class QAbstractScrollArea;
class QWidget;

namespace zendrel {

class RefreshGesture : public QObject {
    Q_OBJECT

public:
    // The reload's task ends when the list has its answer: the gesture counts
    // as running until then.
    using Reload = std::function<QCoro::Task<>()>;

    // Watches area; F5 works inside host (the area when none). The gesture
    // lives as long as the area. A gesture made while a reload runs waits
    // for nothing and starts none.
    RefreshGesture(QAbstractScrollArea* area, QWidget* host, Reload reload);

    bool running() const { return _running; }
    // Reloads, unless a reload is still running.
    void trigger();
    // The spinner shown while a reload runs.
    QWidget* indicator() const { return _indicator; }

Q_SIGNALS:
    void runningChanged(bool running);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractScrollArea* _area;
    QWidget* _viewport;
    QWidget* _indicator;
    Reload _reload;
    bool _running = false;

    QCoro::Task<> _run();
    void _place();
};

}  // namespace zendrel
