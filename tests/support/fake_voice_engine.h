#pragma once

#include "data/clock.h"
#include "data/errors.h"
#include "voice/voice_engine.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <coroutine>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zendrel::test {

// A scripted call engine: every asynchronous step waits `delayMs` on the given
// clock, so tests see the interleavings a real engine has, and records what it
// was asked in `log`. Every call made on it, in order, is also in `calls` (and
// in `journal`, prefixed with `name`, when several recorders share one order).
// With `holdConnect` a connect waits until the test completes or fails it.
class FakeVoiceEngine : public VoiceEngine {
public:
    explicit FakeVoiceEngine(Clock& clock, qint64 delayMs = 10) : _clock(clock), _delay(delayMs) {}
    // Held asks answer as for a call that ended.
    ~FakeVoiceEngine() override {
        joined = false;
        releaseMics();
    }

    QStringList calls;
    std::shared_ptr<QStringList> journal;
    QString name;
    bool holdConnect = false;
    // When set, devices fails with this text.
    std::optional<QString> failDevices;
    // Kinds whose listing fails, with the text.
    QHash<QString, QString> failDevicesOf;
    // When set, shareScreen fails with this text.
    std::optional<QString> refuseShare;
    // When set, useDevice fails with this text; otherwise it answers useAnswer.
    std::optional<QString> failUseDevice;
    bool useAnswer = true;
    // False: the camera never starts.
    bool cameraWorks = true;
    int disposals = 0;
    // The last gains given per identity.
    QHash<QString, double> volumes;
    QHash<QString, double> screenVolumes;

    // A held connect is waiting for completeConnect or failConnect.
    bool connectHeld() const { return bool(_held); }
    void completeConnect() { _release(std::nullopt); }
    void failConnect(const QString& text) { _release(text); }

    QStringList log;
    // Who speaks now, as speaking() answers.
    QSet<QString> speakingNow;
    // Makes the view video() answers; without it video() answers none.
    std::function<std::unique_ptr<QWidget>(const QString& identity, const QString& kind)> videoView;
    // How many views video() was asked for.
    int videoRequests = 0;
    QList<MediaOption> options;
    QList<ShareSource> sources;
    // When set, connect fails with this text.
    std::optional<QString> refuseConnect;
    bool joined = false;
    bool disposed = false;

    QCoro::Task<QList<MediaOption>> devices(QString kind) override {
        _record(QStringLiteral("list ") + kind);
        co_await _clock.sleep(_delay);
        if (failDevices) throw NetworkError(*failDevices);
        if (failDevicesOf.contains(kind)) throw NetworkError(failDevicesOf.value(kind));
        QList<MediaOption> out;
        for (const MediaOption& o : options) {
            if (o.kind() == kind) out.append(o);
        }
        co_return out;
    }
    QCoro::Task<> prepareDevices(std::optional<QString> camera, std::optional<QString> mic,
                                 std::optional<QString> output) override {
        _record(QStringLiteral("prepare %1 %2 %3")
                    .arg(camera.value_or("-"), mic.value_or("-"), output.value_or("-")));
        co_await _clock.sleep(_delay);
        log << QStringLiteral("devices %1 %2 %3")
                   .arg(camera.value_or("-"), mic.value_or("-"), output.value_or("-"));
    }
    QCoro::Task<> connect(QString url, QString token) override {
        QPointer<FakeVoiceEngine> self(this);
        _record(QStringLiteral("connect %1 %2").arg(url, token));
        if (holdConnect) {
            co_await Gate{this};
            if (!self) co_return;
            const std::optional<QString> failure = std::exchange(_heldFailure, std::nullopt);
            if (failure) throw NetworkError(*failure);
        } else {
            co_await _clock.sleep(_delay);
        }
        if (!self) co_return;
        if (refuseConnect) throw NetworkError(*refuseConnect);
        log << QStringLiteral("connect %1 %2").arg(url, token);
        joined = true;
        peers.insert(CallPeer(QStringLiteral("zulip-1"), QStringLiteral("Me"), true));
        if (onChanged) onChanged();
    }
    // How the microphone answers an ask: at once (after the engine's delay),
    // slowly but within the engine's wait, when the test lets it go, refused
    // (an opening fails and nothing changes; a closing is never refused), or
    // timed out: the engine stops waiting after micWaitMs and keeps its word,
    // while the page does it micLateMs later unless a newer ask came meanwhile
    // (as the call page's own count does). refusedThenHeld: an opening is
    // refused and a closing waits for the test (a page still busy with the
    // opening that failed).
    enum class MicAnswer { prompt, slow, held, refused, timedOut, refusedThenHeld };
    static constexpr qint64 micSlowMs = 15000;
    static constexpr qint64 micWaitMs = 20000;
    static constexpr qint64 micLateMs = 5000;
    // How the next ask is answered; prompt without it.
    std::function<MicAnswer(bool on)> micAnswer;
    // Called at each ask, before anything changes.
    std::function<void(bool on)> onMicAsked;
    // How many asks are waiting for releaseMic, and how many of them open.
    int heldMics() const { return int(_heldMics.size()); }
    int heldOpenings() const { return _heldOpenings; }
    // Lets every held ask answer, oldest first; with refuseOpenings an
    // opening among them is refused.
    void releaseMics(bool refuseOpenings = false) {
        const std::vector<std::coroutine_handle<>> held = std::exchange(_heldMics, {});
        _heldOpenings = 0;
        _refuseHeld = refuseOpenings;
        for (std::coroutine_handle<> h : held) h.resume();
        _refuseHeld = false;
    }
    // The microphone stops by itself (unplugged, a headset's battery): the room
    // hears nothing and the engine says so, as the call page tells it.
    void loseMic() {
        if (!joined) return;
        _heard = _mic = false;
        if (CallPeer* me = peers.find(QStringLiteral("zulip-1"))) me->muted = true;
        if (onChanged) onChanged();
    }
    // Whether the room hears the microphone now, whatever the engine said.
    bool micHeard() const { return _heard; }
    // The last "on" was refused or timed out and nothing opened yet.
    bool lastOnFailed() const { return _lastOnFailed; }
    // Whether the last opening answered while joined was answered "not live".
    bool lastOpeningRefused = false;
    // Called with each opening's answer while joined.
    std::function<void(bool live)> onOpeningAnswered;

