#include "api/simd_json.h"

#include <cmath>
#include <cstring>

namespace zendrel {

namespace {

// Qt keeps a number as an integer when it is one that fits, whatever its spelling.
QJsonValue number(double d) {
    if (std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) {
        return QJsonValue(qint64(d));
    }
    return QJsonValue(d);
}

QJsonValue convert(simdjson::dom::element e) {
    using T = simdjson::dom::element_type;
    switch (e.type()) {
        case T::ARRAY: {
            QJsonArray out;
            const simdjson::dom::array items = e.get_array().value_unsafe();
            for (const simdjson::dom::element item : items) {
                out.append(convert(item));
            }
            return out;
        }
        case T::OBJECT: {
            // Inserting in document order keeps the last of a repeated key, as Qt does.
            QJsonObject out;
            const simdjson::dom::object members = e.get_object().value_unsafe();
            for (const auto field : members) {
                out.insert(QString::fromUtf8(field.key.data(), qsizetype(field.key.size())),
                           convert(field.value));
            }
            return out;
        }
        case T::INT64:
            return QJsonValue(qint64(e.get_int64().value_unsafe()));
        case T::UINT64:
            // Only above the signed range: Qt has no unsigned integers.
            return QJsonValue(double(e.get_uint64().value_unsafe()));
        case T::DOUBLE:
            return number(e.get_double().value_unsafe());
        case T::STRING: {
            const std::string_view s = e.get_string().value_unsafe();
            return QString::fromUtf8(s.data(), qsizetype(s.size()));
        }
        case T::BOOL:
            return e.get_bool().value_unsafe();
        case T::NULL_VALUE:
            break;
    }
    return QJsonValue(QJsonValue::Null);
}

}  // namespace

QJsonValue SimdJsonView::value() const {
    if (!_present) return QJsonValue(QJsonValue::Undefined);
    return convert(_e);
}

std::optional<SimdJsonView> JsonParser::parse(const QByteArray& bytes) {
    // The parser reads a little past the end: the bytes go into a padded
    // buffer of our own, kept like the parser's, so no answer maps fresh memory.
    const size_t size = size_t(bytes.size());
    if (_padded.size() < size + simdjson::SIMDJSON_PADDING) _padded.resize(size + simdjson::SIMDJSON_PADDING);
    std::memcpy(_padded.data(), bytes.constData(), size);
    std::memset(_padded.data() + size, 0, simdjson::SIMDJSON_PADDING);
    const auto result = _parser.parse(_padded.data(), size, false);
    if (result.error()) return std::nullopt;
    return SimdJsonView(result.value_unsafe());
}

}  // namespace zendrel
