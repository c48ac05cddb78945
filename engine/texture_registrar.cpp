#include "texture_registrar.h"

#include <QThread>

#include <mutex>

#include <limits>

namespace zendrel {

struct TextureTable::Gate {
    std::mutex lock;
    TextureTable* table = nullptr;  // none once the table is gone
    std::set<int64_t> live;
};

class TextureTable::Registrar final : public TextureRegistrar {
public:
    explicit Registrar(std::shared_ptr<Gate> gate) : _gate(std::move(gate)) {}

    int64_t registerTexture(PixelBufferTexture* texture) override {
        // The UI thread, where the table also goes: it cannot vanish meanwhile.
        TextureTable* const table = tableNow();
        return table ? table->registerTexture(texture) : -1;
    }
    bool markTextureFrameAvailable(int64_t textureId) override {
        return markThrough(*_gate, textureId);
    }
    void unregisterTexture(int64_t textureId, std::function<void()> completion) override {
        if (TextureTable* const table = tableNow()) {
            table->unregisterTexture(textureId, std::move(completion));
        } else if (completion) {
            completion();  // no engine, nothing reads the texture
        }
    }

private:
    std::shared_ptr<Gate> _gate;

    TextureTable* tableNow() {
        std::lock_guard<std::mutex> guard(_gate->lock);
        return _gate->table;
    }
};

TextureTable::TextureTable() : _gate(std::make_shared<Gate>()) {
    _gate->table = this;
}

TextureTable::~TextureTable() {
    {
        // From here on no other thread reaches the table.
        std::lock_guard<std::mutex> guard(_gate->lock);
        _gate->table = nullptr;
        _gate->live.clear();
    }
    _subscriptions.clear();
    runCompletions();
}

std::unique_ptr<TextureRegistrar> TextureTable::registrar() {
    return std::make_unique<Registrar>(_gate);
}

int64_t TextureTable::registerTexture(PixelBufferTexture* texture) {
    if (!texture) return -1;
    const int64_t id = _nextId++;
    _textures.emplace(id, texture);
    std::lock_guard<std::mutex> guard(_gate->lock);
    _gate->live.insert(id);
    return id;
}

bool TextureTable::markTextureFrameAvailable(int64_t textureId) {
    return markThrough(*_gate, textureId);
}

bool TextureTable::markThrough(Gate& gate, int64_t textureId) {
    std::unique_lock<std::mutex> guard(gate.lock);
    TextureTable* const table = gate.table;
    if (!table || !gate.live.count(textureId)) return false;
    if (QThread::currentThread() == table->thread()) {
        // The table's own thread, the only one that deletes it.
        guard.unlock();
        table->markOnUiThread(textureId);
        return true;
    }
    // Posted while the lock keeps the table alive; a table gone before it
    // runs drops it.
    QMetaObject::invokeMethod(
        table, [table, textureId] { table->markOnUiThread(textureId); }, Qt::QueuedConnection);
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
    {
        std::lock_guard<std::mutex> guard(_gate->lock);
        _gate->live.erase(textureId);
    }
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
