// The kept Lanczos vectors' blocks (see kept_basis.hpp).
#include "kept_basis.hpp"

#include <new>
#include <utility>

#include "row_blocks.hpp"
#include "common/prefault.hpp"
#include "velmor/spectral_memory.hpp"

namespace velmor::spectral::detail {

// Takes no memory for vectors: the block table starts empty and slot() adds blocks as steps need
// them. stride_ counts doubles, not bytes.
kept_basis::kept_basis(heap_meter &meter, uint32_t n, uint64_t bytes, uint32_t max_steps,
                       bool prefault) noexcept
    : meter_(meter),
      prefault_(prefault),
      stride_(kept_vector_bytes(n) / sizeof(double)),
      per_block_(vectors_per_block(kept_vector_bytes(n))) {
    uint64_t capacity = bytes / kept_vector_bytes(n);
    // A run of m steps makes ŵ_0 to ŵ_m, hence the + 1, added in 64 bits so that it cannot wrap.
    // With room for 1000 vectors, max_steps = 300 and n = 5000, the capacity is 301.
    for (const uint64_t most : {uint64_t{max_steps} + 1, uint64_t{n} + 1})
        if (capacity > most) capacity = most;
    capacity_ = static_cast<uint32_t>(capacity);
}

uint32_t kept_basis::vectors_per_block(uint64_t vector_bytes) noexcept {
    if (vector_bytes < kSharedBlockFrom || vector_bytes >= kBlockBytes) return 1;
    // Rounds down: vectors of 3 MiB go 10 to a block of 32 MiB.
    return static_cast<uint32_t>(kBlockBytes / vector_bytes);
}

// The table's storage is uninitialised and its blocks are made by placement new, so exactly the
// first block_count_ entries are destroyed by hand.
void kept_basis::destroy_blocks(block_table &table) noexcept {
    for (uint32_t b = 0; b < block_count_ && b < table.size(); ++b)
        table[b].~metered_array<double>();
}

bool kept_basis::make_room() noexcept {
    if (block_count_ < blocks_.size()) return true;
    // The table grows 16, 32, 64 and so on. If that fails, the old table and its blocks stay as
    // they were.
    block_table grown(meter_, blocks_.size() == 0 ? 16 : 2 * blocks_.size());
    if (!grown) return false;
    // Placement new, because move assignment would first reset an entry that was never
    // constructed. The vectors themselves do not move, so pointers from slot() stay valid.
    for (uint32_t b = 0; b < block_count_; ++b)
        new (&grown[b]) metered_array<double>(std::move(blocks_[b]));
    // Must precede the assignment, which frees the old table's storage. The moved-from blocks are
    // empty and release nothing.
    destroy_blocks(blocks_);
    blocks_ = std::move(grown);
    return true;
}

bool kept_basis::add_block() noexcept {
    if (!make_room()) return false;
    // The last block is cut to what the capacity still allows: 25 vectors at 10 a block take
    // blocks of 10, 10 and 5.
    const uint32_t left = capacity_ - count_;
    metered_array<double> block(meter_, stride_ * (left < per_block_ ? left : per_block_),
                                page_size::small);
    if (!block) return false;
    // Memory the kernel will not back ends the keeping, as a refused allocation does.
    if (prefault_ &&
        velmor::detail::prefault(block.data(), block.size() * sizeof(double)) != VELMOR_OK)
        return false;
    new (&blocks_[block_count_++]) metered_array<double>(std::move(block));
    return true;
}

void add_kept_steps(thread_team &team, uint32_t n, const kept_basis &basis, uint32_t count,
                    const double *beta, const double *s2, double *y2, const double *smin,
                    double *ymin) noexcept {
    constexpr uint32_t kSteps = 4;
    for_each_block(team, n, nullptr, 0, [&](uint32_t begin, uint32_t end, double *) {
        // Adds the steps [j, j + steps) over the block's entries in one sweep.
        const auto sweep = [&]<uint32_t steps>(uint32_t j) {
            const double *kept[steps];
            double scale[steps], c2[steps], cmin[steps];
            for (uint32_t k = 0; k < steps; ++k) {
                kept[k] = basis[j + k];
                // The reciprocal is formed first and then multiplied, as the stream pass does;
                // dividing directly could round differently.
                scale[k] = 1.0 / beta[j + k];
                c2[k] = s2[j + k];
                cmin[k] = smin[j + k];
            }
            for (uint32_t i = begin; i < end; ++i) {
                double a = y2[i], b = ymin[i];
                for (uint32_t k = 0; k < steps; ++k) {
                    const double v = kept[k][i] * scale[k];
                    a += c2[k] * v;
                    b += cmin[k] * v;
                }
                y2[i] = a;
                ymin[i] = b;
            }
        };
        uint32_t j = 0;
        // For count = 10 the sweeps start at 0 and 4 with four steps each, then at 8 and 9 with
        // one.
        for (; j + kSteps <= count; j += kSteps)
            sweep.template operator()<kSteps>(j);
        for (; j < count; ++j)
            sweep.template operator()<1>(j);
    });
}

}  // namespace velmor::spectral::detail
