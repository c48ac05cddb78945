#pragma once

#include <QPointer>
#include <QWidget>

namespace zendrel {

// Base of screens that show a state object: any QObject with a changed()
// signal. Changes are gathered and rebuild() runs once, from the event loop;
// while the screen is hidden it waits until the screen shows again.
class StateScreen : public QWidget {
    Q_OBJECT

public:
    // Throws ArgumentError when state has no changed() signal.
    explicit StateScreen(QObject* state, QWidget* parent = nullptr);

    QObject* stateObject() const { return _state; }
    bool rebuildDue() const { return _dirty; }
    // Runs rebuild() now when a change is waiting (also before the first show).
    void rebuildNow();
    int rebuildCount() const { return _rebuilds; }

protected:
    // Brings the content in line with the state, in place.
    virtual void rebuild() = 0;
    void showEvent(QShowEvent* event) override;
    // Rebuilds on the changes of one more state object (any QObject with a
    // changed() signal), once per object.
    void watch(QObject* other);
    // For a change of the screen's own data: rebuilds as a change of the state does.
    void requestRebuild() { stateChanged(); }

private Q_SLOTS:
    void stateChanged();

private:
    QPointer<QObject> _state;
    QList<QPointer<QObject>> _watched;
    bool _dirty = true;
    bool _scheduled = false;
    int _rebuilds = 0;
};

}  // namespace zendrel
