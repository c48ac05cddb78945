#include "data/heap.h"
#include "support/page_advice.h"
#include "support/test_main.h"

#include <QTest>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace test_heap {

using namespace zendrel;
using namespace zendrel::test;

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

        const LargePageAdvice advice = preferLargePages(bytes, size);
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

    // The advice lasts while its owner holds the buffer: taken back when
    // released, or when the advice goes, and only over what it was given for.
    void largePagesAreAskedForWhileTheBufferIsHeld() {
        const size_t size = size_t(8) << 20;
        void* region =
            mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        QVERIFY(region != MAP_FAILED);
        auto* bytes = static_cast<unsigned char*>(region);
        const uintptr_t before = largePageBytes();
        {
            LargePageAdvice first = preferLargePages(bytes, size);
            QVERIFY(bool(first));
            QVERIFY(advisedLarge(bytes + size / 2, 1));
            QVERIFY(!advisedLarge(bytes + size, size));
            {
                const LargePageAdvice second = preferLargePages(bytes + size, size);
                QVERIFY(advisedLarge(bytes + size, size));
            }
            QVERIFY(!advisedLarge(bytes + size, size));
            QVERIFY(advisedLarge(bytes, size));
            LargePageAdvice moved = std::move(first);
            QVERIFY(!first);
            QVERIFY(advisedLarge(bytes, size));
            moved.release();
            QVERIFY(!moved);
            QVERIFY(!advisedLarge(bytes, 2 * size));
        }
        QCOMPARE(largePageBytes(), before);
        munmap(region, 2 * size);
    }

    // A warmed heap: the room made is in memory, in small pages, so the
    // allocations that follow find it mapped and nothing asks for large
    // pages over the heap afterwards.
    void warmHeapMapsTheRoomInSmallPages_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("nothing") << qint64(0);
        QTest::newRow("a block") << (qint64(64) << 10);
        QTest::newRow("32 MB") << (qint64(32) << 20);
    }
    void warmHeapMapsTheRoomInSmallPages() {
        QFETCH(qint64, bytes);
        const uintptr_t advised = largePageBytes();
        const qint64 before = residentBytes();
        warmHeap(size_t(bytes));
        const qint64 grown = residentBytes() - before;
        // What the heap already held in memory may serve a little of it.
        if (bytes >= (qint64(1) << 20))
            QVERIFY2(grown >= bytes * 3 / 4, qPrintable(QString::number(grown)));
        QCOMPARE(largePageBytes(), advised);
        // The room is the heap's again: taken and given back as usual.
        std::vector<void*> taken;
        for (qint64 got = 0; got < bytes; got += 4096) taken.push_back(std::malloc(4000));
        for (void* at : taken) {
            QVERIFY(at);
            std::free(at);
        }
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestHeap)

}  // namespace test_heap
#include "test_heap.moc"
