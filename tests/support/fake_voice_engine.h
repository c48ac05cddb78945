#pragma once

#include "data/clock.h"
#include "data/errors.h"
#include "voice/voice_engine.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace zendrel::test {

// A scripted call engine: every asynchronous step waits `delayMs` on the given
// clock, so tests see the interleavings a real engine has, and records what it
// was asked in `log`.
class FakeVoiceEngine : public VoiceEngine {
public:
    explicit FakeVoiceEngine(Clock& clock, qint64 delayMs = 10) : _clock(clock), _delay(delayMs) {}

    QStringList log;
    QList<MediaOption> options;
    QList<ShareSource> sources;
    // When set, connect fails with this text.
    std::optional<QString> refuseConnect;
    bool joined = false;
    bool disposed = false;

    QCoro::Task<QList<MediaOption>> devices(QString kind) override {
        co_await _clock.sleep(_delay);
        QList<MediaOption> out;
        for (const MediaOption& o : options) {
            if (o.kind() == kind) out.append(o);
        }
        co_return out;
    }
    QCoro::Task<> prepareDevices(std::optional<QString> camera, std::optional<QString> mic,
                                 std::optional<QString> output) override {
        co_await _clock.sleep(_delay);
        log << QStringLiteral("devices %1 %2 %3")
                   .arg(camera.value_or("-"), mic.value_or("-"), output.value_or("-"));
    }
    QCoro::Task<> connect(QString url, QString token) override {
        QPointer<FakeVoiceEngine> self(this);
        co_await _clock.sleep(_delay);
        if (!self) co_return;
        if (refuseConnect) throw NetworkError(*refuseConnect);
        log << QStringLiteral("connect %1 %2").arg(url, token);
        joined = true;
        peers.insert(CallPeer(QStringLiteral("zulip-1"), QStringLiteral("Me"), true));
        if (onChanged) onChanged();
    }
    QCoro::Task<bool> setMic(bool on) override {
        if (!joined) co_return false;
        co_await _clock.sleep(_delay);
        _mic = on;
        if (CallPeer* me = peers.find(QStringLiteral("zulip-1"))) me->muted = !on;
        co_return _mic;
    }
    QCoro::Task<> setSpeakerphone(bool) override { co_return; }
    void setVolume(const QString& identity, double gain) override {
        log << QStringLiteral("volume %1 %2").arg(identity).arg(gain);
    }
    void setScreenVolume(const QString& identity, double gain) override {
        log << QStringLiteral("screenVolume %1 %2").arg(identity).arg(gain);
    }
    bool micOn() const override { return _mic; }
    bool cameraOn() const override { return _camera; }
    bool sharing() const override { return _sharing; }
    QCoro::Task<bool> setCamera(bool on) override {
        if (!joined) co_return false;
        co_await _clock.sleep(_delay);
        _camera = on;
        co_return _camera;
    }
    QCoro::Task<> flipCamera() override { co_return; }
    QCoro::Task<bool> useDevice(MediaOption option) override {
        co_await _clock.sleep(_delay);
        log << QStringLiteral("use %1 %2").arg(option.kind(), option.id());
        co_return true;
    }
    QCoro::Task<QList<ShareSource>> shareSources() override {
        co_await _clock.sleep(_delay);
        co_return sources;
    }
    QCoro::Task<> shareScreen(QString sourceId, bool audio, int fps,
                              std::optional<int> height) override {
        co_await _clock.sleep(_delay);
        log << QStringLiteral("share %1 %2 %3 %4")
                   .arg(sourceId)
                   .arg(audio)
                   .arg(fps)
                   .arg(height.value_or(0));
        _sharing = true;
    }
    QCoro::Task<> stopScreenShare() override {
        _sharing = false;
        co_return;
    }
    QSet<QString> speaking() const override { return {}; }
    QHash<QString, double> levels() const override { return {}; }
    std::unique_ptr<QWidget> video(const QString&, const QString&) override { return nullptr; }
    QCoro::Task<> disconnect() override {
        joined = false;
        _mic = _camera = _sharing = false;
        peers.clear();
        co_return;
    }
    void dispose() override { disposed = true; }

private:
    Clock& _clock;
    qint64 _delay;
    bool _mic = false;
    bool _camera = false;
    bool _sharing = false;
};

}  // namespace zendrel::test
