/*
 * Blurs images on the CPU and paints blurred shapes such as shadows. paintBlurred draws the shape
 * into a transparent layer at device resolution, has gaussianBlur soften it, and draws the result
 * back at logical size. gaussianBlur builds one row of weights and runs it over the image twice,
 * first along rows, then along columns.
 */
#include "ui/kit/blur.h"

#include <QPaintDevice>
#include <QPainter>

#include <cmath>
#include <vector>

namespace zendrel {

namespace {

// Weights reach three sigma to each side, at least one pixel: sigma 2 gives radius 6 and 13
// weights. Sigma must be above 0, since it is a divisor.
std::vector<float> kernelOf(qreal sigma) {
    const int radius = std::max(1, int(std::ceil(sigma * 3)));
    std::vector<float> k(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const double v = std::exp(-(i * i) / (2 * sigma * sigma));
        k[size_t(i + radius)] = float(v);
        sum += v;
    }
    // Scaled to sum to 1, so evenly coloured areas keep their value.
    for (float& v : k) v = float(v / sum);
    return k;
}

// One pass along rows (horizontal) or columns; pixels outside count as transparent.
QImage pass(const QImage& src, const std::vector<float>& k, bool horizontal) {
    const int w = src.width();
    const int h = src.height();
    const int radius = int(k.size() / 2);
    QImage out(src.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            float a = 0, r = 0, g = 0, b = 0;
            for (int i = -radius; i <= radius; ++i) {
                const int sx = horizontal ? x + i : x;
                const int sy = horizontal ? y : y + i;
                // The skipped weight is not shared out among the others, so content touching the
                // border fades there.
                if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                const QRgb px = reinterpret_cast<const QRgb*>(src.constScanLine(sy))[sx];
                const float f = k[size_t(i + radius)];
                a += f * qAlpha(px);
                r += f * qRed(px);
                g += f * qGreen(px);
                b += f * qBlue(px);
            }
            const auto clamp = [](float v) { return std::clamp(int(std::lround(v)), 0, 255); };
            const int ca = clamp(a);
            // Premultiplied channels never exceed alpha.
            dst[x] =
                qRgba(std::min(clamp(r), ca), std::min(clamp(g), ca), std::min(clamp(b), ca), ca);
        }
    }
    return out;
}

}  // namespace

QImage gaussianBlur(const QImage& image, qreal sigma) {
    QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Written as a negation so that a NaN sigma also returns the image unblurred.
    if (!(sigma > 0) || src.isNull()) return src;
    const auto k = kernelOf(sigma);
    // Two passes equal the full square kernel but read far fewer pixels: 26 instead of 169 each at
    // sigma 2.
    QImage out = pass(pass(src, k, true), k, false);
    // pass() makes new images with ratio 1, so the ratio is put back.
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}

void paintBlurred(QPainter& p, const QRectF& bounds, qreal sigma, QPointF offset,
                  const std::function<void(QPainter&)>& shape) {
    if (bounds.isEmpty()) return;
    // Device pixels per logical pixel here: the screen's ratio times the painter's scale.
    const qreal ratio = (p.device() ? p.device()->devicePixelRatioF() : 1.0) *
                        std::max<qreal>(1e-3, std::hypot(p.transform().m11(), p.transform().m12()));
    const qreal margin = std::ceil(std::max<qreal>(0, sigma) * 3) + 1;
    const QRectF area = bounds.adjusted(-margin, -margin, margin, margin);
    QImage layer(QSize(int(std::ceil(area.width() * ratio)), int(std::ceil(area.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        // This painter ends with the block, before the layer is blurred.
        QPainter lp(&layer);
        lp.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        lp.scale(ratio, ratio);
        // Moves the corner of the widened area to the layer's origin; with sigma 4 the margin is
        // 13, so bounds starting at 10 begin at pixel 26 when ratio is 2.
        lp.translate(-area.topLeft());
        shape(lp);
    }
    // The layer is in device pixels, so sigma is scaled as well: 4 becomes 8 at ratio 2.
    QImage blurred = gaussianBlur(layer, sigma * ratio);
    blurred.setDevicePixelRatio(ratio);
    p.drawImage(area.topLeft() + offset, blurred);
}

}  // namespace zendrel
