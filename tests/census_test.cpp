// libvelmor_census against velmor_build: wherever both run, the census's table must be the
// graph's, entry for entry (first node, its coordinates, size), in both modes and for any thread
// count, and velmor_census_component_of must name every node's component. Beyond the graph's
// reach, the closed forms: the node count of the Markoff surface and its two components.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support.hpp"
#include "velmor/census.h"
#include "velmor/census.hpp"

namespace velmor_test {
namespace {

struct census_deleter {
    void operator()(velmor_census *c) const { velmor_census_free(c); }
};
using census_ptr = std::unique_ptr<velmor_census, census_deleter>;

census_ptr take(coefficients k, int32_t p, uint32_t mode, int32_t threads = 1,
                velmor_status *status = nullptr, uint64_t seed = 1) {
    velmor_census_options o;
    velmor_census_defaults(&o);
    o.mode = mode;
    o.threads = threads;
    o.seed = seed;
    o.flags = VELMOR_CENSUS_KEEP_MEMBERSHIP;
    velmor_census *c = nullptr;
    const velmor_status st = velmor_census_run(k.a, k.b, k.c, k.d, p, &o, &c);
    if (status != nullptr) *status = st;
    return census_ptr(c);
}

std::string describe(coefficients k, int32_t p, uint32_t mode) {
    return "(a, b, c, d) = (" + std::to_string(k.a) + ", " + std::to_string(k.b) + ", " +
           std::to_string(k.c) + ", " + std::to_string(k.d) + "), p = " + std::to_string(p) +
           (mode == VELMOR_CENSUS_EXHAUSTIVE ? ", exhaustive" : ", certified");
}

// The census of (k, p) in the given mode equals the graph's component table; with every_node,
// component_of names each node's component too. Returns false after the first difference.
bool agrees_with_build(const velmor_graph &g, coefficients k, int32_t p, uint32_t mode,
                       int32_t threads, bool every_node) {
    SCOPED_TRACE(describe(k, p, mode));
    velmor_status st = VELMOR_OK;
    const census_ptr c = take(k, p, mode, threads, &st);
    EXPECT_EQ(st, VELMOR_OK);
    if (st != VELMOR_OK) return false;
    EXPECT_EQ(c->node_count, g.node_count);
    EXPECT_EQ(c->component_count, g.component_count);
    if (c->node_count != g.node_count || c->component_count != g.component_count) return false;
    // Modulo 2 the eight points are searched whatever the mode.
    EXPECT_EQ(c->method == VELMOR_CENSUS_METHOD_EXHAUSTIVE,
              mode == VELMOR_CENSUS_EXHAUSTIVE || p == 2);
    for (uint32_t i = 0; i < g.component_count; ++i) {
        const velmor_component &want = g.components[i];
        const velmor_census_component &got = c->components[i];
        const bool same = got.first == want.root && got.size == want.size &&
                          got.x == want.root_node->x && got.y == want.root_node->y &&
                          got.z == want.root_node->z && got.reserved == 0;
        EXPECT_TRUE(same) << "component " << i << ": census first " << got.first << " (" << got.x
                          << ", " << got.y << ", " << got.z << ") size " << got.size
                          << ", graph root " << want.root << " size " << want.size;
        if (!same) return false;
    }
    if (!every_node) return true;
    for (uint32_t i = 0; i < g.node_count; ++i) {
        const velmor_node &n = g.nodes[i];
        uint64_t k_of = UINT64_MAX;
        EXPECT_EQ(velmor_census_component_of(c.get(), n.x, n.y, n.z, &k_of), VELMOR_OK);
        const bool same = k_of < c->component_count && c->components[k_of].first == n.root;
        EXPECT_TRUE(same) << "node " << i;
        if (!same) return false;
    }
    return true;
}

bool agrees_in_both_modes(coefficients k, int32_t p, int32_t threads = 1, bool every_node = true) {
    const graph_ptr g = build(k, p);
    return agrees_with_build(*g, k, p, VELMOR_CENSUS_CERTIFIED, threads, every_node) &&
           agrees_with_build(*g, k, p, VELMOR_CENSUS_EXHAUSTIVE, threads, every_node);
}

// Every surface at a small prime: each row kind (hyperbolic and elliptic conics, pairs of lines
// through a centre, a lone centre, the parabola, parallel and double lines) occurs among them.
class EverySurface : public testing::TestWithParam<int32_t> {};

TEST_P(EverySurface, EqualsTheBuild) {
    const int32_t p = GetParam();
    for (int32_t a = 0; a < p; ++a)
        for (int32_t b = 0; b < p; ++b)
            for (int32_t c = 0; c < p; ++c)
                for (int32_t d = 0; d < p; ++d)
                    ASSERT_TRUE(agrees_in_both_modes({a, b, c, d}, p));
}

INSTANTIATE_TEST_SUITE_P(SmallPrimes, EverySurface, testing::Values(2, 3, 5, 7, 11, 13));

// The families of the degenerate surfaces: x² + y² + z² = xyz + k for every k (the Cayley cubic
// k = 4 falls apart into dozens of components), and x² + y² + z² = xyz + cz + d for every (c, d)
// at p = 31 (two large components on the lines d = 4 ± 2c).
TEST(Census, EqualsTheBuildOnTheDegenerateFamilies) {
    for (int32_t p : {101, 103, 107, 109, 113})
        for (int32_t d = 0; d < p; ++d)
            ASSERT_TRUE(agrees_in_both_modes({0, 0, 0, d}, p, 2, false));
    for (int32_t c = 0; c < 31; ++c)
        for (int32_t d = 0; d < 31; ++d)
            ASSERT_TRUE(agrees_in_both_modes({0, 0, c, d}, 31));
}

int64_t power_mod(int64_t v, int64_t e, int64_t p) {
    int64_t r = 1;
    for (v %= p; e > 0; e >>= 1, v = v * v % p)
        if (e & 1) r = r * v % p;
    return r;
}

// The character that the degenerate surfaces keep, against the build: on each of the six
// families (χ(w + 2ε) for w = z, y, x and ε = ±1) with random coefficients, every component's
// nodes where w + 2ε ≠ 0 have one Legendre symbol; and the census, which proves closure through
// it, equals the build.
TEST(Census, KeptCharacterHoldsOnTheBuild) {
    std::mt19937 random(31337);
    for (int32_t p : {31, 101, 211})
        for (int along = 0; along < 3; ++along)
            for (int64_t epsilon : {1, -1})
                for (int trial = 0; trial < 3; ++trial) {
                    const int64_t q = p, quarter = power_mod(4, q - 2, q);
                    const int64_t u = random() % q, v = random() % q;  // the free coefficients
                    const int64_t tied = ((epsilon * u) % q + q) % q;
                    const int64_t d = (((4 + 2 * epsilon * v - u * u % q * quarter) % q) + q) % q;
                    // z: b = εa, d = 4 + 2εc − a²/4; y: c = εa, d = 4 + 2εb − a²/4;
                    // x: c = εb, d = 4 + 2εa − b²/4.
                    const coefficients k =
                        along == 0 ? coefficients{int32_t(u), int32_t(tied), int32_t(v), int32_t(d)}
                        : along == 1
                            ? coefficients{int32_t(u), int32_t(v), int32_t(tied), int32_t(d)}
                            : coefficients{int32_t(v), int32_t(u), int32_t(tied), int32_t(d)};
                    SCOPED_TRACE(describe(k, p, VELMOR_CENSUS_CERTIFIED));
                    const graph_ptr g = build(k, p);
                    ASSERT_NE(g, nullptr);
                    std::vector<int> sign_of_root(g->node_count, 0);
                    for (uint32_t i = 0; i < g->node_count; ++i) {
                        const velmor_node &n = g->nodes[i];
                        const int64_t w = along == 0 ? n.z : along == 1 ? n.y : n.x;
                        const int64_t shifted = ((w + 2 * epsilon) % q + q) % q;
                        if (shifted == 0) continue;
                        const int sign = power_mod(shifted, (q - 1) / 2, q) == 1 ? 1 : -1;
                        int &seen = sign_of_root[n.root];
                        if (seen == 0) seen = sign;
                        ASSERT_EQ(seen, sign) << "node " << i;
                    }
                    ASSERT_TRUE(agrees_in_both_modes(k, p, 2, true));
                }
}

// Two large components told apart by χ(z ± 2), or four by χ(z + 2) and χ(x + 2) together
// (6, 6, 6, 7): their closure is proved through the characters, at the cost of the pieces (a
// few x-moves a piece), not of the nodes.
TEST(Census, DegenerateSurfacesProvedThroughTheCharacter) {
    for (const coefficients k : {coefficients{0, 0, 3, 10}, coefficients{0, 0, 5, -6},
                                 coefficients{6, 6, 6, 7}, coefficients{2, 2, 3, 9}})
        for (int32_t p : {1009, 10007}) {
            SCOPED_TRACE(describe(k, p, VELMOR_CENSUS_CERTIFIED));
            const census_ptr c = take(k, p, VELMOR_CENSUS_CERTIFIED, 2);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->method, VELMOR_CENSUS_METHOD_CERTIFIED_CHARACTER);
            EXPECT_LT(c->links_followed, 4 * c->pieces);
            EXPECT_GE(c->closure_nodes, c->node_count / 4);
        }
}

// Random 32-bit coefficients (negative and extreme ones reduce as velmor_build reduces them), on
// one thread and on several.
TEST(Census, EqualsTheBuildOnRandomSurfaces) {
    std::mt19937 random(20261221);
    const int32_t primes[] = {17, 101, 211, 503, 1009};
    for (int i = 0; i < 30; ++i) {
        const coefficients k{static_cast<int32_t>(random()), static_cast<int32_t>(random()),
                             static_cast<int32_t>(random()), static_cast<int32_t>(random())};
        ASSERT_TRUE(agrees_in_both_modes(k, primes[i % 5], i % 3 == 0 ? 1 : 4, i % 5 < 3));
    }
    ASSERT_TRUE(agrees_in_both_modes({INT32_MIN, INT32_MAX, -1, INT32_MIN}, 1009, 3, false));
}

// The result does not depend on the threads or the seed; only the work done may.
TEST(Census, SameResultForEveryThreadCountAndSeed) {
    const coefficients k{0, 0, 0, 4};
    const census_ptr one = take(k, 1009, VELMOR_CENSUS_CERTIFIED, 1);
    ASSERT_NE(one, nullptr);
    for (int32_t threads : {2, 5, 0})
        for (uint64_t seed : {1u, 99u}) {
            const census_ptr other = take(k, 1009, VELMOR_CENSUS_CERTIFIED, threads, nullptr, seed);
            ASSERT_NE(other, nullptr);
            ASSERT_EQ(other->component_count, one->component_count);
            for (uint64_t i = 0; i < one->component_count; ++i) {
                EXPECT_EQ(other->components[i].first, one->components[i].first);
                EXPECT_EQ(other->components[i].size, one->components[i].size);
            }
            EXPECT_GE(other->threads, 1u);
        }
}

// x² + y² + z² = xyz: for p ≥ 5 the origin alone and one component of p² + 3(−1/p)p nodes, at
// primes the graph reaches and beyond it (the census's node count is its own closed form, so
// this also checks that form).
TEST(Census, MarkoffSurfaceHasTheOriginAndOneGiant) {
    for (int32_t p : {5, 7, 1999, 2003, 46337, 46349, 99991, 100003}) {
        SCOPED_TRACE("p = " + std::to_string(p));
        const census_ptr c = take({0, 0, 0, 0}, p, VELMOR_CENSUS_CERTIFIED, 0);
        ASSERT_NE(c, nullptr);
        const int64_t q = p;
        const int64_t giant = q * q + 3 * (p % 4 == 1 ? 1 : -1) * q;
        ASSERT_EQ(c->component_count, 2u);
        EXPECT_EQ(c->components[0].first, 0u);
        EXPECT_EQ(c->components[0].size, 1u);
        EXPECT_EQ(c->components[1].first, 1u);
        EXPECT_EQ(c->components[1].size, static_cast<uint64_t>(giant));
        EXPECT_EQ(c->node_count, static_cast<uint64_t>(giant + 1));
        // At p = 5 and 7 the origin alone is 1 % of the nodes or more.
        EXPECT_EQ(c->method,
                  p > 7 ? VELMOR_CENSUS_METHOD_CERTIFIED : VELMOR_CENSUS_METHOD_CERTIFIED_LARGE);
    }
}

// A surface with several large components is certified by checking them node by node, and says
// so.
TEST(Census, LargeSecondComponentsAreReported) {
    const census_ptr c = take({0, 0, 0, 4}, 1009, VELMOR_CENSUS_CERTIFIED);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->method, VELMOR_CENSUS_METHOD_CERTIFIED_LARGE);
    EXPECT_GT(c->closure_nodes, c->node_count / 2);
    const census_ptr giant = take({0, 0, 0, 0}, 1009, VELMOR_CENSUS_CERTIFIED);
    ASSERT_NE(giant, nullptr);
    EXPECT_EQ(giant->closure_nodes, 1u);  // the origin
    EXPECT_LT(giant->links_followed, giant->node_count / 10);
}

