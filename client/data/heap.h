#pragma once

// The program's heap and fresh memory: mapping pages ahead of a burst of work
// that would otherwise fault them in one at a time, and handing freed pages back.

#include <cstddef>
#include <cstdint>

namespace zendrel {

// Maps the pages of [at, at + size) now, as writing a byte to each would but
// in one call where the kernel has it (5.14 on): faulting pages in one at a
// time took about ten times longer on a virtual machine. What they hold is kept.
void mapPagesNow(void* at, size_t size);

// Large pages asked for over a buffer, for as long as its owner holds it:
// taken back when this is released or goes, which its owner makes happen
// before the buffer is freed. The buffer may be the heap's own memory, and
// advice left on it would give large pages to whatever the heap put there next.
// Pages already large stay so.
class LargePageAdvice {
public:
    LargePageAdvice() = default;
    ~LargePageAdvice() { release(); }
    LargePageAdvice(LargePageAdvice&& other) noexcept;
    LargePageAdvice& operator=(LargePageAdvice&& other) noexcept;
    LargePageAdvice(const LargePageAdvice&) = delete;
    LargePageAdvice& operator=(const LargePageAdvice&) = delete;

    // Takes the advice back now; nothing when none was given.
    void release();
    // Whether advice is given and not yet taken back.
    explicit operator bool() const { return _size > 0; }

private:
    friend LargePageAdvice preferLargePages(void* at, size_t size);
    LargePageAdvice(uintptr_t at, size_t size) : _at(at), _size(size) {}

    uintptr_t _at = 0;
    size_t _size = 0;
};

// Asks for large pages for the 2 MB stretches inside [at, at + size), before
// they are mapped: a virtual machine's first touch of each small page costs a
// trip to the host even once mapped. For buffers of many megabytes that are
// filled at once and let go soon; a large page is mapped whole. Nothing where
// the system gives all memory large pages, or none.
[[nodiscard]] LargePageAdvice preferLargePages(void* at, size_t size);

// Makes room for about `bytes` of allocations in the calling thread's heap and
// maps its pages now, for a thread about to allocate that much in small pieces
// (reading a large answer into its models). Pages left unused stay with the
// program until the heap is trimmed.
void warmHeap(size_t bytes);

// Hands the heap's freed pages back to the system, on a pooled thread: on a
// large heap it takes a while.
void trimHeapInBackground();

}  // namespace zendrel
