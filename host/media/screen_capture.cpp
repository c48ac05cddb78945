#include "media/screen_capture.h"

#include "media/x_conn.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace zendrel {

std::optional<SourceId> ParseSourceId(const QString& id) {
    const qsizetype colon = id.indexOf(QLatin1Char(':'));
    if (colon < 0) return std::nullopt;
    const QStringView kind = QStringView(id).left(colon);
    SourceId out;
    if (kind == QLatin1String("screen")) {
        out.screen = true;
    } else if (kind != QLatin1String("window")) {
        return std::nullopt;
    }
    const QStringView digits = QStringView(id).mid(colon + 1);
    if (digits.isEmpty()) return std::nullopt;
    uint64_t value = 0;
    for (const QChar ch : digits) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9')) return std::nullopt;
        const uint64_t digit = uint64_t(ch.unicode() - '0');
        // More than 64 bits is no handle.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value == 0) return std::nullopt;
    out.handle = value;
    return out;
}

void SortMonitors(std::vector<MonitorEntry>& monitors) {
    std::stable_sort(monitors.begin(), monitors.end(),
                     [](const MonitorEntry& a, const MonitorEntry& b) {
                         if (a.primary != b.primary) return a.primary;
                         if (a.left != b.left) return a.left < b.left;
                         return a.top < b.top;
                     });
}

std::vector<MonitorEntry> ListMonitors() {
    XConn x;
    return ListMonitors(x);
}

std::vector<MonitorEntry> ListMonitors(XConn& x) {
    std::vector<MonitorEntry> out;
    if (!x.ok()) return out;
    auto* reply = xcb_randr_get_monitors_reply(
        x.get(), xcb_randr_get_monitors(x.get(), x.root(), 1), nullptr);
    if (reply) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem;
             xcb_randr_monitor_info_next(&it)) {
            const xcb_randr_monitor_info_t* m = it.data;
            // A monitor without a name can't be named again when it is shared.
            if (m->name == XCB_ATOM_NONE || m->width == 0 || m->height == 0) continue;
            out.push_back({m->name, m->x, m->y, int32_t(m->x) + m->width, int32_t(m->y) + m->height,
                           m->primary != 0});
        }
        std::free(reply);
    } else {
        // A server without RandR 1.5: the one root screen.
        const xcb_screen_t* s = x.screen();
        out.push_back({uint64_t(x.root()), 0, 0, s->width_in_pixels, s->height_in_pixels, true});
    }
    SortMonitors(out);
    return out;
}

SourceExtent SourceSize(const QString& id, const std::vector<MonitorEntry>& monitors) {
    SourceExtent out;
    const std::optional<SourceId> source = ParseSourceId(id);
    if (source && source->screen) {
        for (const MonitorEntry& m : monitors) {
            if (m.handle == source->handle) return {m.width(), m.height()};
        }
    }
    int64_t largest = -1;
    for (const MonitorEntry& m : monitors) {
        const int64_t area = int64_t(m.width()) * m.height();
        if (area > largest) {
            largest = area;
            out = {m.width(), m.height()};
        }
    }
    return out;
}

SourceExtent SourceSize(const QString& id) {
    return SourceSize(id, ListMonitors());
}

uint32_t SourceProcessId(const QString& id) {
    const std::optional<SourceId> source = ParseSourceId(id);
    if (!source || source->screen || source->handle > UINT32_MAX) return 0;
    XConn x;
    if (!x.ok()) return 0;
    const std::vector<uint32_t> pid =
        x.words(xcb_window_t(source->handle), x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    return pid.empty() ? 0 : pid.front();
}

}  // namespace zendrel

// ---- capture --------------------------------------------------------------

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <libyuv/scale_argb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>

