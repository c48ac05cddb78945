#pragma once

// The fast parser's document seen through the same view as Qt's values (see
// data/json_view.h). Only what the parser and Qt both accept is read this way:
// anything the parser refuses goes back to Qt's reader, which then reads it or
// fails exactly as before.

#include "data/heap.h"
#include "data/json_view.h"

#include <simdjson.h>

#include <QByteArray>
#include <QString>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace zendrel {

// Thrown by a fast read that met what only Qt's reader settles the same way
// (a repeated key); the caller reads the bytes again with Qt's parser.
struct ReadWithQt {};

// The members of the objects a read is looking into, so an object's keys are
// read from the document once rather than once per lookup. Readers look up a
// few fields of one object, sometimes of one nested in it, then move on: a
// handful of objects is enough.
class MemberIndex {
public:
    // Members an object needs before lookups in it go through the index.
    static constexpr size_t kWorthIt = 12;
    // A new document: the old one's objects are gone.
    void clear();
    // The member named key of a non-empty object; throws ReadWithQt when the
    // object has it twice.
    std::optional<simdjson::dom::element> find(simdjson::dom::object o, std::string_view key);

private:
    struct Member {
        const char* key;
        size_t size;
        simdjson::dom::element value;
    };
    struct Slot {
        // The first key's place in the document's strings: one object's own.
        const char* first = nullptr;
        unsigned long long used = 0;
        std::vector<Member> members;
    };
    static constexpr int kSlots = 4;
    Slot _slots[kSlots];
    unsigned long long _uses = 0;

    Slot& _slotOf(simdjson::dom::object o, const char* first);
};

// Short texts that answers repeat (senders' names and addresses, topics,
// emoji), made once and shared: by the messages of a page, and by one poll's
// messages with the next one's. A text replaces another of its slot, so the
// cache stays small whatever it reads.
class TextCache {
public:
    // Longer texts are seldom repeated: they are made each time.
    static constexpr size_t kLongest = 47;
    QString text(std::string_view bytes);

private:
    struct Entry {
        bool used = false;
        quint8 size = 0;
        char bytes[kLongest];
        QString text;
    };
    static constexpr size_t kEntries = 1024;
    std::vector<Entry> _entries;
};

// What the views of one parser's documents share.
struct ReadCache {
    MemberIndex members;
    TextCache texts;
};

// The parser's accessors are plain inline functions that GCC leaves out of
// line in a reader's large functions, where a call for each value cost more
// than reading it. The view's own accessors take their bodies in.
#define ZENDREL_JSON_INLINE [[gnu::always_inline, gnu::flatten]] inline

// A text of the document as Qt's string. Texts are mostly ASCII, which is
// widened straight into the string: Qt's decoding of UTF-8 cost more than the
// copy for the many short texts of a large answer. Sixteen or eight bytes are
// widened at a time, and the check for other letters is made on the way.
inline QString textOf(std::string_view s) {
    const qsizetype size = qsizetype(s.size());
    const char* from = s.data();
    if (size == 0) return QString::fromUtf8(from, 0);
    QString out(size, Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    __m128i high = zero;
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        high = _mm_or_si128(high, bytes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 8), _mm_unpackhi_epi8(bytes, zero));
    }
    if (i + 8 <= size) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + i));
        high = _mm_or_si128(high, bytes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_unpacklo_epi8(bytes, zero));
        i += 8;
    }
    const bool wide = _mm_movemask_epi8(high) != 0;
#else
    const bool wide = false;
#endif
    unsigned char rest = 0;
    for (; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(from[i]);
        rest |= c;
        to[i] = c;
    }
    if (wide || (rest & 0x80)) return QString::fromUtf8(from, size);
    return out;
}

// A key as parseInteger() reads it from the key's text. No id has a letter
// beyond ASCII, so such a key is none without being decoded.
std::optional<qint64> idOf(std::string_view key);
// idOf() of an object's key, the plain digits of most ids read inline: no
// more than 18 of them cannot overflow.
ZENDREL_JSON_INLINE std::optional<qint64> idOfKey(std::string_view key) {
    if (key.empty() || key.size() > 18) return idOf(key);
    qint64 value = 0;
    for (const char c : key) {
        const unsigned digit = unsigned(static_cast<unsigned char>(c)) - unsigned('0');
        if (digit > 9) return idOf(key);
        value = value * 10 + qint64(digit);
    }
    return value;
}

class SimdJsonView {
public:
    SimdJsonView() = default;
    // cache, when given, serves the lookups and texts of this view and of those made from it.
    explicit SimdJsonView(simdjson::dom::element e, ReadCache* cache = nullptr)
        : _e(e), _cache(cache), _present(true) {}

