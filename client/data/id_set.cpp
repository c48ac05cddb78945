#include "data/id_set.h"

#include <QVarLengthArray>

#include <array>
#include <iterator>
#include <limits>

namespace zendrel {

namespace {

// Stable passes from the lowest byte up; offsets from the smallest are
// unsigned, so negative ids sort as well. The counts of all passes come from
// one walk of the ids. The passes are a template argument: unrolled, the walks
// take no branch but their own.
template <int kPasses>
void sortByBytes(qint64* ids, qsizetype count, quint64 smallest) {
    // Counts of 32 bits: a list of ids is far shorter than 2^32.
    std::array<std::array<quint32, 256>, kPasses> at{};
    for (qsizetype i = 0; i < count; ++i) {
        const quint64 offset = quint64(ids[i]) - smallest;
        for (int pass = 0; pass < kPasses; ++pass) ++at[pass][(offset >> (8 * pass)) & 0xff];
    }
    QVarLengthArray<qint64, 512> spare(count);
    qint64* from = ids;
    qint64* to = spare.data();
    for (int pass = 0; pass < kPasses; ++pass) {
        const int shift = 8 * pass;
        quint32 sum = 0;
        for (quint32& n : at[pass]) {
            const quint32 here = n;
            n = sum;
            sum += here;
        }
        for (qsizetype i = 0; i < count; ++i)
            to[at[pass][((quint64(from[i]) - smallest) >> shift) & 0xff]++] = from[i];
        std::swap(from, to);
    }
    if (from != ids) std::copy(from, from + count, ids);
}

}  // namespace

void sortIds(qint64* ids, qsizetype count) {
    // Below this, comparisons cost less than clearing the counts.
    constexpr qsizetype kFew = 48;
    if (count < kFew || count > qsizetype(std::numeric_limits<quint32>::max())) {
        std::sort(ids, ids + count);
        return;
    }
    // Without branches: on ids in no order, std::minmax_element's comparisons
    // went wrong often enough to cost more than the sort's passes.
    qint64 low = ids[0];
    qint64 high = ids[0];
    for (qsizetype i = 1; i < count; ++i) {
        low = std::min(low, ids[i]);
        high = std::max(high, ids[i]);
    }
    const quint64 smallest = quint64(low);
    const quint64 range = quint64(high) - smallest;
    // Counting passes of one byte each, up to a range of 2^24.
    if (range < (quint64(1) << 8)) {
        sortByBytes<1>(ids, count, smallest);
    } else if (range < (quint64(1) << 16)) {
        sortByBytes<2>(ids, count, smallest);
    } else if (range < (quint64(1) << 24)) {
        sortByBytes<3>(ids, count, smallest);
    } else {
        std::sort(ids, ids + count);
    }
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
