#pragma once

// How deep markup nests, read the way the HTML tokenizer reads it, before it
// reaches the parser: gumbo's time grows with the square of the depth, also
// where it builds little, and a message is parsed on the window's thread.
// The parse's own budget ends a parse that builds too much or too deep, at a
// parse error; markup that nests deep without one gives it nothing to stop
// at, and this reading is what keeps that from the parser. It follows the
// tokenizer's states (tags and their attributes, comments as the tokenizer
// ends them, declarations, raw text of script, style, title and the like), so
// what it counts is never fewer elements than the parser opens from the same
// tokens. Where the tokenizer's state hangs on the tree (raw text or CDATA
// inside svg, math or select), the markup is not read as HTML at all.

#include <QByteArray>

#include <string_view>

namespace zendrel::html {

enum class Nesting : quint8 {
    fits,     // parse it
    tooDeep,  // more than the limit of elements open at once
    unclear,  // raw text whose reading depends on the tree
};

Nesting nesting(std::string_view markup, int limit);

// The markup's text with its tags, comments and declarations left out, written
// so that the parser reads every byte of it as text.
QByteArray textOnly(std::string_view markup);

}  // namespace zendrel::html