TEST(Census, RecordHoldsTheCallsInputs) {
    const census_ptr c = take({-1, 7, 1 << 30, INT32_MIN}, 101, VELMOR_CENSUS_CERTIFIED);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->a, -1);
    EXPECT_EQ(c->b, 7);
    EXPECT_EQ(c->c, 1 << 30);
    EXPECT_EQ(c->d, INT32_MIN);
    EXPECT_EQ(c->p, 101);
    EXPECT_GT(c->peak_bytes, 0u);
    EXPECT_GT(c->pieces, 0u);
    EXPECT_EQ(c->reserved, 0u);
}

TEST(Census, BadInputIsRefused) {
    velmor_census *out = reinterpret_cast<velmor_census *>(uintptr_t{1});
    EXPECT_EQ(velmor_census_run(0, 0, 0, 0, 5, nullptr, nullptr), VELMOR_ERR_INVALID);
    const struct {
        int32_t p;
        velmor_status want;
    } moduli[] = {{1, VELMOR_ERR_INVALID},         {0, VELMOR_ERR_INVALID},
                  {-7, VELMOR_ERR_INVALID},        {INT32_MIN, VELMOR_ERR_INVALID},
                  {4, VELMOR_ERR_NOT_PRIME},       {9, VELMOR_ERR_NOT_PRIME},
                  {1000001, VELMOR_ERR_NOT_PRIME}, {16777211, VELMOR_ERR_NOT_PRIME},
                  {16777215, VELMOR_ERR_RANGE},    {16777259, VELMOR_ERR_RANGE},
                  {INT32_MAX, VELMOR_ERR_RANGE}};
    for (const auto &m : moduli) {
        out = reinterpret_cast<velmor_census *>(uintptr_t{1});
        EXPECT_EQ(velmor_census_run(0, 0, 0, 0, m.p, nullptr, &out), m.want) << "p = " << m.p;
        EXPECT_EQ(out, nullptr);
    }
    velmor_census_options good;
    velmor_census_defaults(&good);
    velmor_census_options bad[5] = {good, good, good, good, good};
    bad[0].mode = 0;
    bad[1].mode = 3;
    bad[2].threads = -1;
    bad[3].flags = 2;
    bad[4].reserved = 1;
    for (const velmor_census_options &o : bad) {
        out = reinterpret_cast<velmor_census *>(uintptr_t{1});
        EXPECT_EQ(velmor_census_run(0, 0, 0, 0, 5, &o, &out), VELMOR_ERR_INVALID);
        EXPECT_EQ(out, nullptr);
    }
    velmor_census_defaults(nullptr);
    velmor_census_free(nullptr);
}

