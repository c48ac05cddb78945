#include "media/screen_capture.h"

#include "media/x_conn.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cstdlib>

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
    std::vector<MonitorEntry> out;
    XConn x;
    if (!x.ok()) return out;
    auto* reply = xcb_randr_get_monitors_reply(
        x.get(), xcb_randr_get_monitors(x.get(), x.root(), 1), nullptr);
    if (reply) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem;
             xcb_randr_monitor_info_next(&it)) {
            const xcb_randr_monitor_info_t* m = it.data;
            // A monitor without a name can't be named again when it is shared.
            if (m->name == XCB_ATOM_NONE || m->width == 0 || m->height == 0) continue;
            out.push_back({m->name, m->x, m->y, int32_t(m->x) + m->width,
                           int32_t(m->y) + m->height, m->primary != 0});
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
#include <xcb/shm.h>
#include <xcb/xfixes.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstring>

namespace zendrel {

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

CaptureClock SteadyCaptureClock() {
    return [] {
        return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count());
    };
}

struct ScreenCapture::State {
    XConn x;
    bool screen = false;
    xcb_window_t window = 0;
    MonitorEntry monitor;
    int boxWidth = 16, boxHeight = 16;
    FramePacer pacer{30};
    double intervalNs = 1e9 / 30;
    FrameCallback onFrame;
    ClosedCallback onClosed;

    std::mutex lock;
    std::condition_variable wake;
    bool stopped = false;
    bool closedReported = false;

    // Where frames are read: a shared-memory segment when the server offers one.
    bool useShm = false, useComposite = false, useCursor = false;
    int shmId = -1;
    uint8_t* shm = nullptr;
    size_t shmSize = 0;
    xcb_shm_seg_t segment = 0;
    std::vector<uint8_t> copied;
    xcb_pixmap_t pixmap = 0;
    int contentWidth = 0, contentHeight = 0;  // the window's size now
    int poolWidth = 0, poolHeight = 0;        // the size frames were last made at
    bool gone = false;

    SwsContext* scaler = nullptr;
    bool scalerBroken = false;
    std::vector<uint8_t> scaled;

    ~State() {
        if (scaler) sws_freeContext(scaler);
        if (x.ok()) {
            if (pixmap) xcb_free_pixmap(x.get(), pixmap);
            if (useComposite && window) {
                xcb_composite_unredirect_window(x.get(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            }
            if (segment) xcb_shm_detach(x.get(), segment);
            xcb_flush(x.get());
        }
        if (shm) shmdt(shm);
    }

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

    // The drawable's w x h pixels from (left, top), as BGRX rows w x 4 apart.
    uint8_t* grab(xcb_drawable_t drawable, int left, int top, int width, int height) {
        const size_t bytes = size_t(width) * size_t(height) * 4;
        if (useShm && ensureShm(bytes)) {
            auto* reply = xcb_shm_get_image_reply(
                x.get(),
                xcb_shm_get_image(x.get(), drawable, int16_t(left), int16_t(top), uint16_t(width),
                                  uint16_t(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
                nullptr);
            const bool ok = reply && reply->size >= bytes;
            std::free(reply);
            return ok ? shm : nullptr;
        }
        auto* reply = xcb_get_image_reply(
            x.get(),
            xcb_get_image(x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(left),
                          int16_t(top), uint16_t(width), uint16_t(height), ~0u),
            nullptr);
        if (!reply) return nullptr;
        const bool ok = size_t(xcb_get_image_data_length(reply)) == bytes;
        if (ok) copied.assign(xcb_get_image_data(reply), xcb_get_image_data(reply) + bytes);
        std::free(reply);
        return ok ? copied.data() : nullptr;
    }

    // The pointer drawn over a frame whose top-left is at (left, top) of the root.
    void drawCursor(uint8_t* pixels, int width, int height, int left, int top) {
        auto* c = xcb_xfixes_get_cursor_image_reply(
            x.get(), xcb_xfixes_get_cursor_image(x.get()), nullptr);
        if (!c) return;
        const uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(c);
        const int x0 = c->x - c->xhot - left, y0 = c->y - c->yhot - top;
        for (int j = 0; j < c->height; ++j) {
            const int y = y0 + j;
            if (y < 0 || y >= height) continue;
            for (int i = 0; i < c->width; ++i) {
                const int xx = x0 + i;
                if (xx < 0 || xx >= width) continue;
                const uint32_t p = argb[size_t(j) * c->width + i];  // premultiplied
                const uint32_t a = p >> 24;
                if (a == 0) continue;
                uint8_t* d = pixels + (size_t(y) * width + xx) * 4;
                for (int k = 0; k < 3; ++k) {
                    const uint32_t s = (p >> (8 * k)) & 0xff;
                    d[k] = uint8_t(s + d[k] * (255 - a) / 255);
                }
            }
        }
        std::free(c);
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
        return true;
    }
};

ScreenCapture::ScreenCapture(CaptureClock clock) : _clock(std::move(clock)) {}

ScreenCapture::~ScreenCapture() {
    Stop();
}

QString ScreenCapture::Start(const QString& id, int width, int height, int fps,
                             FrameCallback onFrame, ClosedCallback onClosed) {
    Stop();
    const std::optional<SourceId> source = ParseSourceId(id);
    if (!source) return QStringLiteral("that isn't something to share");
    auto state = std::make_shared<State>();
    state->boxWidth = ClampBoxSide(width);
    state->boxHeight = ClampBoxSide(height);
    state->pacer = FramePacer(fps);
    state->intervalNs = 1e9 / ClampFps(fps);
    state->onFrame = std::move(onFrame);
    state->onClosed = std::move(onClosed);
    State& s = *state;
    if (!s.x.ok()) return QStringLiteral("the capture couldn't start");
    xcb_connection_t* c = s.x.get();
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    s.useShm = shm && shm->present;
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (fixes && fixes->present) {
        std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
        s.useCursor = true;
    }
    if (source->screen) {
        s.screen = true;
        bool found = false;
        for (const MonitorEntry& m : ListMonitors()) {
            if (m.handle == source->handle) {
                s.monitor = m;
                found = true;
            }
        }
        if (!found) return QStringLiteral("that screen can't be captured");
        s.contentWidth = s.monitor.width();
        s.contentHeight = s.monitor.height();
    } else {
        if (source->handle > UINT32_MAX) return QStringLiteral("that window has closed");
        s.window = xcb_window_t(source->handle);
        // Events first, so that a close right after this is still seen.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, s.window, XCB_CW_EVENT_MASK, &mask);
        auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, s.window), nullptr);
        if (!geometry) return QStringLiteral("that window has closed");
        s.contentWidth = geometry->width;
        s.contentHeight = geometry->height;
        std::free(geometry);
        const xcb_query_extension_reply_t* composite =
            xcb_get_extension_data(c, &xcb_composite_id);
        if (!composite || !composite->present) {
            return QStringLiteral("that window can't be captured");
        }
        std::free(
            xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
        xcb_generic_error_t* error = xcb_request_check(
            c, xcb_composite_redirect_window_checked(c, s.window,
                                                     XCB_COMPOSITE_REDIRECT_AUTOMATIC));
        if (error) {
            std::free(error);
            return QStringLiteral("that window can't be captured");
        }
        s.useComposite = true;
        s.nameWindowPixmap();  // an unmapped window has none yet
    }
    xcb_flush(c);
    _state = state;
    _thread = std::thread([this, state] { run(*state); });
    return QString();
}

void ScreenCapture::Stop() {
    if (!_state) return;
    {
        // A frame in progress finishes first; nothing is called after this.
        std::lock_guard guard(_state->lock);
        _state->stopped = true;
    }
    _state->wake.notify_all();
    if (_thread.joinable()) _thread.join();
    _state.reset();
}

void ScreenCapture::run(State& s) {
    xcb_connection_t* c = s.x.get();
    // Polled a few times per frame interval: X tells nothing of new frames.
    const auto poll = std::chrono::nanoseconds(
        std::max<int64_t>(1000000, int64_t(s.intervalNs * 0.85 / 4)));
    for (;;) {
        {
            std::unique_lock guard(s.lock);
            if (s.wake.wait_for(guard, poll, [&] { return s.stopped; })) return;
        }
        bool resized = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_DESTROY_NOTIFY &&
                reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == s.window) {
                s.gone = true;
            } else if (type == XCB_CONFIGURE_NOTIFY) {
                auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                if (e->window == s.window &&
                    (e->width != s.contentWidth || e->height != s.contentHeight)) {
                    s.contentWidth = e->width;
                    s.contentHeight = e->height;
                    resized = true;
                }
            } else if (type == XCB_MAP_NOTIFY) {
                resized = true;  // a new pixmap
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c)) s.gone = true;
        if (s.gone) {
            bool report = false;
            {
                std::lock_guard guard(s.lock);
                report = !s.stopped && !s.closedReported;
                s.closedReported = true;
            }
            if (report && s.onClosed) s.onClosed();
            // Nothing more to capture; wait for the stop.
            std::unique_lock guard(s.lock);
            s.wake.wait(guard, [&] { return s.stopped; });
            return;
        }
        if (resized && s.useComposite) s.nameWindowPixmap();

        const bool sizeChanged =
            s.contentWidth != s.poolWidth || s.contentHeight != s.poolHeight;
        if (!s.pacer.Admit(_clock(), sizeChanged)) continue;
        const int width = s.contentWidth, height = s.contentHeight;
        if (width < 2 || height < 2) continue;
        int left = 0, top = 0;
        uint8_t* pixels = nullptr;
        if (s.screen) {
            left = s.monitor.left;
            top = s.monitor.top;
            pixels = s.grab(s.x.root(), left, top, width, height);
        } else if (s.pixmap) {
            pixels = s.grab(s.pixmap, 0, 0, width, height);
            if (s.useCursor) {
                auto* at = xcb_translate_coordinates_reply(
                    c, xcb_translate_coordinates(c, s.window, s.x.root(), 0, 0), nullptr);
                if (at) {
                    left = at->dst_x;
                    top = at->dst_y;
                    std::free(at);
                }
            }
        }
        if (!pixels) continue;
        if (s.useCursor) s.drawCursor(pixels, width, height, left, top);

        std::lock_guard guard(s.lock);
        if (s.stopped) return;
        const std::optional<FrameSize> out =
            OutputSize(width, height, s.boxWidth, s.boxHeight, !s.scalerBroken);
        if (!out) continue;
        const uint32_t pitch = uint32_t(width) * 4;
        if (out->scaled) {
            const int srcW = width & ~1, srcH = height & ~1;
            s.scaler = sws_getCachedContext(s.scaler, srcW, srcH, AV_PIX_FMT_BGRA, out->width,
                                            out->height, AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR, nullptr,
                                            nullptr, nullptr);
            if (!s.scaler) {
                s.scalerBroken = true;
            } else {
                s.scaled.resize(size_t(out->width) * out->height * 4);
                const uint8_t* src[4] = {pixels, nullptr, nullptr, nullptr};
                const int srcStride[4] = {int(pitch), 0, 0, 0};
                uint8_t* dst[4] = {s.scaled.data(), nullptr, nullptr, nullptr};
                const int dstStride[4] = {out->width * 4, 0, 0, 0};
                sws_scale(s.scaler, src, srcStride, 0, srcH, dst, dstStride);
                s.onFrame(s.scaled.data(), uint32_t(out->width) * 4, out->width, out->height);
                s.poolWidth = width;
                s.poolHeight = height;
                continue;
            }
        }
        const std::optional<FrameSize> cropped =
            OutputSize(width, height, s.boxWidth, s.boxHeight, false);
        s.onFrame(pixels, pitch, cropped->width, cropped->height);
        s.poolWidth = width;
        s.poolHeight = height;
    }
}

}  // namespace zendrel
