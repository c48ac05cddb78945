#include "texture_view.h"

#include <QPainter>

namespace zendrel {

TextureView::TextureView(TextureAccess& textures, int64_t textureId, QWidget* parent)
    : QWidget(parent), _textures(textures), _textureId(textureId) {
    // Frames are only fetched when painting, so a hidden view costs nothing.
    _subscription = _textures.subscribe(_textureId, [this] {
        _stale = true;
        update();
    });
}

TextureView::~TextureView() {
    _textures.unsubscribe(_subscription);
}

QImage TextureView::frame() {
    if (_stale) {
        _stale = false;
        QImage next = _textures.copyFrame(_textureId, size() * devicePixelRatioF());
        if (!next.isNull()) _frame = std::move(next);
    }
    return _frame;
}

void TextureView::paintEvent(QPaintEvent*) {
    const QImage image = frame();
    if (image.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), image);
}

}  // namespace zendrel
