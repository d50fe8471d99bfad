// The peak-memory estimates that every wrapper plans with (velmor_census_build_peak_bytes and
// velmor_census_export_peak_bytes, from the sizes of velmor/memory.hpp) against the heap's
// measured high-water mark:
// the interposed allocator (counting_allocator.cpp) records the most bytes outstanding during a
// build and an export. The primes include some where the x-move tables reach their cap of 2^19
// entries (from about p = 5800) and some where they stay below it.
#include <gtest/gtest.h>

#include <string>

#include "counting_allocator.hpp"
#include "support.hpp"
#include "velmor/census.h"
#include "velmor/memory.hpp"

namespace velmor_test {
namespace {

// The heap's high-water mark during call, above what was outstanding before it.
template <class Call>
int64_t measured_peak(Call call) {
    const int64_t before = heap::outstanding().bytes;
    heap::reset_peak();
    call();
    return heap::peak_bytes() - before;
}

struct estimate_case {
    coefficients k;
    int32_t p;
    bool table_cap_binds;
};

const estimate_case kCases[] = {
    {{0, 0, 0, 0}, 2, false},    {{1, 2, 3, 4}, 3, false},      {{0, 0, 0, 4}, 101, false},
    {{0, 0, 0, 4}, 1009, false}, {{-3, 5, 7, -2}, 2003, false}, {{0, 0, 0, 0}, 5801, true},
    {{0, 0, 0, 4}, 7001, true},
};

std::string name_of(const estimate_case &c) {
    return "p = " + std::to_string(c.p) + ", d = " + std::to_string(c.k.d);
}

bool table_cap_binds(int32_t p) {
    const auto up = static_cast<uint32_t>(p);
    const auto most_nodes = static_cast<uint32_t>(velmor::detail::max_solutions(up));
    return velmor::detail::x_move_block_entries(up, most_nodes) ==
           velmor::detail::x_move_block_max_entries;
}

// Each surface is built and then exported, its largest and its smallest component, with the
// heap's high-water mark measured around each call.
TEST(MemoryEstimate, CoversTheMeasuredHighWaterMark) {
    for (const estimate_case &c : kCases) {
        SCOPED_TRACE(name_of(c));
        ASSERT_EQ(table_cap_binds(c.p), c.table_cap_binds);
        graph_ptr g;
        const int64_t build_peak = measured_peak([&] { g = build(c.k, c.p); });
        ASSERT_TRUE(g);
        const auto build_estimate = static_cast<int64_t>(velmor_census_build_peak_bytes(c.p));
        EXPECT_LE(build_peak, build_estimate);
        // An estimate, not a blanket: within 3 % of the graph above the measured peak.
        if (c.p >= 1009) {
            const auto graph_bytes = static_cast<int64_t>(32 * uint64_t{g->node_count});
            EXPECT_LT(build_estimate - build_peak, 3 * graph_bytes / 100) << "peak " << build_peak;
        }

        const auto [largest, smallest] = largest_and_smallest(*g);
        for (const uint32_t k : {largest, smallest}) {
            const velmor_component &entry = g->components[k];
            SCOPED_TRACE("export of root " + std::to_string(entry.root));
            csr_ptr m;
            const int64_t peak = measured_peak([&] { m = export_csr(g.get(), entry.root); });
            ASSERT_TRUE(m);
            const auto estimate =
                static_cast<int64_t>(velmor_census_export_peak_bytes(entry.size, g->node_count));
            EXPECT_LE(peak, estimate);
            EXPECT_LE(estimate - peak, static_cast<int64_t>(velmor::detail::heap_overhead_bytes))
                << "peak " << peak;
        }
    }
    EXPECT_EQ(velmor_census_build_peak_bytes(0), 0u);
    EXPECT_EQ(velmor_census_build_peak_bytes(-5), 0u);
}

}  // namespace
}  // namespace velmor_test
