// velmor_component_csr: one component's adjacency matrix in CSR form.
//
// The component's nodes are collected in increasing index order, which numbers them locally;
// a scratch map from global to local index then turns each node's three move images into the
// row's three column indices. Only the graph is read, so exports from one graph may overlap.
#include <cstdint>

#include "heap.hpp"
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

// Numbers the component's nodes by increasing global index into node_ids and map.
[[nodiscard]] velmor_status collect_members(const velmor_graph &graph, uint32_t root, uint32_t size,
                                            uint32_t *map, uint32_t *node_ids) {
    uint32_t k = 0;
    for (uint32_t j = 0; j < graph.node_count; ++j) {
        map[j] = VELMOR_NONE;
        if (graph.nodes[j].root != root) continue;
        if (k == size) return VELMOR_ERR_INCONSISTENT;
        map[j] = k;
        node_ids[k++] = j;
    }
    return k == size ? VELMOR_OK : VELMOR_ERR_INCONSISTENT;
}

// Row l: the local numbers of the x-, y- and z-move images of node node_ids[l].
[[nodiscard]] velmor_status fill_rows(const velmor_graph &graph, const uint32_t *map,
                                      csr_holder &csr, uint32_t size) {
    const uint32_t *node_ids = csr.node_ids.get();
    double *values = csr.values.get();
    int32_t *col_idx = csr.col_idx.get();
    int32_t *row_ptr = csr.row_ptr.get();
    for (uint32_t l = 0; l < size; ++l) {
        const velmor_node &node = graph.nodes[node_ids[l]];
        row_ptr[l] = static_cast<int32_t>(3 * l);
        for (uint32_t m = 0; m < 3; ++m) {
            const uint32_t v = node.neighbor[m];
            if (v == VELMOR_NONE || v >= graph.node_count || map[v] == VELMOR_NONE) {
                return VELMOR_ERR_NEIGHBOR;
            }
            values[3 * l + m] = 1.0;
            col_idx[3 * l + m] = static_cast<int32_t>(map[v]);
        }
    }
    row_ptr[size] = static_cast<int32_t>(3 * size);
    return VELMOR_OK;
}

[[nodiscard]] velmor_status export_component(const velmor_graph &graph, uint32_t root,
                                             velmor_csr **out) {
    uint32_t size = 0;
    velmor_status st = check_request(graph, root, size);
    if (st != VELMOR_OK) return st;

    csr_holder csr;
    csr.record = allocate_zeroed<velmor_csr>(1);
    heap_block<uint32_t> map = allocate<uint32_t>(graph.node_count);
    if (!csr.record || !map) return VELMOR_ERR_NOMEM;
    const uint32_t nnz = 3 * size;
    csr.record->n = size;
    csr.record->nnz = nnz;
    csr.record->root = root;
    csr.values = allocate<double>(nnz);
    csr.col_idx = allocate<int32_t>(nnz);
    csr.row_ptr = allocate<int32_t>(static_cast<std::size_t>(size) + 1);
    csr.node_ids = allocate<uint32_t>(size);
    if (!csr.values || !csr.col_idx || !csr.row_ptr || !csr.node_ids) return VELMOR_ERR_NOMEM;

    st = collect_members(graph, root, size, map.get(), csr.node_ids.get());
    if (st != VELMOR_OK) return st;
    st = fill_rows(graph, map.get(), csr, size);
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
