#include "ui/chat/html_nesting.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace zendrel::html {

namespace {

constexpr size_t _npos = std::string_view::npos;

bool _letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char _lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// The tokenizer's blanks; a carriage return reaches it as a line feed.
bool _blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// What the tokenizer reads after the start tag of an HTML element.
enum class Raw : quint8 { none, rcdata, rawtext, script, plaintext };

Raw _rawAfter(std::string_view name) {
    if (name == "title" || name == "textarea") return Raw::rcdata;
    if (name == "style" || name == "xmp" || name == "iframe" || name == "noembed" ||
        name == "noframes")
        return Raw::rawtext;
    if (name == "script") return Raw::script;
    if (name == "plaintext") return Raw::plaintext;
    return Raw::none;
}

// The markup's tokens as the tokenizer in its data state makes them, handed
// to a sink: text(from, to, raw); start(name, raw, tainted) answering whether
// to go on, raw none when the raw text that follows reads the same as markup,
// tainted when the tag directly follows "</>"; end(name, exact), exact when it
// is written "</name>" and does not follow "</>"; and cdata() answering
// whether to go on at a "<![CDATA[" that would end elsewhere as a CDATA
// section than as a bogus comment.
class Tokens {
public:
    explicit Tokens(std::string_view s) : _s(s), _n(s.size()) {}

    template <typename Sink>
    void run(Sink& sink) const {
        size_t i = 0;
        std::string name;
        // gumbo reads the name of a tag that directly follows "</>" wrongly
        // when it matches an end tag to a foreign element.
        bool afterEmpty = false;
        while (i < _n) {
            const bool tainted = std::exchange(afterEmpty, false) && _s[i] == '<';
            const size_t lt = _s.find('<', i);
            if (lt == _npos || lt + 1 >= _n) {
                sink.text(i, _n, Raw::none);
                return;
            }
            sink.text(i, lt, Raw::none);
            const char c = _s[lt + 1];
            if (c == '!') {
                if (_at(lt + 2, "--")) {
                    i = _commentEnd(lt + 4);
                } else {
                    // Outside foreign content "<![CDATA[" opens a bogus comment;
                    // a DOCTYPE ends at its first '>', quoted or not.
                    i = _bogusEnd(lt + 2);
                    // A CDATA section would end at "]]>": the same place when
                    // that is the first '>'.
                    if (_at(lt + 2, "[CDATA[") && !(i == _n || _s.substr(i - 3, 3) == "]]>") &&
                        !sink.cdata())
                        return;
                }
            } else if (c == '?') {
                i = _bogusEnd(lt + 1);
            } else if (c == '/') {
                if (lt + 2 >= _n) {
                    sink.text(lt, _n, Raw::none);
                    return;
                }
                const char d = _s[lt + 2];
                if (d == '>') {
                    afterEmpty = true;
                    i = lt + 3;
                } else if (!_letter(d)) {
                    i = _bogusEnd(lt + 2);
                } else {
                    const size_t after = _name(lt + 2, name);
                    const size_t end = _tagEnd(after);
                    // A tag cut off by the end of the input is dropped.
                    if (end == _npos) return;
                    // Only "</name>" closes a foreign element in gumbo: it
                    // reads the name as all that stands before the '>'.
                    sink.end(std::string_view(name), !tainted && _s[after] == '>');
                    i = end;
                }
            } else if (_letter(c)) {
                const size_t end = _tagEnd(_name(lt + 1, name));
                if (end == _npos) return;
                const Raw raw = _rawAfter(name);
                const size_t close = raw == Raw::none ? end : _rawEnd(end, name, raw);
                // Raw text without a '<' reads the same as markup.
                const bool plain = _s.substr(end, close - end).find('<') == _npos;
                if (!sink.start(std::string_view(name), plain ? Raw::none : raw, tainted)) return;
                sink.text(end, close, raw);
                i = close;
            } else {
                sink.text(lt, lt + 1, Raw::none);
                i = lt + 1;
            }
        }
    }

private:
    std::string_view _s;
    size_t _n;

    bool _at(size_t i, std::string_view word) const {
        return _s.substr(std::min(i, _n), word.size()) == word;
    }

    // Whether an end tag named word (case aside) ends at i, followed by what
    // ends a tag name.
    bool _wordAt(size_t i, std::string_view word) const {
        if (i + word.size() >= _n) return false;
        for (size_t k = 0; k < word.size(); ++k) {
            if (_lower(_s[i + k]) != word[k]) return false;
        }
        const char c = _s[i + word.size()];
        return _blank(c) || c == '/' || c == '>';
    }

