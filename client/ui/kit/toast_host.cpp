#include "ui/kit/toast_host.h"

#include "ui/kit/frame.h"
#include "ui/kit/theme.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace zendrel {

void ToastHandle::close() const {
    if (host) host->dismiss(id);
}

ToastHost::ToastHost(QWidget* area, Clock& clock)
    : QWidget(area), _area(area), _clock(clock), _label(new QLabel(this)) {
    setObjectName(QStringLiteral("toast-host"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _label->setObjectName(QStringLiteral("toast"));
    _label->setWordWrap(true);
    _label->setAttribute(Qt::WA_StyledBackground);
    // The inverse of the dark surfaces, so the bar stands out from any screen.
    _label->setStyleSheet(QStringLiteral("#toast { background: %1; color: %2; border-radius: 4px;"
                                         " padding: 14px 16px; font-size: 14px; }")
                              .arg(QColor::fromRgba(palette::text).name(),
                                   QColor::fromRgba(palette::surface).name()));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(12, 0, 12, 12);
    box->addWidget(_label);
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

quint64 ToastHost::show(const QString& text) {
    quint64 id = _nextId++;
    _queue.push_back(Entry{id, text});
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

void ToastHost::next() {
    _timer.reset();
    _current.reset();
    if (_queue.empty()) {
        hide();
        return;
    }
    _current = _queue.front();
    _queue.pop_front();
    _label->setText(_current->text);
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
