#include "data/id_set.h"

#include <QVarLengthArray>

#include <array>
#include <iterator>

namespace zendrel {

void sortIds(qint64* ids, qsizetype count) {
    // Below this, comparisons cost less than clearing the counts.
    constexpr qsizetype kFew = 48;
    // Counting passes of one byte each, up to a range of 2^24.
    constexpr int kMostPasses = 3;
    if (count < kFew) {
        std::sort(ids, ids + count);
        return;
    }
    const auto [low, high] = std::minmax_element(ids, ids + count);
    const quint64 smallest = quint64(*low);
    const quint64 range = quint64(*high) - smallest;
    int passes = 0;
    while (passes < 8 && (range >> (8 * passes)) != 0) ++passes;
    if (passes > kMostPasses) {
        std::sort(ids, ids + count);
        return;
    }
    // Stable passes from the lowest byte up; offsets from the smallest are
    // unsigned, so negative ids sort as well. The counts of all passes come
    // from one walk of the ids.
    std::array<std::array<qsizetype, 256>, kMostPasses> at{};
    for (qsizetype i = 0; i < count; ++i) {
        const quint64 offset = quint64(ids[i]) - smallest;
        for (int pass = 0; pass < passes; ++pass) ++at[pass][(offset >> (8 * pass)) & 0xff];
    }
    QVarLengthArray<qint64, 512> spare(count);
    qint64* from = ids;
    qint64* to = spare.data();
    for (int pass = 0; pass < passes; ++pass) {
        const int shift = 8 * pass;
        qsizetype sum = 0;
        for (qsizetype& n : at[pass]) {
            const qsizetype here = n;
            n = sum;
            sum += here;
        }
        for (qsizetype i = 0; i < count; ++i)
            to[at[pass][((quint64(from[i]) - smallest) >> shift) & 0xff]++] = from[i];
        std::swap(from, to);
    }
    if (from != ids) std::copy(from, from + count, ids);
}

void IdSet::unite(const IdSet& other) {
    if (other.isEmpty()) return;
    if (isEmpty()) {
        _ids = other._ids;
        return;
    }
    QList<qint64> both;
    both.reserve(_ids.size() + other._ids.size());
    std::set_union(_ids.cbegin(), _ids.cend(), other._ids.cbegin(), other._ids.cend(),
                   std::back_inserter(both));
    _ids = std::move(both);
}

void IdSet::subtract(const IdSet& other) {
    if (isEmpty() || other.isEmpty()) return;
    auto gone = other._ids.cbegin();
    const auto end = other._ids.cend();
    _ids.removeIf([&](qint64 id) {
        while (gone != end && *gone < id) ++gone;
        return gone != end && *gone == id;
    });
}

}  // namespace zendrel
