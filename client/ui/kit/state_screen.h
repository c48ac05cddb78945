#pragma once

#include "state/change_kinds.h"

#include <QPointer>
#include <QWidget>

namespace zendrel {

// Base of screens that show a state object: any QObject with a changed()
// signal, or a changed(zendrel::Aspects) one that says what changed. Changes
// are gathered and rebuild() runs once, from the event loop; while the screen
// is hidden it waits until the screen shows again.
//
// The rule for every screen: say with reads() which aspects it shows, so other
// changes never wake it, and let rebuild() update the widgets it has in place
// (texts, states, keyed rows added, moved or removed), never deleting one that
// has focus. Change the state only through its operations.
// A rebuild never runs while the user holds something in the screen (a button
// pressed, a drop-down or menu open): it waits for the release, so a click in
// progress completes and an open list stays open. A coroutine of a screen that
// loads something awaits it through loadFor (load.h), which guards the screen's
// life and makes a failure the text to show.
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
    // The aspects of the state the screen shows; every one until set.
    Aspects readsAspects() const { return _reads; }

protected:
    // Brings the content in line with the state, in place.
    virtual void rebuild() = 0;
    void showEvent(QShowEvent* event) override;
    // Wakes the screen only for changes of these aspects of the state. Watched
    // objects (watch()) wake it on every change of theirs.
    void reads(Aspects aspects) { _reads = aspects; }
    // Rebuilds on the changes of one more state object (any QObject with a
    // changed() signal), once per object.
    void watch(QObject* other);
    // For a change of the screen's own data: rebuilds as a change of the state does.
    void requestRebuild() { stateChanged(); }

private Q_SLOTS:
    void stateChanged();
    void stateChangedIn(zendrel::Aspects aspects);

private:
    void _runWhenFree();
    void _stopWaiting();

    QPointer<QObject> _state;
    QList<QPointer<QObject>> _watched;
    Aspects _reads = aspect::all;
    bool _dirty = true;
    bool _scheduled = false;
    // Set while waiting for the user to let go: it watches the application's
    // events for a release.
    QPointer<QObject> _release;
    int _rebuilds = 0;
};

// Whether the user holds something inside root: a button or slider pressed
// down, or any pop-up (a drop-down list, a menu) open. Deleting or resetting
// widgets then loses the click or closes the list.
bool userHolds(const QWidget* root);

}  // namespace zendrel
