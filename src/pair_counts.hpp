// The number of solutions of every (x, y) pair and the index of each pair's first node.
//
// Pair q = x·p + y has 0, 1 or 2 solutions; they are stored in unary as bits 2q and 2q + 1 of a
// rank_bits vector (00, 01 or 11), so the rank of bit 2q — the set bits before it — is the number
// of nodes of all earlier pairs, i.e. the index of pair q's first node in the enumeration order.
// For p² pairs this costs 2·p² bits plus the directory, about 0.29·p² bytes.
#pragma once

#include <cstdint>

#include "discriminant.hpp"
#include "rank_bits.hpp"
#include "surface.hpp"

namespace velmor::detail {

struct pair_counts {
    rank_bits bits;
    uint64_t node_count = 0;  // the solutions of all pairs together
};

// The number of solutions of s (odd p) in O(p), without visiting the pairs: pair (x, y) has
// 1 + χ(D(x, y)) solutions (χ the quadratic character, χ(0) = 0), and for each x the sum of
// χ over a quadratic in y has a closed form. Lets the node array be allocated, at its exact
// size, before the count pass.
[[nodiscard]] uint64_t count_solutions(const surface &s, const root_entry *roots);

// Counts the solutions of every pair of s (odd p) from the discriminant's root table.
// Returns VELMOR_OK or VELMOR_ERR_NOMEM.
[[nodiscard]] velmor_status count_pairs(const surface &s, const root_entry *roots,
                                        pair_counts &out);

// The first node of pair q and the pair's number of nodes.
struct pair_nodes {
    uint32_t first;
    uint32_t count;
};

[[gnu::always_inline]] inline pair_nodes nodes_of_pair(const rank_block *blocks, uint64_t q) {
    const uint64_t pos = 2 * q;
    const rank_block &b = block_of(blocks, pos);
    const uint32_t r = static_cast<uint32_t>(pos % kRankBlockBits);
    const uint32_t unary = static_cast<uint32_t>(bits_at(b, r, 2));
    return {block_base(b) + rank_in_block(b, r), (unary & 1) + (unary >> 1)};
}

[[gnu::always_inline]] inline void prefetch_pair(const rank_block *blocks, uint64_t q) {
    prefetch_block_of(blocks, 2 * q);
}

}  // namespace velmor::detail
