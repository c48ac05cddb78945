#include "call_media.h"

#include "share_sources.h"
#include "shared_buffer.h"
#include "shell/host_text.h"
#include "video_sink.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <unistd.h>

#include <charconv>
#include <string>
#include <vector>

namespace zendrel {

namespace {

std::vector<std::string_view> tokens(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                                     c == '\v' || c == '\f'; };
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// A decimal integer with an optional sign that fits T; nothing else.
template <typename T>
bool readNumber(std::string_view token, T& out) {
    if (!token.empty() && token.front() == '+') {
        token.remove_prefix(1);
        if (!token.empty() && (token.front() == '+' || token.front() == '-')) return false;
    }
    if (token.empty()) return false;
    if constexpr (std::is_unsigned_v<T>) {
        if (token.front() == '-') return false;
    }
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), out);
    return error == std::errc() && end == token.data() + token.size();
}

QString logEvent(const char* level, const std::string& text) {
    return QStringLiteral("{\"ev\":\"log\",\"level\":\"%1\",\"text\":\"%2\"}")
        .arg(QLatin1String(level), QString::fromStdString(JsonEscape(text)));
}

}  // namespace

bool FrameFits(int width, int height, uint64_t slotSize) {
    if (width <= 0 || height <= 0) return false;
    return uint64_t(width) * uint64_t(height) <= slotSize / 4;
}

