#include "voice/livekit_engine.h"

#include "data/app_log.h"
#include "data/errors.h"

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace zendrel {

namespace {

const QString _tag = QStringLiteral("voice");

QString _why() {
    return failureText(std::current_exception());
}

bool _hasLiveVideo(const MediaParticipant& p, const QString& source) {
    return std::any_of(p.publications.begin(), p.publications.end(),
                       [&](const MediaPublication& m) {
                           return !m.audio && m.source == source && m.hasTrack && !m.muted;
                       });
}

}  // namespace

LiveKitVoiceEngine::LiveKitVoiceEngine(Clock& clock, MediaRoomFactory rooms)
    : _clock(clock), _rooms(std::move(rooms)) {}

LiveKitVoiceEngine::~LiveKitVoiceEngine() {
    if (_room) _room->listener = nullptr;
}

void LiveKitVoiceEngine::_changed() {
    if (onChanged) onChanged();
}

std::optional<MediaParticipant> LiveKitVoiceEngine::_local() const {
    if (!_room) return std::nullopt;
    for (const MediaParticipant& p : _room->participants()) {
        if (p.local) return p;
    }
    return std::nullopt;
}

MediaRoom* LiveKitVoiceEngine::_lister() {
    if (_room) return _room.get();
    if (!_listing && _rooms) _listing = _rooms();
    if (!_listing) throw StateError(QStringLiteral("Calls can't run on this computer."));
    return _listing.get();
}

void LiveKitVoiceEngine::_refresh(const MediaParticipant& participant) {
    CallPeer* peer = peers.find(participant.identity);
    if (!peer)
        peer = &peers.insert(CallPeer(participant.identity, participant.name, participant.local));
    if (!participant.name.isEmpty()) peer->name = participant.name;
    peer->muted = !participant.micEnabled;
    peer->camera = _hasLiveVideo(participant, QStringLiteral("camera"));
    peer->screen = _hasLiveVideo(participant, QStringLiteral("screen_share"));
}

void LiveKitVoiceEngine::_refreshIdentity(const QString& identity) {
    if (!_room) return;
    for (const MediaParticipant& p : _room->participants()) {
        if (p.identity == identity) {
            _refresh(p);
            return;
        }
    }
}

void LiveKitVoiceEngine::_applyVolumes(const QString& identity) {
    if (!_room) return;
    for (const MediaParticipant& p : _room->participants()) {
        if (p.local || p.identity != identity) continue;
        for (const MediaPublication& m : p.publications) {
            if (!m.audio || !m.hasTrack) continue;
            const bool screen = m.source == u"screen_share_audio";
            const double gain =
                screen ? _screenVolumes.value(identity, 1.0) : _volumes.value(identity, 1.0);
            _room->setPlaybackVolume(identity, m.source, gain);
        }
        return;
    }
}

void LiveKitVoiceEngine::_onRoomEvent(MediaRoom& room, const MediaRoomEvent& event) {
    using Kind = MediaRoomEvent::Kind;
    const auto participant = [&]() -> std::optional<MediaParticipant> {
        for (const MediaParticipant& p : room.participants()) {
            if (p.identity == event.participant) return p;
        }
        return std::nullopt;
    };
    const QString name =
        event.participantName.isEmpty() ? event.participant : event.participantName;
    switch (event.kind) {
        case Kind::participantConnected:
            if (auto p = participant()) _refresh(*p);
            logInfo(_tag, name + QStringLiteral(" joined the call"));
            _changed();
            break;
        case Kind::participantDisconnected:
            peers.remove(event.participant);
            logInfo(_tag, name + QStringLiteral(" left the call"));
            _changed();
            break;
        case Kind::trackSubscribed:
            if (event.audio) _applyVolumes(event.participant);
            if (auto p = participant()) _refresh(*p);
            _changed();
            break;
        case Kind::trackUnsubscribed:
        case Kind::trackMuted:
        case Kind::trackUnmuted:
        case Kind::localTrackPublished:
        case Kind::localTrackUnpublished:
            if (auto p = participant()) _refresh(*p);
            _changed();
            break;
        case Kind::activeSpeakersChanged:
            _changed();
            break;
        case Kind::disconnected:
            if (event.reason == u"client") break;
            logWarn(_tag, QStringLiteral("the call dropped: ") + event.reason);
            if (onEnded) {
                onEnded(event.reason == u"duplicate"
                            ? QStringLiteral(
                                  "You joined this call from another device, so it ended here.")
                            : QStringLiteral("The call dropped."));
            }
            break;
    }
}

QCoro::Task<QList<MediaOption>> LiveKitVoiceEngine::devices(QString kind) {
    MediaRoom* room = _lister();
    co_return co_await room->devices(kind);
}

QCoro::Task<> LiveKitVoiceEngine::prepareDevices(std::optional<QString> camera,
                                                 std::optional<QString> mic,
                                                 std::optional<QString> output) {
    _cameraDevice = std::move(camera);
    _micDevice = std::move(mic);
    _outputDevice = std::move(output);
    logCallDevices(_micDevice, _outputDevice);
    co_return;
}

QCoro::Task<> LiveKitVoiceEngine::connect(QString url, QString token) {
    if (!_rooms) throw StateError(QStringLiteral("Calls can't run on this computer."));
    std::unique_ptr<MediaRoom> room = _rooms();
    if (!room) throw StateError(QStringLiteral("Calls can't run on this computer."));
    QPointer<LiveKitVoiceEngine> self(this);
    MediaRoom* raw = room.get();
    raw->listener = [self, raw](const MediaRoomEvent& event) {
        if (self) self->_onRoomEvent(*raw, event);
    };
    if (_outputDevice) {
        const QString output = *_outputDevice;
        try {
            co_await raw->setOutput(output);
        } catch (const std::exception&) {
            logWarn(_tag, QStringLiteral("could not use the chosen speakers: ") + _why());
        }
        if (!self) throw StateError(QStringLiteral("closed"));
    }
    co_await raw->connect(url, token);
    if (!self) {
        raw->listener = nullptr;
        co_await raw->disconnect();
        throw StateError(QStringLiteral("closed"));
    }
    _room = std::move(room);
    int others = 0;
    for (const MediaParticipant& p : _room->participants()) {
        others += p.local ? 0 : 1;
        _refresh(p);
        _applyVolumes(p.identity);
    }
    logInfo(_tag, QStringLiteral("joined the call on LiveKit with %1 other(s)").arg(others));
    _changed();
}

QCoro::Task<bool> LiveKitVoiceEngine::setMic(bool on) {
    if (!_room) co_return false;
    QPointer<LiveKitVoiceEngine> self(this);
    std::optional<MicCapture> options;
    if (on) {
        options = MicCapture{};
        options->device = _micDevice;
        options->stopCaptureOnMute = !pushToTalk;
    } else if (pushToTalk) {
        options = MicCapture{};
        options->stopCaptureOnMute = false;
    }
    try {
        co_await _room->setMicrophone(on, options);
    } catch (const std::exception&) {
        logWarn(_tag, QString::fromLatin1(on ? "could not turn the microphone on: "
                                             : "could not mute the microphone: ") +
                          _why());
    }
    if (!self || !_room) co_return false;
    if (const auto local = _local()) _refresh(*local);
    _changed();
    co_return micOn();
}

QCoro::Task<> LiveKitVoiceEngine::setSpeakerphone(bool) {
    co_return;
}

void LiveKitVoiceEngine::setVolume(const QString& identity, double gain) {
    _volumes.insert(identity, std::clamp(gain, 0.0, 2.0));
    _applyVolumes(identity);
}

void LiveKitVoiceEngine::setScreenVolume(const QString& identity, double gain) {
    _screenVolumes.insert(identity, std::clamp(gain, 0.0, 1.0));
    _applyVolumes(identity);
}

bool LiveKitVoiceEngine::micOn() const {
    const auto local = _local();
    return local && local->micEnabled;
}

bool LiveKitVoiceEngine::cameraOn() const {
    const auto local = _local();
    return local && local->cameraEnabled;
}

bool LiveKitVoiceEngine::sharing() const {
    const auto local = _local();
    return local && local->screenEnabled;
}

QCoro::Task<bool> LiveKitVoiceEngine::setCamera(bool on) {
    if (!_room) co_return false;
    QPointer<LiveKitVoiceEngine> self(this);
    std::optional<CameraCapture> options;
    if (on) {
        options = CameraCapture{};
        options->front = _front;
        options->device = _cameraDevice;
    }
    try {
        co_await _room->setCamera(on, options);
    } catch (const std::exception&) {
        logWarn(_tag, QStringLiteral("could not turn the camera ") +
                          QString::fromLatin1(on ? "on" : "off") + QStringLiteral(": ") + _why());
    }
    if (!self || !_room) co_return false;
    if (const auto local = _local()) _refresh(*local);
    _changed();
    co_return cameraOn();
}

QCoro::Task<> LiveKitVoiceEngine::flipCamera() {
    _front = !_front;
    const auto local = _local();
    if (!local || !_hasLiveVideo(*local, QStringLiteral("camera"))) co_return;
    try {
        co_await _room->switchCamera(_front);
    } catch (const std::exception&) {
        logWarn(_tag, QStringLiteral("could not switch cameras: ") + _why());
    }
}

QCoro::Task<bool> LiveKitVoiceEngine::useDevice(MediaOption option) {
    const QString kind = option.kind();
    if (kind == u"audioinput") {
        _micDevice = option.id();
        co_return !_room;
    }
    if (kind == u"audiooutput") {
        _outputDevice = option.id();
        co_return !_room;
    }
    if (kind != u"videoinput") co_return false;
    _cameraDevice = option.id();
    if (!_room) co_return true;
    QPointer<LiveKitVoiceEngine> self(this);
    try {
        const QList<MediaOption> cameras = co_await _room->devices(kind);
        if (!self || !_room) co_return true;
        const bool listed = std::any_of(cameras.begin(), cameras.end(), [&](const MediaOption& o) {
            return o.id() == option.id();
        });
        if (listed) {
            const QString id = option.id();
            co_await _room->switchActiveDevice(kind, id);
        }
    } catch (const std::exception&) {
        logWarn(_tag, QStringLiteral("could not switch to ") + option.label() +
                          QStringLiteral(": ") + _why());
    }
    co_return true;
}

QCoro::Task<QList<ShareSource>> LiveKitVoiceEngine::shareSources() {
    MediaRoom* room = _lister();
    co_return co_await room->shareSources();
}

QCoro::Task<> LiveKitVoiceEngine::shareScreen(QString sourceId, bool audio, int fps,
                                              std::optional<int> height) {
    if (!_room) throw StateError(QStringLiteral("You're not in a call."));
    QPointer<LiveKitVoiceEngine> self(this);
    if (sharing()) {
        co_await _room->stopScreenShare();
        if (!self || !_room) throw StateError(QStringLiteral("You're not in a call."));
    }
    ScreenCapture capture;
    capture.sourceId = sourceId;
    capture.fps = fps;
    capture.audio = audio;
    capture.bitrate = shareBitrate(height, fps);
    std::exception_ptr failure;
    try {
        co_await _room->publishScreen(capture);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self) co_await stopScreenShare();
        std::rethrow_exception(failure);
    }
    if (!self || !_room) co_return;
    const auto local = _local();
    if (local) _refresh(*local);
    _changed();
    // The browser may take the screen without its sound; the member hears of it.
    const bool sound =
        local && std::any_of(local->publications.begin(), local->publications.end(),
                             [](const MediaPublication& m) {
                                 return m.source == u"screen_share_audio" && m.hasTrack;
                             });
    if (audio && !sound) {
        logInfo(_tag, QStringLiteral("sharing without sound"));
        if (onShareSilent) onShareSilent();
    }
    if (height) capHeight(*height);
}