namespace zendrel {

namespace {

// Spans this close are grabbed and scaled as one; past this many, all of
// them are one.
constexpr int kJoinGap = 8;
constexpr size_t kMostSpans = 16;
// Grabs that fail this many times in a row wait for a change of the source.
constexpr int kMostFailedGrabs = 3;

// A rectangle of the source: the pointer's picture, clipped.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const Box&) const = default;
    RowSpan rows() const { return empty() ? RowSpan{} : RowSpan{y, y + height}; }
};

Box clip(Box b, int width, int height) {
    const int left = std::max(b.x, 0), top = std::max(b.y, 0);
    const int right = std::min(b.x + b.width, width), bottom = std::min(b.y + b.height, height);
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

}  // namespace

int ClampBoxSide(int side) {
    return std::max(16, side);
}

int ClampFps(int fps) {
    return std::clamp(fps, 1, 120);
}

std::optional<FrameSize> OutputSize(int width, int height, int boxWidth, int boxHeight,
                                    bool canScale) {
    if (width < 2 || height < 2) return std::nullopt;
    width &= ~1;
    height &= ~1;
    const double s = std::min({double(boxWidth) / width, double(boxHeight) / height, 1.0});
    FrameSize out{std::max(2, int(width * s)) & ~1, std::max(2, int(height * s)) & ~1, false};
    if (out.width != width || out.height != height) {
        if (canScale) {
            out.scaled = true;
            return out;
        }
    }
    // Nothing to scale, or no scaler: the top-left part that fits.
    return FrameSize{std::min(boxWidth, width) & ~1, std::min(boxHeight, height) & ~1, false};
}

bool FramePacer::Admit(int64_t nowNs, bool sizeChanged) {
    if (_last && !sizeChanged && double(nowNs - *_last) < 0.85 * _intervalNs) return false;
    _last = nowNs;
    return true;
}

int64_t FramePacer::Until(int64_t nowNs, bool sizeChanged) const {
    if (!_last || sizeChanged) return 0;
    const double left = 0.85 * _intervalNs - double(nowNs - *_last);
    return left > 0 ? int64_t(std::ceil(left)) : 0;
}

CaptureClock SteadyCaptureClock() {
    return [] {
        return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count());
    };
}

void AddRowSpan(RowSpans& spans, RowSpan add) {
    if (add.empty()) return;
    RowSpans out;
    out.reserve(spans.size() + 1);
    bool placed = false;
    for (const RowSpan& s : spans) {
        if (s.bottom + kJoinGap < add.top) {
            out.push_back(s);
        } else if (add.bottom + kJoinGap < s.top) {
            if (!placed) out.push_back(add);
            placed = true;
            out.push_back(s);
        } else {
            add = {std::min(add.top, s.top), std::max(add.bottom, s.bottom)};
        }
    }
    if (!placed) out.push_back(add);
    if (out.size() > kMostSpans) out = {{out.front().top, out.back().bottom}};
    spans = std::move(out);
}

RowSpan ScaledRows(RowSpan rows, int height, int outHeight) {
    if (rows.empty() || height <= 0 || outHeight <= 0) return {};
    const int64_t top = int64_t(rows.top) * outHeight / height - 1;
    const int64_t bottom = (int64_t(rows.bottom) * outHeight + height - 1) / height + 1;
    const RowSpan out{int(std::max<int64_t>(0, top)), int(std::min<int64_t>(outHeight, bottom))};
    return out.empty() ? RowSpan{} : out;
}

void ScaleRows(const uint8_t* source, int stride, int width, int height, uint8_t* out, int outWidth,
               int outHeight, const RowSpans& rows) {
    for (const RowSpan& r : rows) {
        // Each band comes out as it would in a scale of the whole picture.
        libyuv::ARGBScaleClip(source, stride, width, height, out, outWidth * 4, outWidth, outHeight,
                              0, r.top, outWidth, r.bottom - r.top, libyuv::kFilterBox);
    }
}

std::optional<CursorPicture> ReadCursorImage(const xcb_xfixes_get_cursor_image_reply_t& reply) {
    // The sides are the server's word; what the reply carries (its length, in
    // 4-byte words past the fixed part) is what there is.
    const uint64_t pixels = uint64_t(reply.width) * reply.height;
    if (pixels > reply.length) return std::nullopt;
    const uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(&reply);
    CursorPicture out;
    out.argb.assign(argb, argb + pixels);
    out.width = reply.width;
    out.height = reply.height;
    out.xhot = reply.xhot;
    out.yhot = reply.yhot;
    return out;
}

struct ScreenCapture::State {
    XConn x;
    bool screen = false;
    xcb_window_t window = 0;
    MonitorEntry monitor;
    int boxWidth = 16, boxHeight = 16;
    FramePacer pacer{30};
    double intervalNs = 1e9 / 30;
    FrameSink* sink = nullptr;
    ClosedCallback onClosed;
    FailingCallback onFailing;
    CaptureClock clock;

    // Held only around the sink's calls and the writing of its places, never
    // across a round trip to X: Stop takes it to say that no call comes any
    // more, and so never waits on the server.
    std::mutex sinkLock;
    std::atomic<bool> stopped{false};
    bool closedReported = false;
    int failedGrabs = 0;  // in a row
    bool failingReported = false;
    int stopFd = eventfd(0, EFD_CLOEXEC);                 // wakes the thread for Stop
    int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // a place came free
    std::atomic<uint64_t> rests{0};
    std::atomic<Rest> resting{Rest::Awake};

