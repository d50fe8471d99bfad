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
// is released with free as usual. Where the kernel does not know the populate call (before
// Linux 5.14, or a system without it), the pages are touched instead, one write each: the faults
// are taken here rather than in the first pass over the block.
//
// A refused populate is a failure, not a hint to ignore: the kernel answers ENOMEM when it cannot
// back the pages, as a memory control group at its limit does when its out-of-memory killer is
// disabled, and a write to those pages would then wait for memory for ever. The pages populated
// before are given back, and the caller releases the block and reports VELMOR_ERR_NOMEM.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "velmor/velmor.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velmor::detail {

// Blocks below this size are left to fault in on first write: the populate call gains nothing
// measurable there (bench/README.md).
inline constexpr std::size_t kPrefaultWorthwhile = std::size_t{1} << 24;
// The most populated in one call, so that other threads' mappings wait for one chunk at most.
inline constexpr std::size_t kPrefaultChunk = std::size_t{1} << 21;
inline constexpr uintptr_t kPrefaultPage = 4096;

// Writes one byte of every page in [begin, end), which faults each in.
inline void touch_pages(uintptr_t begin, uintptr_t end) {
    for (uintptr_t at = begin; at < end; at += kPrefaultPage)
        *reinterpret_cast<volatile unsigned char *>(at) = 0;
}

// Backs the whole pages of a fresh block (one that nothing has written yet) with memory.
// VELMOR_ERR_NOMEM when the kernel refuses; any other refusal leaves the pages to fault in on
// first write.
[[nodiscard]] inline velmor_status prefault(void *block, std::size_t bytes) {
    if (block == nullptr || bytes < kPrefaultWorthwhile) return VELMOR_OK;
    // The partial pages at the block's ends may be shared with other blocks; leave them alone.
    const uintptr_t begin =
        (reinterpret_cast<uintptr_t>(block) + kPrefaultPage - 1) & ~(kPrefaultPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kPrefaultPage - 1);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    for (uintptr_t at = begin; at < end; at += kPrefaultChunk) {
        const std::size_t chunk = end - at < kPrefaultChunk ? end - at : kPrefaultChunk;
        if (madvise(reinterpret_cast<void *>(at), chunk, MADV_POPULATE_WRITE) == 0) continue;
        if (errno == ENOMEM) {
            // The pages populated so far go back at once: at the limit, the release that follows
            // could itself fail for want of memory (unmapping part of a merged mapping needs
            // some), and the block would stay resident.
            (void)madvise(reinterpret_cast<void *>(begin), at + chunk - begin, MADV_DONTNEED);
            return VELMOR_ERR_NOMEM;
        }
        if (errno == EINVAL) touch_pages(at, end);  // a kernel without the populate call
        return VELMOR_OK;
    }
#else
    touch_pages(begin, end);
#endif
    return VELMOR_OK;
}

}  // namespace velmor::detail
