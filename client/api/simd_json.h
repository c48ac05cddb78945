#pragma once

// The fast parser's document seen through the same view as Qt's values (see
// data/json_view.h). Only what the parser and Qt both accept is read this way:
// anything the parser refuses goes back to Qt's reader, which then reads it or
// fails exactly as before.

#include "data/json_view.h"

#include <simdjson.h>

#include <QByteArray>

#include <optional>
#include <vector>

namespace zendrel {

// Thrown by a fast read that met what only Qt's reader settles the same way
// (a repeated key); the caller reads the bytes again with Qt's parser.
struct ReadWithQt {};

class SimdJsonView {
public:
    SimdJsonView() = default;
    explicit SimdJsonView(simdjson::dom::element e) : _e(e), _present(true) {}

    bool isNone() const { return !_present || _e.is_null(); }
    bool isArray() const { return _present && _e.is_array(); }
    bool isObject() const { return _present && _e.is_object(); }
    bool isString() const { return _present && _e.is_string(); }
    bool isDouble() const { return _present && _e.is_number(); }
    bool isBool() const { return _present && _e.is_bool(); }
    bool boolean() const { return _e.get_bool().value_unsafe(); }
    QString string() const {
        const std::string_view s = std::string_view(_e.get_string().value_unsafe());
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    // The value as Qt's parser would have made it.
    QJsonValue value() const;
    // An integer written as one, the bulk of the numbers: read without Qt's value.
    std::optional<qint64> exactInt() const {
        if (!_present || !_e.is_int64()) return std::nullopt;
        return qint64(_e.get_int64().value_unsafe());
    }
    QJsonObject object() const { return value().toObject(); }

    SimdJsonView at(const char* key) const {
        if (!isObject()) return {};
        const std::string_view wanted(key);
        SimdJsonView found;
        const simdjson::dom::object members = _e.get_object().value_unsafe();
        for (const auto field : members) {
            if (field.key != wanted) continue;
            if (found._present) throw ReadWithQt{};
            found = SimdJsonView(field.value);
        }
        return found;
    }
    // A reader met two members that mean the same (like "5" and "05"): which
    // counts depends on Qt's order of keys.
    [[noreturn]] void ambiguous() const { throw ReadWithQt{}; }
    qsizetype size() const {
        if (isArray()) {
            const simdjson::dom::array items = _e.get_array().value_unsafe();
            return qsizetype(items.size());
        }
        if (isObject()) {
            const simdjson::dom::object members = _e.get_object().value_unsafe();
            return qsizetype(members.size());
        }
        return 0;
    }
    template <class F>
    void forEachItem(F&& f) const {
        if (!isArray()) return;
        const simdjson::dom::array items = _e.get_array().value_unsafe();
        for (const simdjson::dom::element item : items) f(SimdJsonView(item));
    }
    // In document order; a reader calls ambiguous() when two members land on one entry.
    template <class F>
    void forEachMember(F&& f) const {
        if (!isObject()) return;
        const simdjson::dom::object members = _e.get_object().value_unsafe();
        for (const auto field : members) {
            f(QString::fromUtf8(field.key.data(), qsizetype(field.key.size())),
              SimdJsonView(field.value));
        }
    }

private:
    simdjson::dom::element _e;
    bool _present = false;
};

// The fast parser with its buffers, kept for the next answer: a parser that
// has to grow its buffers first spends most of its time on fresh memory. The
// buffers grow to the largest answer read (about three times its size).
class JsonParser {
public:
    // The root of the bytes' document, valid until the next parse; none when
    // the parser refused the bytes.
    std::optional<SimdJsonView> parse(const QByteArray& bytes);

private:
    simdjson::dom::parser _parser;
    // The bytes with the padding the parser reads past their end.
    std::vector<char> _padded;
};

}  // namespace zendrel
