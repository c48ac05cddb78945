// Message HTML: the plain-text helpers, the render model built from tables of
// the chat server's HTML (and of hostile HTML), and the widget that paints it:
// taps on links, call links, spoilers and the reply chip, selection, and
// pictures fetched from a loopback server with the right credentials only.
#include "config.h"
#include "support/http_double.h"
#include "support/screens.h"
#include "support/test_main.h"
#include "ui/chat/html_select.h"
#include "ui/chat/message_html.h"
#include "ui/chat/message_html_view.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace test_message_html {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// absolute() puts this origin before rooted paths, and the expected models in the tables spell the
// joined addresses out in full, so a change here has to be made in those strings as well. The
// .test domain is reserved for testing, so no public host stands behind it.
const QString chatBase = QStringLiteral("https://chat.zendrel.test");

QString absolute(const QString& path) {
    return path.startsWith(u'/') ? chatBase + path : path;
}

// A short, readable form of the model for tables of fixtures:
//   P(...)  a paragraph (bottom gap 4), T(...) loose text (no gap)
//   "x" plain text, b/i/s/u flags, 22: a size other than 13.5, ⏎ a line break,
//   code"x" inline code, link<url>"x", voice<room>, @7"x" a mention,
//   emoji"x", spoiler#0"x", img<url,20>"alt", math"x"
//   code[...] a code block, hr, quote[...], list[m ...; m ...],
//   table[...], image<url -> link>, spoiler#0[header][content]
QString describe(const std::vector<Block>& blocks);

// Flags are written in a fixed order (size, b or w600, i, s) and then the form of the kind, so a
// bold italic run reads bi"e" and a first-level heading 22:b"A". Underline, colours and the mono
// flag leave no trace in the string; styles() checks those on the runs themselves.
QString describeRun(const Run& r) {
    QString flags;
    // The comparison with 13.5 is exact, which works because that number has an exact binary form.
    // The size of a code run is not shown, so the fixtures do not depend on it.
    if (r.style.size != 13.5 && r.kind != Run::Kind::code)
        flags += QString::number(r.style.size) + u':';
    if (r.style.weight == 700) flags += u'b';
    // Weight 600 is the normal weight of a mention, as styles() checks, so it is not repeated in
    // the fixtures. On a run of another kind it would show as w600 and make the comparison fail.
    if (r.style.weight == 600 && r.kind != Run::Kind::mention) flags += QStringLiteral("w600");
    if (r.style.italic) flags += u'i';
    if (r.style.strike) flags += u's';
    QString text = r.text;
    // A line break is a text run holding just a newline. It returns before the quoting and drops
    // the flags gathered so far, so a break inside bold text reads the same as one outside it.
    if (r.kind == Run::Kind::text && text == QStringLiteral("\n")) return QStringLiteral("⏎");
    const QString quoted = u'"' + text + u'"';
    switch (r.kind) {
        case Run::Kind::text:
            return flags + quoted;
        case Run::Kind::link:
            // The room stands between the address and the text, as in link<url>voice<room>"x", and
            // only when there is one. Tests that look just at the address can therefore compare
            // the start of the string.
            return flags + QStringLiteral("link<") + r.target + u'>' +
                   (r.voiceRoom.isEmpty() ? QString()
                                          : QStringLiteral("voice<") + r.voiceRoom + u'>') +
                   quoted;
        case Run::Kind::mention:
            // A mention without a user id, such as a group or a topic, carries id 0 and reads @0.
            return flags + u'@' + QString::number(r.id) + quoted;
        case Run::Kind::emoji:
            return flags + QStringLiteral("emoji") + quoted;
        case Run::Kind::spoiler:
            return flags + QStringLiteral("spoiler#") + QString::number(r.id) + quoted;
        case Run::Kind::image:
            return flags + QStringLiteral("img<") + r.target + u',' + QString::number(r.height) +
                   u'>' + quoted;
        case Run::Kind::code:
            return flags + QStringLiteral("code") + quoted;
        case Run::Kind::math:
            return flags + QStringLiteral("math") + quoted;
    }
    // Each kind listed above has returned by now. The switch has no default, so a compiler that
    // warns about unhandled enumerators can point here when Run gets a new kind; until it has a
    // form it would read as an empty string.
    return {};
}

// The blank between two runs is put outside their quotes, so it cannot be mistaken for a blank of
// the message: "a " b"b" is two runs, the first of which ends in a blank.
QString describeRuns(const std::vector<Run>& runs) {
    QStringList parts;
    for (const Run& r : runs) parts << describeRun(r);
    return parts.join(u' ');
}

// Builds the string of one block, calling describe() for the blocks nested in quotes, list items
// and spoilers, so the brackets of the result follow the tree of the model.
QString describeBlock(const Block& b) {
    switch (b.kind) {
        case Block::Kind::text:
            // Only the gap tells a paragraph from loose text, as both are text blocks. A gap of
            // exactly 4 gives P, any other value T; headings have the gap too and read as P with a
            // size.
            return (b.gap == 4 ? QStringLiteral("P(") : QStringLiteral("T(")) +
                   describeRuns(b.runs) + u')';
        case Block::Kind::code:
            return QStringLiteral("code[") + b.text + u']';
        case Block::Kind::divider:
            return QStringLiteral("hr");
        case Block::Kind::quote:
            return QStringLiteral("quote[") + describe(b.blocks) + u']';
        case Block::Kind::list: {
            QStringList items;
            // The marker comes from the model, not from the position in this loop, so a wrong
            // number or bullet shows up in the string, as in 1. T("a"); 2. T("b").
            for (const ListItem& item : b.items)
                items << item.marker + u' ' + describe(item.blocks);
            return QStringLiteral("list[") + items.join(QStringLiteral("; ")) + u']';
        }
        case Block::Kind::table: {
            QStringList rows;
            // The cells of a row are already joined in its text, so one row gives one quoted
            // string; the b in front marks a header row.
            for (const TableRow& row : b.rows)
                rows << (row.header ? QStringLiteral("b\"") : QStringLiteral("\"")) + row.text +
                            u'"';
            return QStringLiteral("table[") + rows.join(u' ') + u']';
        }
        case Block::Kind::image:
            // The address of the picture comes first; the link and the room are added only when
            // they are set, so a picture with a refused link reads as if it had none.
            return QStringLiteral("image<") + b.target +
                   (b.link.isEmpty() ? QString() : QStringLiteral(" -> ") + b.link) +
                   (b.voiceRoom.isEmpty() ? QString() : QStringLiteral(" voice ") + b.voiceRoom) +
                   u'>';
        case Block::Kind::spoiler:
            // Header and content are written whether or not the spoiler is open: open and closed
            // belong to the layout, while the model holds the hidden text from the start.
            return QStringLiteral("spoiler#") + QString::number(b.id) + u'[' + describe(b.header) +
                   QStringLiteral("][") + describe(b.blocks) + u']';
    }
    return {};
}

// Calls describeBlock(), which calls back here for nested blocks, hence the declaration further
// up. The recursion goes as deep as the model, so deepNesting() walks its documents with a stack
// of its own instead.
QString describe(const std::vector<Block>& blocks) {
    QStringList parts;
    for (const Block& b : blocks) parts << describeBlock(b);
    return parts.join(u' ');
}

// The way from HTML to a comparable string for most tables. Only the blocks are shown: a reply
// reference and the count of spoilers are dropped, so tests of those build the document
// themselves.
QString render(const QString& html) {
    return describe(MessageDoc::build(html, absolute).blocks);
}

// The argument is appended to the base as it stands. An empty one gives the host without a path,
// and :8443/room gives another port of the same host.
QString voiceLink(const QString& path) {
    return voiceBase + path;
}

// Makes the quote that takeReply() recognises: a blockquote whose first link leads to near/ and an
// id and whose text starts with the arrow. Name and quote go in as raw HTML, so a caller wanting
// an ampersand or an angle bracket has to escape it.
QString replyQuote(qint64 id, const QString& name, const QString& quote) {
    // The id is filled in first; the two strings then go in with a single call, which replaces
    // both places in one pass. A name that itself holds a place marker such as %3 is therefore not
    // replaced by the quote.
    return QStringLiteral(
               "<blockquote>\n<p><a href=\"/#narrow/near/%1\">\u2B8C %2</a>: %3</p>\n"
               "</blockquote>\n")
        .arg(id)
        .arg(name, quote);
}

