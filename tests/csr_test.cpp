// velmor_component_csr and velmor_csr_free: the worked example, every failure, and the
// structure of every component's matrix on a table of surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "support.hpp"

namespace velmor_test {
namespace {

// Tests the C export of one component's matrix and its release. It goes from a graph small enough
// to check by hand, through bad arguments and deliberately damaged graphs, to structural checks on
// every component of many surfaces, and ends by showing that a matrix does not depend on its
// graph. The tests share the build and export_csr helpers, whose handles must stay alive while the
// raw arrays are read; ints copies such an array into a vector so that it can be compared.
std::vector<int32_t> ints(const int32_t *p, std::size_t n) {
    return {p, p + n};
}

TEST(CsrExport, WorkedExampleModulusTwo) {
    graph_ptr g = build({0, 0, 0, 0}, 2);
    ASSERT_TRUE(g);

    // Starts at a made-up value, so a status that is never written does not pass for success.
    velmor_status st = -99;
    csr_ptr single = export_csr(g.get(), 0, &st);
    ASSERT_EQ(st, VELMOR_OK);
    EXPECT_EQ(single->n, 1u);
    EXPECT_EQ(single->nnz, 3u);
    EXPECT_EQ(single->root, 0u);
    EXPECT_EQ(single->padding_, 0u);
    EXPECT_EQ(single->node_ids[0], 0u);
    // A one-node component has only itself as neighbour, in all three slots, so column 0 appears
    // three times and is not merged into a single entry.
    EXPECT_EQ(ints(single->col_idx, 3), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(ints(single->row_ptr, 2), (std::vector<int32_t>{0, 3}));

    csr_ptr four = export_csr(g.get(), 1, &st);
    ASSERT_EQ(st, VELMOR_OK);
    EXPECT_EQ(four->n, 4u);
    EXPECT_EQ(four->nnz, 12u);
    EXPECT_EQ(four->root, 1u);
    EXPECT_EQ(four->padding_, 0u);
    EXPECT_EQ(std::vector<uint32_t>(four->node_ids, four->node_ids + 4),
              (std::vector<uint32_t>{1, 2, 3, 4}));
    // Columns are positions in node_ids. Row 1 is 1, 3, 1: node 2 lists itself, node 4 and itself
    // again, in slot order and with the repeat kept.
    EXPECT_EQ(ints(four->col_idx, 12), (std::vector<int32_t>{3, 0, 0, 1, 3, 1, 2, 2, 3, 0, 1, 2}));
    EXPECT_EQ(ints(four->row_ptr, 5), (std::vector<int32_t>{0, 3, 6, 9, 12}));
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(four->values[k], 1.0);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(single->values[k], 1.0);
}

TEST(CsrExport, InvalidRequests) {
    graph_ptr g = build({0, 0, 0, 0}, 2);
    ASSERT_TRUE(g);
    const struct {
        const char *what;
        const velmor_graph *graph;
        uint32_t root;
    } cases[] = {
        {"not a root", g.get(), 2},
        {"root = node_count", g.get(), 5},
        {"root far out of range", g.get(), VELMOR_NONE},
        {"graph null", nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        velmor_csr sentinel{};
        // Starts non-null, so finding null afterwards proves that a failed call clears it.
        velmor_csr *out = &sentinel;
        EXPECT_EQ(velmor_component_csr(c.graph, c.root, &out), VELMOR_ERR_INVALID);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(velmor_component_csr(g.get(), 1, nullptr), VELMOR_ERR_INVALID);
    velmor_csr_free(nullptr);
}

// A writable copy of a graph's record and arrays, to be damaged in ways a real build cannot
// produce. The copy's component table points into the copied node array.
struct damaged_copy {
    std::vector<velmor_node> nodes;
    std::vector<velmor_component> components;
    velmor_graph record;

    // Copying the record copies g's array pointers too, so until the body redirects them it still
    // refers to the original arrays. After that it points into this object's own vectors, which
    // must not be resized.
    explicit damaged_copy(const velmor_graph &g)
        : nodes(g.nodes, g.nodes + g.node_count),
          components(g.components, g.components + g.component_count),
          record(g) {
        for (velmor_component &c : components)
            c.root_node = &nodes[c.root];
        record.nodes = nodes.data();
        record.components = components.data();
    }

    // Exports from the copied record and checks the out pointer against the status: a matrix on
    // success, freed here, and null on any failure, even though it started non-null.
    velmor_status export_root(uint32_t root) {
        velmor_csr sentinel{};
        velmor_csr *out = &sentinel;
        const velmor_status st = velmor_component_csr(&record, root, &out);
        if (st == VELMOR_OK) {
            EXPECT_NE(out, nullptr);
            velmor_csr_free(out);
        } else {
            EXPECT_EQ(out, nullptr);
        }
        return st;
    }
};

// The guards that only a damaged graph can reach, each on its own copy of p = 5's graph
// (root 0 alone, root 1 with the other 40 nodes).
TEST(CsrExport, DamagedGraphs) {
    graph_ptr g = build({0, 0, 0, 0}, 5);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->component_count, 2u);
    // Node indices run to 40, so neighbour 41 is the first out of range, and sizes 39 and 41 miss
    // the true 40 by one each way. 3 * 715827883 is 2147483649, two more than INT32_MAX. Moving
    // node 40 under root 0 gives that component two members where its entry says one.
    const struct {
        const char *what;
        void (*damage)(damaged_copy &);
        uint32_t root;
        velmor_status want;
    } cases[] = {
        {"undamaged", [](damaged_copy &) {}, 1, VELMOR_OK},
        {"no component table", [](damaged_copy &c) { c.record.components = nullptr; }, 1,
         VELMOR_ERR_INVALID},
        {"no entry for the root", [](damaged_copy &c) { c.record.component_count = 1; }, 1,
         VELMOR_ERR_INVALID},
        {"size 0", [](damaged_copy &c) { c.components[1].size = 0; }, 1, VELMOR_ERR_INVALID},
        {"3 * size beyond int32", [](damaged_copy &c) { c.components[1].size = 715827883; }, 1,
         VELMOR_ERR_INVALID},
        {"neighbour missing", [](damaged_copy &c) { c.nodes[7].neighbor[1] = VELMOR_NONE; }, 1,
         VELMOR_ERR_NEIGHBOR},
        {"neighbour out of range", [](damaged_copy &c) { c.nodes[7].neighbor[2] = 41; }, 1,
         VELMOR_ERR_NEIGHBOR},
        {"neighbour outside the component", [](damaged_copy &c) { c.nodes[7].neighbor[0] = 0; }, 1,
         VELMOR_ERR_NEIGHBOR},
        {"size too large", [](damaged_copy &c) { c.components[1].size = 41; }, 1,
         VELMOR_ERR_INCONSISTENT},
        {"size too small", [](damaged_copy &c) { c.components[1].size = 39; }, 1,
         VELMOR_ERR_INCONSISTENT},
        {"a member's root changed", [](damaged_copy &c) { c.nodes[40].root = 0; }, 0,
         VELMOR_ERR_INCONSISTENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy per row keeps one row's damage from reaching the next; the undamaged row
        // shows that copying alone breaks nothing.
        damaged_copy copy(*g);
        c.damage(copy);
        EXPECT_EQ(copy.export_root(c.root), c.want);
    }
}

struct surface_case {
    coefficients k;
    int32_t p;
};

// Every component's matrix: three unit entries per row, columns in range, symmetric with
// multiplicities, node_ids ascending from the root, and agreeing with the neighbour slots.
TEST(CsrExport, EveryComponentOfManySurfaces) {
    const surface_case cases[] = {
        {{0, 0, 0, 0}, 2},     {{1, 1, 1, 1}, 2},   {{0, 0, 0, 0}, 3},   {{0, 0, 0, 4}, 3},
        {{0, 0, 0, 0}, 5},     {{0, 0, 0, 4}, 31},  {{0, 0, 0, 4}, 97},  {{0, 0, 0, 0}, 101},
        {{1, -2, 3, -4}, 113}, {{0, 0, 0, 2}, 127}, {{0, 0, 0, 4}, 211}, {{5, 7, -11, 13}, 251},
        {{0, 0, 0, 4}, 307},
    };
    for (const surface_case &c : cases) {
        SCOPED_TRACE("p = " + std::to_string(c.p) + ", d = " + std::to_string(c.k.d));
        graph_ptr g = build(c.k, c.p);
        ASSERT_TRUE(g);
        for (uint32_t e = 0; e < g->component_count; ++e) {
            const velmor_component &entry = g->components[e];
            velmor_status st = -99;
            csr_ptr m = export_csr(g.get(), entry.root, &st);
            ASSERT_EQ(st, VELMOR_OK);
            ASSERT_EQ(m->n, entry.size);
            ASSERT_EQ(m->nnz, 3 * entry.size);
            ASSERT_EQ(m->root, entry.root);
            ASSERT_EQ(m->node_ids[0], entry.root);
            // Counts how often each (row, column) pair occurs, because a node can list the same
            // neighbour more than once.
            std::map<std::pair<int32_t, int32_t>, int> count;
            for (uint32_t l = 0; l < m->n; ++l) {
                if (l > 0) {
                    ASSERT_LT(m->node_ids[l - 1], m->node_ids[l]);
                }
                ASSERT_EQ(g->nodes[m->node_ids[l]].root, entry.root);
                ASSERT_EQ(m->row_ptr[l], static_cast<int32_t>(3 * l));
                double row_sum = 0;
                for (uint32_t k = 0; k < 3; ++k) {
                    const int32_t col = m->col_idx[3 * l + k];
                    ASSERT_GE(col, 0);
                    ASSERT_LT(col, static_cast<int32_t>(m->n));
                    // col was bounds-checked just above, so it can index node_ids. Entry k of row
                    // l must lead back to neighbour slot k, which also fixes the order within a
                    // row.
                    ASSERT_EQ(m->node_ids[col], g->nodes[m->node_ids[l]].neighbor[k]);
                    row_sum += m->values[3 * l + k];
                    ++count[{static_cast<int32_t>(l), col}];
                }
                ASSERT_EQ(row_sum, 3.0);
            }
            ASSERT_EQ(m->row_ptr[m->n], static_cast<int32_t>(m->nnz));
            // Symmetry has to hold for the counts too. In the first graph's larger component, (0,
            // 3) and (3, 0) each occur once, while (0, 0) occurs twice and is its own mirror.
            for (const auto &[ij, times] : count) {
                const auto it = count.find({ij.second, ij.first});
                ASSERT_TRUE(it != count.end() && it->second == times)
                    << "entry (" << ij.first << ", " << ij.second << ") not mirrored";
            }
        }
    }
}

TEST(CsrExport, OutlivesItsGraph) {
    graph_ptr g = build({0, 0, 0, 4}, 31);
    ASSERT_TRUE(g);
    const uint32_t root = g->components[g->component_count - 1].root;
    csr_ptr m = export_csr(g.get(), root);
    ASSERT_TRUE(m);
    // Copies the scalars and the array addresses; the arrays are saved separately below, since
    // unchanged addresses alone would not show that their contents survived.
    const velmor_csr before = *m;
    const std::vector<double> values(m->values, m->values + m->nnz);
    const std::vector<int32_t> cols(m->col_idx, m->col_idx + m->nnz);
    const std::vector<int32_t> rows(m->row_ptr, m->row_ptr + m->n + 1);
    const std::vector<uint32_t> ids(m->node_ids, m->node_ids + m->n);
    g.reset();
    EXPECT_EQ(std::memcmp(&before, m.get(), sizeof before), 0);
    EXPECT_EQ(std::vector<double>(m->values, m->values + m->nnz), values);
    EXPECT_EQ(std::vector<int32_t>(m->col_idx, m->col_idx + m->nnz), cols);
    EXPECT_EQ(std::vector<int32_t>(m->row_ptr, m->row_ptr + m->n + 1), rows);
    EXPECT_EQ(std::vector<uint32_t>(m->node_ids, m->node_ids + m->n), ids);
}

}  // namespace
}  // namespace velmor_test
