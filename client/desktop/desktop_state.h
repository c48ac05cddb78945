#pragma once

// The client's desktop-only state: the desktop settings with their stored
// forms, what the host reports about its window, the push-to-talk key, and
// keeping the host in line with the application state (badge, ringing, tray,
// push-to-talk, overlay, notice and report notifications), plus the host's
// events. Host calls are sent only when what they would send has changed.

#include "desktop/desktop_settings.h"
#include "desktop/pasted_files.h"
#include "desktop/updater.h"
#include "native/desktop_shell.h"
#include "voice/call_page_controls.h"
#include "voice/voice_engine.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace zendrel {

class AppState;
class TalkKeyFilter;
class Timer;

// One row of the overlay's roster.
struct OverlayEntry {
    CallPeer peer;
    bool speaking = false;
    bool muted = false;
};

class DesktopState : public QObject {
    Q_OBJECT

public:
    // shell may be null (no host); without an updater one that stays off is used.
    DesktopState(AppState& state, WindowsShell* shell, Updater* updater = nullptr,
                 QObject* parent = nullptr);
    ~DesktopState() override;

    AppState& state;
    WindowsShell* const shell;
    Updater& updater;

    // ---- Settings and window facts (before load: these values) --------------
    bool customFrame = true;
    bool closeToTray = true;
    bool overlayEnabled = false;
    bool useCommsDevice = true;
    bool cleanMic = true;
    QString speakerMode = QStringLiteral("auto");
    StreamQuality streamQuality = StreamQuality::p720f30;
    bool pushToTalk = false;
    PttKey pttKey = defaultPttKey();
    double zoom = 1.0;
    QString title = QStringLiteral("Zendrel");
    bool preview = true;
    std::optional<QString> halfUpdatedVersion;
    bool capturingKey = false;
    // A settings page a notification asked to open.
    std::optional<QString> pendingPage;
    // What a call-page engine connects with.
    CallPageChoices callPageChoices;
    // The sound server's default devices as the host last named them.
    AudioEndpoints systemDevices;

    // The stored settings, the host's status, then the updater; runs alongside boot.
    QCoro::Task<> load();

    // Asks the host which devices the sound server uses by default; kept in
    // systemDevices. Without a host, nothing changes.
    QCoro::Task<> readSystemDevices();

    QCoro::Task<> setCloseToTray(bool on);
    void setOverlayEnabled(bool on);
    void setUseCommsDevice(bool on);
    QCoro::Task<> setCleanMic(bool on);
    // Ignores anything but "auto", "on" and "off".
    QCoro::Task<> setSpeakerMode(QString mode);
    void setStreamQuality(StreamQuality quality);
    QCoro::Task<> setPushToTalk(bool on);
    void setZoom(double zoom);
    // Answers whether a new key was chosen.
    QCoro::Task<bool> choosePttKey();
    // The ping, whatever the alert rules say.
    void testSound();
    // The device id "Automatic" means for the engine and kind; none when unknown.
    QCoro::Task<std::optional<QString>> autoDeviceFor(VoiceEngine& engine, QString kind);

    // ---- Sync with the host ------------------------------------------------
    void _sync();
    // The application state's alert: at most one ping per half second, none while ringing.
    void _alert(const QString& kind);
    QList<OverlayEntry> overlayRoster() const;
    QCoro::Task<> drawOverlayNow();
    QCoro::Task<> _onNews(QString name, QVariant args);
    // The client's part of quitting: leave the call (at most 1.5 s), install, tell the host.
    QCoro::Task<> quit();
    QCoro::Task<> restartToUpdate();

    // ---- Files to send ------------------------------------------------------
    // A paste's files: the clipboard's copied files, else (when it holds no
    // text) its picture as a PNG; none otherwise. Failures reach the caller.
    QCoro::Task<QList<FileToSend>> pastedFiles();
    // The files at the paths (see filesAt); a file too big is told through the
    // application state's information texts. Failures reach the caller.
    QCoro::Task<QList<FileToSend>> readFiles(QStringList paths);

    // Ends the timers, the subscription and the hooks; also done on destruction.
    void dispose();

    // What the sync last sent (read by tests and the settings).
    int lastPttKeySent() const { return _lastPtt; }
    // The key or button the program's own controls do not get now; 0 for none.
    int talkKeyKeptFromControls() const;
    // Whether every key and side button is kept from them for a choice of key.
    bool choosingKeyFromControls() const;
    bool overlayTimerRunning() const { return bool(_overlayTimer); }

    static constexpr qint64 overlayTickMs = 250;
    static constexpr qint64 pingGapMs = 500;
    static constexpr qint64 quitLeaveMs = 1500;
    static constexpr qint64 avatarTimeoutMs = 15000;
    static constexpr int noticeBodyMax = 140;

Q_SIGNALS:
    void changed();
    // Files dropped on the window, for the open conversation.
    void dropped(const QStringList& paths);

private:
    QCoro::Task<std::optional<QString>> _readPref(QString name);
    void _storePref(const QString& name, const QString& value);
    QCoro::Task<> _askFrame();
    void _syncBadge();
    void _syncRing();
    void _syncTray();
    void _syncPtt();
    // Arms the host's key watcher with the key (0: none).
    QCoro::Task<> _armPtt(int key);
    void _syncOverlay();
    void _syncWatchers();
    QCoro::Task<> _noticeToast();
    std::optional<QString> _avatarUrlOf(const CallPeer& peer) const;
    QCoro::Task<> _loadAvatar(QString url);
    void _notify(const QString& id, const QString& title, const QString& body,
                 const QString& target);
    bool _hasListenerForDrops() const;

    std::unique_ptr<Updater> _ownUpdater;
    Subscription _news;
    bool _disposed = false;

    QString _lastBadgeKey;
    qint64 _lastBadgeCount = 0;
    std::optional<QString> _ringingRoom;
    // Clock::monotonicMs of the last ping; none before the first.
    std::optional<qint64> _lastPing;
    QString _lastTray;
    int _lastPtt = 0;
    std::optional<qint64> _noticeMark;
    std::optional<qint64> _reportMark;
    std::unique_ptr<Timer> _overlayTimer;
    QString _overlayKey;
    bool _drawing = false;
    std::optional<double> _overlayScale;
    // By absolute avatar URL; none while loading or after a failure.
    QHash<QString, std::optional<QImage>> _avatars;
    QNetworkAccessManager* _http = nullptr;
    // Armed and disarmed with the host's watcher.
    TalkKeyFilter* _talkFilter = nullptr;
};

// Whether the system keeps a default device for calls apart from its
// ordinary default, which the call page lists as "communications". The sound
// server here keeps one default for everything, so "Automatic" is that
// device whatever the communications setting says.
inline constexpr bool kSeparateCommsDevice = false;

// The id of the "Automatic" entry of a device menu.
QString automaticDeviceId(const DesktopState* desktop, const QString& kind);
// The sound server's name for its default device of a kind ("audioinput" or
// "audiooutput"), as the host last told it; none without one.
std::optional<QString> systemDeviceName(const DesktopState* desktop, const QString& kind);

}  // namespace zendrel
