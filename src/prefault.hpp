// Faulting in fresh heap memory ahead of writing it.
//
// A large block comes from the heap as untouched pages, and writing it costs one page fault per
// 4 KiB page — for the node array or a CSR export that is most of the time spent. Linux (5.14
// and later) can populate a range in one call, which costs roughly half as much per page.
//
// The range is populated with 4 KiB pages; transparent huge pages are not requested. On the
// virtual machines this library is measured on, faulting in 2 MiB pages swings from much faster
// to several times slower than 4 KiB pages from one run to the next, and the build and the export
// write their large blocks in order, so the TLB has little to gain (bench/README.md).
//
// The range is populated 2 MiB at a time. Populating holds the process's address-space lock,
// and a thread waiting to map or unmap memory queues every other thread's page faults behind
// it: a gigabyte in one call stalls every other build of the process (a threaded sweep) for the
// whole call, a chunk at a time lets them in between.
//
// Only the block's whole pages are advised, so the block stays exactly what malloc returned and
// is released with free as usual. The call is a hint: where it is missing or refused, the pages
// fault in on first write.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velmor::detail {

// Blocks below this size are left to fault in on first write: the populate call gains nothing
// measurable there (bench/README.md).
inline constexpr std::size_t kPrefaultWorthwhile = std::size_t{1} << 24;
// The most populated in one call, so that other threads' mappings wait for one chunk at most.
inline constexpr std::size_t kPrefaultChunk = std::size_t{1} << 21;

inline void prefault(void *block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (block == nullptr || bytes < kPrefaultWorthwhile) return;
    // The partial pages at the block's ends may be shared with other blocks; leave them alone.
    const uintptr_t page = 4096;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
    for (uintptr_t at = begin; at < end; at += kPrefaultChunk)
        (void)madvise(reinterpret_cast<void *>(at),
                      end - at < kPrefaultChunk ? end - at : kPrefaultChunk, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)bytes;
#endif
}

}  // namespace velmor::detail
