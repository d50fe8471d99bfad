// libvelmor_distance against breadth-first search over the graph velmor_build makes: every
// histogram, eccentricity, farthest node and component size, every path's length and moves,
// the diameter bounds against every eccentricity, and the refusals with their texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support.hpp"
#include "velmor/distance.h"
#include "velmor/velmor.h"

namespace {

using velmor_test::build;
using velmor_test::coefficients;
using velmor_test::graph_ptr;

// Checks the distance library against a plain breadth-first search over a graph built in memory.
// For a chosen start node, one helper finds all distances and another folds them into a histogram
// and a farthest node; the surface comparison then asks the library the same questions by
// coordinates and checks each answer, paths included. The diameter test repeats the search from
// every node of a component. The remaining tests cover refused input, nodes that no path joins and
// the progress record. Random choices come from fixed seeds, so a failure can be repeated.
struct distances_deleter {
    void operator()(velmor_distances *r) const { velmor_distances_free(r); }
};
// A unique_ptr skips its deleter when it holds null, so a refused path call, which leaves null,
// can be wrapped like a successful one.
struct path_deleter {
    void operator()(velmor_path *r) const { velmor_path_free(r); }
};
using distances_ptr = std::unique_ptr<velmor_distances, distances_deleter>;
using path_ptr = std::unique_ptr<velmor_path, path_deleter>;

// Distances from node s over the built graph's neighbour slots (UINT32_MAX: not reached).
std::vector<uint32_t> graph_distances(const velmor_graph *g, uint32_t s) {
    // The distance doubles as the visited mark: UINT32_MAX means not seen yet, so each node enters
    // the queue at most once.
    std::vector<uint32_t> dist(g->node_count, UINT32_MAX);
    // Nodes are appended and never removed; the index i is the queue's head. The loop ends when i
    // catches up with the nodes found, which are then the whole component of s.
    std::vector<uint32_t> queue{s};
    dist[s] = 0;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        // This reference points into the graph, not the queue, so it stays valid when push_back
        // below reallocates the queue.
        const velmor_node &n = g->nodes[queue[i]];
        for (uint32_t u : n.neighbor)
            if (dist[u] == UINT32_MAX) {
                dist[u] = dist[queue[i]] + 1;
                queue.push_back(u);
            }
    }
    return dist;
}

// histogram[d] counts the nodes at distance d, so its length is the eccentricity plus one.
struct expected_levels {
    std::vector<uint64_t> histogram;
    uint32_t farthest;  // the first node at the largest distance
};

// Folds distances into levels in node order. For distances {0, UINT32_MAX, 1, 1, 2} the histogram
// becomes {1, 2, 1} and farthest is 4.
expected_levels levels_of(const velmor_graph *g, const std::vector<uint32_t> &dist) {
    expected_levels e{{}, 0};
    for (uint32_t i = 0; i < g->node_count; ++i) {
        // Unreached nodes must be skipped: UINT32_MAX + 1 would wrap to 0 in the resize below and
        // leave the increment outside the histogram.
        if (dist[i] == UINT32_MAX) continue;
        // Indices do not follow distance, so the size can jump by several levels; the new ones
        // start at 0 and fill up later. Only a strictly larger distance moves farthest, so among
        // ties the lowest index stays.
        if (dist[i] >= e.histogram.size()) {
            e.histogram.resize(dist[i] + 1, 0);
            e.farthest = i;
        }
        ++e.histogram[dist[i]];
    }
    return e;
}

// The defaults are filled in first, since they would otherwise overwrite the thread count.
velmor_distance_options with_threads(int32_t threads) {
    velmor_distance_options o;
    velmor_distance_defaults(&o);
    o.threads = threads;
    return o;
}

