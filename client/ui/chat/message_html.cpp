/*
 * Turns the HTML of a chat message, parsed by Gumbo, into either flat text or a tree of blocks and
 * styled runs. plainText() and MessageDoc::build() both start by taking the reply quote off the
 * top-level nodes with takeReply(), then walk what is left. The flat walk keeps its own stack and
 * writes to a _PlainWriter. The other recurses through _Builder, where blocks() hands block
 * elements to block() and gathers what lies between them in a _Line through spans(). Both writers
 * hold a blank back until more text follows. Block and inline spoilers draw their numbers from one
 * counter in the MessageDoc, so the walk has to keep document order.
 */
#include "ui/chat/message_html.h"

#include "config.h"
#include "data/text_util.h"
#include "ui/chat/html_select.h"
#include "ui/common/util.h"
#include "ui/kit/theme.h"

#include <QRegularExpression>
#include <QUrl>

namespace zendrel {

using namespace html;

namespace {

// Nesting beyond these is shown as the plain text of what lies below: no view
// needs a quote in a quote forty times over, and the walk stays shallow.
constexpr int _maxBlockDepth = 24;
// Counted from the top of the message, not from the enclosing block: paragraph() and blocks() pass
// their depth on to the inline walk.
constexpr int _maxInlineDepth = 64;

constexpr QRgb _panel = palette::bar;
// 31 of 255 is about 0.12. The mask clears the alpha that palette::gold brings, so the shifted
// value is the one that counts.
constexpr QRgb _goldTint = (QRgb(31) << 24) | (palette::gold & 0xFFFFFF);  // gold at 0.12

// A no-break space (U+00A0) is not in this set, so it survives collapsing as an ordinary
// character.
bool _asciiWhite(QChar c) {
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f';
}

// Elements whose content is never shown: what they hold is code, style or
// another document, not words of the message.
bool _dropped(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_NOEMBED:
        case GUMBO_TAG_NOFRAMES:
        case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_FRAME:
        case GUMBO_TAG_FRAMESET:
        case GUMBO_TAG_APPLET:
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_TITLE:
        case GUMBO_TAG_META:
        case GUMBO_TAG_LINK:
        case GUMBO_TAG_BASE:
            return true;
        default:
            return false;
    }
}

// The element test comes first because v is a union in Gumbo: v.element means nothing in a text
// node.
bool _dropped(const GumboNode* n) {
    return isElement(n) && _dropped(n->v.element.tag);
}

// Relies on Gumbo numbering H1 to H6 in a row, as does the size table in _Builder::block().
bool _headingTag(GumboTag tag) {
    return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6;
}

// Elements that end a line in the plain text.
bool _linedTag(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_P:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_DIV:
            return true;
        default:
            return _headingTag(tag);
    }
}

// Elements that make blocks of their own.
bool _blockTag(GumboTag tag) {
    // A tag listed here needs its own case in _Builder::block(), which adds nothing for a tag it
    // does not know. LI is absent because the list case there reads the items itself.
    switch (tag) {
        case GUMBO_TAG_P:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_TABLE:
            return true;
        default:
            return _headingTag(tag);
    }
}

// Whether text inside this element keeps its white space as written.
bool _preformatted(GumboTag tag) {
    return tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_TEXTAREA || tag == GUMBO_TAG_LISTING ||
           tag == GUMBO_TAG_PLAINTEXT;
}

// The text below n as html::text gives it, without what dropped elements hold.
QString _visibleText(const GumboNode* n) {
    if (isText(n)) return nodeText(n);
    if (!isElement(n) || _dropped(n)) return {};
    // The walk keeps its own stack, as this also runs on markup nested beyond the depth limits.
    // Bytes are joined first and decoded once. Elements add nothing of their own, so "a<br>b"
    // gives "ab".
    QByteArray bytes;
    std::vector<std::pair<const GumboNode*, unsigned>> stack{{n, 0}};
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        const auto kids = children(node);
        if (next >= kids.size()) {
            stack.pop_back();
            continue;
        }
        // next must be advanced before the push below: push_back may move the vector's storage and
        // leave node and next dangling.
        const GumboNode* child = kids[next++];
        if (isText(child)) {
            if (child->v.text.text) bytes.append(child->v.text.text);
        } else if (isElement(child) && !_dropped(child)) {
            stack.push_back({child, 0});
        }
    }
    return QString::fromUtf8(bytes);
}