TEST(Census, ComponentOfRefusesWhatItCannotName) {
    const census_ptr kept = take({0, 0, 0, 0}, 5, VELMOR_CENSUS_CERTIFIED);
    ASSERT_NE(kept, nullptr);
    uint64_t k = 77;
    EXPECT_EQ(velmor_census_component_of(nullptr, 0, 0, 0, &k), VELMOR_ERR_INVALID);
    EXPECT_EQ(velmor_census_component_of(kept.get(), 0, 0, 0, nullptr), VELMOR_ERR_INVALID);
    EXPECT_EQ(velmor_census_component_of(kept.get(), 0, 0, 1, &k), VELMOR_ERR_INVALID);  // off
    EXPECT_EQ(velmor_census_component_of(kept.get(), 5, 0, 0, &k), VELMOR_ERR_INVALID);  // ≥ p
    EXPECT_EQ(velmor_census_component_of(kept.get(), UINT32_MAX, 0, 0, &k), VELMOR_ERR_INVALID);
    EXPECT_EQ(k, 77u);
    EXPECT_EQ(velmor_census_component_of(kept.get(), 0, 1, 2, &k), VELMOR_OK);
    EXPECT_EQ(k, 1u);

    velmor_census *plain = nullptr;
    ASSERT_EQ(velmor_census_run(0, 0, 0, 0, 5, nullptr, &plain), VELMOR_OK);
    EXPECT_EQ(plain->membership, nullptr);
    EXPECT_EQ(velmor_census_component_of(plain, 0, 0, 0, &k), VELMOR_ERR_INVALID);
    velmor_census_free(plain);
}

