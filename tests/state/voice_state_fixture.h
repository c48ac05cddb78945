#pragma once

// An application state signed in to the loopback account and voice services,
// over a fake host, on a virtual clock, with scripted call engines made through
// the backend's engine factory. The engines answer at once (no clock delay)
// unless a test holds their connect; drive() runs a task to its end.

#include "api/backend.h"
#include "data/app_log.h"
#include "engine/binary_messenger.h"
#include "native/desktop_shell.h"
#include "state/app_state.h"
#include "support/account_service_double.h"
#include "support/await.h"
#include "support/fake_host.h"
#include "support/fake_voice_engine.h"
#include "support/log_lines.h"
#include "support/memory_store.h"
#include "support/virtual_clock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTest>

#include <functional>
#include <memory>

namespace zendrel::test {

// Opens the members that tests drive directly.
class VoiceState : public AppState {
public:
    using AppState::_applyVolumes;
    using AppState::_loadVoicePrefs;
    using AppState::_ringTimer;
    using AppState::AppState;
};

inline const QString tokenPath = QStringLiteral("/api/app/livekit/token");
inline const QString heartbeatPath = QStringLiteral("/api/auth/zulip-call/heartbeat");
inline const QString leavePath = QStringLiteral("/api/auth/zulip-call/leave");
inline const QString roomsPath = QStringLiteral("/api/auth/zulip-call/rooms");
inline const QString actPath = QStringLiteral("/api/app/voice/act");
inline const QString mediaUrl = QStringLiteral("wss://media.test");

struct VoiceFixture {
    TestClock clock;
    AccountServiceDouble account;
    MessengerPair pair;
    FakeHost host{pair.host()};
    WindowsShell shell{pair.client()};
    MemoryStore* store = nullptr;
    std::unique_ptr<RealBackend> backend;
    std::unique_ptr<VoiceState> state;

    // Every engine made, in order; null once the state let it go.
    QList<QPointer<FakeVoiceEngine>> engines;
    // Engine calls ("A: connect ...") and service requests ("POST <path>") in one order.
    std::shared_ptr<QStringList> journal = std::make_shared<QStringList>();
    // Applied to each new engine before the state sees it.
    std::function<void(FakeVoiceEngine&)> prepare;
    bool noEngines = false;
    // The token answer by room; rooms not listed are granted.
    QHash<QString, HttpAnswer> tokens;
    // Change notifications so far.
    int changes = 0;

    VoiceFixture() {
        auto s = std::make_unique<MemoryStore>();
        store = s.get();
        store->values.insert(QStringLiteral("email"), QStringLiteral("ana@example.net"));
        store->values.insert(QStringLiteral("api_key"), QStringLiteral("KEY1"));
        backend = std::make_unique<RealBackend>(
            std::move(s), clock, BackendConfig{account.base(), account.base(), account.base()});
        await(backend->restore());

        account.handle("POST", tokenPath, [this](const ExchangePtr& ex) {
            const QString room = ex->request().json().toObject().value("room").toString();
            ex->respond(tokens.value(room, granted(room)));
        });
        account.on("POST", heartbeatPath, HttpAnswer::json(QJsonObject{{"ok", true}}));
        account.on("POST", leavePath, HttpAnswer::json(QJsonObject{{"ok", true}}));
        account.on("POST", actPath, HttpAnswer::json(QJsonObject{{"ok", true}}));
        setRooms({QStringLiteral("lobby")});
        QObject::connect(&account, &HttpDouble::received,
                         [this](const QByteArray& method, const QString& path) {
                             if (path != AccountServiceDouble::loginPath)
                                 journal->append(QString::fromLatin1(method) + u' ' + path);
                         });

        RealBackend::engineFactory = [this]() -> std::unique_ptr<VoiceEngine> {
            if (noEngines) return nullptr;
            auto engine = std::make_unique<FakeVoiceEngine>(clock, 0);
            engine->name = QString(QChar(char16_t(u'A' + engines.size())));
            engine->journal = journal;
            if (prepare) prepare(*engine);
            engines.append(engine.get());
            return engine;
        };

        state = std::make_unique<VoiceState>(*backend, &shell, clock);
        QObject::connect(state.get(), &AppState::changed, [this] { ++changes; });
        settleChannel();
        AppLog::instance().clear();
    }

    ~VoiceFixture() {
        state.reset();
        RealBackend::engineFactory = nullptr;
        // Engines of ended calls go with deleteLater.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static HttpAnswer granted(const QString& room, bool serverMuted = false) {
        return HttpAnswer::json(QJsonObject{{"ok", true},
                                            {"url", mediaUrl},
                                            {"token", "tok-" + room},
                                            {"room", room},
                                            {"voice", "livekit"},
                                            {"server_muted", serverMuted}});
    }

    void setRooms(const QStringList& rooms, const QStringList& adHoc = {}) {
        QJsonArray list;
        for (const QString& r : rooms) list.append(QJsonObject{{"room", r}, {"title", r}});
        QJsonArray other;
        for (const QString& r : adHoc) other.append(QJsonObject{{"room", r}});
        account.on("GET", roomsPath,
                   HttpAnswer::json(QJsonObject{{"ok", true}, {"rooms", list}, {"ad_hoc", other}}));
    }

    // Runs the event loop and the clock's timers that are due now, without
    // moving the clock, until done answers true.
    bool spinUntil(const std::function<bool()>& done, int guardMs = 10000) {
        return waitFor(done, clock, guardMs);
    }
    // Deletes the engines that were let go (deleteLater waits for an event loop).
    static void flushDeletes() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Lets everything set going settle, without moving the clock.
    void pump() { drain(clock); }

    template <typename T>
    T drive(QCoro::Task<T>& task) {
        return await(task, clock);
    }
    void drive(QCoro::Task<>& task) { await(task, clock); }
    template <typename T>
    T drive(QCoro::Task<T>&& task) {
        return drive(task);
    }
    void drive(QCoro::Task<>&& task) { drive(task); }

    // Joins the room and answers the join's answer.
    std::optional<QString> join(const QString& room) { return drive(state->joinVoice(room)); }

    FakeVoiceEngine* engine(int i = -1) const {
        if (engines.isEmpty()) return nullptr;
        return i < 0 ? engines.last().data() : engines.value(i).data();
    }
    FakeVoiceEngine* current() const {
        return state->call ? static_cast<FakeVoiceEngine*>(state->call->engine.get()) : nullptr;
    }

    int count(const QByteArray& method, const QString& path) const {
        return int(account.requestsTo(method, path).size());
    }

    // A snapshot that knows Ana (1, me), Ben (2) and Cy (3, no e-mail).
    void knowPeople() {
        auto s = std::make_shared<Snapshot>();
        s->me.userId = 1;
        s->users.insert(1, UserInfo{1, "Ana", std::nullopt, "ana@example.net", false});
        s->users.insert(2, UserInfo{2, "Ben", std::nullopt, " Ben@Example.NET ", false});
        s->users.insert(3, UserInfo{3, "Cy", std::nullopt, "", false});
        state->snapshot = s;
    }

    // The lines of the in-memory log that carry the tag.
    static QStringList logLines(const QString& tag) { return test::logLines(tag); }
};

}  // namespace zendrel::test
