#pragma once

#include "media/screen_capture.h"
#include "shell/host_parts.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace zendrel {

class SharedBuffer;
class VideoSink;

// Buffer layouts shared with the call page: a 64-byte header of 32-bit
// words, then the data.
inline constexpr uint64_t kBufferHeader = 64;
inline constexpr uint64_t kMaxVideoSlot = 100663296;  // 96 MiB
inline constexpr uint32_t kRingFrames = 48000;
// The box of a share source's thumbnail.
inline constexpr int kThumbnailWidth = 320;
inline constexpr int kThumbnailHeight = 180;
inline constexpr uint64_t kMicBufferSize = kBufferHeader + uint64_t(kRingFrames) * 4;    // 192064
inline constexpr uint64_t kSoundBufferSize = kBufferHeader + uint64_t(kRingFrames) * 8;  // 384064
// Video (S: the slot the page asked for) and screen (L = w x h x 4): two slots.
constexpr uint64_t VideoBufferSize(uint64_t slot) {
    return kBufferHeader + 2 * slot;
}
constexpr uint64_t ScreenSlotSize(int width, int height) {
    return uint64_t(uint32_t(width)) * uint64_t(uint32_t(height)) * 4;
}
// Where slot 0 or 1 of a two-slot buffer begins.
constexpr uint64_t SlotOffset(int slot, uint64_t slotSize) {
    return kBufferHeader + uint64_t(slot) * slotSize;
}
// Whether a frame of w x h RGBA pixels fits a slot, without overflow.
bool FrameFits(int width, int height, uint64_t slotSize);
// The frames or samples of a ring that lie between two running totals, which
// wrap at 2^32.
constexpr uint32_t RingUnread(uint32_t toldTotal, uint32_t newTotal) {
    return newTotal - toldTotal;
}
// Where sample (or frame) number n of a ring lies.
constexpr uint32_t RingIndex(uint32_t n) {
    return n % kRingFrames;
}

// One "#" line of the page, read: the first token chooses the kind, numbers
// are decimal with an optional sign and must fit their type, and tokens after
// the last field are ignored. Anything else is no line at all.
struct ControlLine {
    enum Kind { Buffer, Frame, MicOff, MicStart } kind = Buffer;
    int64_t key = 0;
    uint64_t size = 0;                                 // "#buf"
    int32_t gen = 0, slot = 0, width = 0, height = 0;  // "#f"
    QString mode;                                      // "#mic"
    bool communications = false;
    QString capture, render;
};
std::optional<ControlLine> ParseControlLine(std::string_view line);

// Tasks for the UI thread from any thread, run in order; those not yet run
// when the queue goes (or is drained) are dropped unrun.
class UiQueue {
public:
    UiQueue();
    ~UiQueue();
    // False, and the task is dropped, once the queue is drained.
    bool Post(std::function<void()> task);
    // Drops every task not yet run; later posts are dropped too. UI thread.
    void Drain();

private:
    std::mutex _lock;
    QObject* _target;
};

// The largest part of a share source (sw x sh) that a share of at most
// `height` lines sends (0 or less: the source's own height), its width at
// most four times that.
struct ShareFrame {
    int width = 0, height = 0;
};
ShareFrame ShareFrameSize(int sourceWidth, int sourceHeight, int height);

// The microphone of speaker mode as the bridge drives it: the echo-cancelled
// microphone in the program, a stand-in in tests. Start answers later on the
// UI thread (the empty text once it runs); no callback and no answer comes
// after Stop has returned.
class SpeakerMic {
public:
    using Samples = std::function<void(const float* samples, uint32_t count)>;
    using Failure = std::function<void(const QString& failure)>;
    virtual ~SpeakerMic() = default;
    virtual void Start(const QString& captureName, const QString& renderName, bool communications,
                       Samples onSamples, Failure onLost, Failure answered) = 0;
    virtual void Stop() = 0;
};

class AudioDeviceReader;
class Clock;
class LoopbackAudio;

// The host's side of the call page's media: video textures fed from the
// page's buffers, the page's control lines, speaker mode's microphone, the
// share of a screen or window with its sound, and the list of share sources
// (made on a thread of its own). Capture threads write into the buffers and
// post a task; the task publishes the bytes and tells the page, on the UI
// thread, unless the run it belongs to has ended.
class CallMediaBridge final : public CallMedia, public FrameSink {
public:
    using MicMaker = std::function<std::unique_ptr<SpeakerMic>(Clock& clock)>;

