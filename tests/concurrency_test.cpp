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
    std::vector<uint32_t> roots;
    std::vector<csr_image> want_csrs;
    for (uint32_t k = 0; k < shared->component_count; ++k) {
        const uint32_t root = shared->components[k].root;
        roots.push_back(root);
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
                    const uint32_t root = roots[k];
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