    // Reads the tag name starting at i into name, in lower case; answers
    // where it ends.
    size_t _name(size_t i, std::string& name) const {
        name.clear();
        while (i < _n && !_blank(_s[i]) && _s[i] != '/' && _s[i] != '>')
            name.push_back(_lower(_s[i++]));
        return i;
    }

    size_t _bogusEnd(size_t i) const {
        const size_t close = _s.find('>', i);
        return close == _npos ? _n : close + 1;
    }

    // From just after "<!--": after the '>' that ends the comment. "<!-->",
    // "<!--->" and "--!>" end one too.
    size_t _commentEnd(size_t i) const {
        enum { start, startDash, body, endDash, end, endBang } state = start;
        while (i < _n) {
            const char c = _s[i];
            switch (state) {
                case start:
                case startDash:
                    if (c == '>') return i + 1;
                    if (c == '-') {
                        state = state == start ? startDash : end;
                        ++i;
                    } else {
                        state = body;
                    }
                    break;
                case body:
                    if (c == '-') state = endDash;
                    ++i;
                    break;
                case endDash:
                    if (c == '-') {
                        state = end;
                        ++i;
                    } else {
                        state = body;
                    }
                    break;
                case end:
                    if (c == '>') return i + 1;
                    if (c == '!') {
                        state = endBang;
                        ++i;
                    } else if (c == '-') {
                        ++i;
                    } else {
                        state = body;
                    }
                    break;
                case endBang:
                    if (c == '>') return i + 1;
                    if (c == '-') {
                        state = endDash;
                        ++i;
                    } else {
                        state = body;
                    }
                    break;
            }
        }
        return _n;
    }

    // From just after a tag's name, through its attributes: after its '>';
    // none when the input ends first. A quoted value starts only where the
    // tokenizer looks for a value, and an unquoted one ends at a blank or '>'.
    size_t _tagEnd(size_t i) const {
        enum {
            beforeName,
            name,
            afterName,
            beforeValue,
            quoted,
            unquoted,
            afterQuoted,
            selfClosing
        } state = beforeName;
        char quote = 0;
        while (i < _n) {
            const char c = _s[i];
            switch (state) {
                case beforeName:
                    if (_blank(c)) {
                        ++i;
                    } else if (c == '/' || c == '>') {
                        state = afterName;
                    } else {
                        // A name may begin with '='.
                        state = name;
                        ++i;
                    }
                    break;
                case name:
                    if (_blank(c) || c == '/' || c == '>') {
                        state = afterName;
                    } else {
                        if (c == '=') state = beforeValue;
                        ++i;
                    }
                    break;
                case afterName:
                    if (c == '>') return i + 1;
                    if (_blank(c)) {
                        ++i;
                    } else if (c == '/') {
                        state = selfClosing;
                        ++i;
                    } else if (c == '=') {
                        state = beforeValue;
                        ++i;
                    } else {
                        state = name;
                    }
                    break;
                case beforeValue:
                    if (c == '>') return i + 1;
                    if (_blank(c)) {
                        ++i;
                    } else if (c == '"' || c == '\'') {
                        quote = c;
                        state = quoted;
                        ++i;
                    } else {
                        state = unquoted;
                    }
                    break;
                case quoted: {
                    const size_t close = _s.find(quote, i);
                    if (close == _npos) return _npos;
                    i = close + 1;
                    state = afterQuoted;
                    break;
                }
                case unquoted:
                    if (c == '>') return i + 1;
                    if (_blank(c)) state = beforeName;
                    ++i;
                    break;
                case afterQuoted:
                    if (c == '>') return i + 1;
                    if (_blank(c)) {
                        state = beforeName;
                        ++i;
                    } else if (c == '/') {
                        state = selfClosing;
                        ++i;
                    } else {
                        state = beforeName;
                    }
                    break;
                case selfClosing:
                    if (c == '>') return i + 1;
                    state = beforeName;
                    break;
            }
        }
        return _npos;
    }

    // From just after the start tag of an element of raw text: where the end
    // tag that closes it begins (the end of the input when none does).
    size_t _rawEnd(size_t i, std::string_view name, Raw raw) const {
        if (raw == Raw::plaintext) return _n;
        if (raw == Raw::script) return _scriptEnd(i);
        while (true) {
            const size_t lt = _s.find("</", i);
            if (lt == _npos) return _n;
            if (_wordAt(lt + 2, name)) return lt;
            i = lt + 1;
        }
    }

