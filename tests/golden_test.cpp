// Golden checksums of larger graphs than the brute-force model can afford: the node array, the
// component table and the exports of the largest and the smallest component, each reduced to a
// 64-bit FNV-1a hash. The values were recorded from the straightforward implementation (three
// pair indexes and a 4-byte export map), so any change to how the graph is computed that alters
// a single byte of a result shows up here.
//
// VELMOR_GOLDEN_PRINT=1 in the environment prints the table rows for the current library.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support.hpp"

namespace velmor_test {
namespace {

struct fnv1a {
    uint64_t hash = UINT64_C(14695981039346656037);

    void bytes(const void *data, std::size_t size) {
        const auto *b = static_cast<const unsigned char *>(data);
        for (std::size_t k = 0; k < size; ++k) {
            hash ^= b[k];
            hash *= UINT64_C(1099511628211);
        }
    }
    void u32(uint32_t v) { bytes(&v, sizeof v); }
};

uint64_t hash_nodes(const velmor_graph &g) {
    fnv1a h;
    h.u32(g.node_count);
    h.bytes(g.nodes, sizeof(velmor_node) * g.node_count);
    return h.hash;
}

// (root, size) of every entry in table order; root_node must address node root.
uint64_t hash_components(const velmor_graph &g) {
    fnv1a h;
    h.u32(g.component_count);
    for (uint32_t k = 0; k < g.component_count; ++k) {
        EXPECT_EQ(g.components[k].root_node, g.nodes + g.components[k].root);
        EXPECT_EQ(g.components[k].reserved, 0u);
        h.u32(g.components[k].root);
        h.u32(g.components[k].size);
    }
    return h.hash;
}

uint64_t hash_export(const velmor_graph &g, uint32_t root) {
    velmor_status st = -99;
    csr_ptr m = export_csr(&g, root, &st);
    EXPECT_EQ(st, VELMOR_OK);
    if (!m) return 0;
    fnv1a h;
    h.u32(m->n);
    h.u32(m->nnz);
    h.u32(m->root);
    h.u32(m->padding_);
    h.bytes(m->values, sizeof(double) * m->nnz);
    h.bytes(m->col_idx, sizeof(int32_t) * m->nnz);
    h.bytes(m->row_ptr, sizeof(int32_t) * (m->n + 1));
    h.bytes(m->node_ids, sizeof(uint32_t) * m->n);
    return h.hash;
}

struct golden_case {
    coefficients k;
    int32_t p;
    bool heavy;  // skipped under AddressSanitizer, where it would take too long
    uint32_t node_count;
    uint32_t component_count;
    uint64_t nodes;
    uint64_t components;
    uint64_t largest_export;
    uint64_t smallest_export;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// clang-format off
const golden_case kCases[] = {
    {{0, 0, 0, 0}, 1009, false, 1021109, 2, UINT64_C(0xd36adf279c7c73a0), UINT64_C(0x9d00ecb6ac61c938), UINT64_C(0xea4ab6fd776f8944), UINT64_C(0xc7744b6aa2285825)},
    {{0, 0, 0, 4}, 1009, false, 1018082, 90, UINT64_C(0x091fc64b0609a8a4), UINT64_C(0x49ffda530438e2e0), UINT64_C(0x9b12f7e41ebe1e46), UINT64_C(0x0f492c861c75ced9)},
    {{-5, 7, -11, 13}, 1009, false, 1017073, 1, UINT64_C(0xb595fc74816f41b6), UINT64_C(0x330cd8a98831df0e), UINT64_C(0x72fba07eae44cdd2), UINT64_C(0x72fba07eae44cdd2)},
    {{0, 0, 0, 2}, 1013, false, 1024144, 2, UINT64_C(0x4fc07942464a0e82), UINT64_C(0x0b34d88bd8c06682), UINT64_C(0xb4a4400e7322c3a1), UINT64_C(0x49252b86574b29a5)},
    {{0, 0, 0, 0}, 2003, true, 4006001, 2, UINT64_C(0x576cb1ef274c8858), UINT64_C(0xf2d0069aa8d02ff2), UINT64_C(0x535ff8a883bb79a3), UINT64_C(0xc7744b6aa2285825)},
    {{0, 0, 0, 4}, 2003, true, 4012010, 56, UINT64_C(0x532bc4cf667bfb42), UINT64_C(0x845cfa71222cc21e), UINT64_C(0xc2de2e4c228bbda7), UINT64_C(0x8fa3d3adaa989859)},
    {{3, -1, 2, -7}, 2003, true, 4012010, 1, UINT64_C(0xbc8bc3325921992c), UINT64_C(0x5a85b56dc647062a), UINT64_C(0x2de86f919251cf17), UINT64_C(0x2de86f919251cf17)},
};
// clang-format on

TEST(Golden, ChecksumsOfLargerGraphs) {
    const bool print = std::getenv("VELMOR_GOLDEN_PRINT") != nullptr;
    for (const golden_case &c : kCases) {
        if (c.heavy && kSanitized && !print) continue;
        SCOPED_TRACE("p = " + std::to_string(c.p) + ", a b c d = " + std::to_string(c.k.a) + " " +
                     std::to_string(c.k.b) + " " + std::to_string(c.k.c) + " " +
                     std::to_string(c.k.d));
        velmor_status st = -99;
        graph_ptr g = build(c.k, c.p, &st);
        ASSERT_EQ(st, VELMOR_OK);
        const auto [largest_entry, smallest_entry] = largest_and_smallest(*g);
        const uint32_t largest = g->components[largest_entry].root;
        const uint32_t smallest = g->components[smallest_entry].root;
        const uint64_t nodes = hash_nodes(*g);
        const uint64_t components = hash_components(*g);
        const uint64_t largest_export = hash_export(*g, largest);
        const uint64_t smallest_export = hash_export(*g, smallest);
        if (print) {
            std::printf("    {{%d, %d, %d, %d}, %d, %s, %" PRIu32 ", %" PRIu32
                        ", UINT64_C(0x%016" PRIx64 "), UINT64_C(0x%016" PRIx64
                        "), UINT64_C(0x%016" PRIx64 "), UINT64_C(0x%016" PRIx64 ")},\n",
                        c.k.a, c.k.b, c.k.c, c.k.d, c.p, c.heavy ? "true" : "false", g->node_count,
                        g->component_count, nodes, components, largest_export, smallest_export);
            continue;
        }
        EXPECT_EQ(g->node_count, c.node_count);
        EXPECT_EQ(g->component_count, c.component_count);
        EXPECT_EQ(nodes, c.nodes);
        EXPECT_EQ(components, c.components);
        EXPECT_EQ(largest_export, c.largest_export);
        EXPECT_EQ(smallest_export, c.smallest_export);
    }
}

}  // namespace
}  // namespace velmor_test
