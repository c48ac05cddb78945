/*
 * Starts a list's reload from a shortcut or the wheel and shows a floating spinner until it ends.
 * Both ways lead to trigger, which lets one _run go at a time by means of _running. The event
 * filter on the viewport catches the wheel and keeps the spinner centred when the viewport moves
 * or changes size.
 */
#include "ui/kit/refresh_gesture.h"

#include "ui/kit/spinner.h"
#include "ui/kit/theme.h"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QShortcut>
#include <QWheelEvent>

namespace zendrel {

namespace {

constexpr int discSize = 34;
constexpr int spinnerSize = 18;
constexpr int topGap = 8;

// A round chip on the surface colour around the spinner, so it reads over
// whatever rows lie under it.
class RefreshDisc : public QWidget {
public:
    explicit RefreshDisc(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("refreshing"));
        setFixedSize(discSize, discSize);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* box = new QHBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(makeSpinner(spinnerSize, rgba(palette::accent), this), 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(rgba(palette::divider), 1));
        p.setBrush(rgba(palette::surface));
        // Half a pixel inside on each side, so the outline, one pixel wide, is not clipped at the
        // widget's edge.
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

}  // namespace

RefreshGesture::RefreshGesture(QAbstractScrollArea* area, QWidget* host, Reload reload)
    : QObject(area),
      _area(area),
      _viewport(area->viewport()),
      _indicator(new RefreshDisc(area)),
      _reload(std::move(reload)) {
    _indicator->hide();
    auto* key = new QShortcut(QKeySequence::Refresh, host ? host : area);
    key->setContext(Qt::WidgetWithChildrenShortcut);
    connect(key, &QShortcut::activated, this, &RefreshGesture::trigger);
    _viewport->installEventFilter(this);
}

void RefreshGesture::trigger() {
    if (!_running) _run();
}

QCoro::Task<> RefreshGesture::_run() {
    // The area owns the gesture and may be deleted while the reload is awaited, so self is checked
    // before any member is touched again.
    QPointer<RefreshGesture> self(this);
    // Set before the signal and the await, so a trigger arriving in between is ignored.
    _running = true;
    _place();
    _indicator->show();
    _indicator->raise();
    Q_EMIT runningChanged(true);
    try {
        co_await _reload();
    } catch (...) {
        // The list shows its own failure; the gesture only has to end.
    }
    if (!self) co_return;
    _running = false;
    _indicator->hide();
    Q_EMIT runningChanged(false);
}

void RefreshGesture::_place() {
    const QRect view = _viewport->geometry();
    // Centred across the viewport: one 400 wide at x 0 puts the disc of 34 at 183.
    _indicator->move(view.x() + (view.width() - _indicator->width()) / 2, view.y() + topGap);
}

bool RefreshGesture::eventFilter(QObject* watched, QEvent* event) {
    // Only the type is asked first: the filter also sees the viewport's last
    // events while the area is being torn down.
    if (watched != _viewport) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const QScrollBar* bar = _area->verticalScrollBar();
        // A list too short to scroll is also at its minimum, so turning the wheel up reloads it
        // too. The event still goes on to the viewport.
        if (wheel->angleDelta().y() > 0 && bar->value() == bar->minimum()) trigger();
    } else if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
        if (_running) _place();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace zendrel
