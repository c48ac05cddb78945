#pragma once

#include "host_parts.h"

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <memory>

namespace zendrel {

// Where the picture's top-left pixel goes: the work area's corner (in
// pixels) moved right and down by 16 x scale, cut toward zero.
QPoint OverlayOrigin(const QPoint& workAreaPixels, double scale);

// Whether a compositing manager runs on the screen, so windows get
// per-pixel alpha.
bool CompositorRunning();

// The window of the overlay: frameless, above the others, never focused,
// without a taskbar entry, and the mouse passes through it. It shows the
// client's picture unchanged, pixel for pixel. With a compositor the
// picture's alpha blends it over what lies below; without one, the pixels
// that are fully transparent are cut out of the window and the others show
// their colours as they are (premultiplied: over black).
class OverlayView : public QWidget {
public:
    OverlayView();
    void setPicture(QImage picture, bool cutOut);

protected:
    void paintEvent(QPaintEvent* event) override;
    // The system cannot close the overlay.
    void closeEvent(QCloseEvent* event) override;

private:
    QImage _picture;
};

class QtOverlayWindow : public OverlayWindow {
public:
    QtOverlayWindow();
    ~QtOverlayWindow() override;

    void Show(const QByteArray& rgba, int width, int height) override;
    void Hide() override;

    OverlayView* view() const { return _view.get(); }

private:
    std::unique_ptr<OverlayView> _view;
};

}  // namespace zendrel