QCoro::Task<> LiveKitVoiceEngine::capHeight(int wanted) {
    QPointer<LiveKitVoiceEngine> self(this);
    const std::weak_ptr<const void> clockAlive = _clock.lifetime();
    Clock& clock = _clock;
    for (int attempt = 0; attempt < 5; ++attempt) {
        co_await clock.sleep(800);
        if (!self || !_room || clockAlive.expired()) co_return;
        try {
            const std::optional<QJsonArray> stats = co_await _room->screenSenderStats();
            if (!self || !_room) co_return;
            if (!stats) continue;
            double measured = 0;
            for (const QJsonValue& item : *stats) {
                const QJsonObject report = item.toObject();
                const QString type = report.value(QLatin1String("type")).toString();
                if (type != u"media-source" && type != u"outbound-rtp") continue;
                const QJsonValue h = report.contains(QLatin1String("height"))
                                         ? report.value(QLatin1String("height"))
                                         : report.value(QLatin1String("frameHeight"));
                measured = std::max(measured, h.toDouble());
            }
            if (measured <= 0) continue;
            const double ratio = measured / wanted;
            if (ratio <= 1.05) co_return;
            const bool scaled = co_await _room->scaleScreenDown(ratio);
            if (scaled) {
                logInfo(_tag, QStringLiteral("screen share scaled from %1 to %2 lines")
                                  .arg(qRound64(measured))
                                  .arg(wanted));
            }
            co_return;
        } catch (const std::exception&) {
            logWarn(_tag, QStringLiteral("could not scale the screen share: ") + _why());
            co_return;
        }
    }
}