    // Without a clock the bridge keeps a real one; without a microphone
    // maker speaker mode never starts.
    CallMediaBridge(TextureRegistrar* textures, std::function<void(const QString& event)> events,
                    Clock* clock = nullptr, MicMaker mic = {});
    ~CallMediaBridge() override;

    void AttachHost(CallHost* host) override;
    void HandleControlLine(const QString& line) override;
    int64_t OpenVideo() override;
    void CloseVideo(int64_t id) override;
    QString StartShare(const QString& sourceId, bool audio, int height, int fps) override;
    void StopShare() override;
    void StartSourceListing(std::function<void(const QVariantList& sources)> answer) override;
    bool ShareHasSound() const override { return _screenSound; }

    void StartSpeakerMode(const QString& mode, bool communications, const QString& capture,
                          const QString& render);
    void StopSpeakerMode();

    CallHost* host() const { return _host; }
    int32_t micGeneration() const { return _micGeneration.load(); }
    int32_t shareGeneration() const { return _shareGeneration.load(); }
    // For tests: a video entry's state.
    struct VideoState {
        bool buffered = false;
        uint64_t slot = 0;
        int32_t generation = 0;
        int lastWidth = 0, lastHeight = 0;
        std::shared_ptr<SharedBuffer> buffer;
    };
    std::optional<VideoState> video(int64_t id) const;
    // For tests: the buffers now held.
    std::shared_ptr<SharedBuffer> screenBuffer() const { return _screenBuffer; }
    std::shared_ptr<SharedBuffer> soundBuffer() const { return _soundBuffer; }
    std::shared_ptr<SharedBuffer> micBuffer() const { return _micBuffer; }

    // The capture callbacks, as the capture threads call them. The screen's
    // slots are the places its capture scales into.
    void onMicSamples(const float* samples, uint32_t count);
    void onSoundFrames(const float* samples, uint32_t frames);
    std::optional<Place> FreePlace(int width, int height) override;
    void Filled(int slot, int width, int height, const RowSpans& changed) override;

private:
    struct VideoEntry {
        std::shared_ptr<VideoSink> sink;
        std::shared_ptr<SharedBuffer> buffer;
        uint8_t* memory = nullptr;
        uint64_t slot = 0;
        int32_t generation = 0;
        int lastWidth = 0, lastHeight = 0;
    };
    void makeVideoBuffer(int64_t key, uint64_t size);
    void takeFrame(const ControlLine& line);
    static void dropBuffer(VideoEntry& entry);
    void startMic(int32_t gen, const QString& capture, const QString& render, bool communications);
    void dropMicBuffer();
    void dropSoundBuffer();
    void startSound(int32_t gen, const QString& sourceId);
    void event(const QString& text);

    TextureRegistrar* _textures;
    std::function<void(const QString&)> _events;
    std::unique_ptr<Clock> _ownClock;
    Clock* _clock;
    CallHost* _host = nullptr;
    std::map<int64_t, VideoEntry> _videos;
    std::thread _listing;

    // The share. The capture threads read the memory and sizes without a
    // lock: they are set before a capture starts and cleared after it stopped.
    std::unique_ptr<ScreenCapture> _capture;
    std::unique_ptr<LoopbackAudio> _loopback;
    bool _screenSound = false;
    std::atomic<int32_t> _shareGeneration{0};
    std::shared_ptr<SharedBuffer> _screenBuffer;
    uint8_t* _screenMemory = nullptr;
    uint64_t _screenSlot = 0;
    std::shared_ptr<SharedBuffer> _soundBuffer;
    uint8_t* _soundMemory = nullptr;
    uint32_t _soundRing = 0;
    uint32_t _soundTotal = 0;  // the loopback thread's
    uint32_t _soundTold = 0;   // the loopback thread's
    uint32_t _soundSent = 0;   // published to the page, UI thread

    // Speaker mode.
    MicMaker _makeMic;
    std::unique_ptr<SpeakerMic> _mic;
    std::unique_ptr<AudioDeviceReader> _devices;
    std::atomic<int32_t> _micGeneration{0};
    std::shared_ptr<SharedBuffer> _micBuffer;
    uint8_t* _micMemory = nullptr;
    uint32_t _micRing = 0;
    uint32_t _micTotal = 0;  // the microphone thread's
    uint32_t _micSent = 0;   // UI thread

    UiQueue _queue;
};

}  // namespace zendrel
