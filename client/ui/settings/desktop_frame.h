#pragma once

// The desktop's window chrome: the frame around every page (zoom, update
// banner, zoom keys, the client-drawn title bar), the title bar itself with
// its caption buttons and the report of their place to the host, and the
// watcher around the home screen.

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

class QGraphicsScene;
class QGraphicsView;
class QGraphicsProxyWidget;
class QLabel;
class QPushButton;
class QSvgRenderer;

namespace zendrel {

class DesktopState;
class Icon;
class WindowsShell;

// ---- Update banner ------------------------------------------------------------------------

// What the banner above the content says; none when it is not shown.
struct UpdateBanner {
    enum class Action { none, restartToUpdate, downloadPage };
    QString key;  // "repair-needed" or "update-ready"
    QString text;
    QString buttonKey;
    QString buttonText;
    Action action = Action::none;
    bool repair = false;
};
std::optional<UpdateBanner> updateBannerFor(const DesktopState& desktop);

// ---- Title bar ----------------------------------------------------------------------------

enum class _Glyph { minimize, maximize, restore, close };

// One caption button, 46 x 30 with its 10 x 10 glyph centred.
class _CaptionButton : public QWidget {
    Q_OBJECT

public:
    _CaptionButton(const QString& key, const QString& label, _Glyph glyph, bool isClose,
                   QWidget* parent = nullptr);

    void setGlyph(_Glyph glyph, const QString& label);
    void setActive(bool active);
    _Glyph glyph() const { return _glyph; }
    bool hovered() const { return _hovered; }
    bool pressed() const { return _pressed; }
    QColor glyphColor() const;
    QColor background() const;

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    _Glyph _glyph;
    bool _isClose;
    bool _active = true;
    bool _hovered = false;
    bool _pressed = false;
};

// The layout report sent to the host, in physical pixels.
struct TitleBarReport {
    int height = 0;
    QRect buttons;  // left, top, right, bottom as the host reads them
    int width = 0;

    QString text() const;
    friend bool operator==(const TitleBarReport&, const TitleBarReport&) = default;
};
// The report for a button group at groupLeft (logical, in the client's view)
// that is groupWidth wide, in a view of viewWidth logical pixels at that
// ratio. The host places the view, and reads the report in its terms.
TitleBarReport titleBarReport(qreal groupLeft, qreal groupWidth, qreal viewWidth, qreal pixelRatio);

class TitleBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int barHeight = 30;

    TitleBar(WindowsShell* shell, const QString& title, QWidget* parent = nullptr);
    ~TitleBar() override;

    void setTitle(const QString& title);
    QString title() const;
    QWidget* buttonGroup() const { return _group; }
    // The last report sent; empty before the first.
    const QString& lastReport() const { return _lastReport; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _applyLook();
    void _scheduleReport();
    void _report();

    QPointer<WindowsShell> _shell;
    QWidget* _group;
    _CaptionButton* _min;
    _CaptionButton* _max;
    _CaptionButton* _close;
    QSvgRenderer* _mark;
    QString _lastReport;
    bool _reportDue = false;
};

// ---- Frame --------------------------------------------------------------------------------

// Lays its child out at its own size divided by the zoom and scales it up to
// fill, so the child sees a window of that logical size.
class _ZoomBox : public QWidget {
    Q_OBJECT

public:
    explicit _ZoomBox(QWidget* child, QWidget* parent = nullptr);
    void setZoom(double zoom);
    double zoom() const { return _zoom; }
    QWidget* child() const { return _child; }
    // The size the child is laid out at.
    QSize childSize() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _place();

    QWidget* _child;
    double _zoom = 1.0;
    QGraphicsView* _view = nullptr;
    QGraphicsScene* _scene = nullptr;
    QGraphicsProxyWidget* _proxy = nullptr;
};

class DesktopFrame : public QWidget {
    Q_OBJECT

public:
    explicit DesktopFrame(QWidget* child, QWidget* parent = nullptr);

    QWidget* child() const { return _zoom->child(); }
    _ZoomBox* zoomBox() const { return _zoom; }
    TitleBar* titleBar() const { return _titleBar; }
    // The banner shown; null when none.
    QWidget* banner() const { return _banner; }

protected:
    bool event(QEvent* event) override;

private:
    void _bind();
    void _rebuild();
    void _zoomBy(double step);
    void _zoomReset();

    QPointer<DesktopState> _desktop;
    bool _bound = false;
    TitleBar* _titleBar = nullptr;
    QWidget* _banner = nullptr;
    QString _bannerShown;
    _ZoomBox* _zoom;
};

// ---- Watcher ------------------------------------------------------------------------------

class DesktopWatcher : public QWidget {
    Q_OBJECT

public:
    explicit DesktopWatcher(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return _child; }
    // What it holds, when it was made without (see CallWatcher::setChild).
    void setChild(QWidget* child);

protected:
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void _bind();
    void _check();

    QWidget* _child;
    QPointer<DesktopState> _desktop;
};

}  // namespace zendrel
