// Both variants of the export's row kernel, the one compiled for POPCNT and the portable one
// (population counts in software), fill exactly the rows that velmor_component_csr hands out,
// on components whose membership bitmap has full blocks (the giant components) and partial
// ones (the small components of d = 4), and both reject a neighbour outside the component.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csr_rows.hpp"
#include "popcount.hpp"
#include "support.hpp"

namespace velmor_test {
namespace {

using velmor::detail::csr_arrays;
using velmor::detail::rank_block;

using kernel = velmor_status (*)(const velmor_graph &, const rank_block *, const csr_arrays &,
                                 uint32_t);

struct rows {
    velmor_status status;
    std::vector<double> values;
    std::vector<int32_t> col_idx;
    std::vector<int32_t> row_ptr;
};

// The rows of the component with root root and size size, filled by fill.
rows fill_with(kernel fill, const velmor_graph &g, uint32_t root, uint32_t size) {
    velmor::detail::rank_bits members;
    EXPECT_TRUE(members.allocate_for(g.node_count));
    std::vector<uint32_t> node_ids(size);
    EXPECT_EQ(velmor::detail::collect_members(g, root, size, members.blocks(), node_ids.data()),
              VELMOR_OK);
    rows r{VELMOR_OK, std::vector<double>(3 * size), std::vector<int32_t>(3 * size),
           std::vector<int32_t>(size + 1)};
    r.status = fill(
        g, members.blocks(),
        csr_arrays{r.values.data(), r.col_idx.data(), r.row_ptr.data(), node_ids.data()}, size);
    return r;
}

std::vector<std::pair<std::string, kernel>> kernels() {
    std::vector<std::pair<std::string, kernel>> all = {
        {"portable", velmor::detail::fill_rows_portable}};
    if (velmor::detail::has_hardware_popcount())
        all.emplace_back("popcnt", velmor::detail::fill_rows_popcnt);
    return all;
}

TEST(CsrRows, BothKernelsFillTheExportedRows) {
    const struct {
        coefficients k;
        int32_t p;
    } cases[] = {{{0, 0, 0, 0}, 2}, {{0, 0, 0, 4}, 31}, {{0, 0, 0, 0}, 211}, {{0, 0, 0, 4}, 401}};
    for (const auto &c : cases) {
        SCOPED_TRACE("p = " + std::to_string(c.p) + ", d = " + std::to_string(c.k.d));
        graph_ptr g = build(c.k, c.p);
        ASSERT_TRUE(g);
        for (uint32_t e = 0; e < g->component_count; ++e) {
            const velmor_component &entry = g->components[e];
            csr_ptr want = export_csr(g.get(), entry.root);
            ASSERT_TRUE(want);
            for (const auto &[name, fill] : kernels()) {
                SCOPED_TRACE(name + ", root " + std::to_string(entry.root));
                const rows got = fill_with(fill, *g, entry.root, entry.size);
                ASSERT_EQ(got.status, VELMOR_OK);
                ASSERT_EQ(got.values, std::vector<double>(want->values, want->values + want->nnz));
                ASSERT_EQ(got.col_idx,
                          std::vector<int32_t>(want->col_idx, want->col_idx + want->nnz));
                ASSERT_EQ(got.row_ptr,
                          std::vector<int32_t>(want->row_ptr, want->row_ptr + want->n + 1));
            }
        }
    }
}

TEST(CsrRows, BothKernelsRejectANeighbourOutsideTheComponent) {
    graph_ptr g = build({0, 0, 0, 0}, 5);
    ASSERT_TRUE(g);
    std::vector<velmor_node> nodes(g->nodes, g->nodes + g->node_count);
    nodes[7].neighbor[0] = 0;  // node 0 is a component of its own
    velmor_graph damaged = *g;
    damaged.nodes = nodes.data();
    for (const auto &[name, fill] : kernels()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fill_with(fill, damaged, 1, 40).status, VELMOR_ERR_NEIGHBOR);
    }
}

}  // namespace
}  // namespace velmor_test