// A blank is written just before the next visible character, so none is left at either end: " a \n
// b " becomes "a b".
QString _collapsed(const QString& s) {
    QString out;
    out.reserve(s.size());
    bool white = false;
    for (QChar c : s) {
        if (_asciiWhite(c)) {
            white = true;
            continue;
        }
        if (white && !out.isEmpty()) out.append(u' ');
        white = false;
        out.append(c);
    }
    return out;
}

std::optional<QString> _character(quint32 cp) {
    // Zero, values above the Unicode range and lone surrogates are not characters.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    const char32_t c = cp;
    return QString::fromUcs4(&c, 1);
}

// Upper case is refused, and the digit arithmetic in emojiFromClass() depends on that.
bool _hexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// "emoji-" then lower-case hex numbers joined by single "-".
bool _emojiClass(std::string_view cls) {
    // "emoji-1f1e9-1f1ea" passes. "emoji-", "emoji--1f600" and "emoji-1f600-" fail, since each "-"
    // and the end need a digit before them. emojiFromClass() can therefore count on every part
    // being non-empty.
    constexpr std::string_view prefix = "emoji-";
    if (cls.size() <= prefix.size() || cls.substr(0, prefix.size()) != prefix) return false;
    const std::string_view codes = cls.substr(prefix.size());
    bool digitBefore = false;
    for (char c : codes) {
        if (c == '-') {
            if (!digitBefore) return false;
            digitBefore = false;
        } else if (_hexDigit(c)) {
            digitBefore = true;
        } else {
            return false;
        }
    }
    return digitBefore;
}

// Plain text written the way a browser lays out white space: runs of blanks
// and line breaks in the markup become one blank, and none is kept at the
// start or end of a line.
class _PlainWriter {
public:
    void text(QStringView t) {
        for (QChar c : t) {
            if (_asciiWhite(c)) {
                // The blank is noted, not written: put() or verbatim() writes it once something
                // follows, and lineBreak() forgets it. At the start of the output or of a line it
                // is not noted at all.
                _space = !_out.isEmpty() && !_out.endsWith(u'\n');
            } else {
                put(c);
            }
        }
    }
    void verbatim(QStringView t) {
        // An empty piece leaves a waiting blank in place, so blanks on both sides of an image with
        // an empty alt still come out as one.
        if (t.isEmpty()) return;
        if (_space) _out.append(u' ');
        _space = false;
        _out.append(t);
    }
    void lineBreak() {
        _space = false;
        _out.append(u'\n');
    }
    QString finish() {
        // Nested elements that each end a line stack up their breaks, as a paragraph in a list
        // item in a quote does with three. At most one empty line is kept between texts.
        static const QRegularExpression manyBreaks(QStringLiteral("\n{3,}"));
        _out.replace(manyBreaks, QStringLiteral("\n\n"));
        return trimWhite(_out);
    }

private:
    QString _out;
    bool _space = false;

    void put(QChar c) {
        if (_space) _out.append(u' ');
        _space = false;
        _out.append(c);
    }
};

}  // namespace

// --- reading message HTML ------------------------------------------------------------

std::optional<QString> emojiFromClass(const GumboNode* element) {
    for (std::string_view cls : classes(element)) {
        if (!_emojiClass(cls)) continue;
        QString out;
        // 6 is the length of "emoji-", which _emojiClass() has checked along with at least one
        // digit after it.
        std::string_view codes = cls.substr(6);
        while (!codes.empty()) {
            const size_t dash = codes.find('-');
            const std::string_view part = codes.substr(0, dash);
            quint32 cp = 0;
            for (char c : part) {
                // Digits sort before letters, so c <= '9' tells them apart. "1f" gives 1, then 1 *
                // 16 + 15 = 31.
                cp = cp * 16 + quint32(c <= '9' ? c - '0' : c - 'a' + 10);
                // Checked after each digit, so cp is at most 0x10FFFF before the next
                // multiplication and a long run of digits cannot overflow 32 bits.
                if (cp > 0x10FFFF) return std::nullopt;
            }
            const auto ch = _character(cp);
            if (!ch) return std::nullopt;
            out.append(*ch);
            // The last part has no dash. Without this case npos + 1 would wrap to 0 and the same
            // part would be read again without end.
            codes = dash == std::string_view::npos ? std::string_view() : codes.substr(dash + 1);
        }
        return out;
    }
    return std::nullopt;
}

