#pragma once

// The call engine that runs the call in the host's call page: JSON commands
// go to the page with "callPost", the page's texts come back as "call" events.

#include "data/clock.h"
#include "native/desktop_shell.h"
#include "voice/call_page_controls.h"
#include "voice/voice_engine.h"

#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QSize>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

class QPainter;
class QImage;

namespace zendrel {

class TextureAccess;

// What every call-page engine of one shell shares: the choices each connect
// carries (the desktop state keeps them), the textures the video views paint,
// and how many engines need the call window, so that the last one to go
// closes it.
struct CallPageShared {
    // None: the page's defaults (clean microphone on, speaker mode "auto").
    const CallPageChoices* choices = nullptr;
    // None: views keep their watches but paint nothing.
    TextureAccess* textures = nullptr;
    int users = 0;
};

// One open call video texture and what the page was asked to feed into it.
struct CallVideoWatch {
    qint64 textureId = 0;
    QString identity;
    QString kind;
    int w = 0;
    int h = 0;
    bool closed = false;
    // Pixel size of the frames, once the host reported one.
    std::optional<QSize> frameSize;
    std::function<void()> onFrameSize;
};

class WebViewVoiceEngine : public VoiceEngine, public CallPageControls {
    Q_OBJECT

public:
    static constexpr int defaultTimeoutMs = 20000;

    WebViewVoiceEngine(WindowsShell& shell, Clock& clock,
                       std::shared_ptr<CallPageShared> shared = {});
    ~WebViewVoiceEngine() override;

    QCoro::Task<QList<MediaOption>> devices(QString kind) override;
    QCoro::Task<> prepareDevices(std::optional<QString> camera, std::optional<QString> mic,
                                 std::optional<QString> output) override;
    QCoro::Task<> connect(QString url, QString token) override;
    QCoro::Task<bool> setMic(bool on) override;
    QCoro::Task<> setSpeakerphone(bool on) override;
    void setVolume(const QString& identity, double gain) override;
    void setScreenVolume(const QString& identity, double gain) override;
    bool micOn() const override { return _micLive; }
    bool cameraOn() const override { return _cameraLive; }
    bool sharing() const override { return _sharing; }
    QCoro::Task<bool> setCamera(bool on) override;
    QCoro::Task<> flipCamera() override;
    QCoro::Task<bool> useDevice(MediaOption option) override;
    QCoro::Task<QList<ShareSource>> shareSources() override;
    QCoro::Task<> shareScreen(QString sourceId, bool audio, int fps,
                              std::optional<int> height) override;
    QCoro::Task<> stopScreenShare() override;
    QSet<QString> speaking() const override;
    QHash<QString, double> levels() const override;
    std::unique_ptr<QWidget> video(const QString& identity, const QString& kind) override;
    QCoro::Task<> disconnect() override;
    void dispose() override;

    QCoro::Task<> setCleanMic(bool on) override;
    QCoro::Task<> setSpeakerMode(QString mode) override;

    bool joined() const { return _joined; }
    // The share carries its sound: the page said so, and has not taken it back.
    bool sharingSound() const { return _sharing && _shareSound; }
    // A shown size in pixels as the page is asked for it: rounded up to steps
    // of 64, held between 64 and 4096; none for a size that asks for nothing.
    static std::optional<QSize> watchSize(double pixelWidth, double pixelHeight);

    // For the video views: opens a watch (none when the host has no texture).
    QCoro::Task<std::shared_ptr<CallVideoWatch>> openWatch(QString identity, QString kind);
    // Sizes the watch for a shown area in pixels; tells the page when it changed.
    void sizeWatch(CallVideoWatch& watch, double pixelWidth, double pixelHeight);
    // Closes the watch once; works after the engine is gone too.
    static void closeWatch(QPointer<WebViewVoiceEngine> engine, QPointer<WindowsShell> shell,
                           CallVideoWatch& watch);
    WindowsShell& shell() { return _shell; }
    const CallPageShared& shared() const { return *_shared; }

private:
    struct _Slot {
        std::optional<QJsonObject> answer;
        std::exception_ptr failure;
        std::coroutine_handle<> waiter;
        std::unique_ptr<Timer> timer;
        bool done = false;
    };
    struct _SlotAwaiter {
        // Not owning: the coroutine holds the slot (a temporary awaiter owning
        // it would be destroyed twice by g++ 12).
        _Slot* slot;
        bool await_ready() const noexcept { return slot->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { slot->waiter = h; }
        void await_resume() const noexcept {}
    };
    static void _finish(const std::shared_ptr<_Slot>& slot);

    // Posts the command and waits for its answer; fails with the page's
    // error, a time-out or "closed".
    QCoro::Task<QJsonObject> _ask(QJsonObject command, int timeoutMs = defaultTimeoutMs);
    void _tell(const QJsonObject& command);
    void _onPageMessage(const QString& text);
    void _applyState(const QJsonObject& event);
    void _endCall();
    void _changed();
    void _tellPictureStopped();
    void _tellWatch(const CallVideoWatch& watch);
    // The engine no longer needs the call window; the last one closes it.
    void _release();

    WindowsShell& _shell;
    QPointer<WindowsShell> _shellAlive;
    Clock& _clock;
    std::shared_ptr<CallPageShared> _shared;
    Subscription _subscription;
    qint64 _counter = 0;
    bool _joined = false;
    bool _micLive = false;
    bool _cameraLive = false;
    bool _sharing = false;
    bool _shareSound = false;
    // The host said the share's picture stopped, and whether the owner heard.
    bool _pictureStopped = false;
    bool _pictureStoppedTold = false;
    bool _disposed = false;
    bool _released = false;
    // A join is under way: a crash of the page fails it at once.
    bool _joining = false;
    bool _joinLost = false;
    qint64 _joinId = 0;
    QHash<qint64, std::shared_ptr<_Slot>> _pending;
    QHash<qint64, std::shared_ptr<CallVideoWatch>> _watches;
    QHash<QString, double> _levels;
    QSet<QString> _speaking;
    std::optional<QString> _micDevice;
    std::optional<QString> _outputDevice;
    std::optional<QString> _cameraDevice;
};

// Paints a video frame (shown as frameSize) into an area of that size from
// its top left corner: filling it and cropped (cover) or whole with bars,
// flipped left to right when mirrored.
void paintVideoFrame(QPainter& painter, QSize area, const QImage& frame, QSizeF frameSize,
                     bool cover, bool mirrored);

// The engine factory of the program: a call-page engine over the shell while
// the host answers; none when it does not (the fallback is used then). The
// host is asked once, at once; until it has answered, engines are made.
VoiceEngineFactory callPageEngineFactory(WindowsShell* shell, Clock& clock,
                                         std::shared_ptr<CallPageShared> shared);

}  // namespace zendrel
