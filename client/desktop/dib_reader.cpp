/*
 * Turns a clipboard bitmap into a top-down RGBA image. The header fields are read as little-endian
 * and widened to 64 bits, then sides, format and total length are checked before the image is
 * allocated. Only after that are the rows copied, with blue and red swapped and the alpha settled
 * at the end.
 */
#include "desktop/dib_reader.h"

#include <QtEndian>

namespace zendrel {

std::optional<QImage> readDib(const QByteArray& data) {
    const qint64 size = data.size();
    if (size < 40) return std::nullopt;
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const qint64 headerSize = qFromLittleEndian<quint32>(bytes);
    const qint64 width = qFromLittleEndian<qint32>(bytes + 4);
    const qint64 height = qFromLittleEndian<qint32>(bytes + 8);
    const int bits = qFromLittleEndian<quint16>(bytes + 14);
    const qint32 compression = qFromLittleEndian<qint32>(bytes + 16);
    // The header must be at least the information header and lie within the data.
    if (headerSize < 40 || headerSize > size) return std::nullopt;
    // A negative height means the rows are stored from the top down.
    const qint64 rows = height < 0 ? -height : height;
    if (width <= 0 || rows < 1) return std::nullopt;
    if (width > dibMaxSide || rows > dibMaxSide || width * rows > dibMaxPixels) return std::nullopt;
    if (bits != 24 && bits != 32) return std::nullopt;
    if (compression != 0 && compression != 3) return std::nullopt;
    // Colour masks after a plain information header; skipped, not applied.
    const qint64 masks = compression == 3 && headerSize == 40 ? 12 : 0;
    // Rows are padded to 4 bytes: 3 pixels of 24 bits need 9 bytes and take 12.
    const qint64 rowLength = (width * bits + 31) / 32 * 4;
    const qint64 start = headerSize + masks;
    if (size < start + rowLength * rows) return std::nullopt;

    QImage image(int(width), int(rows), QImage::Format_RGBA8888);
    if (image.isNull()) return std::nullopt;
    const int step = bits / 8;
    bool anyAlpha = false;
    for (qint64 y = 0; y < rows; ++y) {
        // Of 10 rows stored bottom up, output row 0 comes from stored row 9.
        const qint64 source = height < 0 ? y : rows - 1 - y;
        const uchar* in = bytes + start + source * rowLength;
        uchar* out = image.scanLine(int(y));
        for (qint64 x = 0; x < width; ++x, in += step, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = bits == 32 ? in[3] : 255;
            anyAlpha = anyAlpha || out[3] != 0;
        }
    }
    // With all alphas 0 the picture would be invisible.
    if (!anyAlpha) {
        for (qint64 y = 0; y < rows; ++y) {
            uchar* out = image.scanLine(int(y));
            for (qint64 x = 0; x < width; ++x) out[x * 4 + 3] = 255;
        }
    }
    return image;
}

}  // namespace zendrel
