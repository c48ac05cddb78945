#pragma once

#include "caption.h"
#include "data/clock.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "host_parts.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

namespace zendrel {

class DropTarget;
class Toasts;
class TrayIcon;
class TextureRegistrar;
class Win32Window;

inline constexpr char kVersionText[] = "0.2.68+28";
inline constexpr int kPendingEventLimit = 200;
inline constexpr qint64 kQuitWaitMs = 3000;
inline constexpr qint64 kCaptureWaitMs = 15000;
// How long after a call page loads or closes the heap is trimmed.
inline constexpr qint64 kTrimAfterCallMs = 5000;

// Readers of a call's arguments: a key is looked up in the arguments map
// (arguments that are not a map have no keys); a missing or mistyped value
// reads as none, false, 0 or the empty text. No reader fails.
std::optional<QVariant> FindArgument(const QVariant& arguments, const QString& key);
// True only for a boolean true.
bool ReadBoolArgument(const QVariant& arguments, const QString& key);
// A 32- or 64-bit integer; anything else (a double too) reads as 0.
int64_t ReadIntArgument(const QVariant& arguments, const QString& key);
// ReadIntArgument cut to its low 32 bits, for the arguments given as 32-bit.
int32_t ReadInt32Argument(const QVariant& arguments, const QString& key);
QString ReadStringArgument(const QVariant& arguments, const QString& key);
std::optional<QByteArray> ReadBytesArgument(const QVariant& arguments, const QString& key);
std::optional<QList<qint32>> ReadInt32ListArgument(const QVariant& arguments, const QString& key);

// The caption layout of "titleBar": "fromRight" when it holds 32-bit
// integers, else "buttons" from the left, else none; four integers a
// rectangle, a shorter group at the end ignored.
TitleBarLayout ReadTitleBarArguments(const QVariant& arguments);

// The name of a key for "captureKey": the mouse buttons by their own names,
// else the system's name, else "Key <code>".
QString KeyDisplayName(int code, const QString& systemName);

// The primary screen's scale: device pixels per logical pixel, 1.0 without a screen.
double OverlayScale();

// What the host needs beyond the messenger and its window.
struct HostShellSetup {
    // Timers of the quit and of a key capture; the real clock when none.
    Clock* clock = nullptr;
    // Notifications and the launcher count.
    QDBusConnection sessionBus = QDBusConnection(QStringLiteral("zendrel-no-bus"));
    // The login manager's sleep signal.
    QDBusConnection systemBus = QDBusConnection(QStringLiteral("zendrel-no-bus"));
    // The data folder beside the program (assets, call page).
    QString dataPath;
    // The client-drawn caption, when the window has one.
    ClientCaption* caption = nullptr;
    HostParts parts;
};

// The host's end of "zendrel/native": answers every method of the client,
// queues the host's events for it (fetched with "pending" after each
// "wake"), follows the main window (state, closing, showing) and runs the
// quit handshake. Owns the tray icon, the notifications and the host's
// other facilities.
class HostShell : public QObject {
    Q_OBJECT
public:
    HostShell(BinaryMessenger& messenger, Win32Window* window, TextureRegistrar* textures,
              HostShellSetup setup);
    ~HostShell() override;

    // Queues an event (the newest 200 are kept) and wakes the client.
    void PostEvent(const QString& name, const QVariant& value = {});
    const QVariantList& pendingEvents() const { return _pending; }

    // Asks the client to quit (the first time only); it has 3000 ms.
    void RequestQuit();
    // Ends the program: the window is destroyed on the next turn of the
    // event loop, so that whoever called (a channel call, a timer) returns first.
    void FinalQuit();
    void ShowMainWindow();
    // A later copy of the program was started.
    void HandleShowMessage();
    // The computer woke from sleep.
    void HandleResume();
    // A watched key or button went down or up.
    void ReportInput(int code, bool down, uint32_t info);
    // Ends a key capture; code 0 (time-out) and 27 (Escape) answer none.
    void FinishKeyCapture(int code, uint32_t info);

    QVariantMap StatusMap() const;

    bool closeToTray() const { return _closeToTray; }
    bool quitting() const { return _quitting; }
    // The call window, from the first "callOpen" until "callClose".
    CallHost* callHost() const { return _callHost.get(); }
    bool capturing() const { return _capturing; }
    int pushToTalkKey() const { return _pttKey; }
    bool pushToTalkHeld() const { return _pttHeld; }
    TrayIcon* tray() const { return _tray.get(); }
    Toasts* toasts() const { return _toasts.get(); }
    const QString& balloonTarget() const { return _balloonTarget; }
    const QString& badgeDescription() const { return _badgeDescription; }
    DropTarget* dropTarget() const { return _dropTarget.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void onPrepareForSleep(bool starting);

private:
    void DispatchMethod(const MethodCall& call, std::unique_ptr<MethodResult> result);
    void Notify(const QString& title, const QString& body, const QString& target, const QString& id,
                std::unique_ptr<MethodResult> result);
    void SetBadge(int count, const std::optional<QByteArray>& rgba, int size);
    void Flash();
    void SetPushToTalk(int code);
    void CaptureKey(std::unique_ptr<MethodResult> result);
    void UpdateInputHooks();
    void ShowOverlay(const std::optional<QByteArray>& rgba, int width, int height);
    void HideOverlay();
    void PlaySound(const QByteArray& wav, bool loop);
    void StopSound();
    QVariantMap ReadClipboard() const;
    void CallOpen(std::unique_ptr<MethodResult> result);
    void CallClose();
    void TrimHeapLater();
    void ShareSources(std::unique_ptr<MethodResult> result);
    void SendWindowEvent();
    void WindowStateMaybeChanged();
    void ActiveMaybeChanged();
    bool HandleClose();
    // Runs fn with the window on a later turn of the event loop, as a
    // message posted to it would.
    template <typename Fn>
    void postToWindow(Fn fn);

    QPointer<Win32Window> _window;
    std::unique_ptr<RealClock> _ownClock;
    Clock* _clock = nullptr;
    QDBusConnection _sessionBus;
    QDBusConnection _systemBus;
    QString _dataPath;
    QPointer<ClientCaption> _caption;
    HostParts _parts;

    std::unique_ptr<CallMedia> _callMedia;
    std::unique_ptr<MethodChannel> _channel;
    QVariantList _pending;
    bool _closeToTray = true;
    bool _quitting = false;
    bool _lastMaximized = false;
    bool _lastActive = true;
    std::unique_ptr<TrayIcon> _tray;
    QIcon _programIcon;
    QString _balloonTarget;
    std::unique_ptr<Toasts> _toasts;
    QString _badgeDescription;
    std::unique_ptr<OverlayWindow> _overlay;
    std::unique_ptr<CallHost> _callHost;
    QByteArray _sound;
    std::unique_ptr<SoundPlayer> _soundPlayer;
    std::unique_ptr<InputHooks> _hooks;
    std::unique_ptr<MethodResult> _captureAnswer;
    int _pttKey = 0;
    bool _pttHeld = false;
    bool _capturing = false;
    // The key a capture just took, until its release is seen: that press
    // chose the key and never talks, even when the key is armed under it.
    int _captured = 0;
    std::unique_ptr<Timer> _quitTimer;
    std::unique_ptr<Timer> _trimTimer;
    std::unique_ptr<Timer> _captureTimer;
    std::unique_ptr<DropTarget> _dropTarget;
};

}  // namespace zendrel
