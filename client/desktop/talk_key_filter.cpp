#include "desktop/talk_key_filter.h"

#include "data/virtual_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace zendrel {

TalkKeyFilter::TalkKeyFilter(QObject* parent) : QObject(parent) {}

TalkKeyFilter::~TalkKeyFilter() {
    _code = 0;
    _capturing = false;
    place();
}

void TalkKeyFilter::arm(int code) {
    _code = code;
    place();
}

void TalkKeyFilter::capture(bool on) {
    _capturing = on;
    place();
}

void TalkKeyFilter::place() {
    const bool wanted = _code != 0 || _capturing;
    QCoreApplication* app = QCoreApplication::instance();
    if (wanted == _installed || !app) return;
    _installed = wanted;
    if (wanted) {
        app->installEventFilter(this);
    } else {
        app->removeEventFilter(this);
    }
}

int virtualKeyOf(const QKeyEvent& event) {
    // On X the event carries the key symbol of its level and the key's place.
    if (event.nativeScanCode() != 0 && event.nativeVirtualKey() != 0) {
        const int code = virtualKeyFor({event.nativeVirtualKey()}, int(event.nativeScanCode()));
        if (code != 0) return code;
    }
    return virtualKeyOfQtKey(event.key(), event.modifiers().testFlag(Qt::KeypadModifier));
}

bool typesText(const QObject* receiver) {
    const auto* widget = qobject_cast<const QWidget*>(receiver);
    // Read-only fields drop the input method; so do buttons, lists and views.
    return widget && widget->isEnabled() && widget->testAttribute(Qt::WA_InputMethodEnabled) &&
           widget->inputMethodQuery(Qt::ImEnabled).toBool();
}

bool TalkKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (!_capturing && virtualKeyOf(*key) != _code) return false;
            // No shortcut of the program fires on it: the focus keeps it.
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept();
                return true;
            }
            // The window hands the key to its focus, which is judged then; a
            // key a text field lets go on to its parents stops there.
            if (!watched->isWidgetType()) return false;
            return _capturing || !typesText(watched);
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            const Qt::MouseButton pressed = static_cast<QMouseEvent*>(event)->button();
            if (_capturing) {
                return pressed == Qt::MiddleButton || pressed == Qt::BackButton ||
                       pressed == Qt::ForwardButton;
            }
            const Qt::MouseButton button = mouseButtonOfCode(_code);
            return button != Qt::NoButton && pressed == button;
        }
        default:
            return false;
    }
}

}  // namespace zendrel
