// How fast message HTML becomes the render model, and the model a layout, over
// a set of messages shaped like the chat server's: short lines, paragraphs
// with mentions and emoji, replies, code blocks, images, lists, tables and
// spoilers. The reference, measured in the same run, is gumbo alone parsing
// the same HTML; the summary prints messages per second and the ratio.
#include "ui/chat/html_select.h"
#include "ui/chat/message_html.h"
#include "ui/chat/message_html_view.h"
#include "ui/kit/theme.h"
#include "widget_bench.h"

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// Markup crafted to nest deeper than the reader takes, each written so that a
// reading of tags that differs from the tokenizer's would miss the depth, and
// within the reader's length limit. Read as text, each costs about what
// ordinary markup of its length costs; parsed as HTML, seconds.
struct Crafted {
    const char* name;
    QString html;
};

const std::vector<Crafted>& crafted() {
    static const std::vector<Crafted> list = [] {
        const auto make = [](const char* prefix, const char* open, int times) {
            return QString::fromUtf8(prefix) + QString::fromUtf8(open).repeated(times) +
                   QStringLiteral("deep text");
        };
        return std::vector<Crafted>{
            {"divs", make("", "<div>", 100000)},
            {"behind <!-->", make("<!-->", "<div>", 100000)},
            {"behind --!>", make("<!-- --!>", "<div>", 100000)},
            {"form feed before a value", make("", "<div title=\f\"a></div>\">", 20000)},
            {"equals in an unquoted value", make("<b x=a=\">", "<div>", 100000)},
            {"quote in a textarea", make("<textarea><a title=\"</textarea>", "<div>", 100000)},
            {"inputs in svg", make("<svg>", "<input>", 70000)},
            {"blank in a foreign end tag", make("<svg>", "<g></g >", 60000)},
            {"svg after </>", make("", "</><svg></svg>", 35000)},
            {"cdata in svg", make("<svg>", "<g><![CDATA[></g>]]>", 20000)},
        };
    }();
    return list;
}

// Ordinary markup as long as the crafted: paragraphs of a long message.
const QString& ordinaryLong() {
    static const QString html = QStringLiteral("<p>line <b>bold</b></p>\n").repeated(20000);
    return html;
}

void BM_CraftedNesting(benchmark::State& state) {
    const Crafted& c = crafted()[size_t(state.range(0))];
    state.SetLabel(c.name);
    for (auto _ : state) {
        MessageDoc doc = MessageDoc::build(c.html, absolute);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_CraftedNesting)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);

// Markup that costs the parser far more than its length, each filled to the
// reader's length limit, and one word of that length: shown (built and laid
// out) against ordinary markup of the same length.
struct Costly {
    const char* name;
    QString html;
};

QString filled(QString html, const QString& unit) {
    while (html.size() + unit.size() <= HtmlFragment::maxLength) html += unit;
    return html;
}

const std::vector<Costly>& costly() {
    static const std::vector<Costly> list = [] {
        QString ids = QStringLiteral("<p>");
        QString plain = QStringLiteral("<p>");
        for (int i = 0; i < 254; ++i) {
            ids += QStringLiteral("<b id=%1>").arg(i);
            plain += QStringLiteral("<b>");
        }
        return std::vector<Costly>{
            {"formatting closed by <p>", filled(ids + "</p>", QStringLiteral("<p>x</p>"))},
            {"the same without ids", filled(plain + "</p>", QStringLiteral("<p>x</p>"))},
            {"form closed in a table",
             filled({}, QStringLiteral("<form><table></form></table></form>"))},
            {"foreign tags in svg", filled(QStringLiteral("<svg>"), QStringLiteral("<g\v></g\v>"))},
            {"foreign tags in math",
             filled(QStringLiteral("<math>"), QStringLiteral("<g\v></g\v>"))},
            {"one word", QString(520000, u'w')},
        };
    }();
    return list;
}

const QString& ordinaryFull() {
    static const QString html = filled({}, QStringLiteral("<p>line <b>bold</b></p>\n"));
    return html;
}

void showOnce(const QString& html) {
    auto doc = std::make_shared<const MessageDoc>(MessageDoc::build(html, absolute));
    MessageLayout layout(doc);
    benchmark::DoNotOptimize(layout.layout(600));
}

void BM_Costly(benchmark::State& state) {
    const Costly& c = costly()[size_t(state.range(0))];
    state.SetLabel(c.name);
    for (auto _ : state) showOnce(c.html);
}
BENCHMARK(BM_Costly)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_OrdinaryFull(benchmark::State& state) {
    for (auto _ : state) showOnce(ordinaryFull());
}
BENCHMARK(BM_OrdinaryFull)->Unit(benchmark::kMillisecond);

void BM_OrdinaryLong(benchmark::State& state) {
    for (auto _ : state) {
        MessageDoc doc = MessageDoc::build(ordinaryLong(), absolute);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_OrdinaryLong)->Unit(benchmark::kMillisecond);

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
        // Crafted nesting against an ordinary message and against ordinary
        // markup of the same length: a ratio, not a time to meet.
        const double message = figure("BM_MessageModel") / n;
        const double longOne = figure("BM_OrdinaryLong");
        if (message > 0 && longOne > 0) {
            std::printf("\nordinary markup of %.0f KB: %.0fx an ordinary message\n",
                        ordinaryLong().size() / 1024.0, longOne / message);
            const double full = figure("BM_OrdinaryFull");
            if (full > 0) {
                // What the parse built, against the markup's bytes: the memory it takes.
                const auto built = [](const QString& html) {
                    const HtmlFragment fragment(html);
                    return double(fragment.built()) /
                           double(std::max<size_t>(1, fragment.inputBytes()));
                };
                std::printf(
                    "\nshown at the length limit, against ordinary markup of %.0f KB "
                    "(%.0f ms, built %.1fx its bytes):\n",
                    ordinaryFull().size() / 1024.0, full / 1000.0, built(ordinaryFull()));
                double worst = 0;
                for (size_t i = 0; i < costly().size(); ++i) {
                    const std::string key = "BM_Costly/" + std::to_string(i);
                    const double us = figure(key.c_str());
                    if (us <= 0) continue;
                    worst = std::max(worst, us / full);
                    std::printf("%-28s %6.0f KB %8.0f ms %7.2fx, built %6.1fx its bytes\n",
                                costly()[i].name, costly()[i].html.size() / 1024.0, us / 1000.0,
                                us / full, built(costly()[i].html));
                }
                std::printf("worst: %.2fx ordinary markup of the same length\n\n", worst);
            }
            for (size_t i = 0; i < crafted().size(); ++i) {
                const std::string key = "BM_CraftedNesting/" + std::to_string(i);
                const double us = figure(key.c_str());
                if (us <= 0) continue;
                std::printf("%-28s %6.0f KB %9.0fx an ordinary message, %5.2fx as long markup\n",
                            crafted()[i].name, crafted()[i].html.size() / 1024.0, us / message,
                            us / longOne);
            }
        }
    });
}
