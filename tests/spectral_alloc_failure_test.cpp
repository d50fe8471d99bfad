// Every allocation failure inside libvelmor_spectral, one at a time: the k-th allocation request
// of a call fails, for k = 1, 2, ... until a call completes undisturbed. A disturbed call must
// report VELMOR_ERR_NOMEM with nothing left allocated, or — where it survives by design, as when
// a worker thread cannot be started — succeed with exactly the undisturbed result.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "counting_allocator.hpp"
#include "support.hpp"
#include "velmor/spectral.h"

namespace velmor_test {
namespace {

constexpr uint64_t kMaxRequests = 10000;

// The values a call produces, compared bit for bit.
struct outcome {
    velmor_status status;
    std::vector<double> values;
    bool operator==(const outcome &) const = default;
};

// run() makes the library call into buffers prepared beforehand (the test itself must not
// allocate while the allocator is armed) and returns its status; image(status) reads them.
template <class Run, class Image>
void fail_each_allocation(Run run, Image image) {
    const outcome want = image(run());
    ASSERT_EQ(want.status, VELMOR_OK);
    uint64_t nomem = 0;
    for (uint64_t k = 1; k <= kMaxRequests; ++k) {
        const heap::usage before = heap::outstanding();
        heap::arm(k);
        const velmor_status status = run();
        const heap::armed_report report = heap::disarm();
        const heap::usage after = heap::outstanding();
        const outcome got = image(status);
        SCOPED_TRACE("failing allocation request " + std::to_string(k));
        EXPECT_EQ(after, before) << "blocks left allocated";
        if (!report.injected) {
            EXPECT_EQ(got, want) << "the undisturbed result differs";
            EXPECT_GE(nomem, 3u) << "too few requests were fatal: the interposer saw nothing";
            return;
        }
        if (got.status == VELMOR_ERR_NOMEM) {
            ++nomem;
            continue;
        }
        EXPECT_EQ(got, want) << "a failed allocation gave neither the result nor NOMEM";
    }
    ADD_FAILURE() << "no undisturbed run within " << kMaxRequests << " allocation requests";
}

struct spectral_case {
    coefficients k;
    int32_t p;
    int32_t threads;
    uint32_t basis_mib;  // a kept basis takes a block a step: keep it to the small cases
};

const spectral_case kCases[] = {
    {{0, 0, 0, 0}, 5, 1, VELMOR_BASIS_AUTO},
    {{0, 0, 0, 1}, 11, 1, VELMOR_BASIS_AUTO},  // two-node components
    {{0, 0, 0, 4}, 31, 1, 0},
    {{0, 0, 0, 0}, 211, 4, 0},  // a team of four threads (44 520 nodes, 11 blocks of rows)
    {{0, 0, 0, 0}, 23, 2, VELMOR_BASIS_AUTO},
};

TEST(SpectralAllocationFailure, EveryRequestInsideExtremes) {
    for (const spectral_case &c : kCases) {
        graph_ptr g = build(c.k, c.p);
        for (uint32_t e = 0; e < g->component_count; ++e) {
            const velmor_component entry = g->components[e];
            if (entry.size < 2) continue;
            SCOPED_TRACE("p = " + std::to_string(c.p) + ", root " + std::to_string(entry.root));
            std::vector<double> vector(entry.size);
            velmor_extremes out{};
            velmor_extremes_options o;
            velmor_spectral_extremes_defaults(&o);
            o.threads = c.threads;
            o.basis_mib = c.basis_mib;
            o.lambda2_vector = vector.data();
            fail_each_allocation(
                [&] { return velmor_spectral_extremes(g.get(), entry.root, &o, &out); },
                [&](velmor_status st) {
                    outcome result{
                        st, {out.lambda2, out.lambda2_bound, out.lambda_min, out.lambda_min_bound}};
                    if (st == VELMOR_OK)
                        result.values.insert(result.values.end(), vector.begin(), vector.end());
                    return result;
                });
        }
    }
}

// Through the symmetries, the search for repeats included: the Cayley cubic d = 4 repeats λ₂
// and λ_min inside its blocks, and a surface without symmetries searches over its rows.
TEST(SpectralAllocationFailure, EveryRequestInsideSymmetricExtremes) {
    const struct {
        coefficients k;
        int32_t p;
        uint32_t root;
        int32_t threads;
    } cases[] = {{{0, 0, 0, 4}, 29, 3, 1}, {{0, 0, 0, 4}, 13, 27, 2}, {{1, 2, 3, 4}, 13, 0, 1}};
    for (const auto &c : cases) {
        graph_ptr g = build(c.k, c.p);
        SCOPED_TRACE("p = " + std::to_string(c.p) + ", root " + std::to_string(c.root));
        velmor_symmetric_extremes out{};
        velmor_extremes_options o;
        velmor_spectral_extremes_defaults(&o);
        o.threads = c.threads;
        o.basis_mib = 0;
        fail_each_allocation(
            [&] { return velmor_spectral_symmetric_extremes(g.get(), c.root, &o, &out); },
            [&](velmor_status st) {
                const velmor_extremes &e = out.extremes;
                outcome result{st, {e.lambda2, e.lambda2_bound, e.lambda_min, e.lambda_min_bound}};
                if (st == VELMOR_OK) {
                    result.values.push_back(out.lambda2_multiplicity);
                    result.values.push_back(out.lambda_min_multiplicity);
                    for (uint32_t b = 0; b < out.block_count; ++b)
                        result.values.push_back(out.blocks[b].flags);
                }
                return result;
            });
    }
}

TEST(SpectralAllocationFailure, EveryRequestInsideDensity) {
    for (const spectral_case &c : kCases) {
        graph_ptr g = build(c.k, c.p);
        const uint32_t root = g->components[g->component_count - 1].root;
        SCOPED_TRACE("p = " + std::to_string(c.p) + ", root " + std::to_string(root));
        const std::vector<double> grid = {-2.0, 0.0, 1.5};
        velmor_density_options o;
        velmor_spectral_density_defaults(&o);
        o.moments = 40;
        o.probes = 11;
        o.threads = c.threads;
        std::vector<double> moments(o.moments), density(grid.size());
        fail_each_allocation(
            [&] {
                return velmor_spectral_density(g.get(), root, &o, moments.data(), grid.data(), 3,
                                               density.data(), nullptr);
            },
            [&](velmor_status st) {
                outcome result{st, {}};
                if (st == VELMOR_OK) {
                    result.values = moments;
                    result.values.insert(result.values.end(), density.begin(), density.end());
                }
                return result;
            });
    }
}

// Calls rejected by their arguments, and one-node components, allocate nothing.
TEST(SpectralAllocationFailure, RejectedCallsAllocateNothing) {
    graph_ptr g = build({0, 0, 0, 0}, 5);
    velmor_extremes_options o;
    velmor_spectral_extremes_defaults(&o);
    velmor_extremes out{};
    const struct {
        uint32_t root;
        int32_t threads;
        double tol;
    } cases[] = {{2, 1, 1e-10}, {41, 1, 1e-10}, {1, -1, 1e-10}, {1, 1, 0.0}, {0, 1, 1e-10}};
    for (const auto &c : cases) {
        o.threads = c.threads;
        o.tol = c.tol;
        heap::arm(1);
        const velmor_status st = velmor_spectral_extremes(g.get(), c.root, &o, &out);
        const heap::armed_report report = heap::disarm();
        EXPECT_NE(st, VELMOR_OK);
        EXPECT_EQ(report.allocations, 0u) << "root " << c.root;
    }
    velmor_density_options d;
    velmor_spectral_density_defaults(&d);
    d.probes = 0;
    heap::arm(1);
    EXPECT_EQ(velmor_spectral_density(g.get(), 1, &d, nullptr, nullptr, 0, nullptr, nullptr),
              VELMOR_ERR_INVALID);
    EXPECT_EQ(heap::disarm().allocations, 0u);
}

}  // namespace
}  // namespace velmor_test
