#pragma once

// The program's heap and fresh memory: mapping pages ahead of a burst of work
// that would otherwise fault them in one at a time, and handing freed pages back.

#include <cstddef>

namespace zendrel {

// Maps the pages of [at, at + size) now, as writing a byte to each would but
// in one call where the kernel has it (5.14 on): faulting pages in one at a
// time took about ten times longer on a virtual machine. What they hold is kept.
void mapPagesNow(void* at, size_t size);

// Asks for large pages for the 2 MB stretches inside [at, at + size), before
// they are mapped: a virtual machine's first touch of each small page costs a
// trip to the host even once mapped. For buffers of many megabytes that are
// filled at once and let go soon; a large page is mapped whole.
void preferLargePages(void* at, size_t size);

// Makes room for about `bytes` of allocations in the calling thread's heap and
// maps its pages now, for a thread about to allocate that much in small pieces
// (reading a large answer into its models). Pages left unused stay with the
// program until the heap is trimmed.
void warmHeap(size_t bytes);

// Hands the heap's freed pages back to the system, on a pooled thread: on a
// large heap it takes a while.
void trimHeapInBackground();

}  // namespace zendrel
