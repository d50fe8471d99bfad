// Faulting in fresh heap memory ahead of writing it.
//
// A large block comes from the heap as untouched pages, and writing it costs one page fault per
// 4 KiB page — for the node array or a CSR export that is most of the time spent. Linux (5.14
// and later) can populate a range in one call, which costs roughly half as much per page. It is
// only a hint: where the call is missing or refused, the pages fault in on first write as usual.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velmor::detail {

inline void prefault(void *block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr uintptr_t kPage = 4096;
    constexpr std::size_t kWorthwhile = std::size_t{1} << 24;  // small blocks gain nothing
    if (block == nullptr || bytes < kWorthwhile) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kPage - 1);
    if (end > begin)
        (void)madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)bytes;
#endif
}

}  // namespace velmor::detail
