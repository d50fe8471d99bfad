// velmor_component_csr and velmor_csr_free: the request's checks, the record's blocks and
// their release. The rows themselves are filled in csr_rows.cpp.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "common/heap.hpp"
#include "common/prefault.hpp"
#include "csr_rows.hpp"
#include "rank_bits.hpp"
#include "velmor/component_entry.hpp"
#include "velmor/velmor.h"

namespace velmor::detail {
namespace {

// Every row holds three entries, so 3·size must fit the signed 32-bit indices.
constexpr uint64_t kMaxEntries = 2147483647;

// Accepts root only if it names a whole component of the graph, and returns that component's size
// from the table entry found by binary search.
[[nodiscard]] velmor_status check_request(const velmor_graph &graph, uint32_t root,
                                          uint32_t &size) {
    // The range test must come first because it guards the index into nodes. A node that belongs
    // to a component but is not its smallest index has a different root, so it is refused.
    if (root >= graph.node_count || graph.nodes[root].root != root) return VELMOR_ERR_INVALID;
    if (graph.components == nullptr) return VELMOR_ERR_INVALID;
    const uint32_t k = component_entry_index(graph.components, graph.component_count, root);
    // An index equal to component_count means no entry has this root.
    if (k == graph.component_count) return VELMOR_ERR_INVALID;
    size = graph.components[k].size;
    // The product is widened to 64 bits so it cannot wrap before the comparison. The largest size
    // accepted is 715827882, giving 2147483646 entries; one more node would give 2147483649.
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

    [[nodiscard]] csr_arrays arrays() const {
        return {values.get(), col_idx.get(), row_ptr.get(), node_ids.get()};
    }

    // Moves the four arrays into the record and gives up ownership of all five blocks, which
    // velmor_csr_free then releases. The record must already be allocated, as it is written
    // through unchecked.
    velmor_csr *release() {
        velmor_csr *csr = record.release();
        csr->values = values.release();
        csr->col_idx = col_idx.release();
        csr->row_ptr = row_ptr.release();
        csr->node_ids = node_ids.release();
        return csr;
    }
};

[[nodiscard]] velmor_status export_component(const velmor_graph &graph, uint32_t root,
                                             velmor_csr **out) {
    uint32_t size = 0;
    velmor_status st = check_request(graph, root, size);
    if (st != VELMOR_OK) return st;

    // Until release, this holder owns every block, so each early return below frees whatever was
    // allocated.
    csr_holder csr;
    csr.record = allocate_zeroed<velmor_csr>(1);
    rank_bits members;
    if (!csr.record || !members.allocate_for(graph.node_count)) return VELMOR_ERR_NOMEM;
    // Cannot overflow, as check_request has bounded 3·size.
    const uint32_t nnz = 3 * size;
    csr.record->n = size;
    csr.record->nnz = nnz;
    csr.record->root = root;
    csr.values = allocate<double>(nnz);
    csr.col_idx = allocate<int32_t>(nnz);
    // One more entry than rows, so that row i can span row_ptr[i] to row_ptr[i + 1].
    csr.row_ptr = allocate<int32_t>(static_cast<std::size_t>(size) + 1);
    csr.node_ids = allocate<uint32_t>(size);
    if (!csr.values || !csr.col_idx || !csr.row_ptr || !csr.node_ids) return VELMOR_ERR_NOMEM;
    // Any prefault failure is reported as out of memory, before any row work starts.
    for (const auto &[block, bytes] :
         {std::pair<void *, std::size_t>{csr.values.get(), sizeof(double) * nnz},
          {csr.col_idx.get(), sizeof(int32_t) * nnz},
          {csr.row_ptr.get(), sizeof(int32_t) * (std::size_t{size} + 1)},
          {csr.node_ids.get(), sizeof(uint32_t) * size}})
        if (prefault(block, bytes) != VELMOR_OK) return VELMOR_ERR_NOMEM;

    // Must precede fill_rows, which is handed the same member blocks and node_ids.
    st = collect_members(graph, root, size, members.blocks(), csr.node_ids.get());
    if (st != VELMOR_OK) return st;
    st = fill_rows(graph, members.blocks(), csr.arrays(), size);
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
    // Tested after *out is cleared, so a null graph also leaves the caller with a null result.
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
