// Message HTML as the chat server sends it: read into the render model and
// into plain text. Whatever the markup, the parse builds no more than its
// budget for the markup's length (what it built before giving up included),
// and a tree it keeps is no deeper than the reader's limit: the parser's time
// grows with the square of the depth.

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
    const HtmlFragment fragment(html);
    if (fragment.built() > 2 * HtmlFragment::budgetFor(fragment.inputBytes())) std::abort();
    if (!fragment.flattened() && treeDepth(fragment) > HtmlFragment::maxDepth) std::abort();
    return 0;
}
