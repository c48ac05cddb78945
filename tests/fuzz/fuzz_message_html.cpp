// Message HTML as the chat server sends it: read into the render model and
// into plain text. Markup the reader lets through to the parser must not nest
// much deeper than the reader's limit: the parser's time grows with the
// square of the depth, so a tree far deeper is a way past the reader's guard.

#include "fuzz_input.h"

#include "ui/chat/html_select.h"
#include "ui/chat/message_html.h"

#include <QString>

#include <cstdlib>
#include <vector>

using namespace zendrel;

namespace {

int treeDepth(const HtmlFragment& fragment) {
    struct At {
        const GumboNode* node;
        int depth;
    };
    std::vector<At> stack;
    for (const GumboNode* n : fragment.topLevel()) stack.push_back({n, 1});
    int deepest = 0;
    while (!stack.empty()) {
        const At at = stack.back();
        stack.pop_back();
        if (!html::isElement(at.node)) continue;
        deepest = std::max(deepest, at.depth);
        for (const GumboNode* child : html::children(at.node))
            stack.push_back({child, at.depth + 1});
    }
    return deepest;
}

}  // namespace

ZENDREL_FUZZ_TARGET(message_html) {
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto absolute = [](const QString& path) {
        return QStringLiteral("https://chat.zendrel.test") + path;
    };
    MessageDoc::build(html, absolute);
    plainText(html);
    // Tables add the rows and bodies their cells imply: twice the count at
    // most. Far past that, the guard counted lower than the parser built.
    const HtmlFragment fragment(html);
    if (!fragment.flattened() && treeDepth(fragment) > 4 * HtmlFragment::maxNesting) std::abort();
    return 0;
}
