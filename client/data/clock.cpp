#include "data/clock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

namespace zendrel {

namespace {

class QtTimer : public Timer {
public:
    QtTimer(qint64 ms, std::function<void()> fn, bool repeating)
        : _timer(new QTimer), _firing(std::make_shared<bool>(false)) {
        _timer->setSingleShot(!repeating);
        _timer->setTimerType(Qt::PreciseTimer);
        _timer->setInterval(std::chrono::milliseconds(std::max<qint64>(ms, 0)));
        QObject::connect(_timer, &QTimer::timeout, _timer, [fn = std::move(fn), firing = _firing] {
            *firing = true;
            fn();
            *firing = false;
        });
        _timer->start();
    }
    ~QtTimer() override {
        _timer->stop();
        // Dropped from inside its own callback: the QTimer is still on the stack.
        if (*_firing) {
            _timer->deleteLater();
        } else {
            delete _timer;
        }
    }
    void stop() override { _timer->stop(); }
    bool isActive() const override { return _timer->isActive(); }

private:
    QTimer* _timer;
    std::shared_ptr<bool> _firing;
};

}  // namespace

qint64 RealClock::nowMs() const {
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 RealClock::monotonicMs() const {
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

std::unique_ptr<Timer> RealClock::start(qint64 ms, std::function<void()> fn, bool repeating) {
    return std::make_unique<QtTimer>(ms, std::move(fn), repeating);
}

}  // namespace zendrel
