#include "ui/chat/html_select.h"

#include "ui/chat/html_nesting.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace zendrel {

// gumbo makes many small allocations and frees them one by one; a fragment's
// nodes all go at once, so they come from chunks that are freed together.
// The arena is also where the parse's work is counted: every node, attribute
// and buffer gumbo builds passes through take(), so no shape of markup builds
// more than the budget unseen. gumbo cannot be made to fail an allocation, so
// the arena always answers one; past the budget it has gumbo stop at the end
// of the token in hand (markup that costs more than it builds has a parse
// error by then) and the fragment reads the markup as text instead.
struct HtmlFragment::Arena {
    static constexpr size_t chunkSize = 16 * 1024;

    QByteArray input;
    std::vector<std::unique_ptr<char[]>> chunks;
    char* next = nullptr;
    size_t left = 0;

    // gumbo keeps a pointer to these and reads them at every token.
    GumboOptions options = kGumboDefaultOptions;
    size_t budget = 0;
    size_t built = 0;
    bool over = false;

    // The depth of each element node built, read from its parent once gumbo
    // has linked it in (before its next allocation, or a few later; the
    // document node never is).
    std::unordered_map<const void*, int> depths;
    std::array<const char*, 64> pending{};
    size_t pendingCount = 0;

    static void* allocate(void* self, size_t size) { return static_cast<Arena*>(self)->take(size); }
    static void release(void*, void*) {}

    void start(size_t inputBytes) {
        chunks.clear();
        next = nullptr;
        left = 0;
        budget = budgetFor(inputBytes);
        built = 0;
        over = false;
        depths.clear();
        pendingCount = 0;
        options = kGumboDefaultOptions;
        options.allocator = &Arena::allocate;
        options.deallocator = &Arena::release;
        options.userdata = this;
        options.max_errors = 0;
        options.fragment_context = GUMBO_TAG_BODY;
        options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    }

    void stop() {
        over = true;
        options.stop_on_first_error = true;
    }

    // Reads the depth of the element nodes gumbo has linked in since. A block
    // of a node's size may be something else: its fields are read as bytes,
    // and its "parent" is looked up, never followed.
    void settle() {
        size_t kept = 0;
        for (size_t i = 0; i < pendingCount; ++i) {
            const char* block = pending[i];
            const void* parent = nullptr;
            std::memcpy(&parent, block + offsetof(GumboNode, parent), sizeof parent);
            if (!parent) {
                pending[kept++] = block;
                continue;
            }
            std::underlying_type_t<GumboNodeType> type{};
            std::memcpy(&type, block + offsetof(GumboNode, type), sizeof type);
            if (type != GUMBO_NODE_ELEMENT && type != GUMBO_NODE_TEMPLATE) continue;
            const auto above = depths.find(parent);
            const int depth = above == depths.end() ? 1 : above->second + 1;
            depths.emplace(block, depth);
            if (depth > maxDepth && !over) stop();
        }
        pendingCount = kept;
    }

    void* take(size_t size) {
        if (pendingCount > 0) settle();
        built += size;
        if (built > budget && !over) stop();
        size = (size + 15) & ~size_t(15);
        if (size > left) {
            const size_t n = std::max(size, chunkSize);
            chunks.emplace_back(new char[n]);
            // The chunk's start is aligned for any type (operator new[]).
            next = chunks.back().get();
            left = n;
        }
        void* p = next;
        next += size;
        left -= size;
        if (size == sizeof(GumboNode)) {
            // Cleared, so that what is not (yet) an element reads as none.
            std::memset(p, 0, size);
            if (pendingCount == pending.size()) {
                std::move(pending.begin() + 1, pending.end(), pending.begin());
                --pendingCount;
            }
            pending[pendingCount++] = static_cast<const char*>(p);
        }
        return p;
    }
};

namespace {

char _asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

}  // namespace

HtmlFragment::HtmlFragment(const QString& html) : _arena(std::make_unique<Arena>()) {
    qsizetype length = std::min(html.size(), maxLength);
    if (length < html.size() && length > 0 && html[length - 1].isHighSurrogate()) --length;
    QByteArray markup = QStringView(html).first(length).toUtf8();
    _inputBytes = size_t(markup.size());
    const std::string_view view(markup.constData(), size_t(markup.size()));
    if (html::nesting(view, maxNesting) != html::Nesting::fits) {
        _flattened = true;
        _parse(html::textOnly(view));
        return;
    }
    _parse(markup);
    if (!_arena->over) return;
    // What was built so far is dropped with its chunks; the text costs little.
    _overBudget = true;
    _flattened = true;
    _parse(html::textOnly(view));
}

void HtmlFragment::_parse(QByteArray markup) {
    _arena->start(size_t(markup.size()));
    _arena->input = std::move(markup);
    _output = gumbo_parse_with_options(&_arena->options, _arena->input.constData(),
                                       size_t(_arena->input.size()));
    _built += _arena->built;
}

// Everything gumbo made lives in the arena's chunks.
HtmlFragment::~HtmlFragment() = default;