std::optional<ReplyRef> takeReply(std::vector<const GumboNode*>& nodes) {
    size_t i = 0;
    while (i < nodes.size() && isText(nodes[i]) && trimWhite(nodeText(nodes[i])).isEmpty()) ++i;
    // The quote must come first: a blockquote after any visible text or other element belongs to
    // the message itself.
    if (i >= nodes.size() || !is(nodes[i], GUMBO_TAG_BLOCKQUOTE)) return std::nullopt;
    const GumboNode* quote = nodes[i];

    static const Selector anyLink("a");
    const GumboNode* link = querySelector(quote, anyLink);
    const QString href = link ? attr(link, "href") : QString();
    const QString linkText = link ? text(link) : QString();
    static const QRegularExpression near(QStringLiteral("near/(\\d+)"));
    const QRegularExpressionMatch match = near.match(href);
    // Both signs are required, so an ordinary quote that merely links to a message stays in the
    // text. The pattern is not anchored and finds "near/<id>" anywhere in the address.
    if (!match.hasMatch() || !linkText.contains(QChar(0x2B8C))) return std::nullopt;
    bool ok = false;
    const qint64 id = match.captured(1).toLongLong(&ok);
    // A number too long for an id is no message of this server.
    if (!ok) return std::nullopt;

    // What remains after the link and a colon is the quoted text. With the link "⮌ Ann" and the
    // quote "⮌ Ann: see you", removing the link leaves ": see you", then "see you". One occurrence
    // of the link text is removed, so the same words later in the quote stay.
    QString quoted = text(quote);
    const qsizetype at = quoted.indexOf(linkText);
    if (at >= 0) quoted.remove(at, linkText.size());
    static const QRegularExpression leadingColon(QStringLiteral("^\\s*:\\s*"));
    quoted.remove(leadingColon);

    static const QRegularExpression arrow(QStringLiteral("\\x{2B8C}\\s*"));
    // The name is the link text without the arrow and the white space after it: "⮌ Ann" becomes
    // "Ann".
    QString name = linkText;
    const QRegularExpressionMatch arrowAt = arrow.match(name);
    if (arrowAt.hasMatch()) name.remove(arrowAt.capturedStart(), arrowAt.capturedLength());

    // Reached on success alone: every earlier return leaves nodes as the caller passed them. Blank
    // text before the quote stays in the list.
    nodes.erase(nodes.begin() + qsizetype(i));
    return ReplyRef{id, trimWhite(name), trimWhite(quoted)};
}

QString plainText(const QString& html) {
    const HtmlFragment fragment(html);
    std::vector<const GumboNode*> nodes = fragment.topLevel();
    // Called for its effect on nodes; the reply itself is not needed here.
    takeReply(nodes);

    _PlainWriter out;
    // An element whose children are being visited: next is the index of the child to visit next,
    // and pre says whether text below keeps its white space.
    struct Frame {
        const GumboNode* element;
        unsigned next;
        bool pre;
    };
    std::vector<Frame> stack;
    // One node: its text, or its element opened for its children.
    auto visit = [&](const GumboNode* n, bool pre) {
        if (isText(n)) {
            const QString t = nodeText(n);
            pre ? out.verbatim(t) : out.text(t);
            return;
        }
        if (!isElement(n) || _dropped(n)) return;
        const GumboTag tag = n->v.element.tag;
        if (tag == GUMBO_TAG_BR) {
            out.lineBreak();
        } else if (hasClass(n, "emoji")) {
            // An emoji image stands for its alt text. Any other image has no children and so adds
            // nothing to the plain text.
            if (tag == GUMBO_TAG_IMG) {
                out.verbatim(attr(n, "alt"));
            } else {
                const auto emoji = emojiFromClass(n);
                if (emoji) {
                    out.verbatim(*emoji);
                } else {
                    pre ? out.verbatim(_visibleText(n)) : out.text(_visibleText(n));
                }
            }
        } else {
            // Once set, pre holds for everything below, so code spans inside a PRE keep their
            // white space too.
            stack.push_back({n, 0, pre || _preformatted(tag)});
        }
    };
    for (const GumboNode* n : nodes) {
        visit(n, false);
        while (!stack.empty()) {
            // visit() may push and so move the stack, which leaves top dangling. That is why next
            // is advanced first, pre goes by value and the loop starts over afterwards.
            Frame& top = stack.back();
            const auto kids = children(top.element);
            if (top.next < kids.size()) {
                const GumboNode* child = kids[top.next++];
                visit(child, top.pre);
                continue;
            }
            // Read before the pop, which destroys the frame. The break comes after the children,
            // so "<p>a</p><p>b</p>" gives "a", a break, "b".
            const bool lined = _linedTag(top.element->v.element.tag);
            stack.pop_back();
            if (lined) out.lineBreak();
        }
    }
    return out.finish();
}

