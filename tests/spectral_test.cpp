// libvelmor_spectral against dense eigendecompositions (Eigen) of every component of small
// surfaces, its edge cases, its argument checks and its independence of the thread count.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"
#include "velmor/spectral.h"
#include "velmor/spectral.hpp"

namespace velmor_test {
namespace {

// The component's adjacency matrix from the CSR export, dense.
Eigen::MatrixXd dense_matrix(const velmor_graph *g, uint32_t root) {
    csr_ptr m = export_csr(g, root);
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(m->n, m->n);
    // Entries are added, not set, so a column index that occurs twice in a row counts 2. The
    // two-node matrix [[2, 1], [1, 2]] needs this: each node fixed by two moves has its own index
    // twice.
    for (uint32_t l = 0; l < m->n; ++l)
        for (int32_t e = m->row_ptr[l]; e < m->row_ptr[l + 1]; ++e)
            a(l, m->col_idx[e]) += 1.0;
    return a;
}

// Returns a fresh copy on each call, so a test can change one field without affecting the options
// of another.
velmor_extremes_options defaults() {
    velmor_extremes_options o;
    velmor_spectral_extremes_defaults(&o);
    return o;
}

// Takes references and passes their addresses on, so it cannot express a null options or result
// pointer; the argument test calls the library function directly for those.
velmor_status extremes(const velmor_graph *g, uint32_t root, const velmor_extremes_options &o,
                       velmor_extremes &out) {
    return velmor_spectral_extremes(g, root, &o, &out);
}

struct surface {
    coefficients k;
    int32_t p;
};

// d = 0 and d = 4, negative and large coefficients; every component of each is checked.
const surface kSurfaces[] = {
    {{0, 0, 0, 0}, 2},    {{0, 0, 0, 0}, 5},
    {{0, 0, 0, 4}, 7},    {{1, 2, 3, 4}, 11},
    {{-1, 0, 5, -3}, 13}, {{0, 0, 0, 4}, 17},
    {{0, 0, 0, 0}, 19},   {{3, -7, INT32_MAX, INT32_MIN}, 23},
    {{0, 0, 0, 4}, 29},   {{-5, -5, -5, -100}, 31},
};

// Builds the label for SCOPED_TRACE, so that a failure inside the loop over surfaces says which
// coefficients and p it belongs to.
std::string name_of(const surface &s) {
    return "a b c d = " + std::to_string(s.k.a) + " " + std::to_string(s.k.b) + " " +
           std::to_string(s.k.c) + " " + std::to_string(s.k.d) + ", p = " + std::to_string(s.p);
}

TEST(SpectralExtremes, MatchDenseEigenvaluesOfEveryComponentWithinTheirBounds) {
    // Counts only the components compared with dense values; one-node components leave the loop
    // body earlier. The minimum at the end keeps the test from passing with hardly anything
    // compared.
    int checked = 0;
    for (const surface &s : kSurfaces) {
        SCOPED_TRACE(name_of(s));
        graph_ptr g = build(s.k, s.p);
        ASSERT_TRUE(g);
        for (uint32_t c = 0; c < g->component_count; ++c) {
            const velmor_component entry = g->components[c];
            SCOPED_TRACE("root " + std::to_string(entry.root) + ", " + std::to_string(entry.size) +
                         " nodes");
            // Every other component keeps no basis, so that both ways of forming the Ritz
            // vectors meet the dense values.
            velmor_extremes_options options = defaults();
            const bool keeps = c % 2 == 0;
            if (!keeps) options.basis_mib = 0;
            velmor_extremes e{};
            const velmor_status st = extremes(g.get(), entry.root, options, e);
            // Checked before the status, because root and n must be filled in even when the call
            // reports a single node.
            EXPECT_EQ(e.root, entry.root);
            EXPECT_EQ(e.n, entry.size);
            // With one node all three moves lead back to it, so the matrix is [3]. There is no
            // second eigenvalue, hence the error, but the smallest one is still reported, as
            // exactly 3.
            if (entry.size == 1) {
                EXPECT_EQ(st, VELMOR_ERR_SINGLE_NODE);
                EXPECT_EQ(e.lambda_min, 3.0);
                continue;
            }
            ASSERT_EQ(st, VELMOR_OK);
            Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> dense(dense_matrix(g.get(), entry.root),
                                                                 Eigen::EigenvaluesOnly);
            const Eigen::VectorXd &values = dense.eigenvalues();  // ascending
            const Eigen::Index n = values.size();
            // Every row of a 3-regular graph sums to 3, so the constant vector has eigenvalue 3,
            // the largest possible. In a connected component it is simple, which makes values[n -
            // 2] the second largest. With two nodes, n - 2 is 0 and both comparisons below use the
            // same eigenvalue.
            EXPECT_NEAR(values[n - 1], 3.0, 1e-10);
            const double rounding = 1e-12;  // of the dense solver
            EXPECT_LE(e.lambda2_bound, 1e-10);
            EXPECT_LE(e.lambda_min_bound, 1e-10);
            // The tolerance is the bound the call itself reported plus the dense solver's
            // rounding, so a bound that is too small fails here even if the value is good to many
            // digits.
            EXPECT_NEAR(e.lambda2, values[n - 2], e.lambda2_bound + rounding);
            EXPECT_NEAR(e.lambda_min, values[0], e.lambda_min_bound + rounding);
            // A zero bound would claim an exact value, which floating-point results cannot
            // support.
            EXPECT_GT(e.lambda2_bound, 0.0);
            // With a kept basis the steps need one product each, plus two for the residuals.
            // Without one the steps run a second time to form the vectors. For 40 steps that makes
            // at least 42 products against at least 82.
            EXPECT_GE(e.matvecs, keeps ? e.steps + 2u : 2u * e.steps + 2u);
            // The estimate is the larger of the two forms of the rows; the call takes one.
            namespace memory = velmor::spectral::detail;
            const uint64_t gathered = memory::gathered_peak_bytes(entry.size, g->node_count);
            // Uses e.threads, the size of the team that ran, because the binned estimate depends
            // on the number of threads.
            const uint64_t binned = memory::binned_peak_bytes(entry.size, g->node_count, e.threads);
            EXPECT_EQ(velmor::spectral::extremes_peak_bytes(entry.size, g->node_count, e.threads),
                      std::max(gathered, binned));
            // Which of the two forms was used is not reported, so only the smaller estimate is a
            // sure lower limit.
            EXPECT_GE(e.peak_bytes, std::min(gathered, binned));
            // Kept vectors, each with its share of the block table, come on top.
            const uint64_t kept =
                keeps ? (e.steps + 1u) * (velmor::spectral::kept_vector_bytes(entry.size) + 64u)
                      : 0u;
            EXPECT_LE(e.peak_bytes,
                      velmor::spectral::extremes_peak_bytes(entry.size, g->node_count, e.threads) +
                          memory::lanczos_step_bytes * e.steps + kept + 64u * 1024u);
            ++checked;
        }
    }
    EXPECT_GE(checked, 40);
}

// A graph record made by hand: the library reads records only, so any 3-regular multigraph
// in velmor_graph form can stand in for a surface.
struct handmade_graph {
    std::vector<velmor_node> nodes;
    velmor_component entry{};
    // Points into nodes and entry of this same object, so the object must stay where it was built:
    // a copy's record would still point at the first one. It also means that changes made to
    // nodes' elements or to entry after construction are seen by the call.
    velmor_graph record{};

