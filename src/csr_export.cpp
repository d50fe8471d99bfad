// velmor_component_csr: one component's adjacency matrix in CSR form.
//
// The component's nodes are collected in increasing index order, which numbers them locally.
// Instead of a map from global to local index (4 bytes per graph node, far too big to stay in
// cache) the scratch is a membership bitmap over the graph's nodes with a rank directory
// (rank_bits.hpp, 1.14 bits per graph node): a node's local number is the number of members
// before it. In blocks that hold only members — nearly all of them for the giant component —
// that is a single addition. The far look-ups of the rows (the x-move images) are prefetched a
// few rows ahead. Only the graph is read, so exports from one graph may overlap.
#include <cstdint>

#include "heap.hpp"
#include "popcount.hpp"
#include "prefault.hpp"
#include "rank_bits.hpp"
#include "velmor/velmor.h"

namespace velmor::detail {
namespace {

// Every row holds three entries, so 3·size must fit the signed 32-bit indices.
constexpr uint64_t kMaxEntries = 2147483647;

[[nodiscard]] const velmor_component *entry_for(const velmor_graph &graph, uint32_t root) {
    for (uint32_t k = 0; k < graph.component_count; ++k) {
        if (graph.components[k].root == root) return &graph.components[k];
    }
    return nullptr;
}

[[nodiscard]] velmor_status check_request(const velmor_graph &graph, uint32_t root,
                                          uint32_t &size) {
    if (root >= graph.node_count || graph.nodes[root].root != root) return VELMOR_ERR_INVALID;
    if (graph.components == nullptr) return VELMOR_ERR_INVALID;
    const velmor_component *entry = entry_for(graph, root);
    if (entry == nullptr) return VELMOR_ERR_INVALID;
    size = entry->size;
    if (size == 0 || 3 * static_cast<uint64_t>(size) > kMaxEntries) return VELMOR_ERR_INVALID;
    return VELMOR_OK;
}

// Owns a CSR record and its arrays until it is handed to the caller.
struct csr_holder {
    heap_block<velmor_csr> record;
    heap_block<double> values;
    heap_block<int32_t> col_idx;
    heap_block<int32_t> row_ptr;
    heap_block<uint32_t> node_ids;

    velmor_csr *release() {
        velmor_csr *csr = record.release();
        csr->values = values.release();
        csr->col_idx = col_idx.release();
        csr->row_ptr = row_ptr.release();
        csr->node_ids = node_ids.release();
        return csr;
    }
};

// Marks the component's members in the bitmap and lists them by increasing global index.
[[nodiscard]] velmor_status collect_members(const velmor_graph &graph, uint32_t root, uint32_t size,
                                            rank_block *members, uint32_t *node_ids) {
    rank_bits_writer writer(members);
    uint32_t k = 0;
    for (uint32_t j = 0; j < graph.node_count; ++j) {
        const bool member = graph.nodes[j].root == root;
        if (member) {
            if (k == size) return VELMOR_ERR_INCONSISTENT;
            node_ids[k++] = j;
        }
        writer.push(member ? 1 : 0, 1);
    }
    writer.finish();
    return k == size ? VELMOR_OK : VELMOR_ERR_INCONSISTENT;
}

// How many rows ahead the far neighbours' bitmap blocks are prefetched.
constexpr uint32_t kPrefetchRows = 16;

// The local number of node v, or VELMOR_NONE when v is not a member.
[[gnu::always_inline]] inline uint32_t local_number(const rank_block *members, uint32_t v) {
    const rank_block &b = block_of(members, v);
    const uint32_t r = static_cast<uint32_t>(v % kRankBlockBits);
    if ((b.header & kRankBlockFull) != 0) return block_base(b) + r;
    if (bits_at(b, r, 1) == 0) return VELMOR_NONE;
    return block_base(b) + rank_in_block(b, r);
}

// Row l: the local numbers of the x-, y- and z-move images of node node_ids[l].
[[gnu::always_inline]] inline velmor_status fill_rows_kernel(const velmor_graph &graph,
                                                             const rank_block *members,
                                                             csr_holder &csr, uint32_t size) {
    const velmor_node *nodes = graph.nodes;
    const uint32_t *node_ids = csr.node_ids.get();
    double *values = csr.values.get();
    int32_t *col_idx = csr.col_idx.get();
    int32_t *row_ptr = csr.row_ptr.get();
    for (uint32_t l = 0; l < size; ++l) {
        if (size - l > 2 * kPrefetchRows) {
            __builtin_prefetch(&nodes[node_ids[l + 2 * kPrefetchRows]]);
            const uint32_t far = nodes[node_ids[l + kPrefetchRows]].neighbor[0];
            if (far < graph.node_count) prefetch_block_of(members, far);
        }
        const velmor_node &node = nodes[node_ids[l]];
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

VELMOR_TARGET_POPCNT velmor_status fill_rows_popcnt(const velmor_graph &graph,
                                                    const rank_block *members, csr_holder &csr,
                                                    uint32_t size) {
    return fill_rows_kernel(graph, members, csr, size);
}

velmor_status fill_rows_portable(const velmor_graph &graph, const rank_block *members,
                                 csr_holder &csr, uint32_t size) {
    return fill_rows_kernel(graph, members, csr, size);
}

[[nodiscard]] velmor_status export_component(const velmor_graph &graph, uint32_t root,
                                             velmor_csr **out) {
    uint32_t size = 0;
    velmor_status st = check_request(graph, root, size);
    if (st != VELMOR_OK) return st;

    csr_holder csr;
    csr.record = allocate_zeroed<velmor_csr>(1);
    rank_bits members;
    if (!csr.record || !members.allocate_for(graph.node_count)) return VELMOR_ERR_NOMEM;
    const uint32_t nnz = 3 * size;
    csr.record->n = size;
    csr.record->nnz = nnz;
    csr.record->root = root;
    csr.values = allocate<double>(nnz);
    csr.col_idx = allocate<int32_t>(nnz);
    csr.row_ptr = allocate<int32_t>(static_cast<std::size_t>(size) + 1);
    csr.node_ids = allocate<uint32_t>(size);
    if (!csr.values || !csr.col_idx || !csr.row_ptr || !csr.node_ids) return VELMOR_ERR_NOMEM;
    prefault(csr.values.get(), sizeof(double) * nnz);
    prefault(csr.col_idx.get(), sizeof(int32_t) * nnz);
    prefault(csr.row_ptr.get(), sizeof(int32_t) * (std::size_t{size} + 1));
    prefault(csr.node_ids.get(), sizeof(uint32_t) * size);

    st = collect_members(graph, root, size, members.blocks(), csr.node_ids.get());
    if (st != VELMOR_OK) return st;
    st = has_hardware_popcount() ? fill_rows_popcnt(graph, members.blocks(), csr, size)
                                 : fill_rows_portable(graph, members.blocks(), csr, size);
    if (st != VELMOR_OK) return st;
    *out = csr.release();
    return VELMOR_OK;
}

}  // namespace
}  // namespace velmor::detail

extern "C" velmor_status velmor_component_csr(const velmor_graph *graph, uint32_t root,
                                              velmor_csr **out) {
    if (out == nullptr) return VELMOR_ERR_INVALID;
    *out = nullptr;
    if (graph == nullptr) return VELMOR_ERR_INVALID;
    return velmor::detail::export_component(*graph, root, out);
}

extern "C" void velmor_csr_free(velmor_csr *csr) {
    if (csr == nullptr) return;
    std::free(csr->values);
    std::free(csr->col_idx);
    std::free(csr->row_ptr);
    std::free(csr->node_ids);
    std::free(csr);
}
