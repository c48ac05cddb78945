#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct xcb_xfixes_get_cursor_image_reply_t;

namespace zendrel {

// A share source's identifier read: "screen:" or "window:" and a decimal,
// non-zero handle. On X11 a screen's handle is its RandR monitor's name atom
// and a window's is the X window id.
struct SourceId {
    bool screen = false;
    uint64_t handle = 0;
};
std::optional<SourceId> ParseSourceId(const QString& id);

// One monitor: its handle, the whole monitor's rectangle in root coordinates
// (right and bottom exclusive) and whether it is the primary one.
struct MonitorEntry {
    uint64_t handle = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool primary = false;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
};
// Primary first, then by left edge, then by top edge; stable.
void SortMonitors(std::vector<MonitorEntry>& monitors);
// The monitors of the display named by DISPLAY, sorted; empty without one.
std::vector<MonitorEntry> ListMonitors();
class XConn;
std::vector<MonitorEntry> ListMonitors(XConn& x);

struct SourceExtent {
    int32_t width = 1920, height = 1080;
};
// A listed screen's own size; anything else gets the largest monitor's.
SourceExtent SourceSize(const QString& id, const std::vector<MonitorEntry>& monitors);
SourceExtent SourceSize(const QString& id);
// The process that shows a window source (its _NET_WM_PID), 0 for a screen,
// a bad identifier, a window that is gone or one that doesn't say.
uint32_t SourceProcessId(const QString& id);

// The largest side of a window that is shared or pictured: past it a window
// is left alone, whatever its program asks of the server.
inline constexpr int kLargestSource = 16384;

// The rules of one capture: the box and rate it was given, and the size
// each frame goes out at.
int ClampBoxSide(int side);  // at least 16
int ClampFps(int fps);       // 1..120
struct FrameSize {
    int width = 0, height = 0;
    bool scaled = false;  // else the top-left part, cropped
};
// For a source of w x h (the content, odd sides rounded down) in the box;
// none when a side is under 2. Without a scaler a larger source is cropped.
std::optional<FrameSize> OutputSize(int width, int height, int boxWidth, int boxHeight,
                                    bool canScale);

// Lets a frame through once 0.85 of the interval has passed since the last
// one it let through; the first frame and a size change always pass.
class FramePacer {
public:
    explicit FramePacer(int fps) : _intervalNs(1e9 / ClampFps(fps)) {}
    bool Admit(int64_t nowNs, bool sizeChanged);
    // Nanoseconds until a frame would be let through (0: now).
    int64_t Until(int64_t nowNs, bool sizeChanged) const;

private:
    double _intervalNs;
    std::optional<int64_t> _last;
};

// Rows [top, bottom) of a picture.
struct RowSpan {
    int top = 0, bottom = 0;
    bool empty() const { return bottom <= top; }
    bool operator==(const RowSpan&) const = default;
};
using RowSpans = std::vector<RowSpan>;
// Adds rows to sorted, disjoint spans. Spans a few rows apart are joined: a
// few rows more cost less than another grab.
void AddRowSpan(RowSpans& spans, RowSpan add);
// The rows of a picture scaled from `height` rows to `outHeight` that source
// rows `rows` reach, with a row more each side for the filter.
RowSpan ScaledRows(RowSpan rows, int height, int outHeight);
// Rows `rows` of a w x h BGRA picture scaled to outW x outH, into `out`
// (rows outW x 4 bytes apart), each as a scale of the whole picture has it.
void ScaleRows(const uint8_t* source, int stride, int width, int height, uint8_t* out, int outWidth,
               int outHeight, const RowSpans& rows);

// Where a capture puts its frames: two places (the share's slots) that each
// keep the last frame written into them, so that a frame rewrites only the
// rows that changed since that place's last one. Called on the capture thread.
class FrameSink {
public:
    static constexpr int kPlaces = 2;
    struct Place {
        int index = 0;              // below kPlaces
        uint8_t* pixels = nullptr;  // rows of width BGRA pixels, back to back
    };
    virtual ~FrameSink() = default;
    // A place that is free for a frame of w x h, or none (the frame waits).
    // Only looks: the place stays free until Filled.
    virtual std::optional<Place> FreePlace(int width, int height) = 0;
    // A whole frame lies in the place; `changed` are the rows written since
    // its last frame (every row when its size changed).
    virtual void Filled(int index, int width, int height, const RowSpans& changed) = 0;
};

// The pointer's picture as X sends it: premultiplied ARGB, width x height.
struct CursorPicture {
    std::vector<uint32_t> argb;
    int width = 0, height = 0, xhot = 0, yhot = 0;
};
// None when the reply's sides ask for more pixels than it carries.
std::optional<CursorPicture> ReadCursorImage(const xcb_xfixes_get_cursor_image_reply_t& reply);

// Monotonic nanoseconds; tests give their own.
using CaptureClock = std::function<int64_t()>;
CaptureClock SteadyCaptureClock();

// One screen (shared-memory grabs of its monitor's part of the root) or one
// window (its composite pixmap, so covered parts come too), with the cursor
// drawn in, scaled into the box, on a thread of its own. The thread sleeps
// until X tells of a change (damage, the pointer's motion or picture, the
// window's or screen's configuration); then only the damaged rows are
// grabbed, and only the rows they reach are scaled, straight into the sink's
// place. A still screen costs nothing, and so does a source that can't be
// taken now (a window that isn't mapped, one too small or too large, one
// whose grabs keep failing) or a sink without a free place: the thread sleeps
// until X tells of a change of the source or Wake says a place came free.
class ScreenCapture {
public:
    using ClosedCallback = std::function<void()>;
    using FailingCallback = std::function<void()>;

    explicit ScreenCapture(CaptureClock clock = SteadyCaptureClock());
    ~ScreenCapture();
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    // Empty when capture runs, else why not. The sink lives until Stop; the
    // closed callback comes once, when the window or monitor goes away; the
    // failing one (on the capture thread) when its grabs keep failing, once
    // until one works again.
    QString Start(const QString& id, int width, int height, int fps, FrameSink* sink,
                  ClosedCallback onClosed, FailingCallback onFailing = {});
    // Returns at once, whatever the X server does: no callback comes and the
    // sink's places are not touched afterwards. The thread lets go of X by
    // itself.
    void Stop();
    bool running() const { return _state != nullptr; }
    // A place of the sink may have come free. Any thread.
    void Wake();

    // For tests: how often the thread has gone to sleep with nothing to do
    // until X, a free place or the stop wakes it, and what it waits for now:
    // not asleep so, a change of the picture (still), a source that can be
    // taken (or read again), or a free place.
    enum class Rest { Awake, Still, Source, Place };
    uint64_t rests() const;
    Rest resting() const;

private:
    struct State;
    static void run(const std::shared_ptr<State>& state);

    CaptureClock _clock;
    std::shared_ptr<State> _state;
};

}  // namespace zendrel
