#include "ui/kit/toast_host.h"

#include "ui/kit/frame.h"
#include "ui/kit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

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
      _action(new QPushButton(_box)) {
    setObjectName(QStringLiteral("toast-host"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _box->setObjectName(QStringLiteral("toast-box"));
    _box->setAttribute(Qt::WA_StyledBackground);
    _label->setObjectName(QStringLiteral("toast"));
    _label->setWordWrap(true);
    _action->setObjectName(QStringLiteral("toast-action"));
    _action->setCursor(Qt::PointingHandCursor);
    // The inverse of the dark surfaces, so the bar stands out from any screen.
    _box->setStyleSheet(
        QStringLiteral("#toast-box { background: %1; border-radius: 4px; }"
                       " #toast { color: %2; padding: 14px 16px; font-size: 14px; }"
                       " #toast-action { color: %3; background: transparent; border: none;"
                       " padding: 8px 16px; font-size: 14px; font-weight: bold; }")
            .arg(QColor::fromRgba(palette::text).name(), QColor::fromRgba(palette::surface).name(),
                 QColor::fromRgba(palette::onAccent).name()));
    auto* row = new QHBoxLayout(_box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_label, 1);
    row->addWidget(_action, 0, Qt::AlignVCenter);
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

void ToastHost::mousePressEvent(QMouseEvent* event) {
    event->accept();
    next();
}

void ToastHost::next() {
    _timer.reset();
    _current.reset();
    if (_queue.empty()) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
        return;
    }
    _current = _queue.front();
    _queue.pop_front();
    _label->setText(_current->text);
    _action->setVisible(_current->action.has_value());
    if (_current->action) _action->setText(_current->action->label);
    setAttribute(Qt::WA_TransparentForMouseEvents, !_current->action);
    place();
    QWidget::show();
    raise();
    countDown();
    Q_EMIT shown(_current->text);
}

void ToastHost::countDown() {
    if (_waiting || !_current) return;
    _timer = _clock.singleShot(displayMs, [this] { next(); });
}

void ToastHost::place() {
    if (!_area) return;
    int w = std::min(_area->width(), 24 + 560);
    int h = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(w) : sizeHint().height();
    setGeometry((_area->width() - w) / 2, _area->height() - h, w, h);
}

bool ToastHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _area && event->type() == QEvent::Resize && _current) place();
    if (watched == _area && event->type() == QEvent::ChildAdded && _current) raise();
    // The area hears these when it or its window is hidden or shown, minimising included.
    if (watched == _area && event->type() == QEvent::Hide) {
        _waiting = true;
        _timer.reset();
    }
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