    bool useShm = false, useComposite = false, useCursor = false, useDamage = false;
    uint8_t damageEvent = 0, cursorEvent = 0, randrEvent = 0, inputOpcode = 0;
    bool useRandr = false, useMotion = false;
    // Told by X and not yet looked at.
    bool pointerMoved = true;
    // An event that came while a reply was awaited: it is in xcb's queue and
    // no longer on the socket, so it is taken before any sleep on the socket.
    xcb_generic_event_t* queued = nullptr;
    // The window's frames up to the root: showing one of them again gives
    // the window a new pixmap.
    std::vector<xcb_window_t> ancestors;

    // The source as last grabbed, whole; rows that X did not report damaged
    // since are still right. A shared-memory segment where the server offers
    // one.
    uint8_t* shm = nullptr;
    size_t shmSize = 0;
    xcb_shm_seg_t segment = 0;
    std::vector<uint8_t> copied;
    // 10 bits a channel: each grab is brought to 8 as it lands.
    bool tenBit = false;
    int sourceWidth = 0, sourceHeight = 0;  // 0 until grabbed whole
    xcb_pixmap_t pixmap = 0;
    int contentWidth = 0, contentHeight = 0;  // the window's or monitor's size now
    bool gone = false;

    xcb_damage_damage_t damage = 0;
    xcb_xfixes_region_t region = 0;
    bool damaged = false;

    // The pointer's picture, and where it was drawn last (clipped).
    CursorPicture cursor;
    bool cursorStale = true;
    int pictureLeft = 0, pictureTop = 0;  // where the whole picture lies now
    Box drawn;
    std::vector<uint8_t> under;

    // What each of the sink's places holds: its size and the rows changed since.
    struct Place {
        int width = 0, height = 0;
        RowSpans dirty;
    };
    Place places[FrameSink::kPlaces];

    ~State() {
        std::free(queued);
        if (stopFd >= 0) close(stopFd);
        if (wakeFd >= 0) close(wakeFd);
        if (x.ok()) {
            if (damage) xcb_damage_destroy(x.get(), damage);
            if (region) xcb_xfixes_destroy_region(x.get(), region);
            if (pixmap) xcb_free_pixmap(x.get(), pixmap);
            const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
            for (const xcb_window_t a : ancestors)
                xcb_change_window_attributes(x.get(), a, XCB_CW_EVENT_MASK, &none);
            if (useComposite && window) {
                xcb_composite_unredirect_window(x.get(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            }
            if (segment) xcb_shm_detach(x.get(), segment);
            xcb_flush(x.get());
        }
        if (shm) shmdt(shm);
    }

    uint8_t* source() { return shm ? shm : copied.data(); }

    bool ensureShm(size_t bytes) {
        if (shm && shmSize >= bytes) return true;
        if (segment) xcb_shm_detach(x.get(), segment);
        if (shm) shmdt(shm);
        shm = nullptr;
        segment = 0;
        shmSize = 0;
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) return false;
        void* at = shmat(id, nullptr, 0);
        if (at == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return false;
        }
        const xcb_shm_seg_t seg = xcb_generate_id(x.get());
        xcb_generic_error_t* error =
            xcb_request_check(x.get(), xcb_shm_attach_checked(x.get(), seg, uint32_t(id), 0));
        // Marked for removal at once: it goes when both ends have let go.
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            shmdt(at);
            return false;
        }
        shm = static_cast<uint8_t*>(at);
        segment = seg;
        shmSize = bytes;
        return true;
    }

    bool ensureSource(int width, int height) {
        const size_t bytes = size_t(width) * size_t(height) * 4;
        if (useShm && ensureShm(bytes)) return true;
        useShm = false;
        copied.resize(bytes);
        return true;
    }