// The distances from a few nodes of every component of the surface, as the library finds
// them, against the graph's; with `path_checks`, paths from those nodes to others too.
void compare_surface(coefficients k, int32_t p, int32_t threads, unsigned starts_per_component,
                     unsigned path_checks, std::mt19937_64 &random) {
    SCOPED_TRACE("a, b, c, d = " + std::to_string(k.a) + ", " + std::to_string(k.b) + ", " +
                 std::to_string(k.c) + ", " + std::to_string(k.d) + ", p = " + std::to_string(p) +
                 ", threads " + std::to_string(threads));
    graph_ptr g = build(k, p);
    ASSERT_TRUE(g);
    const velmor_distance_options o = with_threads(threads);
    std::vector<uint32_t> starts;
    for (uint32_t c = 0; c < g->component_count; ++c) {
        starts.push_back(g->components[c].root);
        // The root is already the first start, so j begins at 1. A component of one node has no
        // other start to offer and is skipped.
        for (unsigned j = 1; j < starts_per_component && g->components[c].size > 1; ++j) {
            uint32_t v = 0;
            // Draws from the whole graph until a node falls in this component. The draw may hit
            // the root or an earlier start again, which merely repeats a check.
            do {
                v = static_cast<uint32_t>(random() % g->node_count);
            } while (g->nodes[v].root != g->components[c].root);
            starts.push_back(v);
        }
    }
    for (uint32_t s : starts) {
        const velmor_node &n = g->nodes[s];
        const std::vector<uint32_t> dist = graph_distances(g.get(), s);
        const expected_levels want = levels_of(g.get(), dist);
        velmor_distances *raw = nullptr;
        ASSERT_EQ(velmor_distances_from(k.a, k.b, k.c, k.d, p, n.x, n.y, n.z, &o, &raw), VELMOR_OK);
        // Ownership is taken before any assertion, so an early return from a failed ASSERT still
        // frees the result.
        distances_ptr r(raw);
        // This has to be fatal: the comparison below reads as many entries from the library's
        // histogram as the expected one has.
        ASSERT_EQ(r->eccentricity + 1, want.histogram.size()) << "from node " << s;
        EXPECT_TRUE(std::equal(want.histogram.begin(), want.histogram.end(), r->histogram));
        // Comparing coordinates works because both sides settle ties alike: the library must
        // report the first node, in the graph's order, at the largest distance.
        const velmor_node &far = g->nodes[want.farthest];
        EXPECT_EQ(r->far_x, far.x);
        EXPECT_EQ(r->far_y, far.y);
        EXPECT_EQ(r->far_z, far.z);
        uint64_t size = 0;
        for (uint32_t c = 0; c < g->component_count; ++c)
            if (g->components[c].root == n.root) size = g->components[c].size;
        EXPECT_EQ(r->component_size, size);

        for (unsigned j = 0; j < path_checks; ++j) {
            // The target may lie in any component or be the start itself, so missing paths and
            // paths of length 0 can both come up.
            const uint32_t t = static_cast<uint32_t>(random() % g->node_count);
            const velmor_node &m = g->nodes[t];
            velmor_path *praw = nullptr;
            const velmor_status st =
                velmor_path_between(k.a, k.b, k.c, k.d, p, n.x, n.y, n.z, m.x, m.y, m.z, &o, &praw);
            path_ptr path(praw);
            // A target the search did not reach lies in another component. The call must then
            // report that and leave the pointer null.
            if (dist[t] == UINT32_MAX) {
                EXPECT_EQ(st, VELMOR_ERR_NO_PATH);
                EXPECT_EQ(praw, nullptr);
                continue;
            }
            ASSERT_EQ(st, VELMOR_OK);
            // Fatal, because the length is used as an index below; steps holds length + 1 entries,
            // with the start at 0. A length equal to the search distance, together with valid
            // single moves, shows that the path is a shortest one.
            ASSERT_EQ(path->length, dist[t]);
            const velmor_path_step *steps = path->steps;
            EXPECT_EQ(steps[0].x, n.x);
            EXPECT_EQ(steps[0].y, n.y);
            EXPECT_EQ(steps[0].z, n.z);
            EXPECT_EQ(steps[0].move, VELMOR_MOVE_START);
            EXPECT_EQ(steps[path->length].x, m.x);
            EXPECT_EQ(steps[path->length].y, m.y);
            EXPECT_EQ(steps[path->length].z, m.z);
            // Each step is the named move of the one before, computed here from the equation.
            const int64_t A = ((k.a % p) + p) % p, B = ((k.b % p) + p) % p, C = ((k.c % p) + p) % p;
            for (uint32_t i = 1; i <= path->length; ++i) {
                // A move replaces one coordinate by the other root of the equation in that
                // variable. With all coefficients 0 and p = 5, move Y takes (0, 1, 3) to y = 0 * 3
                // - 1 = -1; the remainder stays negative in C++, so p is added and reduced again,
                // giving (0, 4, 3).
                const velmor_path_step &u = steps[i - 1], &v = steps[i];
                // Starting from the previous step's values makes the three comparisons below also
                // check that the two coordinates not named by the move are unchanged.
                int64_t x = u.x, y = u.y, z = u.z;
                if (v.move == VELMOR_MOVE_X)
                    x = ((int64_t{u.y} * u.z - u.x + A) % p + p) % p;
                else if (v.move == VELMOR_MOVE_Y)
                    y = ((int64_t{u.x} * u.z - u.y + B) % p + p) % p;
                else if (v.move == VELMOR_MOVE_Z)
                    z = ((int64_t{u.x} * u.y - u.z + C) % p + p) % p;
                else
                    ADD_FAILURE() << "step " << i << " has move " << v.move;
                EXPECT_EQ(x, v.x) << "step " << i;
                EXPECT_EQ(y, v.y) << "step " << i;
                EXPECT_EQ(z, v.z) << "step " << i;
            }
        }
    }
}

