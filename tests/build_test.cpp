// velmor_build, the accessors and velmor_free: worked examples, every status, coefficient
// reduction, and a differential test against the brute-force model.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <tuple>
#include <vector>

#include "support.hpp"

namespace velmor_test {
namespace {

// Fields are listed as x, y, z, root, then the indices reached by the x-, y- and z-moves. The
// graph's spare and reserved fields have no place here because expect_nodes requires them to be 0.
struct expected_node {
    uint16_t x, y, z;
    uint32_t root;
    uint32_t neighbor[3];
};

using expected_components = std::vector<std::pair<uint32_t, uint32_t>>;  // (root, size)

// Every field of the first want.size() nodes; spare and reserved must be 0. Stops at the first
// node that differs.
void expect_nodes(const velmor_graph *g, const std::vector<expected_node> &want) {
    // Guards the loop below, which indexes the graph's array by positions in want. ASSERT leaves
    // only this helper, so a caller such as expect_graph still goes on to its next check.
    ASSERT_GE(velmor_node_count(g), want.size());
    const velmor_node *nodes = velmor_nodes(g);
    // The tuple compares field values, so a mismatch stops at a named node. The neighbours are
    // passed one by one because an array handed whole to std::tuple would decay to a pointer, and
    // the comparison would then be of addresses.
    const auto fields = [](const velmor_node &v) {
        return std::tuple(v.x, v.y, v.z, v.spare, v.root, v.neighbor[0], v.neighbor[1],
                          v.neighbor[2], v.reserved);
    };
    for (std::size_t i = 0; i < want.size(); ++i) {
        const expected_node &w = want[i];
        const velmor_node expected{
            w.x, w.y, w.z, 0, w.root, {w.neighbor[0], w.neighbor[1], w.neighbor[2]}, 0};
        ASSERT_EQ(fields(nodes[i]), fields(expected)) << "node " << i;
    }
}

// The whole component table: roots, sizes, root_node addresses and reserved fields.
void expect_components(const velmor_graph *g, const expected_components &want) {
    // Equal lengths are required before the loop, since it reads table[k] for each wanted entry.
    ASSERT_EQ(velmor_component_count(g), want.size());
    const velmor_component *table = velmor_components(g);
    for (std::size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE("component " + std::to_string(k));
        EXPECT_EQ(table[k].root, want[k].first);
        EXPECT_EQ(table[k].size, want[k].second);
        // Checks the address itself, not just the node's contents: root_node has to point into
        // this graph's own node array, so a root of 1 must give the address of node 1.
        EXPECT_EQ(table[k].root_node, velmor_nodes(g) + want[k].first);
        EXPECT_EQ(table[k].reserved, 0u);
    }
}

// A whole graph: exactly the nodes and the table given.
void expect_graph(const velmor_graph *g, const std::vector<expected_node> &nodes,
                  const expected_components &components) {
    // expect_nodes checks only a prefix, so surplus nodes at the end would go unnoticed without
    // this exact count.
    ASSERT_EQ(velmor_node_count(g), nodes.size());
    expect_nodes(g, nodes);
    expect_components(g, components);
}

// Small enough to give in full. Node 1 is (0,1,1): its x-move reaches node 4, (1,1,1), while its
// y- and z-moves lead back to itself, which is recorded as its own index. Node 0 is fixed by all
// three moves and so forms a component of size 1.
TEST(WorkedExample, ModulusTwo) {
    // Preset to a value that is not VELMOR_OK, so the check below passes only if build stores a
    // status.
    velmor_status st = -99;
    graph_ptr g = build({0, 0, 0, 0}, 2, &st);
    ASSERT_EQ(st, VELMOR_OK);
    EXPECT_EQ(g->p, 2);
    expect_graph(g.get(),
                 {{0, 0, 0, 0, {0, 0, 0}},
                  {0, 1, 1, 1, {4, 1, 1}},
                  {1, 0, 1, 1, {2, 4, 2}},
                  {1, 1, 0, 1, {3, 3, 4}},
                  {1, 1, 1, 1, {1, 2, 3}}},
                 {{0, 1}, {1, 4}});
}

// The smallest result: one node whose three moves all return to it, hence one component of size 1.
TEST(WorkedExample, ModulusThree) {
    graph_ptr g = build({0, 0, 0, 0}, 3);
    ASSERT_TRUE(g);
    expect_graph(g.get(), {{0, 0, 0, 0, {0, 0, 0}}}, {{0, 1}});
}

TEST(WorkedExample, ModulusFive) {
    graph_ptr g = build({0, 0, 0, 0}, 5);
    ASSERT_TRUE(g);
    // Fatal on mismatch because the fixed indices below go as high as 28.
    ASSERT_EQ(velmor_node_count(g.get()), 41u);
    // Pins the node order. Pairs (x, y) ascend, but z need not within a pair: (0,1) lists 3 before
    // 2, while (0,2) lists 1 before 4. Neighbour indices depend on this order.
    const uint16_t first[11][3] = {{0, 0, 0}, {0, 1, 3}, {0, 1, 2}, {0, 2, 1}, {0, 2, 4}, {0, 3, 1},
                                   {0, 3, 4}, {0, 4, 3}, {0, 4, 2}, {1, 0, 3}, {1, 0, 2}};
    const velmor_node *nodes = velmor_nodes(g.get());
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(nodes[i].x, first[i][0]) << i;
        EXPECT_EQ(nodes[i].y, first[i][1]) << i;
        EXPECT_EQ(nodes[i].z, first[i][2]) << i;
    }
    // Node 1 is (0,1,3). Its x-move gives (3,1,3) at index 28, its y-move (0,4,3) at index 7 and
    // its z-move (0,1,2) at index 2, so each move changes one coordinate.
    EXPECT_EQ(nodes[1].neighbor[0], 28u);
    EXPECT_EQ(nodes[1].neighbor[1], 7u);
    EXPECT_EQ(nodes[1].neighbor[2], 2u);
    EXPECT_EQ(nodes[28].x, 3);
    EXPECT_EQ(nodes[28].y, 1);
    EXPECT_EQ(nodes[28].z, 3);
    expect_components(g.get(), {{0, 1}, {1, 40}});
}

struct status_case {
    int32_t p;
    velmor_status want;
};

// Every modulus outcome, with *out preset to garbage to show it is cleared on failure.
TEST(BuildStatus, ModulusValidation) {
    // Values below 2 are invalid, values from 46341 up are out of range, and primality matters
    // only between them. The composite 44521 has no divisor below its own square root, 211, so a
    // trial division stopping short of the root would accept it.
    const status_case cases[] = {
        {1, VELMOR_ERR_INVALID},
        {0, VELMOR_ERR_INVALID},
        {-7, VELMOR_ERR_INVALID},
        {INT32_MIN, VELMOR_ERR_INVALID},
        {65536, VELMOR_ERR_RANGE},
        {65535, VELMOR_ERR_RANGE},
        {46341, VELMOR_ERR_RANGE},
        {46342, VELMOR_ERR_RANGE},  // even, yet range first
        {INT32_MAX, VELMOR_ERR_RANGE},
        {46340, VELMOR_ERR_NOT_PRIME},
        {4, VELMOR_ERR_NOT_PRIME},
        {9, VELMOR_ERR_NOT_PRIME},
        {25, VELMOR_ERR_NOT_PRIME},
        {44521, VELMOR_ERR_NOT_PRIME},  // 211^2
        {46339, VELMOR_ERR_NOT_PRIME},  // 149 * 311
        {46333, VELMOR_ERR_NOT_PRIME},  // 7 * 6619
        {46331, VELMOR_ERR_NOT_PRIME},  // 107 * 433
        {46313, VELMOR_ERR_NOT_PRIME},  // 29 * 1597
        {2, VELMOR_OK},
        {3, VELMOR_OK},
        {5, VELMOR_OK},
        {7, VELMOR_OK},
    };
    for (const status_case &c : cases) {
        SCOPED_TRACE("p = " + std::to_string(c.p));
        velmor_graph sentinel{};
        velmor_graph *g = &sentinel;
        EXPECT_EQ(velmor_build(0, 0, 0, 0, c.p, &g), c.want);
        if (c.want == VELMOR_OK) {
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(g->p, c.p);
            velmor_free(g);
        } else {
            EXPECT_EQ(g, nullptr);
        }
    }
}

TEST(BuildStatus, NullOutPointer) {
    // With p = 5 the null pointer alone causes the rejection. With p = 9 the result is still
    // VELMOR_ERR_INVALID, not VELMOR_ERR_NOT_PRIME, so the pointer outranks the primality verdict.
    EXPECT_EQ(velmor_build(0, 0, 0, 0, 5, nullptr), VELMOR_ERR_INVALID);
    EXPECT_EQ(velmor_build(0, 0, 0, 0, 9, nullptr), VELMOR_ERR_INVALID);
}

// The largest accepted prime passes validation; its graph needs far more memory than a test
// machine has, so the build either succeeds or reports VELMOR_ERR_NOMEM, never a range error.
TEST(BuildStatus, LargestPrimePassesValidation) {
    velmor_status st = -99;
    graph_ptr g = build({0, 0, 0, 0}, 46337, &st);
    EXPECT_TRUE(st == VELMOR_OK || st == VELMOR_ERR_NOMEM) << st;
    // Ties the two results together: a graph is returned exactly when the status is VELMOR_OK.
    EXPECT_EQ(g != nullptr, st == VELMOR_OK);
}

TEST(Accessors, NullGraph) {
    EXPECT_EQ(velmor_node_count(nullptr), 0u);
    EXPECT_EQ(velmor_nodes(nullptr), nullptr);
    EXPECT_EQ(velmor_component_count(nullptr), 0u);
    EXPECT_EQ(velmor_components(nullptr), nullptr);
    // Has no result to compare; the test only needs the call to return.
    velmor_free(nullptr);
}

TEST(Accessors, ReadTheRecord) {
    graph_ptr g = build({-1, 2, -3, 4}, 7);
    ASSERT_TRUE(g);
    EXPECT_EQ(velmor_node_count(g.get()), g->node_count);
    EXPECT_EQ(velmor_nodes(g.get()), g->nodes);
    EXPECT_EQ(velmor_component_count(g.get()), g->component_count);
    EXPECT_EQ(velmor_components(g.get()), g->components);
}

bool same_nodes(const velmor_graph *l, const velmor_graph *r) {
    // The counts come first so that memcmp runs only when both arrays have the same length. Being
    // bytewise, it covers the spare and reserved fields as well.
    return l->node_count == r->node_count && l->component_count == r->component_count &&
           std::memcmp(l->nodes, r->nodes, sizeof(velmor_node) * l->node_count) == 0;
}

// Coefficients act through their residues; the record keeps them as passed.
TEST(CoefficientReduction, ResiduesBuildTheSameGraph) {
    struct pair_case {
        coefficients raw, reduced;
        int32_t p;
    };
    // Reduced values lie in 0 to p - 1, also for negative input: -1 becomes 4 modulo 5, and
    // INT32_MIN, which is -2 modulo 7, becomes 5.
    const pair_case cases[] = {
        {{-1, 0, 0, 0}, {4, 0, 0, 0}, 5},
        {{INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX}, {5, 1, 5, 1}, 7},
        {{INT32_MAX, INT32_MIN, -1, 1}, {1, 0, 1, 1}, 2},
        {{-13, 26, INT32_MIN + 1, -46337}, {34, 26, 27, 5}, 47},
    };
    for (const pair_case &c : cases) {
        SCOPED_TRACE("p = " + std::to_string(c.p));
        graph_ptr raw = build(c.raw, c.p);
        graph_ptr reduced = build(c.reduced, c.p);
        ASSERT_TRUE(raw && reduced);
        EXPECT_TRUE(same_nodes(raw.get(), reduced.get()));
        EXPECT_EQ(raw->a, c.raw.a);
        EXPECT_EQ(raw->b, c.raw.b);
        EXPECT_EQ(raw->c, c.raw.c);
        EXPECT_EQ(raw->d, c.raw.d);
        EXPECT_EQ(reduced->a, c.reduced.a);
    }
}

// The library's graph is the brute-force model's, field by field.
void expect_model_graph(coefficients k, int32_t p) {
    SCOPED_TRACE("p = " + std::to_string(p) + ", a b c d = " + std::to_string(k.a) + " " +
                 std::to_string(k.b) + " " + std::to_string(k.c) + " " + std::to_string(k.d));
    // Comparison is by index, so the model has to list its nodes in the library's order, including
    // the order of z within a pair.
    const model_graph model = brute_force(k, p);
    std::vector<expected_node> nodes;
    for (const model_node &v : model.nodes)
        nodes.push_back({static_cast<uint16_t>(v.x),
                         static_cast<uint16_t>(v.y),
                         static_cast<uint16_t>(v.z),
                         v.root,
                         {v.neighbor[0], v.neighbor[1], v.neighbor[2]}});
    graph_ptr g = build(k, p);
    ASSERT_TRUE(g);
    expect_graph(g.get(), nodes, model.components);
}

// Every prime below 50, with coefficient sets from zero to the int32 extremes.
TEST(Differential, MatchesBruteForceModel) {
    const int32_t primes[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47};
    // Sets can coincide for a small prime: modulo 2, the sets with d = 0, 2 and 4 and zeros
    // elsewhere have the same residues.
    const coefficients sets[] = {
        {0, 0, 0, 0},
        {0, 0, 0, 4},
        {1, 2, 3, 4},
        {-1, -2, -3, -4},
        {3, 3, 3, 3},
        {0, 0, 0, 2},
        {5, -7, 11, -13},
        {INT32_MAX, INT32_MIN, 7, -100},
        {123456789, -987654321, 0, 1},
    };
    for (int32_t p : primes) {
        for (const coefficients &k : sets)
            expect_model_graph(k, p);
    }
}

// Primes large enough that the x-moves are resolved over blocks of several columns, of uneven
// node counts, with rows split into many pieces (d = 4) or few.
TEST(Differential, MatchesBruteForceModelOnLargerPrimes) {
    const struct {
        coefficients k;
        int32_t p;
    } cases[] = {{{0, 0, 0, 0}, 211},
                 {{0, 0, 0, 4}, 211},
                 {{5, -7, 11, -13}, 223},
                 {{0, 0, 0, 4}, 401},
                 {{1, 2, 3, 4}, 409}};
    for (const auto &c : cases)
        expect_model_graph(c.k, c.p);
}

// Structural invariants on larger graphs than the model can afford.
TEST(Invariants, MovesRootsAndSizes) {
    const struct {
        coefficients k;
        int32_t p;
    } cases[] = {{{0, 0, 0, 0}, 101},
                 {{0, 0, 0, 4}, 211},
                 {{1, -2, 3, -4}, 307},
                 {{7, 7, 7, 7}, 2},
                 {{0, 0, 0, 4}, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE("p = " + std::to_string(c.p));
        graph_ptr g = build(c.k, c.p);
        ASSERT_TRUE(g);
        const velmor_node *nodes = g->nodes;
        // Summed in 64 bits so that wrong 32-bit sizes cannot wrap round to the right total.
        uint64_t total = 0;
        for (uint32_t k = 0; k < g->component_count; ++k) {
            total += g->components[k].size;
            EXPECT_GE(g->components[k].size, 1u);
            if (k > 0) {
                // Strictly ascending roots also rule out a component listed twice.
                EXPECT_LT(g->components[k - 1].root, g->components[k].root);
            }
        }
        EXPECT_EQ(total, g->node_count);
        for (uint32_t i = 0; i < g->node_count; ++i) {
            const velmor_node &v = nodes[i];
            // With the next check, this makes a root the lowest-numbered node among those that
            // name it.
            ASSERT_LE(v.root, i);
            ASSERT_EQ(nodes[v.root].root, v.root);
            if (i > 0) {
                // Equal (x, y) neighbours are allowed, since a pair can have two nodes; their z
                // order is left open here.
                ASSERT_TRUE(nodes[i - 1].x < v.x ||
                            (nodes[i - 1].x == v.x && nodes[i - 1].y <= v.y));
            }
            for (int m = 0; m < 3; ++m) {
                // Must precede the next two checks, which use the neighbour as an index.
                ASSERT_LT(v.neighbor[m], g->node_count);
                // Each move undoes itself, so taking move m twice has to return to i. A fixed
                // point passes because its neighbour is i itself.
                ASSERT_EQ(nodes[v.neighbor[m]].neighbor[m], i) << "move " << m << " of " << i;
                // Equal roots across each edge mean that nodes connected by moves cannot carry
                // different roots.
                ASSERT_EQ(nodes[v.neighbor[m]].root, v.root);
            }
        }
    }
}

}  // namespace
}  // namespace velmor_test