    // Rows of the drawable into the source, each at its own place in it.
    bool grab(const RowSpans& spans) {
        xcb_connection_t* c = x.get();
        const xcb_drawable_t drawable = screen ? xcb_drawable_t(x.root()) : pixmap;
        const int left = screen ? monitor.left : 0, top = screen ? monitor.top : 0;
        const int width = contentWidth;
        const size_t pitch = size_t(width) * 4;
        bool ok = true;
        if (useShm) {
            // Every band asked for before any answer is awaited.
            std::vector<xcb_shm_get_image_cookie_t> asked;
            for (const RowSpan& r : spans) {
                asked.push_back(xcb_shm_get_image(c, drawable, int16_t(left), int16_t(top + r.top),
                                                  uint16_t(width), uint16_t(r.bottom - r.top), ~0u,
                                                  XCB_IMAGE_FORMAT_Z_PIXMAP, segment,
                                                  uint32_t(size_t(r.top) * pitch)));
            }
            for (size_t i = 0; i < asked.size(); ++i) {
                auto* reply = xcb_shm_get_image_reply(c, asked[i], nullptr);
                ok = ok && reply && reply->size >= size_t(spans[i].bottom - spans[i].top) * pitch;
                std::free(reply);
            }
            return ok;
        }
        for (const RowSpan& r : spans) {
            auto* reply =
                xcb_get_image_reply(c,
                                    xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable,
                                                  int16_t(left), int16_t(top + r.top),
                                                  uint16_t(width), uint16_t(r.bottom - r.top), ~0u),
                                    nullptr);
            const size_t bytes = size_t(r.bottom - r.top) * pitch;
            ok = ok && reply && size_t(xcb_get_image_data_length(reply)) == bytes;
            if (ok)
                std::memcpy(copied.data() + size_t(r.top) * pitch, xcb_get_image_data(reply),
                            bytes);
            std::free(reply);
        }
        return ok;
    }

    // The rows X reported damaged since the last time, and no more.
    // Asked first, read after: the questions of a frame share one round trip.
    xcb_xfixes_fetch_region_cookie_t askDamage() {
        xcb_damage_subtract(x.get(), damage, XCB_NONE, region);
        return xcb_xfixes_fetch_region(x.get(), region);
    }
    RowSpans readDamage(xcb_xfixes_fetch_region_cookie_t asked) {
        auto* reply = xcb_xfixes_fetch_region_reply(x.get(), asked, nullptr);
        if (!reply) return {{0, contentHeight}};
        RowSpans spans;
        const xcb_rectangle_t* r = xcb_xfixes_fetch_region_rectangles(reply);
        const int n = xcb_xfixes_fetch_region_rectangles_length(reply);
        for (int i = 0; i < n; ++i) {
            Box b{r[i].x, r[i].y, r[i].width, r[i].height};
            if (screen) {
                b.x -= monitor.left;
                b.y -= monitor.top;
            }
            AddRowSpan(spans, clip(b, contentWidth, contentHeight).rows());
        }
        std::free(reply);
        return spans;
    }

    // Where the pointer's picture lies in the source now (clipped); a new
    // picture counts as a move.
    struct PointerAsked {
        xcb_query_pointer_cookie_t at;
        std::optional<xcb_xfixes_get_cursor_image_cookie_t> image;
    };
    PointerAsked askPointer() {
        xcb_connection_t* c = x.get();
        PointerAsked asked{xcb_query_pointer(c, screen ? xcb_window_t(x.root()) : window), {}};
        if (cursorStale) asked.image = xcb_xfixes_get_cursor_image(c);
        return asked;
    }
    Box readPointer(const PointerAsked& asked, bool& newPicture) {
        xcb_connection_t* c = x.get();
        newPicture = false;
        auto* at = xcb_query_pointer_reply(c, asked.at, nullptr);
        if (asked.image) {
            if (auto* reply = xcb_xfixes_get_cursor_image_reply(c, *asked.image, nullptr)) {
                cursor = ReadCursorImage(*reply).value_or(CursorPicture());
                std::free(reply);
            }
            cursorStale = false;
            newPicture = true;
        }
        if (!at) return {};
        int px = at->win_x, py = at->win_y;
        if (screen) {
            px = at->root_x - monitor.left;
            py = at->root_y - monitor.top;
        }
        const bool sameScreen = at->same_screen;
        std::free(at);
        if (!sameScreen) return {};
        pictureLeft = px - cursor.xhot;
        pictureTop = py - cursor.yhot;
        return clip({pictureLeft, pictureTop, cursor.width, cursor.height}, contentWidth,
                    contentHeight);
    }

    // The pointer's picture over the source, what it covers kept aside.
    void drawPointer(const Box& b) {
        if (b.empty()) return;
        uint8_t* pixels = source();
        const size_t pitch = size_t(contentWidth) * 4;
        under.resize(size_t(b.width) * b.height * 4);
        for (int j = 0; j < b.height; ++j) {
            uint8_t* row = pixels + size_t(b.y + j) * pitch + size_t(b.x) * 4;
            std::memcpy(under.data() + size_t(j) * b.width * 4, row, size_t(b.width) * 4);
            const uint32_t* from = cursor.argb.data() +
                                   size_t(b.y + j - pictureTop) * cursor.width +
                                   (b.x - pictureLeft);
            for (int i = 0; i < b.width; ++i) {
                const uint32_t p = from[i];
                const uint32_t a = p >> 24;
                if (a == 0) continue;
                uint8_t* d = row + size_t(i) * 4;
                for (int k = 0; k < 3; ++k) {
                    const uint32_t s = (p >> (8 * k)) & 0xff;
                    d[k] = uint8_t(s + d[k] * (255 - a) / 255);
                }
            }
        }
    }

    void restoreUnderPointer(const Box& b) {
        if (b.empty()) return;
        const size_t pitch = size_t(contentWidth) * 4;
        for (int j = 0; j < b.height; ++j) {
            std::memcpy(source() + size_t(b.y + j) * pitch + size_t(b.x) * 4,
                        under.data() + size_t(j) * b.width * 4, size_t(b.width) * 4);
        }
    }

    bool nameWindowPixmap() {
        if (pixmap) xcb_free_pixmap(x.get(), pixmap);
        pixmap = xcb_generate_id(x.get());
        xcb_generic_error_t* error = xcb_request_check(
            x.get(), xcb_composite_name_window_pixmap_checked(x.get(), window, pixmap));
        if (error) {
            std::free(error);
            pixmap = 0;
            return false;
        }
        // A new pixmap holds a new picture, whatever its size: all of it again.
        sourceWidth = sourceHeight = 0;
        return true;
    }

    // Listens to the window's ancestors below the root (a window manager's
    // frames), and no longer to those it has left.
    void followAncestors() {
        xcb_connection_t* c = x.get();
        std::vector<xcb_window_t> now;
        xcb_window_t at = window;
        while (now.size() < 64) {
            auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, at), nullptr);
            if (!tree) break;
            const xcb_window_t parent = tree->parent;
            std::free(tree);
            if (parent == XCB_WINDOW_NONE || parent == x.root()) break;
            now.push_back(parent);
            at = parent;
        }
        const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        for (const xcb_window_t a : ancestors) {
            if (std::find(now.begin(), now.end(), a) == now.end())
                xcb_change_window_attributes(c, a, XCB_CW_EVENT_MASK, &none);
        }
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        for (const xcb_window_t a : now)
            xcb_change_window_attributes(c, a, XCB_CW_EVENT_MASK, &mask);
        ancestors = std::move(now);
    }

    // Follows the monitor through a change of the screen's configuration;
    // false when it is gone.
    bool followMonitor() {
        for (const MonitorEntry& m : ListMonitors(x)) {
            if (m.handle != monitor.handle) continue;
            monitor = m;
            contentWidth = m.width();
            contentHeight = m.height();
            return true;
        }
        return false;
    }

    // What a look came to: done (sent, or nothing to send), a source that
    // can't be taken as it is now, or no free place in the sink.
    enum class Look { Done, Unavailable, NoPlace };
    Look frame();
};