// --- the render model ----------------------------------------------------------------

RunStyle RunStyle::base() {
    RunStyle s;
    // 242 of 255 is about 0.95. The alpha of palette::text is replaced, not multiplied.
    s.color = qRgba(qRed(palette::text), qGreen(palette::text), qBlue(palette::text), 242);
    return s;
}

LinkTarget linkTarget(const QString& href,
                      const std::function<QString(const QString&)>& absoluteUrl) {
    // Without an absoluteUrl function the address is read as it stands.
    const QUrl url(absoluteUrl ? absoluteUrl(href) : href);
    if (!isOpenableLink(url)) return {};
    LinkTarget target;
    target.url = url.toString(QUrl::FullyEncoded);
    const QString scheme = lower(url.scheme());
    // A link with another openable scheme, such as mailto, ends here: it has an address but cannot
    // name a room.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return target;
    static const QRegularExpression room(QStringLiteral("^[A-Za-z0-9_-]+$"));
    // The voice host, with its port when it has one (a local network).
    const QUrl voice(voiceBase);
    // QUrl::port() is -1 when the address names no port, so two addresses without one match, while
    // an explicit ":443" does not match a base that leaves it out.
    if (lower(url.host()) != lower(voice.host()) || url.port() != voice.port()) return target;
    // Kept percent-encoded, so an escaped character still shows its "%" and fails the room
    // pattern.
    QString path = url.path(QUrl::FullyEncoded);
    if (path.startsWith(u'/')) path.remove(0, 1);
    // The first path segment alone names the room: "/daily/x" gives "daily". An empty path gives
    // an empty segment, which the pattern refuses.
    const QString first = path.section(u'/', 0, 0);
    // Where the chat server shares the voice service's host (a local network),
    // its uploaded files and avatars are no call rooms.
    const QUrl chat(zulipBase);
    if (lower(chat.host()) == lower(voice.host()) && chat.port() == voice.port() &&
        (first == QLatin1String("user_uploads") || first == QLatin1String("user_avatars")))
        return target;
    if (room.match(first).hasMatch()) target.voiceRoom = first;
    return target;
}

namespace {

// These count as content whatever their text is: an image may well have no alt text.
bool _embedded(const Run& r) {
    return r.kind == Run::Kind::image || r.kind == Run::Kind::spoiler;
}

// Collapsed text holds no line feed, so a text run of exactly "\n" can only come from
// _Line::lineBreak().
bool _lineBreak(const Run& r) {
    return r.kind == Run::Kind::text && r.text.size() == 1 && r.text[0] == u'\n';
}

// The runs of one block of text while they are collected. White space in the
// markup is laid out as a browser does: a run of blanks and line breaks shows
// as one blank, and none shows at the start or end of a line.
class _Line {
public:
    std::vector<Run> runs;

    // Text whose white space collapses (text, links, mentions).
    void words(Run run) {
        const QString& t = run.text;
        // Both ends are looked at before run.text is overwritten, since t refers to it. Text of
        // blanks alone leaves no run, just one waiting blank.
        const bool leading = !t.isEmpty() && _asciiWhite(t.front());
        const bool trailing = !t.isEmpty() && _asciiWhite(t.back());
        const RunStyle style = run.style;
        run.text = _collapsed(t);
        if (leading) blank(style);
        if (!run.text.isEmpty()) push(std::move(run));
        if (trailing) blank(style);
    }
    void text(const QString& t, const RunStyle& style) {
        words(Run{Run::Kind::text, t, style, {}, {}, 0, 0});
    }
    // A run shown as it is (emoji, images, code, spoilers).
    void atom(Run run) { push(std::move(run)); }
    void lineBreak(const RunStyle& style) {
        // A blank waiting at the end of a line is not shown.
        _blank = false;
        runs.push_back(Run{Run::Kind::text, QStringLiteral("\n"), style, {}, {}, 0, 0});
    }

    // Whether the runs make a block: something embedded, or text that is not blank.
    bool worthShowing() const {
        for (const Run& r : runs) {
            // Code, emoji and math runs count through their text; line breaks alone are blank and
            // do not.
            if (_embedded(r) || !trimWhite(r.text).isEmpty()) return true;
        }
        return false;
    }
    // The runs, without a line break at the very end (a browser shows none there).
    std::vector<Run> take() {
        // One break goes, so text followed by two of them keeps the first.
        if (!runs.empty() && _lineBreak(runs.back())) runs.pop_back();
        _blank = false;
        // Leaves the line empty, so blocks() can go on with the same object for the next stretch
        // of text.
        return std::exchange(runs, {});
    }

private:
    // A blank waits until more text follows on the line; it keeps the style
    // of the text it came from.
    bool _blank = false;
    RunStyle _blankStyle;

