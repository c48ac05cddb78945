// What one change of the state costs the UI thread with the home screen, a
// conversation, the member panel and the Voice settings page open: a typing
// notice elsewhere (a change none of them shows), and a call's media update,
// which comes four times a second. Each is measured twice: as the screens
// now take it (woken only for what they read) and as a change that wakes
// every screen, as each one did before changes said what they touched. The
// reference, measured in the same run, is copying 64 KiB.
#include "api/backend.h"
#include "api/zulip_events.h"
#include "config.h"
#include "state/app_state.h"
#include "ui/common/app_scope.h"
#include "ui/home/root.h"
#include "ui/settings/settings_screen.h"
#include "widget_bench.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace zendrel;
using zendrel::bench::NoStore;

namespace {

constexpr qint64 kUsers = 2000;
constexpr qint64 kMessages = 300;
constexpr qint64 kStream = 10;

// Nothing answers: loads the screens start fail quietly.
const QString nowhere = QStringLiteral("http://127.0.0.1:1");

const ServerDef& network() {
    for (const ServerDef& s : servers) {
        if (s.allMembers) return s;
    }
    return servers.first();
}

struct World {
    RealClock clock;
    RealBackend backend{std::make_unique<NoStore>(), clock,
                        BackendConfig{nowhere, nowhere, nowhere}};
    AppState state{backend, nullptr, clock};
    std::unique_ptr<ZendrelApp> app;
    std::unique_ptr<QWidget> settings;

    World() {
        auto s = std::make_shared<Snapshot>();
        s->me.userId = 1;
        s->me.fullName = QStringLiteral("Player 1");
        const qint64 now = clock.nowMs() / 1000;
        s->streamIds.insert(network().stream.toLower(), kStream);
        s->settings.insert(kStream, SubscriptionSettings{});
        IdSet everyone;
        for (qint64 id = 1; id <= kUsers; ++id) {
            s->users.insert(id, UserInfo{id, QStringLiteral("Player %1").arg(id), std::nullopt,
                                         QString(), false});
            if (id % 3 == 0) s->presences.insert(id, Presence{now - 10, 0});
            everyone.insert(id);
        }
        s->subscribers.insert(kStream, everyone);
        state.snapshot = s;
        state.serverSlug = network().slug;
        const ChannelNarrow general{kStream, network().stream, QStringLiteral("general")};
        QList<Message> list;
        for (qint64 i = 1; i <= kMessages; ++i) {
            Message m;
            m.id = i;
            m.senderId = 2 + i % 5;
            m.senderName = QStringLiteral("Player %1").arg(m.senderId);
            m.streamId = kStream;
            m.topic = QStringLiteral("general");
            m.timestamp = now - (kMessages - i) * 60;
            m.content = QStringLiteral("<p>Message number %1 with a few words in it.</p>").arg(i);
            list.append(m);
        }
        state.messages.insert(Narrow(general).key(), list);
        state.topics.insert(kStream, {QStringLiteral("general"), QStringLiteral("clips")});
        state.narrow = general;
        state.phase = Phase::ready;

        app = std::make_unique<ZendrelApp>(state, nullptr);
        app->resize(1300, 800);
        app->show();
        // The Voice settings page in a window of its own, beside the home screen.
        settings = std::make_unique<QWidget>();
        auto* holder = new QWidget;
        auto* scope = new AppScope(state, holder, settings.get());
        (new QVBoxLayout(settings.get()))->addWidget(scope);
        (new QVBoxLayout(holder))->addWidget(new VoiceSettingsPage(holder));
        settings->resize(700, 700);
        settings->show();
        settle();
    }

    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
};

// Made on first use and let go before the application object goes.
std::unique_ptr<World> made;

World& world() {
    if (!made) made = std::make_unique<World>();
    return *made;
}

// Someone typing in another conversation, applied as an event batch.
void typingElsewhere(AppState& state, bool started) {
    const AppState::Hold hold(state);
    state.apply(TypingChanged{3, started, false, kStream, QStringLiteral("clips"), {}});
}

void BM_CopyReference(benchmark::State& run) {
    std::vector<char> from(64 * 1024, 'x'), to(64 * 1024);
    for (auto _ : run) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyReference)->Unit(benchmark::kMicrosecond);

void BM_UnrelatedChange(benchmark::State& run) {
    World& w = world();
    bool started = false;
    for (auto _ : run) {
        typingElsewhere(w.state, started = !started);
        World::settle();
    }
}
BENCHMARK(BM_UnrelatedChange)->Unit(benchmark::kMicrosecond);

// The same change waking every screen.
void BM_UnrelatedChangeWakingAll(benchmark::State& run) {
    World& w = world();
    bool started = false;
    for (auto _ : run) {
        typingElsewhere(w.state, started = !started);
        Q_EMIT w.state.changed(aspect::all);
        World::settle();
    }
}
BENCHMARK(BM_UnrelatedChangeWakingAll)->Unit(benchmark::kMicrosecond);

void BM_CallMediaUpdate(benchmark::State& run) {
    World& w = world();
    for (auto _ : run) {
        Q_EMIT w.state.changed(aspect::callMedia);
        World::settle();
    }
}
BENCHMARK(BM_CallMediaUpdate)->Unit(benchmark::kMicrosecond);

void BM_CallMediaUpdateWakingAll(benchmark::State& run) {
    World& w = world();
    for (auto _ : run) {
        Q_EMIT w.state.changed(aspect::all);
        World::settle();
    }
}
BENCHMARK(BM_CallMediaUpdateWakingAll)->Unit(benchmark::kMicrosecond);

// Settling with nothing changed: what the event loop costs on its own.
void BM_NothingChanged(benchmark::State& run) {
    world();
    for (auto _ : run) World::settle();
}
BENCHMARK(BM_NothingChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runWidgetBenchmarks(argc, argv, [](const bench::Recorder& recorder) {
        const auto figure = [&](const char* name) { return recorder.figure(name); };
        const double reference = figure("BM_CopyReference");
        const auto line = [&](const char* what, const char* now, const char* before) {
            const double n = figure(now), b = figure(before);
            if (n <= 0 || b <= 0) return;
            std::printf("%-34s %9.1f us (%6.1fx the copy); waking every screen %9.1f us (%6.1fx)\n",
                        what, n, reference > 0 ? n / reference : 0.0, b,
                        reference > 0 ? b / reference : 0.0);
        };
        std::printf("\nhome, a conversation of %lld messages, %lld members, the Voice page\n",
                    static_cast<long long>(kMessages), static_cast<long long>(kUsers));
        std::printf("%-34s %9.1f us\n", "copying 64 KiB (reference)", reference);
        std::printf("%-34s %9.1f us\n", "the event loop alone", figure("BM_NothingChanged"));
        line("one unrelated change", "BM_UnrelatedChange", "BM_UnrelatedChangeWakingAll");
        line("one call media update", "BM_CallMediaUpdate", "BM_CallMediaUpdateWakingAll");
        made.reset();
        const double media = figure("BM_CallMediaUpdate");
        const double mediaAll = figure("BM_CallMediaUpdateWakingAll");
        if (media > 0 && mediaAll > 0) {
            std::printf("%-34s %8.3f %% now, %8.3f %% waking every screen\n",
                        "busy share at 4 updates a second", 4 * media / 1e4, 4 * mediaAll / 1e4);
        }
    });
}
