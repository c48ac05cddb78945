#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class QMimeData;

namespace zendrel {

// The local paths of a file list (files and folders), in its order; other
// addresses are left out.
QStringList DroppedPaths(const QMimeData* data);

// Lets the main window take files dropped on it: a drag that carries local
// files is offered a copy, anything else (text, pictures, web addresses)
// nothing. The paths of a drop reach dropped on a later turn of the event
// loop, once the drag-and-drop operation has returned.
class DropTarget : public QObject {
public:
    DropTarget(QWidget* window, std::function<void(const QStringList& paths)> dropped);
    ~DropTarget() override;

    // The data dragged over the window now is a file list.
    bool accepting() const { return _accepting; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> _window;
    std::function<void(const QStringList&)> _dropped;
    bool _accepting = false;
};

}  // namespace zendrel
