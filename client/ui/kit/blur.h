#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>

#include <functional>

class QPainter;

namespace zendrel {

// A Gaussian blur of the whole image (answered as premultiplied ARGB32); sigma
// is in the image's own pixels. The image should have room for the spread
// (about three sigma) around what it holds.
QImage gaussianBlur(const QImage& image, qreal sigma);

// The Gaussian's sigma for a shadow's blur radius: half of it, as web shadows
// have it.
inline qreal sigmaForBlurRadius(qreal radius) {
    return radius / 2;
}

// Paints what shape draws inside bounds (logical pixels of p), blurred with
// sigma (logical pixels) and moved by offset, at the painter's scale and pixel
// ratio, so shadows stay sharp on dense screens.
void paintBlurred(QPainter& p, const QRectF& bounds, qreal sigma, QPointF offset,
                  const std::function<void(QPainter&)>& shape);

}  // namespace zendrel
