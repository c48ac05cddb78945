// How fast message HTML becomes the render model, and the model a layout, over
// a set of messages shaped like the chat server's: short lines, paragraphs
// with mentions and emoji, replies, code blocks, images, lists, tables and
// spoilers. The reference, measured in the same run, is gumbo alone parsing
// the same HTML; the summary prints messages per second and the ratio.
#include "ui/chat/message_html.h"
#include "ui/chat/message_html_view.h"
#include "ui/kit/theme.h"
#include "widget_bench.h"

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <QApplication>

#include <cstdio>
#include <map>
#include <string>

using namespace zendrel;

namespace {

QString absolute(const QString& path) {
    return path.startsWith(u'/') ? QStringLiteral("https://chat.zendrel.net") + path : path;
}

const QStringList& fixtures() {
    static const QStringList list{
        // A short line.
        "<p>gg wp <span aria-label=\"+1\" class=\"emoji emoji-1f44d\" role=\"img\" "
        "title=\"+1\">:+1:</span></p>",
        // The typical message: paragraphs, mentions, a code block, an image.
        "<p>Hey <span class=\"user-mention\" data-user-id=\"8\">@Bram</span>, the server "
        "restarts at <strong>20:00</strong>. Bring <em>everything</em> you want to keep "
        "<span aria-label=\"fire\" class=\"emoji emoji-1f525\" role=\"img\" "
        "title=\"fire\">:fire:</span></p>\n<p>Run this first, then tell <span "
        "class=\"user-group-mention\" data-user-group-id=\"3\">@admins</span>:</p>\n<div "
        "class=\"codehilite\" data-code-language=\"Bash\"><pre><span></span><code><span "
        "class=\"nb\">cd</span><span class=\"w\"> </span>/srv/dayz\n./backup.sh<span "
        "class=\"w\"> </span>--all\n</code></pre></div>\n<div class=\"message_inline_image\"><a "
        "href=\"/user_uploads/2/4f/AbCdEf/map.png\" title=\"map.png\"><img "
        "data-original-dimensions=\"1920x1080\" "
        "src=\"/user_uploads/thumbnail/2/4f/AbCdEf/map.png/840x560.webp\"></a></div>",
        // A reply.
        "<blockquote>\n<p><a href=\"/#narrow/near/48213\">\u2B8C Ana</a>: are we raiding "
        "tonight?</p>\n</blockquote>\n<p>Yes, 20:00 as usual. <a "
        "href=\"https://voice.zendrel.net/raid-night\">Join here</a></p>",
        // A list with links and inline code.
        "<p>Patch notes:</p>\n<ul>\n<li>Fixed <code>/ready</code> timing out</li>\n<li>New map "
        "<a href=\"https://zendrel.net/maps/chernarus\">Chernarus</a></li>\n<li>Loot tables "
        "rebalanced</li>\n</ul>",
        // A table.
        "<table>\n<thead>\n<tr>\n<th>Role</th>\n<th>Who</th>\n</tr>\n</thead>\n<tbody>\n"
        "<tr>\n<td>Tank</td>\n<td>Bram</td>\n</tr>\n<tr>\n<td>Healer</td>\n<td>Ana</td>\n"
        "</tr>\n</tbody>\n</table>",
        // Spoilers.
        "<p>The boss is ||a dragon|| and drops ||nothing||.</p>\n<div "
        "class=\"spoiler-block\"><div class=\"spoiler-header\">\n<p>Strategy</p>\n</div><div "
        "class=\"spoiler-content\" aria-hidden=\"true\">\n<p>Stack left.</p>\n</div></div>",
        // A quote and a line break.
        "<blockquote>\n<p>Bring potions.<br>\nLots of them.</p>\n</blockquote>\n<p>ok</p>",
        // A link preview.
        "<p><a href=\"https://news.test/a\">https://news.test/a</a></p>\n<div "
        "class=\"message_embed\"><a class=\"message_embed_image\" "
        "href=\"https://news.test/a\"></a><div class=\"data-container\"><div "
        "class=\"message_embed_title\"><a href=\"https://news.test/a\">Season 4 "
        "announced</a></div><div class=\"message_embed_description\">All the news.</div></div>"
        "</div>",
    };
    return list;
}

const std::vector<QByteArray>& fixtureBytes() {
    static const std::vector<QByteArray> bytes = [] {
        std::vector<QByteArray> out;
        for (const QString& f : fixtures()) out.push_back(f.toUtf8());
        return out;
    }();
    return bytes;
}

// The reference: gumbo alone, the same fragment parse, default allocator.
void BM_GumboParseOnly(benchmark::State& state) {
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_BODY;
    for (auto _ : state) {
        for (const QByteArray& html : fixtureBytes()) {
            GumboOutput* out = gumbo_parse_with_options(&options, html.constData(), html.size());
            benchmark::DoNotOptimize(out);
            gumbo_destroy_output(&options, out);
        }
    }
    state.counters["msgs/s"] = benchmark::Counter(double(fixtures().size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GumboParseOnly)->Unit(benchmark::kMicrosecond);

// HTML to the render model.
void BM_MessageModel(benchmark::State& state) {
    for (auto _ : state) {
        for (const QString& html : fixtures()) {
            MessageDoc doc = MessageDoc::build(html, absolute);
            benchmark::DoNotOptimize(doc);
        }
    }
    state.counters["msgs/s"] = benchmark::Counter(double(fixtures().size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MessageModel)->Unit(benchmark::kMicrosecond);

void BM_PlainText(benchmark::State& state) {
    for (auto _ : state) {
        for (const QString& html : fixtures()) benchmark::DoNotOptimize(plainText(html));
    }
    state.counters["msgs/s"] = benchmark::Counter(double(fixtures().size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainText)->Unit(benchmark::kMicrosecond);

// The model laid out at a chat column's width, as a list view does once per
// message (and again when the width changes).
void BM_MessageLayout(benchmark::State& state) {
    std::vector<std::shared_ptr<const MessageDoc>> docs;
    for (const QString& html : fixtures()) {
        docs.push_back(std::make_shared<const MessageDoc>(MessageDoc::build(html, absolute)));
    }
    for (auto _ : state) {
        for (const auto& doc : docs) {
            MessageLayout layout(doc);
            benchmark::DoNotOptimize(layout.layout(600));
        }
    }
    state.counters["msgs/s"] = benchmark::Counter(double(fixtures().size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MessageLayout)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runWidgetBenchmarks(argc, argv, [](const bench::Recorder& recorder) {
        const double n = double(fixtures().size());
        const auto figure = [&](const char* name) { return recorder.figure(name); };
        const double reference = figure("BM_GumboParseOnly");
        std::printf("\n%d messages per iteration (%.1f KB of HTML)\n", int(n), [] {
            qsizetype total = 0;
            for (const QByteArray& b : fixtureBytes()) total += b.size();
            return total / 1024.0;
        }());
        for (const char* name :
             {"BM_GumboParseOnly", "BM_MessageModel", "BM_PlainText", "BM_MessageLayout"}) {
            const double us = figure(name);
            if (us <= 0) continue;
            std::printf("%-18s %8.2f us per message, %10.0f messages/s, %5.2fx the gumbo parse\n",
                        name, us / n, n / (us * 1e-6), reference > 0 ? us / reference : 0.0);
        }
    });
}
