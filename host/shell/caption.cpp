#include "caption.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <cstdlib>

namespace zendrel {

namespace {

constexpr int kResizeBand = 5;
constexpr int kCorner = 16;

bool isSizing(HitCode code) {
    return code != HitClient && code != HitCaption;
}

Qt::Edges edgesFor(HitCode code) {
    switch (code) {
        case HitLeft:
            return Qt::LeftEdge;
        case HitRight:
            return Qt::RightEdge;
        case HitTop:
            return Qt::TopEdge;
        case HitTopLeft:
            return Qt::TopEdge | Qt::LeftEdge;
        case HitTopRight:
            return Qt::TopEdge | Qt::RightEdge;
        case HitBottom:
            return Qt::BottomEdge;
        case HitBottomLeft:
            return Qt::BottomEdge | Qt::LeftEdge;
        case HitBottomRight:
            return Qt::BottomEdge | Qt::RightEdge;
        default:
            return {};
    }
}

Qt::CursorShape cursorFor(HitCode code) {
    switch (code) {
        case HitLeft:
        case HitRight:
            return Qt::SizeHorCursor;
        case HitTop:
        case HitBottom:
            return Qt::SizeVerCursor;
        case HitTopLeft:
        case HitBottomRight:
            return Qt::SizeFDiagCursor;
        case HitTopRight:
        case HitBottomLeft:
            return Qt::SizeBDiagCursor;
        default:
            return Qt::ArrowCursor;
    }
}

}  // namespace

bool CustomTitleBarFor(const std::optional<QByteArray>& value) {
    return !(value && *value == "1");
}

bool UseCustomTitleBar() {
    static const bool custom = [] {
        const char* raw = std::getenv(kTitleBarVariable);
        return CustomTitleBarFor(raw ? std::optional<QByteArray>(QByteArray(raw)) : std::nullopt);
    }();
    return custom;
}

int ScaleForDpi(int value, int dpi) {
    if (dpi <= 0) dpi = 96;
    return int(std::lround(double(value) * dpi / 96.0));
}

HitCode TitleBarHitTest(const TitleBarLayout& layout, QPoint point, int clientWidth, bool maximized,
                        int dpi) {
    const qint64 x = point.x();
    const qint64 y = point.y();
    if (!maximized && y < ScaleForDpi(kResizeBand, dpi)) {
        const int corner = ScaleForDpi(kCorner, dpi);
        if (x < corner) return HitTopLeft;
        if (x >= qint64(clientWidth) - corner) return HitTopRight;
        return HitTop;
    }
    if (y >= layout.height) return HitClient;
    for (const CaptionRect& r : layout.buttons) {
        // Wide enough that no value the client sends can overflow.
        qint64 left = r.left;
        qint64 right = r.right;
        if (layout.fromRight) {
            left = qint64(clientWidth) - left;
            right = qint64(clientWidth) - right;
        }
        if (left <= x && x < right && r.top <= y && y < r.bottom) return HitClient;
    }
    return HitCaption;
}

HitCode FrameHitTest(QPoint point, QSize clientSize, bool maximized, int dpi) {
    if (maximized) return HitClient;
    const int band = ScaleForDpi(kResizeBand, dpi);
    const int corner = ScaleForDpi(kCorner, dpi);
    const int x = point.x();
    const int y = point.y();
    if (y >= clientSize.height() - band) {
        if (x < corner) return HitBottomLeft;
        if (x >= clientSize.width() - corner) return HitBottomRight;
        return HitBottom;
    }
    if (x < band) return HitLeft;
    if (x >= clientSize.width() - band) return HitRight;
    return HitClient;
}

ClientCaption::ClientCaption(QWidget* window) : QObject(window), _window(window) {
    window->winId();
    if (QWindow* handle = window->windowHandle()) handle->installEventFilter(this);
    window->installEventFilter(this);
    UpdateMargins();
}

void ClientCaption::UpdateMargins() {
    if (!_window) return;
    // The resize bands are the window's own edge, outside its contents, so
    // they never take a press or a cursor from what lies under them.
    const bool maximized = _window->isMaximized() || _window->isFullScreen();
    const int band = maximized ? 0 : kResizeBand;
    _window->setContentsMargins(band, band, band, band);
}

ClientCaption::~ClientCaption() = default;

void ClientCaption::SetTitleBarLayout(int height, QList<CaptionRect> buttons, bool fromRight) {
    _layout.height = std::max(height, 0);
    _layout.buttons = std::move(buttons);
    _layout.fromRight = fromRight;
}

HitCode ClientCaption::HitTest(QPointF logical) const {
    if (!_window) return HitClient;
    // The client measures in physical pixels; Qt hands out logical ones.
    const double ratio = _window->devicePixelRatioF();
    const QPoint point(int(std::floor(logical.x() * ratio)), int(std::floor(logical.y() * ratio)));
    const QSize size(int(std::lround(_window->width() * ratio)),
                     int(std::lround(_window->height() * ratio)));
    const bool maximized = _window->isMaximized() || _window->isFullScreen();
    const int dpi = int(std::lround(96 * ratio));
    const HitCode top = TitleBarHitTest(_layout, point, size.width(), maximized, dpi);
    if (isSizing(top)) return top;
    const HitCode frame = FrameHitTest(point, size, maximized, dpi);
    if (frame != HitClient) return frame;
    // The caption's layout counts from the contents' corner.
    const QRect contents = _window->contentsRect();
    const QPoint inContents(int(std::floor((logical.x() - contents.x()) * ratio)),
                            int(std::floor((logical.y() - contents.y()) * ratio)));
    return TitleBarHitTest(_layout, inContents, int(std::lround(contents.width() * ratio)), true,
                           dpi);
}

void ClientCaption::ShowCursorFor(HitCode code) {
    if (!_window) return;
    if (isSizing(code)) {
        _window->setCursor(cursorFor(code));
    } else if (_window->testAttribute(Qt::WA_SetCursor)) {
        _window->unsetCursor();
    }
}

bool ClientCaption::eventFilter(QObject* watched, QEvent* event) {
    if (_window && watched == _window.data()) {
        if (event->type() == QEvent::WindowStateChange) UpdateMargins();
        return QObject::eventFilter(watched, event);
    }
    if (!_window || watched != _window->windowHandle()) return QObject::eventFilter(watched, event);
    QWindow* handle = _window->windowHandle();
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) break;
            const HitCode code = HitTest(mouse->position());
            if (code == HitCaption) {
                _pressAt = mouse->globalPosition();
                return true;
            }
            if (isSizing(code)) {
                handle->startSystemResize(edgesFor(code));
                return true;
            }
            break;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->buttons() == Qt::NoButton) ShowCursorFor(HitTest(mouse->position()));
            if (!_pressAt) break;
            if (!(mouse->buttons() & Qt::LeftButton)) {
                _pressAt.reset();
                break;
            }
            const QPointF moved = mouse->globalPosition() - *_pressAt;
            if (moved.manhattanLength() >= QApplication::startDragDistance()) {
                _pressAt.reset();
                handle->startSystemMove();
            }
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton || !_pressAt) break;
            _pressAt.reset();
            return true;
        }
        case QEvent::MouseButtonDblClick: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton || HitTest(mouse->position()) != HitCaption)
                break;
            _pressAt.reset();
            if (_window->isMaximized()) {
                _window->showNormal();
            } else {
                _window->showMaximized();
            }
            return true;
        }
        case QEvent::Leave:
            ShowCursorFor(HitClient);
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace zendrel