    ZENDREL_JSON_INLINE bool isNone() const { return !_present || _e.is_null(); }
    ZENDREL_JSON_INLINE bool isArray() const { return _present && _e.is_array(); }
    ZENDREL_JSON_INLINE bool isObject() const { return _present && _e.is_object(); }
    ZENDREL_JSON_INLINE bool isString() const { return _present && _e.is_string(); }
    ZENDREL_JSON_INLINE bool isDouble() const { return _present && _e.is_number(); }
    ZENDREL_JSON_INLINE bool isBool() const { return _present && _e.is_bool(); }
    ZENDREL_JSON_INLINE bool boolean() const { return _e.get_bool().value_unsafe(); }
    ZENDREL_JSON_INLINE QString string() const {
        return textOf(std::string_view(_e.get_string().value_unsafe()));
    }
    // string() of a text that many values repeat: shared where it was made before.
    ZENDREL_JSON_INLINE QString sharedString() const {
        const std::string_view s = std::string_view(_e.get_string().value_unsafe());
        if (_cache && s.size() <= TextCache::kLongest) return _cache->texts.text(s);
        return textOf(s);
    }
    // A text's own bytes in the document; none for anything else.
    ZENDREL_JSON_INLINE std::optional<QUtf8StringView> utf8() const {
        if (!isString()) return std::nullopt;
        const std::string_view s = std::string_view(_e.get_string().value_unsafe());
        return QUtf8StringView(s.data(), qsizetype(s.size()));
    }
    // A text, and this one (ASCII): compared in the document, with no string made.
    ZENDREL_JSON_INLINE bool isText(QLatin1StringView text) const {
        return isString() && std::string_view(_e.get_string().value_unsafe()) ==
                                 std::string_view(text.data(), size_t(text.size()));
    }
    // The value as Qt's parser would have made it.
    QJsonValue value() const;
    // An integer written as one, the bulk of the numbers: read without Qt's value.
    ZENDREL_JSON_INLINE std::optional<qint64> exactInt() const {
        int64_t v = 0;
        if (!_present || _e.get_int64().get(v) != simdjson::SUCCESS) return std::nullopt;
        return qint64(v);
    }
    // The items of a list that holds only integers written as such, into out
    // (room for size() of them); false, with out partly written, for anything
    // else, and for more items than that room (size() stops counting at 2^24).
    ZENDREL_JSON_INLINE bool exactInts(qint64* out) const {
        if (!isArray()) return false;
        const simdjson::dom::array items = _e.get_array().value_unsafe();
        const qint64* const room = out + items.size();
        for (auto it = items.begin(), end = items.end(); it != end; _next(it)) {
            int64_t v = 0;
            if (out == room || (*it).get_int64().get(v) != simdjson::SUCCESS) return false;
            *out++ = qint64(v);
        }
        return true;
    }
    QJsonObject object() const { return value().toObject(); }

    // A repeated key throws ReadWithQt: which of the two counts is Qt's to say.
    SimdJsonView at(const char* key) const { return _at(std::string_view(key)); }
    // at() of each key, found in one walk of the object: for the objects a
    // reader takes most of the members of, like a message.
    template <size_t N>
    [[gnu::flatten]] std::array<SimdJsonView, N> members(const JsonKeys<N>& keys) const {
        std::array<SimdJsonView, N> found;
        if (!isObject()) return found;
        const simdjson::dom::object members = _e.get_object().value_unsafe();
        const auto end = members.end();
        for (auto it = members.begin(); it != end; ++it) {
            const size_t size = it.key_length();
            if (size > JsonKeys<N>::kLongest) continue;
            const char* key = it.key_c_str();
            for (unsigned candidates = keys.byLength[size]; candidates;
                 candidates &= candidates - 1) {
                const int i = std::countr_zero(candidates);
                if (!_sameKey(key, keys.padded[i], size)) continue;
                if (found[i]._present) throw ReadWithQt{};
                found[i] = SimdJsonView(it.value(), _cache);
                break;
            }
        }
        return found;
    }
    // A reader met two members that mean the same (like "5" and "05"): which
    // counts depends on Qt's order of keys.
    [[noreturn]] void ambiguous() const { throw ReadWithQt{}; }
    ZENDREL_JSON_INLINE qsizetype size() const {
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
        for (auto it = items.begin(), end = items.end(); it != end; _next(it))
            f(SimdJsonView(*it, _cache));
    }
    // In document order; a reader calls ambiguous() when two members land on one entry.
    template <class F>
    void forEachMember(F&& f) const {
        if (!isObject()) return;
        const simdjson::dom::object members = _e.get_object().value_unsafe();
        for (auto it = members.begin(), end = members.end(); it != end; _next(it)) {
            f(textOf(it.key()), SimdJsonView(it.value(), _cache));
        }
    }
    // forEachMember() of an object keyed by ids, with no string made for a key.
    template <class F>
    void forEachIdMember(F&& f) const {
        if (!isObject()) return;
        const simdjson::dom::object members = _e.get_object().value_unsafe();
        for (auto it = members.begin(), end = members.end(); it != end; _next(it))
            f(idOfKey(it.key()), SimdJsonView(it.value(), _cache));
    }

