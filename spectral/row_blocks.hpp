// Passes over a component's rows in fixed blocks, spread over a thread team.
//
// Rows are cut into blocks of kBlockRows whatever the team's size; member t of T takes the
// blocks [t·B/T, (t+1)·B/T). A pass that sums something writes one partial sum per block, and
// the caller adds the partials in block order, so every sum — and with it every result — is the
// same for every number of threads.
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

// Runs body(begin, end, sums) over every block of rows, sums pointing at the block's `width`
// partial sums (zeroed first) in partials.
template <class Body>
void for_each_block(thread_team &team, uint32_t rows, double *partials, unsigned width,
                    Body &&body) noexcept {
    const uint32_t blocks = block_count(rows);
    auto share = [&](unsigned member, unsigned size) {
        const uint32_t first = static_cast<uint32_t>(uint64_t{blocks} * member / size);
        const uint32_t last = static_cast<uint32_t>(uint64_t{blocks} * (member + 1) / size);
        for (uint32_t b = first; b < last; ++b) {
            double *sums = partials == nullptr ? nullptr : partials + std::size_t{b} * width;
            for (unsigned k = 0; sums != nullptr && k < width; ++k)
                sums[k] = 0.0;
            const uint32_t begin = b * kBlockRows;
            const uint32_t end = rows - begin < kBlockRows ? rows : begin + kBlockRows;
            body(begin, end, sums);
        }
    };
    team.run(share);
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

}  // namespace velmor::spectral::detail