// Encodes a picture of one colour in memory. The buffer writes through a pointer into the byte
// array, so the array is declared first and outlives it.
QByteArray pngBytes(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A complete answer with a matching type. brokenPictureShowsTheFallback() sends the same status
// and type with a body that does not decode.
HttpAnswer png(QSize size, QColor color) {
    return HttpAnswer::text(pngBytes(size, color), 200, "image/png");
}

// Records what the desktop was asked to open.
class Opener : public QObject {
    Q_OBJECT

public:
    // Handlers are set for the whole process and called by slot name, so the slot has to keep the
    // name open and take a QUrl. The file and javascript schemes are caught too: a link of that
    // kind that got through would land in the list instead of on the desktop.
    Opener() {
        for (const char* scheme : {"http", "https", "mailto", "file", "javascript"}) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
        }
    }
    // The handlers belong to the process, not to the test, so they are taken out again here. Two
    // openers alive at once would get in each other's way: the later one replaces the handlers,
    // and the first to go removes them.
    ~Opener() override {
        for (const char* scheme : {"http", "https", "mailto", "file", "javascript"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }
    // Kept in the order of opening, repeats included, so comparing the whole list also shows that
    // a tap opened its address once.
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

// The centre of the first tappable area of that kind (and id, when one is given).
std::optional<QPoint> targetOf(const MessageLayout& layout, MessageHit::Kind kind,
                               std::optional<qint64> id = std::nullopt) {
    // The rectangles are in layout coordinates, and the callers click at the same point of the
    // widget, so both have to share their top left corner. The centre keeps rounding to whole
    // pixels away from an edge.
    for (const auto& [rect, hit] : layout.targets()) {
        if (hit.kind == kind && (!id || hit.id == *id)) return rect.center().toPoint();
    }
    // No such area is a normal answer, for instance when a link was refused. Most callers check
    // the result before they use the point.
    return std::nullopt;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared; a slot ending in _data fills the
// table and its namesake then runs once for each row. New tests belong above localNetworkLinks(),
// which changes state that the other tests rely on.
class TestMessageHtml : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test. Heights, wrapping and the places of taps all follow from
    // the fonts, so fonts and theme have to be there before a layout is made.
    void initTestCase() {
        loadFonts(QStringLiteral(ZENDREL_TEST_ASSETS));
        // The cast gives null if the running application is not a QApplication, and the result is
        // dereferenced at once, so the test cannot run on a mere core or gui application.
        zendrelTheme().apply(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    }

    // --- plainText ---------------------------------------------------------------

    void plainTextOf_data() {
        // Each row gives the HTML and the text expected from plainText(). Several pairs differ
        // only in the blanks the server puts between tags, and have to read the same.
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::newRow("line break in a paragraph") << "<p>one<br>two</p>"
                                                   << "one\ntwo";
        // The newline after the break is a blank at the start of a line and disappears; kept, it
        // would show as a second line break or a leading blank.
        QTest::newRow("the server's line break") << "<p>one<br>\ntwo</p>"
                                                 << "one\ntwo";
        QTest::newRow("two paragraphs") << "<p>a</p><p>b</p>"
                                        << "a\nb";
        QTest::newRow("two paragraphs, server spacing") << "<p>a</p>\n<p>b</p>"
                                                        << "a\nb";
        // However many empty paragraphs stand in between, at most one blank line is left. The next
        // row has nothing but empty paragraphs, and those give no text at all.
        QTest::newRow("empty paragraphs collapse") << "<p>a</p><p></p><p></p><p></p><p></p><p>b</p>"
                                                   << "a\n\nb";
        QTest::newRow("only empty paragraphs") << "<p></p><p></p><p></p><p></p>"
                                               << "";
        // Blanks collapse across the edges of elements: the two after a and the one inside the
        // bold element become a single blank, as do the blank after b, the newline and the blank
        // before c.
        QTest::newRow("blanks collapse") << "<p>a  <b> b </b>\n c</p>"
                                         << "a b c";
        // The character comes from the hexadecimal code in the class, not from the short name
        // between the tags.
        QTest::newRow("emoji span")
            << "<p>hi <span class=\"emoji emoji-1f600\">:grinning:</span></p>"
            << "hi \U0001F600";
        // Codes joined by a dash make one emoji of several code points; here two regional
        // indicators form a flag.
        QTest::newRow("flag emoji") << "<span class=\"emoji emoji-1f1e9-1f1ea\">:de:</span>"
                                    << "\U0001F1E9\U0001F1EA";
        QTest::newRow("emoji image alt")
            << "<p><img class=\"emoji\" alt=\":party:\" src=\"/e/party.png\"></p>"
            << ":party:";
        QTest::newRow("emoji image without alt") << "<p>a<img class=\"emoji\" src=\"/e.png\">b</p>"
                                                 << "ab";
        // The highest code point is 10FFFF, so 110000 is the first number past it. With no
        // character to show, the text inside the element stays.
        QTest::newRow("emoji beyond unicode") << "<span class=\"emoji emoji-110000\">:odd:</span>"
                                              << ":odd:";
        QTest::newRow("reply quote left out")
            << replyQuote(12, "Alice", "the question") + "<p>the answer</p>"
            << "the answer";
        // Without the arrow a quote is ordinary content and keeps its text. Leaving it gives a
        // blank line, where two plain paragraphs are parted by a single line break.
        QTest::newRow("quote without the arrow stays")
            << "<blockquote><p><a href=\"/#narrow/near/12\">Alice</a>: hi</p></blockquote><p>yo</p>"
            << "Alice: hi\n\nyo";
        // Inside pre the double blank and the indentation survive; only the newline at the very
        // end goes.
        QTest::newRow("code keeps its blanks")
            << "<div class=\"codehilite\"><pre><span></span><code>a  b\n  c\n</code></pre></div>"
            << "a  b\n  c";
        QTest::newRow("list") << "<ul>\n<li>one</li>\n<li>two</li>\n</ul>"
                              << "one\ntwo";
        QTest::newRow("heading") << "<h1>Title</h1><p>body</p>"
                                 << "Title\nbody";
        QTest::newRow("entities") << "<p>a &amp; b &lt;c&gt;</p>"
                                  << "a & b <c>";
        // Nothing of the dropped elements remains, not even a line of their own: the two
        // paragraphs are parted as if they were neighbours.
        QTest::newRow("scripts and styles dropped")
            << "<p>a</p><script>alert(1)</script><style>p{color:red}</style><p>b</p>"
            << "a\nb";
        QTest::newRow("comment") << "<p>a<!-- hidden -->b</p>"
                                 << "ab";
        QTest::newRow("empty") << ""
                               << "";
    }
    void plainTextOf() {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(plainText(html), text);
    }

    // --- takeReply ---------------------------------------------------------------

    void takeReplyFinds_data() {
        // The last three columns count only when found is true; rows without a reply fill them
        // with 0 and empty strings that are not compared.
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("found");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("quote");
        QTest::newRow("reply") << replyQuote(123, "Alice", "quoted text") + "<p>reply</p>" << true
                               << qint64(123) << "Alice"
                               << "quoted text";
        // Blank text ahead of the quote does not stop it from being the first thing in the
        // message, whereas the rows with a word or a paragraph in front expect no reply.
        QTest::newRow("blank text before")
            << "  \n" + replyQuote(5, "Bob", "q") << true << qint64(5) << "Bob"
            << "q";
        // Trimmed, the fragment is the blockquote alone, so taking the reply leaves an empty list
        // of nodes.
        QTest::newRow("nothing after")
            << replyQuote(5, "Bob", "q").trimmed() << true << qint64(5) << "Bob"
            << "q";
        // The colon after the name is optional; with or without it, the blank before the quoted
        // text is dropped.
        QTest::newRow("no colon")
            << "<blockquote><p><a href=\"/#narrow/near/9\">\u2B8C Cy</a> just text</p></blockquote>"
            << true << qint64(9) << "Cy"
            << "just text";
        // Only the arrow in front of the name is taken off; one within the name belongs to it.
        QTest::newRow("arrow in the name")
            << replyQuote(7, "A\u2B8CB", "x") << true << qint64(7) << "A\u2B8CB"
            << "x";
        QTest::newRow("absolute href")
            << "<blockquote><p><a href=\"https://chat.zendrel.test/#narrow/near/44\">\u2B8C D</a>: "
               "hey</p></blockquote>"
            << true << qint64(44) << "D"
            << "hey";
        QTest::newRow("no arrow")
            << "<blockquote><p><a href=\"/#narrow/near/12\">Alice</a>: hi</p></blockquote>" << false
            << qint64(0) << ""
            << "";
        QTest::newRow("no near link")
            << "<blockquote><p><a href=\"/#narrow/stream/1\">\u2B8C Al</a>: hi</p></blockquote>"
            << false << qint64(0) << ""
            << "";
        QTest::newRow("paragraph first")
            << "<p>first</p>" + replyQuote(1, "A", "q") << false << qint64(0) << ""
            << "";
        QTest::newRow("text first")
            << "hello " + replyQuote(1, "A", "q") << false << qint64(0) << ""
            << "";
        // The first link of the quote decides. The second one here has both the arrow and a near
        // address, and is still not looked at.
        QTest::newRow("first link is another")
            << "<blockquote><p><a href=\"https://x.test\">site</a> <a "
               "href=\"/#narrow/near/3\">\u2B8C A</a>: q</p></blockquote>"
            << false << qint64(0) << ""
            << "";
        // The number is far past the largest signed 64-bit value, 9223372036854775807. It has to
        // be turned down as a whole, not cut or wrapped into the id of some other message. The id
        // 0 is there just to give the replacement a unique place.
        QTest::newRow("id too long")
            << replyQuote(0, "A", "q").replace("near/0", "near/99999999999999999999999") << false
            << qint64(0) << ""
            << "";
        QTest::newRow("empty") << "" << false << qint64(0) << ""
                               << "";
    }
    void takeReplyFinds() {
        QFETCH(QString, html);
        QFETCH(bool, found);
        QFETCH(qint64, id);
        QFETCH(QString, name);
        QFETCH(QString, quote);
        // The nodes are pointers into the tree of this fragment, so it has to live as long as they
        // are used.
        const HtmlFragment fragment(html);
        std::vector<const GumboNode*> nodes = fragment.topLevel();
        // Count and second node are noted beforehand because takeReply() edits the list it is
        // given. Later they show what was removed.
        const size_t before = nodes.size();
        const GumboNode* second = nodes.size() > 1 ? nodes[1] : nullptr;
        const auto ref = takeReply(nodes);
        QCOMPARE(ref.has_value(), found);
        // A row expecting no reply has ended the comparison of found already if one was returned,
        // so the fields are compared just for real replies.
        if (ref) {
            QCOMPARE(ref->messageId, id);
            QCOMPARE(ref->senderName, name);
            QCOMPARE(ref->quote, quote);
        }
        // Only the quote goes, and only when it was a reply.
        QCOMPARE(nodes.size(), before - (found ? 1 : 0));
        // The count alone would miss a list that was reordered or had a node swapped, so the
        // second entry has to be the same pointer as before. The size was compared above, so the
        // index is in range.
        if (!found && second) QCOMPARE(nodes[1], second);
    }

    // --- emojiFromClass ----------------------------------------------------------

    void emojiFromClassReads_data() {
        // The dash stands for no value, so that a missing emoji and a found one can be compared as
        // plain strings.
        QTest::addColumn<QString>("classes");
        QTest::addColumn<QString>("emoji");  // "-" for none
        QTest::newRow("grinning") << "emoji emoji-1f600"
                                  << "\U0001F600";
        QTest::newRow("flag") << "emoji emoji-1f1e9-1f1ea"
                              << "\U0001F1E9\U0001F1EA";
        // The first class has the prefix but no hexadecimal digits, so the search goes on to the
        // next. Compare the row named no later try: there the first class is well formed but out
        // of range, and that ends the search.
        QTest::newRow("later class") << "emoji emoji-zz emoji-2764"
                                     << "\u2764";
        // The digits have to be lower case; 1F600 is not read as 1f600.
        QTest::newRow("upper case") << "emoji emoji-1F600"
                                    << "-";
        QTest::newRow("above unicode") << "emoji emoji-110000"
                                       << "-";
        QTest::newRow("no later try") << "emoji-110000 emoji-1f600"
                                      << "-";
        // D800 is half of a surrogate pair and no character by itself, so it is refused although
        // it lies below the upper limit.
        QTest::newRow("surrogate") << "emoji-d800"
                                   << "-";
        QTest::newRow("zero") << "emoji-0"
                              << "-";
        // With 24 digits the number fits no 32-bit or 64-bit integer, so reading it must not wrap
        // round to a valid code point.
        QTest::newRow("huge") << "emoji-ffffffffffffffffffffffff"
                              << "-";
        // Each part between dashes needs digits. An empty part, at the end here and in the middle
        // in the next row, makes the whole class unreadable; the good part before it is not used
        // alone.
        QTest::newRow("trailing dash") << "emoji-1f600-"
                                       << "-";
        QTest::newRow("double dash") << "emoji-1f600--1f601"
                                     << "-";
        QTest::newRow("no code") << "emoji"
                                 << "-";
        QTest::newRow("no class") << ""
                                  << "-";
    }
    void emojiFromClassReads() {
        QFETCH(QString, classes);
        QFETCH(QString, emoji);
        const HtmlFragment fragment("<span class=\"" + classes + "\">x</span>");
        const auto nodes = fragment.topLevel();
        // The single span gives one node. Should it give none, the comparison ends the test before
        // front() is called on an empty list.
        QCOMPARE(int(nodes.size()), 1);
        const auto got = emojiFromClass(nodes.front());
        QCOMPARE(got.value_or(QStringLiteral("-")), emoji);
    }

    // --- the selector matcher ----------------------------------------------------

    void selectors_data() {
        // The ids are those expected from the small tree in selectors(): d1 holds a1 and a
        // paragraph, and the paragraph holds a2. They are listed in document order.
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("tag") << "a" << QStringList{"a1", "a2"};
        QTest::newRow("tag with attribute") << "a[href]" << QStringList{"a2"};
        QTest::newRow("class") << ".x" << QStringList{"d1", "a2"};
        // The attribute reads y, two blanks, x, so neither the order of the names nor the blanks
        // between them may matter to the selector.
        QTest::newRow("two classes") << ".x.y" << QStringList{"a2"};
        QTest::newRow("tag and class") << "div.x" << QStringList{"d1"};
        // The classes x and y both exist, but xy has to match a whole name and so finds nothing.
        QTest::newRow("class prefix is no match") << ".xy" << QStringList{};
        QTest::newRow("nothing") << "table" << QStringList{};
    }
    void selectors() {
        QFETCH(QString, selector);
        QFETCH(QStringList, ids);
        const HtmlFragment fragment(
            "<div id=d1 class=\"x\"><a id=a1>no</a><p><a id=a2 class=\"y  x\" href=\"#\">yes</a>"
            "</p></div>");
        const GumboNode* root = fragment.topLevel().front();
        QStringList got;
        const html::Selector sel(selector.toStdString());
        // querySelectorAll() returns what lies below the root, so the root is tried separately and
        // put first. For .x this gives d1 and then a2, the order the table expects.
        if (sel.matches(root)) got << html::attr(root, "id");
        for (const GumboNode* n : html::querySelectorAll(root, sel)) got << html::attr(n, "id");
        QCOMPARE(got, ids);
        // The first match below the root; the root itself is never one.
        QStringList below = ids;
        // Taking d1 out leaves the matches below the root, whose first one querySelector() has to
        // return. For div.x nothing is left: value(0) then gives an empty string, which equals the
        // one used for a null node.
        below.removeAll(QStringLiteral("d1"));
        const GumboNode* first = html::querySelector(root, sel);
        QCOMPARE(first ? html::attr(first, "id") : QString(), below.value(0));
    }

    // --- the render model --------------------------------------------------------

    void elements_data() {
        // The expected strings are in the short form that describe() writes. Both the split into
        // runs and the text are compared, so a blank that moves from one run to its neighbour
        // fails the row.
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("model");
        QTest::newRow("one paragraph") << "<p>hello</p>"
                                       << "P(\"hello\")";
        // The blanks between the styled elements are runs of their own in the plain style. Nested
        // bold and italic add up to bi.
        QTest::newRow("styles")
            << "<p>a <strong>b</strong> <em>c</em> <del>d</del> <b><i>e</i></b></p>"
            << "P(\"a \" b\"b\" \" \" i\"c\" \" \" s\"d\" \" \" bi\"e\")";
        QTest::newRow("inline code keeps blanks") << "<p>run <code>make  all</code></p>"
                                                  << "P(\"run \" code\"make  all\")";
        // The newline after the break is dropped here as in plainText(), so the run that follows
        // starts with b.
        QTest::newRow("line break") << "<p>a<br>\nb</p>"
                                    << "P(\"a\" ⏎ \"b\")";
        // A break with nothing after it would only add an empty line, so it leaves no run.
        QTest::newRow("trailing line break") << "<p>a<br></p>"
                                             << "P(\"a\")";
        QTest::newRow("loose text") << "hello <b>x</b>"
                                    << "T(\"hello \" b\"x\")";
        QTest::newRow("blank between blocks") << "<p>a</p>\n  \n<p>b</p>"
                                              << "P(\"a\") P(\"b\")";
        // The sizes fall from 22 by steps of 2 down to 16 for the fourth level and stay there, so
        // the sixth level looks like the fourth.
        QTest::newRow("headings")
            << "<h1>A</h1><h2>B</h2><h3>C</h3><h4>D</h4><h6>F</h6>"
            << "P(22:b\"A\") P(20:b\"B\") P(18:b\"C\") P(16:b\"D\") P(16:b\"F\")";
        QTest::newRow("divider") << "<p>a</p><hr><p>b</p>"
                                 << "P(\"a\") hr P(\"b\")";
        QTest::newRow("pre") << "<pre>x = 1\n  y\n</pre>"
                             << "code[x = 1\n  y]";
        // The coloured spans of the server are flattened into one string, and the empty span at
        // the front adds nothing. The name of the language does not appear in this form of the
        // model.
        QTest::newRow("code block")
            << "<div class=\"codehilite\" data-code-language=\"Python\"><pre><span></span><code>"
               "<span class=\"k\">def</span> f():\n    pass\n</code></pre></div>"
            << "code[def f():\n    pass]";
        QTest::newRow("codehilite without pre") << "<div class=\"codehilite\">raw</div>"
                                                << "code[raw]";
        QTest::newRow("quote") << "<blockquote>\n<p>q</p>\n</blockquote>"
                               << "quote[P(\"q\")]";
        // Bare text in an item is loose text, a paragraph in an item stays a paragraph; this is
        // what makes the first T and the second P.
        QTest::newRow("bullets") << "<ul>\n<li>one</li>\n<li><p>two</p></li>\n</ul>"
                                 << "list[\u2022 T(\"one\"); \u2022 P(\"two\")]";
        // Items are counted from 1 whatever the start attribute says.
        QTest::newRow("numbers ignore start") << "<ol start=\"5\"><li>a</li><li>b</li></ol>"
                                              << "list[1. T(\"a\"); 2. T(\"b\")]";
        // Only li children make items; text and other elements directly inside the list are left
        // out.
        QTest::newRow("list skips other children") << "<ul><li>a</li>stray<p>x</p></ul>"
                                                   << "list[\u2022 T(\"a\")]";
        // Cells are trimmed, so the blanks around 12 go, and joined by a bar with three blanks on
        // either side. The newlines between the tags add no cells.
        QTest::newRow("table")
            << "<table>\n<thead>\n<tr>\n<th>Name</th>\n<th>Score</th>\n</tr>\n</thead>\n<tbody>\n"
               "<tr>\n<td>Ana</td>\n<td> 12 </td>\n</tr>\n</tbody>\n</table>"
            << "table[b\"Name   |   Score\" \"Ana   |   12\"]";
        // The picture shown is the thumbnail, while a tap leads to the upload it was made from;
        // both paths are made absolute.
        QTest::newRow("inline image")
            << "<div class=\"message_inline_image\"><a href=\"/user_uploads/2/ab/shot.png\" "
               "title=\"shot.png\"><img src=\"/user_uploads/thumbnail/2/ab/shot.png/840x560.webp\">"
               "</a></div>"
            << "image<https://chat.zendrel.test/user_uploads/thumbnail/2/ab/shot.png/840x560.webp "
               "-> https://chat.zendrel.test/user_uploads/2/ab/shot.png>";
        // The full-size address wins over src when both are given. With no anchor around the
        // picture there is no link either.
        QTest::newRow("full size first")
            << "<div class=\"message_inline_image\"><img data-src-fullsize=\"/big.png\" "
               "src=\"/small.png\"></div>"
            << "image<https://chat.zendrel.test/big.png>";
        // Without an img the whole block gives nothing: the text of the anchor does not step in
        // for the picture.
        QTest::newRow("image div without picture") << "<div class=\"message_inline_image\"><a "
                                                      "href=\"/x\">x</a></div>"
                                                   << "";
        QTest::newRow("spoiler block")
            << "<div class=\"spoiler-block\"><div class=\"spoiler-header\">\n<p>Plot</p>\n</div>"
               "<div class=\"spoiler-content\" aria-hidden=\"true\">\n<p>Twist</p>\n</div></div>"
            << "spoiler#0[P(\"Plot\")][P(\"Twist\")]";
        // A missing header is an empty list of blocks and not a reason to show the content openly.
        QTest::newRow("spoiler without header")
            << "<div class=\"spoiler-block\"><div class=\"spoiler-content\"><p>x</p></div></div>"
            << "spoiler#0[][P(\"x\")]";
        // The preview shrinks to one link made from the title, trimmed at both ends; the anchor
        // around the picture adds nothing. Without a title, as in the next row, the address itself
        // is the text.
        QTest::newRow("embed with title")
            << "<div class=\"message_embed\"><a class=\"message_embed_image\" "
               "href=\"https://news.test/a\"></a><div class=\"data-container\"><div "
               "class=\"message_embed_title\"><a href=\"https://news.test/a\"> Big news "
               "</a></div></div></div>"
            << "P(link<https://news.test/a>\"Big news\")";
        QTest::newRow("embed without title")
            << "<div class=\"message_embed\"><a href=\"https://news.test/b\">x</a></div>"
            << "P(link<https://news.test/b>\"https://news.test/b\")";
        // With no link to shorten it to, the preview is read like any other container and keeps
        // its paragraph.
        QTest::newRow("embed without link") << "<div class=\"message_embed\"><p>text</p></div>"
                                            << "P(\"text\")";
        // The class that makes a picture block may stand anywhere in the list of classes, here
        // after another one.
        QTest::newRow("youtube preview is an image")
            << "<div class=\"youtube-video message_inline_image\"><a "
               "href=\"https://www.youtube.com/watch?v=abc\"><img "
               "src=\"https://i.ytimg.com/vi/abc/default.jpg\"></a></div>"
            << "image<https://i.ytimg.com/vi/abc/default.jpg -> "
               "https://www.youtube.com/watch?v=abc>";
        QTest::newRow("other div") << "<div><p>a</p><p>b</p></div>"
                                   << "P(\"a\") P(\"b\")";
        QTest::newRow("empty div") << "<div> </div><p>x</p>"
                                   << "P(\"x\")";
        QTest::newRow("user mention")
            << "<p>hey <span class=\"user-mention\" data-user-id=\"7\">@Alice</span>!</p>"
            << "P(\"hey \" @7\"@Alice\" \"!\")";
        // The id is meant for users, so the group gets 0 even though it has a group id of 3, and
        // so does the topic.
        QTest::newRow("group and topic mentions")
            << "<p><span class=\"user-group-mention\" data-user-group-id=\"3\">@admins</span> "
               "<span class=\"topic-mention\">@topic</span></p>"
            << "P(@0\"@admins\" \" \" @0\"@topic\")";
        QTest::newRow("emoji span") << "<p><span class=\"emoji emoji-1f44d\">:+1:</span></p>"
                                    << "P(emoji\"\U0001F44D\")";
        QTest::newRow("emoji span unreadable") << "<p><span class=\"emoji\">:custom:</span></p>"
                                               << "P(\":custom:\")";
        // When the classes fit both, the readable emoji code wins and the user-mention class is
        // ignored.
        QTest::newRow("emoji beats mention")
            << "<p><span class=\"emoji user-mention emoji-1f600\">x</span></p>"
            << "P(emoji\"\U0001F600\")";
        // The emoji class makes the picture 20 high, in line with the text; an ordinary inline
        // picture, as in the next row, gets 120.
        QTest::newRow("emoji image")
            << "<p><img alt=\":party:\" class=\"emoji\" "
               "src=\"/user_avatars/2/emoji/party.png\"></p>"
            << "P(img<https://chat.zendrel.test/user_avatars/2/emoji/party.png,20>\":party:\")";
        QTest::newRow("plain image") << "<p><img src=\"https://pics.test/a.png\" alt=\"a\"></p>"
                                     << "P(img<https://pics.test/a.png,120>\"a\")";
        // With no address to load, the alt text becomes a plain text run rather than an empty
        // place.
        QTest::newRow("image without src") << "<p><img alt=\"gone\"></p>"
                                           << "P(\"gone\")";
        // A formula arrives in several forms at once. Only the annotation, which holds the source
        // x^2, is shown, so the formula does not appear twice; with no annotation the text of the
        // whole element is used.
        QTest::newRow("math")
            << "<p><span class=\"katex\"><span class=\"katex-mathml\"><math><semantics><mrow>"
               "<mi>x</mi></mrow><annotation encoding=\"application/x-tex\">x^2</annotation>"
               "</semantics></math></span><span class=\"katex-html\">x2</span></span></p>"
            << "P(math\"x^2\")";
        QTest::newRow("math without annotation") << "<p><span class=\"katex\">x2</span></p>"
                                                 << "P(math\"x2\")";
        QTest::newRow("link") << "<p><a href=\"https://zendrel.test/x\">site</a></p>"
                              << "P(link<https://zendrel.test/x>\"site\")";
        // A link is a single run with one target and one area to tap, so the bold word inside
        // loses its weight. An anchor without href is no link and keeps its formatting, as the
        // next row shows.
        QTest::newRow("link drops formatting inside")
            << "<p><a href=\"https://zendrel.test/\">a <b>bold</b> link</a></p>"
            << "P(link<https://zendrel.test/>\"a bold link\")";
        QTest::newRow("anchor without href") << "<p><a name=\"x\">here <b>b</b></a></p>"
                                             << "P(\"here \" b\"b\")";
        QTest::newRow("chat server link")
            << "<p><a href=\"/user_uploads/1/f.pdf\">f.pdf</a></p>"
            << "P(link<https://chat.zendrel.test/user_uploads/1/f.pdf>"
               "\"f.pdf\")";
        // Unknown tags add no style and no break, so the pieces of text around them join into one
        // run.
        QTest::newRow("unknown elements keep their text")
            << "<p><custom-tag>inner <u>text</u></custom-tag></p>"
            << "P(\"inner text\")";
        QTest::newRow("time") << "<p><time datetime=\"2024-01-01T10:00:00Z\">Mon</time></p>"
                              << "P(\"Mon\")";
    }
    void elements() {
        QFETCH(QString, html);
        QFETCH(QString, model);
        QCOMPARE(render(html), model);
    }

    void styles() {
        // The quote is the first block with its paragraph nested inside; the second paragraph has
        // three runs: the mention, a blank and the code. The indexes below follow from that.
        const MessageDoc doc = MessageDoc::build(
            "<blockquote><p>quoted <a href=\"https://a.test\">l</a></p></blockquote>"
            "<p><span class=\"user-mention\" data-user-id=\"1\">@A</span> <code>c</code></p>",
            absolute);
        // Ends the test if a block is missing, before the indexing that follows would read past
        // the end.
        QCOMPARE(int(doc.blocks.size()), 2);
        const Run& quoted = doc.blocks[0].blocks[0].runs[0];
        QCOMPARE(QColor::fromRgba(quoted.style.color), QColor::fromRgba(palette::muted));
        // Inside a quote plain text is muted, but a link keeps the accent colour and the underline
        // that mark it as one.
        const Run& link = doc.blocks[0].blocks[0].runs[1];
        QCOMPARE(QColor::fromRgba(link.style.color), QColor::fromRgba(palette::accent));
        QVERIFY(link.style.underline);
        const Run& mention = doc.blocks[1].runs[0];
        QCOMPARE(QColor::fromRgba(mention.style.color), QColor::fromRgba(palette::gold));
        QCOMPARE(mention.style.weight, quint16(600));
        // An alpha of 31 out of 255 is about 12 percent: a light tint behind the mention.
        QCOMPARE(qAlpha(mention.style.background), 31);
        const Run& code = doc.blocks[1].runs[2];
        QVERIFY(code.style.mono);
        QCOMPARE(code.style.background, palette::bar);
        // The size is the same 13.5 that describeRun() leaves unmentioned, so a change of the base
        // size has to be made there as well. An alpha of 242 out of 255 is about 95 percent.
        const RunStyle base = RunStyle::base();
        QCOMPARE(base.size, 13.5);
        QCOMPARE(qAlpha(base.color), 242);
    }

    void inlineSpoilers_data() {
        // The rows are bare text without a paragraph, so every expected model is loose text, T.
        // The number after the hash is the id that a tap uses to open the spoiler.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("model");
        QTest::newRow("middle hidden") << "a ||secret|| b"
                                       << "T(\"a \" spoiler#0\"secret\" \" b\")";
        QTest::newRow("one delimiter shows") << "a || b"
                                             << "T(\"a || b\")";
        QTest::newRow("ends with a spoiler") << "a||b||"
                                             << "T(\"a\" spoiler#0\"b\")";
        // Delimiters are taken in pairs from the left. The first two hide b; the third has no
        // partner and goes back into the text, so c||d stays one visible run.
        QTest::newRow("unmatched last delimiter") << "a||b||c||d"
                                                  << "T(\"a\" spoiler#0\"b\" \"c||d\")";
        // Four bars are a pair with nothing between: no spoiler and no id are made, and the text
        // on either side joins into ab.
        QTest::newRow("nothing between") << "a||||b"
                                         << "T(\"ab\")";
        QTest::newRow("only a spoiler") << "||x||"
                                        << "T(spoiler#0\"x\")";
        QTest::newRow("two spoilers") << "||x|| and ||y||"
                                      << "T(spoiler#0\"x\" \" and \" spoiler#1\"y\")";
        // Each piece of text between tags is searched by itself. Both pieces here hold one
        // delimiter without a partner, so both are shown as written.
        QTest::newRow("cannot span formatting") << "a||b <b>c</b> d||e"
                                                << "T(\"a||b \" b\"c\" \" d||e\")";
    }
    void inlineSpoilers() {
        QFETCH(QString, text);
        QFETCH(QString, model);
        QCOMPARE(render(text), model);
    }

    void spoilersAreNumberedInOrder() {
        // Ids follow the order in which things appear, and a block takes its own before its header
        // and content are read: a is 0, the block 1, h is 2 and c is 3.
        const MessageDoc doc = MessageDoc::build(
            "<p>||a||</p><div class=\"spoiler-block\"><div class=\"spoiler-header\"><p>||h||</p>"
            "</div><div class=\"spoiler-content\"><p>||c||</p></div></div>",
            absolute);
        QCOMPARE(
            describe(doc.blocks),
            QStringLiteral("P(spoiler#0\"a\") spoiler#1[P(spoiler#2\"h\")][P(spoiler#3\"c\")]"));
        // The count is one more than the highest id.
        QCOMPARE(doc.spoilers, 4);
    }

    void replyChipModel() {
        // The reply moves out of the blocks and into a field of its own, so the quoted text is not
        // shown a second time above the answer.
        MessageDoc doc =
            MessageDoc::build(replyQuote(77, "Ana", "what time?") + "<p>at 8</p>", absolute);
        QVERIFY(doc.reply);
        QCOMPARE(doc.reply->messageId, qint64(77));
        QCOMPARE(describe(doc.blocks), QStringLiteral("P(\"at 8\")"));
        // A message that only quotes is still a reply and has no blocks; whoever draws it must
        // cope with an empty list.
        doc = MessageDoc::build(replyQuote(78, "Ana", "q"), absolute);
        QVERIFY(doc.reply);
        QVERIFY(doc.blocks.empty());
        // Without the arrow the same markup stays in the blocks as an ordinary quote.
        doc = MessageDoc::build(
            "<blockquote><p><a href=\"/#narrow/near/12\">Ana</a>: q</p></blockquote>", absolute);
        QVERIFY(!doc.reply);
        QCOMPARE(int(doc.blocks.size()), 1);
    }

    void links_data() {
        // An empty url means that the link is refused and only its text is shown. A room is
        // expected just for addresses on the voice host.
        QTest::addColumn<QString>("href");
        QTest::addColumn<QString>("url");   // empty: not a link
        QTest::addColumn<QString>("room");  // the call it joins
        QTest::newRow("web") << "https://example.test/x?y=1"
                             << "https://example.test/x?y=1"
                             << "";
        QTest::newRow("chat server path") << "/user_uploads/1/f.pdf"
                                          << "https://chat.zendrel.test/user_uploads/1/f.pdf"
                                          << "";
        QTest::newRow("narrow link") << "/#narrow/stream/3-general"
                                     << "https://chat.zendrel.test/#narrow/stream/3-general"
                                     << "";
        QTest::newRow("mail") << "mailto:ana@zendrel.test"
                              << "mailto:ana@zendrel.test"
                              << "";
        QTest::newRow("call link")
            << voiceLink("/call-1a2b3c4d") << voiceLink("/call-1a2b3c4d") << "call-1a2b3c4d";
        // The room is the first segment of the path; what follows is ignored for the room but
        // stays in the address.
        QTest::newRow("room with more path")
            << voiceLink("/Lobby_2/x") << voiceLink("/Lobby_2/x") << "Lobby_2";
        QTest::newRow("call link over http")
            << QString(voiceLink("/r1")).replace("https:", "http:")
            << QString(voiceLink("/r1")).replace("https:", "http:") << "r1";
        // A point is not allowed in the name of a room, so this stays an ordinary link to the
        // voice host.
        QTest::newRow("point in the segment")
            << voiceLink("/room.html") << voiceLink("/room.html") << "";
        QTest::newRow("voice host without path") << voiceLink("") << voiceLink("") << "";
        QTest::newRow("voice host root") << voiceLink("/") << voiceLink("/") << "";
        // Another port is another origin: the host matches, yet no room is read from the path.
        QTest::newRow("other port of the voice host")
            << voiceLink(":8443/room") << voiceLink(":8443/room") << "";
        // These schemes, and ftp below, are refused by linkTarget() itself, so neither the model
        // nor a tap gets to see the address.
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << ""
                                    << "";
        QTest::newRow("file") << "file:///etc/passwd"
                              << ""
                              << "";
        QTest::newRow("data") << "data:text/html,<script>alert(1)</script>"
                              << ""
                              << "";
        QTest::newRow("ftp") << "ftp://files.test/a"
                             << ""
                             << "";
        // The scheme would pass, but with three slashes the host is empty, and a web address
        // without a host is refused too.
        QTest::newRow("no host") << "https:///x"
                                 << ""
                                 << "";
    }
    void links() {
        QFETCH(QString, href);
        QFETCH(QString, url);
        QFETCH(QString, room);
        // The target is checked directly first and then through a whole message, so both ways have
        // to agree on what counts as a link.
        const LinkTarget target = linkTarget(href, absolute);
        QCOMPARE(target.url, url);
        QCOMPARE(target.voiceRoom, room);
        // The row with the data address holds angle brackets. Escaped, the value reaches the
        // parser whole, and the test is about the scheme and not about broken markup.
        QString escaped = href.toHtmlEscaped();
        const QString model = render("<p><a href=\"" + escaped + "\">go</a></p>");
        if (url.isEmpty()) {
            QCOMPARE(model, QStringLiteral("P(\"go\")"));
        } else {
            // Only the start is compared because a call link has its room written between the
            // address and the text.
            QVERIFY2(model.startsWith(QStringLiteral("P(link<") + url + u'>'), qPrintable(model));
        }
    }

    // --- hostile HTML ------------------------------------------------------------

    void hostile_data() {
        // Model and plain text are compared separately, as they can differ: the alt text of a
        // refused picture shows in the model, while plainText() leaves such pictures out.
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("plain");
        // Both elements are still open at the end of the input, so the last word has both styles.
        QTest::newRow("unclosed tags") << "<p><b>bold <i>both"
                                       << "P(b\"bold \" bi\"both\")"
                                       << "bold both";
        // A stray </p> makes an empty paragraph, as in a browser.
        QTest::newRow("stray closing tags") << "</p></div>a</b>"
                                            << "P() T(\"a\")"
                                            << "a";
        QTest::newRow("script style iframe")
            << "<p>a</p><script>alert(1)</script><style>*{display:none}</style>"
               "<iframe src=\"https://evil.test\">frame text</iframe><p>b</p>"
            << "P(\"a\") P(\"b\")"
            << "a\nb";
        // The script vanishes without splitting the text around it: x and y end up in one run.
        QTest::newRow("script inside a paragraph") << "<p>x<script>alert(1)</script>y</p>"
                                                   << "P(\"xy\")"
                                                   << "xy";
        // The script is dropped inside svg as well, while the text element next to it keeps its
        // text.
        QTest::newRow("svg script") << "<p><svg><script>alert(1)</script><text>t</text></svg></p>"
                                    << "P(\"t\")"
                                    << "t";
        QTest::newRow("object and embed") << "<object data=\"x.swf\">o</object><embed src=\"y\">"
                                          << ""
                                          << "";
        QTest::newRow("meta refresh") << "<meta http-equiv=\"refresh\" content=\"0;url=x\"><p>m</p>"
                                      << "P(\"m\")"
                                      << "m";
        QTest::newRow("javascript link") << "<p><a href=\"javascript:alert(1)\">click</a></p>"
                                         << "P(\"click\")"
                                         << "click";
        // A leading blank and mixed case make no difference to a browser reading the scheme, so
        // they must make none here.
        QTest::newRow("javascript link in capitals")
            << "<p><a href=\" JaVaScRiPt:alert(1)\">click</a></p>"
            << "P(\"click\")"
            << "click";
        QTest::newRow("file link") << "<p><a href=\"file:///etc/passwd\">f</a></p>"
                                   << "P(\"f\")"
                                   << "f";
        QTest::newRow("data image") << "<p><img src=\"data:image/png;base64,AAAA\" alt=\"pic\"></p>"
                                    << "P(\"pic\")"
                                    << "";
        QTest::newRow("data image block")
            << "<div class=\"message_inline_image\"><img src=\"data:image/png;base64,AAAA\"></div>"
            << ""
            << "";
        QTest::newRow("file image") << "<p><img src=\"file:///home/me/a.png\" alt=\"a\"></p>"
                                    << "P(\"a\")"
                                    << "";
        // Picture and link are judged separately: the link is refused, the picture stays and leads
        // nowhere.
        QTest::newRow("image link to javascript")
            << "<div class=\"message_inline_image\"><a href=\"javascript:x()\"><img "
               "src=\"/a.png\"></a></div>"
            << "image<https://chat.zendrel.test/a.png>"
            << "";
        // The address x has no leading slash, so absolute() leaves it without a scheme and no
        // picture is made. There is no alt text either, which leaves an empty paragraph.
        QTest::newRow("event handlers")
            << "<p onclick=\"alert(1)\"><img src=x onerror=alert(1)></p>"
            << "P()"
            << "";
        // By the rules of HTML the comment ends at its very first closing bracket, so the
        // paragraph after it is real and the later arrow is plain text.
        QTest::newRow("comment tricks") << "<!--><p>a</p>--><p>b</p>"
                                        << "P(\"a\") T(\"-->\") P(\"b\")"
                                        << "a\n-->b";
        // Half of a surrogate pair cannot be written as UTF-8, so a question mark takes its place
        // and the text around it survives.
        QTest::newRow("lone surrogate") << QString("<p>a") + QChar(0xD800) + "b</p>"
                                        << QStringLiteral("P(\"a?b\")") << QStringLiteral("a?b");
    }
    void hostile() {
        QFETCH(QString, html);
        QFETCH(QString, model);
        QFETCH(QString, plain);
        QCOMPARE(render(html), model);
        QCOMPARE(plainText(html), plain);
    }

    // Markup nested far deeper than any message is read as text, in time
    // linear in its length and without deep recursion: however its tags are
    // written, the fragment is flattened before the parser sees the depth.
    void deepNesting_data() {
        // The input is the prefix, then the unit repeated, then the words deep text. The text
        // column is what is read ahead of those words, and flattened tells whether the markup is
        // expected to be given up for its text.
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("open");
        QTest::addColumn<int>("times");
        QTest::addColumn<QString>("text");  // what the text reads before "deep text"
        QTest::addColumn<bool>("flattened");
        // Each within the reader's length limit.
        QTest::newRow("divs") << ""
                              << "<div>" << 100000 << "" << true;
        QTest::newRow("quotes") << ""
                                << "<blockquote>" << 40000 << "" << true;
        QTest::newRow("spans") << ""
                               << "<span>" << 80000 << "" << true;
        QTest::newRow("bold") << ""
                              << "<b>" << 150000 << "" << true;
        // The closing b does not close the div opened inside it, so the depth grows by one div
        // with each repeat.
        QTest::newRow("misnested") << ""
                                   << "<b><div></b>" << 40000 << "" << true;
        // A closing tag with no matching open element is ignored, so counting closings as steps
        // back up would miss the depth here.
        QTest::newRow("ignored closings") << ""
                                          << "<div></span>" << 40000 << "" << true;
        // The slash means nothing on an HTML element: each of these opens a div that stays open.
        QTest::newRow("self-closed divs") << ""
                                          << "<div/>" << 80000 << "" << true;
        QTest::newRow("lists") << ""
                               << "<ul><li>" << 60000 << "" << true;
        QTest::newRow("tables") << ""
                                << "<table><tr><td>" << 30000 << "" << true;
        // Neither this row nor the next is nested deeply enough to be flattened, so they go
        // through the normal way of building the model.
        QTest::newRow("under the limit") << ""
                                         << "<blockquote>" << 200 << "" << false;
        QTest::newRow("inline under the limit") << ""
                                                << "<span>" << 250 << "" << false;

        // Comments end where the tokenizer ends them; what follows is read.
        QTest::newRow("behind <!-->") << "<!-->a"
                                      << "<div>" << 100000 << "a" << true;
        QTest::newRow("behind <!--->") << "<!--->a"
                                       << "<div>" << 100000 << "a" << true;
        QTest::newRow("behind --!>") << "<!-- x --!>a"
                                     << "<div>" << 100000 << "a" << true;
        QTest::newRow("comments between") << ""
                                          << "<!--><div>" << 50000 << "" << true;
        // A value is quoted only where the tokenizer looks for a value.
        QTest::newRow("form feed before a quoted value")
            << ""
            << "<div title=\f\"a></div>\">" << 20000 << "" << true;
        // Within an unquoted value a quote is an ordinary character and the bracket ends the tag.
        // Read as the start of a quoted value, it would hide all the tags that follow.
        QTest::newRow("equals in an unquoted value") << "<b x=a=\">"
                                                     << "<div>" << 100000 << "" << true;
        // An equals sign where a name should start belongs to the name, so the quote after it
        // opens no value.
        QTest::newRow("name starting with an equals") << "<b =\">"
                                                      << "<div>" << 100000 << "" << true;
        // A closing tag starting with a blank is a bogus comment that runs to the next bracket. It
        // swallows the first div; the rest are real.
        QTest::newRow("quote in a bogus end tag") << "</ x=\""
                                                  << "<div>" << 100000 << "" << true;
        // Raw text ends at its own end tag, whatever it looks like inside.
        QTest::newRow("quote in a textarea") << "<textarea><a title=\"</textarea>"
                                             << "<div>" << 100000 << "<a title=\"" << true;
        QTest::newRow("quote in a script") << "<script><a title=\"</script>"
                                           << "<div>" << 100000 << "<a title=\"" << true;
        // Voids of HTML are elements that stay open in svg.
        QTest::newRow("inputs in svg") << "<svg>"
                                       << "<input>" << 70000 << "" << true;
        // gumbo closes a foreign element only at "</name>", and reads a tag
        // right after "</>" as nameless.
        QTest::newRow("blank in a foreign end tag") << "<svg>"
                                                    << "<g></g >" << 60000 << "" << true;
        QTest::newRow("svg after </>") << ""
                                       << "</><svg></svg>" << 35000 << "" << true;
        // Where the tokenizer's reading hangs on the tree, the markup is text.
        QTest::newRow("cdata in svg")
            << "<svg>"
            << "<g><![CDATA[></g>]]>" << 20000 << QStringLiteral("]]>").repeated(20000) << true;
        QTest::newRow("style in svg")
            << "<svg>"
            << "<style><b></style>" << 100 << QStringLiteral("<b>").repeated(100) << true;
        QTest::newRow("style in a template's column group")
            << "<template><col>"
            << "<style><b></style>" << 100 << QStringLiteral("<b>").repeated(100) << true;
    }
    void deepNesting() {
        QFETCH(QString, prefix);
        QFETCH(QString, open);
        QFETCH(int, times);
        QFETCH(QString, text);
        QFETCH(bool, flattened);
        const QString html = prefix + open.repeated(times) + QStringLiteral("deep text");
        // An input over the limit would be cut and lose the words at its end, and the comparisons
        // below would then fail for the wrong reason.
        QVERIFY(html.size() <= HtmlFragment::maxLength);
        QCOMPARE(HtmlFragment(html).flattened(), flattened);
        QCOMPARE(plainText(html), text + QStringLiteral("deep text"));
        const MessageDoc doc = MessageDoc::build(html, absolute);
        // The walk keeps its own stack of lists instead of recursing. The runs of a list are added
        // before those nested in it, which is enough for text along one chain but would mix up the
        // order in a branching model. Spoiler headers are not visited, as no row has one.
        QString all;
        std::vector<const std::vector<Block>*> stack{&doc.blocks};
        while (!stack.empty()) {
            const auto* list = stack.back();
            stack.pop_back();
            for (const Block& b : *list) {
                for (const Run& r : b.runs) all += r.text;
                stack.push_back(&b.blocks);
                for (const ListItem& item : b.items) stack.push_back(&item.blocks);
            }
        }
        QCOMPARE(all, text + QStringLiteral("deep text"));
        // The layout walks the model recursively; its depth is bounded too.
        MessageLayout layout(std::make_shared<const MessageDoc>(doc));
        // Reaching this line matters as much as the height: a layout recursing without a bound
        // could run out of stack on such a document.
        QVERIFY(layout.layout(400) > 0);
    }

    void hugeInput() {
        // An attribute of a megabyte, then text: cut to the reader's limit, no crash.
        const QString huge = "<p><span title=\"" + QString(1 << 20, u'a') + "\">x</span>after</p>";
        // The cut falls inside the attribute, so the span is never completed and its content is
        // gone. The open paragraph is all that remains, and it is empty.
        QCOMPARE(render(huge), QStringLiteral("P()"));
        // With 300000 characters the attribute fits, the tags are read whole, and the text after
        // them appears.
        const QString big = "<p><span title=\"" + QString(300000, u'a') + "\">x</span>after</p>";
        QCOMPARE(render(big), QStringLiteral("P(\"xafter\")"));
        // A long message of many paragraphs is read in full up to the limit.
        const QString many = QStringLiteral("<p>line</p>\n").repeated(20000);
        // At 12 characters a line the text is 240000 long and within the limit. The check below
        // asks for more than half of the 20000 paragraphs.
        const MessageDoc doc = MessageDoc::build(many, absolute);
        QVERIFY(doc.blocks.size() > 10000);
    }

    // Markup whose parse costs far more than its length, shown as it reads
    // at the reader's length limit: the parse gives up within its budget and
    // the message reads as its text; ordinary markup of that length and one
    // word of it render. Each is built, read as text and laid out at two
    // widths in about the time of ordinary markup; the limit on time is loose.
    void costlyMarkupStaysWithinItsBudget_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("overBudget");
        QTest::addColumn<QString>("text");
        // Adds whole units as long as one more fits, so the input comes close to the limit without
        // ending in the middle of a tag. The number of units is handed back for rows whose
        // expected text depends on it.
        const auto filled = [](QString html, const QString& unit, int* times = nullptr) {
            int n = 0;
            while (html.size() + unit.size() <= HtmlFragment::maxLength) {
                html += unit;
                ++n;
            }
            if (times) *times = n;
            return html;
        };
        // Closed by the paragraph, the bold elements stay on the parser's list
        // of formatting and are made again at every character that follows.
        for (const bool ids : {true, false}) {
            // With an id each element differs from the others; without one they are all equal, and
            // the HTML standard keeps at most three equal entries on its list of formatting. Both
            // forms are expected to go over the budget.
            QString open = QStringLiteral("<p>");
            for (int i = 0; i < 254; ++i)
                open += ids ? QStringLiteral("<b id=%1>").arg(i) : QStringLiteral("<b>");
            open += QStringLiteral("</p>");
            int times = 0;
            const QString html = filled(open, QStringLiteral("<p>x</p>"), &times);
            // Read as text, the message has one x for each unit and no line breaks between them,
            // as the paragraphs are no longer seen as paragraphs.
            QTest::newRow(ids ? "formatting closed by a paragraph"
                              : "formatting without attributes closed by a paragraph")
                << html << true << QString(times, u'x');
        }
        // Closings the parser ignores where a reading of tags takes them.
        QTest::newRow("form closed in a table")
            << filled({}, QStringLiteral("<form><table></form></table></form>")) << true
            << QString();
        // A vertical tab is not a blank in HTML, so it becomes part of the name of the element.
        // The row expects no text at all.
        QTest::newRow("foreign tags in svg")
            << filled(QStringLiteral("<svg>"), QStringLiteral("<g\v></g\v>")) << true << QString();
        QTest::newRow("foreign tags in math")
            << filled(QStringLiteral("<math>"), QStringLiteral("<g\v></g\v>")) << true << QString();
        // A single word has no tags to cost anything, so it stays within the budget; what it tests
        // is the wrapping of a line with no place to break.
        QTest::newRow("one word") << QString(520000, u'w') << false << QString(520000, u'w');
        int lines = 0;
        const QString ordinary = filled({}, QStringLiteral("<p>line <b>bold</b></p>\n"), &lines);
        // Each line reads as line bold. Joining puts a newline between lines but none after the
        // last, just as plainText() drops the one at the end.
        QStringList read;
        for (int i = 0; i < lines; ++i) read << QStringLiteral("line bold");
        QTest::newRow("ordinary paragraphs") << ordinary << false << read.join(u'\n');
    }
    void costlyMarkupStaysWithinItsBudget() {
        QFETCH(QString, html);
        QFETCH(bool, overBudget);
        QFETCH(QString, text);
        QElapsedTimer took;
        // Started before the first parse, so the limit covers parsing, plain text, model and both
        // layouts together.
        took.start();
        {
            const HtmlFragment fragment(html);
            QCOMPARE(fragment.overBudget(), overBudget);
            // For these rows going over the budget is the one reason to flatten: none of those
            // within it is nested deeply.
            QCOMPARE(fragment.flattened(), overBudget);
            // The parse given up built its budget and the token in hand; the
            // text read instead builds a few bytes for each.
            QVERIFY2(fragment.built() <= 2 * HtmlFragment::budgetFor(fragment.inputBytes()),
                     qPrintable(QString::number(fragment.built())));
        }
        QCOMPARE(plainText(html), text);
        const auto doc = std::make_shared<const MessageDoc>(MessageDoc::build(html, absolute));
        MessageLayout layout(doc);
        const qreal wide = layout.layout(400);
        const qreal narrow = layout.layout(300);
        // Rows whose markup holds no text have to come out with height 0, all others with some
        // height.
        QCOMPARE(wide > 0, !text.isEmpty());
        // Wrapped, the long word too: narrower is taller.
        if (!text.isEmpty() && !text.contains(u' ')) QVERIFY(narrow > wide);
        // Seconds in a sanitized build on a busy machine; minutes before.
        QVERIFY2(took.elapsed() < 60000, qPrintable(QString::number(took.elapsed())));
    }

    // --- the widget --------------------------------------------------------------

    void linkTapsOpenThroughTheOpener() {
        // Made before the view so that the handlers are in place before the first tap.
        Opener opener;
        QStringList joined;
        // The two empty arguments are the headers for pictures and the reply handler; the last one
        // is called with the room when a call link is tapped.
        auto* view = new MessageHtml(
            "<p><a href=\"https://example.test/page\">web</a></p>"
            "<p><a href=\"" +
                voiceLink("/call-00ff00ff") +
                "\">join</a></p>"
                "<p><a href=\"javascript:alert(1)\">bad</a></p>",
            absolute, {}, {}, [&](const QString& room) { joined << room; });
        view->resize(400, 200);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        // A copy of the list, so the points of both links stay usable after the first tap.
        const auto targets = view->messageLayout().targets();
        QCOMPARE(int(targets.size()), 2);  // the javascript link is text
        QTest::mouseClick(view, Qt::LeftButton, {}, targets[0].first.center().toPoint());
        QCOMPARE(opener.opened, QList<QUrl>{QUrl("https://example.test/page")});
        QTest::mouseClick(view, Qt::LeftButton, {}, targets[1].first.center().toPoint());
        // The room name goes to the joiner instead of the whole address to the browser; the count
        // below stays at 1 to show that the tap did not do both.
        QCOMPARE(joined, QStringList{"call-00ff00ff"});
        QCOMPARE(opener.opened.size(), 1);
        delete view;
    }

    void callLinksOpenTheBrowserWithoutAJoiner() {
        Opener opener;
        // With no joiner given, a call link falls back to being an ordinary link and opens its
        // full address.
        auto* view = new MessageHtml("<p><a href=\"" + voiceLink("/call-1") + "\">join</a></p>",
                                     absolute, {});
        view->resize(400, 100);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        const auto at = targetOf(view->messageLayout(), MessageHit::Kind::link);
        QVERIFY(at);
        QTest::mouseClick(view, Qt::LeftButton, {}, *at);
        QCOMPARE(opener.opened, QList<QUrl>{QUrl(voiceLink("/call-1"))});
        delete view;
    }

    void replyChipTaps() {
        QList<qint64> replies;
        auto* view = new MessageHtml(replyQuote(91, "Ana", "a long quoted line") + "<p>ok</p>",
                                     absolute, {}, [&](qint64 id) { replies << id; });
        view->resize(400, 100);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        const auto at = targetOf(view->messageLayout(), MessageHit::Kind::reply);
        QVERIFY(at);
        // The key joins the kind of the hit with the message id, so two chips in a list of
        // messages can be told apart.
        QCOMPARE(view->messageLayout().hitAt(*at).key(), QStringLiteral("reply-chip-91"));
        QTest::mouseClick(view, Qt::LeftButton, {}, *at);
        QCOMPARE(replies, QList<qint64>{91});
        delete view;

        // The replied-message dialog passes no onReply: the chip does nothing.
        view = new MessageHtml(replyQuote(91, "Ana", "q"), absolute, {});
        view->resize(400, 100);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        QTest::mouseClick(view, Qt::LeftButton, {},
                          *targetOf(view->messageLayout(), MessageHit::Kind::reply));
        // The chip is still shown after the tap; without a handler the tap merely has no effect,
        // and in particular must not call an empty function.
        QVERIFY(view->messageLayout().doc().reply);
        delete view;
    }

    void replyChipIsOneLine() {
        // A thousand characters at a width of 300 would wrap over many lines. The message has
        // nothing else, so the end of the layout's text is the end of the chip.
        MessageLayout layout(std::make_shared<const MessageDoc>(
            MessageDoc::build(replyQuote(1, "Ana", QString("word ").repeated(200)), absolute)));
        const qreal h = layout.layout(300);
        QVERIFY2(h < 30, qPrintable(QString::number(h)));
        // The text of the layout is the shortened one, with the ellipsis as its last character,
        // not the full quote.
        QVERIFY(layout.text(0, layout.textLength()).endsWith(u'\u2026'));
    }

    void spoilersToggle() {
        // The ids follow the order in the message: the block is 0 and the inline spoiler 1.
        auto* view = new MessageHtml(
            "<div class=\"spoiler-block\"><div class=\"spoiler-header\"><p>Plot</p></div>"
            "<div class=\"spoiler-content\"><p>It was the butler.</p><p>Really.</p></div></div>"
            "<p>a ||hidden|| b</p>",
            absolute, {});
        view->resize(400, 300);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        const int closed = view->heightForWidth(400);
        // Closed content is missing from the text of the layout as well, not just from the
        // painting. The end of 1000 lies past the text and simply takes in all of it.
        QVERIFY(!view->messageLayout().text(0, 1000).contains("butler"));
        QTest::mouseClick(view, Qt::LeftButton, {},
                          *targetOf(view->messageLayout(), MessageHit::Kind::spoiler, 0));
        QVERIFY(view->messageLayout().spoilerOpen(0));
        QVERIFY(view->heightForWidth(400) > closed);
        QVERIFY(view->messageLayout().text(0, 1000).contains("butler"));
        // Looked up only now, since opening the block above has pushed this line down; a point
        // taken earlier would miss it.
        const auto inlineAt = targetOf(view->messageLayout(), MessageHit::Kind::spoiler, 1);
        QVERIFY(inlineAt);
        QVERIFY(!view->messageLayout().spoilerOpen(1));
        QTest::mouseClick(view, Qt::LeftButton, {}, *inlineAt);
        QVERIFY(view->messageLayout().spoilerOpen(1));
        // The same point works again: opening an inline spoiler leaves its area in place, so a
        // second tap there closes it.
        QTest::mouseClick(view, Qt::LeftButton, {}, *inlineAt);
        QVERIFY(!view->messageLayout().spoilerOpen(1));
        delete view;
    }

    void selectionCopies() {
        auto* view = new MessageHtml(
            "<p>first line</p><ul><li>item</li></ul><p>last <b>bold</b></p>", absolute, {});
        view->resize(400, 200);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        view->setFocus();
        view->selectAll();
        // Blocks are joined by newlines, and the bullet of a list is a piece of text of its own,
        // so it stands on a line before its item.
        QCOMPARE(view->selectedText(), QStringLiteral("first line\n\u2022\nitem\nlast bold"));
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), view->selectedText());
        {
            // An emoji, drawn from its own picture, copies as itself.
            MessageHtml emoji("<p>hi <span class=\"emoji emoji-1f600\">:grinning:</span></p>",
                              absolute, {});
            // The widget is not shown here; a size is enough for a selection.
            emoji.resize(300, 50);
            emoji.selectAll();
            QCOMPARE(emoji.selectedText(), QStringLiteral("hi \U0001F600"));
        }

        // A drag from the start of the first line to its end selects it.
        const MessageLayout& layout = view->messageLayout();
        // A height of 8 falls within the first line, and 300 lies to the right of its text, so the
        // drag ends past the last character and takes in the whole line.
        QPoint from(1, 8);
        QPoint to(300, 8);
        QTest::mousePress(view, Qt::LeftButton, {}, from);
        // Qt reports a move with no button of its own but with the held ones in the set of
        // buttons. The left button has to be in that set for the move to count as a drag and not
        // as hovering.
        QMouseEvent move(QEvent::MouseMove, QPointF(to), view->mapToGlobal(QPointF(to)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QTest::mouseRelease(view, Qt::LeftButton, {}, to);
        QCOMPARE(view->selectedText(), QStringLiteral("first line"));
        // Points outside the text are pulled to its nearest end: above and left gives 0, far below
        // gives the full length.
        QCOMPARE(layout.positionAt(QPointF(-5, -5)), 0);
        QCOMPARE(layout.positionAt(QPointF(5, 10000)), layout.textLength());
        delete view;
    }

    void codeScrollsSideways() {
        // A line of 400 characters without a blank is wider than the view, and code is not
        // wrapped, so the block has to scroll.
        auto* view = new MessageHtml("<pre>" + QString("x").repeated(400) + "</pre>", absolute, {});
        view->resize(300, 100);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        const QPoint inside(100, 20);
        // A negative index would mean that nothing scrolls at that point.
        const int scroller = view->messageLayout().scrollerAt(inside);
        QVERIFY(scroller >= 0);
        // Qt counts 120 for one notch of a wheel, so -240 is two. With Shift held a vertical wheel
        // moves the code sideways.
        QWheelEvent wheel(QPointF(inside), view->mapToGlobal(QPointF(inside)), QPoint(),
                          QPoint(0, -240), Qt::NoButton, Qt::ShiftModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(view, &wheel);
        QVERIFY(view->messageLayout().scrollOffset(scroller) > 0);
        delete view;
    }

    // A layout that keeps its painted picture draws what painting afresh
    // draws, also after each change of what it shows.
    // The picture keeps only what was painted: a short line, one right to left
    // (ending at the right edge), or a line of spaces draw the same too.
    void keptPictureFollowsChanges_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("html");
        // Holds one part for each change in the table: a block spoiler, an inline spoiler, and a
        // line of 600 characters of code that is wider than the view.
        const QString mixed =
            "<div class=\"spoiler-block\"><div class=\"spoiler-header\"><p>Plot</p></div>"
            "<div class=\"spoiler-content\"><p>It was the butler.</p></div></div>"
            "<p>a ||hidden|| b <strong>bold</strong></p><pre>" +
            QString("wide code ").repeated(60) + "</pre>";
        // The row name is also the change to make, and the test compares it as a string; a name
        // not handled there would change nothing and fail the check against the earlier picture.
        for (const char* change :
             {"none", "spoiler", "inline spoiler", "scroll", "selection", "width"})
            QTest::newRow(change) << QString::fromLatin1(change) << mixed;
        QTest::newRow("short line") << "none"
                                    << "<p>ok</p>";
        QTest::newRow("right to left")
            << "none"
            << QString::fromUtf8("<p>\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd</p>");
        QTest::newRow("short line, selection") << "selection"
                                               << "<p>ok</p>";
        QTest::newRow("spaces") << "none"
                                << "<p>   </p>";
    }
    void keptPictureFollowsChanges() {
        QFETCH(QString, change);
        QFETCH(QString, html);
        // The choice to keep the picture is made before the widget exists, and so before the first
        // painting. The caller owns the widget returned.
        const auto made = [&](bool keep) {
            auto layout = std::make_shared<MessageLayout>(
                std::make_shared<const MessageDoc>(MessageDoc::build(html, absolute)));
            layout->setKeepPainted(keep);
            auto* view = new MessageHtml(layout, absolute, {});
            // As high as the message needs, so the whole of it lies in the compared picture.
            view->resize(360, view->heightForWidth(360));
            view->show();
            return view;
        };
        std::unique_ptr<MessageHtml> kept(made(true));
        std::unique_ptr<MessageHtml> fresh(made(false));
        QVERIFY(QTest::qWaitForWindowExposed(kept.get()));
        QVERIFY(QTest::qWaitForWindowExposed(fresh.get()));
        // Shows that the two really differ: the layout that keeps its picture paints ahead, the
        // other one declines.
        QVERIFY(kept->messageLayout().paintAhead(kept->size(), kept->devicePixelRatioF()));
        QVERIFY(!fresh->messageLayout().paintAhead(fresh->size(), fresh->devicePixelRatioF()));
        const QImage before = kept->grab().toImage();
        // The same change is made to both widgets, by real events where there is one, so any
        // difference afterwards comes from the way of painting.
        for (MessageHtml* view : {kept.get(), fresh.get()}) {
            const MessageLayout& layout = view->messageLayout();
            if (change == "spoiler" || change == "inline spoiler") {
                const auto at =
                    targetOf(layout, MessageHit::Kind::spoiler, change == "spoiler" ? 0 : 1);
                QVERIFY(at);
                QTest::mouseClick(view, Qt::LeftButton, {}, *at);
                // Opening a spoiler changes the height, so the widget is fitted again; otherwise
                // the lower part would be cut off.
                view->resize(360, view->heightForWidth(360));
            } else if (change == "scroll") {
                // The place of the code block depends on the fonts, so it is searched for from the
                // top in steps of 2 pixels.
                QPoint inside(100, 0);
                while (inside.y() < view->height() && layout.scrollerAt(inside) < 0)
                    inside.ry() += 2;
                QVERIFY(layout.scrollerAt(inside) >= 0);
                QWheelEvent wheel(QPointF(inside), view->mapToGlobal(QPointF(inside)), QPoint(),
                                  QPoint(0, -240), Qt::NoButton, Qt::ShiftModifier,
                                  Qt::NoScrollPhase, false);
                QApplication::sendEvent(view, &wheel);
                QVERIFY(layout.scrollOffset(layout.scrollerAt(inside)) > 0);
            } else if (change == "selection") {
                view->selectAll();
            } else if (change == "width") {
                view->resize(250, view->heightForWidth(250));
            }
        }
        const QImage a = kept->grab().toImage();
        const QImage b = fresh->grab().toImage();
        // The loop below reads both pictures at the same points, so equal sizes are needed first.
        QCOMPARE(a.size(), b.size());
        // Without this a change that had no effect would pass, and the row would say nothing about
        // a picture gone stale.
        if (change != "none") QVERIFY(a != before);
        // Drawn through a picture or straight, a pixel may round differently.
        int worst = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                // Red, green and blue are compared one by one and the largest difference in the
                // whole picture counts; alpha is left out.
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(p) - qRed(q)),
                                  std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            }
        }
        // Three steps out of 255 allow for rounding only; old text or an old selection would
        // differ by far more.
        QVERIFY2(worst <= 3, qPrintable(QStringLiteral("differs by %1").arg(worst)));
    }

    // A widget given another message's layout (as a list recycling its tiles
    // does) lays it out first at the width its height was last asked at, so
    // the size hint its parent keeps and the height the list asks for agree
    // and the text is laid out once; never asked, at its place's width.
    void reboundLayoutTakesTheAskedWidth_data() {
        // A 0 stands for a step that is left out: no height asked for, or no place given.
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("placed");
        QTest::addColumn<qreal>("laidAt");
        QTest::newRow("asked") << 500 << 0 << qreal(500);
        // A width that was asked for wins over the one the widget was placed at.
        QTest::newRow("asked after placed") << 500 << 420 << qreal(500);
        QTest::newRow("placed") << 0 << 420 << qreal(420);
        // With nothing to go by, the layout is made at 360.
        QTest::newRow("neither") << 0 << 0 << qreal(360);
    }
    void reboundLayoutTakesTheAskedWidth() {
        QFETCH(int, asked);
        QFETCH(int, placed);
        QFETCH(qreal, laidAt);
        const auto made = [](const QString& html) {
            return std::make_shared<MessageLayout>(
                std::make_shared<const MessageDoc>(MessageDoc::build(html, absolute)));
        };
        MessageHtml view(made("<p>first message, long enough to wrap somewhere</p>"), absolute, {});
        // Placed before asked, so the row with both has the asked width as the latest one.
        if (placed) view.resize(placed, 80);
        if (asked) QVERIFY(view.heightForWidth(asked) > 0);
        auto next = made("<p>the next one</p><ul><li>with a list</li></ul>");
        view.setMessageLayout(next);
        // Asking for the hint is what lays out the new message; the width of the layout is read
        // only after it.
        const QSize hint = view.sizeHint();
        QCOMPARE(next->width(), laidAt);
        QCOMPARE(hint.width(), int(laidAt));
        if (asked) {
            // Asking again at the same width has to give the height already in the hint, and the
            // layout keeps its width.
            QCOMPARE(view.heightForWidth(asked), hint.height());
            QCOMPARE(next->width(), laidAt);
        }
    }

    // Pictures come from the chat server with its credentials, from other
    // hosts without them; a redirect elsewhere drops them too.
    void picturesLoadWithTheirHeaders() {
        // Two servers on different ports are two origins, which is enough to tell the chat server
        // from other hosts without leaving the machine.
        HttpDouble chat;
        HttpDouble other;
        chat.on("GET", "/user_uploads/a.png", png(QSize(800, 400), Qt::red));
        chat.on("GET", "/user_uploads/moved.png",
                HttpAnswer::text("", 302).with("Location", other.base().toUtf8() + "/b.png"));
        other.on("GET", "/b.png", png(QSize(20, 20), Qt::blue));
        other.on("GET", "/c.png", png(QSize(10, 10), Qt::green));
        const QString base = chat.base();
        auto abs = [base](const QString& p) { return p.startsWith(u'/') ? base + p : p; };
        auto headers = [base](const QString& url) {
            QMap<QByteArray, QByteArray> h;
            // The slash is part of the comparison: without it a base ending in port 4000 would
            // also match an address on port 40001, and the credentials would go to another server.
            if (url.startsWith(base + u'/')) h.insert("Authorization", "Basic c2VjcmV0");
            return h;
        };
        auto* view = new MessageHtml(
            "<div class=\"message_inline_image\"><a href=\"/user_uploads/a.png\"><img "
            "src=\"/user_uploads/a.png\"></a></div>"
            "<div class=\"message_inline_image\"><img src=\"/user_uploads/moved.png\"></div>"
            "<p>see <img src=\"" +
                other.base() + "/c.png\" alt=\"c\"></p>",
            abs, headers);
        view->resize(500, 600);
        view->show();
        QTRY_COMPARE(view->images()->state(base + "/user_uploads/a.png"),
                     MessageImages::State::ready);
        // The state is kept under the address in the message, although the bytes came from the
        // address it was redirected to.
        QTRY_COMPARE(view->images()->state(base + "/user_uploads/moved.png"),
                     MessageImages::State::ready);
        QTRY_COMPARE(view->images()->state(other.base() + "/c.png"), MessageImages::State::ready);
        QCOMPARE(chat.requestsTo("GET", "/user_uploads/a.png").front().header("Authorization"),
                 QByteArray("Basic c2VjcmV0"));
        // Both ways to the other server are checked: the redirect, where the first request did
        // carry the credentials, and the picture asked for directly. A null value means that there
        // was no such header, which is stricter than an empty one.
        QVERIFY(other.requestsTo("GET", "/b.png").front().header("Authorization").isNull());
        QVERIFY(other.requestsTo("GET", "/c.png").front().header("Authorization").isNull());
        // 800 x 400 fits into 360 x 260 as 360 x 180.
        bool found = false;
        for (const auto& [rect, hit] : view->messageLayout().targets()) {
            // Fitting takes the smaller of 360/800 and 260/400, which is 0.45. Every image area
            // found has to have this size, so the redirected picture, which has no link, must not
            // add one of its own.
            if (hit.kind == MessageHit::Kind::image) {
                QCOMPARE(rect.size(), QSizeF(360, 180));
                found = true;
            }
        }
        // Without this the loop would pass on a layout with no image area at all.
        QVERIFY(found);
        delete view;
    }

    // Beyond the budget the picture drawn longest ago is let go; its size stays
    // known, and asked for again it is fetched again.
    void picturesBeyondTheBudgetAreLetGo() {
        HttpDouble pics;
        pics.on("GET", "/a.png", png(QSize(20, 10), Qt::red));
        pics.on("GET", "/b.png", png(QSize(20, 10), Qt::blue));
        const QString a = pics.base() + "/a.png";
        const QString b = pics.base() + "/b.png";
        // At 4 bytes a pixel one picture takes 20 x 10 x 4 = 800 bytes. It fits into 1000, while
        // two would need 1600.
        MessageImages images({}, nullptr, 1000);  // room for one 20 x 10 picture
        images.request(a);
        QTRY_COMPARE(images.state(a), MessageImages::State::ready);
        images.request(b);
        QTRY_COMPARE(images.state(b), MessageImages::State::ready);
        QCOMPARE(images.state(a), MessageImages::State::none);
        // The size outlives the pixels, so a message can keep its height while its picture is
        // gone.
        QCOMPARE(images.size(a), QSize(20, 10));
        QVERIFY(images.image(a).isNull());
        images.request(a);
        // Now the second picture is the older one and gives way in turn.
        QTRY_COMPARE(images.state(a), MessageImages::State::ready);
        QCOMPARE(images.state(b), MessageImages::State::none);
        // One request for the first showing and one after it was let go: the second really came
        // from the server.
        QCOMPARE(pics.requestsTo("GET", "/a.png").size(), 2);
    }

    void brokenPictureShowsTheFallback() {
        HttpDouble chat;
        // Two ways to fail: a status that says so, and a good status and type with bytes that do
        // not decode. Both have to end in the same state.
        chat.on("GET", "/missing.png", HttpAnswer::text("no", 404));
        chat.on("GET", "/garbage.png", HttpAnswer::text("not a picture", 200, "image/png"));
        const QString base = chat.base();
        auto* view = new MessageHtml("<div class=\"message_inline_image\"><img src=\"" + base +
                                         "/missing.png\"></div><p>x <img src=\"" + base +
                                         "/garbage.png\" alt=\"alt text\"></p>",
                                     absolute, {});
        view->resize(400, 400);
        view->show();
        QTRY_COMPARE(view->images()->state(base + "/missing.png"), MessageImages::State::failed);
        QTRY_COMPARE(view->images()->state(base + "/garbage.png"), MessageImages::State::failed);
        // The inline picture that failed is replaced by its alt text, which becomes part of the
        // text of the message.
        QVERIFY(view->messageLayout().text(0, 1000).contains("alt text"));
        delete view;
    }

    // A picture whose answer tells a length over the limit is given up at
    // its head, and its place says so.
    void aPictureTooBigSaysSo() {
        HttpDouble pics;
        ExchangePtr open;
        // The head tells one byte more than the limit, but only 64 KiB are sent and the exchange
        // is held open. The answer never completes, so the picture can be given up only on the
        // strength of its head.
        pics.handle("GET", "/huge.png", [&](const ExchangePtr& ex) {
            open = ex;
            ex->beginStream(200,
                            {{"Content-Type", "image/png"},
                             {"Content-Length", QByteArray::number(MessageImages::maxBytes + 1)}});
            ex->write(QByteArray(64 * 1024, 'x'));
        });
        const QString url = pics.base() + "/huge.png";
        auto* view = new MessageHtml("<div class=\"message_inline_image\"><a href=\"" + url +
                                         "\"><img src=\"" + url + "\"></a></div>",
                                     absolute, {});
        view->resize(400, 400);
        view->show();
        // Waits up to 20 seconds instead of the usual 5.
        QTRY_COMPARE_WITH_TIMEOUT(view->images()->state(url), MessageImages::State::tooBig, 20000);
        // The notice names a size in words, so a change of the limit needs a look at this text
        // too.
        QTRY_VERIFY(view->messageLayout().text(0, 1000).contains("Picture over 20 MB, not shown"));
        delete view;
    }

    void screenshot() {
        HttpDouble pics;
        QImage art(640, 360, QImage::Format_ARGB32);
        {
            // The painter lives in a block of its own, as painting has to end before the image is
            // encoded below.
            QPainter p(&art);
            QLinearGradient g(0, 0, 640, 360);
            g.setColorAt(0, QColor(0x1F7C52));
            g.setColorAt(1, QColor(0x3DFFA0));
            p.fillRect(art.rect(), g);
            p.setPen(Qt::white);
            p.setFont(QFont(QStringLiteral("Outfit"), 40));
            p.drawText(art.rect(), Qt::AlignCenter, QStringLiteral("screenshot.png"));
        }
        QByteArray artBytes;
        QBuffer buffer(&artBytes);
        buffer.open(QIODevice::WriteOnly);
        art.save(&buffer, "PNG");
        pics.on("GET", "/user_uploads/2/ab/screenshot.png",
                HttpAnswer::text(artBytes, 200, "image/png"));
        pics.on("GET", "/emoji/gg.png", png(QSize(64, 64), QColor(0xD3B15A)));
        const QString base = pics.base();
        auto abs = [base](const QString& p) { return p.startsWith(u'/') ? base + p : p; };

        // One message with the kinds of content the view knows. Its spoilers are numbered in
        // order: the inline ones 0 and 1, then the blocks 2 for the strategy and 3 for the loot.
        const QString html =
            replyQuote(4021, "Ana", "are we raiding tonight?") +
            "<h2>Raid night</h2>\n"
            "<p>Hey <span class=\"user-mention\" data-user-id=\"7\">@Bram</span> and "
            "<span class=\"user-group-mention\">@raiders</span>, we start at <strong>20:00</strong>"
            " <em>sharp</em> <del>19:30</del> <span class=\"emoji emoji-1f525\">:fire:</span>"
            "<span class=\"emoji emoji-2694\">:crossed_swords:</span> <img class=\"emoji\" "
            "alt=\":gg:\" src=\"/emoji/gg.png\"><br>\nJoin the call: <a href=\"" +
            voiceLink("/call-7f3a9c21") + "\">" + voiceLink("/call-7f3a9c21") +
            "</a> or read <a href=\"https://zendrel.test/guide\">the guide</a>. The boss is "
            "||a dragon|| and the loot is ||shared||. Run <code>/ready</code> first.</p>\n"
            "<blockquote>\n<p>Bring potions. Lots of potions.</p>\n</blockquote>\n"
            "<ul>\n<li>Tanks up front</li>\n<li>Healers <b>behind</b></li>\n</ul>\n"
            "<ol>\n<li>Pull</li>\n<li>Burn</li>\n</ol>\n"
            "<div class=\"codehilite\"><pre><span></span><code>/party invite Bram\n/ready check "
            "--all --timeout 30 --announce-in-raid-chat-and-whisper-everyone-who-is-late\n"
            "</code></pre></div>\n"
            "<table>\n<thead>\n<tr>\n<th>Role</th>\n<th>Who</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
            "<td>Tank</td>\n<td>Bram</td>\n</tr>\n<tr>\n<td>Healer</td>\n<td>Ana</td>\n</tr>\n"
            "</tbody>\n</table>\n<hr>\n"
            "<p>Math: <span class=\"katex\"><annotation>dps = dmg / t</annotation></span></p>\n"
            "<div class=\"spoiler-block\"><div class=\"spoiler-header\">\n<p>Boss strategy</p>\n"
            "</div><div class=\"spoiler-content\">\n<p>Stack under the left wing.</p>\n</div></div>"
            "\n<div class=\"spoiler-block\"><div class=\"spoiler-header\">\n<p>Loot table</p>\n"
            "</div><div class=\"spoiler-content\">\n<p>Everyone gets a shard.</p>\n</div></div>\n"
            "<div class=\"message_inline_image\"><a href=\"/user_uploads/2/ab/screenshot.png\">"
            "<img src=\"/user_uploads/2/ab/screenshot.png\"></a></div>";

        QWidget window;
        window.setObjectName(QStringLiteral("message-html-screen"));
        window.setAutoFillBackground(true);
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, QColor::fromRgba(palette::background));
        window.setPalette(pal);
        auto* box = new QVBoxLayout(&window);
        box->setContentsMargins(16, 16, 16, 16);
        // Handlers that do nothing are enough, as the chip and the call link are only shown here.
        auto* view = new MessageHtml(
            html, abs, {}, [](qint64) {}, [](const QString&) {});
        box->addWidget(view);
        box->addStretch();
        window.resize(560, 1100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(view->images()->state(base + "/user_uploads/2/ab/screenshot.png"),
                     MessageImages::State::ready);
        QTRY_COMPARE(view->images()->state(base + "/emoji/gg.png"), MessageImages::State::ready);
        // The second block spoiler and the second inline spoiler open.
        std::vector<MessageHit> toOpen;
        // The hits are gathered first and opened afterwards, because opening a spoiler changes the
        // layout whose areas this loop goes through.
        for (const auto& [rect, hit] : view->messageLayout().targets()) {
            if (hit.kind == MessageHit::Kind::spoiler && (hit.id == 1 || hit.id == 3)) {
                toOpen.push_back(hit);
            }
        }
        QCOMPARE(int(toOpen.size()), 2);
        for (const MessageHit& hit : toOpen) view->activate(hit);
        // The window was given a height before the spoilers were opened. The 40 covers the margins
        // of 16 above and below and leaves 8 to spare.
        window.resize(560, view->heightForWidth(view->width()) + 40);
        // Lets the resize reach the view before the window is grabbed.
        QApplication::processEvents();
        // The picture is written for people to look at and compared with nothing; the test fails
        // here only if it cannot be saved.
        QVERIFY(window.grab().save(screensDir(QStringLiteral(ZENDREL_TEST_OUT)) +
                                   "/message_html_every_kind.png"));
    }

    // On a local network every service shares one origin: the chat server's
    // uploaded pictures and avatars there are no call rooms, its call links are.
    // Last, as it moves every address for the rest of the run.
    void localNetworkLinks() {
        // The origin is set for the whole process and not put back. From here on the voice host
        // and the chat server are the same, so only the path can tell a call from an upload.
        useServiceOrigin(QStringLiteral("http://127.0.0.1:8787"));
        QCOMPARE(
            linkTarget(QStringLiteral("http://127.0.0.1:8787/user_uploads/dev/map.bmp"), absolute)
                .voiceRoom,
            QString());
        QCOMPARE(linkTarget(QStringLiteral("http://127.0.0.1:8787/user_avatars/2/a.png"), absolute)
                     .voiceRoom,
                 QString());
        // A first segment that is not one of the server's own folders is still read as a room.
        QCOMPARE(
            linkTarget(QStringLiteral("http://127.0.0.1:8787/call-1a2b3c4d"), absolute).voiceRoom,
            QStringLiteral("call-1a2b3c4d"));
    }
};

// Opener and the test class carry Q_OBJECT and are declared in this source rather than in a
// header, so the moc output is included at the very end, where both are complete.
ZENDREL_TEST_MAIN(TestMessageHtml)

}  // namespace test_message_html

#include "test_message_html.moc"