// One look at the source: nothing more when nothing changed; else the
// damaged rows grabbed, and the rows they reach scaled into a free place.
ScreenCapture::State::Look ScreenCapture::State::frame() {
    const int width = contentWidth, height = contentHeight;
    // A window larger than any screen is its program's doing: it waits for a
    // size that can be held.
    if (width > kLargestSource || height > kLargestSource) return Look::Unavailable;
    const std::optional<FrameSize> out = OutputSize(width, height, boxWidth, boxHeight, true);
    // Under 2 pixels, or a window that isn't shown (no pixmap): nothing until it changes.
    if (!out || (!screen && !pixmap)) return Look::Unavailable;
    std::optional<FrameSink::Place> place;
    {
        std::lock_guard guard(sinkLock);
        if (stopped) return Look::Done;
        place = sink->FreePlace(out->width, out->height);
    }
    // With no free place the damage waits in the server, growing.
    if (!place) return Look::NoPlace;

    const bool whole = sourceWidth != width || sourceHeight != height;
    if (whole && !ensureSource(width, height)) return Look::Done;
    std::optional<xcb_xfixes_fetch_region_cookie_t> damageAsked;
    if (useDamage && (damaged || whole)) {
        damageAsked = askDamage();
        damaged = false;
    }
    std::optional<PointerAsked> pointerAsked;
    if (useCursor) pointerAsked = askPointer();
    // Without motion events the pointer is looked at every frame.
    pointerMoved = !useMotion;

    RowSpans grabs;
    if (damageAsked) grabs = readDamage(*damageAsked);
    if (whole || !useDamage) grabs = {{0, height}};
    bool newPicture = false;
    const Box pointer = pointerAsked ? readPointer(*pointerAsked, newPicture) : Box();
    const bool pointerChanged = pointer != drawn || (newPicture && !pointer.empty());
    if (grabs.empty() && !pointerChanged) return Look::Done;  // a still picture: nothing sent
    if (!grabs.empty() && !grab(grabs)) {
        sourceWidth = sourceHeight = 0;  // partly new: all of it again next time
        // One that keeps failing (a monitor past the screen's edge, say) is
        // tried again only once the source changes.
        if (++failedGrabs < kMostFailedGrabs) return Look::Done;
        if (!failingReported) {
            failingReported = true;
            std::lock_guard guard(sinkLock);
            if (!stopped && onFailing) onFailing();
        }
        return Look::Unavailable;
    }
    failedGrabs = 0;
    failingReported = false;
    if (tenBit) {
        for (const RowSpan& r : grabs)
            ToBgrx8(source() + size_t(r.top) * size_t(width) * 4,
                    size_t(r.bottom - r.top) * size_t(width));
    }
    if (whole) {
        sourceWidth = width;
        sourceHeight = height;
        for (Place& p : places) p.width = p.height = 0;
    }

    const int srcW = width & ~1, srcH = height & ~1;
    auto outRows = [&](RowSpan r) {
        if (out->scaled) return ScaledRows(r, srcH, out->height);
        const RowSpan kept{r.top, std::min(r.bottom, out->height)};
        return kept.empty() ? RowSpan{} : kept;
    };
    for (Place& p : places) {
        for (const RowSpan& r : grabs) AddRowSpan(p.dirty, outRows(r));
        if (pointerChanged) {
            AddRowSpan(p.dirty, outRows(drawn.rows()));
            AddRowSpan(p.dirty, outRows(pointer.rows()));
        }
    }
    drawn = pointer;
    Place& p = places[place->index];
    if (p.width != out->width || p.height != out->height) p.dirty = {{0, out->height}};
    if (p.dirty.empty()) return Look::Done;

    drawPointer(pointer);
    {
        // The place is the sink's memory: written only while no stop has come.
        std::lock_guard guard(sinkLock);
        if (!stopped) {
            const size_t pitch = size_t(width) * 4;
            if (out->scaled) {
                ScaleRows(source(), int(pitch), srcW, srcH, place->pixels, out->width, out->height,
                          p.dirty);
            } else {
                const size_t row = size_t(out->width) * 4;
                for (const RowSpan& r : p.dirty) {
                    for (int y = r.top; y < r.bottom; ++y) {
                        std::memcpy(place->pixels + size_t(y) * row, source() + size_t(y) * pitch,
                                    row);
                    }
                }
            }
            sink->Filled(place->index, out->width, out->height, p.dirty);
        }
    }
    restoreUnderPointer(pointer);
    p.width = out->width;
    p.height = out->height;
    p.dirty.clear();
    return Look::Done;
}

