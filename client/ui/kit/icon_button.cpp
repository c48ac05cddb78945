#include "ui/kit/icon_button.h"

#include "ui/kit/icon.h"

#include <QPainter>
#include <QtMath>

namespace zendrel {

IconButton::IconButton(const QString& icon, qreal iconSize, QColor color, const QString& tooltip,
                       QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _iconSize(iconSize), _color(color) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void IconButton::setIconName(const QString& icon) {
    if (_icon == icon) return;
    _icon = icon;
    update();
}

void IconButton::setColor(QColor color) {
    if (_color == color) return;
    _color = color;
    update();
}

QSize IconButton::sizeHint() const {
    const int side = qCeil(_iconSize) + 16;
    return QSize(side, side);
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    const QRectF circle((width() - side) / 2, (height() - side) / 2, side, side);
    if (isDown() || underMouse() || hasFocus()) {
        QColor glow = _color;
        glow.setAlphaF(isDown() ? 0.16f : 0.08f);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(circle);
    }
    QColor ink = _color;
    if (!isEnabled()) ink.setAlphaF(0.38f);
    const QPixmap glyph = Icon::pixmap(_icon, _iconSize, ink, devicePixelRatioF());
    const QSizeF g = QSizeF(glyph.size()) / glyph.devicePixelRatio();
    p.drawPixmap(QPointF(circle.center().x() - g.width() / 2, circle.center().y() - g.height() / 2),
                 glyph);
}

}  // namespace zendrel
