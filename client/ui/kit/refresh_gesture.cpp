#include "ui/kit/refresh_gesture.h"

#include <QAbstractScrollArea>
#include <QPointer>
#include <QScrollBar>
#include <QShortcut>
#include <QWheelEvent>

namespace zendrel {

RefreshGesture::RefreshGesture(QAbstractScrollArea* area, QWidget* host, Reload reload)
    : QObject(area), _area(area), _viewport(area->viewport()), _reload(std::move(reload)) {
    auto* key = new QShortcut(QKeySequence::Refresh, host ? host : area);
    key->setContext(Qt::WidgetWithChildrenShortcut);
    connect(key, &QShortcut::activated, this, &RefreshGesture::trigger);
    _viewport->installEventFilter(this);
}

void RefreshGesture::trigger() {
    if (!_running) _run();
}

QCoro::Task<> RefreshGesture::_run() {
    QPointer<RefreshGesture> self(this);
    _running = true;
    Q_EMIT runningChanged(true);
    try {
        co_await _reload();
    } catch (...) {
        // The list shows its own failure; the gesture only has to end.
    }
    if (!self) co_return;
    _running = false;
    Q_EMIT runningChanged(false);
}

bool RefreshGesture::eventFilter(QObject* watched, QEvent* event) {
    // Only the type is asked first: the filter also sees the viewport's last
    // events while the area is being torn down.
    if (event->type() == QEvent::Wheel && watched == _viewport) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const QScrollBar* bar = _area->verticalScrollBar();
        if (wheel->angleDelta().y() > 0 && bar->value() == bar->minimum()) trigger();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace zendrel
