#include "data/heap.h"

#include <QFile>
#include <QThreadPool>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace zendrel {

namespace {

const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));

// Gives the kernel advice for the whole pages inside [at, at + size). Refused,
// harmlessly, where the range is not mapped or the kernel lacks the advice.
void advise(uintptr_t at, size_t size, int advice) {
    const uintptr_t first = (at + page - 1) & ~(page - 1);
    const uintptr_t end = (at + size) & ~(page - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, advice);
}

// Whether the system gives large pages only where asked: where it gives them
// to all memory (or to none) asking changes nothing, and taking it back would.
bool largePagesOnRequest() {
    static const bool onRequest = [] {
        QFile mode(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
        if (!mode.open(QIODevice::ReadOnly)) return false;
        return mode.readAll().contains("[madvise]");
    }();
    return onRequest;
}

}  // namespace

LargePageAdvice preferLargePages(void* at, size_t size) {
    if (size == 0 || !largePagesOnRequest()) return {};
    advise(uintptr_t(at), size, MADV_HUGEPAGE);
    return LargePageAdvice(uintptr_t(at), size);
}

LargePageAdvice::LargePageAdvice(LargePageAdvice&& other) noexcept
    : _at(std::exchange(other._at, 0)), _size(std::exchange(other._size, 0)) {}

LargePageAdvice& LargePageAdvice::operator=(LargePageAdvice&& other) noexcept {
    if (this != &other) {
        release();
        _at = std::exchange(other._at, 0);
        _size = std::exchange(other._size, 0);
    }
    return *this;
}

void LargePageAdvice::release() {
    if (_size == 0) return;
    // The kernel has no advice that puts a range back as it was; where large
    // pages come only on request, none is what the range had.
    advise(_at, _size, MADV_NOHUGEPAGE);
    _at = 0;
    _size = 0;
}

void mapPagesNow(void* at, size_t size) {
    if (size == 0) return;
    // Mapped by the kernel, what the pages hold kept.
    advise(uintptr_t(at), size, MADV_POPULATE_WRITE);
    // A byte a page, its value kept: what maps a page where the kernel lacks
    // the call (before 5.14), and the first touch where it has it, which on a
    // virtual machine still costs a trip to the host for each small page.
    auto* bytes = static_cast<volatile char*>(at);
    for (uintptr_t i = 0; i < size; i += page) bytes[i] = bytes[i];
    bytes[size - 1] = bytes[size - 1];
}

void warmHeap(size_t bytes) {
    // Blocks well below the size the allocator maps apart (128 KB at least),
    // so they come from this thread's heap and grow it.
    constexpr size_t block = size_t(64) << 10;
    std::vector<uintptr_t> blocks;
    blocks.reserve(bytes / block + 1);
    for (size_t got = 0; got < bytes; got += block) {
        void* at = std::malloc(block);
        if (!at) break;
        blocks.push_back(uintptr_t(at));
    }
    for (const uintptr_t at : blocks) std::free(reinterpret_cast<void*>(at));
    // The space stays the heap's and writable once freed (a thread's heap gives
    // back the pages, not the range), so mapping it now serves the allocations
    // that follow.
    std::sort(blocks.begin(), blocks.end());
    constexpr uintptr_t gap = 64;  // the allocator's own words between blocks
    for (size_t i = 0; i < blocks.size();) {
        const uintptr_t from = blocks[i];
        uintptr_t to = from + block;
        for (++i; i < blocks.size() && blocks[i] <= to + gap; ++i) to = blocks[i] + block;
        // Not touched here: the heap may hand it back, or another thread take it.
        // Small pages: what the heap keeps is let go a page at a time.
        advise(from, to - from, MADV_POPULATE_WRITE);
    }
}

void trimHeapInBackground() {
    QThreadPool::globalInstance()->start([] { malloc_trim(0); });
}

}  // namespace zendrel
