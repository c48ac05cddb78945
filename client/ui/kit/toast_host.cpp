#include "ui/kit/toast_host.h"

#include "ui/kit/frame.h"
#include "ui/kit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace zendrel {

void ToastHandle::close() const {
    if (host) host->dismiss(id);
}

ToastHost::ToastHost(QWidget* area, Clock& clock)
    : QWidget(area),
      _area(area),
      _clock(clock),
      _box(new QWidget(this)),
      _label(new QLabel(_box)),
      _actionSlot(new QWidget(_box)),
      _action(new QPushButton(area)) {
    setObjectName(QStringLiteral("toast-host"));
    // The bar never takes a press: what lies under it stays in reach. Only
    // its button does, and it sits beside the bar in the area (a child of a
    // widget that lets presses through would let them through too), over the
    // bar's place for it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _box->setObjectName(QStringLiteral("toast-box"));
    _box->setAttribute(Qt::WA_StyledBackground);
    _label->setObjectName(QStringLiteral("toast"));
    _label->setWordWrap(true);
    _label->setTextFormat(Qt::PlainText);
    _action->setObjectName(QStringLiteral("toast-action"));
    _action->setCursor(Qt::PointingHandCursor);
    // The inverse of the dark surfaces, so the bar stands out from any screen.
    _box->setStyleSheet(
        QStringLiteral("#toast-box { background: %1; border-radius: 4px; }"
                       " #toast { color: %2; padding: 14px 16px; font-size: 14px; }")
            .arg(QColor::fromRgba(palette::text).name(),
                 QColor::fromRgba(palette::surface).name()));
    _action->setStyleSheet(
        QStringLiteral("#toast-action { color: %1; background: transparent; border: none;"
                       " padding: 8px 16px; font-size: 14px; font-weight: bold; }")
            .arg(QColor::fromRgba(palette::onAccent).name()));
    auto* row = new QHBoxLayout(_box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_label, 1);
    row->addWidget(_actionSlot, 0, Qt::AlignVCenter);
    _actionSlot->hide();
    _action->hide();
    connect(_action, &QPushButton::clicked, this, [this] {
        if (!_current || !_current->action) return;
        const std::function<void()> run = _current->action->run;
        next();
        if (run) run();
    });
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(12, 0, 12, 12);
    box->addWidget(_box);
    hide();
    area->installEventFilter(this);
}

ToastHost::~ToastHost() {
    delete _action.data();
}

ToastHost* ToastHost::of(const QWidget* context) {
    for (const QWidget* w = context; w; w = logicalParent(w)) {
        if (auto* host = w->findChild<ToastHost*>(QString(), Qt::FindDirectChildrenOnly))
            return host;
    }
    return nullptr;
}

quint64 ToastHost::show(const QString& text, std::optional<ToastAction> action) {
    quint64 id = _nextId++;
    _queue.push_back(Entry{id, text, std::move(action)});
    if (!_current) next();
    return id;
}

void ToastHost::dismiss(quint64 id) {
    if (_current && _current->id == id) {
        next();
        return;
    }
    std::erase_if(_queue, [id](const Entry& e) { return e.id == id; });
}

QString ToastHost::currentText() const {
    return _current ? _current->text : QString();
}

QStringList ToastHost::texts() const {
    QStringList out;
    if (_current) out << _current->text;
    for (const Entry& e : _queue) out << e.text;
    return out;
}

void ToastHost::next() {
    _timer.reset();
    _current.reset();
    if (_queue.empty()) {
        hide();
        if (_action) _action->hide();
        return;
    }
    _current = _queue.front();
    _queue.pop_front();
    _label->setText(_current->text);
    if (_action && _current->action) {
        _action->setText(_current->action->label);
        _action->ensurePolished();
        _actionSlot->setFixedSize(_action->sizeHint());
    }
    _actionSlot->setVisible(_current->action.has_value());
    QWidget::show();
    place();
    countDown();
    Q_EMIT shown(_current->text);
}

void ToastHost::countDown() {
    if (_waiting || !_current) return;
    _timer = _clock.singleShot(displayMs, [this] { next(); });
}

void ToastHost::place() {
    if (!_area || !_current) return;
    // Measured with the bar's own font and padding, which the style sheet
    // sets as it polishes: an unpolished label counts other lines and cuts
    // its text.
    _box->ensurePolished();
    _label->ensurePolished();
    const int w = std::min(_area->width(), 24 + 560);
    const int h =
        layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(w) : sizeHint().height();
    const int x = (_area->width() - w) / 2;
    // Above the controls kept clear at the foot (a composer and its Send),
    // so the bar and its button hide none of them.
    setGeometry(x, footAbove(_area, x, w) - h, w, h);
    // Laid out now, also while hidden (a hidden widget hears of its size
    // only when it shows): the button goes where the bar keeps room for it.
    layout()->activate();
    _box->layout()->activate();
    raise();
    if (!_action) return;
    _action->setVisible(_current->action.has_value() && !isHidden());
    if (!_current->action) return;
    _action->setGeometry(QRect(_actionSlot->mapTo(_area, QPoint(0, 0)), _actionSlot->size()));
    _action->raise();
}

int ToastHost::footAbove(const QWidget* within, int left, int width) const {
    int bottom = within->height();
    for (const QPointer<QWidget>& c : _clear) {
        if (!c || !c->isVisible() || !within->isAncestorOf(c)) continue;
        const QRect r(c->mapTo(within, QPoint(0, 0)), c->size());
        if (r.right() < left || r.left() >= left + width || r.top() < within->height() / 2)
            continue;
        bottom = std::min(bottom, r.top());
    }
    return bottom;
}

void ToastHost::keepClear(QWidget* control) {
    ToastHost* host = of(control);
    if (!host || host->_clear.contains(control)) return;
    host->_clear.removeIf([](const QPointer<QWidget>& c) { return !c; });
    host->_clear.append(control);
    control->installEventFilter(host);
    if (host->_current) host->place();
}

bool ToastHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _area) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
                if (_current) place();
                Q_EMIT footChanged();
                break;
            default:
                break;
        }
    }
    if (watched == _area && event->type() == QEvent::Resize && _current) place();
    if (watched == _area && event->type() == QEvent::ChildAdded && _current) {
        raise();
        if (_action) _action->raise();
    }
    // The area hears these when it or its window is hidden or shown, minimising included.
    if (watched == _area && event->type() == QEvent::Hide) {
        _waiting = true;
        _timer.reset();
    }
    if (watched == _area && event->type() == QEvent::Show && _current) place();
    if (watched == _area && event->type() == QEvent::Show && _waiting) {
        _waiting = false;
        if (!_timer) countDown();
    }
    return QWidget::eventFilter(watched, event);
}

std::optional<ToastHandle> _toast(const QWidget* context, const QString& text) {
    auto* host = ToastHost::of(context);
    if (!host) return std::nullopt;
    return ToastHandle{host, host->show(text)};
}

}  // namespace zendrel
