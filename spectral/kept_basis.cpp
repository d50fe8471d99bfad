// The kept Lanczos vectors' blocks (see kept_basis.hpp).
#include "kept_basis.hpp"

#include <new>
#include <utility>

#include "src/prefault.hpp"
#include "velmor/spectral_memory.hpp"

namespace velmor::spectral::detail {

kept_basis::kept_basis(heap_meter &meter, uint32_t n, uint64_t bytes, uint32_t max_steps,
                       bool prefault) noexcept
    : meter_(meter),
      prefault_(prefault),
      stride_(kept_vector_bytes(n) / sizeof(double)),
      per_block_(vectors_per_block(kept_vector_bytes(n))) {
    uint64_t capacity = bytes / kept_vector_bytes(n);
    for (const uint64_t most : {uint64_t{max_steps} + 1, uint64_t{n} + 1})
        if (capacity > most) capacity = most;
    capacity_ = static_cast<uint32_t>(capacity);
}

uint32_t kept_basis::vectors_per_block(uint64_t vector_bytes) noexcept {
    if (vector_bytes < kSharedBlockFrom || vector_bytes >= kBlockBytes) return 1;
    return static_cast<uint32_t>(kBlockBytes / vector_bytes);
}

void kept_basis::destroy_blocks(block_table &table) noexcept {
    for (uint32_t b = 0; b < block_count_ && b < table.size(); ++b)
        table[b].~metered_array<double>();
}

bool kept_basis::make_room() noexcept {
    if (block_count_ < blocks_.size()) return true;
    block_table grown(meter_, blocks_.size() == 0 ? 16 : 2 * blocks_.size());
    if (!grown) return false;
    for (uint32_t b = 0; b < block_count_; ++b)
        new (&grown[b]) metered_array<double>(std::move(blocks_[b]));
    destroy_blocks(blocks_);
    blocks_ = std::move(grown);
    return true;
}

bool kept_basis::add_block() noexcept {
    if (!make_room()) return false;
    const uint32_t left = capacity_ - count_;
    metered_array<double> block(meter_, stride_ * (left < per_block_ ? left : per_block_),
                                page_size::small);
    if (!block) return false;
    if (prefault_) velmor::detail::prefault(block.data(), block.size() * sizeof(double));
    new (&blocks_[block_count_++]) metered_array<double>(std::move(block));
    return true;
}

}  // namespace velmor::spectral::detail
