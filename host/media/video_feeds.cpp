#include "video_feeds.h"

#include "shared_buffer.h"
#include "video_sink.h"

#include <charconv>
#include <type_traits>

namespace zendrel {

namespace {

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

}  // namespace

bool FrameFits(int width, int height, uint64_t slotSize) {
    if (width <= 0 || height <= 0) return false;
    return uint64_t(width) * uint64_t(height) <= slotSize / 4;
}

std::vector<std::string_view> LineTokens(std::string_view line, size_t most) {
    std::vector<std::string_view> out;
    size_t i = 0;
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (i < line.size() && out.size() < most) {
        while (i < line.size() && blank(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

std::optional<VideoLine> ParseVideoLine(std::string_view text) {
    // "#f" and its five fields at most.
    const std::vector<std::string_view> t = LineTokens(text, 6);
    if (t.empty()) return std::nullopt;
    VideoLine line;
    if (t[0] == "#buf") {
        if (t.size() < 3 || !readNumber(t[1], line.key) || !readNumber(t[2], line.size))
            return std::nullopt;
        return line;
    }
    if (t[0] == "#f") {
        line.frame = true;
        if (t.size() < 6 || !readNumber(t[1], line.key) || !readNumber(t[2], line.gen) ||
            !readNumber(t[3], line.slot) || !readNumber(t[4], line.width) ||
            !readNumber(t[5], line.height))
            return std::nullopt;
        return line;
    }
    return std::nullopt;
}

VideoFeeds::VideoFeeds(TextureRegistrar* textures, std::function<void(int64_t, int, int)> sized)
    : _textures(textures), _sized(std::move(sized)) {}

VideoFeeds::~VideoFeeds() {
    for (auto& [id, entry] : _videos) {
        entry.sink->Unregister();
        dropBuffer(entry);
    }
}

void VideoFeeds::dropBuffer(Entry& entry) {
    if (entry.buffer) entry.buffer->Close();
    entry.buffer.reset();
    entry.memory = nullptr;
    entry.slot = 0;
}

int64_t VideoFeeds::Open() {
    if (!_textures) return -1;
    std::shared_ptr<VideoSink> sink = VideoSink::Make(_textures);
    const int64_t id = sink->Register();
    if (id < 0) return -1;
    Entry& entry = _videos[id];
    dropBuffer(entry);
    entry = Entry();
    entry.sink = std::move(sink);
    return id;
}

void VideoFeeds::Close(int64_t id) {
    const auto found = _videos.find(id);
    if (found == _videos.end()) return;
    found->second.sink->Unregister();
    dropBuffer(found->second);
    _videos.erase(found);
}

void VideoFeeds::MakeBuffer(int64_t key, uint64_t size, const Page* page) {
    const auto found = _videos.find(key);
    if (found == _videos.end()) return;
    if (!page || size < 1 || size > kMaxVideoSlot) return;
    std::shared_ptr<SharedBuffer> buffer = page->make(VideoBufferSize(size));
    if (!buffer) return;
    Entry& entry = found->second;
    dropBuffer(entry);
    entry.buffer = buffer;
    entry.memory = buffer->Data();
    entry.slot = size;
    entry.generation += 1;
    page->hand(buffer, QStringLiteral("{\"kind\":\"video\",\"key\":%1,\"gen\":%2,\"slot\":%3}")
                           .arg(key)
                           .arg(entry.generation)
                           .arg(size));
}

void VideoFeeds::TakeFrame(const VideoLine& line) {
    const auto found = _videos.find(line.key);
    if (found == _videos.end()) return;
    Entry& entry = found->second;
    if (line.gen != entry.generation || !entry.memory || (line.slot != 0 && line.slot != 1)) return;
    if (FrameFits(line.width, line.height, entry.slot)) {
        const bool resized = entry.sink->SetFrame(entry.memory + SlotOffset(line.slot, entry.slot),
                                                  line.width, line.height);
        if (resized || line.width != entry.lastWidth || line.height != entry.lastHeight) {
            entry.lastWidth = line.width;
            entry.lastHeight = line.height;
            if (_sized) _sized(line.key, line.width, line.height);
        }
    }
    // The slot is the page's again, also when nothing could be taken from it.
    entry.buffer->ExchangeWord(line.slot, 0);
}

void VideoFeeds::DropBuffers() {
    for (auto& [id, entry] : _videos) dropBuffer(entry);
}

std::optional<VideoFeeds::State> VideoFeeds::state(int64_t id) const {
    const auto found = _videos.find(id);
    if (found == _videos.end()) return std::nullopt;
    const Entry& e = found->second;
    return State{bool(e.buffer), e.slot, e.generation, e.lastWidth, e.lastHeight, e.buffer};
}

}  // namespace zendrel
