// How long the client takes to read the chat server's large answers from their
// bytes: the register answer of a large organisation (20,000 users, 2,000
// subscribed streams with their subscribers, 50,000 unread messages, and the
// presences, statuses and conversations that come with them), a page of 1,000
// messages, and a batch of 1,000 events. Each is measured against a plain parse
// of the same bytes by the fast parser, in the same run.
#include "api/simd_json.h"
#include "api/zulip.h"
#include "api/zulip_events.h"
#include "api/zulip_snapshot.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <cstdio>

using namespace zendrel;

namespace {

// User ids run from 1 to this without gaps, so `bounded(kUsers) + 1`, used below for members,
// senders and reactions, lands on a user of the register answer.
constexpr int kUsers = 20000;
constexpr int kStreams = 2000;
// Not a knob of its own: the loops that hand out the unread ids have fixed counts, 8,000 x 5 + 600
// x 10 + 400 x 10, and the total must come to this.
constexpr int kUnread = 50000;
// The reading user. One-to-one partners are numbered from 2, so this id is not among them, and the
// group id strings begin with it.
constexpr qint64 kMe = 1;

// The resident high-water mark, restarted at the current size: how much one
// read adds on top of what is already there.
long residentKb(const char* field) {
    // Finds the first status line that starts with the field name, colon included, and returns its
    // number, which the kernel gives in kB: "VmRSS:   51200 kB" gives 51200. The result is -1 if
    // the file can't be opened or no line matches.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Resets the peak, notes the resident size, runs the read once and returns how far the peak then
// stands above that size, in MB. Temporaries count even if they are gone by the end. A failed
// reset gives -1 and the read is not run.
template <class F>
double peakMbOf(F&& read) {
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    if (!reset.open(QIODevice::WriteOnly) || reset.write("5") != 1) return -1;
    // QFile buffers the write, so closing it is what passes the reset to the kernel. Left to the
    // destructor, it would come only after both sizes had been read.
    reset.close();
    const long before = residentKb("VmRSS:");
    read();
    return (residentKb("VmHWM:") - before) / 1024.0;
}

// A register answer in the server's shape, the same on every run.
QJsonObject generateAnswer() {
    // All draws come from this one sequence in code order, first the stream members, then the
    // recent conversations. One more draw in between changes everything drawn after it.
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
        // Keyed by the id as text, since JSON object keys are strings. The remainders keep every
        // idle time (at most 1767224899) before every active one (at least 1767225000).
        presences.insert(QString::number(id),
                         QJsonObject{{"active_timestamp", 1767225000 + id % 600},
                                     {"idle_timestamp", 1767224000 + id % 900}});
        // One user in ten has a status, 2,000 in all; the others have no entry rather than an
        // empty one.
        if (id % 10 == 0) {
            statuses.insert(QString::number(id), QJsonObject{{"status_text", "in a raid"},
                                                             {"emoji_name", "crossed_swords"},
                                                             {"emoji_code", "2694"},
                                                             {"reaction_type", "unicode_emoji"}});
        }
    }
    // Inserted only once they are full: the answer takes the value as it is now, and a later
    // append to the local array would not show up in it.
    answer.insert("realm_users", users);
    answer.insert("presences", presences);
    answer.insert("user_status", statuses);

    // Ten streams everybody is in, the rest with a hundred members each.
    QJsonArray subs;
    for (qint64 s = 1; s <= kStreams; ++s) {
        QJsonArray members;
        // The few full streams weigh about as much as all the others: 10 x 20,000 = 200,000 member
        // ids against 1,990 x 100 = 199,000.
        if (s <= 10) {
            for (qint64 id = 1; id <= kUsers; ++id) members.append(id);
        } else {
            // Drawn independently, so an id can occur twice in one stream and the distinct members
            // can be fewer than a hundred.
            for (int i = 0; i < 100; ++i) members.append(qint64(rng.bounded(kUsers)) + 1);
        }
        // The two mute fields always agree: stream 50 has is_muted true and in_home_view false.
        // The notification fields are an explicit false on every third stream and null on the
        // rest, so a read meets both a set and an unset value.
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
    // The remainder deals the topics round the streams, four to each: stream 1 gets topics 0,
    // 2000, 4000 and 6000, which makes 20 unread messages. Taking ids from the shared counter puts
    // each id in exactly one list.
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
    // Steps of three keep the groups distinct and their ids ascending: the first is "1,2,3", the
    // second "1,5,6", the last "1,1199,1200".
    for (int g = 0; g < 400; ++g) {
        QJsonArray ids;
        for (int i = 0; i < 10; ++i) ids.append(next++);
        huddles.append(QJsonObject{
            {"user_ids_string", QStringLiteral("1,%1,%2").arg(g * 3 + 2).arg(g * 3 + 3)},
            {"unread_message_ids", ids}});
    }
    // Catches a changed loop count in debug builds, where the counter must end at 1,050,000.
    // Release builds compile the check out. The mentions below also depend on that end value, so
    // they come after all three loops.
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
        // Pairs up with the unread topics above: topic m below 2,000 was put in stream m + 1, so
        // each of these 500 muted topics holds five unread messages.
        muted.append(QJsonArray{QStringLiteral("Stream %1").arg(m + 1),
                                QStringLiteral("Topic %1").arg(m), 1767000000});
    }
    answer.insert("muted_topics", muted);
    return answer;
}

// Built on the first call and kept until the process ends, so its memory is already part of the
// size that peakMbOf starts from.
const QJsonObject& answer() {
    static const QJsonObject a = generateAnswer();
    return a;
}

const QByteArray& answerBytes() {
    static const QByteArray b = QJsonDocument(answer()).toJson(QJsonDocument::Compact);
    return b;
}

// Takes a varying number of draws from the caller's generator, so a message depends on those made
// before it as well as on its id. Callers must create them in a fixed order to get the same bytes
// each run.
QJsonObject message(qint64 id, QRandomGenerator& rng) {
    QString html = QStringLiteral("<p>");
    // From 8 to 67 words, so that text lengths vary within a page.
    const int words = 8 + int(rng.bounded(60));
    for (int w = 0; w < words; ++w) html += QStringLiteral("word%1 ").arg(rng.bounded(5000));
    html += QStringLiteral("<strong>loot</strong> <a href=\"https://x.example/%1\">link</a></p>")
                .arg(id);
    QJsonArray reactions;
    if (id % 4 == 0) {
        reactions.append(QJsonObject{{"user_id", qint64(rng.bounded(kUsers)) + 1},
                                     {"emoji_name", "tada"},
                                     {"emoji_code", "1f389"},
                                     {"reaction_type", "unicode_emoji"}});
    }
    // Drawn once and used for id, name, address and avatar, which therefore agree with each other
    // and with that user's entry in the register answer.
    const qint64 sender = qint64(rng.bounded(kUsers)) + 1;
    return QJsonObject{
        {"id", id},
        {"sender_id", sender},
        {"sender_full_name", QStringLiteral("User %1").arg(sender)},
        {"sender_email", QStringLiteral("user%1@x.example").arg(sender)},
        {"avatar_url", QStringLiteral("/user_avatars/2/%1.png").arg(sender)},
        {"timestamp", 1767225000 + id},
        {"content", html},
        {"content_type", "text/html"},
        {"type", "stream"},
        {"stream_id", 3},
        {"display_recipient", "Stream 3"},
        {"subject", "raid night"},
        {"topic_links", QJsonArray()},
        {"flags", id % 3 == 0 ? QJsonArray{"read"} : QJsonArray{"read", "mentioned"}},
        {"reactions", reactions},
        {"is_me_message", false},
        {"client", "website"}};
}

// A page of 1,000 messages, as "/messages" answers it.
const QByteArray& pageBytes() {
    static const QByteArray b = [] {
        QRandomGenerator rng(7);
        QJsonArray messages;
        // Ids ascend from 2000001 to 2001000, and the anchor below is the last of them.
        for (qint64 id = 1; id <= 1000; ++id) messages.append(message(2000000 + id, rng));
        return QJsonDocument(QJsonObject{{"result", "success"},
                                         {"msg", ""},
                                         {"anchor", 2001000},
                                         {"found_newest", true},
                                         {"messages", messages}})
            .toJson(QJsonDocument::Compact);
    }();
    return b;
}

// A busy poll: 600 new messages, and flags, reactions, presences and typing around them.
const QByteArray& batchBytes() {
    static const QByteArray b = [] {
        QRandomGenerator rng(11);
        QJsonArray events;
        for (qint64 id = 1; id <= 1000; ++id) {
            const qint64 m = 3000000 + id;
            // Out of every five ids one is a flag change, one a presence and three are messages,
            // which gives 200, 200 and 600.
            switch (id % 5) {
                case 0:
                    // The two ids before a multiple of five are always messages, so the flag
                    // change names ones already seen in this batch: event 5 marks 3000004 and
                    // 3000003 as read.
                    events.append(QJsonObject{{"id", id},
                                              {"type", "update_message_flags"},
                                              {"op", "add"},
                                              {"flag", "read"},
                                              {"messages", QJsonArray{m - 1, m - 2}},
                                              {"all", false}});
                    break;
                case 1:
                    events.append(QJsonObject{
                        {"id", id},
                        {"type", "presence"},
                        {"user_id", qint64(rng.bounded(kUsers)) + 1},
                        {"presence",
                         QJsonObject{{"website", QJsonObject{{"status", "active"},
                                                             {"timestamp", 1767225000 + id}}}}}});
                    break;
                default:
                    events.append(QJsonObject{{"id", id},
                                              {"type", "message"},
                                              {"flags", QJsonArray{}},
                                              {"message", message(m, rng)}});
            }
        }
        return QJsonDocument(QJsonObject{{"result", "success"}, {"msg", ""}, {"events", events}})
            .toJson(QJsonDocument::Compact);
    }();
    return b;
}

// Wraps prepared bytes as a successful reply, so the client's own reading functions run on them
// without any network.
HttpResponse responseOf(const QByteArray& body) {
    HttpResponse response;
    response.status = 200;
    response.body = body;
    return response;
}

// The fast parser alone, building its document from the bytes: the reference.
// Both it and the client's reads keep their parser warm between answers.
void plainParse(benchmark::State& state, const QByteArray& bytes) {
    simdjson::dom::parser parser;
    for (auto _ : state) {
        // The last argument lets simdjson copy the bytes into a padded buffer of its own, because
        // a QByteArray doesn't promise the spare bytes that the parser may read past the end. That
        // copy is part of the reference time.
        auto doc = parser.parse(bytes.constData(), size_t(bytes.size()), true);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// What the client does with an answer's bytes: the answer rule, then the read.
void BM_Register_Plain(benchmark::State& state) {
    plainParse(state, answerBytes());
}
void BM_Register_Read(benchmark::State& state) {
    // Made before the loop, so that generating the answer on first use can't fall into the timed
    // part.
    const HttpResponse response = responseOf(answerBytes());
    JsonParser parser;
    for (auto _ : state) {
        Snapshot s = snapshotFromAnswer(response, parser);
        benchmark::DoNotOptimize(s);
        // Freeing the result is not part of reading it.
        state.PauseTiming();
        s = {};
        state.ResumeTiming();
    }
}
// The way through Qt's parser, which the client used before: for comparison.
void BM_Register_QtRead(benchmark::State& state) {
    const HttpResponse response = responseOf(answerBytes());
    for (auto _ : state) {
        Snapshot s = snapshotFrom(ZulipClient::_decode(response));
        benchmark::DoNotOptimize(s);
        state.PauseTiming();
        s = {};
        state.ResumeTiming();
    }
}
void BM_Page_Plain(benchmark::State& state) {
    plainParse(state, pageBytes());
}
void BM_Page_Read(benchmark::State& state) {
    const HttpResponse response = responseOf(pageBytes());
    JsonParser parser;
    for (auto _ : state) {
        QList<Message> page = messagesFromAnswer(response, parser);
        benchmark::DoNotOptimize(page);
        // As with the register answer, freeing the result is not part of reading it.
        state.PauseTiming();
        page = {};
        state.ResumeTiming();
    }
}
void BM_Batch_Plain(benchmark::State& state) {
    plainParse(state, batchBytes());
}
void BM_Batch_Read(benchmark::State& state) {
    const HttpResponse response = responseOf(batchBytes());
    JsonParser parser;
    for (auto _ : state) {
        // Set afresh in each pass, so that every pass starts from the same state and reads the
        // whole batch under equal conditions.
        qint64 last = -1;
        ZendrelEvents batch = eventsFromAnswer(response, last, parser);
        benchmark::DoNotOptimize(batch);
        state.PauseTiming();
        batch = {};
        state.ResumeTiming();
    }
}
// The function names matter: main puts together "BM_", the answer's name and "_Plain" or "_Read"
// to look the figures up. A renamed benchmark would drop out of the comparison.
BENCHMARK(BM_Register_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Register_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Register_QtRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Page_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Page_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Batch_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Batch_Read)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so anything left is a mistake; leaving here saves
    // generating the data first.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const HttpResponse reg = responseOf(answerBytes());
    const HttpResponse page = responseOf(pageBytes());
    const HttpResponse batch = responseOf(batchBytes());
    {
        // The enclosing block frees this parser and the snapshot before the memory is measured.
        JsonParser parser;
        const Snapshot s = snapshotFromAnswer(reg, parser);
        qint64 last = -1;
        std::printf(
            "register answer: %.1f MB of JSON; snapshot: %lld users, %lld streams, %lld unread "
            "keys\n"
            "page: %.1f MB, %lld messages; batch: %.1f MB, %lld events read\n",
            reg.body.size() / 1e6, qint64(s.users.size()), qint64(s.streamIds.size()),
            qint64(s.unread.size()), page.body.size() / 1e6,
            qint64(messagesFromAnswer(page, parser).size()), batch.body.size() / 1e6,
            qint64(eventsFromAnswer(batch, last, parser).size()));
    }
    // Memory first, before the timing runs leave their pages behind. The fast
    // read starts with a cold parser: its buffers are part of what it adds.
    const double qtPeak =
        peakMbOf([&] { benchmark::DoNotOptimize(snapshotFrom(ZulipClient::_decode(reg))); });
    const double fastPeak = peakMbOf([&] {
        JsonParser cold;
        benchmark::DoNotOptimize(snapshotFromAnswer(reg, cold));
    });

    zendrel::bench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    std::printf(
        "\nreading from the bytes, against a plain parse of the same bytes (goal: within 3x)\n");
    for (const char* what : {"Register", "Page", "Batch"}) {
        const std::string name(what);
        const double plain = recorder.figure(("BM_" + name + "_Plain").c_str());
        const double read = recorder.figure(("BM_" + name + "_Read").c_str());
        // Prints a pair only if both figures are above zero, which also keeps the division sound.
        if (plain > 0 && read > 0) {
            // Figures are taken as microseconds and shown as milliseconds: 25,000 against 10,000
            // prints 25.00 ms, 10.00 ms and 2.50 x, within the goal. The goal is only printed;
            // missing it doesn't change the exit code.
            std::printf("  %-9s read %8.2f ms, plain parse %8.2f ms = %5.2f x\n", what, read / 1e3,
                        plain / 1e3, read / plain);
        }
    }
    const double qt = recorder.figure("BM_Register_QtRead");
    const double read = recorder.figure("BM_Register_Read");
    // This ratio is the other way up from those above: here a larger number means that the read
    // from the bytes is further ahead.
    if (qt > 0 && read > 0) {
        std::printf("  register through Qt's parser %.2f ms: %.1f x the read from the bytes\n",
                    qt / 1e3, qt / read);
    }
    std::printf(
        "peak memory added by one register read: %.1f MB from the bytes, %.1f MB through Qt's "
        "parser\n",
        fastPeak, qtPeak);
    return 0;
}
