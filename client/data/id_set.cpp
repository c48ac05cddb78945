#include "data/id_set.h"

#include <QVarLengthArray>

#include <array>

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
    // unsigned, so negative ids sort as well.
    QVarLengthArray<qint64, 512> spare(count);
    qint64* from = ids;
    qint64* to = spare.data();
    for (int pass = 0; pass < passes; ++pass) {
        const int shift = 8 * pass;
        std::array<qsizetype, 256> at{};
        for (qsizetype i = 0; i < count; ++i) ++at[((quint64(from[i]) - smallest) >> shift) & 0xff];
        qsizetype sum = 0;
        for (qsizetype& n : at) {
            const qsizetype here = n;
            n = sum;
            sum += here;
        }
        for (qsizetype i = 0; i < count; ++i)
            to[at[((quint64(from[i]) - smallest) >> shift) & 0xff]++] = from[i];
        std::swap(from, to);
    }
    if (from != ids) std::copy(from, from + count, ids);
}

}  // namespace zendrel
