// The two forms of libvelmor_spectral's operator, through its internal interface: Lanczos over the
// binned rows gives the gathered rows' results bit for bit whatever team the bins are laid out
// for, and rows without the structure the binned form rests on are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "binned_rows.hpp"
#include "component_rows.hpp"
#include "lanczos.hpp"
#include "support.hpp"
#include "thread_team.hpp"
#include "velmor/spectral_memory.hpp"

namespace velmor_test {
namespace {

using namespace velmor::spectral::detail;

struct lanczos_run {
    velmor_status status = VELMOR_OK;
    velmor_extremes out{};
    std::vector<double> y2, ymin;
};

constexpr uint32_t kSteps = 64;

// Lanczos on op, keeping at most kept_vectors vectors of the first pass. The default bound is one
// few components reach in kSteps steps: both passes of every run take the same steps.
template <class Operator>
lanczos_run run_lanczos(Operator &op, thread_team &team, uint64_t kept_vectors = 0,
                        double tol = 1e-14, uint32_t max_steps = kSteps) {
    lanczos_run run;
    run.y2.resize(op.rows());
    run.ymin.resize(op.rows());
    heap_meter meter;
    const extremes_request request{tol,
                                   VELMOR_WANT_BOTH,
                                   max_steps,
                                   1,
                                   run.y2.data(),
                                   run.ymin.data(),
                                   progress_writer(),
                                   kept_vectors * velmor::spectral::kept_vector_bytes(op.rows())};
    run.status = lanczos_extremes(op, request, team, meter, run.out);
    return run;
}

// The largest component of x² + y² + z² = xyz mod p, its rows copied in the gathered form.
struct giant_rows {
    graph_ptr graph;
    velmor_component entry{};
    component_rows rows;
};

[[nodiscard]] testing::AssertionResult copy_giant(int32_t p, heap_meter &meter, giant_rows &out) {
    out.graph = build({0, 0, 0, 0}, p);
    if (out.graph == nullptr) return testing::AssertionFailure() << "no graph for p = " << p;
    out.entry = out.graph->components[largest_and_smallest(*out.graph).first];
    const velmor_status copied =
        copy_rows(*out.graph, out.entry.root, out.entry.size, meter, out.rows);
    if (copied != VELMOR_OK) return testing::AssertionFailure() << "copy_rows: " << copied;
    return testing::AssertionSuccess();
}

// The binned form of a component's rows for a team of `members`, with its operator.
struct binned_form {
    binned_rows rows;
    std::optional<binned_operator> op;
};

[[nodiscard]] testing::AssertionResult make_binned(const velmor_graph &g,
                                                   const velmor_component &entry, unsigned members,
                                                   heap_meter &meter, binned_form &out) {
    bool fits = false;
    const velmor_status copied =
        copy_binned_rows(g, entry.root, entry.size, members, meter, out.rows, fits);
    if (copied != VELMOR_OK) return testing::AssertionFailure() << "copy_binned_rows: " << copied;
    if (!fits) return testing::AssertionFailure() << "the rows do not fit the binned form";
    out.op.emplace(out.rows, meter);
    if (!*out.op) return testing::AssertionFailure() << "no heap for the bins";
    return testing::AssertionSuccess();
}

[[nodiscard]] bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

void expect_same_values(const lanczos_run &want, const lanczos_run &got) {
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(std::memcmp(&got.out.lambda2, &want.out.lambda2, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&got.out.lambda_min, &want.out.lambda_min, sizeof(double)), 0);
    EXPECT_EQ(got.out.lambda2_bound, want.out.lambda2_bound);
    EXPECT_EQ(got.out.lambda_min_bound, want.out.lambda_min_bound);
    EXPECT_EQ(got.out.steps, want.out.steps);
    EXPECT_TRUE(same_bits(got.y2, want.y2)) << "the lambda_2 Ritz vectors differ";
    EXPECT_TRUE(same_bits(got.ymin, want.ymin)) << "the lambda_min Ritz vectors differ";
}

void expect_same(const lanczos_run &want, const lanczos_run &got) {
    expect_same_values(want, got);
    EXPECT_EQ(got.out.matvecs, want.out.matvecs);
}

// p = 191 gives 35,908 nodes in the giant component: three bins and nine blocks of rows, so that
// members share bins and lines of bins; d = 4 gives components of several sizes.
TEST(SpectralOperators, BinnedRowsGiveTheGatheredResultsBitForBit) {
    const struct {
        coefficients k;
        int32_t p;
    } surfaces[] = {{{0, 0, 0, 0}, 191}, {{0, 0, 0, 4}, 61}, {{-5, 3, 7, -100}, 47}};
    for (const auto &s : surfaces) {
        graph_ptr g = build(s.k, s.p);
        ASSERT_NE(g, nullptr);
        for (uint32_t e = 0; e < g->component_count; ++e) {
            const velmor_component entry = g->components[e];
            if (entry.size < 2) continue;
            SCOPED_TRACE("p = " + std::to_string(s.p) + ", d = " + std::to_string(s.k.d) +
                         ", root " + std::to_string(entry.root));
            heap_meter meter;
            component_rows rows;
            ASSERT_EQ(copy_rows(*g, entry.root, entry.size, meter, rows), VELMOR_OK);
            gathered_operator gathered(rows);
            thread_team alone(1);
            const lanczos_run want = run_lanczos(gathered, alone);
            ASSERT_TRUE(want.status == VELMOR_OK || want.status == VELMOR_ERR_NOT_CONVERGED)
                << want.status;
            for (const unsigned wanted : {1u, 2u, 4u, 7u}) {
                thread_team team(useful_threads(wanted, entry.size));
                SCOPED_TRACE("team of " + std::to_string(team.size()));
                binned_form binned;
                ASSERT_TRUE(make_binned(*g, entry, team.size(), meter, binned));
                expect_same(want, run_lanczos(*binned.op, team));
                if (wanted == 7) expect_same(want, run_lanczos(gathered, team));
            }
        }
    }
}

// The Ritz vectors formed from kept vectors, from some kept and the rest made again, or from a
// second pass alone are the same bit for bit; each vector kept beyond the first spares one
// application of A, and keeping every step's spares the second pass.
TEST(SpectralOperators, KeptVectorsGiveTheRegeneratedResultsBitForBit) {
    heap_meter meter;
    giant_rows giant;
    ASSERT_TRUE(copy_giant(191, meter, giant));
    gathered_operator gathered(giant.rows);
    thread_team alone(1);
    const lanczos_run want = run_lanczos(gathered, alone);
    ASSERT_EQ(want.out.steps, kSteps);
    ASSERT_EQ(want.out.matvecs, 2 * kSteps + 2);
    for (const unsigned wanted : {1u, 4u}) {
        thread_team team(wanted);
        binned_form binned;
        ASSERT_TRUE(make_binned(*giant.graph, giant.entry, team.size(), meter, binned));
        binned_operator &op = *binned.op;
        for (const uint64_t kept : {1u, 2u, 3u, 40u, 63u, 64u, 1000u}) {
            SCOPED_TRACE("team of " + std::to_string(team.size()) + ", " + std::to_string(kept) +
                         " vectors kept");
            const uint64_t applications = kept >= kSteps ? kSteps + 2
                                          : kept >= 2    ? 2 * kSteps + 3 - kept
                                                         : 2 * kSteps + 2;
            for (const lanczos_run &got :
                 {run_lanczos(op, team, kept), run_lanczos(gathered, team, kept)}) {
                expect_same_values(want, got);
                EXPECT_EQ(got.out.matvecs, applications);
            }
        }
    }
}

// A bound just above what rounding alone forbids these values (about 3.9e-15), below what their
// true residuals reach: each round's residuals miss it, the first pass goes on from the state it
// stopped in, and the rounds end at max_steps. Keeping
// some or all of the vectors across those rounds gives the results of keeping none.
TEST(SpectralOperators, LaterRoundsGoOnFromTheKeptBasis) {
    constexpr double kOutOfReach = 4.5e-15;
    constexpr uint32_t kMostSteps = 400;
    heap_meter meter;
    giant_rows giant;
    ASSERT_TRUE(copy_giant(47, meter, giant));
    gathered_operator gathered(giant.rows);
    thread_team alone(1);
    const lanczos_run want = run_lanczos(gathered, alone, 0, kOutOfReach, kMostSteps);
    ASSERT_EQ(want.status, VELMOR_ERR_NOT_CONVERGED);
    ASSERT_EQ(want.out.steps, kMostSteps);
    // A single round would take 2·steps + 2 applications.
    ASSERT_GT(want.out.matvecs, 2 * uint64_t{kMostSteps} + 2) << "no later round ran";
    for (const unsigned wanted : {1u, 3u}) {
        thread_team team(wanted);
        binned_form binned;
        ASSERT_TRUE(make_binned(*giant.graph, giant.entry, team.size(), meter, binned));
        binned_operator &op = *binned.op;
        for (const uint64_t kept : {1u, 2u, 7u, 150u, 1000u}) {
            SCOPED_TRACE("team of " + std::to_string(team.size()) + ", " + std::to_string(kept) +
                         " vectors kept");
            for (const lanczos_run &got :
                 {run_lanczos(op, team, kept, kOutOfReach, kMostSteps),
                  run_lanczos(gathered, team, kept, kOutOfReach, kMostSteps)}) {
                expect_same_values(want, got);
                if (kept >= 2) {
                    EXPECT_LT(got.out.matvecs, want.out.matvecs);
                }
            }
        }
    }
}

// Damage to the x-move (no longer an involution) or to the z-move (an image neither the row
// itself nor a neighbouring row paired with it) leaves the rows to the gathered form; bins serve
// only the team size they were laid out for.
TEST(SpectralOperators, RowsWithoutTheBinnedStructureAreRefused) {
    graph_ptr g = build({0, 0, 0, 0}, 31);
    ASSERT_NE(g, nullptr);
    const velmor_component entry = g->components[largest_and_smallest(*g).first];
    // Members of the component well apart in the node array.
    std::vector<uint32_t> members;
    for (uint32_t j = 0; j < g->node_count; ++j)
        if (g->nodes[j].root == entry.root) members.push_back(j);
    ASSERT_GE(members.size(), 100u);
    const uint32_t a = members[10], b = members[50];
    for (const int move : {0, 2}) {
        SCOPED_TRACE("damaged move " + std::to_string(move));
        uint32_t &slot = g->nodes[a].neighbor[move];
        const uint32_t kept = slot;
        slot = b == kept ? members[90] : b;
        heap_meter meter;
        binned_rows binned;
        bool fits = true;
        EXPECT_EQ(copy_binned_rows(*g, entry.root, entry.size, 2, meter, binned, fits), VELMOR_OK);
        EXPECT_FALSE(fits);
        EXPECT_EQ(binned.n, 0u) << "the refused rows were handed out";
        slot = kept;
    }
    heap_meter meter;
    binned_rows binned;
    bool fits = false;
    ASSERT_EQ(copy_binned_rows(*g, entry.root, entry.size, 2, meter, binned, fits), VELMOR_OK);
    EXPECT_TRUE(fits);
    EXPECT_EQ(binned.n, entry.size);
    // Bins laid out for two members cannot serve a team of one.
    binned_operator op(binned, meter);
    ASSERT_TRUE(op);
    thread_team alone(1);
    EXPECT_EQ(run_lanczos(op, alone).status, VELMOR_ERR_INVALID);
}

}  // namespace
}  // namespace velmor_test

