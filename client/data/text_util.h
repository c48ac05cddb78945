#pragma once

#include <QString>
#include <QStringList>
#include <QUtf8StringView>

namespace zendrel {

// The white space the services' texts are trimmed of: code points 9 to 13, 32,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000 and U+FEFF. (QString::trimmed has a different set.)
bool isWhite(char16_t c);

QString trimWhite(const QString& s);
QString trimWhiteStart(const QString& s);
QString trimWhiteEnd(const QString& s);

// The first n UTF-16 units of s, one less when that would split a surrogate pair.
QString cutUtf16(const QString& s, qsizetype n);

// The user-perceived characters (grapheme clusters) of s, in order: an emoji
// with its modifiers or joiners, a letter with its combining marks, a
// surrogate pair each stay one piece.
QStringList graphemes(const QString& s);
// Whether every unit of s is white space (true for the empty text).
bool isBlank(const QString& s);

// s with every lone surrogate (half of a pair without its other half) replaced
// by U+FFFD. Regular expressions refuse invalid UTF-16 and then match nothing,
// so outside text goes through this before it is matched.
QString replaceLoneSurrogates(const QString& s);

// Unicode lower case, the same whatever the user's locale.
QString lower(const QString& s);
// Appends lower(s) to out.
void appendLower(QString& out, const QString& s);
// The same of UTF-8 text: ASCII is lowered where it lands, with no string of it made.
void appendLower(QString& out, QUtf8StringView s);

}  // namespace zendrel
