// Heap blocks of one spectral call, counted so that the call can report its peak.
//
// Blocks come from the process heap (aligned_alloc) and are held by src/heap.hpp's holders; the
// meter adds a block's bytes while it is held and keeps the largest total seen. Every block
// starts on a cache line, so that whole lines of the x-move bins can be written with streaming
// stores. Large blocks start on a 2 MiB boundary and ask for transparent huge pages before their
// first write: the passes read the vectors and bins at scattered rows, and with 4 KiB pages many
// of those reads also miss the TLB (bench/README.md has the figures).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "common/heap.hpp"
#include "velmor/spectral_memory.hpp"

namespace velmor::spectral::detail {

using velmor::detail::heap_block;

// Blocks from this size on start on a huge page and are advised to use huge pages.
inline constexpr std::size_t kHugePagesWorthwhile = std::size_t{4} << 20;
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
inline constexpr std::size_t kCacheLine = cache_line_bytes;

// Advises the 2 MiB pages wholly inside the block; only a hint, so a refusal changes nothing.
inline void advise_huge_pages(void *block, std::size_t bytes) noexcept {
#if defined(MADV_HUGEPAGE)
    constexpr uintptr_t huge = kHugePage;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + huge - 1) & ~(huge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(huge - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

// An uninitialised block of count elements on a cache line (a huge page when large); null on
// failure or overflow.
template <class T>
[[nodiscard]] heap_block<T> allocate_aligned(std::size_t count) noexcept {
    std::size_t bytes = 0;
    if (!velmor::detail::checked_bytes(count, sizeof(T), bytes)) return nullptr;
    const std::size_t alignment = bytes >= kHugePagesWorthwhile ? kHugePage : kCacheLine;
    if (bytes > SIZE_MAX - alignment) return nullptr;
    // aligned_alloc wants a multiple of the alignment.
    const std::size_t rounded = (bytes == 0 ? 1 : bytes + alignment - 1) / alignment * alignment;
    return heap_block<T>(static_cast<T *>(std::aligned_alloc(alignment, rounded)));
}

// Whether a large block asks for huge pages (the default) or keeps 4 KiB pages.
enum class page_size { automatic, small };

class heap_meter {
  public:
    void add(uint64_t bytes) noexcept {
        current_ += bytes;
        if (current_ > peak_) peak_ = current_;
    }
    void remove(uint64_t bytes) noexcept { current_ -= bytes; }
    [[nodiscard]] uint64_t peak() const noexcept { return peak_; }

  private:
    uint64_t current_ = 0;
    uint64_t peak_ = 0;
};

// An array of count elements from the heap, counted by a meter while it is held. Move-only;
// empty (data() null) when the allocation failed.
template <class T>
class metered_array {
  public:
    metered_array() noexcept = default;
    metered_array(heap_meter &meter, std::size_t count,
                  page_size pages = page_size::automatic) noexcept
        : block_(allocate_aligned<T>(count)), meter_(&meter), count_(count) {
        if (!block_) return;
        meter_->add(bytes());
        if (pages == page_size::automatic && bytes() >= kHugePagesWorthwhile)
            advise_huge_pages(block_.get(), bytes());
    }
    metered_array(metered_array &&other) noexcept
        : block_(std::move(other.block_)),
          meter_(std::exchange(other.meter_, nullptr)),
          count_(std::exchange(other.count_, 0)) {}
    metered_array &operator=(metered_array &&other) noexcept {
        if (this != &other) {
            reset();
            block_ = std::move(other.block_);
            meter_ = std::exchange(other.meter_, nullptr);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }
    metered_array(const metered_array &) = delete;
    metered_array &operator=(const metered_array &) = delete;
    ~metered_array() { reset(); }

    // Releases the block now (its bytes leave the meter).
    void reset() noexcept {
        if (block_ && meter_ != nullptr) meter_->remove(bytes());
        block_.reset();
        count_ = 0;
    }

    [[nodiscard]] explicit operator bool() const noexcept { return block_ != nullptr; }
    [[nodiscard]] T *data() const noexcept { return block_.get(); }
    [[nodiscard]] std::size_t size() const noexcept { return count_; }
    T &operator[](std::size_t i) const noexcept { return block_.get()[i]; }

  private:
    [[nodiscard]] uint64_t bytes() const noexcept { return uint64_t{sizeof(T)} * count_; }

    heap_block<T> block_;
    heap_meter *meter_ = nullptr;
    std::size_t count_ = 0;
};

}  // namespace velmor::spectral::detail