namespace {

// The first pass looks at its Ritz estimates, O(m) for m steps, often enough to stop soon after
// they meet the target and no more often than the steps pay for: over a run of a million steps
// on a component of 50 rows, the looks' total O(m) work stays within a small multiple of the
// steps' own O(n) work (the steps of every fourth look, before, cost m² / 8), and at the start,
// where a call that converges stops, they are as frequent as ever.
TEST(SpectralSchedule, TheLooksCostNoMoreThanTheStepsWhateverTheirCount) {
    using velmor::spectral::detail::estimates_due;
    for (const uint32_t n : {2u, 50u, 4096u, 65536u}) {
        SCOPED_TRACE(n);
        const uint64_t steps = 1000000;
        uint64_t look_work = 0;
        uint32_t looked = 0;
        for (uint32_t m = 1; m <= steps; ++m)
            if (estimates_due(m, n, looked)) {
                look_work += m;
                looked = m;
            }
        EXPECT_LE(look_work, steps * n / 16 + uint64_t{1024} * 1024) << "steps' work " << steps * n;
        for (uint32_t m = 1; m <= 1024; ++m)
            EXPECT_EQ(estimates_due(m, n, m - 1), m < 8 || n >= 65536 || m % 4 == 0) << m;
    }
}

}  // namespace
