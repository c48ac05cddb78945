// How long the client takes to read the register answer of a large organisation:
// 20,000 users, 2,000 subscribed streams with their subscribers, 50,000 unread
// messages, and the presences, statuses and conversations that come with them.
#include "api/zulip.h"
#include "api/zulip_snapshot.h"

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <sys/resource.h>

#include <cstdio>

using namespace zendrel;

namespace {

constexpr int kUsers = 20000;
constexpr int kStreams = 2000;
constexpr int kUnread = 50000;
constexpr qint64 kMe = 1;

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A register answer in the server's shape, the same on every run.
QJsonObject generateAnswer() {
    QRandomGenerator rng(20260101);
    QJsonObject answer{{"result", "success"},        {"msg", ""},
                       {"queue_id", "1767225600:1"}, {"last_event_id", -1},
                       {"zulip_feature_level", 278}, {"user_id", kMe},
                       {"full_name", "User 1"},      {"email", "user1@x.example"},
                       {"is_admin", false},          {"is_owner", false},
                       {"is_moderator", true}};

    QJsonArray users;
    QJsonObject presences;
    QJsonObject statuses;
    for (qint64 id = 1; id <= kUsers; ++id) {
        users.append(QJsonObject{{"user_id", id},
                                 {"email", QStringLiteral("user%1@x.example").arg(id)},
                                 {"full_name", QStringLiteral("User %1").arg(id)},
                                 {"avatar_url", QStringLiteral("/user_avatars/2/%1.png").arg(id)},
                                 {"is_bot", id % 500 == 0},
                                 {"is_active", true},
                                 {"role", 400},
                                 {"timezone", "Europe/Berlin"},
                                 {"date_joined", "2024-03-01T10:00:00.000000+00:00"}});
        presences.insert(QString::number(id),
                         QJsonObject{{"active_timestamp", 1767225000 + id % 600},
                                     {"idle_timestamp", 1767224000 + id % 900}});
        if (id % 10 == 0) {
            statuses.insert(QString::number(id), QJsonObject{{"status_text", "in a raid"},
                                                             {"emoji_name", "crossed_swords"},
                                                             {"emoji_code", "2694"},
                                                             {"reaction_type", "unicode_emoji"}});
        }
    }
    answer.insert("realm_users", users);
    answer.insert("presences", presences);
    answer.insert("user_status", statuses);

    // Ten streams everybody is in, the rest with a hundred members each.
    QJsonArray subs;
    for (qint64 s = 1; s <= kStreams; ++s) {
        QJsonArray members;
        if (s <= 10) {
            for (qint64 id = 1; id <= kUsers; ++id) members.append(id);
        } else {
            for (int i = 0; i < 100; ++i) members.append(qint64(rng.bounded(kUsers)) + 1);
        }
        subs.append(
            QJsonObject{{"stream_id", s},
                        {"name", QStringLiteral("Stream %1").arg(s)},
                        {"invite_only", s % 7 == 0},
                        {"is_muted", s % 50 == 0},
                        {"in_home_view", s % 50 != 0},
                        {"desktop_notifications", s % 3 == 0 ? QJsonValue(false) : QJsonValue()},
                        {"push_notifications", s % 3 == 0 ? QJsonValue(false) : QJsonValue()},
                        {"color", "#76ce90"},
                        {"subscribers", members}});
    }
    answer.insert("subscriptions", subs);

    // 40,000 unread in 8,000 topics, 6,000 in 600 one-to-one conversations,
    // 4,000 in 400 groups; one in 25 mentions the user.
    qint64 next = 1000000;
    QJsonArray streams, pms, huddles, mentions;
    for (int t = 0; t < 8000; ++t) {
        QJsonArray ids;
        for (int i = 0; i < 5; ++i) ids.append(next++);
        streams.append(QJsonObject{{"stream_id", qint64(t % kStreams) + 1},
                                   {"topic", QStringLiteral("Topic %1").arg(t)},
                                   {"unread_message_ids", ids}});
    }
    for (int c = 0; c < 600; ++c) {
        QJsonArray ids;
        for (int i = 0; i < 10; ++i) ids.append(next++);
        pms.append(QJsonObject{{"other_user_id", qint64(c) + 2},
                               {"sender_id", qint64(c) + 2},
                               {"unread_message_ids", ids}});
    }
    for (int g = 0; g < 400; ++g) {
        QJsonArray ids;
        for (int i = 0; i < 10; ++i) ids.append(next++);
        huddles.append(QJsonObject{
            {"user_ids_string", QStringLiteral("1,%1,%2").arg(g * 3 + 2).arg(g * 3 + 3)},
            {"unread_message_ids", ids}});
    }
    Q_ASSERT(next - 1000000 == kUnread);
    for (qint64 id = 1000000; id < next; id += 25) mentions.append(id);
    answer.insert("unread_msgs", QJsonObject{{"count", kUnread},
                                             {"streams", streams},
                                             {"pms", pms},
                                             {"huddles", huddles},
                                             {"mentions", mentions},
                                             {"old_unreads_missing", false}});

    QJsonArray recent;
    for (int c = 0; c < 1000; ++c) {
        recent.append(QJsonObject{{"max_message_id", qint64(rng.bounded(1000000))},
                                  {"user_ids", QJsonArray{qint64(c) + 2}}});
    }
    answer.insert("recent_private_conversations", recent);

    QJsonArray muted;
    for (int m = 0; m < 500; ++m) {
        muted.append(QJsonArray{QStringLiteral("Stream %1").arg(m + 1),
                                QStringLiteral("Topic %1").arg(m), 1767000000});
    }
    answer.insert("muted_topics", muted);
    return answer;
}

const QJsonObject& answer() {
    static const QJsonObject a = generateAnswer();
    return a;
}

const QByteArray& answerBytes() {
    static const QByteArray b = QJsonDocument(answer()).toJson(QJsonDocument::Compact);
    return b;
}

// Reading the parsed answer into the Snapshot.
void BM_SnapshotFrom(benchmark::State& state) {
    const QJsonObject& a = answer();
    for (auto _ : state) {
        Snapshot s = snapshotFrom(a);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_SnapshotFrom)->Unit(benchmark::kMillisecond);

// What the client does with the register answer's bytes: the answer rule, then the read.
void BM_DecodeAndSnapshot(benchmark::State& state) {
    HttpResponse response;
    response.status = 200;
    response.body = answerBytes();
    for (auto _ : state) {
        Snapshot s = snapshotFrom(ZulipClient::_decode(response));
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(state.iterations() * response.body.size());
}
BENCHMARK(BM_DecodeAndSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const long before = peakRssKb();
    const qsizetype bytes = answerBytes().size();
    const long generated = peakRssKb();
    {
        const Snapshot s = snapshotFrom(answer());
        std::printf(
            "answer: %.1f MB of JSON; snapshot: %lld users, %lld streams, %lld unread keys\n",
            bytes / 1e6, qint64(s.users.size()), qint64(s.streamIds.size()),
            qint64(s.unread.size()));
    }
    const long read = peakRssKb();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf(
        "peak memory (max RSS): %.1f MB at start, %.1f MB with the generated answer, "
        "%.1f MB after one read, %.1f MB at the end\n",
        before / 1024.0, generated / 1024.0, read / 1024.0, peakRssKb() / 1024.0);
    return 0;
}
