#pragma once

// The pictures the host shows but never draws itself: the in-game overlay of
// who is speaking and the taskbar badge. Both are drawn off screen here and
// sent as raw pixels. Also the clipboard's bitmap turned into a PNG.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <optional>

namespace zendrel {

// One row of the overlay.
struct OverlayPeer {
    QString name;
    std::optional<QImage> avatar;
    bool speaking = false;
    bool muted = false;
};

// RGBA bytes, rows from the top, and the size in pixels.
struct HostPicture {
    QByteArray rgba;
    int width = 0;
    int height = 0;
};

constexpr int badgeSide = 32;

// The overlay's logical size for n rows: 220 wide, 16 + 26 n high, at most 420.
QSize overlaySize(int rows);
// Premultiplied RGBA at scale (the primary screen's DPI / 96).
HostPicture drawOverlay(const QList<OverlayPeer>& peers, double scale);
// 32 x 32 straight RGBA; none when there is nothing to show.
std::optional<QByteArray> drawBadge(qint64 count, bool flag);
// PNG bytes of a clipboard bitmap; none when it cannot be read.
std::optional<QByteArray> pngFromDib(const QByteArray& dib);

}  // namespace zendrel