// The estimate the sweep and Python admit censuses by must not fall below a census's own peak,
// in either mode, its membership kept, on surfaces with many components too (p − 1 = 55440 has
// 120 divisors, so its rows' rotations have many cosets).
TEST(Census, PeakEstimateBoundsThePeak) {
    const struct {
        coefficients k;
        int32_t p;
    } cases[] = {{{0, 0, 0, 0}, 3},    {{0, 0, 0, 4}, 31},    {{0, 0, 1, 6}, 31},
                 {{0, 0, 0, 4}, 1009}, {{1, 2, 3, 4}, 1009},  {{0, 0, 0, 0}, 46337},
                 {{0, 0, 0, 4}, 2003}, {{7, 7, 7, 7}, 65537}, {{0, 0, 0, 0}, 55441}};
    for (const auto &c : cases)
        for (uint32_t mode : {VELMOR_CENSUS_CERTIFIED, VELMOR_CENSUS_EXHAUSTIVE}) {
            if (mode == VELMOR_CENSUS_EXHAUSTIVE && c.p > 2003) continue;
            SCOPED_TRACE(describe(c.k, c.p, mode));
            const census_ptr census = take(c.k, c.p, mode, 0);
            ASSERT_NE(census, nullptr);
            EXPECT_GE(velmor_census_peak_bytes(c.p), census->peak_bytes);
        }
    for (int32_t bad : {INT32_MIN, 0, 1, 4, 9, 16777215, INT32_MAX})
        EXPECT_EQ(velmor_census_peak_bytes(bad), 0u) << "p = " << bad;
    EXPECT_GT(velmor_census_peak_bytes(2), 0u);
}

