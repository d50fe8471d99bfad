// The Lanczos vectors of a first pass, kept so that the Ritz vectors can be formed from them
// instead of from a second pass of applications of A.
#pragma once

#include <cstddef>
#include <cstdint>

#include "heap_meter.hpp"
#include "thread_team.hpp"

namespace velmor::spectral::detail {

// The vectors ŵ_0, ŵ_1, ... of the first pass, kept from the first step on while the allowance
// and the heap last. They are written where they are made, so keeping one costs no copy, and
// memory is taken as the steps need it: a large vector in blocks of several (kBlockBytes), a
// small one a block each. There are at most n + 1 of them: beyond that the Krylov space is
// exhausted, save for rounding, and any later step is made again instead.
//
// The blocks use 4 KiB pages: fresh 2 MiB pages, requested step after step, cost the kernel more
// than the passes save in TLB misses. A team of one populates each block as it takes it, which
// costs the kernel less than a fault per page; a larger team takes the faults in the pass, side by
// side, which is faster than populating on one thread (bench/README.md).
class kept_basis {
  public:
    // Vectors of n doubles within bytes, and no more than a run of max_steps steps makes.
    kept_basis(heap_meter &meter, uint32_t n, uint64_t bytes, uint32_t max_steps,
               bool prefault) noexcept;
    kept_basis(const kept_basis &) = delete;
    kept_basis &operator=(const kept_basis &) = delete;
    ~kept_basis() { destroy_blocks(blocks_); }

    // Where ŵ_j is to be made and kept, or null when it is not kept: ŵ_j must follow the last
    // kept vector, and there must be room and heap for it.
    [[nodiscard]] double *slot(uint32_t j) noexcept {
        if (j != count_ || count_ >= capacity_) return nullptr;
        if (count_ % per_block_ == 0 && !add_block()) {
            capacity_ = count_;
            return nullptr;
        }
        return vector(count_++);
    }
    [[nodiscard]] uint32_t count() const noexcept { return count_; }
    [[nodiscard]] const double *operator[](uint32_t j) const noexcept { return vector(j); }

  private:
    using block_table = metered_array<metered_array<double>>;
    static constexpr uint64_t kBlockBytes = uint64_t{32} << 20;
    // Vectors from this size on share blocks of kBlockBytes.
    static constexpr uint64_t kSharedBlockFrom = uint64_t{1} << 20;

    [[nodiscard]] static uint32_t vectors_per_block(uint64_t vector_bytes) noexcept;

    [[nodiscard]] double *vector(uint32_t j) const noexcept {
        return blocks_[j / per_block_].data() + stride_ * (j % per_block_);
    }

    void destroy_blocks(block_table &table) noexcept;
    // The block table, doubled when full; the blocks move into the new one.
    [[nodiscard]] bool make_room() noexcept;
    [[nodiscard]] bool add_block() noexcept;

    heap_meter &meter_;
    bool prefault_;
    std::size_t stride_;
    uint32_t per_block_;
    block_table blocks_;
    uint32_t block_count_ = 0;
    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
};

// Adds s_j·v_j = s_j·ŵ_j / beta[j] into the Ritz vectors y2 and ymin (n entries, coefficients s2
// and smin) for the kept steps j < count, as a second pass's stream passes would: step after step
// for each entry, so that the sums are the same bit for bit. Four steps share a sweep over a
// block of entries, which reads and writes the Ritz vectors a quarter as often; the last
// count % 4 take a sweep each.
void add_kept_steps(thread_team &team, uint32_t n, const kept_basis &basis, uint32_t count,
                    const double *beta, const double *s2, double *y2, const double *smin,
                    double *ymin) noexcept;

}  // namespace velmor::spectral::detail