    explicit handmade_graph(const std::vector<std::array<uint32_t, 3>> &images)
        : nodes(images.size()) {
        // Every node gets root 0, which makes the whole graph one component. The images are stored
        // unchecked, so the caller must supply a symmetric, connected graph if the spectrum is to
        // mean anything.
        for (std::size_t i = 0; i < images.size(); ++i) {
            nodes[i] = velmor_node{};
            nodes[i].root = 0;
            for (int m = 0; m < 3; ++m)
                nodes[i].neighbor[m] = images[i][m];
        }
        entry.root_node = nodes.data();
        entry.root = 0;
        entry.size = static_cast<uint32_t>(nodes.size());
        record.p = 2;
        record.node_count = entry.size;
        record.component_count = 1;
        record.nodes = nodes.data();
        record.components = &entry;
    }
};

// The surfaces have no bipartite component (none among all coefficients for p <= 7), so the
// cube graph, spectrum {3, 1 (3 times), −1 (3 times), −3}, stands in for one.
TEST(SpectralExtremes, BipartiteComponentHasLambdaMinMinusThree) {
    std::vector<std::array<uint32_t, 3>> cube(8);
    // Each move flips one of three bits, so node 5 (101) is joined to 4, 7 and 1. Every edge
    // changes the parity of the number of set bits, which makes the graph bipartite.
    for (uint32_t i = 0; i < 8; ++i)
        cube[i] = {i ^ 1u, i ^ 2u, i ^ 4u};
    const handmade_graph g(cube);
    velmor_extremes e{};
    ASSERT_EQ(extremes(&g.record, 0, defaults(), e), VELMOR_OK);
    // The vector that is +1 on even parity and −1 on odd parity has three neighbours of the
    // opposite sign at every node, which gives the eigenvalue −3.
    EXPECT_NEAR(e.lambda_min, -3.0, e.lambda_min_bound + 1e-14);
    EXPECT_NEAR(e.lambda2, 1.0, e.lambda2_bound + 1e-14);
    EXPECT_LE(e.lambda_min_bound, 1e-10);
}

// Two nodes joined by one move, each fixed by the other two: A = [[2, 1], [1, 2]], spectrum
// {1, 3}. The surface d = 1 has such components for every odd p tried.
TEST(SpectralExtremes, TwoNodeComponentsHaveTheirOneEigenvalueBelowThree) {
    graph_ptr g = build({0, 0, 0, 1}, 11);
    int seen = 0;
    for (uint32_t c = 0; c < g->component_count; ++c) {
        const velmor_component entry = g->components[c];
        if (entry.size != 2) continue;
        ++seen;
        velmor_extremes e{};
        ASSERT_EQ(extremes(g.get(), entry.root, defaults(), e), VELMOR_OK);
        // Orthogonal to the constant vector only the direction (1, −1) is left, and A maps it to
        // (1, −1). Both results are therefore the same eigenvalue 1, and two steps are more than
        // enough.
        EXPECT_NEAR(e.lambda2, 1.0, e.lambda2_bound + 1e-15);
        EXPECT_NEAR(e.lambda_min, 1.0, e.lambda_min_bound + 1e-15);
        EXPECT_LE(e.steps, 2u);
    }
    // Without this the test would pass when the surface has no two-node component at all.
    EXPECT_GE(seen, 1);
}

// A damaged record: a neighbour outside the component, and a size that disagrees.
TEST(SpectralExtremes, DamagedRecordsAreReported) {
    std::vector<std::array<uint32_t, 3>> cube(8);
    for (uint32_t i = 0; i < 8; ++i)
        cube[i] = {i ^ 1u, i ^ 2u, i ^ 4u};
    handmade_graph outside(cube);
    // The nodes are 0 to 7, so 8 is the first index out of range. It replaces 7, the image of 5
    // under the second move.
    outside.nodes[5].neighbor[1] = 8;
    velmor_extremes e{};
    EXPECT_EQ(extremes(&outside.record, 0, defaults(), e), VELMOR_ERR_NEIGHBOR);
    handmade_graph miscounted(cube);
    // Only the component's size changes; record.node_count stays 8 and the neighbours still reach
    // all eight nodes.
    miscounted.entry.size = 7;
    EXPECT_EQ(extremes(&miscounted.record, 0, defaults(), e), VELMOR_ERR_INCONSISTENT);
}

TEST(SpectralExtremes, RitzVectorsAreUnitEigenvectorApproximations) {
    graph_ptr g = build({0, 0, 0, 4}, 31);
    // Picks the component with the most nodes; if several share the largest size, the first one is
    // taken.
    const velmor_component *largest = std::max_element(
        g->components, g->components + g->component_count,
        [](const velmor_component &x, const velmor_component &y) { return x.size < y.size; });
    const uint32_t n = largest->size;
    // The options hold only pointers to these buffers, so both need room for n doubles and must
    // live until the call returns.
    std::vector<double> y2(n), ymin(n);
    velmor_extremes_options o = defaults();
    o.lambda2_vector = y2.data();
    o.lambda_min_vector = ymin.data();
    velmor_extremes e{};
    ASSERT_EQ(extremes(g.get(), largest->root, o, e), VELMOR_OK);
    const Eigen::MatrixXd a = dense_matrix(g.get(), largest->root);
    // The pairs hold the vectors' addresses, so the loop checks the buffers the library wrote
    // without copying them.
    for (const auto &[vector, value] :
         {std::pair{&y2, e.lambda2}, std::pair{&ymin, e.lambda_min}}) {
        const Eigen::Map<const Eigen::VectorXd> y(vector->data(), n);
        EXPECT_NEAR(y.norm(), 1.0, 1e-12);
        // Both vectors belong to eigenvalues other than 3, and eigenvectors of a symmetric matrix
        // for different eigenvalues are orthogonal. The constant vector belongs to 3, so the
        // entries must sum to zero.
        EXPECT_NEAR(y.sum(), 0.0, 1e-10);  // orthogonal to the constant vector
        // For a unit vector the norm of this residual limits the distance from the value to the
        // nearest eigenvalue.
        EXPECT_LE((a * y - value * y).norm(), 2e-10);
    }
}

TEST(SpectralExtremes, ResultsAreTheSameForEveryThreadCount) {
    graph_ptr g = build({0, 0, 0, 0}, 101);
    const uint32_t root = g->components[1].root;
    velmor_extremes one{};
    ASSERT_EQ(extremes(g.get(), root, defaults(), one), VELMOR_OK);
    for (const int32_t threads : {2, 3, 7, 0}) {
        SCOPED_TRACE("threads = " + std::to_string(threads));
        velmor_extremes_options o = defaults();
        o.threads = threads;
        velmor_extremes many{};
        ASSERT_EQ(extremes(g.get(), root, o, many), VELMOR_OK);
        // Compares the bits, not just the values, so even a different sign of zero would fail.
        // Sums formed in an order that depends on the team would show up here.
        EXPECT_EQ(std::memcmp(&one.lambda2, &many.lambda2, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&one.lambda_min, &many.lambda_min, sizeof(double)), 0);
        EXPECT_EQ(one.lambda2_bound, many.lambda2_bound);
        // The same number of steps shows that the decision to stop did not depend on the threads
        // either.
        EXPECT_EQ(one.steps, many.steps);
        // The result reports the team that ran, so it is at least 1 even when the option asked for
        // 0.
        EXPECT_GE(many.threads, 1u);
    }
    velmor_extremes_options other_seed = defaults();
    other_seed.seed = 99;
    velmor_extremes reseeded{};
    ASSERT_EQ(extremes(g.get(), root, other_seed, reseeded), VELMOR_OK);
    // Another seed gives another run, so equal bits cannot be expected. Each value lies within its
    // own bound of the eigenvalue, so the two differ by at most the sum of the bounds.
    EXPECT_NEAR(reseeded.lambda2, one.lambda2, one.lambda2_bound + reseeded.lambda2_bound);
}

// At p = 263 the giant component's rows take the binned form, over five bins: the call's heap
// holds that form's layout, 2 bytes a node more than the gathered one (138 KB here, more than
// the slack allowed for the steps and the heap), and the estimate covers it for the team that ran.
TEST(SpectralExtremes, PeakEstimateCoversTheBinnedRows) {
    graph_ptr g = build({0, 0, 0, 0}, 263);
    const velmor_component giant = g->components[1];
    // The checks below hold only for the binned form. This stops the test if bin_rows grows until
    // the component no longer spans more than two bins.
    ASSERT_GT(giant.size, 2 * velmor::spectral::detail::bin_rows);
    velmor_extremes_options o = defaults();
    // Only memory is tested here, so a loose tolerance keeps the run short.
    o.tol = 1e-4;
    o.threads = 2;
    // No basis is kept, so the upper limit below needs no term for kept vectors.
    o.basis_mib = 0;
    velmor_extremes e{};
    ASSERT_EQ(extremes(g.get(), giant.root, o, e), VELMOR_OK);
    const uint64_t binned =
        velmor::spectral::detail::binned_peak_bytes(giant.size, g->node_count, e.threads);
    EXPECT_GE(e.peak_bytes, binned);
    EXPECT_GT(e.peak_bytes,
              velmor::spectral::detail::gathered_peak_bytes(giant.size, g->node_count) +
                  velmor::spectral::detail::lanczos_step_bytes * e.steps);
    EXPECT_LE(e.peak_bytes,
              velmor::spectral::extremes_peak_bytes(giant.size, g->node_count, e.threads) +
                  velmor::spectral::detail::lanczos_step_bytes * e.steps + 64u * 1024u);
}

// A second thread reads the progress record while the call writes it (ThreadSanitizer, in the
// tsan preset, checks that the two never race); the last values agree with the result.
TEST(SpectralProgress, ReadableWhileTheCallRunsAndFinalWhenItReturns) {
    graph_ptr g = build({0, 0, 0, 0}, 101);
    velmor_spectral_progress progress{};
    std::atomic<bool> running{true};
    // Written by the reader alone and read here only after join(), so it needs no atomic type.
    uint64_t seen_matvecs = 0;
    std::thread reader([&] {
        while (running.load()) {
            // The fields are plain members of a C struct, so the atomic builtins make the
            // concurrent reads well defined. Relaxed order protects each field on its own; the
            // three values read in one pass need not belong to the same moment.
            const uint64_t m = __atomic_load_n(&progress.matvecs, __ATOMIC_RELAXED);
            const uint32_t phase = __atomic_load_n(&progress.phase, __ATOMIC_RELAXED);
            // The double needs the form that stores through a pointer, since __atomic_load_n takes
            // only integers and pointers.
            double estimate;
            __atomic_load(&progress.lambda2_estimate, &estimate, __ATOMIC_RELAXED);
            seen_matvecs = std::max(seen_matvecs, m);
            EXPECT_LE(phase, static_cast<uint32_t>(VELMOR_PHASE_DONE));
        }
    });
    velmor_extremes_options o = defaults();
    o.threads = 2;
    o.progress = &progress;
    velmor_extremes e{};
    // The status is kept and asserted only after join(). A failing ASSERT returns from the test at
    // once, and destroying a thread that is still joinable terminates the program.
    const velmor_status st = extremes(g.get(), 1, o, e);
    running.store(false);
    reader.join();
    ASSERT_EQ(st, VELMOR_OK);
    EXPECT_EQ(progress.phase, static_cast<uint32_t>(VELMOR_PHASE_DONE));
    EXPECT_EQ(progress.steps, e.steps);
    EXPECT_EQ(progress.matvecs + 2u, e.matvecs);  // the residual pass is counted in the result
    EXPECT_LE(seen_matvecs, e.matvecs);
    EXPECT_LE(progress.lambda2_estimate, o.tol);
    EXPECT_NEAR(progress.lambda2, e.lambda2, 1e-12);

    // The same progress record is used again, so the density call must replace the counts and the
    // phase left by the first call.
    velmor_density_options d;
    velmor_spectral_density_defaults(&d);
    d.moments = 50;
    d.probes = 3;
    d.progress = &progress;
    // All outputs are null and the grid has no points; the call must accept this and still do its
    // products, which the progress record then shows.
    ASSERT_EQ(velmor_spectral_density(g.get(), 1, &d, nullptr, nullptr, 0, nullptr, nullptr),
              VELMOR_OK);
    // One product yields two moments, so 50 moments take 25 products for each of the 3 probes, 75
    // in all.
    EXPECT_EQ(progress.matvecs_total, 3u * 25u);
    EXPECT_EQ(progress.matvecs, progress.matvecs_total);
    EXPECT_EQ(progress.phase, static_cast<uint32_t>(VELMOR_PHASE_DONE));
}

// Asking for one value stops as soon as its bound is met; the other still has a true bound.
TEST(SpectralExtremes, AskingForOneValueStopsWhenItConverges) {
    graph_ptr g = build({0, 0, 0, 0}, 31);
    const Eigen::MatrixXd a = dense_matrix(g.get(), 1);
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> dense(a, Eigen::EigenvaluesOnly);
    velmor_extremes both{};
    ASSERT_EQ(extremes(g.get(), 1, defaults(), both), VELMOR_OK);
    for (const uint32_t wanted : {VELMOR_WANT_LAMBDA2, VELMOR_WANT_LAMBDA_MIN}) {
        velmor_extremes_options o = defaults();
        o.wanted = wanted;
        velmor_extremes one{};
        ASSERT_EQ(extremes(g.get(), 1, o, one), VELMOR_OK);
        // Waiting for one bound can never take longer than waiting for both, given the same start.
        EXPECT_LE(one.steps, both.steps);
        const double value = wanted == VELMOR_WANT_LAMBDA2 ? one.lambda2 : one.lambda_min;
        const double bound =
            wanted == VELMOR_WANT_LAMBDA2 ? one.lambda2_bound : one.lambda_min_bound;
        const double exact = wanted == VELMOR_WANT_LAMBDA2 ? dense.eigenvalues()[a.rows() - 2]
                                                           : dense.eigenvalues()[0];
        // Only the value asked for has to meet the tolerance; the other bound may be much larger.
        EXPECT_LE(bound, o.tol);
        EXPECT_NEAR(value, exact, bound + 1e-12);
        const double other = wanted == VELMOR_WANT_LAMBDA2 ? one.lambda_min : one.lambda2;
        const double other_bound =
            wanted == VELMOR_WANT_LAMBDA2 ? one.lambda_min_bound : one.lambda2_bound;
        // The run may stop before the other value has settled near its own eigenvalue. Its bound
        // promises only that some eigenvalue is that close, so the distance is taken to the
        // nearest one.
        EXPECT_LE(((dense.eigenvalues().array() - other).abs()).minCoeff(), other_bound + 1e-12);
    }
}

TEST(SpectralExtremes, TooFewStepsReportNotConvergedWithHonestBounds) {
    graph_ptr g = build({0, 0, 0, 0}, 23);
    velmor_extremes_options o = defaults();
    o.max_steps = 5;
    velmor_extremes e{};
    EXPECT_EQ(extremes(g.get(), 1, o, e), VELMOR_ERR_NOT_CONVERGED);
    // The result is filled in although the status is an error, and the run goes up to the cap and
    // no further.
    EXPECT_EQ(e.steps, 5u);
    EXPECT_GT(e.lambda2_bound, o.tol);
    const Eigen::MatrixXd a = dense_matrix(g.get(), 1);
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> dense(a, Eigen::EigenvaluesOnly);
    // Some eigenvalue lies within the bound of the value.
    const Eigen::VectorXd gaps = (dense.eigenvalues().array() - e.lambda2).abs();
    EXPECT_LE(gaps.minCoeff(), e.lambda2_bound);
}

// A tol above the floor that no call can go below, but below what rounding lets these values'
// bounds reach (about 3.9e-15 near 2.8), stops as soon as the first bounds say so, with the
// values and their true bounds, instead of running to max_steps: the cost of a long run grows
// with the steps, and these steps could never help.
TEST(SpectralExtremes, ATolBelowTheValuesRoundingFloorStopsAtOnce) {
    graph_ptr g = build({0, 0, 0, 0}, 31);
    velmor_extremes_options o = defaults();
    // Just above the smallest accepted tol: the argument test below has 1.99e-15 rejected as
    // invalid, whereas this value must be accepted and then fail to converge.
    o.tol = 2.5e-15;
    // The cap is set far above the 1000 steps allowed below, so reaching the cap cannot be
    // mistaken for the early stop.
    o.max_steps = 20000;
    velmor_extremes e{};
    ASSERT_EQ(extremes(g.get(), 1, o, e), VELMOR_ERR_NOT_CONVERGED);
    EXPECT_LT(e.steps, 1000u);
    EXPECT_GT(e.lambda2_bound, o.tol);
    EXPECT_GT(e.lambda_min_bound, o.tol);
    // The defaults reach their bounds as before, and the values agree within them.
    velmor_extremes plain{};
    ASSERT_EQ(extremes(g.get(), 1, defaults(), plain), VELMOR_OK);
    EXPECT_NEAR(e.lambda2, plain.lambda2, e.lambda2_bound + plain.lambda2_bound);
    EXPECT_NEAR(e.lambda_min, plain.lambda_min, e.lambda_min_bound + plain.lambda_min_bound);
}

TEST(SpectralArguments, BadInputIsRejectedWithoutTouchingTheResult) {
    graph_ptr g = build({0, 0, 0, 0}, 5);  // roots 0 (one node) and 1 (40 nodes)
    struct bad_case {
        const char *what;
        const velmor_graph *graph;
        uint32_t root;
        velmor_extremes_options options;
    };
    // Applies one change to fresh defaults and returns the options by value, so each row of the
    // table differs from a valid call in one respect only.
    const auto with = [](auto change) {
        velmor_extremes_options o = defaults();
        change(o);
        return o;
    };
    // The graph has 1 + 40 = 41 nodes, numbered 0 to 40, so 41 is the first index beyond them.
    // Node 2 exists but lies inside the component whose root is 1.
    const bad_case cases[] = {
        {"null graph", nullptr, 1, defaults()},
        {"a node that is not a root", g.get(), 2, defaults()},
        {"a root beyond the nodes", g.get(), 41, defaults()},
        {"threads < 0", g.get(), 1, with([](auto &o) { o.threads = -1; })},
        {"tol = 0", g.get(), 1, with([](auto &o) { o.tol = 0.0; })},
        {"tol < 0", g.get(), 1, with([](auto &o) { o.tol = -1e-8; })},
        {"tol NaN", g.get(), 1, with([](auto &o) { o.tol = std::nan(""); })},
        {"tol = +inf", g.get(), 1, with([](auto &o) { o.tol = INFINITY; })},
        {"tol = -inf", g.get(), 1, with([](auto &o) { o.tol = -INFINITY; })},
        {"tol below the floor", g.get(), 1, with([](auto &o) { o.tol = 1.99e-15; })},
        {"tol = 1e-300", g.get(), 1, with([](auto &o) { o.tol = 1e-300; })},
        {"max_steps 0", g.get(), 1, with([](auto &o) { o.max_steps = 0; })},
        {"wanted 0", g.get(), 1, with([](auto &o) { o.wanted = 0; })},
        {"wanted 4", g.get(), 1, with([](auto &o) { o.wanted = 4; })},
        {"both vectors in one buffer", g.get(), 1, with([](auto &o) {
             // Static, because the options keep the pointer after this lambda has returned. It has
             // room for all 40 nodes, so sharing the buffer is the only thing wrong.
             static double shared[40];
             o.lambda2_vector = o.lambda_min_vector = shared;
         })},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.what);
        velmor_extremes e{};
        // A marker value: finding it unchanged after the call shows that the arguments are
        // rejected before the result is written.
        e.steps = 12345;
        EXPECT_EQ(velmor_spectral_extremes(c.graph, c.root, &c.options, &e), VELMOR_ERR_INVALID);
        EXPECT_EQ(e.steps, 12345u);
    }
    velmor_extremes e{};
    EXPECT_EQ(velmor_spectral_extremes(g.get(), 1, nullptr, &e), VELMOR_ERR_INVALID);
    const velmor_extremes_options o = defaults();
    EXPECT_EQ(velmor_spectral_extremes(g.get(), 1, &o, nullptr), VELMOR_ERR_INVALID);

