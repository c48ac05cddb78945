#include "api/simd_json.h"

#include "api/http.h"
#include "data/heap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
        case T::STRING:
            return textOf(e.get_string().value_unsafe());
        case T::BOOL:
            return e.get_bool().value_unsafe();
        case T::NULL_VALUE:
            break;
    }
    return QJsonValue(QJsonValue::Null);
}

}  // namespace

void MemberIndex::clear() {
    for (Slot& slot : _slots) {
        slot.first = nullptr;
        slot.used = 0;
        // One huge object must not hold its members' room for good.
        if (slot.members.capacity() > 4096) {
            std::vector<Member>().swap(slot.members);
        } else {
            slot.members.clear();
        }
    }
    _uses = 0;
}

MemberIndex::Slot& MemberIndex::_slotOf(simdjson::dom::object o, const char* first) {
    ++_uses;
    Slot* oldest = &_slots[0];
    for (Slot& slot : _slots) {
        if (slot.first == first) {
            slot.used = _uses;
            return slot;
        }
        if (slot.used < oldest->used) oldest = &slot;
    }
    oldest->first = first;
    oldest->used = _uses;
    std::vector<Member>& members = oldest->members;
    members.clear();
    const auto end = o.end();
    for (auto it = o.begin(); it != end; ++it) {
        const char* key = it.key_c_str();
        const size_t size = it.key_length();
        members.push_back(Member{key, size, it.value()});
    }
    return *oldest;
}

std::optional<simdjson::dom::element> MemberIndex::find(simdjson::dom::object o,
                                                        std::string_view key) {
    const Slot& slot = _slotOf(o, o.begin().key_c_str());
    const Member* found = nullptr;
    // Every member is looked at: a key given twice is not read here.
    for (const Member& m : slot.members) {
        if (m.size != key.size() || (m.size && m.key[0] != key[0])) continue;
        if (std::memcmp(m.key, key.data(), key.size()) != 0) continue;
        if (found) throw ReadWithQt{};
        found = &m;
    }
    if (!found) return std::nullopt;
    return found->value;
}

QString TextCache::text(std::string_view bytes) {
    Q_ASSERT(bytes.size() <= kLongest);
    if (_entries.empty()) _entries.resize(kEntries);
    Entry& e = _entries[std::hash<std::string_view>{}(bytes) % kEntries];
    if (!e.used || e.size != bytes.size() ||
        std::memcmp(e.bytes, bytes.data(), bytes.size()) != 0) {
        e.used = true;
        e.size = quint8(bytes.size());
        std::memcpy(e.bytes, bytes.data(), bytes.size());
        e.text = textOf(bytes);
    }
    return e.text;
}

std::optional<qint64> idOf(std::string_view key) {
    return parseInteger(QLatin1StringView(key.data(), qsizetype(key.size())));
}

SimdJsonView SimdJsonView::_at(std::string_view key) const {
    if (!isObject()) return {};
    const simdjson::dom::object members = _e.get_object().value_unsafe();
    // Small objects are quicker to walk than to index.
    if (_cache && members.size() >= MemberIndex::kWorthIt) {
        const std::optional<simdjson::dom::element> found = _cache->members.find(members, key);
        return found ? SimdJsonView(*found, _cache) : SimdJsonView();
    }
    SimdJsonView found;
    const auto end = members.end();
    for (auto it = members.begin(); it != end; ++it) {
        if (it.key_length() != key.size() ||
            std::memcmp(it.key_c_str(), key.data(), key.size()) != 0) {
            continue;
        }
        if (found._present) throw ReadWithQt{};
        found = SimdJsonView(it.value(), _cache);
    }
    return found;
}

bool SimdJsonView::repeatsKey() const {
    if (!isObject()) return false;
    const simdjson::dom::object members = _e.get_object().value_unsafe();
    const size_t size = members.size();
    // A few members, the usual case, are compared with those before them; many
    // are sorted, so no object costs more than its size times its logarithm.
    constexpr size_t kFew = 16;
    if (size <= kFew) {
        std::string_view keys[kFew];
        size_t seen = 0;
        for (const auto field : members) {
            if (std::find(keys, keys + seen, field.key) != keys + seen) return true;
            keys[seen++] = field.key;
        }
        return false;
    }
    std::vector<std::string_view> keys;
    keys.reserve(size);
    for (const auto field : members) keys.push_back(field.key);
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.cbegin(), keys.cend()) != keys.cend();
}