// Every surface modulo every prime up to 13, from the first node of each component and from
// a random node, on one thread (on three for d = 1).
TEST(Distances, EqualTheGraphsSearchOnEverySurfaceUpTo13) {
    std::mt19937_64 random(7);
    // The loops cover p^4 coefficient choices for each prime, 46325 surfaces in all, which is why
    // the primes stay small.
    for (int32_t p : {2, 3, 5, 7, 11, 13})
        for (int32_t a = 0; a < p; ++a)
            for (int32_t b = 0; b < p; ++b)
                for (int32_t c = 0; c < p; ++c)
                    for (int32_t d = 0; d < p; ++d) {
                        compare_surface({a, b, c, d}, p, d == 1 ? 3 : 1, 2, 2, random);
                        // A failed ASSERT returns from the helper alone, not from this test.
                        // Without this check the loops would run on through the remaining
                        // surfaces.
                        if (HasFatalFailure()) return;
                    }
}

// Random 32-bit coefficients (reduced as velmor_build reduces them) at larger primes.
TEST(Distances, EqualTheGraphsSearchOnRandomSurfaces) {
    std::mt19937_64 random(11);
    struct prime_case {
        int32_t p;
        int32_t threads;
        unsigned surfaces;
    };
    // The first entry names the type so that the others can be bare braces. The columns are the
    // prime, the thread count and the number of surfaces, 12 surfaces altogether.
    for (const prime_case pc : {prime_case{101, 4, 6}, {499, 2, 3}, {1009, 0, 2}, {2999, 4, 1}}) {
        for (unsigned s = 0; s < pc.surfaces; ++s) {
            // Each cast keeps the low 32 bits, so negative coefficients occur too. Braced
            // initializers are evaluated left to right, which ties a, b, c and d to fixed draws of
            // the generator.
            const coefficients k{static_cast<int32_t>(random()), static_cast<int32_t>(random()),
                                 static_cast<int32_t>(random()), static_cast<int32_t>(random())};
            compare_surface(k, pc.p, pc.threads, 1, 3, random);
            if (HasFatalFailure()) return;
        }
    }
    compare_surface({0, 0, 0, 0}, 2999, 4, 1, 3, random);  // Markoff: a large second component
}

