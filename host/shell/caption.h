#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>

#include <optional>

class QWidget;

namespace zendrel {

// The client draws its own title bar inside its view; the window has no frame
// of the window manager's, and this part turns presses on the drawn caption
// into the window manager's own move and resize.

inline constexpr char kTitleBarVariable[] = "ZENDREL_WINDOWS_TITLE_BAR";

// Whether the client draws the caption, for a value of the variable (none
// when it is not set): only exactly "1" asks for the window manager's caption.
bool CustomTitleBarFor(const std::optional<QByteArray>& value);
// The answer for this process, read once and kept.
bool UseCustomTitleBar();

// Where a point of the window lies, in the numbering that the client's layout
// was made for.
enum HitCode : int {
    HitClient = 1,
    HitCaption = 2,
    HitLeft = 10,
    HitRight = 11,
    HitTop = 12,
    HitTopLeft = 13,
    HitTopRight = 14,
    HitBottom = 15,
    HitBottomLeft = 16,
    HitBottomRight = 17,
};

// One control of the caption, as the client gives it: right and bottom lie
// just outside it.
struct CaptionRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    friend bool operator==(const CaptionRect&, const CaptionRect&) = default;
};

// The caption as the client last reported it, in physical pixels of the
// client area: its height and the rectangles of its controls; with
// fromRight, left and right count from the right edge.
struct TitleBarLayout {
    int height = 0;
    QList<CaptionRect> buttons;
    bool fromRight = false;

    friend bool operator==(const TitleBarLayout&, const TitleBarLayout&) = default;
};

// value x dpi / 96, rounded to the nearest integer.
int ScaleForDpi(int value, int dpi);

// The caption's answer for a point in client pixels: the 5-pixel resize band
// along the top (16-pixel corners) unless maximised, client below the caption
// and on the controls, caption elsewhere. dpi 0 reads as 96.
HitCode TitleBarHitTest(const TitleBarLayout& layout, QPoint point, int clientWidth, bool maximized,
                        int dpi);

// The frame that a frameless window lacks: resize bands of the same width
// along the left, right and bottom edges (16-pixel corners at the bottom)
// unless maximised. Client when the point is on none.
HitCode FrameHitTest(QPoint point, QSize clientSize, bool maximized, int dpi);

// Makes a window's client-drawn caption behave as a caption: a drag on it
// moves the window, a double click maximises or restores it, and the bands of
// the frame resize it, showing the resize cursors. The bands are the window's
// contents margins (none when maximised), so the contents lie inside them and
// the caption's layout counts from the contents' corner. Presses on the
// client's controls and below the caption pass to the client.
class ClientCaption : public QObject {
    Q_OBJECT
public:
    // Takes the window's frame away; window must have its native window.
    explicit ClientCaption(QWidget* window);
    ~ClientCaption() override;

    // height < 0 is stored as 0; the rectangles are replaced as a whole.
    void SetTitleBarLayout(int height, QList<CaptionRect> buttons, bool fromRight);
    const TitleBarLayout& layout() const { return _layout; }

    // The answer for a point in the window's logical coordinates.
    HitCode HitTest(QPointF logical) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateMargins();
    void ShowCursorFor(HitCode code);

    QPointer<QWidget> _window;
    TitleBarLayout _layout;
    // A press on the caption becomes a move only once the pointer travels.
    std::optional<QPointF> _pressAt;
};

}  // namespace zendrel
