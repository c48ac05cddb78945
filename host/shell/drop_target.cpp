/*
 * Filters the drag-and-drop events of one window and turns a drop of local files into a list of
 * paths for a callback. A drag's data is read when it enters, and the resulting flag answers its
 * moves until it leaves or drops. The drop reads its own data again and hands the paths over
 * through the event loop.
 */
#include "drop_target.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace zendrel {

QStringList DroppedPaths(const QMimeData* data) {
    QStringList paths;
    // Null data gives the same empty list as data without files, so callers need one check.
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths.append(url.toLocalFile());
    }
    return paths;
}

DropTarget::DropTarget(QWidget* window, std::function<void(const QStringList&)> dropped)
    : _window(window), _dropped(std::move(dropped)) {
    if (!_window) return;
    _window->setAcceptDrops(true);
    _window->installEventFilter(this);
}

DropTarget::~DropTarget() {
    // The window may have gone first; the QPointer is null then.
    if (!_window) return;
    _window->removeEventFilter(this);
    _window->setAcceptDrops(false);
}

bool DropTarget::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _window) return false;
    switch (event->type()) {
        case QEvent::DragEnter:
            _accepting = !DroppedPaths(static_cast<QDragEnterEvent*>(event)->mimeData()).isEmpty();
            [[fallthrough]];
        case QEvent::DragMove: {
            // An enter is a move too: the offer holds while the drag stays.
            auto* move = static_cast<QDragMoveEvent*>(event);
            if (_accepting) {
                move->setDropAction(Qt::CopyAction);
                move->accept();
            } else {
                move->ignore();
            }
            return true;
        }
        case QEvent::DragLeave:
            _accepting = false;
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            _accepting = false;
            const QStringList paths = DroppedPaths(drop->mimeData());
            if (paths.isEmpty()) {
                drop->ignore();
                return true;
            }
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            // This object is the call's context, so Qt discards the call if the target is
            // destroyed before it runs. The paths are captured by copy because the event is gone
            // by then.
            QMetaObject::invokeMethod(
                this, [this, paths] { _dropped(paths); }, Qt::QueuedConnection);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace zendrel
