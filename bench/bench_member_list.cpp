// The member list of a server of 20,000 members: grouping them by staff role
// and presence, showing the list (grouping plus placing the rows in view),
// scrolling it a page, and one keystroke of the Add Friend search over the
// same users. The reference, measured in the same run, is a plain sort of the
// 20,000 lower-cased names; the summary prints each figure and the ratio.
#include "api/backend.h"
#include "config.h"
#include "state/app_state.h"
#include "ui/home/root.h"
#include "ui/kit/theme.h"
#include "ui/kit/virtual_list.h"
#include "ui/people/friends_screen.h"
#include "ui/people/people.h"
#include "widget_bench.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

using namespace zendrel;
using zendrel::bench::NoStore;

namespace {

constexpr qint64 kMembers = 20000;

const ServerDef& network() {
    for (const ServerDef& s : servers) {
        if (s.allMembers) return s;
    }
    return servers.first();
}

// A network whose every user is a member: a third online, some idle, a few staff.
struct Network {
    RealClock clock;
    RealBackend backend{std::make_unique<NoStore>(), clock,
                        BackendConfig{zulipBase, apiBase, voiceBase}};
    AppState state{backend, nullptr, clock};

    Network() {
        auto s = std::make_shared<Snapshot>();
        s->me.userId = 1;
        const qint64 now = clock.nowMs() / 1000;
        for (qint64 id = 1; id <= kMembers; ++id) {
            s->users.insert(id,
                            UserInfo{id, QStringLiteral("Player %1").arg((id * 7919) % kMembers),
                                     std::nullopt, QString(), false});
            if (id % 3 == 0)
                s->presences.insert(id, Presence{now - 10, 0});
            else if (id % 7 == 0)
                s->presences.insert(id, Presence{now - 300, now - 10});
            if (id % 400 == 0) state.staffRoles.insert(id, QStringLiteral("moderator"));
            if (id % 2500 == 0) state.staffRoles.insert(id, QStringLiteral("administrator"));
            if (id % 50 == 0) state.liveGames.insert(id, QStringLiteral("DayZ"));
        }
        state.snapshot = s;
    }
};

Network& net() {
    static Network n;
    return n;
}

// The panel in a shown window, as beside the chat.
struct Shown {
    AppScope* scope;
    MemberPanel* panel;
    Shown() {
        auto* inner = new QWidget;
        scope = new AppScope(net().state, inner);
        auto* layout = new QHBoxLayout(inner);
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new MemberPanel(network(), network().stream, inner);
        layout->addWidget(panel);
        scope->resize(240, 900);
        scope->show();
        QCoreApplication::processEvents();
    }
    ~Shown() { delete scope; }
};

void BM_SortNamesReference(benchmark::State& run) {
    QStringList names;
    names.reserve(kMembers);
    for (const UserInfo& u : std::as_const(net().state.snapshot->users)) names.append(u.fullName);
    for (auto _ : run) {
        QStringList copy;
        copy.reserve(names.size());
        for (const QString& n : names) copy.append(n.toLower());
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_SortNamesReference)->Unit(benchmark::kMillisecond);

// The sorted members alone, which the grouping starts from.
void BM_MembersOf(benchmark::State& run) {
    AppState& state = net().state;
    for (auto _ : run) benchmark::DoNotOptimize(state.membersOf(network()).size());
}
BENCHMARK(BM_MembersOf)->Unit(benchmark::kMillisecond);

// One person's presence moves on, as each presence ping brings: the groups
// are made again after it.
void touchPresence() {
    static qint64 next = 0;
    Snapshot& s = *net().state.snapshot;
    const qint64 id = 1 + (next++ % kMembers);
    Presence p = s.presences.value(id);
    ++p.idleTimestamp;
    s.presences.insert(id, p);
}

void BM_GroupMembers(benchmark::State& run) {
    AppState& state = net().state;
    // After a change of the people, the state groups them again; a list makes
    // its lines of the groups.
    for (auto _ : run) {
        touchPresence();
        benchmark::DoNotOptimize(MemberLines(state.memberGroupsOf(network())).count());
    }
}
BENCHMARK(BM_GroupMembers)->Unit(benchmark::kMillisecond);

// The same change as it arrives, a presence event: the groups made before it
// move the one person.
void BM_PresenceEventRegroups(benchmark::State& run) {
    AppState& state = net().state;
    qint64 next = 0;
    for (auto _ : run) {
        const qint64 id = 1 + (next++ % kMembers);
        Presence p = state.snapshot->presences.value(id);
        ++p.idleTimestamp;
        state.apply(PresenceChanged{id, p});
        benchmark::DoNotOptimize(MemberLines(state.memberGroupsOf(network())).count());
    }
}
BENCHMARK(BM_PresenceEventRegroups)->Unit(benchmark::kMillisecond);

// A change of the people: regroup and refresh the rows in view.
void BM_ShowMemberList(benchmark::State& run) {
    Shown shown;
    MemberList* list = shown.panel->list();
    for (auto _ : run) {
        touchPresence();
        Q_EMIT net().state.changed();
        list->rebuildNow();
        benchmark::DoNotOptimize(list->list()->liveRows());
    }
    run.counters["rows alive"] = list->list()->liveRows();
}
BENCHMARK(BM_ShowMemberList)->Unit(benchmark::kMillisecond);

void BM_ScrollMemberListPage(benchmark::State& run) {
    Shown shown;
    shown.panel->list()->rebuildNow();
    QScrollBar* bar = shown.panel->list()->list()->verticalScrollBar();
    for (auto _ : run) {
        const int next = bar->value() + bar->pageStep();
        bar->setValue(next > bar->maximum() ? 0 : next);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_ScrollMemberListPage)->Unit(benchmark::kMicrosecond);

void BM_AddFriendKeystroke(benchmark::State& run) {
    int i = 0;
    const QStringList queries{QStringLiteral("p"), QStringLiteral("pl"), QStringLiteral("player 1"),
                              QStringLiteral("player 19")};
    for (auto _ : run) {
        benchmark::DoNotOptimize(
            addFriendMatches(net().state, queries[i++ % queries.size()]).size());
    }
}
BENCHMARK(BM_AddFriendKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runWidgetBenchmarks(argc, argv, [](const bench::Recorder& recorder) {
        const auto figure = [&](const char* name) { return recorder.figure(name); };
        const double reference = figure("BM_SortNamesReference");
        std::printf("\n%lld members\n", static_cast<long long>(kMembers));
        for (const char* name : {"BM_SortNamesReference", "BM_MembersOf", "BM_GroupMembers",
                                 "BM_PresenceEventRegroups", "BM_ShowMemberList",
                                 "BM_ScrollMemberListPage", "BM_AddFriendKeystroke"}) {
            const double us = figure(name);
            if (us <= 0) continue;
            std::printf("%-24s %10.3f ms, %5.2fx the plain sort of the names\n", name, us / 1000.0,
                        reference > 0 ? us / reference : 0.0);
        }
    });
}
