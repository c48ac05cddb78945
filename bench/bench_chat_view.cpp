// The message list of one conversation with 10,000 loaded messages, offscreen:
// the time to the first paint, to take one new message at the bottom or an
// older page at the top and to scroll one screen, and the memory the view
// holds for those messages. The reference, measured in the same run, is
// laying out and painting one typical message alone; the summary prints each
// figure and its ratio to it.
#include "api/backend.h"
#include "bench_support.h"
#include "config.h"
#include "state/app_state.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/message_html.h"
#include "ui/chat/message_html_view.h"
#include "ui/home/root.h"
#include "ui/kit/theme.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <malloc.h>

#include <cstdio>
#include <memory>

using namespace zendrel;
using zendrel::bench::NoStore;

namespace {

constexpr int kMessages = 10000;

// Chat-server shaped messages: short lines, mentions, code, replies, reactions.
QList<Message> conversation(int n) {
    static const QStringList bodies{
        "<p>gg wp</p>",
        "<p>Hey <span class=\"user-mention\" data-user-id=\"3\">@Mira</span>, the server "
        "restarts at <strong>20:00</strong>. Bring everything you want to keep.</p>",
        "<p>Run this first:</p>\n<div class=\"codehilite\"><pre><span></span><code>cd /srv/dayz\n"
        "./backup.sh --all\n</code></pre></div>",
        "<blockquote>\n<p><a href=\"/#narrow/near/48213\">\u2B8C Ana</a>: are we raiding "
        "tonight?</p>\n</blockquote>\n<p>Yes, 20:00 as usual.</p>",
        "<p>Patch notes:</p>\n<ul>\n<li>Fixed <code>/ready</code> timing out</li>\n<li>Loot "
        "tables rebalanced</li>\n</ul>",
    };
    QList<Message> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        Message m;
        m.id = 1000 + i;
        m.senderId = 2 + (i / 3) % 4;
        m.senderName = QStringLiteral("Player %1").arg(m.senderId);
        m.timestamp = 1760000000 + i * 90;
        m.content = bodies[i % bodies.size()];
        m.streamId = 1;
        m.topic = QStringLiteral("general");
        if (i % 4 == 0) m.reactions = {Reaction{3, "thumbs_up", "1f44d", "unicode_emoji"}};
        if (i % 9 == 0) m.lastEdit = m.timestamp + 30;
        out.append(m);
    }
    return out;
}

struct World {
    RealClock clock;
    RealBackend backend{std::make_unique<NoStore>(), clock,
                        BackendConfig{zulipBase, apiBase, voiceBase}};
    AppState state{backend, nullptr, clock};
    QWidget top;
    QWidget* holder = new QWidget;
    ChannelNarrow narrow{1, QStringLiteral("zendrel-gaming-network"), QStringLiteral("general")};
    QList<Message> messages = conversation(kMessages);

    World() {
        auto s = std::make_shared<Snapshot>();
        s->me.userId = 1;
        state.snapshot = s;
        auto* scope = new AppScope(state, holder, &top);
        scope->resize(800, 900);
        top.resize(800, 900);
        top.show();
    }
    MessageList* list() {
        auto* l = new MessageList(state, narrow, holder);
        l->resize(800, 900);
        l->show();
        return l;
    }
};

World& world() {
    static World* w = new World;
    return *w;
}

// The idle time between two frames: the loop turns a few times, as it does
// between a member's keys, and the work the view left for after the frame runs.
void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int turn = 0; turn < 8; ++turn) QCoreApplication::processEvents();
}

void paint(QWidget* w, QImage& into) {
    QPainter p(&into);
    w->render(&p);
}

// The reference: one message laid out and painted alone.
void oneMessage(benchmark::State& st) {
    const QString html = conversation(5)[1].content;
    QImage image(800, 200, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : st) {
        MessageLayout layout(std::make_shared<MessageDoc>(
            MessageDoc::build(html, [](const QString& p) { return p; })));
        layout.layout(700);
        QPainter p(&image);
        layout.paint(p, QPointF(0, 0));
    }
}
BENCHMARK(oneMessage)->Unit(benchmark::kMicrosecond);

void firstPaint(benchmark::State& st) {
    World& w = world();
    QImage image(800, 900, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : st) {
        MessageList* list = w.list();
        list->setMessages(w.messages, true);
        paint(list, image);
        st.PauseTiming();
        delete list;
        settle();
        st.ResumeTiming();
    }
}
BENCHMARK(firstPaint)->Unit(benchmark::kMillisecond);

void appendOne(benchmark::State& st) {
    World& w = world();
    MessageList* list = w.list();
    QList<Message> all = w.messages;
    list->setMessages(all, true);
    QImage image(800, 900, QImage::Format_ARGB32_Premultiplied);
    qint64 id = 1000 + kMessages;
    settle();
    // What the view leaves for after the frame (measuring and painting ahead,
    // letting an old list go) is not in the frame but is the UI thread's time
    // all the same: it is reported beside it.
    QElapsedTimer idle;
    qint64 idleNs = 0;
    for (auto _ : st) {
        // The state's list grows by one; only the view's share is timed.
        st.PauseTiming();
        Message m = all.last();
        m.id = id++;
        m.timestamp += 90;
        all.append(m);
        st.ResumeTiming();
        list->setMessages(all, true);
        paint(list, image);
        // Messages arrive one event apart: the loop turns between them.
        st.PauseTiming();
        idle.start();
        settle();
        idleNs += idle.nsecsElapsed();
        st.ResumeTiming();
    }
    st.counters["after_frame_us"] = double(idleNs) / 1e3 / double(st.iterations());
    delete list;
    settle();
}
BENCHMARK(appendOne)->Unit(benchmark::kMicrosecond);

