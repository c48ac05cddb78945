/*
 * Turns host text into UTF-8 and ASCII-only forms, and back into QString. Both UTF-16 readers
 * share utf16ToUtf8, which joins surrogate pairs and hands each code point to appendUtf8; its
 * strict flag decides between a replacement character and giving up. The escaping functions work
 * byte by byte and do not check that their input is valid UTF-8, while PercentDecode gathers its
 * bytes first and leaves bad sequences to Utf8ToUtf16.
 */
#include "host_text.h"

#include <cstdio>

namespace zendrel {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr size_t kWideLimit = 32767;

bool isHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The lead byte tells the length and each following byte carries six bits: U+20AC becomes E2 82
// AC. A surrogate is not rejected here, so the caller must have dealt with it.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// strict: false on an unpaired surrogate (out is then unspecified).
bool utf16ToUtf8(const char16_t* units, size_t count, bool strict, std::string& out) {
    // A single unit needs at most three bytes and a pair needs four for its two units, so the text
    // never regrows in the loop.
    out.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        const char16_t u = units[i];
        if (isHigh(u) && i + 1 < count && isLow(units[i + 1])) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (isHigh(u) || isLow(u)) {
            if (strict) return false;
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, u);
        }
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Utf16ToUtf8(const QString& text) {
    std::string out;
    utf16ToUtf8(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()), false, out);
    return out;
}

std::string WideToUtf8(const char16_t* text) {
    if (!text) return {};
    size_t length = 0;
    while (length < kWideLimit && text[length]) ++length;
    std::string out;
    // By now out may hold the text before the bad unit, so it is dropped. A pair cut in half by
    // the length limit ends here too.
    if (!utf16ToUtf8(text, length, true, out)) return {};
    return out;
}

QString Utf8ToUtf16(std::string_view text) {
    if (text.empty()) return QString();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string HresultText(int32_t code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", unsigned(uint32_t(code)));
    return buffer;
}

std::string JsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and fall into the
        // control-byte branch, turning UTF-8 letters into spaces.
        const auto b = static_cast<unsigned char>(c);
        if (b == 0x0A) {
            out += "\\n";
        } else if (b == 0x0D) {
            continue;
        } else if (b == '"') {
            out += "\\\"";
        } else if (b == '\\') {
            out += "\\\\";
        } else if (b < 0x20) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string PercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that b >> 4 stays within 0 to 15 as an index into kHex.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '.' || b == '_' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

QString PercentDecode(std::string_view token) {
    if (token == "-") return QString();
    std::string bytes;
    bytes.reserve(token.size());
    for (size_t i = 0; i < token.size(); ++i) {
        // A "%" needs two hex digits inside the token to count.
        const int hi = token[i] == '%' && i + 2 < token.size() ? hexValue(token[i + 1]) : -1;
        const int lo = hi >= 0 ? hexValue(token[i + 2]) : -1;
        // A malformed escape keeps its "%" and the scan goes on with the next character: "%41%4"
        // gives "A%4".
        if (hi >= 0 && lo >= 0) {
            bytes += char((hi << 4) | lo);
            i += 2;
        } else {
            bytes += token[i];
        }
    }
    // Decoded as a whole, since one character can span several escapes: "%C3%A9" is a single
    // letter.
    return Utf8ToUtf16(bytes);
}

std::string Base64Encode(const QByteArray& bytes) {
    return bytes.toBase64().toStdString();
}

}  // namespace zendrel
