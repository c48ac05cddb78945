#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace zendrel {

class SharedBuffer;
class TextureRegistrar;
class VideoSink;

// Buffer layouts shared with a page: a 64-byte header of 32-bit words, then
// the data.
inline constexpr uint64_t kBufferHeader = 64;
inline constexpr uint64_t kMaxVideoSlot = 100663296;  // 96 MiB
// Video (S: the slot the page asked for): two slots.
constexpr uint64_t VideoBufferSize(uint64_t slot) {
    return kBufferHeader + 2 * slot;
}
// Where slot 0 or 1 of a two-slot buffer begins.
constexpr uint64_t SlotOffset(int slot, uint64_t slotSize) {
    return kBufferHeader + uint64_t(slot) * slotSize;
}
// Whether a frame of w x h RGBA pixels fits a slot, without overflow.
bool FrameFits(int width, int height, uint64_t slotSize);

// The first `most` tokens of a page's line, split at white space; the rest
// of the line is not looked at.
std::vector<std::string_view> LineTokens(std::string_view line, size_t most);

// A page's "#buf <key> <size>" (frame false) or "#f <key> <gen> <slot> <w>
// <h>" (frame true); tokens after the last field are ignored. Any other line
// is none.
struct VideoLine {
    bool frame = false;
    int64_t key = 0;
    uint64_t size = 0;
    int32_t gen = 0, slot = 0, width = 0, height = 0;
};
std::optional<VideoLine> ParseVideoLine(std::string_view line);

// The videos that a page feeds into textures: one texture per open video,
// the page's two frame slots in a buffer it asks for ("#buf"), each frame
// taken from its slot on "#f" (the slot is the page's again afterwards).
// UI thread.
class VideoFeeds {
public:
    // How the page gets buffers: made, then handed over with their JSON.
    struct Page {
        std::function<std::shared_ptr<SharedBuffer>(uint64_t size)> make;
        std::function<void(const std::shared_ptr<SharedBuffer>& buffer, const QString& json)> hand;
    };
    // sized: a video's frames have a new size (the first frame counts).
    VideoFeeds(TextureRegistrar* textures, std::function<void(int64_t key, int w, int h)> sized);
    // Unregisters every texture.
    ~VideoFeeds();
    VideoFeeds(const VideoFeeds&) = delete;
    VideoFeeds& operator=(const VideoFeeds&) = delete;

    // A texture id, or -1 when none can be made.
    int64_t Open();
    // Ids that are not open are ignored.
    void Close(int64_t id);
    // "#buf": a new buffer for the video, with the next generation; ignored
    // without a page, for a video that is not open or a size out of range.
    void MakeBuffer(int64_t key, uint64_t size, const Page* page);
    // "#f": ignored unless it names the video's buffer of now.
    void TakeFrame(const VideoLine& line);
    // The page went: its buffers go; the textures keep their last frame.
    void DropBuffers();

    struct State {
        bool buffered = false;
        uint64_t slot = 0;
        int32_t generation = 0;
        int lastWidth = 0, lastHeight = 0;
        std::shared_ptr<SharedBuffer> buffer;
    };
    std::optional<State> state(int64_t id) const;

private:
    struct Entry {
        std::shared_ptr<VideoSink> sink;
        std::shared_ptr<SharedBuffer> buffer;
        uint8_t* memory = nullptr;
        uint64_t slot = 0;
        int32_t generation = 0;
        int lastWidth = 0, lastHeight = 0;
    };
    static void dropBuffer(Entry& entry);

    TextureRegistrar* _textures;
    std::function<void(int64_t, int, int)> _sized;
    std::map<int64_t, Entry> _videos;
};

}  // namespace zendrel