// An older page of 50 joins the top of the 10,000 while the view shows the
// newest, as the state now takes it: in front of its list, in place.
void olderPage(benchmark::State& st) {
    World& w = world();
    MessageList* list = w.list();
    QList<Message> all = w.messages;
    list->setMessages(all, true);
    QImage image(800, 900, QImage::Format_ARGB32_Premultiplied);
    qint64 id = 1000;
    settle();
    QElapsedTimer idle;
    qint64 idleNs = 0;
    for (auto _ : st) {
        st.PauseTiming();
        for (int i = 0; i < 50; ++i) {
            Message m = w.messages.at(i % 10);
            m.id = --id;
            all.prepend(std::move(m));
        }
        st.ResumeTiming();
        list->setMessages(all, true);
        paint(list, image);
        st.PauseTiming();
        idle.start();
        settle();
        idleNs += idle.nsecsElapsed();
        // The page goes again, so each one joins 10,000.
        all.remove(0, 50);
        id += 50;
        list->setMessages(all, true);
        settle();
        st.ResumeTiming();
    }
    st.counters["after_frame_us"] = double(idleNs) / 1e3 / double(st.iterations());
    delete list;
    settle();
}
BENCHMARK(olderPage)->Unit(benchmark::kMicrosecond);

void scrollScreen(benchmark::State& st) {
    World& w = world();
    MessageList* list = w.list();
    list->setMessages(w.messages, true);
    QImage image(800, 900, QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : st) {
        // Up through the history and back down, a screen at a time.
        list->scrollBy((step++ / 50) % 2 ? -900 : 900);
        paint(list, image);
        st.PauseTiming();
        settle();
        st.ResumeTiming();
    }
    delete list;
    settle();
}
BENCHMARK(scrollScreen)->Unit(benchmark::kMicrosecond);

// What the view holds for the messages beyond the messages themselves.
void viewMemory(benchmark::State& st) {
    World& w = world();
    for (auto _ : st) {
        settle();
        const size_t before = mallinfo2().uordblks;
        MessageList* list = w.list();
        list->setMessages(w.messages, true);
        for (int i = 0; i < 20; ++i) list->scrollBy(900);
        settle();
        const size_t after = mallinfo2().uordblks;
        st.counters["view_bytes"] = double(after - before);
        st.counters["tiles"] = list->tiles().size();
        delete list;
        settle();
    }
}
BENCHMARK(viewMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

class Summary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const double unit = r.time_unit == benchmark::kMillisecond   ? 1e6
                                : r.time_unit == benchmark::kMicrosecond ? 1e3
                                                                         : 1.0;
            times[r.benchmark_name()] = r.GetAdjustedRealTime() * unit;
            cpu[r.benchmark_name()] = r.GetAdjustedCPUTime() * unit;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double ref = times["oneMessage"];
        const double refCpu = cpu["oneMessage"];
        if (ref <= 0 || refCpu <= 0) return;
        // On a shared machine the wall clock counts waits for a core; the
        // thread's processor time does not, so both are printed.
        std::printf(
            "\n%d messages; reference: one message laid out and painted, %.1f us "
            "(%.1f us processor)\n",
            kMessages, ref / 1e3, refCpu / 1e3);
        for (const char* name : {"firstPaint", "appendOne", "olderPage", "scrollScreen"}) {
            if (!times.count(name)) continue;
            std::printf(
                "  %-13s %10.1f us  = %6.1f x the reference; processor %10.1f us = %6.1f x\n", name,
                times[name] / 1e3, times[name] / ref, cpu[name] / 1e3, cpu[name] / refCpu);
        }
    }

private:
    std::map<std::string, double> times;
    std::map<std::string, double> cpu;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The program's fonts, as it loads them; fallback fonts shape and draw at another cost.
    if (loadFonts(QStringLiteral(ZENDREL_BENCH_ASSETS)) == 0) {
        std::fprintf(stderr, "the program's fonts were not found under %s\n", ZENDREL_BENCH_ASSETS);
        return 1;
    }
    {
        // Fonts and glyph caches are loaded once, before anything is timed.
        QImage image(800, 200, QImage::Format_ARGB32_Premultiplied);
        MessageLayout warm(std::make_shared<MessageDoc>(
            MessageDoc::build(conversation(5)[2].content, [](const QString& p) { return p; })));
        warm.layout(700);
        QPainter p(&image);
        warm.paint(p, QPointF(0, 0));
    }
    benchmark::Initialize(&argc, argv);
    Summary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    benchmark::Shutdown();
    return 0;
}
