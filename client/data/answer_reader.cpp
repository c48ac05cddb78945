/*
 * Reads fields out of a server answer without failing, and remembers which ones were not as
 * expected. Each reader fetches its value through _field, notes a wrong kind, and returns the
 * lenient conversion. The plain readers also note an absent field, while those starting with "may"
 * or "opt" accept absence silently. The notes gather in the reader object and go to the log as one
 * warning when it is destroyed, so one reader should span the whole answer.
 */
#include "data/answer_reader.h"

#include "data/app_log.h"

#include <QLocale>

namespace zendrel {

namespace {

// Decides only whether to add a note; the value itself comes from _n. Numeric strings count as
// numbers, parsed in the C locale so that "12.5" reads alike whatever the user's language.
bool readsAsNumber(const QJsonValue& v) {
    if (v.isDouble()) return true;
    if (!v.isString()) return false;
    bool ok = false;
    QLocale::c().toDouble(v.toString(), &ok);
    return ok;
}

}  // namespace

// Keeps a numeric and a text reading of the same value, plus whether it came as a JSON number, so
// a numeric string can be told from a number.
Amount Amount::fromJson(const QJsonValue& v) {
    return Amount{_n(v), _str(v), v.isDouble()};
}

AnswerReader::~AnswerReader() {
    if (_noted.isEmpty()) return;
    logWarn(QStringLiteral("models"), QString::fromLatin1(_answer) +
                                          QStringLiteral(": read as defaults: ") +
                                          _noted.join(QStringLiteral(", ")));
}

// Records each pair of key and reason once, such as "name (missing)", so a long list with the same
// gap in every item adds one entry. _seen finds the repeats and _noted keeps the order for the
// log. The key has no path, so equal keys in different objects share an entry.
void AnswerReader::note(const char* key, const char* why) {
    const QString line =
        QString::fromLatin1(key) + QStringLiteral(" (") + QString::fromLatin1(why) + u')';
    if (_seen.contains(line)) return;
    _seen.insert(line);
    _noted << line;
}

QJsonValue AnswerReader::_field(const QJsonObject& o, const char* key, bool needed) {
    const QJsonValue v = fieldOf(o, key);
    // Absence is noted here, which is why the readers test isNone before noting a wrong kind: one
    // field would otherwise get two notes.
    if (needed && isNone(v)) note(key, v.isNull() ? "null" : "missing");
    return v;
}

QString AnswerReader::text(const QJsonObject& o, const char* key) {
    const QJsonValue v = _field(o, key, true);
    // Numbers and flags are converted without a note; only objects and arrays count as not text.
    if (v.isObject() || v.isArray()) note(key, "not text");
    return _str(v);
}

QString AnswerReader::mayText(const QJsonObject& o, const char* key) {
    const QJsonValue v = _field(o, key, false);
    if (v.isObject() || v.isArray()) note(key, "not text");
    return _str(v);
}

// None means missing or null only. An object or array is noted and still returns a string, whereas
// optWhole returns none for a wrong kind as well.
std::optional<QString> AnswerReader::optText(const QJsonObject& o, const char* key) {
    const QJsonValue v = _field(o, key, false);
    if (isNone(v)) return std::nullopt;
    if (v.isObject() || v.isArray()) note(key, "not text");
    return _str(v);
}

double AnswerReader::number(const QJsonObject& o, const char* key) {
    const QJsonValue v = _field(o, key, true);
    if (!isNone(v) && !readsAsNumber(v)) note(key, "not a number");
    return _n(v);
}

double AnswerReader::mayNumber(const QJsonObject& o, const char* key) {
    const QJsonValue v = _field(o, key, false);
    if (!isNone(v) && !readsAsNumber(v)) note(key, "not a number");
    return _n(v);
}

qint64 AnswerReader::whole(const QJsonObject& o, const char* key) {
    const QJsonValue v = _field(o, key, true);
    // _i gives none for what it cannot read as a whole number, so it serves as the test while _int
    // supplies the value.
    if (!isNone(v) && !_i(v)) note(key, "not a whole number");
    return _int(v);
}

qint64 AnswerReader::mayWhole(const QJsonObject& o, const char* key) {
    const QJsonValue v = _field(o, key, false);
    if (!isNone(v) && !_i(v)) note(key, "not a whole number");
    return _int(v);
}

std::optional<qint64> AnswerReader::optWhole(const QJsonObject& o, const char* key) {
    const QJsonValue v = _field(o, key, false);
    if (isNone(v)) return std::nullopt;
    const std::optional<qint64> n = _i(v);
    if (!n) note(key, "not a whole number");
    return n;
}

bool AnswerReader::flag(const QJsonObject& o, const char* key) {
    const QJsonValue v = _field(o, key, true);
    // Only a JSON true or false passes without a note; 1 or "true" is noted.
    if (!isNone(v) && !v.isBool()) note(key, "not a flag");
    // The qualifier is needed because the member of the same name hides the free function here.
    return zendrel::flag(v);
}

bool AnswerReader::mayFlag(const QJsonObject& o, const char* key) {
    const QJsonValue v = _field(o, key, false);
    if (!isNone(v) && !v.isBool()) note(key, "not a flag");
    return zendrel::flag(v);
}

Amount AnswerReader::amount(const QJsonObject& o, const char* key) {
    const QJsonValue v = _field(o, key, true);
    if (!isNone(v) && !readsAsNumber(v)) note(key, "not a number");
    return Amount::fromJson(v);
}

Amount AnswerReader::mayAmount(const QJsonObject& o, const char* key) {
    const QJsonValue v = _field(o, key, false);
    if (!isNone(v) && !readsAsNumber(v)) note(key, "not a number");
    return Amount::fromJson(v);
}

// After a note the caller still gets an object to read from, so each needed field then looked up
// in an empty one adds its own "missing" note.
QJsonObject AnswerReader::object(const QJsonObject& o, const char* key) {
    const QJsonValue v = _field(o, key, true);
    if (!isNone(v) && !v.isObject()) note(key, "not an object");
    return _m(v);
}

QJsonObject AnswerReader::mayObject(const QJsonObject& o, const char* key) {
    const QJsonValue v = _field(o, key, false);
    if (!isNone(v) && !v.isObject()) note(key, "not an object");
    return _m(v);
}

QJsonArray AnswerReader::list(const QJsonObject& o, const char* key) {
    const QJsonValue v = _field(o, key, true);
    if (!isNone(v) && !v.isArray()) note(key, "not a list");
    return _l(v);
}

QJsonArray AnswerReader::mayList(const QJsonObject& o, const char* key) {
    const QJsonValue v = _field(o, key, false);
    if (!isNone(v) && !v.isArray()) note(key, "not a list");
    return _l(v);
}

QList<QJsonObject> AnswerReader::_objects(const QJsonArray& items, const char* key) {
    QList<QJsonObject> out;
    out.reserve(items.size());
    for (const QJsonValue& item : items) {
        if (!item.isObject()) note(key, "an item not an object");
        // The item is kept even when it is not an object, so count and positions match the
        // answer's list.
        out << _m(item);
    }
    return out;
}

// Notes can come from both steps: the list itself being absent or of the wrong kind, then its
// items, all under the list's key.
QList<QJsonObject> AnswerReader::objects(const QJsonObject& o, const char* key) {
    return _objects(list(o, key), key);
}

QList<QJsonObject> AnswerReader::mayObjects(const QJsonObject& o, const char* key) {
    return _objects(mayList(o, key), key);
}

}  // namespace zendrel