    velmor_density_options d;
    velmor_spectral_density_defaults(&d);
    const double grid[2] = {0.0, 1.0};
    double density[2];
    struct density_case {
        const char *what;
        uint32_t moments, probes;
        int32_t threads;
        const double *grid;
    };
    const density_case density_cases[] = {
        {"zero probes", 64, 0, 1, grid},
        {"one moment", 1, 4, 1, grid},
        {"threads < 0", 64, 4, -2, grid},
        {"grid null", 64, 4, 1, nullptr},
    };
    for (const density_case &c : density_cases) {
        SCOPED_TRACE(c.what);
        // Starts from the defaults each time, so that one row's bad value does not carry over into
        // the next.
        velmor_density_options bad = d;
        bad.moments = c.moments;
        bad.probes = c.probes;
        bad.threads = c.threads;
        EXPECT_EQ(velmor_spectral_density(g.get(), 1, &bad, nullptr, c.grid, 2, density, nullptr),
                  VELMOR_ERR_INVALID);
    }
    EXPECT_EQ(velmor_spectral_density(nullptr, 1, &d, nullptr, grid, 2, density, nullptr),
              VELMOR_ERR_INVALID);
    EXPECT_EQ(velmor_spectral_density(g.get(), 3, &d, nullptr, grid, 2, density, nullptr),
              VELMOR_ERR_INVALID);
    EXPECT_EQ(velmor_spectral_density(g.get(), 1, nullptr, nullptr, grid, 2, density, nullptr),
              VELMOR_ERR_INVALID);
}

// Exact moments tr T_k(A / scale) / n from the dense eigenvalues.
std::vector<double> exact_moments(const Eigen::VectorXd &values, double scale, uint32_t count) {
    std::vector<double> moments(count, 0.0);
    for (const double lambda : values) {
        const double x = lambda / scale;
        // Runs the recurrence T_k = 2x·T_(k−1) − T_(k−2) from T_0 = 1 and T_1 = x. For x = 0.5 the
        // values are 1, 0.5, −0.5, −1. The count must be at least 1, since moments[0] is written
        // without a check.
        double t_prev = 1.0, t_cur = x;
        moments[0] += 1.0;
        if (count > 1) moments[1] += x;
        for (uint32_t k = 2; k < count; ++k) {
            const double t_next = 2.0 * x * t_cur - t_prev;
            moments[k] += t_next;
            t_prev = t_cur;
            t_cur = t_next;
        }
    }
    // Dividing by the number of eigenvalues turns the traces into averages, so moments[0] becomes
    // 1.
    for (double &m : moments)
        m /= static_cast<double>(values.size());
    return moments;
}

TEST(SpectralDensity, MomentsEstimateTheExactOnesAndTheDensityIntegratesToOne) {
    graph_ptr g = build({0, 0, 0, 0}, 29);
    const uint32_t root = g->components[1].root;
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> dense(dense_matrix(g.get(), root),
                                                         Eigen::EigenvaluesOnly);
    velmor_density_options o;
    velmor_spectral_density_defaults(&o);
    o.moments = 101;  // odd: the last moment comes from the first product of a step
    o.probes = 30;    // blocks of 8, 8, 8, 4, 2
    std::vector<double> grid(1201);
    // The points run from −3.3 to 3.3 in steps of 0.0055, wide enough to hold the whole spectrum,
    // which lies in [−3, 3].
    for (std::size_t i = 0; i < grid.size(); ++i)
        grid[i] = -3.3 + 6.6 * i / 1200.0;
    std::vector<double> moments(o.moments), density(grid.size());
    velmor_density_info info{};
    ASSERT_EQ(velmor_spectral_density(g.get(), root, &o, moments.data(), grid.data(),
                                      static_cast<uint32_t>(grid.size()), density.data(), &info),
              VELMOR_OK);
    EXPECT_EQ(info.n, dense.eigenvalues().size());
    // 101 moments need 101 / 2 = 50 products for each probe, so 30 probes make 1500.
    EXPECT_EQ(info.matvecs, uint64_t{o.probes} * (o.moments / 2));
    // Uses the scale the call reports, because the moments of A / scale can only be compared when
    // both sides divide by the same number.
    const std::vector<double> exact = exact_moments(dense.eigenvalues(), info.scale, o.moments);
    // A random-sign estimate of tr(M)/n has standard deviation below sqrt(2/(n·probes)) for
    // ‖M‖ <= 1; five of them is a generous margin.
    const double margin = 5.0 * std::sqrt(2.0 / (info.n * o.probes));
    // Exact, not estimated: T_0 is the identity, and a vector of n random signs has squared length
    // n whatever the signs are.
    EXPECT_EQ(moments[0], 1.0);
    for (uint32_t k = 0; k < o.moments; ++k)
        EXPECT_NEAR(moments[k], exact[k], margin) << k;
    // The trapezoid rule over the grid; the tolerance below leaves room for its error.
    double integral = 0.0;
    for (std::size_t i = 0; i + 1 < grid.size(); ++i)
        integral += 0.5 * (density[i] + density[i + 1]) * (grid[i + 1] - grid[i]);
    EXPECT_NEAR(integral, 1.0, 2e-3);
    EXPECT_EQ(density.front(), 0.0);  // outside (−scale, scale)
}

TEST(SpectralDensity, SameSeedSameMomentsForEveryThreadCount) {
    graph_ptr g = build({0, 0, 0, 4}, 101);
    const uint32_t root = g->components[0].root;
    velmor_density_options o;
    velmor_spectral_density_defaults(&o);
    o.moments = 64;
    // Not a multiple of 8, so the last probes cannot fill a whole block of eight.
    o.probes = 11;
    std::vector<double> one(o.moments), many(o.moments);
    ASSERT_EQ(velmor_spectral_density(g.get(), root, &o, one.data(), nullptr, 0, nullptr, nullptr),
              VELMOR_OK);
    o.threads = 0;
    ASSERT_EQ(velmor_spectral_density(g.get(), root, &o, many.data(), nullptr, 0, nullptr, nullptr),
              VELMOR_OK);
    // Compares the vectors element by element with ==, with no tolerance.
    EXPECT_EQ(one, many);
    o.seed = 2;
    ASSERT_EQ(velmor_spectral_density(g.get(), root, &o, many.data(), nullptr, 0, nullptr, nullptr),
              VELMOR_OK);
    // Shows that the seed has an effect; if it were ignored, the equality above would say much
    // less.
    EXPECT_NE(one, many);
}

TEST(SpectralCpp, FunctionsThrowTheStatusWithAMessage) {
    const velmor::graph g = velmor::graph::build(0, 0, 0, 0, 5);
    const velmor_extremes e = velmor::spectral::extremes(g, 1);
    EXPECT_EQ(e.n, 40u);
    try {
        (void)velmor::spectral::extremes(g, 0);
        // Reached only when the call returns without throwing, which would otherwise let the test
        // pass unnoticed.
        ADD_FAILURE() << "a one-node component has no lambda_2";
    } catch (const velmor::error &error) {
        EXPECT_EQ(error.status(), VELMOR_ERR_SINGLE_NODE);
        EXPECT_NE(std::string(error.what()).find("VELMOR_ERR_SINGLE_NODE"), std::string::npos);
    }
    try {
        (void)velmor::spectral::extremes(g, 2);
        ADD_FAILURE() << "node 2 is not a root";
    } catch (const velmor::error &error) {
        EXPECT_EQ(error.status(), VELMOR_ERR_INVALID);
        EXPECT_NE(std::string(error.what()).find("not a component root"), std::string::npos);
    }
    // Three entries for a component of 40 nodes. Here the length is known along with the data, so
    // the call can refuse the buffer by throwing.
    std::vector<double> too_short(3);
    velmor::spectral::extremes_options short_vector;
    short_vector.lambda2_vector = too_short;
    EXPECT_THROW((void)velmor::spectral::extremes(g, 1, short_vector), velmor::spectral::error);
    const std::vector<double> grid = {-1.0, 0.0, 1.0};
    const velmor::spectral::density_result d =
        velmor::spectral::density(g, 1, grid, {.moments = 32, .probes = 2});
    // One moment for each of the 32 asked for, and one density value for each of the three grid
    // points.
    EXPECT_EQ(d.moments.size(), 32u);
    EXPECT_EQ(d.density.size(), 3u);
    EXPECT_THROW((void)velmor::spectral::density(g, 1, grid, {.probes = 0}),
                 velmor::spectral::error);
}

}  // namespace
}  // namespace velmor_test