QCoro::Task<> LiveKitVoiceEngine::stopScreenShare() {
    if (!_room) co_return;
    QPointer<LiveKitVoiceEngine> self(this);
    try {
        co_await _room->stopScreenShare();
    } catch (const std::exception&) {
        logWarn(_tag, QStringLiteral("could not stop sharing: ") + _why());
    }
    if (!self || !_room) co_return;
    if (const auto local = _local()) _refresh(*local);
    _changed();
}

QSet<QString> LiveKitVoiceEngine::speaking() const {
    QSet<QString> out;
    if (!_room) return out;
    for (const MediaParticipant& p : _room->participants()) {
        if (p.speaking || p.audioLevel > 0.02) out.insert(p.identity);
    }
    return out;
}

QHash<QString, double> LiveKitVoiceEngine::levels() const {
    QHash<QString, double> out;
    if (!_room) return out;
    for (const MediaParticipant& p : _room->participants()) out.insert(p.identity, p.audioLevel);
    return out;
}

std::unique_ptr<QWidget> LiveKitVoiceEngine::video(const QString& identity, const QString& kind) {
    if (!_room) return nullptr;
    const bool screen = kind == u"screen";
    const QString source = screen ? QStringLiteral("screen_share") : QStringLiteral("camera");
    for (const MediaParticipant& p : _room->participants()) {
        if (p.identity != identity) continue;
        for (const MediaPublication& m : p.publications) {
            if (m.audio || m.source != source) continue;
            if (!m.hasTrack) return nullptr;
            auto view = _room->videoView(identity, source, !screen, p.local && !screen && _front);
            if (view) view->setObjectName(QStringLiteral("video-") + kind + u'-' + identity);
            return view;
        }
        return nullptr;
    }
    return nullptr;
}

QCoro::Task<> LiveKitVoiceEngine::disconnect() {
    std::unique_ptr<MediaRoom> old = std::move(_room);
    peers.clear();
    if (!old) co_return;
    old->listener = nullptr;
    try {
        co_await old->disconnect();
    } catch (const std::exception&) {
    }
}

void LiveKitVoiceEngine::dispose() {
    disconnect();
    _listing.reset();
}

}  // namespace zendrel
