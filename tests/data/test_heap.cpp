#include "data/heap.h"
#include "support/test_main.h"

#include <QTest>

#include <cstdint>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace test_heap {

using namespace zendrel;

namespace {

const size_t kPage = size_t(sysconf(_SC_PAGESIZE));

// How many of the pages of [at, at + size) are in memory.
size_t residentPages(const void* at, size_t size) {
    const uintptr_t first = uintptr_t(at) & ~(kPage - 1);
    const size_t pages = (uintptr_t(at) + size - first + kPage - 1) / kPage;
    std::vector<unsigned char> in(pages);
    if (mincore(reinterpret_cast<void*>(first), pages * kPage, in.data()) != 0) return 0;
    size_t n = 0;
    for (const unsigned char page : in) n += page & 1;
    return n;
}

}  // namespace

class TestHeap : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Fresh memory is in memory afterwards, and what a part of it already held
    // (a body's bytes taken so far, up to an unaligned start) stays as it was.
    void mappingKeepsWhatThePagesHold() {
        const size_t size = 64 * kPage;
        void* region =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        QVERIFY(region != MAP_FAILED);
        auto* bytes = static_cast<unsigned char*>(region);
        QCOMPARE(residentPages(bytes + kPage, size - kPage), size_t(0));
        // Written: the first page and a half.
        for (size_t i = 0; i < kPage + kPage / 2; ++i)
            bytes[i] = static_cast<unsigned char>(i * 7 + 1);

        preferLargePages(bytes, size);
        mapPagesNow(bytes + 100, size - 300);

        QCOMPARE(residentPages(bytes, size), size / kPage);
        bool kept = true;
        for (size_t i = 0; i < size; ++i) {
            kept = kept &&
                   bytes[i] == (i < kPage + kPage / 2 ? static_cast<unsigned char>(i * 7 + 1) : 0);
        }
        QVERIFY(kept);
        munmap(region, size);
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestHeap)

}  // namespace test_heap
#include "test_heap.moc"
