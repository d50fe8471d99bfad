// libvelmor_spectral's symmetry reduction through its internal interface: the surface's group
// against every candidate map checked on every solution, and every block of the operator against
// the dense spectrum of its component (Eigen).
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "block_operator.hpp"
#include "component_symmetry.hpp"
#include "orbit_table.hpp"
#include "representations.hpp"
#include "support.hpp"
#include "symmetry_group.hpp"
#include "thread_team.hpp"
#include "velmor/spectral.h"

namespace velmor_test {
namespace {

using namespace velmor::spectral::detail;

std::string name_of(coefficients k, int32_t p) {
    return "a b c d = " + std::to_string(k.a) + " " + std::to_string(k.b) + " " +
           std::to_string(k.c) + " " + std::to_string(k.d) + ", p = " + std::to_string(p);
}

// The elements g whose map sends every solution to a solution, checked point by point.
element_set brute_force_group(const velmor_graph &g) {
    std::set<uint64_t> solutions;
    for (uint32_t j = 0; j < g.node_count; ++j)
        solutions.insert(point_key({g.nodes[j].x, g.nodes[j].y, g.nodes[j].z}));
    element_set group = 0;
    for (unsigned e = 0; e < kSignedPermutations; ++e) {
        bool keeps = true;
        for (const uint64_t key : solutions) {
            const point v{static_cast<uint32_t>(key >> 32),
                          static_cast<uint32_t>(key >> 16 & 0xFFFF),
                          static_cast<uint32_t>(key & 0xFFFF)};
            keeps = keeps && solutions.count(point_key(apply(e, v, g.p))) == 1;
        }
        if (keeps) group |= element_set{1} << e;
    }
    return group;
}

// Two maps are the same map when they agree on every point of F_p³.
bool same_map(unsigned g, unsigned h, uint32_t p) {
    for (uint32_t v = 0; v < p; ++v)
        if (!(apply(g, {v, v + 1 < p ? v + 1 : 0, 1 % p}, p) ==
              apply(h, {v, v + 1 < p ? v + 1 : 0, 1 % p}, p)))
            return false;
    return apply(g, {1 % p, 0, 0}, p) == apply(h, {1 % p, 0, 0}, p) &&
           apply(g, {0, 1 % p, 0}, p) == apply(h, {0, 1 % p, 0}, p) &&
           apply(g, {0, 0, 1 % p}, p) == apply(h, {0, 0, 1 % p}, p);
}

// The coefficient patterns of the smaller groups, each also with coefficients that vanish only
// modulo p and negative ones.
std::vector<coefficients> patterns(int32_t p, int32_t d) {
    return {{0, 0, 0, d},  {p, -p, 2 * p, d}, {1, 1, 1, d},     {2, 2, -2, d},
            {3, 0, 0, d},  {0, -4, 0, d},     {0, 0, p + 1, d}, {1, 1, 0, d},
            {1, -1, 0, d}, {2, 0, -2, d},     {1, 2, 3, d},     {1, 2, 0, d}};
}

// The surface's group is exactly the set of candidate maps that keep the solutions, where two
// maps that agree on every point (the sign changes modulo 2) count as one.
TEST(SpectralSymmetry, SurfaceGroupsAreEveryCandidateThatKeepsTheSolutions) {
    for (const int32_t p : {2, 3, 5, 7, 11, 13}) {
        for (const int32_t d : {0, 1, 4}) {
            for (const coefficients &k : patterns(p, d)) {
                graph_ptr g = build(k, p);
                ASSERT_NE(g, nullptr);
                SCOPED_TRACE(name_of(k, p));
                const surface_moves s = reduced_moves(*g);
                const element_set group = surface_group(s.a, s.b, s.c, s.p);
                EXPECT_EQ(generated(group), group) << "not a group";
                const element_set kept = brute_force_group(*g);
                // Every element of the group keeps the solutions; every map that keeps them is
                // one of the group's elements.
                EXPECT_EQ(kept & group, group);
                for (unsigned e = 0; e < kSignedPermutations; ++e) {
                    if (!(kept >> e & 1)) continue;
                    bool found = false;
                    for (unsigned h = 0; h < kSignedPermutations; ++h)
                        found = found || ((group >> h & 1) && same_map(e, h, p));
                    EXPECT_TRUE(found) << "element " << e << " keeps the solutions";
                }
            }
        }
    }
}

TEST(SpectralSymmetry, TablesOfTheSurfaceGroups) {
    const struct {
        coefficients k;
        unsigned order;
        std::vector<unsigned> dimensions;
    } cases[] = {
        {{0, 0, 0, 1}, 24, {1, 1, 2, 3, 3}},  // S4
        {{1, 1, 1, 1}, 6, {1, 1, 2}},         // S3
        {{2, 2, -2, 1}, 6, {1, 1, 2}},        // S3, the signs changed
        {{3, 0, 0, 1}, 4, {1, 1, 1, 1}},      // the Klein group
        {{1, 1, 0, 1}, 2, {1, 1}},            // C2, a transposition
        {{1, 2, 3, 1}, 1, {1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(name_of(c.k, 13));
        const element_set group = surface_group((c.k.a % 13 + 13) % 13, (c.k.b % 13 + 13) % 13,
                                                (c.k.c % 13 + 13) % 13, 13);
        EXPECT_EQ(order(group), c.order);
        const representation_table table = representations_of(group);
        EXPECT_EQ(table.group, group);
        std::vector<unsigned> dimensions;
        for (unsigned r = 0; r < table.count; ++r)
            dimensions.push_back(table.irreducible[r].dimension);
        std::sort(dimensions.begin(), dimensions.end());
        EXPECT_EQ(dimensions, c.dimensions);
        EXPECT_STREQ(table.irreducible[0].label, "A1");
        // Each is a representation: ρ(g·h) = ρ(g)·ρ(h).
        for (unsigned r = 0; r < table.count; ++r) {
            const representation &rep = table.irreducible[r];
            const unsigned n = rep.dimension;
            for (unsigned g = 0; g < kSignedPermutations; ++g)
                for (unsigned h = 0; h < kSignedPermutations; ++h) {
                    if (!(group >> g & 1) || !(group >> h & 1)) continue;
                    for (unsigned i = 0; i < n; ++i)
                        for (unsigned j = 0; j < n; ++j) {
                            double sum = 0.0;
                            for (unsigned k = 0; k < n; ++k)
                                sum += rep.matrix[g][i * n + k] * rep.matrix[h][k * n + j];
                            EXPECT_NEAR(rep.matrix[compose(g, h)][i * n + j], sum, 1e-12);
                        }
                }
        }
    }
    // A group with characters that are not real is cut down to a subgroup with a full table.
    const element_set three_cycle = generated(element_set{1} << 12);
    ASSERT_EQ(order(three_cycle), 3u);
    EXPECT_EQ(representations_of(three_cycle).group, element_set{1});
}

// Every representation of every group a component has gets a name of its own, of the form
// spectral.h describes: A1 the trivial one, A2 the determinant, B1.. the other one-dimensional
// ones in the order of their values, E, T1 and T2 (the coordinates' own).
TEST(SpectralSymmetry, EveryRepresentationHasItsOwnName) {
    std::set<std::string> seen_tables;
    for (const int32_t p : {5, 7, 11, 13, 29}) {
        for (const int32_t d : {0, 1, 4}) {
            for (const coefficients &k : patterns(p, d)) {
                graph_ptr g = build(k, p);
                ASSERT_NE(g, nullptr);
                for (uint32_t e = 0; e < g->component_count; ++e) {
                    const element_set group = component_group(*g, g->components[e].root);
                    const representation_table table = representations_of(group);
                    SCOPED_TRACE(name_of(k, p) + ", group of order " +
                                 std::to_string(order(table.group)));
                    std::set<std::string> names;
                    std::string joined;
                    unsigned others = 0;
                    for (unsigned r = 0; r < table.count; ++r) {
                        const representation &rep = table.irreducible[r];
                        const std::string name = rep.label;
                        EXPECT_TRUE(names.insert(name).second) << name << " twice";
                        joined += name + " ";
                        const std::set<std::string> of_dimension[4] = {
                            {}, {"A1", "A2", "B1", "B2", "B3"}, {"E"}, {"T1", "T2"}};
                        EXPECT_EQ(of_dimension[rep.dimension].count(name), 1u) << name;
                        if (name[0] == 'B') {
                            ++others;
                            EXPECT_EQ(name.substr(1), std::to_string(others))
                                << name << " out of order";
                        }
                    }
                    EXPECT_STREQ(table.irreducible[0].label, "A1");
                    seen_tables.insert(joined);
                }
            }
        }
    }
    // The Klein group's four characters among the tables.
    EXPECT_EQ(seen_tables.count("A1 B1 B2 B3 "), 1u);
    EXPECT_GE(seen_tables.size(), 4u);
}

Eigen::MatrixXd dense_adjacency(const velmor_graph &g, uint32_t root) {
    csr_ptr m = export_csr(&g, root);
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(m->n, m->n);
    for (uint32_t l = 0; l < m->n; ++l)
        for (int32_t e = m->row_ptr[l]; e < m->row_ptr[l + 1]; ++e)
            a(l, m->col_idx[e]) += 1.0;
    return a;
}

// The block as a dense matrix, one application to each unit vector.
template <unsigned D>
Eigen::MatrixXd dense_block(const block_operator &op) {
    const auto n = static_cast<Eigen::Index>(op.length());
    Eigen::MatrixXd b = Eigen::MatrixXd::Zero(n, n);
    std::vector<double> x(op.length()), y(op.length());
    for (Eigen::Index c = 0; c < n; ++c) {
        std::fill(x.begin(), x.end(), 0.0);
        x[c] = 1.0;
        for (uint32_t s = 0; s < op.slots(); ++s) {
            double *out = y.data() + op.first(s);
            if (s < op.free_slots())
                op.apply_free<D>(x.data(), s, out);
            else
                op.apply_special<D>(x.data(), s, out);
        }
        for (Eigen::Index r = 0; r < n; ++r)
            b(r, c) = y[r];
    }
    return b;
}

Eigen::MatrixXd dense_block(const block_operator &op) {
    switch (op.dimension()) {
        case 1:
            return dense_block<1>(op);
        case 2:
            return dense_block<2>(op);
        default:
            return dense_block<3>(op);
    }
}

velmor_extremes_options options(double tol, int32_t threads = 1) {
    velmor_extremes_options o;
    velmor_spectral_extremes_defaults(&o);
    o.tol = tol;
    o.threads = threads;
    return o;
}

// The dense tops and bottoms of a component's blocks (the trivial block's top below its 3), NaN
// for an empty block.
struct block_extremes_dense {
    std::vector<double> top, bottom;
    std::vector<unsigned> dimension;
    std::vector<unsigned> top_count, bottom_count;  // the block's eigenvalues within 1e-12 of each
};

// The block the symmetric path finds λ₂ (λ_min) of a component in holds it by the dense spectra,
// and its multiplicity counts it in every block that holds it, as often as each holds it, where
// no block's top (bottom) lies so close to it that bounds of 1e-9 cannot tell them apart.
void expect_extremes_in_their_blocks(const velmor_graph &g, uint32_t root,
                                     const block_extremes_dense &dense) {
    const velmor_extremes_options o = options(1e-9);
    velmor_symmetric_extremes sym{};
    ASSERT_EQ(velmor_spectral_symmetric_extremes(&g, root, &o, &sym), VELMOR_OK);
    ASSERT_EQ(sym.block_count, dense.top.size());
    for (const bool top : {true, false}) {
        SCOPED_TRACE(top ? "lambda_2" : "lambda_min");
        const std::vector<double> &values = top ? dense.top : dense.bottom;
        double extreme = top ? -INFINITY : INFINITY;
        for (const double v : values)
            if (!std::isnan(v)) extreme = top ? std::max(extreme, v) : std::min(extreme, v);
        const unsigned block = top ? sym.lambda2_block : sym.lambda_min_block;
        ASSERT_LT(block, values.size());
        EXPECT_NEAR(values[block], extreme, 1e-8) << "in block " << sym.blocks[block].label;
        uint32_t holding = 0;
        bool separated = true;
        for (std::size_t r = 0; r < values.size(); ++r) {
            const double gap = std::fabs(values[r] - extreme);
            if (gap <= 1e-12)
                holding += dense.dimension[r] * (top ? dense.top_count[r] : dense.bottom_count[r]);
            separated = separated && (std::isnan(gap) || gap <= 1e-12 || gap > 1e-6);
        }
        if (separated) {
            EXPECT_EQ(top ? sym.lambda2_multiplicity : sym.lambda_min_multiplicity, holding);
        }
    }
}

// Every block's eigenvalues, each counted dim ρ times, are the component's; 3 is the trivial
// block's alone.
TEST(SpectralSymmetry, BlocksJoinedAreTheDenseSpectrum) {
    unsigned checked[25] = {};
    for (const int32_t p : {3, 5, 7, 11, 13, 17, 23, 31}) {
        for (const int32_t d : {0, 1, 3}) {
            for (const coefficients &k : patterns(p, d)) {
                // Beyond p = 13 one surface of each group, as a check on larger orbits.
                if (p > 13 && (d != (p % 3) || k.a == p || k.b == -4 || k.c == p + 1)) continue;
                graph_ptr g = build(k, p);
                ASSERT_NE(g, nullptr);
                for (uint32_t e = 0; e < g->component_count; ++e) {
                    const velmor_component entry = g->components[e];
                    if (entry.size < 2 || entry.size > 1000) continue;
                    const element_set group = component_group(*g, entry.root);
                    const representation_table table = representations_of(group);
                    if (order(table.group) == 1 && p > 13) continue;
                    SCOPED_TRACE(name_of(k, p) + ", root " + std::to_string(entry.root) +
                                 ", group of order " + std::to_string(order(table.group)));
                    heap_meter meter;
                    thread_team team(2);
                    orbit_table orbits;
                    const graph_members members(*g, entry.root, entry.size);
                    ASSERT_EQ(build_orbit_table(members, reduced_moves(*g), table.group, team,
                                                meter, orbits),
                              VELMOR_OK);
                    std::vector<double> joined;
                    block_extremes_dense extremes;
                    uint64_t length = 0;
                    for (unsigned r = 0; r < table.count; ++r) {
                        const representation &rep = table.irreducible[r];
                        const block_operator op(orbits, rep, r == 0, meter);
                        ASSERT_TRUE(op);
                        length += op.length() * rep.dimension;
                        extremes.dimension.push_back(rep.dimension);
                        extremes.top.push_back(NAN);
                        extremes.bottom.push_back(NAN);
                        extremes.top_count.push_back(0);
                        extremes.bottom_count.push_back(0);
                        if (op.length() == 0) continue;
                        const Eigen::MatrixXd b = dense_block(op);
                        ASSERT_LT((b - b.transpose()).cwiseAbs().maxCoeff(), 1e-12)
                            << "block " << rep.label << " is not symmetric";
                        const Eigen::VectorXd values =
                            Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(b,
                                                                           Eigen::EigenvaluesOnly)
                                .eigenvalues();
                        for (Eigen::Index i = 0; i < values.size(); ++i) {
                            if (r != 0) {
                                EXPECT_LT(values[i], 3.0 - 1e-9) << "3 in block " << rep.label;
                            }
                            for (unsigned m = 0; m < rep.dimension; ++m)
                                joined.push_back(values[i]);
                        }
                        if (r == 0) {
                            EXPECT_NEAR(values[values.size() - 1], 3.0, 1e-10);
                        }
                        // The trivial block's one coordinate is the eigenvalue 3 alone.
                        if (r == 0 && values.size() == 1) continue;
                        const Eigen::Index last = values.size() - (r == 0 ? 2 : 1);
                        extremes.top.back() = values[last];
                        extremes.bottom.back() = values[0];
                        for (Eigen::Index i = 0; i <= last; ++i) {
                            extremes.top_count.back() += values[last] - values[i] <= 1e-12;
                            extremes.bottom_count.back() += values[i] - values[0] <= 1e-12;
                        }
                    }
                    ASSERT_EQ(length, entry.size);
                    const Eigen::VectorXd want =
                        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(
                            dense_adjacency(*g, entry.root), Eigen::EigenvaluesOnly)
                            .eigenvalues();
                    std::sort(joined.begin(), joined.end());
                    ASSERT_EQ(joined.size(), static_cast<std::size_t>(want.size()));
                    double worst = 0.0;
                    for (std::size_t i = 0; i < joined.size(); ++i)
                        worst = std::max(worst,
                                         std::fabs(joined[i] - want[static_cast<Eigen::Index>(i)]));
                    EXPECT_LT(worst, 1e-9);
                    if (e == largest_and_smallest(*g).first && entry.size >= 20)
                        expect_extremes_in_their_blocks(*g, entry.root, extremes);
                    ++checked[order(table.group)];
                }
            }
        }
    }
    // Components with every group the coefficient patterns give were checked.
    for (const unsigned o : {24u, 6u, 4u, 2u})
        EXPECT_GT(checked[o], 0u) << "no component with a group of order " << o;
}

// Through the blocks and through the full operator, λ₂ and λ_min agree within the two bounds; the
// blocks' sizes times their dimensions add up to the component; the extremes' blocks certify
// them; the results do not depend on the team.
TEST(SpectralSymmetricExtremes, EqualTheFullOperatorWithinTheBounds) {
    const struct {
        coefficients k;
        int32_t p;
        unsigned group;
    } cases[] = {
        {{0, 0, 0, 0}, 101, 24}, {{0, 0, 0, 3}, 61, 24}, {{2, 2, 2, 1}, 89, 6},
        {{0, 5, 0, 2}, 73, 4},   {{1, -1, 0, 0}, 67, 2}, {{0, 0, 0, 1}, 31, 24},
        {{0, 0, 0, 0}, 401, 24},  // blocks of thousands of coordinates, to 1e-9
    };
    for (const auto &c : cases) {
        graph_ptr g = build(c.k, c.p);
        ASSERT_NE(g, nullptr);
        unsigned checked = 0;
        for (uint32_t e = 0; e < g->component_count && checked < 4; ++e) {
            const velmor_component entry = g->components[e];
            if (entry.size < 40) continue;
            ++checked;
            SCOPED_TRACE(name_of(c.k, c.p) + ", root " + std::to_string(entry.root));
            const velmor_extremes_options o = options(1e-9);
            velmor_extremes full{};
            ASSERT_EQ(velmor_spectral_extremes(g.get(), entry.root, &o, &full), VELMOR_OK);
            velmor_symmetric_extremes sym{};
            ASSERT_EQ(velmor_spectral_symmetric_extremes(g.get(), entry.root, &o, &sym), VELMOR_OK);
            const velmor_extremes &s = sym.extremes;
            EXPECT_EQ(s.n, entry.size);
            EXPECT_LE(s.lambda2_bound, 1e-9);
            EXPECT_LE(s.lambda_min_bound, 1e-9);
            EXPECT_NEAR(s.lambda2, full.lambda2, s.lambda2_bound + full.lambda2_bound);
            EXPECT_NEAR(s.lambda_min, full.lambda_min, s.lambda_min_bound + full.lambda_min_bound);
            if (entry.root == g->components[largest_and_smallest(*g).first].root) {
                EXPECT_EQ(sym.group_order, c.group);
            }
            uint64_t nodes = 0;
            for (uint32_t b = 0; b < sym.block_count; ++b)
                nodes += sym.blocks[b].size * sym.blocks[b].dimension;
            EXPECT_EQ(nodes, entry.size);
            const velmor_block &top = sym.blocks[sym.lambda2_block];
            const velmor_block &bottom = sym.blocks[sym.lambda_min_block];
            EXPECT_EQ(top.flags & (VELMOR_BLOCK_TOP_BELOW | VELMOR_BLOCK_EMPTY), 0u);
            EXPECT_EQ(bottom.flags & (VELMOR_BLOCK_BOTTOM_ABOVE | VELMOR_BLOCK_EMPTY), 0u);
            EXPECT_GE(sym.lambda2_multiplicity, top.dimension);
            EXPECT_GE(sym.lambda_min_multiplicity, bottom.dimension);
            // Every block's values lie within the component's extremes, and no block's runs
            // take more steps than its order and the full operator's run together.
            for (uint32_t b = 0; b < sym.block_count; ++b) {
                EXPECT_LE(sym.blocks[b].steps, sym.blocks[b].size + 2 * full.steps)
                    << sym.blocks[b].label;
                if (sym.blocks[b].flags & VELMOR_BLOCK_EMPTY) continue;
                EXPECT_LE(sym.blocks[b].top, s.lambda2 + s.lambda2_bound);
                EXPECT_GE(sym.blocks[b].bottom, s.lambda_min - s.lambda_min_bound);
            }
            const velmor_extremes_options team = options(1e-9, 3);
            velmor_symmetric_extremes again{};
            ASSERT_EQ(velmor_spectral_symmetric_extremes(g.get(), entry.root, &team, &again),
                      VELMOR_OK);
            EXPECT_EQ(std::memcmp(&again.extremes.lambda2, &s.lambda2, sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&again.extremes.lambda_min, &s.lambda_min, sizeof(double)), 0);
            EXPECT_EQ(again.extremes.steps, s.steps);
            EXPECT_EQ(std::memcmp(again.blocks, sym.blocks, sizeof sym.blocks), 0);
        }
        EXPECT_GT(checked, 0u);
    }
}

// The dense spectrum's count of the eigenvalues at value (within 1e-8), and whether another lies
// so near (within 1e-5) that bounds of 1e-10 could not be trusted to tell them apart.
struct dense_count {
    uint32_t count = 0;
    bool separated = true;
};

dense_count count_at(const Eigen::VectorXd &values, double value) {
    dense_count c;
    for (Eigen::Index i = 0; i < values.size(); ++i) {
        const double gap = std::fabs(values[i] - value);
        if (gap <= 1e-8)
            ++c.count;
        else if (gap <= 1e-5)
            c.separated = false;
    }
    return c;
}

// λ₂'s and λ_min's multiplicities through the symmetries are the dense spectrum's counts, exact
// (no lower-bound flag), through the blocks and, without symmetries, through the full operator's
// rows. The Cayley cubic d = 4 repeats its extremes inside
// blocks (0 0 0 4 at p = 29, root 3: λ₂ twice and λ_min four times, each within a block of
// dimension 1).
TEST(SpectralSymmetricExtremes, MultiplicitiesAreTheDenseSpectrumsCounts) {
    struct surface {
        coefficients k;
        int32_t p;
    };
    std::vector<surface> surfaces;
    for (const int32_t p : {5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41})
        surfaces.push_back({{0, 0, 0, 4}, p});
    for (const int32_t p : {7, 11, 13, 17})
        for (const coefficients &k : std::vector<coefficients>{{0, 0, 0, 0},
                                                               {0, 0, 0, 1},
                                                               {1, 1, 1, 2},
                                                               {3, 0, 0, 1},
                                                               {1, -1, 0, 4},
                                                               {1, 2, 3, 4}})
            surfaces.push_back({k, p});
    unsigned exact = 0, repeated_inside = 0;
    bool named[4] = {};
    for (const surface &c : surfaces) {
        graph_ptr g = build(c.k, c.p);
        ASSERT_NE(g, nullptr);
        for (uint32_t e = 0; e < g->component_count; ++e) {
            const velmor_component entry = g->components[e];
            if (entry.size < 8 || entry.size > 800) continue;
            SCOPED_TRACE(name_of(c.k, c.p) + ", root " + std::to_string(entry.root));
            Eigen::VectorXd values = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(
                                         dense_adjacency(*g, entry.root), Eigen::EigenvaluesOnly)
                                         .eigenvalues();
            // The trivial 3, simple, is the last.
            const Eigen::VectorXd below = values.head(values.size() - 1);
            const velmor_extremes_options o = options(1e-10);
            velmor_symmetric_extremes sym{};
            ASSERT_EQ(velmor_spectral_symmetric_extremes(g.get(), entry.root, &o, &sym), VELMOR_OK);
            for (const bool top : {true, false}) {
                SCOPED_TRACE(top ? "lambda_2" : "lambda_min");
                const double value = top ? below[below.size() - 1] : below[0];
                EXPECT_NEAR(top ? sym.extremes.lambda2 : sym.extremes.lambda_min, value, 1e-9);
                const dense_count want = count_at(below, value);
                const velmor_block &block =
                    sym.blocks[top ? sym.lambda2_block : sym.lambda_min_block];
                const uint32_t got = top ? sym.lambda2_multiplicity : sym.lambda_min_multiplicity;
                const bool at_least = (block.flags & (top ? VELMOR_BLOCK_LAMBDA2_AT_LEAST
                                                          : VELMOR_BLOCK_LAMBDA_MIN_AT_LEAST)) != 0;
                EXPECT_GE(got, 1u);
                EXPECT_LE(got, want.count) << "more than the dense spectrum holds";
                if (!want.separated) continue;
                EXPECT_FALSE(at_least) << "a lower bound where the count can be certified";
                EXPECT_EQ(got, want.count) << "in block " << block.label;
                exact += !at_least && got == want.count;
                repeated_inside += got > block.dimension;
                if (c.k.d == 4 && c.p == 29 && entry.root == 3)
                    named[top ? 0 : 3] = got == (top ? 2u : 4u);
                if (c.k.d == 4 && c.p == 13 && entry.root == 27 && top) named[1] = got == 4;
                if (c.k.d == 4 && c.p == 41 && entry.root == 43 && top) named[2] = got == 2;
            }
        }
    }
    // A value not asked for is counted no further than its block: a lower bound, said as one.
    {
        graph_ptr g = build({0, 0, 0, 4}, 29);
        velmor_extremes_options o = options(1e-10);
        o.wanted = VELMOR_WANT_LAMBDA2;
        velmor_symmetric_extremes sym{};
        ASSERT_EQ(velmor_spectral_symmetric_extremes(g.get(), 3, &o, &sym), VELMOR_OK);
        EXPECT_EQ(sym.lambda2_multiplicity, 2u);
        EXPECT_EQ(sym.blocks[sym.lambda2_block].flags & VELMOR_BLOCK_LAMBDA2_AT_LEAST, 0u);
        EXPECT_NE(sym.blocks[sym.lambda_min_block].flags & VELMOR_BLOCK_LAMBDA_MIN_AT_LEAST, 0u);
        EXPECT_EQ(sym.lambda_min_multiplicity, sym.blocks[sym.lambda_min_block].dimension);
    }
    EXPECT_GT(exact, 200u);
    EXPECT_GT(repeated_inside, 50u) << "the table holds few values repeated inside a block";
    EXPECT_TRUE(named[0] && named[1] && named[2] && named[3]);
}

// A component without symmetries takes the full operator's path, bit for bit, as one block.
TEST(SpectralSymmetricExtremes, NoSymmetryIsTheFullOperatorAsOneBlock) {
    graph_ptr g = build({1, 2, 3, 4}, 101);
    const velmor_component giant = g->components[largest_and_smallest(*g).first];
    const velmor_extremes_options o = options(1e-9);
    velmor_extremes full{};
    ASSERT_EQ(velmor_spectral_extremes(g.get(), giant.root, &o, &full), VELMOR_OK);
    velmor_symmetric_extremes sym{};
    ASSERT_EQ(velmor_spectral_symmetric_extremes(g.get(), giant.root, &o, &sym), VELMOR_OK);
    EXPECT_EQ(sym.group_order, 1u);
    ASSERT_EQ(sym.block_count, 1u);
    EXPECT_STREQ(sym.blocks[0].label, "A1");
    EXPECT_EQ(sym.blocks[0].size, giant.size);
    EXPECT_EQ(std::memcmp(&sym.extremes.lambda2, &full.lambda2, 4 * sizeof(double)), 0);
    // The steps are the full operator's run's and those of the runs that look for repeats.
    EXPECT_GT(sym.extremes.steps, full.steps);
    EXPECT_EQ(sym.blocks[0].steps, sym.extremes.steps);
    EXPECT_EQ(sym.lambda2_multiplicity, 1u);
    EXPECT_EQ(sym.lambda_min_multiplicity, 1u);
    EXPECT_EQ(
        sym.blocks[0].flags & (VELMOR_BLOCK_LAMBDA2_AT_LEAST | VELMOR_BLOCK_LAMBDA_MIN_AT_LEAST),
        0u);
}

TEST(SpectralSymmetricExtremes, BadInputAndSingleNodes) {
    graph_ptr g = build({0, 0, 0, 0}, 31);
    const velmor_component giant = g->components[largest_and_smallest(*g).first];
    velmor_extremes_options o = options(1e-8);
    velmor_symmetric_extremes out{};
    EXPECT_EQ(velmor_spectral_symmetric_extremes(nullptr, 0, &o, &out), VELMOR_ERR_INVALID);
    EXPECT_EQ(velmor_spectral_symmetric_extremes(g.get(), giant.root, nullptr, &out),
              VELMOR_ERR_INVALID);
    EXPECT_EQ(velmor_spectral_symmetric_extremes(g.get(), giant.root, &o, nullptr),
              VELMOR_ERR_INVALID);
    std::vector<double> vector(giant.size);
    o.lambda2_vector = vector.data();
    EXPECT_EQ(velmor_spectral_symmetric_extremes(g.get(), giant.root, &o, &out),
              VELMOR_ERR_INVALID);
    o = options(-1.0);
    EXPECT_EQ(velmor_spectral_symmetric_extremes(g.get(), giant.root, &o, &out),
              VELMOR_ERR_INVALID);
    o = options(1e-8);
    EXPECT_EQ(velmor_spectral_symmetric_extremes(g.get(), giant.root + 1, &o, &out),
              VELMOR_ERR_INVALID);
    // (0, 0, 0) is a component of its own, fixed by every move and every symmetry.
    ASSERT_EQ(g->components[0].size, 1u);
    EXPECT_EQ(velmor_spectral_symmetric_extremes(g.get(), g->components[0].root, &o, &out),
              VELMOR_ERR_SINGLE_NODE);
    EXPECT_EQ(out.extremes.n, 1u);
    EXPECT_EQ(out.extremes.lambda_min, 3.0);
    EXPECT_EQ(out.block_count, 0u);
}

struct census_deleter {
    void operator()(velmor_census *c) const { velmor_census_free(c); }
};
using census_ptr = std::unique_ptr<velmor_census, census_deleter>;

census_ptr census_of(coefficients k, int32_t p, bool membership = true) {
    velmor_census_options o;
    velmor_census_defaults(&o);
    if (membership) o.flags = VELMOR_CENSUS_KEEP_MEMBERSHIP;
    velmor_census *c = nullptr;
    EXPECT_EQ(velmor_census_run(k.a, k.b, k.c, k.d, p, &o, &c), VELMOR_OK);
    return census_ptr(c);
}

// Without the graph, from the equation and a census, the blocks are the graph's bit for bit; a
// component without symmetries runs as one block and agrees with the full operator within the
// bounds.
TEST(SpectralSymmetricExtremes, FromACensusAsFromTheGraph) {
    const struct {
        coefficients k;
        int32_t p;
    } cases[] = {{{0, 0, 0, 0}, 61}, {{0, 0, 0, 4}, 47},  {{3, 3, 3, 2}, 53},
                 {{0, 2, 0, 1}, 43}, {{2, -2, 0, 5}, 37}, {{1, 2, 3, 4}, 41}};
    for (const auto &c : cases) {
        graph_ptr g = build(c.k, c.p);
        census_ptr census = census_of(c.k, c.p);
        ASSERT_NE(census, nullptr);
        ASSERT_EQ(census->component_count, g->component_count);
        for (uint64_t e = 0; e < census->component_count; ++e) {
            const velmor_component entry = g->components[e];
            if (entry.size < 2) continue;
            SCOPED_TRACE(name_of(c.k, c.p) + ", root " + std::to_string(entry.root));
            const velmor_extremes_options o = options(1e-9, 2);
            velmor_symmetric_extremes from_graph{}, from_census{};
            ASSERT_EQ(velmor_spectral_symmetric_extremes(g.get(), entry.root, &o, &from_graph),
                      VELMOR_OK);
            ASSERT_EQ(velmor_spectral_census_symmetric_extremes(census.get(), e, &o, &from_census),
                      VELMOR_OK);
            const velmor_extremes &a = from_graph.extremes, &b = from_census.extremes;
            EXPECT_EQ(b.root, entry.root);
            EXPECT_EQ(b.n, entry.size);
            EXPECT_EQ(from_census.group_order, from_graph.group_order);
            if (from_graph.group_order > 1) {
                EXPECT_EQ(std::memcmp(&a.lambda2, &b.lambda2, 4 * sizeof(double)), 0);
                EXPECT_EQ(a.steps, b.steps);
                EXPECT_EQ(
                    std::memcmp(from_graph.blocks, from_census.blocks, sizeof from_graph.blocks),
                    0);
            } else {
                EXPECT_NEAR(b.lambda2, a.lambda2, a.lambda2_bound + b.lambda2_bound);
                EXPECT_NEAR(b.lambda_min, a.lambda_min, a.lambda_min_bound + b.lambda_min_bound);
                // The rows' repeat search and the trivial block's count alike.
                const uint32_t at_least =
                    VELMOR_BLOCK_LAMBDA2_AT_LEAST | VELMOR_BLOCK_LAMBDA_MIN_AT_LEAST;
                EXPECT_EQ(from_census.blocks[0].flags & at_least,
                          from_graph.blocks[0].flags & at_least);
            }
            EXPECT_EQ(from_census.lambda2_multiplicity, from_graph.lambda2_multiplicity);
            EXPECT_EQ(from_census.lambda_min_multiplicity, from_graph.lambda_min_multiplicity);
        }
    }
    // A census without its membership cannot say which solutions are the component's.
    census_ptr bare = census_of({0, 0, 0, 0}, 31, false);
    const velmor_extremes_options o = options(1e-8);
    velmor_symmetric_extremes out{};
    EXPECT_EQ(velmor_spectral_census_symmetric_extremes(bare.get(), 1, &o, &out),
              VELMOR_ERR_INVALID);
    census_ptr kept = census_of({0, 0, 0, 0}, 31);
    EXPECT_EQ(
        velmor_spectral_census_symmetric_extremes(kept.get(), kept->component_count, &o, &out),
        VELMOR_ERR_INVALID);
    EXPECT_EQ(velmor_spectral_census_symmetric_extremes(nullptr, 0, &o, &out), VELMOR_ERR_INVALID);
    EXPECT_EQ(velmor_spectral_census_symmetric_extremes(kept.get(), 0, &o, &out),
              VELMOR_ERR_SINGLE_NODE);
}

}  // namespace
}  // namespace velmor_test
