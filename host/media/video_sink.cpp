#include "video_sink.h"

#include <cstring>

namespace zendrel {

std::shared_ptr<VideoSink> VideoSink::Make(TextureRegistrar* registrar) {
    std::shared_ptr<VideoSink> sink(new VideoSink(registrar));
    sink->_self = sink;
    return sink;
}

VideoSink::~VideoSink() = default;

int64_t VideoSink::Register() {
    if (!_registrar || _textureId >= 0) return _textureId;
    _texture = std::make_unique<PixelBufferTexture>([this](size_t, size_t) { return copy(); });
    _textureId = _registrar->registerTexture(_texture.get());
    return _textureId;
}

bool VideoSink::SetFrame(const uint8_t* pixels, int width, int height) {
    if (width < 1 || height < 1 || !pixels) return false;
    const size_t bytes = size_t(width) * size_t(height) * 4;
    bool changed;
    {
        std::lock_guard<std::mutex> hold(_lock);
        // resize never gives storage back, so a steady size costs no allocation.
        _back.resize(bytes);
        std::memcpy(_back.data(), pixels, bytes);
        _front.swap(_back);
        changed = width != _width || height != _height;
        _width = width;
        _height = height;
    }
    if (_registrar && _textureId >= 0) _registrar->markTextureFrameAvailable(_textureId);
    return changed;
}

// Answers with the lock held; release() lets it go once the engine has copied.
const PixelBuffer* VideoSink::copy() {
    _lock.lock();
    if (_front.empty() || _width <= 0 || _height <= 0) {
        _lock.unlock();
        return nullptr;
    }
    _descriptor.buffer = _front.data();
    _descriptor.width = size_t(_width);
    _descriptor.height = size_t(_height);
    _descriptor.releaseCallback = &VideoSink::release;
    _descriptor.releaseContext = this;
    return &_descriptor;
}

void VideoSink::release(void* sink) {
    static_cast<VideoSink*>(sink)->_lock.unlock();
}

void VideoSink::Unregister() {
    if (!_registrar || _textureId < 0) return;
    const int64_t id = _textureId;
    _textureId = -1;
    // The engine may still copy until it confirms; the completion keeps us.
    std::shared_ptr<VideoSink> keep = _self.lock();
    _registrar->unregisterTexture(id, [keep] {});
}

}  // namespace zendrel