    // Script text, with its escaped ("<!--") and double escaped ("<!--<script>")
    // parts, in which "</script>" does not end it.
    size_t _scriptEnd(size_t i) const {
        enum { data, escaped, escapedDash, escapedDashDash, twice, twiceDash, twiceDashDash };
        int state = data;
        while (i < _n) {
            const char c = _s[i];
            if (state == data) {
                if (c == '<' && _at(i + 1, "/") && _wordAt(i + 2, "script")) return i;
                if (c == '<' && _at(i + 1, "!--")) {
                    state = escapedDashDash;
                    i += 4;
                } else {
                    ++i;
                }
            } else if (state <= escapedDashDash) {
                if (c == '<') {
                    if (_at(i + 1, "/") && _wordAt(i + 2, "script")) return i;
                    if (_wordAt(i + 1, "script")) {
                        state = twice;
                        i += 8;
                        continue;
                    }
                    state = escaped;
                } else if (c == '-') {
                    state = state == escaped ? escapedDash : escapedDashDash;
                } else if (c == '>' && state == escapedDashDash) {
                    state = data;
                } else {
                    state = escaped;
                }
                ++i;
            } else {
                if (c == '<') {
                    if (_at(i + 1, "/") && _wordAt(i + 2, "script")) {
                        state = escaped;
                        i += 9;
                        continue;
                    }
                    state = twice;
                } else if (c == '-') {
                    state = state == twice ? twiceDash : twiceDashDash;
                } else if (c == '>' && state == twiceDashDash) {
                    state = data;
                } else {
                    state = twice;
                }
                ++i;
            }
        }
        return _n;
    }
};

bool _void(std::string_view name) {
    static constexpr std::string_view voids[] = {
        "area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "hr",    "image",
        "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr"};
    return std::find(std::begin(voids), std::end(voids), name) != std::end(voids);
}

// Counts the elements open at once, closing one only at an end tag of the
// innermost: misnested or unclosed markup counts higher than its tree, never
// lower.
struct Depth {
    int limit = 0;
    std::vector<std::string> open;
    int foreign = 0;  // svg and math elements open
    int modal = 0;    // select and template elements open
    Nesting result = Nesting::fits;

    void text(size_t, size_t, Raw) {}

    bool start(std::string_view name, Raw raw, bool tainted) {
        // Whether the tokenizer switches to raw text here depends on the tree:
        // not for an svg "style", nor for most of these in a select or in a
        // template's column group.
        if (raw != Raw::none && (foreign > 0 || modal > 0)) {
            result = Nesting::unclear;
            return false;
        }
        // In svg or math a fragment's parser takes even "br" or "img" for a
        // foreign element, which stays open.
        if (_void(name) && foreign == 0) return true;
        // No end tag closes it here; in foreign content none does in gumbo.
        open.emplace_back(tainted ? std::string_view() : name);
        if (name == "svg" || name == "math") ++foreign;
        if (name == "select" || name == "template") ++modal;
        if (int(open.size()) > limit) {
            result = Nesting::tooDeep;
            return false;
        }
        return true;
    }

    void end(std::string_view name, bool exact) {
        if (open.empty() || open.back() != name || (foreign > 0 && !exact)) return;
        if (name == "svg" || name == "math") --foreign;
        if (name == "select" || name == "template") --modal;
        open.pop_back();
    }

    // In foreign content a CDATA section, elsewhere a bogus comment.
    bool cdata() {
        if (foreign == 0) return true;
        result = Nesting::unclear;
        return false;
    }
};

// Collects the text, escaped so that none of it reads as markup again.
struct Text {
    std::string_view s;
    QByteArray out;

    void text(size_t from, size_t to, Raw raw) {
        // Character references stand in raw text as written.
        const bool literal = raw == Raw::rawtext || raw == Raw::script || raw == Raw::plaintext;
        for (size_t i = from; i < to; ++i) {
            const char c = s[i];
            if (c == '<') {
                out.append("&lt;");
            } else if (c == '&' && literal) {
                out.append("&amp;");
            } else {
                out.append(c);
            }
        }
    }
    bool start(std::string_view, Raw, bool) { return true; }
    void end(std::string_view, bool) {}
    bool cdata() { return true; }
};

}  // namespace

Nesting nesting(std::string_view markup, int limit) {
    Depth depth;
    depth.limit = limit;
    Tokens(markup).run(depth);
    return depth.result;
}

QByteArray textOnly(std::string_view markup) {
    Text text{markup, {}};
    text.out.reserve(qsizetype(markup.size()));
    Tokens(markup).run(text);
    return std::move(text.out);
}

}  // namespace zendrel::html
