#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <vector>

namespace zendrel {

// One screen or window offered for sharing.
struct ShareSourceInfo {
    QString id;
    QString name;  // already UTF-8 checked
    bool screen = false;
    QByteArray thumbnail;  // a 24-bit BMP file, empty when no picture could be made
};

// What the filter needs to know of one top-level client window.
struct WindowFacts {
    bool viewable = false;
    bool minimised = false;      // _NET_WM_STATE_HIDDEN or an iconic WM_STATE
    bool owned = false;          // WM_TRANSIENT_FOR names another window
    bool tool = false;           // a utility, toolbar, menu, splash... or kept off the taskbar
    uint32_t pid = 0;            // _NET_WM_PID, 0 when not given
    QByteArray title;            // as the window gives it
    bool desktopOrDock = false;  // the desktop and panels
    int width = 0, height = 0;
};
bool IsShareableWindow(const WindowFacts& window, uint32_t ownPid);

// "Your screen" for a lone monitor; else "Screen <place>", " (main)" for the primary.
QString MonitorName(int place, int count, bool primary);

// Top-down 32-bit BGRA pixels without row gaps as a bottom-up 24-bit BMP file.
QByteArray EncodeBmp24(const uint8_t* pixels, int width, int height);
// The part `rect` of a picture shrunk (never enlarged) into the box, as BMP
// bytes; empty when nothing can be made.
QByteArray ScaleThumbnail(const QImage& source, const QRect& rect, int boxWidth, int boxHeight);
// A window's own content, covered parts included, into the box; empty when
// the window can't be read.
QByteArray WindowThumbnail(uint64_t window, int boxWidth, int boxHeight);

// Monitors, then shareable windows front to back. Opens its own connection to
// the display named by DISPLAY, so it may run on any thread; leaves out the
// windows of process `ownPid`.
std::vector<ShareSourceInfo> ListShareSources(int boxWidth, int boxHeight, uint32_t ownPid);
// The channel's answer: one map per source, "thumbnail" only when there is one.
QVariantList ShareSourcesAnswer(const std::vector<ShareSourceInfo>& sources);

}  // namespace zendrel
