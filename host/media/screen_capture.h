#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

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

struct SourceExtent {
    int32_t width = 1920, height = 1080;
};
// A listed screen's own size; anything else gets the largest monitor's.
SourceExtent SourceSize(const QString& id, const std::vector<MonitorEntry>& monitors);
SourceExtent SourceSize(const QString& id);
// The process that shows a window source (its _NET_WM_PID), 0 for a screen,
// a bad identifier, a window that is gone or one that doesn't say.
uint32_t SourceProcessId(const QString& id);

}  // namespace zendrel
