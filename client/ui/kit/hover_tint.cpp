/*
 * Tracks whether the pointer is over the widget and fills the background while it is. Enter and
 * leave events both go through setHovered, which repaints and tells listeners.
 */
#include "ui/kit/hover_tint.h"

#include "ui/kit/theme.h"

#include <QPainter>
#include <QVBoxLayout>

namespace zendrel {

HoverTint::HoverTint(QWidget* child, QWidget* parent) : QWidget(parent), _child(child) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    if (_child) box->addWidget(_child);
}

QColor HoverTint::tint() const {
    if (!_hovered) return Qt::transparent;
    QColor c = QColor::fromRgba(palette::bar);
    c.setAlphaF(0.4f);
    return c;
}

void HoverTint::enterEvent(QEnterEvent* event) {
    setHovered(true);
    QWidget::enterEvent(event);
}

void HoverTint::leaveEvent(QEvent* event) {
    setHovered(false);
    QWidget::leaveEvent(event);
}

void HoverTint::paintEvent(QPaintEvent*) {
    if (!_hovered) return;
    QPainter(this).fillRect(rect(), tint());
}

void HoverTint::setHovered(bool hovered) {
    // Repeated events stop here, so hoveredChanged fires only on a real change, after hovered()
    // already answers the new value.
    if (_hovered == hovered) return;
    _hovered = hovered;
    update();
    Q_EMIT hoveredChanged(hovered);
}

}  // namespace zendrel
