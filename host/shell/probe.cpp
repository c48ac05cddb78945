#include "probe.h"

#include <QApplication>
#include <QDynamicPropertyChangeEvent>
#include <QKeyEvent>
#include <QStringList>
#include <QWidget>

namespace zendrel {

namespace {

constexpr int kTickMs = 10;

// The nearest widget with a key, from the one an event went to.
QString keyOf(QObject* o) {
    for (; o; o = o->parent()) {
        if (!o->objectName().isEmpty()) return o->objectName();
    }
    return QStringLiteral("?");
}

// Whether the widget or one of its ancestors has a key that passes.
template <typename Pred>
bool within(QObject* o, Pred pred) {
    for (; o; o = o->parent()) {
        if (pred(o->objectName())) return true;
    }
    return false;
}

// The controls scripts/scale-trial clicks.
bool isPlaced(const QString& key) {
    for (const char* exact :
         {"email", "password", "signin", "messages-viewport", "bar-mic", "bar-leave"}) {
        if (key == QLatin1String(exact)) return true;
    }
    return key.startsWith(QLatin1String("rail-")) || key.startsWith(QLatin1String("channel-")) ||
           key.startsWith(QLatin1String("voice-"));
}

}  // namespace

std::unique_ptr<Probe> Probe::fromEnvironment() {
    const QString path = qEnvironmentVariable("ZENDREL_PROBE");
    if (path.isEmpty()) return nullptr;
    return std::make_unique<Probe>(path);
}

Probe::Probe(const QString& path) : _out(path) {
    if (!_out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        qWarning("probe: cannot write %s", qPrintable(path));
        return;
    }
    qApp->installEventFilter(this);
    _tick.setTimerType(Qt::PreciseTimer);
    _tick.setInterval(kTickMs);
    connect(&_tick, &QTimer::timeout, this, [this] { onTick(); });
    _lastTick = _gapsFrom = now();
    _tick.start();
    mark(QStringLiteral("start"));
}

Probe::~Probe() {
    if (qApp) qApp->removeEventFilter(this);
}

void Probe::mark(const QString& what) {
    if (!_out.isOpen()) return;
    _out.write(QByteArray::number(now()) + ' ' + what.toUtf8() + '\n');
    _out.flush();
}

bool Probe::firstSight(QEvent* event) {
    // An event nobody takes goes on to the parents, the same event each time.
    const quint64 stamp = static_cast<QInputEvent*>(event)->timestamp();
    if (event == _lastInput && stamp == _lastStamp) return false;
    _lastInput = event;
    _lastStamp = stamp;
    return true;
}

void Probe::markPss() {
    // Read once the paint that marked it is done: walking the memory map takes a few ms on a
    // large heap, which would count in the frame the paint belongs to.
    QTimer::singleShot(0, this, [this] { readPss(); });
}

void Probe::readPss() {
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly)) return;
    for (const QByteArray& line : rollup.readAll().split('\n')) {
        if (line.startsWith("Pss:")) {
            mark(QStringLiteral("pss ") + QString::fromLatin1(line.mid(4).trimmed().split(' ')[0]));
            return;
        }
    }
}

void Probe::onTick() {
    const qint64 t = now();
    _gaps.append(std::max<qint64>(0, t - _lastTick - kTickMs));
    _lastTick = t;
    if (t - _gapsFrom < 1000) return;
    QStringList gaps;
    for (qint64 g : std::as_const(_gaps)) gaps.append(QString::number(g));
    mark(QStringLiteral("gaps ") + gaps.join(u','));
    _gaps.clear();
    _gapsFrom = t;
}

bool Probe::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonRelease:
            if (watched->isWidgetType() && firstSight(event)) {
                mark(QStringLiteral("press ") + keyOf(watched));
                _messagesSeen = false;
            }
            break;
        case QEvent::KeyPress:
            if (watched->isWidgetType() && firstSight(event)) {
                const int key = static_cast<QKeyEvent*>(event)->key();
                if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                    mark(QStringLiteral("press ") + keyOf(watched));
                    _messagesSeen = false;
                } else if (key == Qt::Key_Pause) {
                    // The trial is done with the gaps: a call at rest is
                    // measured without the watchdog's hundred wake-ups a second.
                    if (_tick.isActive()) {
                        _tick.stop();
                        mark(QStringLiteral("watchdog off"));
                    }
                } else if (key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Up ||
                           key == Qt::Key_Down || key == Qt::Key_Home || key == Qt::Key_End) {
                    if (_inputAt < 0) _inputAt = now();
                }
            }
            break;
        case QEvent::Wheel:
            if (_inputAt < 0) _inputAt = now();
            break;
        case QEvent::DynamicPropertyChange:
            // The client's named moments (client/data/probe_mark.h).
            if (watched == qApp &&
                static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() ==
                    "zendrel-probe-mark") {
                const QByteArray what = qApp->property("zendrel-probe-mark").toByteArray();
                if (!what.isEmpty()) mark(QStringLiteral("mark ") + QString::fromUtf8(what));
            }
            break;
        case QEvent::Paint: {
            if (const QString key = watched->objectName(); isPlaced(key)) {
                auto* w = static_cast<QWidget*>(watched);
                const QPoint centre = w->mapToGlobal(w->rect().center());
                if (_placed.value(key, QPoint(-1, -1)) != centre) {
                    _placed.insert(key, centre);
                    mark(QStringLiteral("place %1 %2 %3").arg(key).arg(centre.x()).arg(centre.y()));
                }
            }
            // A parent covered by its children gets no paint of its own: ask the ancestors.
            if (!_homeSeen && within(watched, [](const QString& k) {
                    return k == QLatin1String("home-screen");
                })) {
                _homeSeen = true;
                mark(QStringLiteral("home"));
                markPss();
            }
            if (!_messagesSeen && within(watched, [](const QString& k) {
                    return k.startsWith(QLatin1String("msg-"));
                })) {
                _messagesSeen = true;
                mark(QStringLiteral("messages"));
                markPss();
            }
            // The repaint ends before the loop takes its next timer.
            if (_inputAt >= 0 && !_frameEnding && within(watched, [](const QString& k) {
                    return k == QLatin1String("messages-viewport");
                })) {
                _frameEnding = true;
                QTimer::singleShot(0, this, [this] {
                    mark(QStringLiteral("frame %1").arg(now() - _inputAt));
                    _inputAt = -1;
                    _frameEnding = false;
                });
            }
            break;
        }
        default:
            break;
    }
    return false;
}

}  // namespace zendrel
