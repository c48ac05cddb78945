#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

namespace zendrel {

class TextureRegistrar;
class SharedBuffer;

// The host's facilities beyond the window, the tray and the notifications,
// each behind the small face that the channel's host end needs. A facility
// that the program does not have is left out, and its channel methods give
// the answer for a missing facility (never a pretended success).

// The hidden window with the call page. Made on the first "callOpen".
class CallHost {
public:
    using OpenAnswer = std::function<void(bool ok, const QString& failure)>;

    virtual ~CallHost() = default;
    // Opens the page or joins the opening under way; answer runs exactly once:
    // (true, "") once the page has loaded, (false, why) when it cannot.
    virtual void Open(OpenAnswer answer) = 0;
    // One text for the page; held back until the page has loaded.
    virtual void Post(const QString& text) = 0;
    virtual bool Loaded() const = 0;
    // Receives the page's "#" lines; an empty sink drops them.
    virtual void SetControlSink(std::function<void(const QString& line)> sink) = 0;
    // Told true when the page has loaded and false when it stops running
    // (its renderer died, or it went), so the media can let go of it.
    virtual void SetPageSink(std::function<void(bool running)>) {}
    // Memory shared with the loaded page; none before it has loaded.
    virtual std::shared_ptr<SharedBuffer> CreateSharedBuffer(uint64_t) { return nullptr; }
    // Hands a buffer to the page with its JSON; false when the page is not loaded.
    virtual bool PostSharedBuffer(const std::shared_ptr<SharedBuffer>&, const QString&) {
        return false;
    }
    // The page's browser process, below which its audio service runs; 0 when
    // not known.
    virtual uint32_t BrowserProcessId() const { return 0; }
};

// The call's native media: video textures, shares and the page's control lines.
class CallMedia {
public:
    virtual ~CallMedia() = default;
    // Binds the page (none unbinds it before the page goes).
    virtual void AttachHost(CallHost* host) = 0;
    virtual void HandleControlLine(const QString& line) = 0;
    // A texture id, or -1 when none can be made.
    virtual int64_t OpenVideo() = 0;
    // Ids that are not open are ignored.
    virtual void CloseVideo(int64_t id) = 0;
    // The empty text when the share started, else why not.
    virtual QString StartShare(const QString& sourceId, bool audio, int height, int fps) = 0;
    virtual void StopShare() = 0;
    // Lists the screens and windows away from the UI thread; answer runs later,
    // on the UI thread, with one map per source ("id", "name", "screen",
    // "thumbnail").
    virtual void StartSourceListing(std::function<void(const QVariantList& sources)> answer) = 0;
    // A share whose sound is captured runs now.
    virtual bool ShareHasSound() const = 0;
};

// The click-through picture over games.
class OverlayWindow {
public:
    virtual ~OverlayWindow() = default;
    // rgba: width x height pixels, premultiplied, checked by the caller.
    virtual void Show(const QByteArray& rgba, int width, int height) = 0;
    virtual void Hide() = 0;
};

// System-wide watching of keys and mouse buttons for push-to-talk.
class InputHooks {
public:
    // A watched key or button went down or up; info: scan code in bits 16 to
    // 23 and the extended flag in bit 24 (0 for mouse buttons).
    using Report = std::function<void(int code, bool down, uint32_t info)>;

    virtual ~InputHooks() = default;
    // Starts or stops watching the keyboard and the mouse buttons 4 to 6.
    virtual void Watch(bool keyboard, bool mouse) = 0;
    // The system's name for a key; empty when it has none.
    virtual QString KeyName(int code, uint32_t info) = 0;
    // Whether the key or mouse button of that code is held down now.
    virtual bool IsDown(int code) = 0;
};

// Playback of a WAV held in memory.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // The bytes stay valid until the next Stop. The empty text when the sound
    // plays, else why not (data it cannot read plays nothing).
    virtual QString Play(const QByteArray& wav, bool loop) = 0;
    virtual void Stop() = 0;
};

// How the host makes the facilities it has. Every one may be empty.
struct HostParts {
    std::function<std::unique_ptr<CallMedia>(TextureRegistrar* textures,
                                             std::function<void(const QString& event)> events)>
        callMedia;
    std::function<std::unique_ptr<CallHost>(const QString& pageFolder,
                                            const QString& userDataFolder,
                                            std::function<void(const QString& message)> messages)>
        callHost;
    std::function<std::unique_ptr<OverlayWindow>()> overlay;
    std::function<std::unique_ptr<InputHooks>(InputHooks::Report report)> inputHooks;
    std::function<std::unique_ptr<SoundPlayer>()> sound;
    // The default devices: "inputComms", "inputDefault", "outputComms",
    // "outputDefault", each {"id", "name"}. The sound server is asked off the
    // UI thread; answer runs on it later.
    std::function<void(std::function<void(const QVariantMap&)> answer)> audioEndpoints;
};

// The facilities this program has on the platform it runs on.
HostParts NativeParts();

}  // namespace zendrel
