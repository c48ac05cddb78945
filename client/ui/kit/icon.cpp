/*
 * Draws icons as text in the Material icon fonts. The widget's paintEvent and the static pixmap()
 * share drawIcon, which takes the font from font() and the text from glyphText(). Both look at the
 * name's suffix, one to choose the font family, the other to strip it, so they must agree on it.
 */
#include "ui/kit/icon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace zendrel {

namespace {

const QString outlinedSuffix = QStringLiteral("_outlined");

qreal logicalDpi() {
    if (auto* screen = QGuiApplication::primaryScreen()) return screen->logicalDotsPerInchY();
    return 96.0;
}

void drawIcon(QPainter& p, const QRectF& box, const QString& name, qreal size, QColor color) {
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(Icon::font(name, size));
    p.setPen(color);
    // The fonts turn the name into the glyph by a ligature.
    p.drawText(box, Qt::AlignCenter, Icon::glyphText(name));
}

}  // namespace

Icon::Icon(const QString& name, qreal size, QColor color, QWidget* parent)
    : QWidget(parent), _name(name), _size(size), _color(color) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Icon::setName(const QString& name) {
    if (_name == name) return;
    _name = name;
    // A repaint is enough, since the size hint depends on _size alone.
    update();
}

void Icon::setColor(QColor color) {
    if (_color == color) return;
    _color = color;
    update();
}

QSize Icon::sizeHint() const {
    return QSize(qCeil(_size), qCeil(_size));
}

QFont Icon::font(const QString& name, qreal size) {
    QFont f(name.endsWith(outlinedSuffix) ? QStringLiteral("Material Icons Outlined")
                                          : QStringLiteral("Material Icons"));
    // Converts pixels to points so the glyph keeps its pixel size at the screen's DPI: 24 at 96
    // DPI becomes 18 points.
    f.setPointSizeF(size * 72.0 / logicalDpi());
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

QString Icon::glyphText(const QString& name) {
    // The suffix is no part of the ligature: "volume_up_outlined" is drawn as "volume_up".
    return name.endsWith(outlinedSuffix) ? name.chopped(outlinedSuffix.size()) : name;
}

QPixmap Icon::pixmap(const QString& name, qreal size, QColor color, qreal dpr) {
    // Allocated in device pixels but painted in logical ones: size 20 at ratio 1.5 gives 30
    // pixels.
    QPixmap pm(QSize(qCeil(size * dpr), qCeil(size * dpr)));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    drawIcon(p, QRectF(0, 0, size, size), name, size, color);
    return pm;
}

void Icon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    drawIcon(p, rect(), _name, _size, _color);
}

}  // namespace zendrel