std::vector<const GumboNode*> HtmlFragment::topLevel() const {
    std::vector<const GumboNode*> nodes;
    if (!_output || !_output->root) return nodes;
    const auto kids = html::children(_output->root);
    nodes.assign(kids.begin(), kids.end());
    return nodes;
}

namespace html {

std::span<GumboNode* const> children(const GumboNode* n) {
    if (!isElement(n)) return {};
    const GumboVector& v = n->v.element.children;
    return {reinterpret_cast<GumboNode* const*>(v.data), v.length};
}

QString nodeText(const GumboNode* n) {
    if (!isText(n) || !n->v.text.text) return {};
    return QString::fromUtf8(n->v.text.text);
}

const char* attrRaw(const GumboNode* n, const char* name) {
    if (!isElement(n)) return nullptr;
    const GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, name);
    return a ? a->value : nullptr;
}

QString attr(const GumboNode* n, const char* name) {
    const char* v = attrRaw(n, name);
    return v ? QString::fromUtf8(v) : QString();
}

std::string tagName(const GumboNode* n) {
    if (!isElement(n)) return {};
    if (n->v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(n->v.element.tag);
    // The name stands in the start tag as written.
    GumboStringPiece piece = n->v.element.original_tag;
    gumbo_tag_from_original_text(&piece);
    std::string name(piece.data ? piece.data : "", piece.length);
    for (char& c : name) c = _asciiLower(c);
    return name;
}

namespace {

bool _classSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

template <typename Fn>
void _eachClass(const GumboNode* n, Fn fn) {
    const char* v = attrRaw(n, "class");
    if (!v) return;
    const std::string_view all(v);
    size_t i = 0;
    while (i < all.size()) {
        while (i < all.size() && _classSpace(all[i])) ++i;
        size_t j = i;
        while (j < all.size() && !_classSpace(all[j])) ++j;
        if (j > i && !fn(all.substr(i, j - i))) return;
        i = j;
    }
}

}  // namespace

bool hasClass(const GumboNode* n, std::string_view cls) {
    bool found = false;
    _eachClass(n, [&](std::string_view c) {
        found = c == cls;
        return !found;
    });
    return found;
}

std::vector<std::string_view> classes(const GumboNode* n) {
    std::vector<std::string_view> out;
    _eachClass(n, [&](std::string_view c) {
        out.push_back(c);
        return true;
    });
    return out;
}

namespace {

// Calls fn for every node below root in document order, root excluded, until
// fn answers false.
template <typename Fn>
void _descendants(const GumboNode* root, Fn fn) {
    struct Frame {
        const GumboNode* node;
        unsigned next;
    };
    std::vector<Frame> stack;
    stack.push_back({root, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        const auto kids = children(top.node);
        if (top.next >= kids.size()) {
            stack.pop_back();
            continue;
        }
        const GumboNode* child = kids[top.next++];
        if (!fn(child)) return;
        if (isElement(child) && child->v.element.children.length > 0) stack.push_back({child, 0});
    }
}

}  // namespace

QString text(const GumboNode* n) {
    if (isText(n)) return nodeText(n);
    QByteArray bytes;
    _descendants(n, [&](const GumboNode* d) {
        if (isText(d) && d->v.text.text) bytes.append(d->v.text.text);
        return true;
    });
    return QString::fromUtf8(bytes);
}

Selector::Selector(std::string_view text) {
    size_t i = 0;
    auto word = [&] {
        size_t j = i;
        while (j < text.size() && text[j] != '.' && text[j] != '[' && text[j] != ']') ++j;
        std::string w(text.substr(i, j - i));
        i = j;
        return w;
    };
    if (i < text.size() && text[i] != '.' && text[i] != '[') {
        _name = word();
        for (char& c : _name) c = _asciiLower(c);
        _tag = gumbo_tag_enum(_name.c_str());
    }
    while (i < text.size()) {
        const char c = text[i++];
        if (c == '.') {
            _classes.push_back(word());
        } else if (c == '[') {
            _attributes.push_back(word());
            if (i < text.size() && text[i] == ']') ++i;
        }
    }
}

bool Selector::matches(const GumboNode* n) const {
    if (!isElement(n)) return false;
    if (_tag != GUMBO_TAG_LAST && n->v.element.tag != _tag) return false;
    if (_tag == GUMBO_TAG_UNKNOWN && tagName(n) != _name) return false;
    for (const auto& c : _classes) {
        if (!hasClass(n, c)) return false;
    }
    for (const auto& a : _attributes) {
        if (!hasAttr(n, a.c_str())) return false;
    }
    return true;
}

const GumboNode* querySelector(const GumboNode* root, const Selector& selector) {
    const GumboNode* found = nullptr;
    _descendants(root, [&](const GumboNode* d) {
        if (selector.matches(d)) found = d;
        return !found;
    });
    return found;
}

std::vector<const GumboNode*> querySelectorAll(const GumboNode* root, const Selector& selector) {
    std::vector<const GumboNode*> out;
    _descendants(root, [&](const GumboNode* d) {
        if (selector.matches(d)) out.push_back(d);
        return true;
    });
    return out;
}

}  // namespace html

}  // namespace zendrel
