/*
 * Turns mouse events into taps, long presses and secondary clicks. A left press sets _down and
 * starts the hold timer; whichever comes first of timeout, release or moving away clears _down, so
 * one press gives at most one signal.
 */
#include "ui/kit/press_area.h"

#include <QMouseEvent>

namespace zendrel {

PressArea::PressArea(Clock& clock, QWidget* parent) : QWidget(parent), _clock(clock) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

PressArea::~PressArea() = default;

void PressArea::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::RightButton) {
        cancel();
        Q_EMIT secondaryClicked();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    _down = true;
    _pressAt = event->position().toPoint();
    update();
    _hold = _clock.singleShot(longPressMs, [this] {
        // The press is over: the release that follows is no tap.
        _down = false;
        update();
        Q_EMIT longPressed();
    });
}

void PressArea::mouseMoveEvent(QMouseEvent* event) {
    // The distance is the sum of both axes: a move of 10 and 8 makes 18 and still counts, 10 and 9
    // ends the press.
    if (_down && (event->position().toPoint() - _pressAt).manhattanLength() > slop) cancel();
    QWidget::mouseMoveEvent(event);
}

void PressArea::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !_down) return;
    const bool inside = rect().contains(event->position().toPoint());
    // Stops the timer and clears _down first, so slots of tapped see the press finished.
    cancel();
    if (inside) Q_EMIT tapped();
}

void PressArea::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QWidget::enterEvent(event);
}

void PressArea::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void PressArea::cancel() {
    _hold.reset();
    if (_down) {
        _down = false;
        update();
    }
}

}  // namespace zendrel