QJsonValue SimdJsonView::value() const {
    if (!_present) return QJsonValue(QJsonValue::Undefined);
    return convert(_e);
}

bool paddedInPlace(const QByteArray& bytes) {
    // capacity() counts room in front of the bytes too (left by a removal at the
    // front). Qt has no const data_ptr(); the non-const one only hands it out.
    const auto& held = const_cast<QByteArray&>(bytes).data_ptr();
    return size_t(held.freeSpaceAtEnd()) >= simdjson::SIMDJSON_PADDING;
}

void JsonParser::_releaseAdvice() {
    for (LargePageAdvice& advice : _advice) advice.release();
}

void JsonParser::_drop() {
    _releaseAdvice();
    _parser = simdjson::dom::parser(kLargestDocument);
    _capacity = 0;
}

bool JsonParser::_fit(size_t size) {
    size = std::max(size, simdjson::dom::MINIMAL_DOCUMENT_CAPACITY);
    if (_capacity >= size) return true;
    if (size > _parser.max_capacity()) return false;
    // Growing lets the old buffers go.
    _releaseAdvice();
    // A parser able to read any document of size bytes has room for size
    // structural positions (4 bytes each), size tape words (8 bytes each) and
    // size bytes of strings: prepare() touches no more than that.
    if (_parser.allocate(size) != simdjson::SUCCESS ||
        _parser.doc.allocate(size) != simdjson::SUCCESS) {
        _drop();
        return false;
    }
    _capacity = size;
    return true;
}

void JsonParser::prepare(size_t size, size_t upTo) {
    if (size > kLargestPrepared || !_fit(size)) return;
    // What an answer of the chat server's uses, with some to spare: about one
    // structural character in four bytes, a tape word or two for each value,
    // strings not longer than the text.
    const size_t used = std::min(size, upTo);
    // Large pages over what an answer of this size can use, not over the rest
    // of buffers kept from a larger one.
    // Asked again over the same buffers: the old advice goes first.
    _releaseAdvice();
    _advice[0] = preferLargePages(_parser.implementation->structural_indexes.get(), 4 * size);
    _advice[1] = preferLargePages(_parser.doc.tape.get(), 8 * size);
    _advice[2] = preferLargePages(_parser.doc.string_buf.get(), size);
    mapPagesNow(_parser.implementation->structural_indexes.get(), used);
    mapPagesNow(_parser.doc.tape.get(), used + used / 2);
    mapPagesNow(_parser.doc.string_buf.get(), used);
}

std::optional<SimdJsonView> JsonParser::parse(const QByteArray& bytes) {
    const size_t size = size_t(bytes.size());
    // Not left to Qt's reader either, which takes as much again.
    if (size > kLargestDocument) {
        throw AnswerTooLong(
            QStringLiteral("the answer is longer than %1 bytes").arg(qint64(kLargestDocument)));
    }
    // Buffers grown for one answer far larger than the rest (a large realm's
    // register answer, three times its many megabytes) go at the next ordinary one.
    constexpr size_t kept = 4 * 1024 * 1024;
    if ((_room > kept || _capacity > kept) && size + simdjson::SIMDJSON_PADDING <= kept) {
        _drop();
        _padded.reset();
        _room = 0;
    }
    _cache.members.clear();
    if (!_fit(size)) return std::nullopt;
    // The parser reads a little past the end. Bytes read into room with that
    // much to spare are read in place; others go into a padded buffer of our
    // own, kept like the parser's, so no answer maps fresh memory.
    const char* at = bytes.constData();
    if (!paddedInPlace(bytes)) {
        if (_room < size + simdjson::SIMDJSON_PADDING) {
            _room = size + simdjson::SIMDJSON_PADDING;
            _padded.reset(new char[_room]);
        }
        std::memcpy(_padded.get(), bytes.constData(), size);
        std::memset(_padded.get() + size, 0, simdjson::SIMDJSON_PADDING);
        at = _padded.get();
    }
    const auto result = _parser.parse(at, size, false);
    if (result.error()) return std::nullopt;
    return SimdJsonView(result.value_unsafe(), &_cache);
}

}  // namespace zendrel
