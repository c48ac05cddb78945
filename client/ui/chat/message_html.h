#pragma once

// Message HTML as the chat server renders it, read into the client's own
// render model: blocks of styled runs, with the tappable parts (links,
// mentions, spoilers, images, the reply chip) marked so a view can hit-test
// them in its layout. Nothing here makes widgets; the model is plain data and
// is built the same way every time from the same HTML. Whatever the HTML
// carries is shown as text or left out: scripts, styles and frames are dropped,
// and only http, https and mailto links (and the voice host's call links) are
// kept as links.

#include "data/models.h"

#include <gumbo.h>

#include <QRgb>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace zendrel {

// --- reading message HTML ------------------------------------------------------------

// The message as plain text, for copying, reports and the quoted line of a
// reply; the reply quote at its top is left out.
QString plainText(const QString& html);

// The reply quote at the start of a fragment's top-level nodes (after blank
// text): a blockquote whose first link points at "near/<id>" and whose text
// holds "⮌". When found, its node is removed from nodes.
std::optional<ReplyRef> takeReply(std::vector<const GumboNode*>& nodes);

// The emoji named by the element's first class of the form "emoji-1f600" or
// "emoji-1f1e9-1f1ea" (lower-case hex code points); none when no class has
// that form or a code point is not a character.
std::optional<QString> emojiFromClass(const GumboNode* element);

// --- the render model ----------------------------------------------------------------

// How a run's text looks: the message's base style with what the markup added.
struct RunStyle {
    qreal size = 13.5;  // logical pixels
    quint16 weight = 400;
    bool italic = false;
    bool strike = false;
    bool underline = false;
    bool mono = false;
    QRgb color = 0;
    QRgb background = 0;  // none when fully transparent

    // 13.5 px, the text colour at 0.95 opacity.
    static RunStyle base();
    friend bool operator==(const RunStyle&, const RunStyle&) = default;
};

struct Run {
    enum class Kind : quint8 {
        text,     // "\n" alone is a line break
        link,     // target, and voiceRoom when it joins a call
        mention,  // id is the user's id, 0 when not a user
        emoji,    // the emoji's characters
        spoiler,  // inline spoiler: text hidden until tapped; id is its number
        image,    // inline picture: target is its address, text its alt text, height its height
        code,     // inline code
        math,     // TeX source
    };

    Kind kind = Kind::text;
    QString text;
    RunStyle style;
    QString target;
    QString voiceRoom;
    qint64 id = 0;
    qreal height = 0;

    friend bool operator==(const Run&, const Run&) = default;
};

struct Block;

// One row of a list: "•" or "1.", "2.", ... beside the item's blocks.
struct ListItem {
    QString marker;
    std::vector<Block> blocks;
};

// One line of a table: the row's cells joined by "   |   ".
struct TableRow {
    QString text;
    bool header = false;  // a row with "th" cells, shown bold
};

struct Block {
    enum class Kind : quint8 {
        text,     // runs; lines are 1.6 times the style's size high
        code,     // text, unwrapped, scrolls sideways
        divider,  // 12 high
        quote,    // blocks, muted, behind a bar
        list,     // items, the markers in the style
        table,    // rows in the style, scroll sideways
        image,    // target is the picture; link and voiceRoom what a tap opens
        spoiler,  // header and blocks (the hidden content); id is its number
    };

    Kind kind = Kind::text;
    qreal gap = 0;   // below the block
    RunStyle style;  // the style the block was made in
    std::vector<Run> runs;
    QString text;
    std::vector<Block> blocks;
    std::vector<Block> header;
    std::vector<ListItem> items;
    std::vector<TableRow> rows;
    QString target;
    QString link;
    QString voiceRoom;
    int id = -1;
};

// A rendered message: the reply chip's quote, when the message is a reply, and
// its blocks. Spoilers, block and inline, are numbered from 0 in document
// order, so a view keeps their open state across a rebuild of the same HTML.
struct MessageDoc {
    std::optional<ReplyRef> reply;
    std::vector<Block> blocks;
    int spoilers = 0;

    // absoluteUrl makes a chat-server path absolute (RealBackend::absolute).
    static MessageDoc build(const QString& html,
                            const std::function<QString(const QString&)>& absoluteUrl);
};

// Where a link goes: its absolute URL, and the voice room it joins when it
// points at the voice host ("https://<voice host>/<room>"). Invalid when the
// link may not be followed (another scheme, or it does not parse).
struct LinkTarget {
    QString url;
    QString voiceRoom;
    bool valid() const { return !url.isEmpty(); }
};
LinkTarget linkTarget(const QString& href,
                      const std::function<QString(const QString&)>& absoluteUrl);

}  // namespace zendrel
