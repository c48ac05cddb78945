/*
 * Paints small images off screen with QPainter and hands them out as tightly packed RGBA rows. The
 * overlay takes its size from the number of peers, then paints those that fit one below the other:
 * disc, avatar or initial, name. The badge is a disc holding a number, or a smaller bare one. Both
 * are painted as premultiplied ARGB32 and converted at the end, the overlay staying premultiplied
 * while the badge becomes straight alpha. Nothing is kept between calls, and the clipboard bitmap
 * goes its own way, decoded by the DIB reader and encoded again as PNG.
 */
#include "desktop/pictures.h"

#include "desktop/dib_reader.h"
#include "ui/kit/blur.h"
#include "ui/kit/theme.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace zendrel {

namespace {

constexpr int overlayWidth = 220;
constexpr int overlayMaxHeight = 420;
constexpr int rowTop = 8;
constexpr int rowStep = 26;

// Segoe UI where it exists; the app's own face stands in elsewhere.
QFont _uiFont(qreal size, int weight) {
    QStringList families{QStringLiteral("Segoe UI")};
    families += outfitFamilies;
    return faceFont(families, size, weight);
}

// The first character (not half a surrogate pair) of the trimmed name, upper-cased.
QString _initial(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("?");
    // One UTF-16 unit of an emoji would be half a character, so a high surrogate takes the unit
    // after it along, if there is one.
    const int n = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
    return trimmed.left(n).toUpper();
}

void _disc(QPainter& p, QPointF centre, qreal radius, QRgb colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(colour));
    p.drawEllipse(centre, radius, radius);
}

void _drawRow(QPainter& p, const OverlayPeer& peer, qreal top) {
    const QPointF centre(19, top + 12);
    // Speaking wins over muted for the ring: a peer with both flags glows green, though its avatar
    // is still dimmed to 0.55 below.
    if (peer.speaking) {
        paintBlurred(p, QRectF(centre.x() - 15, centre.y() - 15, 30, 30), 3.5, {},
                     [&](QPainter& g) { _disc(g, centre, 15, 0xD93DFFA0); });
        _disc(p, centre, 13, 0xFF3DFFA0);
    } else {
        _disc(p, centre, 13, peer.muted ? 0xD9E85A5A : 0x8C000000);
    }

    const QRectF square(centre.x() - 11, centre.y() - 11, 22, 22);
    // Clip and opacity last until the restore; without it they would cut and dim the name and
    // carry over into the next row.
    p.save();
    QPainterPath clip;
    clip.addEllipse(square);
    p.setClipPath(clip);
    p.setOpacity(peer.muted ? 0.55 : 1.0);
    if (peer.avatar && !peer.avatar->isNull()) {
        // Cover the square: the shorter side fills it, the overflow is cut.
        const QSizeF size = peer.avatar->size();
        // A 44 x 88 avatar gives max(0.5, 0.25) = 0.5, so it is drawn 22 x 44 and loses 11 at the
        // top and at the bottom.
        const qreal cover =
            std::max(square.width() / size.width(), square.height() / size.height());
        const QSizeF drawn = size * cover;
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(centre.x() - drawn.width() / 2, centre.y() - drawn.height() / 2,
                           drawn.width(), drawn.height()),
                    *peer.avatar);
    } else {
        _disc(p, centre, 11, qRgb(22, 36, 28));
        p.setFont(_uiFont(10, 600));
        p.setPen(QColor::fromRgba(0xFF9FC4AE));
        p.drawText(square, Qt::AlignCenter, _initial(peer.name));
    }
    p.restore();

    const QString name = peer.name.isEmpty() ? QStringLiteral("Unknown") : peer.name;
    const QFont font = _uiFont(12, QFont::Normal);
    const QFontMetricsF metrics(font);
    const QString shown = metrics.elidedText(name, Qt::ElideRight, 180);
    const qreal lineHeight = 12 * 1.3;
    const QRectF box(37, centre.y() - lineHeight / 2, 180, lineHeight);
    auto text = [&](QPainter& g, QRgb colour) {
        g.setFont(font);
        g.setPen(QColor::fromRgba(colour));
        g.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, shown);
    };
    // Both blurred shadows go down before the sharp text, which they would otherwise darken.
    const QRectF spread = box.adjusted(-2, -2, 2, 2);
    paintBlurred(p, spread, sigmaForBlurRadius(2), QPointF(0, 1),
                 [&](QPainter& g) { text(g, 0xF2000000); });
    paintBlurred(p, spread, sigmaForBlurRadius(6), QPointF(0, 0),
                 [&](QPainter& g) { text(g, 0xD9000000); });
    text(p, peer.speaking ? 0xFFEAFFF4 : peer.muted ? 0xFF7D8F85 : 0xFFB9CABF);
}

