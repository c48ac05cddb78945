#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace zendrel {

// Text inside the host is UTF-8 in std::string; UTF-16 (QString) only where Qt
// or the client wants it. None of these fails: bad input gives the result
// documented with each.

// Non-strict: an unpaired surrogate becomes U+FFFD (EF BF BD).
std::string Utf16ToUtf8(const QString& text);
// Strict: reads up to the terminator, at most 32767 units; an unpaired
// surrogate gives the empty text, never a partial one. nullptr gives "".
std::string WideToUtf8(const char16_t* text);
// Non-strict: every invalid byte sequence becomes U+FFFD.
QString Utf8ToUtf16(std::string_view text);
// "0x" and eight upper-case hex digits of the code as unsigned 32 bits.
std::string HresultText(int32_t code);
// The inside of a JSON string literal: LF becomes \n, CR is dropped, quote
// and backslash are escaped, other control bytes become a space.
std::string JsonEscape(std::string_view text);
// One ASCII token: letters, digits and "-._~" stay, every other byte is %XX.
std::string PercentEncode(std::string_view text);
// "-" is the empty text; %XX (either case) is a byte, anything else is kept.
QString PercentDecode(std::string_view token);
// Standard alphabet with "=" padding, no line breaks.
std::string Base64Encode(const QByteArray& bytes);

}  // namespace zendrel
