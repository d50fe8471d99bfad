// Passes over a component's rows in fixed blocks, spread over a thread team.
//
// Rows are cut into blocks of kBlockRows whatever the team's size; member t of T takes the
// blocks [t·B/T, (t+1)·B/T), or, where the pass does not depend on the member, the team hands
// the blocks out as its members ask for them (thread_team::run_items). A pass that sums something
// writes one partial sum per block, and the caller adds the partials in block order, so every sum —
// and with it every result — is the same for every number of threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "thread_team.hpp"

namespace velmor::spectral::detail {

inline constexpr uint32_t kBlockRows = 4096;

[[nodiscard]] constexpr uint32_t block_count(uint32_t rows) noexcept {
    return rows / kBlockRows + (rows % kBlockRows != 0 ? 1 : 0);
}

// Threads worth starting for a pass over rows: at least two blocks per thread.
[[nodiscard]] constexpr unsigned useful_threads(unsigned wanted, uint32_t rows) noexcept {
    const uint32_t most = block_count(rows) / 2;
    if (most <= 1) return 1;
    return wanted < most ? wanted : most;
}

// The first of member's share when a team of size members splits count blocks (or bins):
// member t takes [t·count/size, (t+1)·count/size).
[[nodiscard]] constexpr uint32_t first_of_share(unsigned member, unsigned size,
                                                uint32_t count) noexcept {
    return static_cast<uint32_t>(uint64_t{count} * member / size);
}

// The rows [begin, end) of block b.
[[nodiscard]] constexpr uint32_t block_begin(uint32_t b) noexcept {
    return b * kBlockRows;
}
[[nodiscard]] constexpr uint32_t block_end(uint32_t b, uint32_t rows) noexcept {
    return rows - b * kBlockRows < kBlockRows ? rows : (b + 1) * kBlockRows;
}

// The `width` partial sums of block b in partials, zeroed; null when partials is.
inline double *block_sums(double *partials, uint32_t b, unsigned width) noexcept {
    if (partials == nullptr) return nullptr;
    double *sums = partials + std::size_t{b} * width;
    for (unsigned k = 0; k < width; ++k)
        sums[k] = 0.0;
    return sums;
}

// Runs body(member, begin, end, sums) over every block of rows, each member over its share in
// order, sums pointing at the block's `width` partial sums (zeroed first) in partials.
template <class Body>
void for_each_member_block(thread_team &team, uint32_t rows, double *partials, unsigned width,
                           Body &&body) noexcept {
    const uint32_t blocks = block_count(rows);
    auto share = [&](unsigned member, unsigned size) {
        const uint32_t last = first_of_share(member + 1, size, blocks);
        for (uint32_t b = first_of_share(member, size, blocks); b < last; ++b)
            body(member, block_begin(b), block_end(b, rows), block_sums(partials, b, width));
    };
    team.run(share);
}

// Runs body(begin, end, sums) over every block of rows, as for_each_member_block, the blocks
// handed out to the members as they ask for them (thread_team::run_items).
template <class Body>
void for_each_block(thread_team &team, uint32_t rows, double *partials, unsigned width,
                    Body &&body) noexcept {
    auto block = [&](uint32_t b) {
        body(block_begin(b), block_end(b, rows), block_sums(partials, b, width));
    };
    team.run_items(block_count(rows), block);
}

// Runs body(begin, end, sums) over every block of `size` rows (the last shorter) of rows, as
// for_each_block does over blocks of kBlockRows: for passes whose rows cost several rows' work.
template <class Body>
void for_each_block_of(thread_team &team, uint32_t rows, uint32_t size, double *partials,
                       unsigned width, Body &&body) noexcept {
    const uint32_t blocks = rows / size + (rows % size != 0 ? 1 : 0);
    auto block = [&](uint32_t b) {
        const uint32_t begin = b * size;
        const uint32_t end = rows - begin < size ? rows : begin + size;
        body(begin, end, block_sums(partials, b, width));
    };
    team.run_items(blocks, block);
}

// total[k] = the sum over blocks, in block order, of partial k.
inline void add_partials(const double *partials, uint32_t blocks, unsigned width,
                         double *total) noexcept {
    for (unsigned k = 0; k < width; ++k)
        total[k] = 0.0;
    for (uint32_t b = 0; b < blocks; ++b)
        for (unsigned k = 0; k < width; ++k)
            total[k] += partials[std::size_t{b} * width + k];
}

// A block's share of a residual check, ‖A·y' − θ·y'‖² and ‖y'‖², summed entry by entry and
// stored as the block's two partials (added up by add_partials in block order).
struct residual_sums {
    double residual = 0.0;
    double length = 0.0;

    void add(double error, double entry) noexcept {
        residual += error * error;
        length += entry * entry;
    }
    void store(double *sums) const noexcept {
        sums[0] = residual;
        sums[1] = length;
    }
};

}  // namespace velmor::spectral::detail