std::optional<ControlLine> ParseControlLine(std::string_view text) {
    const std::vector<std::string_view> t = tokens(text);
    if (t.empty()) return std::nullopt;
    ControlLine line;
    if (t[0] == "#buf") {
        line.kind = ControlLine::Buffer;
        if (t.size() < 3 || !readNumber(t[1], line.key) || !readNumber(t[2], line.size))
            return std::nullopt;
        return line;
    }
    if (t[0] == "#f") {
        line.kind = ControlLine::Frame;
        if (t.size() < 6 || !readNumber(t[1], line.key) || !readNumber(t[2], line.gen) ||
            !readNumber(t[3], line.slot) || !readNumber(t[4], line.width) ||
            !readNumber(t[5], line.height))
            return std::nullopt;
        return line;
    }
    if (t[0] == "#mic") {
        if (t.size() < 2) return std::nullopt;
        if (t[1] == "off") {
            line.kind = ControlLine::MicOff;
            return line;
        }
        if (t.size() < 5) return std::nullopt;
        line.kind = ControlLine::MicStart;
        line.mode = QString::fromUtf8(t[1].data(), qsizetype(t[1].size()));
        line.communications = t[2] == "1";
        line.capture = PercentDecode(t[3]);
        line.render = PercentDecode(t[4]);
        return line;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------

UiQueue::UiQueue() : _target(new QObject) {}

UiQueue::~UiQueue() {
    Drain();
}

bool UiQueue::Post(std::function<void()> task) {
    std::lock_guard<std::mutex> hold(_lock);
    if (!_target) return false;
    return QMetaObject::invokeMethod(_target, std::move(task), Qt::QueuedConnection);
}

void UiQueue::Drain() {
    QObject* target;
    {
        std::lock_guard<std::mutex> hold(_lock);
        target = std::exchange(_target, nullptr);
    }
    if (!target) return;
    // The queued calls die with their receiver, unrun.
    QCoreApplication::removePostedEvents(target);
    delete target;
}

// ---------------------------------------------------------------------------

CallMediaBridge::CallMediaBridge(TextureRegistrar* textures,
                                 std::function<void(const QString& event)> events)
    : _textures(textures), _events(std::move(events)) {}

CallMediaBridge::~CallMediaBridge() {
    StopSpeakerMode();
    StopShare();
    for (auto& [id, entry] : _videos) {
        entry.sink->Unregister();
        dropBuffer(entry);
    }
    _videos.clear();
    // A listing that ends after this has its answer dropped with the queue.
    _queue.Drain();
    if (_listing.joinable()) _listing.join();
    _events = nullptr;
}

void CallMediaBridge::dropBuffer(VideoEntry& entry) {
    if (entry.buffer) entry.buffer->Close();
    entry.buffer.reset();
    entry.memory = nullptr;
    entry.slot = 0;
}

void CallMediaBridge::AttachHost(CallHost* host) {
    if (host == _host) return;
    StopSpeakerMode();
    StopShare();
    // The buffers belong to the page that goes; the textures keep their last frame.
    for (auto& [id, entry] : _videos) dropBuffer(entry);
    _host = host;
}

void CallMediaBridge::HandleControlLine(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const std::optional<ControlLine> line =
        ParseControlLine(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (!line) return;
    switch (line->kind) {
    case ControlLine::Buffer:
        makeVideoBuffer(line->key, line->size);
        break;
    case ControlLine::Frame:
        takeFrame(*line);
        break;
    case ControlLine::MicOff:
        StopSpeakerMode();
        break;
    case ControlLine::MicStart:
        StartSpeakerMode(line->mode, line->communications, line->capture, line->render);
        break;
    }
}

void CallMediaBridge::makeVideoBuffer(int64_t key, uint64_t size) {
    const auto found = _videos.find(key);
    if (found == _videos.end()) return;
    if (!_host || size < 1 || size > kMaxVideoSlot) return;
    std::shared_ptr<SharedBuffer> buffer = _host->CreateSharedBuffer(VideoBufferSize(size));
    if (!buffer) return;
    VideoEntry& entry = found->second;
    dropBuffer(entry);
    entry.buffer = buffer;
    entry.memory = buffer->Data();
    entry.slot = size;
    entry.generation += 1;
    _host->PostSharedBuffer(buffer,
                            QStringLiteral("{\"kind\":\"video\",\"key\":%1,\"gen\":%2,\"slot\":%3}")
                                .arg(key)
                                .arg(entry.generation)
                                .arg(size));
}

void CallMediaBridge::takeFrame(const ControlLine& line) {
    const auto found = _videos.find(line.key);
    if (found == _videos.end()) return;
    VideoEntry& entry = found->second;
    if (line.gen != entry.generation || !entry.memory || (line.slot != 0 && line.slot != 1))
        return;
    if (FrameFits(line.width, line.height, entry.slot)) {
        const bool resized = entry.sink->SetFrame(entry.memory + SlotOffset(line.slot, entry.slot),
                                                  line.width, line.height);
        if (resized || line.width != entry.lastWidth || line.height != entry.lastHeight) {
            entry.lastWidth = line.width;
            entry.lastHeight = line.height;
            if (_events) {
                _events(QStringLiteral("{\"ev\":\"videoSize\",\"key\":%1,\"w\":%2,\"h\":%3}")
                            .arg(line.key)
                            .arg(line.width)
                            .arg(line.height));
            }
        }
    }
    // The slot is the page's again, also when nothing could be taken from it.
    entry.buffer->ExchangeWord(line.slot, 0);
}

int64_t CallMediaBridge::OpenVideo() {
    if (!_textures) return -1;
    std::shared_ptr<VideoSink> sink = VideoSink::Make(_textures);
    const int64_t id = sink->Register();
    if (id < 0) return -1;
    VideoEntry& entry = _videos[id];
    dropBuffer(entry);
    entry = VideoEntry();
    entry.sink = std::move(sink);
    return id;
}

void CallMediaBridge::CloseVideo(int64_t id) {
    const auto found = _videos.find(id);
    if (found == _videos.end()) return;
    found->second.sink->Unregister();
    dropBuffer(found->second);
    _videos.erase(found);
}

std::optional<CallMediaBridge::VideoState> CallMediaBridge::video(int64_t id) const {
    const auto found = _videos.find(id);
    if (found == _videos.end()) return std::nullopt;
    const VideoEntry& e = found->second;
    return VideoState{bool(e.buffer), e.slot, e.generation, e.lastWidth, e.lastHeight, e.buffer};
}

QString CallMediaBridge::StartShare(const QString&, bool, int, int) {
    StopShare();
    if (!_host || !_host->Loaded()) return QStringLiteral("the call isn't running");
    return QStringLiteral("sharing a screen isn't available on this system yet");
}

void CallMediaBridge::StopShare() {
    _shareGeneration.fetch_add(1);
}

void CallMediaBridge::StartSourceListing(std::function<void(const QVariantList& sources)> answer) {
    // One listing at a time: a new request waits for the one before to end.
    if (_listing.joinable()) _listing.join();
    const auto ownPid = uint32_t(getpid());
    _listing = std::thread([this, ownPid, answer = std::move(answer)]() mutable {
        auto sources = std::make_shared<std::vector<ShareSourceInfo>>(
            ListShareSources(kThumbnailWidth, kThumbnailHeight, ownPid));
        _queue.Post([sources, answer = std::move(answer)] {
            answer(ShareSourcesAnswer(*sources));
        });
    });
}

void CallMediaBridge::StartSpeakerMode(const QString&, bool, const QString&, const QString&) {
    StopSpeakerMode();
    const int32_t gen = _micGeneration.fetch_add(1) + 1;
    if (!_host) return;
    // No echo-cancelled microphone on this system yet: the page keeps its own.
    const std::string why = "the echo-cancelled microphone isn't available on this system yet";
    _host->Post(QStringLiteral("#nomic %1 fail %2")
                    .arg(gen)
                    .arg(QString::fromStdString(PercentEncode(why))));
    if (_events) _events(logEvent("warn", "Speaker mode didn't start: " + why));
}

void CallMediaBridge::StopSpeakerMode() {
    _micGeneration.fetch_add(1);
}

}  // namespace zendrel