    void blank(const RunStyle& style) {
        // No blank at the start of a line. A second blank in a row replaces the style of the
        // first, so "a <b> b</b>" gets one blank, in bold.
        if (runs.empty() || _lineBreak(runs.back())) return;
        _blank = true;
        _blankStyle = style;
    }

    void push(Run run) {
        // The waiting blank joins a neighbouring text run of its own style, the earlier one first:
        // in "a <b>b</b>" it ends "a ", in "a<b> b</b>" it starts " b". Between two links it
        // matches neither and becomes a run of its own, so it is not underlined or tappable.
        if (_blank) {
            _blank = false;
            Run* last = runs.empty() ? nullptr : &runs.back();
            if (last && last->kind == Run::Kind::text && last->style == _blankStyle) {
                last->text.append(u' ');
            } else if (run.kind == Run::Kind::text && run.style == _blankStyle) {
                run.text.prepend(u' ');
            } else {
                runs.push_back(
                    Run{Run::Kind::text, QStringLiteral(" "), _blankStyle, {}, {}, 0, 0});
            }
        }
        // Looked up again, because the blank may have become the last run or moved the storage.
        // Text of equal style is joined, but a line break stays a run of its own, or _lineBreak()
        // would no longer recognise it.
        Run* last = runs.empty() ? nullptr : &runs.back();
        if (last && last->kind == Run::Kind::text && run.kind == Run::Kind::text &&
            last->style == run.style && !_lineBreak(*last) && !_lineBreak(run)) {
            last->text.append(run.text);
            return;
        }
        runs.push_back(std::move(run));
    }
};

// Fills the blocks of one message. Keeps references to the document and the address function, so
// both must outlive it. The document is touched here just for its spoiler counter; blocks go to
// the list each call is given.
class _Builder {
public:
    _Builder(MessageDoc& doc, const std::function<QString(const QString&)>& absoluteUrl)
        : _doc(doc), _absolute(absoluteUrl) {}

    template <typename Nodes>
    void blocks(const Nodes& nodes, const RunStyle& style, std::vector<Block>& out, int depth) {
        // Inline nodes gather in line until a block element comes, and are flushed ahead of it to
        // keep the order: "a<p>b</p>c" makes three blocks.
        _Line line;
        if (depth > _maxBlockDepth) {
            for (const GumboNode* n : nodes) line.text(_visibleText(n), style);
            flush(line, style, out);
            return;
        }
        for (const GumboNode* n : nodes) {
            if (_blockTag(tagOf(n))) {
                flush(line, style, out);
                block(n, style, out, depth);
            } else {
                spans(n, style, line, depth);
            }
        }
        flush(line, style, out);
    }

private:
    MessageDoc& _doc;
    const std::function<QString(const QString&)>& _absolute;

    static void flush(_Line& line, const RunStyle& style, std::vector<Block>& out) {
        // White space between block elements in the markup ends up here and makes no block. The
        // line is still emptied, so nothing leaks into the next one.
        if (!line.worthShowing()) {
            line.take();
            return;
        }
        Block b;
        b.kind = Block::Kind::text;
        b.style = style;
        b.runs = line.take();
        out.push_back(std::move(b));
    }

    // Unlike flush(), this makes a block even when no runs were found, so an empty paragraph still
    // takes up its gap.
    Block paragraph(const GumboNode* n, const RunStyle& style, int depth) {
        _Line line;
        spansOf(n, style, line, depth + 1);
        Block b;
        b.kind = Block::Kind::text;
        b.style = style;
        b.gap = 4;
        b.runs = line.take();
        return b;
    }

    static Block code(QString text) {
        // One line feed at the end closes the last line of code and would show as an empty line.
        // Others are kept.
        if (text.endsWith(u'\n')) text.chop(1);
        Block b;
        b.kind = Block::Kind::code;
        b.text = std::move(text);
        b.gap = 4;
        return b;
    }