// The bounds enclose the diameter computed from every node's eccentricity, and meet when the
// searches suffice.
TEST(Diameter, BoundsEncloseTheGraphsDiameter) {
    struct diameter_case {
        coefficients k;
        int32_t p;
    };
    // One search per node makes the reference cost grow with the square of the component size, so
    // the primes here are small.
    for (const diameter_case dc : {diameter_case{{0, 0, 0, 0}, 13},
                                   {{0, 0, 0, 0}, 31},
                                   {{1, 2, 3, 4}, 29},
                                   {{0, 0, 0, 0}, 2},
                                   {{3, 1, 4, 1}, 5}}) {
        SCOPED_TRACE("p = " + std::to_string(dc.p));
        graph_ptr g = build(dc.k, dc.p);
        ASSERT_TRUE(g);
        for (uint32_t c = 0; c < g->component_count; ++c) {
            // The root is itself a node index, used further down to get the coordinates passed to
            // the library.
            const uint32_t root = g->components[c].root;
            uint32_t diameter = 0;
            for (uint32_t i = 0; i < g->node_count; ++i)
                if (g->nodes[i].root == root) {
                    const std::vector<uint32_t> dist = graph_distances(g.get(), i);
                    // The largest distance over all starts in the component is its diameter. Nodes
                    // of other components keep UINT32_MAX and must not enter the maximum.
                    for (uint32_t v : dist)
                        if (v != UINT32_MAX) diameter = std::max(diameter, v);
                }
            const velmor_node &n = g->nodes[root];
            // Limits 1 and 3 check that the bounds hold even when the search is cut short. For
            // fixed x and y at most two z solve the equation, so p = 31 gives at most 2 * 31 * 31
            // = 1922 nodes, and the last limit is far above one search per node.
            for (uint32_t limit : {1u, 3u, 1000000u}) {
                velmor_diameter r{};
                const velmor_distance_options o = with_threads(2);
                ASSERT_EQ(velmor_diameter_bounds(dc.k.a, dc.k.b, dc.k.c, dc.k.d, dc.p, n.x, n.y,
                                                 n.z, limit, &o, &r),
                          VELMOR_OK);
                EXPECT_LE(r.lower, diameter);
                EXPECT_GE(r.upper, diameter);
                EXPECT_LE(r.searches, limit);
                // The flag must agree with the bounds in both directions: set when they meet,
                // clear when a gap remains.
                EXPECT_EQ(r.exact != 0, r.lower == r.upper);
                EXPECT_EQ(r.component_size, g->components[c].size);
                // With searches to spare the bounds have to meet, and since they enclose the
                // reference diameter, both then equal it.
                if (limit == 1000000u) {
                    EXPECT_EQ(r.exact, 1u) << "component " << root;
                }
            }
        }
    }
}

// The text is made from the status and the call's arguments, so no result or earlier call is
// needed. The conversion to std::string reads up to the terminating null that the library writes
// into the buffer.
std::string failure_text(velmor_status st, uint32_t call, coefficients k, int32_t p,
                         const uint32_t *from, const uint32_t *to) {
    char text[512];
    velmor_distance_failure_text(st, call, k.a, k.b, k.c, k.d, p, from, to, 1, text, sizeof text);
    return text;
}

