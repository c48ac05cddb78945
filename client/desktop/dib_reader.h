#pragma once

// The device-independent bitmap as the clipboard holds it (an information
// header, maybe colour masks, then the pixels). It comes from another program,
// so every size and offset is checked before a byte is read.

#include <QByteArray>
#include <QImage>

#include <optional>

namespace zendrel {

// Larger bitmaps are refused rather than allocated.
constexpr qint64 dibMaxSide = 16384;
constexpr qint64 dibMaxPixels = qint64(64) * 1024 * 1024;

// The bitmap as straight RGBA (QImage::Format_RGBA8888), or none when it is
// not an uncompressed 24- or 32-bit bitmap whose header and pixels fit the
// data. A 32-bit bitmap whose alphas are all 0 comes out opaque.
std::optional<QImage> readDib(const QByteArray& data);

}  // namespace zendrel
