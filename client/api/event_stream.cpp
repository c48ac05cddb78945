#include "api/event_stream.h"

#include "data/errors.h"
#include "data/text_util.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

namespace zendrel {

namespace {

bool isContinuation(char c) {
    return (uchar(c) & 0xC0) == 0x80;
}

// How many bytes the UTF-8 sequence led by c takes; 1 for bytes that cannot
// lead one (the decoder reports those).
int sequenceLength(char c) {
    const uchar b = uchar(c);
    if (b >= 0xC0 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF7) return 4;
    return 1;
}

// Where the last, unfinished UTF-8 sequence of bytes starts; bytes.size() when
// the bytes end on a whole character.
qsizetype cutOffStart(QByteArrayView bytes) {
    const qsizetype n = bytes.size();
    for (qsizetype i = n - 1; i >= 0 && i >= n - 3; --i) {
        if (isContinuation(bytes[i])) continue;
        return n - i < sequenceLength(bytes[i]) ? i : n;
    }
    return n;
}

// Where the first byte that is not well-formed UTF-8 is (overlong forms,
// surrogates and code points past U+10FFFF included); bytes.size() when all are.
qsizetype firstInvalidUtf8(QByteArrayView bytes) {
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const uchar c = uchar(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        char32_t point = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            point = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            point = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            point = c & 0x07;
        } else {
            return i;
        }
        if (i + length > n) return i;
        for (int k = 1; k < length; ++k) {
            if (!isContinuation(bytes[i + k])) return i;
            point = (point << 6) | (uchar(bytes[i + k]) & 0x3F);
        }
        if ((length == 3 && point < 0x800) ||
            (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
            (point >= 0xD800 && point <= 0xDFFF)) {
            return i;
        }
        i += length;
    }
    return n;
}

QString decodeUtf8(QByteArrayView bytes) {
    // Stateless, and a U+FEFF is data like any other character.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) throw FormatError(QStringLiteral("the stream is not valid UTF-8"));
    return text;
}

bool startsWith(const QString& line, QLatin1StringView prefix) {
    return line.startsWith(prefix, Qt::CaseSensitive);
}

void checkLength(qsizetype length, const char* what) {
    if (length > EventStreamParser::maxLength) {
        throw FormatError(QStringLiteral("the stream sent %1 over %2 characters")
                              .arg(QLatin1StringView(what))
                              .arg(EventStreamParser::maxLength));
    }
}

}  // namespace

std::optional<QJsonValue> decodeJsonValue(const QByteArray& utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    (void)decoder.decode(utf8);
    if (decoder.hasError()) return std::nullopt;
    // QJsonDocument reads only objects and lists at the top: read the text as
    // the one item of a list, so that numbers, texts, flags and null come too.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson('[' + utf8 + ']', &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    const QJsonArray items = doc.array();
    if (items.size() != 1) return std::nullopt;
    return items.first();
}

QString EventStreamParser::_decode(QByteArrayView bytes, bool& broken) {
    QByteArray joined;
    if (!_pendingBytes.isEmpty()) {
        joined = _pendingBytes + bytes.toByteArray();
        _pendingBytes.clear();
        bytes = joined;
    }
    const qsizetype cut = cutOffStart(bytes);
    _pendingBytes = bytes.sliced(cut).toByteArray();
    // Only the well-formed start is read; the caller takes its lines, then fails.
    const qsizetype valid = firstInvalidUtf8(bytes.first(cut));
    broken = valid < cut;
    return decodeUtf8(bytes.first(valid));
}

std::vector<RealtimeEvent> EventStreamParser::feed(QByteArrayView bytes) {
    check();
    return _feed(bytes);
}

void EventStreamParser::check() const {
    if (_broken) throw *_broken;
}

std::vector<RealtimeEvent> EventStreamParser::_feed(QByteArrayView bytes) {
    std::vector<RealtimeEvent> out;
    // A fault late in a chunk must not lose the events completed before it.
    try {
        bool broken = false;
        const QString text = _decode(bytes, broken);
        qsizetype start = 0;
        if (_afterCr && !text.isEmpty()) {
            if (text.at(0) == u'\n') start = 1;
            _afterCr = false;
        }
        for (qsizetype i = start; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c != u'\n' && c != u'\r') continue;
            if (_line.isEmpty()) {
                _takeLine(text.sliced(start, i - start), out);
            } else {
                checkLength(_line.size() + (i - start), "a line");
                _line += QStringView(text).sliced(start, i - start);
                _takeLine(_line, out);
                _line.clear();
            }
            if (c == u'\r') {
                if (i + 1 < text.size()) {
                    if (text.at(i + 1) == u'\n') ++i;
                } else {
                    _afterCr = true;
                }
            }
            start = i + 1;
        }
        checkLength(_line.size() + (text.size() - start), "a line");
        _line += QStringView(text).sliced(start);
        if (broken) throw FormatError(QStringLiteral("the stream is not valid UTF-8"));
    } catch (const FormatError& error) {
        _broken = error;
        _line.clear();
        _data.clear();
        if (out.empty()) throw;
    }
    return out;
}

void EventStreamParser::finish() {
    if (!_pendingBytes.isEmpty()) {
        _pendingBytes.clear();
        throw FormatError(QStringLiteral("the stream ends inside a UTF-8 character"));
    }
    _line.clear();
    _data.clear();
    _name = QStringLiteral("message");
}

void EventStreamParser::_takeLine(const QString& line, std::vector<RealtimeEvent>& out) {
    checkLength(line.size(), "a line");
    if (line.isEmpty()) {
        if (!_data.isEmpty()) {
            std::optional<QJsonValue> value = decodeJsonValue(_data.toUtf8());
            out.push_back({_name, value ? *value : QJsonValue(_data)});
        }
        _data.clear();
        _name = QStringLiteral("message");
    } else if (line.at(0) == u':') {
        // a comment, such as a keep-alive
    } else if (startsWith(line, QLatin1StringView("event:"))) {
        _name = trimWhite(line.sliced(6));
    } else if (startsWith(line, QLatin1StringView("data:"))) {
        const QString value = trimWhiteStart(line.sliced(5));
        checkLength(_data.size() + (_data.isEmpty() ? 0 : 1) + value.size(), "an event's data of");
        if (!_data.isEmpty()) _data += u'\n';
        _data += value;
    }
    // id:, retry: and anything else are of no use here.
}

}  // namespace zendrel