// Every refusal, with its status and the words of its text, for all three calls.
TEST(Distances, RefuseBadInputWithAStatusAndAText) {
    // The status column belongs to the path call. The distances call takes no target node and so
    // has a column of its own: with (0, 0, 0) as start and (1, 2, 3) as target it succeeds while
    // the path call refuses.
    struct refusal {
        coefficients k;
        int32_t p;
        uint32_t from[3];
        uint32_t to[3];
        int32_t threads;
        velmor_status status;
        velmor_status distances_status;  // of the distances from `from`
        const char *words;
    };
    // Each row breaks one rule and keeps the rest valid. Modulo 7, (1, 2, 3) is no solution, as 1
    // + 4 + 9 = 14 leaves 0 but 1 * 2 * 3 leaves 6. The node (7, 0, 0) is refused although it is
    // congruent to (0, 0, 0), because coordinates must already be reduced.
    const refusal cases[] = {
        {{0, 0, 0, 0},
         7,
         {1, 2, 3},
         {0, 0, 0},
         1,
         VELMOR_ERR_INVALID,
         VELMOR_ERR_INVALID,
         "is not a solution of"},
        {{0, 0, 0, 0},
         7,
         {0, 0, 0},
         {1, 2, 3},
         1,
         VELMOR_ERR_INVALID,
         VELMOR_OK,
         "node (1, 2, 3) is not"},
        {{0, 0, 0, 0},
         7,
         {7, 0, 0},
         {0, 0, 0},
         1,
         VELMOR_ERR_INVALID,
         VELMOR_ERR_INVALID,
         "not below p = 7"},
        {{0, 0, 0, 0},
         9,
         {0, 0, 0},
         {0, 0, 0},
         1,
         VELMOR_ERR_NOT_PRIME,
         VELMOR_ERR_NOT_PRIME,
         "p = 9 is not prime"},
        {{0, 0, 0, 0},
         16777259,
         {0, 0, 0},
         {0, 0, 0},
         1,
         VELMOR_ERR_RANGE,
         VELMOR_ERR_RANGE,
         "largest modulus"},
        {{0, 0, 0, 0},
         1,
         {0, 0, 0},
         {0, 0, 0},
         1,
         VELMOR_ERR_INVALID,
         VELMOR_ERR_INVALID,
         "is not a modulus"},
        {{0, 0, 0, 0},
         7,
         {0, 0, 0},
         {0, 0, 0},
         -1,
         VELMOR_ERR_INVALID,
         VELMOR_ERR_INVALID,
         "invalid arguments"},
        {{0, 0, 0, 0},
         7,
         {0, 0, 0},
         {0, 0, 0},
         5000,
         VELMOR_ERR_INVALID,
         VELMOR_ERR_INVALID,
         "invalid arguments"},
    };
    for (const refusal &r : cases) {
        SCOPED_TRACE(r.words);
        velmor_distance_options o = with_threads(r.threads);
        // The pointer starts as a non-null dummy, so that a call which leaves its output alone can
        // be told from one which clears it.
        velmor_distances *d = reinterpret_cast<velmor_distances *>(&o);
        EXPECT_EQ(velmor_distances_from(r.k.a, r.k.b, r.k.c, r.k.d, r.p, r.from[0], r.from[1],
                                        r.from[2], &o, &d),
                  r.distances_status);
        // The row whose bad node is the target gives a real result here, which has to be freed.
        if (d != nullptr) velmor_distances_free(d);
        velmor_path *path = reinterpret_cast<velmor_path *>(&o);
        EXPECT_EQ(velmor_path_between(r.k.a, r.k.b, r.k.c, r.k.d, r.p, r.from[0], r.from[1],
                                      r.from[2], r.to[0], r.to[1], r.to[2], &o, &path),
                  r.status);
        // The dummy must be gone: a refused call sets the output to null.
        EXPECT_EQ(path, nullptr);
        EXPECT_NE(
            failure_text(r.status, VELMOR_DISTANCE_CALL_PATH, r.k, r.p, r.from, r.to).find(r.words),
            std::string::npos)
            << failure_text(r.status, VELMOR_DISTANCE_CALL_PATH, r.k, r.p, r.from, r.to);
    }
    // Null out-pointers, and a diameter with no search allowed.
    EXPECT_EQ(velmor_distances_from(0, 0, 0, 0, 7, 0, 0, 0, nullptr, nullptr), VELMOR_ERR_INVALID);
    EXPECT_EQ(velmor_path_between(0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, nullptr, nullptr),
              VELMOR_ERR_INVALID);
    EXPECT_EQ(velmor_diameter_bounds(0, 0, 0, 0, 7, 0, 0, 0, 5, nullptr, nullptr),
              VELMOR_ERR_INVALID);
    // The value 77 is a marker. Both refused calls below get a valid output pointer and must leave
    // the record as it was.
    velmor_diameter untouched{};
    untouched.lower = 77;
    EXPECT_EQ(velmor_diameter_bounds(0, 0, 0, 0, 7, 0, 0, 0, 0, nullptr, &untouched),
              VELMOR_ERR_INVALID);
    // The limit of 5 is acceptable here, so the refusal comes from the node, which does not solve
    // the equation modulo 7.
    EXPECT_EQ(velmor_diameter_bounds(0, 0, 0, 0, 7, 1, 2, 3, 5, nullptr, &untouched),
              VELMOR_ERR_INVALID);
    EXPECT_EQ(untouched.lower, 77u);
}