// Copies row by row, leaving out any padding after a scan line. The image must have four bytes per
// pixel, or the row length is wrong.
QByteArray _bytes(const QImage& image) {
    QByteArray out;
    const int rowBytes = image.width() * 4;
    out.reserve(qsizetype(rowBytes) * image.height());
    for (int y = 0; y < image.height(); ++y) {
        out.append(reinterpret_cast<const char*>(image.constScanLine(y)), rowBytes);
    }
    return out;
}

void _ringed(QPainter& p, QPointF centre, qreal radius) {
    p.setBrush(QColor::fromRgba(0xFFE85A5A));
    p.setPen(Qt::NoPen);
    p.drawEllipse(centre, radius, radius);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgba(0xE6020805), 2));
    p.drawEllipse(centre, radius, radius);
}

}  // namespace

QSize overlaySize(int rows) {
    // Three rows give 16 + 78 = 94; 15 give 406, and from 16 rows (432) on the cap of 420 holds.
    return QSize(overlayWidth, std::min(16 + rowStep * std::max(rows, 0), overlayMaxHeight));
}

HostPicture drawOverlay(const QList<OverlayPeer>& peers, double scale) {
    const QSize logical = overlaySize(int(std::min<qsizetype>(peers.size(), 1000)));
    // Rounded up so that a fractional scale keeps its last pixels: a height of 42 at 1.25 is 52.5,
    // so 53.
    const int width = int(std::ceil(logical.width() * scale));
    const int height = int(std::ceil(logical.height() * scale));
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter has its own block so that it has finished before the image is converted.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.scale(scale, scale);
        for (qsizetype i = 0; i < peers.size(); ++i) {
            const qreal top = rowTop + rowStep * qreal(i);
            // Only whole rows are drawn. Index 14 starts at 372 and ends at 396; index 15 would
            // end at 422, past 420, so at most 15 peers show.
            if (top + 24 > logical.height()) break;
            _drawRow(p, peers[i], top);
        }
    }
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    return {_bytes(rgba), width, height};
}

std::optional<QByteArray> drawBadge(qint64 count, bool flag) {
    // A count of 1 or more wins over the flag; the flag matters only below that, where it gives
    // the small disc.
    if (count < 1 && !flag) return std::nullopt;
    QImage image(badgeSide, badgeSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        if (count >= 1) {
            _ringed(p, QPointF(16, 16), 14);
            const QString text = count < 100 ? QString::number(count) : QStringLiteral("99+");
            const QFont font = _uiFont(text.size() < 3 ? 17 : 13, QFont::Bold);
            const QFontMetricsF metrics(font);
            const qreal w = metrics.horizontalAdvance(text);
            const qreal h = metrics.height();
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(QRectF(16 - w / 2, 16 - h / 2 + 1, w, h), Qt::AlignCenter, text);
        } else {
            // With half the pen's width this spans 16 to 32 both ways, the lower right quarter of
            // the badge.
            _ringed(p, QPointF(24, 24), 7);
        }
    }
    return _bytes(image.convertToFormat(QImage::Format_RGBA8888));
}

std::optional<QByteArray> pngFromDib(const QByteArray& dib) {
    const std::optional<QImage> image = readDib(dib);
    if (!image) return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image->save(&buffer, "PNG")) return std::nullopt;
    return png;
}

}  // namespace zendrel
