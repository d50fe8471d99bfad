// Faulting in fresh heap memory ahead of writing it, and huge pages for blocks read at random.
//
// A large block comes from the heap as untouched pages, and writing it costs one page fault per
// 4 KiB page — for the node array or a CSR export that is most of the time spent. Linux (5.14
// and later) can populate a range in one call, which costs roughly half as much per page.
//
// The build reads the node array at random (one far record per x-edge, about 50 million at
// p = 10007), and with 4 KiB pages nearly every such access misses the TLB and walks the page
// tables; backed by 2 MiB pages the same pass runs about 1.5 × faster, and populating huge
// pages costs no more. Blocks that are only written in order (the CSR arrays) gain nothing from
// the TLB and were measured to fault in more slowly as huge pages, so they are not advised.
//
// Only a block's 2 MiB-aligned interior is advised, so the block stays exactly what malloc
// returned and is released with free as usual. Both calls are hints: where transparent huge
// pages are off, a call is missing or refused, or no huge page is free, the pages are ordinary
// 4 KiB pages and fault in on first write as before.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velmor::detail {

inline constexpr std::size_t kPrefaultWorthwhile = std::size_t{1} << 24;  // smaller gain nothing
// Faulting in huge pages costs about what the TLB saves for a node array of about 0.8 GB
// (p = 5003 built 1.16 × slower with them) and clearly less at 3.2 GB (p = 10007, 1.3 × faster),
// so only arrays of 2 GiB and more are advised.
inline constexpr std::size_t kHugePagesWorthwhile = std::size_t{1} << 31;

#if defined(__linux__)
// Advises the whole pages of the given size inside block, leaving the partial pages at its ends
// (which malloc may share with other blocks) alone. Only a hint: the result is ignored.
inline void advise_interior(void *block, std::size_t bytes, uintptr_t page, int advice) {
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void *>(begin), end - begin, advice);
}
#endif

inline void prefault(void *block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (block == nullptr || bytes < kPrefaultWorthwhile) return;
    advise_interior(block, bytes, 4096, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)bytes;
#endif
}

// Asks for transparent huge pages on the whole 2 MiB pages inside block; call it before the
// block is first touched (or prefaulted), since pages already faulted in stay 4 KiB pages.
inline void advise_huge_pages(void *block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (block == nullptr || bytes < kHugePagesWorthwhile) return;
    advise_interior(block, bytes, uintptr_t{1} << 21, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

// Prefaults a block that will be read at random, on huge pages where the system grants them.
inline void prefault_for_random_access(void *block, std::size_t bytes) {
    advise_huge_pages(block, bytes);
    prefault(block, bytes);
}

}  // namespace velmor::detail