    // The members' values in document order, repeats included (see repeatsKey()).
    template <class F>
    void forEachValue(F&& f) const {
        if (!isObject()) return;
        const simdjson::dom::object members = _e.get_object().value_unsafe();
        for (auto it = members.begin(), end = members.end(); it != end; _next(it))
            f(SimdJsonView(it.value(), _cache));
    }
    // An object that has a key twice.
    bool repeatsKey() const;

private:
    simdjson::dom::element _e;
    ReadCache* _cache = nullptr;
    bool _present = false;

    SimdJsonView _at(std::string_view key) const;
    // Whether a key of the document is want, padded with zeros to a multiple
    // of eight bytes. Inline and a word at a time: the keys are short, and a
    // call each cost more than the comparing. The key's last word is read
    // whole (the parser's string buffer has room past its last string) and
    // only the key's own bytes of it are compared.
    ZENDREL_JSON_INLINE static bool _sameKey(const char* key, const char* want, size_t size) {
        static_assert(std::endian::native == std::endian::little);
        size_t at = 0;
        for (; at + 8 <= size; at += 8) {
            if (_word(key + at) != _word(want + at)) return false;
        }
        if (at == size) return true;
        const uint64_t mask = (uint64_t(1) << (8 * (size - at))) - 1;
        return ((_word(key + at) ^ _word(want + at)) & mask) == 0;
    }
    ZENDREL_JSON_INLINE static uint64_t _word(const char* at) {
        uint64_t word;
        std::memcpy(&word, at, sizeof word);
        return word;
    }
    template <class Iterator>
    ZENDREL_JSON_INLINE static void _next(Iterator& it) {
        ++it;
    }
};

// Whether the bytes' own allocation holds the parser's padding after their end,
// so that they are read where they are.
bool paddedInPlace(const QByteArray& bytes);

// The fast parser with its buffers, kept for the next answer: a parser that
// has to grow its buffers first spends most of its time on fresh memory. The
// buffers grow to the largest answer read (about three times its size), but
// are let go after an answer of many megabytes once the answers are small again.
class JsonParser {
public:
    // The longest bytes read at all (no answer a request takes is longer):
    // the parser's buffers grow to about 13 times that, and no further.
    static constexpr size_t kLargestDocument = size_t(64) << 20;
    // Answers up to this size are made ready for by prepare(); a larger
    // announced length is not taken on trust.
    static constexpr size_t kLargestPrepared = kLargestDocument;

    // Makes the room for reading an answer of size bytes ready on the calling
    // thread, ahead of the answer: mapping fresh memory during the read took
    // far longer than the read itself. Only what the first upTo bytes of it
    // use is mapped now, so a length that no bytes follow costs little.
    // Nothing when size is above kLargestPrepared.
    void prepare(size_t size, size_t upTo = SIZE_MAX);
    // The root of the bytes' document, valid until the next parse; none when
    // the parser refused the bytes. Bytes with SIMDJSON_PADDING of room after
    // their end (see kBodySlack in api/http.h) are read where they are. Bytes
    // longer than kLargestDocument throw AnswerTooLong: no reader takes them.
    std::optional<SimdJsonView> parse(const QByteArray& bytes);

    JsonParser() = default;
    ~JsonParser() { _releaseAdvice(); }
    JsonParser(const JsonParser&) = delete;
    JsonParser& operator=(const JsonParser&) = delete;

private:
    simdjson::dom::parser _parser{kLargestDocument};
    // Large pages asked for over the parser's buffers, taken back before they go.
    LargePageAdvice _advice[3];
    ReadCache _cache;
    // The bytes with the padding the parser reads past their end, for bytes
    // without that room; left uninitialised when it grows, as the copy
    // overwrites it at once.
    std::unique_ptr<char[]> _padded;
    size_t _room = 0;
    // The largest document the parser's buffers hold.
    size_t _capacity = 0;

    bool _fit(size_t size);
    void _releaseAdvice();
    // Lets the parser's buffers go.
    void _drop();
};

}  // namespace zendrel
