// libvelmor's memory, for C++: the sizes of the library's large scratch tables and the peak
// heap of a build and of an export, computed from them.
//
// The library sizes its allocations with the functions in namespace velmor::detail below, so
// the estimates velmor::build_peak_bytes and velmor::csr_export_peak_bytes follow the code that
// allocates. Everything here is constexpr and exception-free; velmor.hpp includes this header.
#ifndef VELMOR_MEMORY_HPP
#define VELMOR_MEMORY_HPP

#include <cstdint>

#include "velmor/velmor.h"

namespace velmor {
namespace detail {

// ---- The build ------------------------------------------------------------------------------

// Bytes of one node record (velmor_node).
inline constexpr uint64_t node_bytes = 32;
static_assert(sizeof(velmor_node) == node_bytes);

// An odd prime p has at most p^2 + 7p solutions: a row x holds p ± 1 nodes except at most six
// rows (x = ±2 and the roots of a quartic in x), which hold at most 2p. p = 2 has at most 8.
[[nodiscard]] constexpr uint64_t max_solutions(uint64_t p) noexcept {
    return p * p + 7 * p;
}

// Tables of one 4-byte entry per residue or per row, alive together during the x-move pass: the
// square-root table, the row starts and the column counts the enumeration leaves, and the pass's
// two row tables.
inline constexpr uint64_t residue_table_bytes = 20;

// The rows' pieces, merged in a union-find of two 4-byte entries per piece. A row x whose y- and
// z-moves compose to a rotation of order k splits into about 2p/k pieces, and the orders run
// over the divisors of p - 1 and p + 1. Measured, the count is 0.19 to 0.28 times
// p·(tau(p - 1) + tau(p + 1)), tau the number of divisors, and below 15·p on every surface tried
// (the most: d = 4, p = 10079). That sum of divisor counts is at most 108 for a prime up to 46337
// (at 45361), which puts the count near 30·p at most: half the 64·p allowed here.
inline constexpr uint64_t piece_bytes = 8;
inline constexpr uint64_t pieces_per_residue_max = 64;

// The x-move pass works through blocks of columns with two tables of x_move_block_entries
// entries each: a pair table of 4-byte offsets and a scratch table of 8-byte entries. A block
// holds about a sixty-fourth of the node count, at most 2^19 entries (6 MiB for both tables),
// but always room for the widest column, which holds at most 2·p nodes. Larger blocks mean
// fewer, longer row parts to reach, but tables that fit the cache less well.
inline constexpr uint32_t x_move_block_share = 64;
inline constexpr uint32_t x_move_block_max_entries = 524288;  // 2^19
inline constexpr uint64_t x_move_bytes_per_entry = 12;
// Each of the pass's two pending-edge lists holds one row's part of a block, 12 bytes an edge.
inline constexpr uint64_t pending_edge_bytes = 12;

[[nodiscard]] constexpr uint32_t x_move_block_entries(uint32_t p, uint32_t node_count) noexcept {
    const uint32_t share = node_count / x_move_block_share;
    const uint32_t capped = share < x_move_block_max_entries ? share : x_move_block_max_entries;
    return capped > 2 * p ? capped : 2 * p;
}

// A row's part of a block holds at most two nodes for each of the block's columns, and a block
// of entries entries spans at most (entries - 1) / p columns.
[[nodiscard]] constexpr uint32_t x_move_row_part_max(uint32_t p, uint32_t entries) noexcept {
    return 2 * ((entries - 1) / p);
}

// What the heap adds to the requested sizes of a build's or an export's dozen blocks: at most a
// page for each large block, a few bytes for each small one.
inline constexpr uint64_t heap_overhead_bytes = 65536;

// ---- The export -----------------------------------------------------------------------------

// The export's membership bitmap: blocks of one cache line, a 64-bit rank header and 448 bits,
// one block more for the end, and up to 63 bytes to align the first (1.143 bits per graph node).
inline constexpr uint64_t rank_block_bytes = 64;
inline constexpr uint64_t rank_block_bits = 448;

[[nodiscard]] constexpr uint64_t rank_block_count(uint64_t bit_count) noexcept {
    return (bit_count + rank_block_bits - 1) / rank_block_bits + 1;
}

[[nodiscard]] constexpr uint64_t member_bitmap_bytes(uint64_t node_count) noexcept {
    return rank_block_count(node_count) * rank_block_bytes + (rank_block_bytes - 1);
}

}  // namespace detail

// An estimate of the heap a build of modulus p takes at its peak, while the x-moves are
// resolved, for deciding how many builds fit in memory at once: the node array for the largest
// possible number of solutions (32·p^2 bytes and a little), the tables per residue and per
// piece, the x-move pass's block tables (at most 6 MiB) and the heap's own overhead. 0 for
// p <= 0; UINT64_MAX where the sum passes 2^64 - 1, so that it never decreases as p grows.
[[nodiscard]] constexpr uint64_t build_peak_bytes(int32_t p) noexcept {
    using namespace detail;
    if (p <= 0) return 0;
    const uint64_t up = static_cast<uint64_t>(p);
    const uint64_t nodes = max_solutions(up);  // below 2^63 for every int32_t p
    const uint32_t node_count = nodes < UINT32_MAX ? static_cast<uint32_t>(nodes) : UINT32_MAX;
    const uint32_t entries = x_move_block_entries(static_cast<uint32_t>(p), node_count);
    // Below 2^43 for every int32_t p: only the node array's 32·p² passes 2^64 (from p near
    // 7.6e8).
    const uint64_t tables =
        residue_table_bytes * up + piece_bytes * pieces_per_residue_max * up +
        x_move_bytes_per_entry * (uint64_t{entries} + 1) +
        pending_edge_bytes * 2 * x_move_row_part_max(static_cast<uint32_t>(p), entries) +
        heap_overhead_bytes;
    if (nodes > (UINT64_MAX - tables) / node_bytes) return UINT64_MAX;
    return node_bytes * nodes + tables;
}

// The heap a CSR export of a component of n nodes hands out: the record and its four arrays.
[[nodiscard]] constexpr uint64_t csr_bytes(uint32_t n) noexcept {
    const uint64_t nnz = 3 * static_cast<uint64_t>(n);
    return sizeof(velmor_csr) + nnz * (sizeof(double) + sizeof(int32_t)) +
           (n + uint64_t{1}) * sizeof(int32_t) + n * uint64_t{sizeof(uint32_t)};
}

// The heap velmor_component_csr takes at its peak for a component of n nodes in a graph of
// node_count nodes: the record and its arrays, the membership bitmap over the graph's nodes and
// the heap's own overhead.
[[nodiscard]] constexpr uint64_t csr_export_peak_bytes(uint32_t n, uint32_t node_count) noexcept {
    return csr_bytes(n) + detail::member_bitmap_bytes(node_count) + detail::heap_overhead_bytes;
}

}  // namespace velmor

#endif  // VELMOR_MEMORY_HPP
