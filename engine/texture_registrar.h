#pragma once

#include <QImage>
#include <QObject>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace zendrel {

// One frame handed to the engine: RGBA, 4 bytes a pixel, rows top to bottom
// and back to back. The engine calls releaseCallback(releaseContext) once it
// has copied the pixels.
struct PixelBuffer {
    const uint8_t* buffer = nullptr;
    size_t width = 0;
    size_t height = 0;
    void (*releaseCallback)(void* releaseContext) = nullptr;
    void* releaseContext = nullptr;
};

// A texture whose frames the engine pulls: the copy callback answers the
// current frame (or nullptr when there is none) for a wished-for size, which
// it may ignore.
class PixelBufferTexture {
public:
    using CopyBufferCallback = std::function<const PixelBuffer*(size_t width, size_t height)>;

    explicit PixelBufferTexture(CopyBufferCallback copy) : _copy(std::move(copy)) {}
    const PixelBuffer* copyPixelBuffer(size_t width, size_t height) const {
        return _copy ? _copy(width, height) : nullptr;
    }

private:
    CopyBufferCallback _copy;
};

// The host's side of textures.
class TextureRegistrar {
public:
    virtual ~TextureRegistrar() = default;
    // Answers the new texture's id, never 0; negative when refused. The texture
    // is not owned: it must live until its unregistration has completed.
    virtual int64_t registerTexture(PixelBufferTexture* texture) = 0;
    // Tells the engine that the texture has a new frame. May be called from any
    // thread. False, and nothing happens, for a texture that is not (or no
    // longer) registered, and once the engine is gone.
    virtual bool markTextureFrameAvailable(int64_t textureId) = 0;
    // The completion runs on a later turn of the event loop, once the engine no
    // longer reads the texture; also for an id it does not know.
    virtual void unregisterTexture(int64_t textureId, std::function<void()> completion) = 0;
};

// The client's side of textures.
class TextureAccess {
public:
    virtual ~TextureAccess() = default;
    // A copy of the texture's current frame; a null image when the texture is
    // unknown or has no frame.
    virtual QImage copyFrame(int64_t textureId, QSize wanted) = 0;
    // onFrame runs on the UI thread after each new frame of the texture, until
    // unsubscribed or the texture is unregistered. Answers a token, never 0.
    virtual quint64 subscribe(int64_t textureId, std::function<void()> onFrame) = 0;
    virtual void unsubscribe(quint64 token) = 0;
};

// The engine's one table of textures, serving both sides. UI thread, except
// markTextureFrameAvailable, which producers on other threads call through a
// registrar(): a table called straight from another thread must outlive the call.
class TextureTable final : public QObject, public TextureRegistrar, public TextureAccess {
public:
    TextureTable();
    // Runs the completions of unregistrations still under way: nothing reads
    // the textures any more.
    ~TextureTable() override;

    // A registrar over this table that may outlive it: once the table is gone
    // it refuses every texture, and a mark from any thread does nothing.
    std::unique_ptr<TextureRegistrar> registrar();

    int64_t registerTexture(PixelBufferTexture* texture) override;
    bool markTextureFrameAvailable(int64_t textureId) override;
    void unregisterTexture(int64_t textureId, std::function<void()> completion) override;

    QImage copyFrame(int64_t textureId, QSize wanted) override;
    quint64 subscribe(int64_t textureId, std::function<void()> onFrame) override;
    void unsubscribe(quint64 token) override;

private:
    // What marks from other threads may see, under its lock: whether the table
    // still exists and which ids are registered. Shared with the registrars.
    struct Gate;
    class Registrar;

    struct Subscription {
        int64_t textureId;
        std::function<void()> onFrame;
    };

    static bool markThrough(Gate& gate, int64_t textureId);
    void markOnUiThread(int64_t textureId);
    void dispatchFrames();
    void runCompletions();

    std::shared_ptr<Gate> _gate;
    int64_t _nextId = 1;
    quint64 _nextToken = 1;
    std::map<int64_t, PixelBufferTexture*> _textures;
    std::map<quint64, Subscription> _subscriptions;
    std::set<int64_t> _dirty;
    bool _dispatchQueued = false;
    std::vector<std::function<void()>> _completions;
    bool _completionsQueued = false;
};

}  // namespace zendrel
