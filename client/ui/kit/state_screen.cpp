/*
 * Keeps a screen's widgets in step with a state object through one gathered rebuild. A change
 * marks the screen dirty, and if the screen is visible it schedules one check through
 * afterFrame(). The check rebuilds at once, or installs an application-wide event filter and tries
 * again after each possible release while the user holds something. A hidden screen only stays
 * dirty, and showEvent() catches up.
 */
#include "ui/kit/state_screen.h"

#include "ui/kit/frame.h"
#include "ui/kit/press_area.h"

#include "data/errors.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QEvent>
#include <QMetaMethod>

#include <functional>

namespace zendrel {

namespace {

bool isDown(const QWidget* w) {
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return b->isDown();
    if (const auto* s = qobject_cast<const QAbstractSlider*>(w)) return s->isSliderDown();
    if (const auto* p = qobject_cast<const PressArea*>(w)) return p->down();
    return false;
}

// Calls back on each event that may end a hold: a release, a pop-up hidden.
class ReleaseWatch : public QObject {
public:
    ReleaseWatch(QObject* parent, std::function<void()> onRelease)
        : QObject(parent), _onRelease(std::move(onRelease)) {}

protected:
    // Passes events on, so their receivers still get them. It runs before the receiver does: a
    // button being released still reads as down here.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonRelease:
            case QEvent::KeyRelease:
            case QEvent::Hide:
            case QEvent::UngrabMouse:
                _onRelease();
                break;
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> _onRelease;
};

// Walks only what is shown: a hidden part (a stacked page, a row scrolled
// away) holds nothing, and this runs on every change a screen takes.
bool heldBelow(const QWidget* w) {
    for (const QObject* o : w->children()) {
        if (!o->isWidgetType()) continue;
        const auto* child = static_cast<const QWidget*>(o);
        if (child->isHidden() || (child->isWindow() && !child->isVisible())) continue;
        if (isDown(child) || heldBelow(child)) return true;
    }
    return false;
}

}  // namespace

bool userHolds(const QWidget* root) {
    if (!root) return false;
    // A pop-up counts wherever it is in the application, not just under root.
    if (QApplication::activePopupWidget()) return true;
    return isDown(root) || heldBelow(root);
}

StateScreen::StateScreen(QObject* state, QWidget* parent) : QWidget(parent), _state(state) {
    if (!state) throw ArgumentError(QStringLiteral("a screen's state needs a changed() signal"));
    const QMetaObject* meta = state->metaObject();
    // The signal is looked up by name at run time, since state may be any QObject. When it has
    // both forms, only the one with aspects is connected.
    const int told = meta->indexOfSignal("changed(zendrel::Aspects)");
    if (told >= 0) {
        const QMetaObject& mine = staticMetaObject;
        connect(state, meta->method(told), this,
                mine.method(mine.indexOfSlot("stateChangedIn(zendrel::Aspects)")));
    } else if (meta->indexOfSignal("changed()") >= 0) {
        connect(state, SIGNAL(changed()), this, SLOT(stateChanged()));
    } else {
        throw ArgumentError(QStringLiteral("a screen's state needs a changed() signal"));
    }
}

void StateScreen::rebuildNow() {
    if (!_dirty) return;
    // Cleared before rebuild(), so a change made during the rebuild marks the screen dirty again
    // instead of being lost.
    _dirty = false;
    ++_rebuilds;
    rebuild();
}

void StateScreen::showEvent(QShowEvent* event) {
    rebuildNow();
    QWidget::showEvent(event);
}

void StateScreen::watch(QObject* other) {
    if (!other || other->metaObject()->indexOfSignal("changed()") < 0) return;
    if (_watched.contains(other)) return;
    _watched.append(other);
    connect(other, SIGNAL(changed()), this, SLOT(stateChanged()));
    stateChanged();
}

void StateScreen::stateChangedIn(zendrel::Aspects aspects) {
    if (aspects & _reads) stateChanged();
}

void StateScreen::stateChanged() {
    _dirty = true;
    // Three changes in a row schedule one check: the first sets _scheduled and the others stop
    // here.
    if (_scheduled || !isVisible()) return;
    _scheduled = true;
    afterFrame(this, [this] {
        _scheduled = false;
        _runWhenFree();
    });
}

void StateScreen::_runWhenFree() {
    // The screen may have been hidden or already rebuilt by rebuildNow() since the check was
    // scheduled.
    if (!isVisible() || !_dirty) return _stopWaiting();
    if (userHolds(this)) {
        // If the user still holds something at a later check, the same filter stays in place.
        if (!_release) {
            _release = new ReleaseWatch(this, [this] {
                if (_scheduled) return;
                // After the release is handled, so the click it ends completes first.
                _scheduled = true;
                afterFrame(this, [this] {
                    _scheduled = false;
                    _runWhenFree();
                });
            });
            qApp->installEventFilter(_release);
        }
        return;
    }
    _stopWaiting();
    rebuildNow();
}

void StateScreen::_stopWaiting() {
    // Deleting the filter also uninstalls it and clears the QPointer, so the next hold makes a new
    // one.
    if (_release) delete _release.data();
}

}  // namespace zendrel
