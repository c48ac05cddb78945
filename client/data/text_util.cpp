#include "data/text_util.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace zendrel {

bool isWhite(char16_t c) {
    return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

namespace {

qsizetype firstKept(const QString& s) {
    qsizetype i = 0;
    while (i < s.size() && isWhite(s.at(i).unicode())) ++i;
    return i;
}

qsizetype endKept(const QString& s, qsizetype from) {
    qsizetype e = s.size();
    while (e > from && isWhite(s.at(e - 1).unicode())) --e;
    return e;
}

}  // namespace

QString trimWhite(const QString& s) {
    const qsizetype b = firstKept(s);
    return s.mid(b, endKept(s, b) - b);
}

QString trimWhiteStart(const QString& s) {
    return s.mid(firstKept(s));
}

QString trimWhiteEnd(const QString& s) {
    return s.left(endKept(s, 0));
}

QString cutUtf16(const QString& s, qsizetype n) {
    if (n <= 0) return QString();
    if (n >= s.size()) return s;
    if (s.at(n - 1).isHighSurrogate() && s.at(n).isLowSurrogate()) --n;
    return s.left(n);
}

QString replaceLoneSurrogates(const QString& s) {
    const qsizetype n = s.size();
    const QChar* d = s.constData();
    QString out;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = d[i];
        if (!c.isSurrogate()) continue;
        if (c.isHighSurrogate() && i + 1 < n && d[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (out.isNull()) out = s;  // copied only when there is something to mend
        out[i] = QChar::ReplacementCharacter;
    }
    return out.isNull() ? s : out;
}

QStringList graphemes(const QString& s) {
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype from = 0;
    while (from < s.size()) {
        qsizetype to = finder.toNextBoundary();
        if (to <= from) to = s.size();  // no further boundary: the rest is one piece
        out.append(s.mid(from, to - from));
        from = to;
    }
    return out;
}

bool isBlank(const QString& s) {
    for (QChar c : s) {
        if (!isWhite(c.unicode())) return false;
    }
    return true;
}

namespace {

// Names and topics are mostly ASCII, where lower case is A-Z alone; Qt's
// full tables take the rest.
bool isAscii(const QString& s) {
    for (const QChar c : s) {
        if (c.unicode() >= 0x80) return false;
    }
    return true;
}

bool isAscii(QUtf8StringView s) {
    return std::all_of(s.cbegin(), s.cend(), [](auto c) { return uchar(c) < 0x80; });
}

bool isAsciiUpper(QChar c) {
    return c.unicode() >= u'A' && c.unicode() <= u'Z';
}

void lowerAscii(QChar* from, QChar* to) {
    for (; from != to; ++from) {
        if (isAsciiUpper(*from)) *from = QChar(char16_t(from->unicode() + (u'a' - u'A')));
    }
}

}  // namespace

QString lower(const QString& s) {
    if (!isAscii(s)) return s.toLower();
    if (std::none_of(s.cbegin(), s.cend(), isAsciiUpper)) return s;
    QString out = s;
    lowerAscii(out.begin(), out.end());
    return out;
}

void appendLower(QString& out, const QString& s) {
    if (!isAscii(s)) {
        out.append(s.toLower());
        return;
    }
    const qsizetype at = out.size();
    out.append(s);
    lowerAscii(out.begin() + at, out.end());
}

void appendLower(QString& out, QUtf8StringView s) {
    if (!isAscii(s)) {
        out.append(s.toString().toLower());
        return;
    }
    const qsizetype at = out.size();
    out.append(QLatin1StringView(s.data(), s.size()));
    lowerAscii(out.begin() + at, out.end());
}

}  // namespace zendrel
