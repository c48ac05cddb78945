#pragma once

// The few operations of a real-time media client that the client's own call
// engine needs: joining a room, its participants and their tracks, publishing
// the microphone, camera and a screen share, devices, and the statistics of
// the share's sender.

#include "native/share_source.h"
#include "voice/voice_engine.h"

#include <QJsonArray>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace zendrel {

// One published track of a participant. source: "microphone", "camera",
// "screen_share" or "screen_share_audio".
struct MediaPublication {
    QString source;
    bool audio = false;
    bool hasTrack = false;
    bool muted = false;
};

struct MediaParticipant {
    QString identity;
    QString name;
    bool local = false;
    bool micEnabled = false;
    bool cameraEnabled = false;
    bool screenEnabled = false;
    bool speaking = false;
    double audioLevel = 0;
    QList<MediaPublication> publications;
};

struct MicCapture {
    std::optional<QString> device;
    bool noiseSuppression = true;
    bool echoCancellation = true;
    bool autoGain = true;
    bool highPass = false;
    bool typingNoiseDetection = true;
    bool stopCaptureOnMute = true;
};

struct CameraCapture {
    bool front = true;
    std::optional<QString> device;
    int width = 1280;
    int height = 720;
    int fps = 30;
    int maxBitrate = 1700000;
};

struct ScreenCapture {
    QString sourceId;
    int fps = 30;
    bool audio = false;
    int bitrate = 8000000;
};

// What the room reports. participant is the identity concerned, when any.
struct MediaRoomEvent {
    enum class Kind {
        participantConnected,
        participantDisconnected,
        trackSubscribed,
        trackUnsubscribed,
        trackMuted,
        trackUnmuted,
        localTrackPublished,
        localTrackUnpublished,
        activeSpeakersChanged,
        disconnected,
    } kind;
    QString participant;
    QString participantName;
    // trackSubscribed: the track is a remote audio track.
    bool audio = false;
    // disconnected: "client", "duplicate" or another reason.
    QString reason;
};

// One room of the media client. Failures are exceptions with a text.
class MediaRoom {
public:
    virtual ~MediaRoom() = default;

    std::function<void(const MediaRoomEvent& event)> listener;

    virtual QCoro::Task<> connect(QString url, QString token) = 0;
    virtual QCoro::Task<> disconnect() = 0;
    // The local participant first (when there is one), then the remote ones.
    virtual QList<MediaParticipant> participants() const = 0;

    // Answer whether the microphone or camera is enabled afterwards.
    virtual QCoro::Task<bool> setMicrophone(bool on, std::optional<MicCapture> options) = 0;
    virtual QCoro::Task<bool> setCamera(bool on, std::optional<CameraCapture> options) = 0;
    virtual QCoro::Task<> switchCamera(bool front) = 0;
    virtual QCoro::Task<> switchActiveDevice(QString kind, QString id) = 0;
    virtual QCoro::Task<> setOutput(QString id) = 0;
    virtual QCoro::Task<QList<MediaOption>> devices(QString kind) = 0;
    // source: "microphone" or "screen_share_audio".
    virtual void setPlaybackVolume(const QString& identity, const QString& source, double gain) = 0;

    virtual QCoro::Task<QList<ShareSource>> shareSources() = 0;
    // Creates the share's tracks and publishes them; on failure nothing stays.
    virtual QCoro::Task<> publishScreen(ScreenCapture capture) = 0;
    virtual QCoro::Task<> stopScreenShare() = 0;
    // The share's sender statistics; none while it has no sender yet.
    virtual QCoro::Task<std::optional<QJsonArray>> screenSenderStats() = 0;
    // Sets the first encoding's scale-down factor; false without an encoding.
    virtual QCoro::Task<bool> scaleScreenDown(double factor) = 0;

    virtual std::unique_ptr<QWidget> videoView(const QString& identity, const QString& source,
                                               bool cover, bool mirrored) = 0;
};

using MediaRoomFactory = std::function<std::unique_ptr<MediaRoom>()>;

}  // namespace zendrel
