// The rows of a CSR export: the component's members, and each row's three local columns.
//
// The component's nodes are collected in increasing index order, which numbers them locally.
// The scratch that turns a global index into a local one is a membership bitmap over the
// graph's nodes with a rank directory (rank_bits.hpp, 1.14 bits per graph node, small enough to
// stay in cache where a 4-byte map would not): a node's local number is the number of members
// before it. In blocks that hold only members — nearly all of them for the giant component —
// that is a single addition. The far look-ups of the rows (the x-move images) are prefetched a
// few rows ahead. Only the graph is read, so exports from one graph may overlap.
//
// The rank look-ups run a few population counts per entry, so the row kernel is compiled twice:
// with the POPCNT instruction (fill_rows_popcnt) and for baseline x86-64, where a population
// count is a call into a bit-twiddling routine (fill_rows_portable). fill_rows picks one.
#pragma once

#include <cstdint>

#include "rank_bits.hpp"
#include "velmor/velmor.h"

namespace velmor::detail {

// The arrays of a CSR record being filled.
struct csr_arrays {
    double *values;            // 3·size entries
    int32_t *col_idx;          // 3·size entries
    int32_t *row_ptr;          // size + 1 entries
    const uint32_t *node_ids;  // size entries, the members by increasing index
};

// Marks the members of the component with root root in the bitmap (sized for the graph's node
// count, rank_bits::allocate_for) and lists them in node_ids by increasing index. Returns
// VELMOR_OK, or VELMOR_ERR_INCONSISTENT when the number of members is not size.
[[nodiscard]] velmor_status collect_members(const velmor_graph &graph, uint32_t root, uint32_t size,
                                            rank_block *members, uint32_t *node_ids);

// Fills values, col_idx and row_ptr of the size rows: row l holds the local numbers of the x-,
// y- and z-move images of node node_ids[l]. Returns VELMOR_OK, or VELMOR_ERR_NEIGHBOR when a
// neighbour slot is VELMOR_NONE, out of range or outside the component.
[[nodiscard]] velmor_status fill_rows(const velmor_graph &graph, const rank_block *members,
                                      const csr_arrays &csr, uint32_t size);

// The two variants fill_rows chooses between by asking the processor for POPCNT.
[[nodiscard]] velmor_status fill_rows_popcnt(const velmor_graph &graph, const rank_block *members,
                                             const csr_arrays &csr, uint32_t size);
[[nodiscard]] velmor_status fill_rows_portable(const velmor_graph &graph, const rank_block *members,
                                               const csr_arrays &csr, uint32_t size);

}  // namespace velmor::detail
