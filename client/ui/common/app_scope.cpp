#include "ui/common/app_scope.h"

#include "data/errors.h"
#include "ui/kit/frame.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace zendrel {

namespace {

// A small turning arc, drawn while something is under way.
class Spinner : public QWidget {
public:
    explicit Spinner(int size, QColor color, QWidget* parent = nullptr)
        : QWidget(parent), _color(color) {
        setFixedSize(size, size);
        _timer.setInterval(50);
        connect(&_timer, &QTimer::timeout, this, [this] {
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
        p.drawArc(QRectF(rect()).adjusted(m, m, -m, -m), -_angle * 16, 270 * 16);
    }

private:
    QColor _color;
    QTimer _timer;
    int _angle = 0;
};

AppScope* scopeAbove(const QWidget* context) {
    for (const QWidget* w = context; w; w = logicalParent(w)) {
        if (auto* scope = qobject_cast<AppScope*>(const_cast<QWidget*>(w))) return scope;
    }
    return nullptr;
}

}  // namespace

QWidget* makeSpinner(int size, QColor color, QWidget* parent) {
    return new Spinner(size, color, parent);
}

AppScope::AppScope(AppState& state, QWidget* child, QWidget* parent)
    : QWidget(parent), _state(state) {
    setObjectName(QStringLiteral("app-scope"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
}

AppState& AppScope::read(const QWidget* context) {
    AppScope* scope = scopeAbove(context);
    if (!scope) throw StateError(QStringLiteral("no AppScope above this view"));
    return scope->_state;
}

AppState& AppScope::of(QWidget* view, Aspects reads, std::function<void()> rebuild) {
    AppState& state = read(view);
    static const char bound[] = "_appScopeBound";
    if (!view->property(bound).toBool()) {
        view->setProperty(bound, true);
        QObject::connect(&state, &AppState::changed, view,
                         [reads, rebuild = std::move(rebuild)](Aspects changed) {
                             if (changed & reads) rebuild();
                         });
    }
    return state;
}

}  // namespace zendrel
