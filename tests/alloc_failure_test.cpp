// Every allocation failure, one at a time: the k-th allocation request inside velmor_build or
// velmor_component_csr fails, for k = 1, 2, ... until a call completes undisturbed. Each
// disturbed call must report VELMOR_ERR_NOMEM with *out null and nothing left allocated, or
// succeed with exactly the undisturbed result (a failure the library survived by design would
// have to change nothing).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "counting_allocator.hpp"
#include "support.hpp"
#include "velmor/census.h"
#include "velmor/distance.h"

namespace velmor_test {
namespace {

// Far more requests than a build or an export makes; reaching it means the loop cannot end.
constexpr uint64_t kMaxRequests = 10000;

// What the failure loop saw, for the checks that it really disturbed the library.
struct loop_summary {
    uint64_t requests_undisturbed = 0;  // allocation requests of the undisturbed call
    uint64_t nomem = 0;                 // disturbed calls that reported VELMOR_ERR_NOMEM
    uint64_t survived = 0;              // disturbed calls that still succeeded
};

std::string describe(const heap::armed_report &r) {
    static const char *const names[] = {"none", "malloc", "calloc", "realloc", "aligned", "new"};
    return std::string(names[static_cast<int>(r.failed_call)]) + " of " +
           std::to_string(r.failed_size) + " bytes";
}

void release(velmor_graph *g) {
    velmor_free(g);
}
void release(velmor_csr *m) {
    velmor_csr_free(m);
}
void release(velmor_census *c) {
    velmor_census_free(c);
}

void release(velmor_distances *d) {
    velmor_distances_free(d);
}
void release(velmor_path *p) {
    velmor_path_free(p);
}

using velmor_test::image_of;  // the graph's and the export's, beside the census's below

// What distances and paths report that does not depend on timing or threads: a path's length
// and ends (which shortest path is found may depend on the threads).
struct distances_image {
    uint32_t eccentricity, far_x, far_y, far_z;
    uint64_t component_size;
    std::vector<uint64_t> histogram;
    bool operator==(const distances_image &) const = default;
};
distances_image image_of(const velmor_distances *d) {
    return {d->eccentricity, d->far_x,          d->far_y,
            d->far_z,        d->component_size, {d->histogram, d->histogram + d->eccentricity + 1}};
}
struct path_image {
    uint32_t length;
    std::vector<uint32_t> ends;
    bool operator==(const path_image &) const = default;
};
path_image image_of(const velmor_path *p) {
    const velmor_path_step &first = p->steps[0], &last = p->steps[p->length];
    return {p->length, {first.x, first.y, first.z, last.x, last.y, last.z}};
}

// What a census reports that does not depend on timing or on the threads that ran it.
struct census_image {
    int32_t a, b, c, d, p;
    uint32_t method;
    uint64_t node_count, component_count, pieces, closure_nodes;
    std::vector<velmor_census_component> components;
    bool has_membership;
    bool operator==(const census_image &o) const {
        return a == o.a && b == o.b && c == o.c && d == o.d && p == o.p && method == o.method &&
               node_count == o.node_count && component_count == o.component_count &&
               pieces == o.pieces && closure_nodes == o.closure_nodes &&
               has_membership == o.has_membership &&
               std::memcmp(components.data(), o.components.data(),
                           components.size() * sizeof(velmor_census_component)) == 0 &&
               components.size() == o.components.size();
    }
};

census_image image_of(const velmor_census *c) {
    return {c->a,
            c->b,
            c->c,
            c->d,
            c->p,
            c->method,
            c->node_count,
            c->component_count,
            c->pieces,
            c->closure_nodes,
            {c->components, c->components + c->component_count},
            c->membership != nullptr};
}

// Runs call(&out) with the k-th allocation request failing, for k = 1, 2, ... until a run is
// undisturbed, and checks each outcome against want, the undisturbed image. A disturbed call
// that succeeds is accepted only with exactly that image and nothing leaked: whichever request
// it survived, the caller cannot tell. Everything is measured before the test framework (which
// allocates too) records anything.
template <class Record, class Image, class Call>
loop_summary fail_each_allocation(Call call, const Image &want) {
    loop_summary summary;
    for (uint64_t k = 1; k <= kMaxRequests; ++k) {
        Record sentinel{};
        Record *out = &sentinel;
        const heap::usage before = heap::outstanding();
        heap::arm(k);
        const velmor_status st = call(&out);
        const heap::armed_report report = heap::disarm();
        const heap::usage after = heap::outstanding();
        bool same = false;
        heap::usage released = after;
        if (st == VELMOR_OK && out != nullptr && out != &sentinel) {
            same = image_of(out) == want;
            release(out);
            released = heap::outstanding();
        }

        SCOPED_TRACE("failing allocation request " + std::to_string(k) + ": " + describe(report));
        if (!report.injected) {
            // Fewer than k requests: this run was undisturbed and ends the loop.
            EXPECT_EQ(st, VELMOR_OK);
            EXPECT_TRUE(same) << "the undisturbed result differs from the reference";
            EXPECT_EQ(released, before) << "the undisturbed result leaked";
            summary.requests_undisturbed = report.allocations;
            return summary;
        }
        if (st == VELMOR_ERR_NOMEM) {
            ++summary.nomem;
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(after.blocks, before.blocks) << "blocks left allocated";
            EXPECT_EQ(after.bytes, before.bytes) << "bytes left allocated";
            continue;
        }
        ++summary.survived;
        EXPECT_EQ(st, VELMOR_OK) << "a failed allocation gave neither success nor NOMEM";
        EXPECT_TRUE(st != VELMOR_OK || same) << "a disturbed success differs from the undisturbed";
        EXPECT_EQ(released, before) << "a disturbed call leaked";
    }
    ADD_FAILURE() << "no undisturbed run within " << kMaxRequests << " allocation requests";
    return summary;
}

struct build_case {
    coefficients k;
    int32_t p;
};

const build_case kBuildCases[] = {
    {{0, 0, 0, 0}, 2},
    {{1, 1, 1, 1}, 2},
    {{INT32_MIN, -1, INT32_MAX, 7}, 2},
    {{0, 0, 0, 0}, 3},
    {{-1, -2, -3, -4}, 3},
    {{0, 0, 0, 0}, 5},
    {{-1, 2, -3, 4}, 5},
    {{0, 0, 0, 4}, 7},   // 14 components
    {{0, 0, 0, 4}, 31},  // 28 components
    {{5, -7, 11, -13}, 13},
    {{INT32_MAX, INT32_MIN, 3, -100}, 47},
    {{0, 0, 0, 4}, 101},  // 33 components, 10202 nodes
    {{1, -2, 3, -4}, 211},
};

std::string name_of(const build_case &c) {
    return "a b c d = " + std::to_string(c.k.a) + " " + std::to_string(c.k.b) + " " +
           std::to_string(c.k.c) + " " + std::to_string(c.k.d) + ", p = " + std::to_string(c.p);
}

TEST(AllocationFailure, EveryRequestInsideBuild) {
    for (const build_case &c : kBuildCases) {
        SCOPED_TRACE(name_of(c));
        graph_ptr reference = build(c.k, c.p);
        ASSERT_TRUE(reference);
        const graph_image want = image_of(reference.get());
        const loop_summary s = fail_each_allocation<velmor_graph>(
            [&](velmor_graph **out) { return velmor_build(c.k.a, c.k.b, c.k.c, c.k.d, c.p, out); },
            want);
        // The interposer must have seen the library's own requests, and some must be fatal.
        EXPECT_GE(s.requests_undisturbed, 3u);
        EXPECT_GE(s.nomem, 1u);
        EXPECT_EQ(s.nomem + s.survived, s.requests_undisturbed);
    }
}

TEST(AllocationFailure, EveryRequestInsideComponentExport) {
    const build_case cases[] = {
        {{0, 0, 0, 0}, 2}, {{0, 0, 0, 4}, 7}, {{0, 0, 0, 4}, 31}, {{0, 0, 0, 4}, 101}};
    for (const build_case &c : cases) {
        SCOPED_TRACE(name_of(c));
        graph_ptr g = build(c.k, c.p);
        ASSERT_TRUE(g);
        for (uint32_t k = 0; k < g->component_count; ++k) {
            const uint32_t root = g->components[k].root;
            SCOPED_TRACE("root " + std::to_string(root));
            csr_ptr reference = export_csr(g.get(), root);
            ASSERT_TRUE(reference);
            const csr_image want = image_of(reference.get());
            const loop_summary s = fail_each_allocation<velmor_csr>(
                [&](velmor_csr **out) { return velmor_component_csr(g.get(), root, out); }, want);
            EXPECT_GE(s.requests_undisturbed, 5u);  // the record and its four arrays at least
            EXPECT_EQ(s.nomem, s.requests_undisturbed) << "an export survived a failed request";
        }
    }
}

// The census in both modes, with and without its membership, on the caller's thread and on a
// team (a thread the system cannot start is one the census does without).
TEST(AllocationFailure, EveryRequestInsideCensus) {
    const build_case cases[] = {{{0, 0, 0, 0}, 2},  {{0, 0, 0, 4}, 7},  {{5, -7, 11, -13}, 13},
                                {{0, 0, 0, 4}, 31}, {{0, 0, 1, 6}, 31}, {{1, -2, 3, -4}, 211}};
    for (const build_case &c : cases) {
        for (uint32_t mode : {VELMOR_CENSUS_CERTIFIED, VELMOR_CENSUS_EXHAUSTIVE}) {
            for (const auto &[threads, flags] :
                 {std::pair{1, VELMOR_CENSUS_KEEP_MEMBERSHIP}, std::pair{3, 0u}}) {
                SCOPED_TRACE(name_of(c) + ", mode " + std::to_string(mode) + ", " +
                             std::to_string(threads) + " threads");
                velmor_census_options o;
                velmor_census_defaults(&o);
                o.mode = mode;
                o.threads = threads;
                o.flags = flags;
                velmor_census *reference = nullptr;
                ASSERT_EQ(velmor_census_run(c.k.a, c.k.b, c.k.c, c.k.d, c.p, &o, &reference),
                          VELMOR_OK);
                const census_image want = image_of(reference);
                velmor_census_free(reference);
                const loop_summary s = fail_each_allocation<velmor_census>(
                    [&](velmor_census **out) {
                        return velmor_census_run(c.k.a, c.k.b, c.k.c, c.k.d, c.p, &o, out);
                    },
                    want);
                EXPECT_GE(s.requests_undisturbed, 2u);
                EXPECT_GE(s.nomem, 2u);
            }
        }
    }
}

// Distances, paths and diameter bounds without the graph, on the caller's thread and on a team.
TEST(AllocationFailure, EveryRequestInsideDistanceSearches) {
    struct search_case {
        coefficients k;
        int32_t p;
        uint32_t from[3], to[3];
    };
    const search_case cases[] = {{{0, 0, 0, 0}, 2, {1, 1, 1}, {0, 1, 1}},
                                 {{0, 0, 0, 0}, 5, {0, 1, 3}, {0, 1, 3}},
                                 {{0, 0, 0, 0}, 101, {3, 3, 3}, {0, 1, 10}},
                                 {{0, 0, 0, 4}, 31, {0, 0, 2}, {0, 0, 29}}};
    for (const search_case &c : cases) {
        for (int32_t threads : {1, 3}) {
            SCOPED_TRACE("p = " + std::to_string(c.p) + ", " + std::to_string(threads) +
                         " threads");
            velmor_distance_options o;
            velmor_distance_defaults(&o);
            o.threads = threads;
            velmor_distances *d = nullptr;
            ASSERT_EQ(velmor_distances_from(c.k.a, c.k.b, c.k.c, c.k.d, c.p, c.from[0], c.from[1],
                                            c.from[2], &o, &d),
                      VELMOR_OK);
            const distances_image want_distances = image_of(d);
            velmor_distances_free(d);
            const loop_summary s = fail_each_allocation<velmor_distances>(
                [&](velmor_distances **out) {
                    return velmor_distances_from(c.k.a, c.k.b, c.k.c, c.k.d, c.p, c.from[0],
                                                 c.from[1], c.from[2], &o, out);
                },
                want_distances);
            EXPECT_GE(s.nomem, 3u);  // the maps, the histogram, the record

            velmor_path *path = nullptr;
            const velmor_status path_status =
                velmor_path_between(c.k.a, c.k.b, c.k.c, c.k.d, c.p, c.from[0], c.from[1],
                                    c.from[2], c.to[0], c.to[1], c.to[2], &o, &path);
            ASSERT_EQ(path_status, VELMOR_OK);
            const path_image want_path = image_of(path);
            velmor_path_free(path);
            const loop_summary t = fail_each_allocation<velmor_path>(
                [&](velmor_path **out) {
                    return velmor_path_between(c.k.a, c.k.b, c.k.c, c.k.d, c.p, c.from[0],
                                               c.from[1], c.from[2], c.to[0], c.to[1], c.to[2], &o,
                                               out);
                },
                want_path);
            EXPECT_GE(t.nomem, 2u);

            // The bounds fill a caller's record: on failure it is untouched and nothing stays.
            velmor_diameter want{};
            ASSERT_EQ(velmor_diameter_bounds(c.k.a, c.k.b, c.k.c, c.k.d, c.p, c.from[0], c.from[1],
                                             c.from[2], 50, &o, &want),
                      VELMOR_OK);
            for (uint64_t k = 1;; ++k) {
                ASSERT_LT(k, kMaxRequests);
                velmor_diameter got{};
                got.lower = 12345;
                const heap::usage before = heap::outstanding();
                heap::arm(k);
                const velmor_status st = velmor_diameter_bounds(
                    c.k.a, c.k.b, c.k.c, c.k.d, c.p, c.from[0], c.from[1], c.from[2], 50, &o, &got);
                const heap::armed_report report = heap::disarm();
                EXPECT_EQ(heap::outstanding(), before) << "request " << k;
                if (!report.injected) {
                    EXPECT_EQ(st, VELMOR_OK);
                    EXPECT_EQ(std::tie(got.lower, got.upper, got.searches, got.component_size),
                              std::tie(want.lower, want.upper, want.searches, want.component_size));
                    break;
                }
                if (st == VELMOR_ERR_NOMEM)
                    EXPECT_EQ(got.lower, 12345u) << "request " << k;
                else
                    EXPECT_EQ(got.lower, want.lower) << "request " << k;
            }
        }
    }
}

// Calls rejected by validation touch no memory at all: arming the first request never fires.
TEST(AllocationFailure, RejectedCallsAllocateNothing) {
    const int32_t bad_moduli[] = {INT32_MIN, -7,    0,     1,     4,     9,
                                  25,        46339, 46340, 46341, 65536, INT32_MAX};
    for (const int32_t p : bad_moduli) {
        SCOPED_TRACE("p = " + std::to_string(p));
        velmor_graph *g = nullptr;
        heap::arm(1);
        const velmor_status st = velmor_build(0, 0, 0, 0, p, &g);
        const heap::armed_report report = heap::disarm();
        EXPECT_NE(st, VELMOR_OK);
        EXPECT_EQ(g, nullptr);
        EXPECT_EQ(report.allocations, 0u);
    }
    for (const int32_t p : {INT32_MIN, 0, 1, 4, 1000001, 16777215, INT32_MAX}) {
        SCOPED_TRACE("census, p = " + std::to_string(p));
        velmor_census *c = nullptr;
        heap::arm(1);
        const velmor_status st = velmor_census_run(0, 0, 0, 0, p, nullptr, &c);
        const heap::armed_report report = heap::disarm();
        EXPECT_NE(st, VELMOR_OK);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(report.allocations, 0u);
    }

    graph_ptr g = build({0, 0, 0, 0}, 5);
    ASSERT_TRUE(g);
    const uint32_t bad_roots[] = {2, 40, 41, VELMOR_NONE};  // non-roots and out of range
    for (const uint32_t root : bad_roots) {
        SCOPED_TRACE("root " + std::to_string(root));
        velmor_csr *m = nullptr;
        heap::arm(1);
        const velmor_status st = velmor_component_csr(g.get(), root, &m);
        const heap::armed_report report = heap::disarm();
        EXPECT_EQ(st, VELMOR_ERR_INVALID);
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(report.allocations, 0u);
    }
}

// The interposer itself: a failed request is seen as one, and counts balance.
TEST(AllocationFailure, InterposerCountsAndFails) {
    const heap::usage before = heap::outstanding();
    void *volatile first = std::malloc(100);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(heap::outstanding().blocks, before.blocks + 1);
    EXPECT_GE(heap::outstanding().bytes, before.bytes + 100);
    heap::arm(2);
    void *volatile ok = std::malloc(10);
    void *volatile failed = std::calloc(4, 4);
    const heap::armed_report report = heap::disarm();
    EXPECT_NE(ok, nullptr);
    EXPECT_EQ(failed, nullptr);
    EXPECT_TRUE(report.injected);
    EXPECT_EQ(report.failed_call, heap::call::calloc);
    EXPECT_EQ(report.allocations, 2u);
    std::free(ok);
    std::free(first);
    EXPECT_EQ(heap::outstanding(), before);
}

}  // namespace
}  // namespace velmor_test
