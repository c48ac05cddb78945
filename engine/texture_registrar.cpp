#include "texture_registrar.h"

#include <QThread>

#include <limits>

namespace zendrel {

TextureTable::TextureTable() = default;

TextureTable::~TextureTable() {
    _subscriptions.clear();
    runCompletions();
}

int64_t TextureTable::registerTexture(PixelBufferTexture* texture) {
    if (!texture) return -1;
    const int64_t id = _nextId++;
    _textures.emplace(id, texture);
    return id;
}

bool TextureTable::markTextureFrameAvailable(int64_t textureId) {
    if (QThread::currentThread() != thread()) {
        // Queued on the table itself: dropped if the table is gone by then.
        QMetaObject::invokeMethod(
            this, [this, textureId] { markOnUiThread(textureId); }, Qt::QueuedConnection);
        return textureId > 0;
    }
    if (!_textures.count(textureId)) return false;
    markOnUiThread(textureId);
    return true;
}

void TextureTable::markOnUiThread(int64_t textureId) {
    if (!_textures.count(textureId)) return;
    _dirty.insert(textureId);
    if (_dispatchQueued) return;
    // Many frames marked before the next turn make one notification.
    _dispatchQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { dispatchFrames(); }, Qt::QueuedConnection);
}

void TextureTable::dispatchFrames() {
    _dispatchQueued = false;
    const std::set<int64_t> dirty = std::move(_dirty);
    _dirty.clear();
    std::vector<quint64> due;
    for (const auto& [token, sub] : _subscriptions) {
        if (dirty.count(sub.textureId)) due.push_back(token);
    }
    for (quint64 token : due) {
        // A callback may unsubscribe others, or itself.
        auto it = _subscriptions.find(token);
        if (it == _subscriptions.end()) continue;
        const std::function<void()> onFrame = it->second.onFrame;
        if (onFrame) onFrame();
    }
}

void TextureTable::unregisterTexture(int64_t textureId, std::function<void()> completion) {
    _textures.erase(textureId);
    _dirty.erase(textureId);
    for (auto it = _subscriptions.begin(); it != _subscriptions.end();) {
        it = it->second.textureId == textureId ? _subscriptions.erase(it) : std::next(it);
    }
    if (!completion) return;
    _completions.push_back(std::move(completion));
    if (_completionsQueued) return;
    _completionsQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { runCompletions(); }, Qt::QueuedConnection);
}

void TextureTable::runCompletions() {
    _completionsQueued = false;
    std::vector<std::function<void()>> completions = std::move(_completions);
    _completions.clear();
    for (auto& completion : completions) completion();
}

QImage TextureTable::copyFrame(int64_t textureId, QSize wanted) {
    const auto it = _textures.find(textureId);
    if (it == _textures.end()) return QImage();
    const PixelBuffer* pixels = it->second->copyPixelBuffer(size_t(qMax(0, wanted.width())),
                                                            size_t(qMax(0, wanted.height())));
    if (!pixels) return QImage();
    QImage frame;
    constexpr size_t kMaxSide = 16384;  // a larger "frame" is a broken descriptor
    if (pixels->buffer && pixels->width > 0 && pixels->height > 0 && pixels->width <= kMaxSide &&
        pixels->height <= kMaxSide) {
        const int w = int(pixels->width);
        const int h = int(pixels->height);
        frame = QImage(pixels->buffer, w, h, qsizetype(w) * 4, QImage::Format_RGBA8888).copy();
    }
    if (pixels->releaseCallback) pixels->releaseCallback(pixels->releaseContext);
    return frame;
}

quint64 TextureTable::subscribe(int64_t textureId, std::function<void()> onFrame) {
    const quint64 token = _nextToken++;
    _subscriptions.emplace(token, Subscription{textureId, std::move(onFrame)});
    return token;
}

void TextureTable::unsubscribe(quint64 token) {
    _subscriptions.erase(token);
}

}  // namespace zendrel