    void block(const GumboNode* n, const RunStyle& style, std::vector<Block>& out, int depth) {
        const GumboTag tag = tagOf(n);
        switch (tag) {
            case GUMBO_TAG_P:
                out.push_back(paragraph(n, style, depth));
                return;
            case GUMBO_TAG_HR: {
                Block b;
                b.kind = Block::Kind::divider;
                out.push_back(std::move(b));
                return;
            }
            case GUMBO_TAG_PRE:
                out.push_back(code(_visibleText(n)));
                return;
            case GUMBO_TAG_BLOCKQUOTE: {
                // A copy, so text after the quote keeps its colour. Nested blocks inherit the
                // muted one until a link or mention sets its own.
                RunStyle muted = style;
                muted.color = palette::muted;
                Block b;
                b.kind = Block::Kind::quote;
                b.gap = 4;
                blocks(children(n), muted, b.blocks, depth + 1);
                out.push_back(std::move(b));
                return;
            }
            case GUMBO_TAG_UL:
            case GUMBO_TAG_OL: {
                Block b;
                b.kind = Block::Kind::list;
                b.style = style;
                b.gap = 4;
                int number = 0;
                for (const GumboNode* item : children(n)) {
                    // Skips the white space between items, which would otherwise use up a number.
                    if (!is(item, GUMBO_TAG_LI)) continue;
                    ListItem li;
                    li.marker = tag == GUMBO_TAG_UL ? QStringLiteral("\u2022")
                                                    : QString::number(++number) + u'.';
                    blocks(children(item), style, li.blocks, depth + 1);
                    b.items.push_back(std::move(li));
                }
                out.push_back(std::move(b));
                return;
            }
            case GUMBO_TAG_TABLE:
                out.push_back(table(n, style));
                return;
            case GUMBO_TAG_DIV:
                div(n, style, out, depth);
                return;
            default:
                break;
        }
        if (_headingTag(tag)) {
            // Indexed by distance from H1: H2 is index 1, so 20. Any change to _headingTag() has
            // to keep this index in range.
            static constexpr qreal sizes[] = {22, 20, 18, 16, 16, 16};
            RunStyle heading = style;
            heading.size = sizes[tag - GUMBO_TAG_H1];
            heading.weight = 700;
            out.push_back(paragraph(n, heading, depth));
        }
    }

    static Block table(const GumboNode* n, const RunStyle& style) {
        static const Selector rowSel("tr");
        static const Selector headSel("th");
        Block b;
        b.kind = Block::Kind::table;
        b.style = style;
        b.gap = 4;
        for (const GumboNode* tr : querySelectorAll(n, rowSel)) {
            QStringList cells;
            for (const GumboNode* cell : children(tr)) {
                // Cells are reduced to one line of text without styles or links. White space
                // between the cells is not an element and is skipped.
                if (isElement(cell)) cells.append(trimWhite(_collapsed(_visibleText(cell))));
            }
            // A single "th" anywhere in the row marks the whole row as a header.
            b.rows.push_back(TableRow{cells.join(QStringLiteral("   |   ")),
                                      querySelector(tr, headSel) != nullptr});
        }
        return b;
    }

    void div(const GumboNode* n, const RunStyle& style, std::vector<Block>& out, int depth) {
        if (hasClass(n, "codehilite")) {
            static const Selector preSel("pre");
            // Highlighted code is taken as text, so the colouring markup is lost. Without a "pre"
            // the whole div is read.
            const GumboNode* pre = querySelector(n, preSel);
            out.push_back(code(_visibleText(pre ? pre : n)));
            return;
        }
        if (hasClass(n, "message_inline_image")) {
            image(n, out);
            return;
        }
        if (hasClass(n, "spoiler-block")) {
            static const Selector headerSel(".spoiler-header");
            static const Selector contentSel(".spoiler-content");
            Block b;
            b.kind = Block::Kind::spoiler;
            b.gap = 4;
            // The number is taken before the header and content are read, so spoilers inside come
            // after it: the outer one is 0, the first inside it 1.
            b.id = _doc.spoilers++;
            if (const GumboNode* h = querySelector(n, headerSel)) {
                blocks(children(h), style, b.header, depth + 1);
            }
            if (const GumboNode* c = querySelector(n, contentSel)) {
                blocks(children(c), style, b.blocks, depth + 1);
            }
            out.push_back(std::move(b));
            return;
        }
        if (hasClass(n, "message_embed") || hasClass(n, "youtube-video")) {
            static const Selector linkSel("a[href]");
            static const Selector titleSel(".message_embed_title");
            // An embed with no link falls through and is shown as the blocks it holds.
            if (const GumboNode* a = querySelector(n, linkSel)) {
                const QString href = attr(a, "href");
                const GumboNode* title = querySelector(n, titleSel);
                QString shown = title ? trimWhite(_collapsed(_visibleText(title))) : QString();
                // Without a title the address itself is the label, so the link does not vanish.
                if (shown.isEmpty()) shown = href;
                _Line line;
                link(href, shown, style, line);
                Block b;
                b.kind = Block::Kind::text;
                b.style = style;
                b.gap = 4;
                b.runs = line.take();
                out.push_back(std::move(b));
                return;
            }
        }
        // Any other div stands for the blocks it holds.
        blocks(children(n), style, out, depth + 1);
    }

