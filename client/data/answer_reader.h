#pragma once

// Reads the fields of one service answer leniently, with the readers of
// models.h, into the typed models the screens show. A field that is missing
// where the model needs it, or sent with a kind the model cannot read, takes
// the model's default; the reader names each such field once, in one logged
// warning when it goes, so a renamed or retyped field shows in the log and
// not only as an empty text somewhere on a screen.

#include "data/models.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace zendrel {

// A number as the service sent it: what it counts, and its text for where
// the text itself is shown ("many" counts 0 and shows as it is).
struct Amount {
    double value = 0;     // as _n reads it
    QString text;         // as _str reads it
    bool number = false;  // sent as a JSON number

    static Amount fromJson(const QJsonValue& v);
    bool operator==(const Amount&) const = default;
};

class AnswerReader {
public:
    // answer names the answer in the log ("dayz", "report").
    explicit AnswerReader(const char* answer) : _answer(answer) {}
    ~AnswerReader();
    AnswerReader(const AnswerReader&) = delete;
    AnswerReader& operator=(const AnswerReader&) = delete;

    // Each read warns about a value of the wrong kind; the plain reads also
    // about a missing one, the "may" reads not (the field is optional).
    QString text(const QJsonObject& o, const char* key);
    QString mayText(const QJsonObject& o, const char* key);
    // None when missing or null.
    std::optional<QString> optText(const QJsonObject& o, const char* key);
    double number(const QJsonObject& o, const char* key);
    double mayNumber(const QJsonObject& o, const char* key);
    qint64 whole(const QJsonObject& o, const char* key);
    qint64 mayWhole(const QJsonObject& o, const char* key);
    // None when missing, null or not a whole number.
    std::optional<qint64> optWhole(const QJsonObject& o, const char* key);
    bool flag(const QJsonObject& o, const char* key);
    bool mayFlag(const QJsonObject& o, const char* key);
    Amount amount(const QJsonObject& o, const char* key);
    Amount mayAmount(const QJsonObject& o, const char* key);
    // Empty when missing, null or of another kind.
    QJsonObject object(const QJsonObject& o, const char* key);
    QJsonObject mayObject(const QJsonObject& o, const char* key);
    QJsonArray list(const QJsonObject& o, const char* key);
    QJsonArray mayList(const QJsonObject& o, const char* key);
    // Every item of a list read as an object (an item of another kind reads
    // as the empty object and is named).
    QList<QJsonObject> objects(const QJsonObject& o, const char* key);
    QList<QJsonObject> mayObjects(const QJsonObject& o, const char* key);

    // Names a field read as its default.
    void note(const char* key, const char* why);
    // The fields named so far, as "key (why)".
    QStringList noted() const { return _noted; }

private:
    const char* _answer;
    QStringList _noted;
    QSet<QString> _seen;

    QJsonValue _field(const QJsonObject& o, const char* key, bool needed);
    QList<QJsonObject> _objects(const QJsonArray& items, const char* key);
};

// A list of entries read as models once. Asked again with the list it read
// (held here, so it cannot change meanwhile), or with an equal one such as a
// reload that brought nothing new, it answers the models it made: what rebuilds
// on every change and resize reads an answer, and names its odd fields, once.
// Model::listFromJson reads the list.
template <class Model>
class ReadOnce {
public:
    const QList<Model>& of(const QList<QJsonObject>& entries) {
        const bool same =
            _read && _source.constData() == entries.constData() && _source.size() == entries.size();
        if (!same) {
            if (!_read || _source != entries) _models = Model::listFromJson(entries);
            _source = entries;
            _read = true;
        }
        return _models;
    }

private:
    bool _read = false;
    QList<QJsonObject> _source;
    QList<Model> _models;
};

}  // namespace zendrel
