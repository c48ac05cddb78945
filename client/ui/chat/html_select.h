#pragma once

// Reading message HTML: a fragment parsed with gumbo in body context, small
// helpers over its nodes, and a matcher for the few selectors the client uses
// (a tag, classes and attribute presences: "a[href]", ".spoiler-header").
// Every walk here is iterative, so a deeply nested fragment cannot exhaust
// the stack.

#include <gumbo.h>

#include <QString>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zendrel {

class HtmlFragment {
public:
    // Outside input is cut to this many UTF-16 units before parsing.
    static constexpr qsizetype maxLength = 512 * 1024;
    // Markup that opens more elements than this without closing them is not
    // parsed as HTML: the parser's time grows with the square of the depth,
    // also where it builds little.
    static constexpr int maxNesting = 256;
    // Elements nested deeper than this in what the parser builds end the
    // parse: tables add the bodies and rows their cells imply, so a tree a
    // little deeper than maxNesting is still well formed markup.
    static constexpr int maxDepth = 2 * maxNesting;
    // What the parser may build for one message: this many bytes for each
    // byte of markup, above a floor for short messages. Ordinary markup
    // builds up to about 60; misnested markup that makes the parser rebuild
    // elements again and again builds thousands.
    static constexpr size_t budgetPerByte = 64;
    static constexpr size_t budgetFloor = 64 * 1024;
    static constexpr size_t budgetFor(size_t bytes) { return budgetFloor + budgetPerByte * bytes; }

    // Parses html as the children of a body element. Markup nested deeper than
    // maxNesting, or whose reading as tags hangs on the tree (raw text inside
    // svg, math or select), or whose parse passes its budget, is read as text
    // with its tags left out.
    explicit HtmlFragment(const QString& html);
    ~HtmlFragment();
    HtmlFragment(const HtmlFragment&) = delete;
    HtmlFragment& operator=(const HtmlFragment&) = delete;

    // The fragment's top-level nodes, in order.
    std::vector<const GumboNode*> topLevel() const;
    // Whether only the markup's text was read.
    bool flattened() const { return _flattened; }
    // Whether that was because the parse passed its budget.
    bool overBudget() const { return _overBudget; }
    // The bytes of markup read, and what the parses built from them (the one
    // given up included).
    size_t inputBytes() const { return _inputBytes; }
    size_t built() const { return _built; }

private:
    struct Arena;
    std::unique_ptr<Arena> _arena;
    GumboOutput* _output = nullptr;
    bool _flattened = false;
    bool _overBudget = false;
    size_t _inputBytes = 0;
    size_t _built = 0;

    void _parse(QByteArray markup);
};

namespace html {

inline bool isElement(const GumboNode* n) {
    return n && (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE);
}
// Text, white space and CDATA nodes.
inline bool isText(const GumboNode* n) {
    return n && (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
                 n->type == GUMBO_NODE_CDATA);
}
inline bool is(const GumboNode* n, GumboTag tag) {
    return isElement(n) && n->v.element.tag == tag;
}
inline GumboTag tagOf(const GumboNode* n) {
    return isElement(n) ? n->v.element.tag : GUMBO_TAG_UNKNOWN;
}

std::span<GumboNode* const> children(const GumboNode* n);

// A text node's text.
QString nodeText(const GumboNode* n);
// The attribute's value, or null when the element lacks it.
const char* attrRaw(const GumboNode* n, const char* name);
inline bool hasAttr(const GumboNode* n, const char* name) {
    return attrRaw(n, name) != nullptr;
}
// The attribute's value; empty when absent.
QString attr(const GumboNode* n, const char* name);
// The element's tag name in lower case, also for tags gumbo has no name for.
std::string tagName(const GumboNode* n);
// Whether the class attribute lists cls (compared exactly).
bool hasClass(const GumboNode* n, std::string_view cls);
// The classes in the order they are written.
std::vector<std::string_view> classes(const GumboNode* n);
// The text of every text node under n (n itself when it is one), in document order.
QString text(const GumboNode* n);

// A compound selector: an optional tag name, then any number of ".class" and
// "[attribute]" parts, without blanks.
class Selector {
public:
    explicit Selector(std::string_view text);
    bool matches(const GumboNode* n) const;

private:
    GumboTag _tag = GUMBO_TAG_LAST;  // any
    std::string _name;               // for a tag gumbo does not know ("annotation")
    std::vector<std::string> _classes;
    std::vector<std::string> _attributes;
};

// The first element below root (root itself excluded) that matches, in document order.
const GumboNode* querySelector(const GumboNode* root, const Selector& selector);
// Every element below root that matches, in document order.
std::vector<const GumboNode*> querySelectorAll(const GumboNode* root, const Selector& selector);

}  // namespace html

}  // namespace zendrel