ScreenCapture::ScreenCapture(CaptureClock clock) : _clock(std::move(clock)) {}

ScreenCapture::~ScreenCapture() {
    Stop();
}

QString ScreenCapture::Start(const QString& id, int width, int height, int fps, FrameSink* sink,
                             ClosedCallback onClosed, FailingCallback onFailing) {
    Stop();
    const std::optional<SourceId> source = ParseSourceId(id);
    if (!source) return QStringLiteral("that isn't something to share");
    auto state = std::make_shared<State>();
    state->boxWidth = ClampBoxSide(width);
    state->boxHeight = ClampBoxSide(height);
    state->pacer = FramePacer(fps);
    state->intervalNs = 1e9 / ClampFps(fps);
    state->sink = sink;
    state->onClosed = std::move(onClosed);
    state->onFailing = std::move(onFailing);
    state->clock = _clock;
    State& s = *state;
    if (!s.x.ok() || !sink || s.stopFd < 0 || s.wakeFd < 0)
        return QStringLiteral("the capture couldn't start");
    xcb_connection_t* c = s.x.get();
    const xcb_window_t root = s.x.root();
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    s.useShm = shm && shm->present;
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    const bool haveFixes = fixes && fixes->present;
    if (haveFixes) {
        std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
        // A new picture of the pointer is told; where it is, is asked each frame.
        xcb_xfixes_select_cursor_input(c, root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
        s.cursorEvent = uint8_t(fixes->first_event + XCB_XFIXES_CURSOR_NOTIFY);
        s.useCursor = true;
    }
    // The pointer's motion, so that a still pointer is never asked for. (A
    // pointer that a program warps moves without motion: it is seen with the
    // next change.)
    if (s.useCursor && HasRawInput(c)) {
        SelectRawInput(c, root, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION);
        s.inputOpcode = xcb_get_extension_data(c, &xcb_input_id)->major_opcode;
        s.useMotion = true;
    }
    xcb_drawable_t watched = root;
    if (source->screen) {
        s.screen = true;
        // Pictures of another layout can't be read.
        const PixelLayout layout = s.x.layout(s.x.screen()->root_visual);
        if (layout == PixelLayout::Unreadable)
            return QStringLiteral("that screen can't be captured");
        s.tenBit = layout == PixelLayout::Bgrx10;
        // Monitors come and go with the screen's configuration: the root's
        // size and RandR's notifications say when to look again.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
        if (randr && randr->present) {
            std::free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
            xcb_randr_select_input(c, root,
                                   XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
            s.randrEvent = randr->first_event;
            s.useRandr = true;
        }
        s.monitor.handle = source->handle;
        if (!s.followMonitor()) return QStringLiteral("that screen can't be captured");
    } else {
        if (source->handle > UINT32_MAX) return QStringLiteral("that window has closed");
        s.window = xcb_window_t(source->handle);
        // Events first, so that a close right after this is still seen.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, s.window, XCB_CW_EVENT_MASK, &mask);
        const xcb_get_geometry_cookie_t askedGeometry = xcb_get_geometry(c, s.window);
        const xcb_get_window_attributes_cookie_t askedVisual =
            xcb_get_window_attributes(c, s.window);
        auto* geometry = xcb_get_geometry_reply(c, askedGeometry, nullptr);
        auto* attributes = xcb_get_window_attributes_reply(c, askedVisual, nullptr);
        const bool there = geometry && attributes;
        if (there) {
            s.contentWidth = geometry->width;
            s.contentHeight = geometry->height;
        }
        const PixelLayout layout =
            attributes ? s.x.layout(attributes->visual) : PixelLayout::Unreadable;
        std::free(geometry);
        std::free(attributes);
        if (!there) return QStringLiteral("that window has closed");
        if (layout == PixelLayout::Unreadable)
            return QStringLiteral("that window can't be captured");
        s.tenBit = layout == PixelLayout::Bgrx10;
        const xcb_query_extension_reply_t* composite = xcb_get_extension_data(c, &xcb_composite_id);
        if (!composite || !composite->present) {
            return QStringLiteral("that window can't be captured");
        }
        std::free(
            xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
        xcb_generic_error_t* error = xcb_request_check(
            c,
            xcb_composite_redirect_window_checked(c, s.window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
        if (error) {
            std::free(error);
            return QStringLiteral("that window can't be captured");
        }
        s.useComposite = true;
        s.followAncestors();
        s.nameWindowPixmap();  // an unmapped window has none yet
        watched = s.window;
    }
    // What changes is told as damage; without the extension every frame is
    // grabbed whole.
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
    if (haveFixes && damage && damage->present) {
        std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        s.damage = xcb_generate_id(c);
        xcb_generic_error_t* error = xcb_request_check(
            c, xcb_damage_create_checked(c, s.damage, watched, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY));
        if (error) {
            std::free(error);
            s.damage = 0;
        } else {
            s.region = xcb_generate_id(c);
            xcb_xfixes_create_region(c, s.region, 0, nullptr);
            s.damageEvent = uint8_t(damage->first_event + XCB_DAMAGE_NOTIFY);
            s.useDamage = true;
        }
    }
    xcb_flush(c);
    _state = state;
    // The thread holds the state: it lets go of X by itself once stopped.
    std::thread([state] { run(state); }).detach();
    return QString();
}

void ScreenCapture::Stop() {
    if (!_state) return;
    {
        // Only the sink's calls hold this, never a round trip to X: once it
        // is set no call comes, and the places are left alone.
        std::lock_guard guard(_state->sinkLock);
        _state->stopped = true;
    }
    const uint64_t one = 1;
    if (write(_state->stopFd, &one, sizeof one) < 0) {
        // Full only when already signalled.
    }
    _state.reset();
}

void ScreenCapture::Wake() {
    if (!_state) return;
    const uint64_t one = 1;
    if (write(_state->wakeFd, &one, sizeof one) < 0) {
        // Full: already woken.
    }
}

uint64_t ScreenCapture::rests() const {
    return _state ? _state->rests.load() : 0;
}

ScreenCapture::Rest ScreenCapture::resting() const {
    return _state ? _state->resting.load() : Rest::Awake;
}

namespace {

// Sleeps until X sends something (when asked), a place comes free, Stop is
// called or the time (nanoseconds, negative: none) has passed. True when a
// place came free.
bool sleepFor(int stopFd, int wakeFd, int xFd, int64_t ns) {
    pollfd fds[3] = {{stopFd, POLLIN, 0}, {wakeFd, POLLIN, 0}, {xFd, POLLIN, 0}};
    timespec limit{};
    if (ns >= 0) {
        limit.tv_sec = time_t(ns / 1000000000);
        limit.tv_nsec = long(ns % 1000000000);
    }
    ppoll(fds, xFd >= 0 ? 3 : 2, ns >= 0 ? &limit : nullptr, nullptr);
    uint64_t count = 0;
    return read(wakeFd, &count, sizeof count) == sizeof count;
}

}  // namespace

void ScreenCapture::run(const std::shared_ptr<State>& state) {
    State& s = *state;
    xcb_connection_t* c = s.x.get();
    const int xFd = xcb_get_file_descriptor(c);
    // Asleep, with nothing to do until X, a free place or the stop wakes it;
    // not at all while an event waits in xcb's queue.
    auto rest = [&](Rest waiting) {
        if (!s.queued) s.queued = xcb_poll_for_queued_event(c);
        if (s.queued) return false;
        s.resting = waiting;
        ++s.rests;
        const bool freed = sleepFor(s.stopFd, s.wakeFd, xFd, -1);
        s.resting = Rest::Awake;
        return freed;
    };
    // What the last look waits for: nothing, the source's size or mapping
    // (a window not shown, too small or too large), or a free place.
    State::Look blocked = State::Look::Done;
    bool freed = false;
    for (;;) {
        if (s.stopped) return;
        bool resized = false, screenChanged = false, reparented = false;
        for (;;) {
            xcb_generic_event_t* event = std::exchange(s.queued, nullptr);
            if (!event) event = xcb_poll_for_event(c);
            if (!event) break;
            const uint8_t type = event->response_type & 0x7f;
            if (s.useDamage && type == s.damageEvent) {
                s.damaged = true;
            } else if (s.useCursor && type == s.cursorEvent) {
                s.cursorStale = true;
            } else if (type == XCB_GE_GENERIC) {
                const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
                if (s.useMotion && generic->extension == s.inputOpcode &&
                    generic->event_type == XCB_INPUT_RAW_MOTION)
                    s.pointerMoved = true;
            } else if (s.useRandr && (type == s.randrEvent || type == s.randrEvent + 1)) {
                screenChanged = true;
            } else if (type == XCB_DESTROY_NOTIFY) {
                if (!s.screen &&
                    reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == s.window)
                    s.gone = true;
            } else if (type == XCB_CONFIGURE_NOTIFY) {
                auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                if (s.screen) {
                    screenChanged |= e->window == s.x.root();
                } else if (e->window == s.window &&
                           (e->width != s.contentWidth || e->height != s.contentHeight)) {
                    s.contentWidth = e->width;
                    s.contentHeight = e->height;
                    resized = true;
                }
            } else if (type == XCB_MAP_NOTIFY) {
                resized = true;  // the window or a frame of it shown: a new pixmap
            } else if (type == XCB_REPARENT_NOTIFY) {
                if (!s.screen &&
                    reinterpret_cast<xcb_reparent_notify_event_t*>(event)->window == s.window)
                    reparented = true;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c)) s.gone = true;
        // A monitor that is no longer listed has gone, as a closed window has.
        if (screenChanged && s.screen && !s.followMonitor()) s.gone = true;
        if (s.gone) {
            {
                std::lock_guard guard(s.sinkLock);
                const bool report = !s.stopped && !s.closedReported;
                s.closedReported = true;
                if (report && s.onClosed) s.onClosed();
            }
            // Nothing more to capture; wait for the stop.
            while (!s.stopped) sleepFor(s.stopFd, s.wakeFd, -1, -1);
            return;
        }
        if (reparented && s.useComposite) {
            s.followAncestors();
            resized = true;
        }
        if (resized && s.useComposite) s.nameWindowPixmap();
        // Damage and the pointer are kept for later: they change nothing of
        // what the look waits for.
        const bool waits = (blocked == State::Look::Unavailable && !resized && !screenChanged) ||
                           (blocked == State::Look::NoPlace && !freed);
        freed = false;
        if (waits) {
            freed = rest(blocked == State::Look::NoPlace ? Rest::Place : Rest::Source);
            continue;
        }
        blocked = State::Look::Done;

        const bool sizeChanged =
            s.contentWidth != s.sourceWidth || s.contentHeight != s.sourceHeight;
        const bool pending = sizeChanged || s.damaged || !s.useDamage ||
                             (s.useCursor && (s.pointerMoved || s.cursorStale));
        if (!pending) {
            // Still: asleep until X tells of a change.
            freed = rest(Rest::Still);
            continue;
        }
        const int64_t now = s.clock();
        if (const int64_t wait = s.pacer.Until(now, sizeChanged); wait > 0) {
            // What X tells meanwhile is read once the pacing lets a frame through.
            freed = sleepFor(s.stopFd, s.wakeFd, -1, wait);
            continue;
        }
        s.pacer.Admit(now, sizeChanged);
        // A source that can't be taken, or a sink without room, is looked at
        // again only once something has changed.
        blocked = s.frame();
    }
}

}  // namespace zendrel
