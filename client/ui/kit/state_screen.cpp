#include "ui/kit/state_screen.h"

#include "ui/kit/frame.h"

#include "data/errors.h"

#include <QMetaMethod>

namespace zendrel {

StateScreen::StateScreen(QObject* state, QWidget* parent) : QWidget(parent), _state(state) {
    if (!state || state->metaObject()->indexOfSignal("changed()") < 0) {
        throw ArgumentError(QStringLiteral("a screen's state needs a changed() signal"));
    }
    connect(state, SIGNAL(changed()), this, SLOT(stateChanged()));
}

void StateScreen::rebuildNow() {
    if (!_dirty) return;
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

void StateScreen::stateChanged() {
    _dirty = true;
    if (_scheduled || !isVisible()) return;
    _scheduled = true;
    afterFrame(this, [this] {
        _scheduled = false;
        if (isVisible()) rebuildNow();
    });
}

}  // namespace zendrel
