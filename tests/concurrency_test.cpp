// Concurrency: eight threads build different graphs while eight more read one shared graph and
// export the CSR matrices of its components. Every result must equal the one computed on a
// single thread beforehand. Run under ThreadSanitizer, this also shows the calls race on nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

namespace velmor_test {
namespace {

constexpr int kBuilders = 8;
constexpr int kReaders = 8;
constexpr int kRounds = 3;

// A graph's readable contents, with root_node turned into an index.
struct graph_image {
    int32_t a, b, c, d, p;
    uint32_t node_count, component_count;
    std::vector<unsigned char> nodes;
    std::vector<std::pair<uint32_t, uint32_t>> components;
    std::vector<std::ptrdiff_t> root_offsets;
    bool operator==(const graph_image &) const = default;
};

graph_image image_of(const velmor_graph *g) {
    const velmor_node *nodes = velmor_nodes(g);
    const auto *bytes = reinterpret_cast<const unsigned char *>(nodes);
    graph_image img{g->a,
                    g->b,
                    g->c,
                    g->d,
                    g->p,
                    velmor_node_count(g),
                    velmor_component_count(g),
                    {bytes, bytes + sizeof(velmor_node) * velmor_node_count(g)},
                    {},
                    {}};
    const velmor_component *table = velmor_components(g);
    for (uint32_t k = 0; k < velmor_component_count(g); ++k) {
        img.components.emplace_back(table[k].root, table[k].size);
        img.root_offsets.push_back(table[k].root_node - nodes);
    }
    return img;
}

struct csr_image {
    uint32_t n, nnz, root;
    std::vector<double> values;
    std::vector<int32_t> col_idx, row_ptr;
    std::vector<uint32_t> node_ids;
    bool operator==(const csr_image &) const = default;
};

csr_image image_of(const velmor_csr *m) {
    return {m->n,
            m->nnz,
            m->root,
            {m->values, m->values + m->nnz},
            {m->col_idx, m->col_idx + m->nnz},
            {m->row_ptr, m->row_ptr + m->n + 1},
            {m->node_ids, m->node_ids + m->n}};
}

struct build_case {
    coefficients k;
    int32_t p;
};

// One surface per builder thread, all different.
const build_case kBuilds[kBuilders] = {
    {{0, 0, 0, 0}, 101},  {{0, 0, 0, 4}, 103}, {{1, -2, 3, -4}, 107},        {{5, 5, 5, 5}, 109},
    {{-1, 0, 7, 2}, 113}, {{0, 0, 0, 4}, 127}, {{INT32_MIN, 9, -9, 1}, 131}, {{2, 3, 5, 7}, 137},
};

TEST(Concurrency, BuildersAndReadersMatchSingleThreadedResults) {
    // Single-threaded references first.
    std::vector<graph_image> want_builds;
    for (const build_case &c : kBuilds) {
        graph_ptr g = build(c.k, c.p);
        ASSERT_TRUE(g);
        want_builds.push_back(image_of(g.get()));
    }
    graph_ptr shared = build({0, 0, 0, 4}, 139);
    ASSERT_TRUE(shared);
    const graph_image want_shared = image_of(shared.get());
    std::vector<csr_image> want_csrs;
    for (const auto &[root, size] : want_shared.components) {
        csr_ptr m = export_csr(shared.get(), root);
        ASSERT_TRUE(m);
        want_csrs.push_back(image_of(m.get()));
    }
    ASSERT_GE(want_csrs.size(), 8u);

    std::atomic<int> mismatches{0};
    std::latch start(kBuilders + kReaders);
    std::vector<std::thread> threads;
    for (int t = 0; t < kBuilders; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            const build_case &c = kBuilds[t];
            for (int round = 0; round < kRounds; ++round) {
                velmor_graph *g = nullptr;
                if (velmor_build(c.k.a, c.k.b, c.k.c, c.k.d, c.p, &g) != VELMOR_OK ||
                    !(image_of(g) == want_builds[t])) {
                    ++mismatches;
                }
                velmor_free(g);
            }
        });
    }
    for (int t = 0; t < kReaders; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            const std::size_t count = want_csrs.size();
            for (int round = 0; round < kRounds; ++round) {
                // Each reader walks the components from its own starting point, so different
                // threads export different components at the same moment as well as the same.
                for (std::size_t i = 0; i < count; ++i) {
                    const std::size_t k =
                        (i + static_cast<std::size_t>(t) * count / kReaders) % count;
                    velmor_csr *m = nullptr;
                    const uint32_t root = want_shared.components[k].first;
                    if (velmor_component_csr(shared.get(), root, &m) != VELMOR_OK ||
                        !(image_of(m) == want_csrs[k])) {
                        ++mismatches;
                    }
                    velmor_csr_free(m);
                }
                if (!(image_of(shared.get()) == want_shared)) ++mismatches;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_TRUE(image_of(shared.get()) == want_shared);
}

}  // namespace
}  // namespace velmor_test
