#pragma once

#include "engine/texture_registrar.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zendrel {

// One call video texture: the frame the engine copies and the one the next
// frame goes into, under a lock that the engine holds from its copy to its
// release. Always owned through a shared pointer; an unregistration keeps the
// sink alive until the engine has let go of the texture.
class VideoSink {
public:
    static std::shared_ptr<VideoSink> Make(TextureRegistrar* registrar);
    ~VideoSink();
    VideoSink(const VideoSink&) = delete;
    VideoSink& operator=(const VideoSink&) = delete;

    // Registers once; the id, negative when refused or without a registrar.
    int64_t Register();
    // Copies one RGBA frame (w x h x 4 bytes); true when its size differs
    // from the frame before. False, and nothing changes, for an empty frame.
    bool SetFrame(const uint8_t* pixels, int width, int height);
    // Unregisters once; the id is -1 afterwards.
    void Unregister();

    int64_t textureId() const { return _textureId; }

private:
    explicit VideoSink(TextureRegistrar* registrar) : _registrar(registrar) {}
    const PixelBuffer* copy();
    static void release(void* sink);

    std::weak_ptr<VideoSink> _self;
    TextureRegistrar* _registrar;
    std::unique_ptr<PixelBufferTexture> _texture;
    int64_t _textureId = -1;
    std::mutex _lock;
    std::vector<uint8_t> _front;
    std::vector<uint8_t> _back;
    int _width = 0;
    int _height = 0;
    PixelBuffer _descriptor;
};

}  // namespace zendrel
