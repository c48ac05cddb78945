#pragma once

// A desktop state over a fake host and an application state with no services
// behind it, on a virtual clock. Tests set the application state's fields and
// call change(), as its operations would end.

#include "api/backend.h"
#include "data/app_log.h"
#include "desktop/desktop_state.h"
#include "desktop/updater.h"
#include "engine/binary_messenger.h"
#include "native/desktop_shell.h"
#include "state/app_state.h"
#include "support/await.h"
#include "support/fake_host.h"
#include "support/fake_voice_engine.h"
#include "support/log_lines.h"
#include "support/memory_store.h"
#include "support/virtual_clock.h"

#include <QCoreApplication>
#include <QPointer>

#include <memory>

namespace zendrel::test {

class DeskAppState : public AppState {
public:
    using AppState::AppState;
    using AppState::notify;
};

// Records what the desktop state asks of it.
class RecordingUpdater : public Updater {
public:
    QStringList journal;
    bool isReady = false;
    bool installAnswer = true;

    void start() override { journal << (enabled ? "start" : "start (off)"); }
    void resumed() override { journal << "resumed"; }
    void repair() override { journal << "repair"; }
    bool ready() const override { return isReady; }
    QCoro::Task<bool> install(bool relaunch) override {
        journal << (relaunch ? "install relaunch" : "install");
        co_return installAnswer;
    }
};

// A scripted engine whose sound levels the test sets.
// With hangLeaveMs, leaving takes that long on the clock.
class DeskEngine : public FakeVoiceEngine {
public:
    DeskEngine(Clock& clock, qint64 hangLeaveMs)
        : FakeVoiceEngine(clock, 0), _clock(clock), _hang(hangLeaveMs) {
        joined = true;
    }
    QHash<QString, double> levelMap;
    QSet<QString> speakingSet;
    // How long the microphone takes to answer, as a page does.
    qint64 micAnswerMs = 0;
    QCoro::Task<bool> setMic(bool on) override {
        QPointer<DeskEngine> self(this);
        if (micAnswerMs > 0) co_await _clock.sleep(micAnswerMs);
        if (!self) co_return false;
        co_return co_await FakeVoiceEngine::setMic(on);
    }
    QSet<QString> speaking() const override { return speakingSet; }
    QHash<QString, double> levels() const override { return levelMap; }
    QCoro::Task<> disconnect() override {
        if (_hang > 0) co_await _clock.sleep(_hang);
        co_await FakeVoiceEngine::disconnect();
    }

private:
    Clock& _clock;
    qint64 _hang;
};

// A call engine that is also the call-page engine, as far as the settings see.
class DeskCallPageEngine : public DeskEngine, public CallPageControls {
public:
    using DeskEngine::DeskEngine;
    QCoro::Task<> setCleanMic(bool on) override {
        calls << QStringLiteral("cleanMic %1").arg(on);
        co_return;
    }
    QCoro::Task<> setSpeakerMode(QString mode) override {
        calls << QStringLiteral("speakerMode ") + mode;
        co_return;
    }
};

struct DeskWorld {
    TestClock clock;
    MessengerPair pair;
    FakeHost host{pair.host()};
    WindowsShell shell{pair.client()};
    MemoryStore* store = nullptr;
    std::unique_ptr<RealBackend> backend;
    std::unique_ptr<DeskAppState> state;
    RecordingUpdater updater;
    std::unique_ptr<DesktopState> desk;

    // prepare runs before the desktop state is made (to script the host).
    // With a service base the backend is signed in to the services there.
    explicit DeskWorld(const std::function<void(DeskWorld&)>& prepare = {},
                       const QString& serviceBase = {}) {
        auto s = std::make_unique<MemoryStore>();
        store = s.get();
        const QString base =
            serviceBase.isEmpty() ? QStringLiteral("http://127.0.0.1:1") : serviceBase;
        if (!serviceBase.isEmpty()) {
            store->values.insert(QStringLiteral("email"), QStringLiteral("ana@example.net"));
            store->values.insert(QStringLiteral("api_key"), QStringLiteral("KEY1"));
        }
        backend =
            std::make_unique<RealBackend>(std::move(s), clock, BackendConfig{base, base, base});
        if (!serviceBase.isEmpty()) await(backend->restore());
        state = std::make_unique<DeskAppState>(*backend, &shell, clock);
        settleChannel();
        AppLog::instance().clear();
        if (prepare) prepare(*this);
        desk = std::make_unique<DesktopState>(*state, &shell, &updater);
        pump();
    }

    ~DeskWorld() {
        // Host calls still in flight end before the channel goes.
        pump();
        desk.reset();
        state.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Everything set going settles; the clock does not move.
    void pump() {
        drain(&clock);
        settleChannel();
        drain(&clock);
    }
    void change() {
        state->notify(aspect::all);
        pump();
    }
    void advance(qint64 ms) {
        clock.advance(ms);
        pump();
    }

    int count(const char* method) const {
        return int(host.callsTo(QString::fromLatin1(method)).size());
    }
    QVariantMap last(const char* method) const {
        return host.lastArguments(QString::fromLatin1(method)).toMap();
    }
    // Host calls other than the channel's own fetching.
    QStringList methods() const {
        QStringList out;
        for (const FakeHost::Call& c : host.calls()) {
            if (c.method != QLatin1String("pending")) out << c.method;
        }
        return out;
    }

    // A connected (or connecting) call with a scripted engine.
    DeskEngine& startCall(const QString& room = QStringLiteral("lobby"), bool connecting = false,
                          bool callPage = false, qint64 hangLeaveMs = 0) {
        auto call = std::make_shared<VoiceCall>();
        call->room = room;
        call->connecting = connecting;
        if (callPage) {
            call->engine = std::make_unique<DeskCallPageEngine>(clock, hangLeaveMs);
        } else {
            call->engine = std::make_unique<DeskEngine>(clock, hangLeaveMs);
        }
        auto& engine = static_cast<DeskEngine&>(*call->engine);
        state->call = call;
        return engine;
    }

    // The state is ready with n unread direct messages.
    void unread(int n, bool ready = true) {
        auto s = state->snapshot ? std::make_shared<Snapshot>(*state->snapshot)
                                 : std::make_shared<Snapshot>();
        s->me.userId = 1;
        s->me.fullName = QStringLiteral("Ana Own");
        IdSet ids;
        for (int i = 0; i < n; ++i) ids.insert(1000 + i);
        s->unread.remove(QStringLiteral("d:2"));
        if (n > 0) s->unread.insert(QStringLiteral("d:2"), ids);
        state->snapshot = s;
        state->phase = ready ? Phase::ready : Phase::connecting;
    }

    static QStringList logLines(const QString& tag) { return test::logLines(tag); }
};

}  // namespace zendrel::test