bool is_prime(int32_t n) {
    if (n < 2) return false;
    for (int32_t d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}

// The same bound over many primes: every 23rd prime up to 5000 and the first primes after a
// few larger marks (p ∓ 1 with few or many divisors), each on the Markoff surface, a generic
// one, the Cayley cubic (many components) and a degenerate one (two large components).
TEST(Census, PeakEstimateBoundsThePeakAtManyPrimes) {
    std::vector<int32_t> primes;
    for (int32_t n = 3, seen = 0; n <= 5000; ++n)
        if (is_prime(n) && seen++ % 23 == 0) primes.push_back(n);
    for (int32_t mark : {10000, 20000, 30030, 40000, 55440, 65536, 83160})
        for (int32_t n = mark;; ++n)
            if (is_prime(n)) {
                primes.push_back(n);
                break;
            }
    const coefficients surfaces[] = {{0, 0, 0, 0}, {1, 2, 3, 0}, {0, 0, 0, 4}, {0, 0, 3, 10}};
    for (int32_t p : primes)
        for (const coefficients &k : surfaces) {
            if (p > 3000 && k.d != 0) continue;  // their node-by-node proofs grow like p²
            SCOPED_TRACE(describe(k, p, VELMOR_CENSUS_CERTIFIED));
            const census_ptr census = take(k, p, VELMOR_CENSUS_CERTIFIED, 0);
            ASSERT_NE(census, nullptr);
            EXPECT_GE(velmor_census_peak_bytes(p), census->peak_bytes);
        }
}

TEST(Census, SummaryOfATable) {
    const struct {
        std::vector<uint64_t> sizes;
        uint64_t nodes, largest, largest_index, second, large;
        std::vector<std::pair<int, uint64_t>> bins;  // (k, components of size 2^k..2^(k+1)-1)
    } cases[] = {
        {{}, 0, 0, 0, 0, 0, {}},
        {{1}, 1, 1, 0, 0, 1, {{0, 1}}},
        {{3, 5, 5, 1}, 14, 5, 1, 5, 4, {{0, 1}, {1, 1}, {2, 2}}},
        {{1, 100, 1, 2}, 104, 100, 1, 2, 2, {{0, 2}, {1, 1}, {6, 1}}},
        {{uint64_t{1} << 40, 7},
         (uint64_t{1} << 40) + 7,
         uint64_t{1} << 40,
         0,
         7,
         1,
         {{2, 1}, {40, 1}}},
    };
    for (const auto &c : cases) {
        velmor_census_summary s;
        ASSERT_EQ(velmor_census_summarize(c.sizes.data(), c.sizes.size(), &s), VELMOR_OK);
        EXPECT_EQ(s.component_count, c.sizes.size());
        EXPECT_EQ(s.node_count, c.nodes);
        EXPECT_EQ(s.largest, c.largest);
        EXPECT_EQ(s.largest_index, c.largest_index);
        EXPECT_EQ(s.second, c.second);
        EXPECT_EQ(s.large, c.large);
        uint64_t want[64] = {};
        for (const auto &[k, n] : c.bins)
            want[k] = n;
        for (int k = 0; k < 64; ++k)
            EXPECT_EQ(s.histogram[k], want[k]) << "bin " << k;
    }
    velmor_census_summary s;
    const uint64_t with_zero[] = {4, 0};
    EXPECT_EQ(velmor_census_summarize(with_zero, 2, &s), VELMOR_ERR_INVALID);
    EXPECT_EQ(velmor_census_summarize(nullptr, 1, &s), VELMOR_ERR_INVALID);
    EXPECT_EQ(velmor_census_summarize(with_zero, 1, nullptr), VELMOR_ERR_INVALID);
}

TEST(Census, FailureTextsSayWhatTheStatusMeansForP) {
    const struct {
        velmor_status status;
        int32_t p;
        const char *text;
    } cases[] = {
        {VELMOR_ERR_NOT_PRIME, 9, "p = 9 is not prime"},
        {VELMOR_ERR_INVALID, 1, "p = 1 is invalid: p must be a prime from 2 to 16777213"},
        {VELMOR_ERR_INVALID, 5, "the census options are invalid"},
        {VELMOR_ERR_RANGE, 16777259,
         "p = 16777259 is out of range: p must be a prime from 2 to 16777213"},
        {VELMOR_ERR_NOMEM, 999983,
         "out of memory: the census for p = 999983 needs about 674.4 MiB at its peak"},
        {VELMOR_ERR_INCONSISTENT, 7,
         "internal consistency check failed taking the census for p = 7"},
    };
    for (const auto &c : cases) {
        const std::size_t length = velmor_census_failure_text(c.status, c.p, nullptr, 0);
        EXPECT_EQ(length, std::strlen(c.text));
        char whole[128], cut[8];
        EXPECT_EQ(velmor_census_failure_text(c.status, c.p, whole, sizeof whole), length);
        EXPECT_STREQ(whole, c.text);
        EXPECT_EQ(velmor_census_failure_text(c.status, c.p, cut, sizeof cut), length);
        EXPECT_EQ(std::string(cut), std::string(c.text).substr(0, sizeof cut - 1));
    }
    EXPECT_GE(velmor_census_faster_from(), 2);
}

TEST(CensusCpp, OwnsTheRecordAndThrowsWithItsStatus) {
    velmor::census_result r =
        velmor::census(0, 0, 0, 0, 5, {.threads = 2, .keep_membership = true});
    ASSERT_EQ(r.component_count(), 2u);
    EXPECT_EQ(r.components()[1].size, 40u);
    EXPECT_EQ(r.component_of(0, 1, 2), std::optional<uint64_t>(1));
    EXPECT_EQ(r.component_of(0, 1, 1), std::nullopt);
    velmor::census_result moved = std::move(r);
    EXPECT_EQ(r.get(), nullptr);
    EXPECT_EQ(moved.node_count(), 41u);
    try {
        (void)velmor::census(0, 0, 0, 0, 9);
        FAIL() << "no exception";
    } catch (const velmor::error &e) {
        EXPECT_EQ(e.status(), VELMOR_ERR_NOT_PRIME);
        EXPECT_STREQ(e.what(), "velmor_census_run: p = 9 is not prime (VELMOR_ERR_NOT_PRIME)");
    }
}

}  // namespace
}  // namespace velmor_test
