#pragma once

// The call engine that runs the call inside the client over a media room;
// used when no engine factory is installed or it gives none.

#include "data/clock.h"
#include "voice/media_room.h"
#include "voice/voice_engine.h"

#include <QHash>

#include <memory>
#include <optional>

namespace zendrel {

class LiveKitVoiceEngine : public VoiceEngine {
    Q_OBJECT

public:
    // rooms: none where the client has no media room (every join fails then).
    LiveKitVoiceEngine(Clock& clock, MediaRoomFactory rooms);
    ~LiveKitVoiceEngine() override;

    QCoro::Task<QList<MediaOption>> devices(QString kind) override;
    QCoro::Task<> prepareDevices(std::optional<QString> camera, std::optional<QString> mic,
                                 std::optional<QString> output) override;
    QCoro::Task<> connect(QString url, QString token) override;
    QCoro::Task<bool> setMic(bool on) override;
    QCoro::Task<> setSpeakerphone(bool on) override;
    void setVolume(const QString& identity, double gain) override;
    void setScreenVolume(const QString& identity, double gain) override;
    bool micOn() const override;
    bool cameraOn() const override;
    bool sharing() const override;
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

    bool connected() const { return bool(_room); }
    // Runs the height cap of a share to its end (started without waiting by
    // shareScreen); public for the tests' clock.
    QCoro::Task<> capHeight(int wanted);

private:
    void _onRoomEvent(MediaRoom& room, const MediaRoomEvent& event);
    void _refresh(const MediaParticipant& participant);
    void _refreshIdentity(const QString& identity);
    void _applyVolumes(const QString& identity);
    void _changed();
    std::optional<MediaParticipant> _local() const;
    // A room for listing devices when there is no call.
    MediaRoom* _lister();

    Clock& _clock;
    MediaRoomFactory _rooms;
    std::unique_ptr<MediaRoom> _room;
    std::unique_ptr<MediaRoom> _listing;
    QHash<QString, double> _volumes;
    QHash<QString, double> _screenVolumes;
    bool _front = true;
    std::optional<QString> _micDevice;
    std::optional<QString> _cameraDevice;
    std::optional<QString> _outputDevice;
};

}  // namespace zendrel
