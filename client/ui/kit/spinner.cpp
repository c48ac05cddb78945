/*
 * Draws an arc that a timer turns while the widget is shown.
 */
#include "ui/kit/spinner.h"

#include <QPainter>
#include <QTimer>

namespace zendrel {

namespace {

// Turns only while shown.
class Spinner : public QWidget {
public:
    Spinner(int size, QColor color, QWidget* parent) : QWidget(parent), _color(color) {
        setFixedSize(size, size);
        _timer.setInterval(50);
        connect(&_timer, &QTimer::timeout, this, [this] {
            // Steps of 30 degrees every 50 ms make a full turn in 12 steps, about 600 ms.
            _angle = (_angle + 30) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { _timer.start(); }
    void hideEvent(QHideEvent*) override { _timer.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(_color, std::max(2.0, width() / 10.0));
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        const qreal m = pen.widthF();
        // Qt counts arcs in sixteenths of a degree, anticlockwise, so the minus turns it clockwise
        // and 270 leaves a quarter open. The inset by the pen's width keeps the stroke inside the
        // widget.
        p.drawArc(QRectF(rect()).adjusted(m, m, -m, -m), -_angle * 16, 270 * 16);
    }

private:
    QColor _color;
    QTimer _timer;
    int _angle = 0;
};

}  // namespace

QWidget* makeSpinner(int size, QColor color, QWidget* parent) {
    return new Spinner(size, color, parent);
}

}  // namespace zendrel