// Two nodes in different components: the status, and the sizes of both in the text.
TEST(Path, NamesTheSizesOfTwoComponentsItCannotJoin) {
    // Markoff modulo 5: (0, 0, 0) alone, and 40 nodes beside it.
    const uint32_t alone[3] = {0, 0, 0}, other[3] = {0, 1, 3};
    velmor_path *path = nullptr;
    // Null options are accepted by this call, and the output must still be null afterwards.
    EXPECT_EQ(velmor_path_between(0, 0, 0, 0, 5, 0, 0, 0, 0, 1, 3, nullptr, &path),
              VELMOR_ERR_NO_PATH);
    EXPECT_EQ(path, nullptr);
    // The sizes follow the order of the two nodes passed to the text function, here the larger
    // component first, which is the reverse of the call above.
    EXPECT_EQ(
        failure_text(VELMOR_ERR_NO_PATH, VELMOR_DISTANCE_CALL_PATH, {0, 0, 0, 0}, 5, other, alone),
        "no path: the nodes lie in components of sizes 40 and 1");
    // From a node to itself: a path of no moves.
    ASSERT_EQ(velmor_path_between(0, 0, 0, 0, 5, 0, 1, 3, 0, 1, 3, nullptr, &path), VELMOR_OK);
    // A path without moves still has one step, the start, so steps[0] can be read.
    EXPECT_EQ(path->length, 0u);
    EXPECT_EQ(path->steps[0].move, VELMOR_MOVE_START);
    velmor_path_free(path);
}

// The progress record ends in the done phase with the component's size.
TEST(Distances, ProgressRecordEndsDone) {
    velmor_distance_progress progress{};
    velmor_distance_options o = with_threads(2);
    // The library writes to this record through the pointer, so it has to live until the call
    // returns.
    o.progress = &progress;
    velmor_distances *d = nullptr;
    // The start is a solution because 9 + 9 + 9 equals 3 * 3 * 3, which holds for every modulus.
    ASSERT_EQ(velmor_distances_from(0, 0, 0, 0, 101, 3, 3, 3, &o, &d), VELMOR_OK);
    EXPECT_EQ(progress.phase, VELMOR_DISTANCE_PHASE_DONE);
    EXPECT_EQ(progress.reached, d->component_size);
    EXPECT_EQ(progress.depth, d->eccentricity);
    // The floor is the size of three arrays of 2 * p * p bits in 64-bit words: 20402 / 64 gives
    // 318 words after rounding down, and 3 * 318 * 8 is 7632 bytes. The prediction made from p
    // alone is the ceiling.
    EXPECT_GE(d->peak_bytes, 3 * (2 * 101 * 101 / 64) * 8u);
    EXPECT_LE(d->peak_bytes, velmor_distance_peak_bytes(101));
    velmor_distances_free(d);
}

}  // namespace
