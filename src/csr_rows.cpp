// The rows of a CSR export: see csr_rows.hpp.
#include "csr_rows.hpp"

#include "popcount.hpp"

namespace velmor::detail {
namespace {

// How many rows ahead the far neighbours' bitmap blocks are prefetched.
constexpr uint32_t kPrefetchRows = 16;

// The local number of node v, or VELMOR_NONE when v is not a member.
[[gnu::always_inline]] inline uint32_t local_number(const rank_block *members, uint32_t v) {
    const rank_block &b = block_of(members, v);
    const uint32_t r = static_cast<uint32_t>(v % kRankBlockBits);
    if ((b.header & kRankBlockFull) != 0) return block_base(b) + r;
    // Rank alone counts the members before v whether or not v is one, so without this test a
    // non-member would get the number of the next member.
    if (!bit_at(b, r)) return VELMOR_NONE;
    return block_base(b) + rank_in_block(b, r);
}

// Forced inline so that each of the two wrappers gets its own copy of the loop, compiled for that
// wrapper's instruction set.
[[gnu::always_inline]] inline velmor_status fill_rows_kernel(const velmor_graph &graph,
                                                             const rank_block *members,
                                                             const csr_arrays &csr, uint32_t size) {
    const velmor_node *nodes = graph.nodes;
    const uint32_t *node_ids = csr.node_ids;
    double *values = csr.values;
    int32_t *col_idx = csr.col_idx;
    int32_t *row_ptr = csr.row_ptr;
    for (uint32_t l = 0; l < size; ++l) {
        // Keeps l + 32 inside node_ids: with size 40 the look-ahead runs for l = 0 to 7, and the
        // last one reads node_ids[39].
        if (size - l > 2 * kPrefetchRows) {
            // The record is requested 32 rows ahead so that, 16 rows later, the next line can read
            // its neighbour without waiting for memory.
            __builtin_prefetch(&nodes[node_ids[l + 2 * kPrefetchRows]]);
            const uint32_t far = nodes[node_ids[l + kPrefetchRows]].neighbor[0];
            // This slot is not validated yet. A bad one is skipped here and reported when the loop
            // reaches its row.
            if (far < graph.node_count) prefetch_block_of(members, far);
        }
        const velmor_node &node = nodes[node_ids[l]];
        // Every row has exactly three entries, so row 2 starts at 6. Two moves with the same image
        // keep separate entries with equal columns.
        row_ptr[l] = static_cast<int32_t>(3 * l);
        for (uint32_t m = 0; m < 3; ++m) {
            const uint32_t v = node.neighbor[m];
            // VELMOR_NONE is out of range too: it is never below node_count.
            if (v >= graph.node_count) return VELMOR_ERR_NEIGHBOR;
            const uint32_t col = local_number(members, v);
            if (col == VELMOR_NONE) return VELMOR_ERR_NEIGHBOR;
            values[3 * l + m] = 1.0;
            col_idx[3 * l + m] = static_cast<int32_t>(col);
        }
    }
    row_ptr[size] = static_cast<int32_t>(3 * size);
    return VELMOR_OK;
}

}  // namespace

velmor_status collect_members(const velmor_graph &graph, uint32_t root, uint32_t size,
                              rank_block *members, uint32_t *node_ids) {
    rank_bits_writer writer(members);
    uint32_t k = 0;
    for (uint32_t j = 0; j < graph.node_count; ++j) {
        const bool member = graph.nodes[j].root == root;
        if (member) {
            // Tested before the write, so a surplus member never lands past the end of node_ids.
            if (k == size) return VELMOR_ERR_INCONSISTENT;
            node_ids[k++] = j;
        }
        // Non-members push a 0, which keeps bit j on node j. The rank of a member's bit is then
        // its position in node_ids.
        writer.push_bit(member);
    }
    writer.finish();
    return k == size ? VELMOR_OK : VELMOR_ERR_INCONSISTENT;
}

VELMOR_TARGET_POPCNT velmor_status fill_rows_popcnt(const velmor_graph &graph,
                                                    const rank_block *members,
                                                    const csr_arrays &csr, uint32_t size) {
    return fill_rows_kernel(graph, members, csr, size);
}

velmor_status fill_rows_portable(const velmor_graph &graph, const rank_block *members,
                                 const csr_arrays &csr, uint32_t size) {
    return fill_rows_kernel(graph, members, csr, size);
}

velmor_status fill_rows(const velmor_graph &graph, const rank_block *members, const csr_arrays &csr,
                        uint32_t size) {
    // The processor is asked first because the POPCNT variant may contain an instruction it lacks.
    return has_hardware_popcount() ? fill_rows_popcnt(graph, members, csr, size)
                                   : fill_rows_portable(graph, members, csr, size);
}

}  // namespace velmor::detail
