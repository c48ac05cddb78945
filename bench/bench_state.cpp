// How the application state keeps up with a large organisation: 20,000 users,
// 2,000 streams and 50,000 unread messages, while new messages arrive and are
// read. Every figure is one operation on the full state.
#include "api/backend.h"
#include "bench_support.h"
#include "config.h"
#include "state/app_state.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>

using namespace zendrel;
using zendrel::bench::NoStore;

namespace {

constexpr qint64 kUsers = 20000;
constexpr qint64 kStreams = 2000;
constexpr qint64 kUnread = 50000;
constexpr qint64 kMe = 1;

struct Organisation {
    RealClock clock;
    RealBackend backend{std::make_unique<NoStore>(), clock,
                        BackendConfig{zulipBase, apiBase, voiceBase}};
    AppState state{backend, nullptr, clock};
    qint64 nextId = kUnread + 1;

    Organisation() {
        auto s = std::make_shared<Snapshot>();
        s->me.userId = kMe;
        for (qint64 id = 1; id <= kUsers; ++id) {
            s->users.insert(id, UserInfo{id, QStringLiteral("User %1").arg(id), std::nullopt,
                                         QStringLiteral("user%1@x.example").arg(id), false});
        }
        s->streamIds.insert(servers[1].stream, 1);
        for (qint64 id = 2; id <= kStreams; ++id) {
            s->streamIds.insert(QStringLiteral("stream-%1").arg(id), id);
        }
        // Most unread messages sit in the main stream's topics, the rest in
        // other streams and direct conversations.
        for (qint64 id = 1; id <= kUnread; ++id) {
            QString key;
            if (id % 5 == 0) {
                key = QStringLiteral("d:%1").arg(2 + id % 500);
            } else if (id % 2 == 0) {
                key = QStringLiteral("s:1:topic %1").arg(id % 300);
            } else {
                key = QStringLiteral("s:%1:general").arg(2 + id % (kStreams - 1));
            }
            s->unread[key].insert(id);
            if (id % 97 == 0) s->mentions.insert(id);
        }
        state.snapshot = s;
        state.foreground = true;
    }

    Message arriving(qint64 streamId, const QString& topic) {
        Message m;
        m.id = nextId++;
        m.senderId = 2 + m.id % (kUsers - 2);
        m.senderName = QStringLiteral("User %1").arg(m.senderId);
        m.streamId = streamId;
        m.topic = topic;
        m.content = QStringLiteral("<p>hello</p>");
        return m;
    }
};

Organisation& org() {
    static Organisation o;
    return o;
}

void newMessageInTheMainStream(benchmark::State& run) {
    Organisation& o = org();
    for (auto _ : run) {
        o.state.apply(ZendrelEvent(NewMessage{o.arriving(1, QStringLiteral("topic 7"))}));
    }
}

void messagesReadElsewhere(benchmark::State& run) {
    Organisation& o = org();
    qint64 next = 2;
    for (auto _ : run) {
        QList<qint64> ids;
        for (int i = 0; i < 100; ++i, next += 2) ids.append(next);
        o.state.apply(ZendrelEvent(MessagesRead{ids}));
    }
}

void attention(benchmark::State& run) {
    Organisation& o = org();
    for (auto _ : run) benchmark::DoNotOptimize(o.state.attention());
}

void unreadInServer(benchmark::State& run) {
    Organisation& o = org();
    for (auto _ : run) benchmark::DoNotOptimize(o.state.unreadInServer(servers[1]));
}

void unreadDms(benchmark::State& run) {
    Organisation& o = org();
    for (auto _ : run) benchmark::DoNotOptimize(o.state.unreadDms());
}

BENCHMARK(newMessageInTheMainStream);
BENCHMARK(messagesReadElsewhere);
BENCHMARK(attention);
BENCHMARK(unreadInServer);
BENCHMARK(unreadDms);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
