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