    // An http or https picture address, absolute; empty for any other.
    QString picture(const QString& src) const {
        const QUrl url(_absolute ? _absolute(src) : src);
        const QString scheme = lower(url.scheme());
        // The host test turns away addresses such as "http:name.png", which have the right scheme
        // but no server.
        if (!url.isValid() || url.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            return {};
        }
        return url.toString(QUrl::FullyEncoded);
    }

    void image(const GumboNode* div, std::vector<Block>& out) {
        static const Selector imgSel("img");
        static const Selector linkSel("a[href]");
        const GumboNode* img = querySelector(div, imgSel);
        const GumboNode* a = querySelector(div, linkSel);
        // The full-size picture is preferred; "src" is the fallback.
        QString address = attr(img, "data-src-fullsize");
        if (address.isEmpty()) address = attr(img, "src");
        if (address.isEmpty()) return;
        Block b;
        b.kind = Block::Kind::image;
        b.gap = 4;
        b.target = picture(address);
        // A picture that may not be fetched (data:, file:) is left out.
        if (b.target.isEmpty()) return;
        if (a) {
            // When the link may not be followed, both fields stay empty and the picture is shown
            // without one.
            const LinkTarget t = linkTarget(attr(a, "href"), _absolute);
            b.link = t.url;
            b.voiceRoom = t.voiceRoom;
        }
        out.push_back(std::move(b));
    }

    void link(const QString& href, const QString& text, const RunStyle& style, _Line& line) {
        const LinkTarget t = linkTarget(href, _absolute);
        // The label survives as ordinary text in the surrounding style when the address may not be
        // followed.
        if (!t.valid()) {
            line.text(text, style);
            return;
        }
        // The label comes as flat text, so bold or code inside the link adds no style; the link
        // takes the style around it.
        RunStyle linked = style;
        linked.color = palette::accent;
        linked.underline = true;
        line.words(Run{Run::Kind::link, text, linked, t.url, t.voiceRoom, 0, 0});
    }

    // Reads "||hidden||" in one text node; a pair split by markup is not recognised, as each node
    // is looked at alone.
    void withSpoilers(const QString& text, const RunStyle& style, _Line& line) {
        if (!text.contains(QLatin1String("||"))) {
            line.text(text, style);
            return;
        }
        const QStringList parts = text.split(QStringLiteral("||"));
        // Fewer than three parts means a single "||", which hides nothing and is shown as written.
        if (parts.size() < 3) {
            line.text(text, style);
            return;
        }
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const QString& part = parts[i];
            if (part.isEmpty()) continue;
            const bool odd = i % 2 == 1;
            // Odd parts lie between two bars. "a ||b|| c" splits into "a ", "b", " c", and part 1
            // is hidden. An odd last part has no closing bar: in "||a||b||c" part 3 is "c", and
            // gets its bars back below.
            if (odd && i != parts.size() - 1) {
                const QString shown = _collapsed(part);
                // Blanks at the edges of the hidden text move outside it, since an atom is not
                // trimmed or spaced by _Line.
                if (_asciiWhite(part.front())) line.text(QStringLiteral(" "), style);
                if (!shown.isEmpty()) {
                    line.atom(Run{Run::Kind::spoiler, shown, style, {}, {}, _doc.spoilers++, 0});
                }
                if (_asciiWhite(part.back())) line.text(QStringLiteral(" "), style);
            } else {
                line.text(odd ? QStringLiteral("||") + part : part, style);
            }
        }
    }

    void spansOf(const GumboNode* n, const RunStyle& style, _Line& line, int depth) {
        for (const GumboNode* child : children(n)) spans(child, style, line, depth);
    }

