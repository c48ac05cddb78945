/*
 * Puts a picture of premultiplied RGBA bytes on the screen in a window of its own. Show checks the
 * size, makes the view on first use, places it near the work area's corner and hands it a private
 * copy of the picture, which the next paint draws. Whether a compositor runs is asked on each Show
 * that gets that far, since it decides between blending by alpha and cutting the window to a mask.
 * Hide keeps the view for the next Show.
 */
#include "overlay_window.h"

#include "host_shell.h"

#include <QBitmap>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>

namespace zendrel {

namespace {

// The pixels that are not fully transparent, as a region of the window.
QRegion visiblePixels(const QImage& picture) {
    // A bitmap's region is its colour-1 (black) pixels.
    QImage mask(picture.size(), QImage::Format_MonoLSB);
    mask.setColor(0, 0xffffffff);
    mask.setColor(1, 0xff000000);
    mask.fill(0);
    for (int y = 0; y < picture.height(); ++y) {
        const uchar* row = picture.constScanLine(y);
        uchar* bits = mask.scanLine(y);
        for (int x = 0; x < picture.width(); ++x) {
            // Alpha is the fourth byte of a pixel, so the picture must have four bytes per pixel
            // with alpha last. The mask holds eight pixels a byte, lowest bit first: x = 10 sets
            // bit 2 of byte 1.
            if (row[4 * x + 3] != 0) bits[x >> 3] |= uchar(1u << (x & 7));
        }
    }
    return QRegion(QBitmap::fromImage(mask));
}

}  // namespace

QPoint OverlayOrigin(const QPoint& workAreaPixels, double scale) {
    const int offset = int(16 * scale);
    return workAreaPixels + QPoint(offset, offset);
}

bool CompositorRunning() {
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    xcb_connection_t* c = x11->connection();
    if (!c) return false;
    // The manager of screen n holds the selection _NET_WM_CM_Sn; Qt uses the
    // display's default screen, the one after the dot (0 without).
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype dot = display.lastIndexOf('.');
    // A dot counts only after the last colon, so one in a host name is not taken for a screen
    // number: ":0.1" gives 1, ":0" gives 0.
    const int number = dot > display.lastIndexOf(':') ? display.mid(dot + 1).toInt() : 0;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(number);
    auto* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
    if (!atom) return false;
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    const bool running = owner && owner->owner != XCB_NONE;
    // Both replies are the caller's to free; owner may be null here, which free accepts.
    std::free(owner);
    std::free(atom);
    return running;
}

// ---------------------------------------------------------------------------

OverlayView::OverlayView()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus) {
    setWindowTitle(QStringLiteral("Zendrel overlay"));
    // Before the window exists, so it gets a visual with alpha.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void OverlayView::setPicture(QImage picture, bool cutOut) {
    _picture = std::move(picture);
    if (cutOut) {
        setMask(visiblePixels(_picture));
    } else {
        clearMask();
    }
    update();
}

void OverlayView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The picture's pixels as they are, alpha included.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), _picture);
}

void OverlayView::closeEvent(QCloseEvent* event) {
    // Refusing the event keeps the view shown until QtOverlayWindow hides or destroys it.
    event->ignore();
}

// ---------------------------------------------------------------------------

QtOverlayWindow::QtOverlayWindow() = default;

QtOverlayWindow::~QtOverlayWindow() {
    if (_view) _view->hide();
}

void QtOverlayWindow::Show(const QByteArray& rgba, int width, int height) {
    // The caller checked the size; checked again here, in 64 bits.
    if (width <= 0 || height <= 0 || quint64(rgba.size()) < quint64(width) * quint64(height) * 4u) {
        return;
    }
    // The screen at the desktop's origin comes first, then the primary one; with neither, nothing
    // changes.
    QScreen* screen = QGuiApplication::screenAt(QPoint(0, 0));
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    if (!_view) _view = std::make_unique<OverlayView>();

    QImage picture(reinterpret_cast<const uchar*>(rgba.constData()), width, height, width * 4,
                   QImage::Format_RGBA8888_Premultiplied);
    // The window's pixels are the picture's, whatever the screen's scale.
    const double ratio = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
    // The image above only borrows the bytes of rgba, while the view can paint after Show has
    // returned, so it needs a deep copy.
    QImage own = picture.copy();
    own.setDevicePixelRatio(ratio);

    const QRect area = screen->availableGeometry();
    const QPoint origin =
        OverlayOrigin(QPoint(int(area.x() * ratio), int(area.y() * ratio)), OverlayScale());
    // Widget geometry is in logical units, so pixels are divided by the ratio: at ratio 2 a
    // picture 300 pixels wide gets a window 150 units wide.
    _view->setGeometry(QRect(QPoint(int(origin.x() / ratio), int(origin.y() / ratio)),
                             QSize(int(width / ratio), int(height / ratio))));
    _view->setPicture(std::move(own), !CompositorRunning());
    _view->show();
    _view->raise();
}

void QtOverlayWindow::Hide() {
    if (_view) _view->hide();
}

}  // namespace zendrel