    QCoro::Task<bool> setMic(bool on) override {
        QPointer<FakeVoiceEngine> alive(this);
        const bool live = co_await _setMic(on);
        if (alive && on && joined) {
            lastOpeningRefused = !live;
            if (onOpeningAnswered) onOpeningAnswered(live);
        }
        co_return live;
    }
    QCoro::Task<bool> _setMic(bool on) {
        _record(QStringLiteral("mic %1").arg(on));
        if (!joined) co_return false;
        if (onMicAsked) onMicAsked(on);
        QPointer<FakeVoiceEngine> self(this);
        const int ask = ++_micAsks;
        MicAnswer how = micAnswer ? micAnswer(on) : MicAnswer::prompt;
        if (how == MicAnswer::refusedThenHeld) how = on ? MicAnswer::refused : MicAnswer::held;
        if (!on && how == MicAnswer::refused) how = MicAnswer::prompt;
        switch (how) {
            case MicAnswer::prompt:
                co_await _clock.sleep(_delay);
                break;
            case MicAnswer::slow:
                co_await _clock.sleep(micSlowMs);
                break;
            case MicAnswer::held:
                if (on) ++_heldOpenings;
                co_await MicGate{this};
                if (self && on && _refuseHeld) {
                    if (ask == _micAsks) _lastOnFailed = true;
                    _mic = _heard;
                    if (CallPeer* me = peers.find(QStringLiteral("zulip-1"))) me->muted = !_mic;
                    co_return _mic;
                }
                break;
            case MicAnswer::refusedThenHeld:
                break;
            case MicAnswer::refused:
                co_await _clock.sleep(_delay);
                if (!self) co_return false;
                if (on && ask == _micAsks) _lastOnFailed = true;
                // The page answers with what it has now, which a closing it
                // did late may have changed since the engine's last word.
                _mic = _heard;
                if (CallPeer* me = peers.find(QStringLiteral("zulip-1"))) me->muted = !_mic;
                co_return _mic;
            case MicAnswer::timedOut:
                _late.push_back(_clock.singleShot(micWaitMs + micLateMs, [this, ask, on] {
                    if (ask != _micAsks || !joined) return;
                    _heard = on;
                    _lastOnFailed = false;
                }));
                co_await _clock.sleep(micWaitMs);
                if (!self) co_return false;
                if (on && ask == _micAsks && !_heard) _lastOnFailed = true;
                co_return _mic;
        }
        if (!self || !joined) co_return false;
        // An ask overtaken by a newer one changes nothing on the page.
        if (ask == _micAsks) {
            _heard = on;
            _lastOnFailed = false;
        }
        _mic = _heard;
        if (CallPeer* me = peers.find(QStringLiteral("zulip-1"))) me->muted = !_mic;
        co_return _mic;
    }
    QCoro::Task<> setSpeakerphone(bool on) override {
        _record(QStringLiteral("speakerphone %1").arg(on));
        co_return;
    }
    void setVolume(const QString& identity, double gain) override {
        _record(QStringLiteral("volume %1 %2").arg(identity).arg(gain));
        volumes.insert(identity, gain);
        log << QStringLiteral("volume %1 %2").arg(identity).arg(gain);
    }
    void setScreenVolume(const QString& identity, double gain) override {
        _record(QStringLiteral("screenVolume %1 %2").arg(identity).arg(gain));
        screenVolumes.insert(identity, gain);
        log << QStringLiteral("screenVolume %1 %2").arg(identity).arg(gain);
    }
    bool micOn() const override { return _mic; }
    bool cameraOn() const override { return _camera; }
    bool sharing() const override { return _sharing; }
    QCoro::Task<bool> setCamera(bool on) override {
        _record(QStringLiteral("camera %1").arg(on));
        if (!joined) co_return false;
        co_await _clock.sleep(_delay);
        _camera = on && cameraWorks;
        co_return _camera;
    }
    QCoro::Task<> flipCamera() override { co_return; }
    QCoro::Task<bool> useDevice(MediaOption option) override {
        _record(QStringLiteral("use %1 %2 [%3]").arg(option.kind(), option.id(), option.label()));
        co_await _clock.sleep(_delay);
        if (failUseDevice) throw NetworkError(*failUseDevice);
        log << QStringLiteral("use %1 %2").arg(option.kind(), option.id());
        co_return useAnswer;
    }
    QCoro::Task<QList<ShareSource>> shareSources() override {
        co_await _clock.sleep(_delay);
        co_return sources;
    }
    QCoro::Task<> shareScreen(QString sourceId, bool audio, int fps,
                              std::optional<int> height) override {
        _record(QStringLiteral("share %1 %2 %3 %4")
                    .arg(sourceId)
                    .arg(audio)
                    .arg(fps)
                    .arg(height ? QString::number(*height) : QStringLiteral("-")));
        co_await _clock.sleep(_delay);
        if (refuseShare) throw NetworkError(*refuseShare);
        log << QStringLiteral("share %1 %2 %3 %4")
                   .arg(sourceId)
                   .arg(audio)
                   .arg(fps)
                   .arg(height.value_or(0));
        _sharing = true;
    }
    QCoro::Task<> stopScreenShare() override {
        _record(QStringLiteral("stopShare"));
        _sharing = false;
        co_return;
    }
    QSet<QString> speaking() const override { return speakingNow; }
    QHash<QString, double> levels() const override { return {}; }
    std::unique_ptr<QWidget> video(const QString& identity, const QString& kind) override {
        ++videoRequests;
        return videoView ? videoView(identity, kind) : nullptr;
    }
    // How long letting go of the call takes, as the call page's round trip.
    qint64 disconnectMs = 0;
    QCoro::Task<> disconnect() override {
        _record(QStringLiteral("disconnect"));
        if (disconnectMs > 0) co_await _clock.sleep(disconnectMs);
        joined = false;
        _mic = _camera = _sharing = _heard = _lastOnFailed = false;
        ++_micAsks;
        peers.clear();
        co_return;
    }
    void dispose() override {
        _record(QStringLiteral("dispose"));
        ++disposals;
        disposed = true;
    }

private:
    // Suspends a held connect until the test lets it go.
    struct Gate {
        FakeVoiceEngine* engine;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { engine->_held = h; }
        void await_resume() const noexcept {}
    };

    struct MicGate {
        FakeVoiceEngine* engine;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { engine->_heldMics.push_back(h); }
        void await_resume() const noexcept {}
    };

    void _record(const QString& call) {
        calls << call;
        if (journal) journal->append(name.isEmpty() ? call : name + QStringLiteral(": ") + call);
    }
    void _release(std::optional<QString> failure) {
        const std::coroutine_handle<> h = std::exchange(_held, nullptr);
        if (!h) return;
        _heldFailure = std::move(failure);
        h.resume();
    }

    std::coroutine_handle<> _held;
    std::optional<QString> _heldFailure;

    Clock& _clock;
    qint64 _delay;
    bool _mic = false;
    bool _camera = false;
    bool _sharing = false;
    bool _heard = false;
    bool _lastOnFailed = false;
    int _micAsks = 0;
    std::vector<std::coroutine_handle<>> _heldMics;
    int _heldOpenings = 0;
    bool _refuseHeld = false;
    std::vector<std::unique_ptr<Timer>> _late;
};

}  // namespace zendrel::test