    void spans(const GumboNode* n, const RunStyle& style, _Line& line, int depth) {
        if (isText(n)) {
            withSpoilers(nodeText(n), style, line);
            return;
        }
        if (!isElement(n) || _dropped(n)) return;
        // Text nodes were handled above because they do not recurse. Below this depth, styles and
        // links are given up but the words stay.
        if (depth > _maxInlineDepth) {
            line.text(_visibleText(n), style);
            return;
        }
        ++depth;
        switch (tagOf(n)) {
            case GUMBO_TAG_BR:
                line.lineBreak(style);
                return;
            case GUMBO_TAG_STRONG:
            case GUMBO_TAG_B: {
                // Each mark works on a copy, so nested marks add up and text after the element is
                // back in the old style.
                RunStyle s = style;
                s.weight = 700;
                spansOf(n, s, line, depth);
                return;
            }
            case GUMBO_TAG_EM:
            case GUMBO_TAG_I: {
                RunStyle s = style;
                s.italic = true;
                spansOf(n, s, line, depth);
                return;
            }
            case GUMBO_TAG_DEL:
            case GUMBO_TAG_S: {
                RunStyle s = style;
                s.strike = true;
                spansOf(n, s, line, depth);
                return;
            }
            case GUMBO_TAG_CODE: {
                RunStyle s = style;
                s.mono = true;
                // Fixed, so code in a heading does not grow with it.
                s.size = 13.5;
                s.background = _panel;
                // An atom keeps its inner white space as written, and "||" in code is not read as
                // a spoiler.
                line.atom(Run{Run::Kind::code, _visibleText(n), s, {}, {}, 0, 0});
                return;
            }
            case GUMBO_TAG_A:
                // An anchor without an address is no link, so its content is walked with its
                // styles.
                if (hasAttr(n, "href")) {
                    link(attr(n, "href"), _visibleText(n), style, line);
                } else {
                    spansOf(n, style, line, depth);
                }
                return;
            case GUMBO_TAG_IMG: {
                const QString src = attr(n, "src");
                const QString alt = attr(n, "alt");
                // An empty src is kept from the address function, which could turn it into an
                // address of its own.
                const QString address = src.isEmpty() ? QString() : picture(src);
                // The alt text takes the place of a picture that has no usable http or https
                // address.
                if (address.isEmpty()) {
                    line.text(alt, style);
                } else {
                    line.atom(Run{Run::Kind::image,
                                  alt,
                                  style,
                                  address,
                                  {},
                                  0,
                                  hasClass(n, "emoji") ? 20.0 : 120.0});
                }
                return;
            }
            case GUMBO_TAG_SPAN:
                if (hasClass(n, "emoji")) {
                    const auto emoji = emojiFromClass(n);
                    if (emoji) {
                        line.atom(Run{Run::Kind::emoji, *emoji, style, {}, {}, 0, 0});
                    } else {
                        line.text(_visibleText(n), style);
                    }
                    return;
                }
                if (hasClass(n, "user-mention") || hasClass(n, "user-group-mention") ||
                    hasClass(n, "topic-mention")) {
                    RunStyle s = style;
                    s.color = palette::gold;
                    s.weight = 600;
                    s.background = _goldTint;
                    // toLongLong() gives 0 for a missing or non-numeric id, so such a mention
                    // counts as no user, like group and topic mentions.
                    const qint64 user =
                        hasClass(n, "user-mention") ? attr(n, "data-user-id").toLongLong() : 0;
                    line.words(Run{Run::Kind::mention, _visibleText(n), s, {}, {}, user, 0});
                    return;
                }
                if (hasClass(n, "katex") || hasClass(n, "katex-display")) {
                    static const Selector annotation("annotation");
                    // KaTeX writes a formula out more than once, for display and as MathML, so the
                    // whole text would repeat it. The annotation holds the source alone.
                    const GumboNode* tex = querySelector(n, annotation);
                    RunStyle s = style;
                    s.mono = true;
                    line.atom(Run{Run::Kind::math, _visibleText(tex ? tex : n), s, {}, {}, 0, 0});
                    return;
                }
                break;
            default:
                break;
        }
        // An element with no case of its own adds no style, but what it holds is still shown.
        spansOf(n, style, line, depth);
    }
};

}  // namespace

MessageDoc MessageDoc::build(const QString& html,
                             const std::function<QString(const QString&)>& absoluteUrl) {
    MessageDoc doc;
    const HtmlFragment fragment(html);
    std::vector<const GumboNode*> nodes = fragment.topLevel();
    // Must come before the blocks are built: it removes the quote from nodes, which would
    // otherwise show again as a quote block.
    doc.reply = takeReply(nodes);
    _Builder(doc, absoluteUrl).blocks(nodes, RunStyle::base(), doc.blocks, 0);
    return doc;
}

}  // namespace zendrel
