// libFuzzer target over the inputs of every export.
//
// One input chooses a modulus (mostly small primes, also composites, negatives, the int32
// extremes and the range boundaries), four coefficients, a list of component roots to export
// and, optionally, damage to a private copy of the graph. Every result is checked against its
// invariants; any failure must leave *out null, and LeakSanitizer sees anything left allocated.
// The census of the same surface (libvelmor_census) must equal the graph's component table.
//
// Moduli that pass validation but would need much memory are never built: their validity is
// checked against an independent model and the input continues with a small prime instead.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "invariants.hpp"
#include "velmor/census.h"
#include "velmor/velmor.h"

namespace {

using velmor_fuzz::check_csr;
using velmor_fuzz::check_csr_shape;
using velmor_fuzz::check_graph;
using velmor_fuzz::require;

// Largest modulus this target builds: about 32·p² bytes at the peak, a few MiB here, and
// fast enough for many executions a second.
constexpr int32_t kMaxBuiltModulus = 257;

constexpr int32_t kSmallPrimes[] = {2,  3,  5,  7,  11, 13, 17, 19, 23, 29, 31, 37,  41,  43,
                                    47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97, 101, 103, 127};

constexpr int32_t kBoundaryModuli[] = {INT32_MIN, INT32_MIN + 1,
                                       -46337,    -2,
                                       -1,        0,
                                       1,         2,
                                       3,         4,
                                       9,         25,
                                       49,        32767,
                                       32768,     32771,
                                       44521,     46309,
                                       46337,     46339,
                                       46340,     46341,
                                       46342,     46349,
                                       65535,     65536,
                                       65537,     92681,
                                       1 << 30,   INT32_MAX - 1,
                                       INT32_MAX};

constexpr int32_t kInterestingCoefficients[] = {
    0, 1, -1, 2, -2, 4, -4, 3, INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1, 46337, -46337};

// What velmor_build must answer for p, worked out independently of the library.
velmor_status expected_validation(int32_t p) {
    if (p <= 1) return VELMOR_ERR_INVALID;
    if (p > 65535) return VELMOR_ERR_RANGE;
    if (2 * static_cast<uint64_t>(p) * static_cast<uint64_t>(p) > UINT32_MAX) {
        return VELMOR_ERR_RANGE;
    }
    for (int64_t k = 2; k * k <= p; ++k) {
        if (p % k == 0) return VELMOR_ERR_NOT_PRIME;
    }
    return VELMOR_OK;
}

int32_t pick_modulus(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
        case 0:
            return in.PickValueInArray(kBoundaryModuli);
        case 1:
            return in.ConsumeIntegral<int32_t>();
        case 2:
            return in.ConsumeIntegralInRange<int32_t>(-300, 300);  // composites and negatives
        case 3:
            return in.ConsumeIntegralInRange<int32_t>(46300, 65600);
        default:
            return in.PickValueInArray(kSmallPrimes);
    }
}

int32_t pick_coefficient(FuzzedDataProvider &in, int32_t p) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return in.ConsumeIntegral<int32_t>();
        case 1:
            return in.PickValueInArray(kInterestingCoefficients);
        case 2:  // near multiples of p, where reduction has to be exact
            return static_cast<int32_t>(
                static_cast<int64_t>(in.ConsumeIntegralInRange<int32_t>(-3, 3)) * p +
                in.ConsumeIntegralInRange<int32_t>(-1, 1));
        default:
            return in.ConsumeIntegralInRange<int32_t>(-8, 8);
    }
}

uint32_t pick_root(FuzzedDataProvider &in, const velmor_graph *g) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
            return in.ConsumeIntegral<uint32_t>();
        case 1:
            return in.ConsumeIntegralInRange<uint32_t>(0, g->node_count - 1);  // often no root
        case 2:
            return in.PickValueInArray({g->node_count, g->node_count - 1, VELMOR_NONE, 0u});
        default:
            return g->components[in.ConsumeIntegralInRange<uint32_t>(0, g->component_count - 1)]
                .root;
    }
}

void export_roots(FuzzedDataProvider &in, const velmor_graph *g) {
    const int requests = in.ConsumeIntegralInRange<int>(1, 6);
    for (int r = 0; r < requests; ++r) {
        const uint32_t root = pick_root(in, g);
        const bool exportable = root < g->node_count && g->nodes[root].root == root;
        velmor_csr sentinel{};
        velmor_csr *m = &sentinel;
        const velmor_status st = velmor_component_csr(g, root, &m);
        if (!exportable) {
            require(st == VELMOR_ERR_INVALID && m == nullptr, "bad root rejected", st);
            continue;
        }
        require(st == VELMOR_OK && m != nullptr && m != &sentinel, "export succeeds", st);
        check_csr(g, m, root);
        velmor_csr_free(m);
    }
}

// Damage a private copy of the graph and export from it: the guards must turn every damaged
// neighbour or root field into a status, never a read outside the arrays or a partial product.
void export_from_damaged_copy(FuzzedDataProvider &in, const velmor_graph *g) {
    std::vector<velmor_node> nodes(g->nodes, g->nodes + g->node_count);
    std::vector<velmor_component> table(g->components, g->components + g->component_count);
    const int damages = in.ConsumeIntegralInRange<int>(1, 4);
    for (int k = 0; k < damages; ++k) {
        velmor_node &v = nodes[in.ConsumeIntegralInRange<uint32_t>(0, g->node_count - 1)];
        const uint32_t value = in.ConsumeBool()
                                   ? in.ConsumeIntegral<uint32_t>()
                                   : in.ConsumeIntegralInRange<uint32_t>(0, g->node_count);
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
            case 0:
                v.root = value;
                break;
            case 4:
                // A table size is trusted for the allocations before the members are counted,
                // so a damaged size stays within the node count: any larger one is caught the
                // same way, after allocating that much.
                table[in.ConsumeIntegralInRange<uint32_t>(0, g->component_count - 1)].size =
                    value % (g->node_count + 1);
                break;
            default:
                v.neighbor[in.ConsumeIntegralInRange<int>(0, 2)] = value;
                break;
        }
    }
    velmor_graph copy = *g;
    copy.nodes = nodes.data();
    copy.components = table.data();
    const uint32_t root = pick_root(in, &copy);
    velmor_csr sentinel{};
    velmor_csr *m = &sentinel;
    const velmor_status st = velmor_component_csr(&copy, root, &m);
    if (st != VELMOR_OK) {
        require(
            st == VELMOR_ERR_INVALID || st == VELMOR_ERR_NEIGHBOR || st == VELMOR_ERR_INCONSISTENT,
            "damage reported as a documented status", st);
        require(m == nullptr, "*out null after a failed export");
        return;
    }
    require(m != nullptr && m != &sentinel, "export result");
    check_csr_shape(m, root, copy.node_count);
    for (uint32_t l = 0; l < m->n; ++l)
        require(nodes[m->node_ids[l]].root == root, "rows carry the root", l);
    velmor_csr_free(m);
}

// What velmor_census_run must answer for p, worked out independently of the library.
velmor_status expected_census_validation(int32_t p) {
    if (p <= 1) return VELMOR_ERR_INVALID;
    if (p > VELMOR_CENSUS_MAX_MODULUS) return VELMOR_ERR_RANGE;
    for (int64_t k = 2; k * k <= p; ++k)
        if (p % k == 0) return VELMOR_ERR_NOT_PRIME;
    return VELMOR_OK;
}

// The census in a mode and on threads the input chooses: the graph's table entry by entry, and
// the component of a few nodes.
void check_census(FuzzedDataProvider &in, const velmor_graph *g) {
    velmor_census_options o;
    velmor_census_defaults(&o);
    o.mode = in.ConsumeBool() ? VELMOR_CENSUS_EXHAUSTIVE : VELMOR_CENSUS_CERTIFIED;
    o.threads = in.ConsumeIntegralInRange<int32_t>(1, 3);
    o.seed = in.ConsumeIntegral<uint64_t>();
    o.flags = VELMOR_CENSUS_KEEP_MEMBERSHIP;
    velmor_census *c = nullptr;
    const velmor_status st = velmor_census_run(g->a, g->b, g->c, g->d, g->p, &o, &c);
    require(st == VELMOR_OK && c != nullptr, "the census of a small prime", st);
    require(c->node_count == g->node_count && c->component_count == g->component_count,
            "census counts");
    for (uint32_t k = 0; k < g->component_count; ++k) {
        const velmor_component &want = g->components[k];
        const velmor_census_component &got = c->components[k];
        require(got.first == want.root && got.size == want.size && got.x == want.root_node->x &&
                    got.y == want.root_node->y && got.z == want.root_node->z,
                "census entry", k);
    }
    for (int k = in.ConsumeIntegralInRange<int>(0, 4); k > 0; --k) {
        const velmor_node &n = g->nodes[in.ConsumeIntegralInRange<uint32_t>(0, g->node_count - 1)];
        uint64_t at = 0;
        require(velmor_census_component_of(c, n.x, n.y, n.z, &at) == VELMOR_OK &&
                    at < c->component_count && c->components[at].first == n.root,
                "census membership");
    }
    velmor_census_free(c);
}

void check_null_handles() {
    require(velmor_node_count(nullptr) == 0 && velmor_nodes(nullptr) == nullptr, "null graph");
    require(velmor_component_count(nullptr) == 0 && velmor_components(nullptr) == nullptr,
            "null graph table");
    velmor_free(nullptr);
    velmor_csr_free(nullptr);
    velmor_csr sentinel{};
    velmor_csr *m = &sentinel;
    require(velmor_component_csr(nullptr, 0, &m) == VELMOR_ERR_INVALID && m == nullptr,
            "null graph export");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    int32_t p = pick_modulus(in);
    const int32_t a = pick_coefficient(in, p);
    const int32_t b = pick_coefficient(in, p);
    const int32_t c = pick_coefficient(in, p);
    const int32_t d = pick_coefficient(in, p);

    const velmor_status valid = expected_validation(p);
    require(velmor_build(a, b, c, d, p, nullptr) == VELMOR_ERR_INVALID, "null out");
    const velmor_status census_valid = expected_census_validation(p);
    if (census_valid != VELMOR_OK) {
        velmor_census *census = reinterpret_cast<velmor_census *>(uintptr_t{1});
        require(
            velmor_census_run(a, b, c, d, p, nullptr, &census) == census_valid && census == nullptr,
            "census status matches validation");
    }
    if (valid != VELMOR_OK) {
        velmor_graph sentinel{};
        velmor_graph *g = &sentinel;
        const velmor_status st = velmor_build(a, b, c, d, p, &g);
        require(st == valid, "build status matches validation", st);
        require(g == nullptr, "*out null after a failed build", st);
        check_null_handles();
        return 0;
    }
    // A valid modulus too large to build here: the model has vouched for its validity; go on
    // with a small prime.
    if (p > kMaxBuiltModulus) p = kSmallPrimes[static_cast<uint32_t>(p) % std::size(kSmallPrimes)];

    velmor_graph *g = nullptr;
    const velmor_status st = velmor_build(a, b, c, d, p, &g);
    require(st == VELMOR_OK && g != nullptr, "small prime builds", st);
    check_graph(g, a, b, c, d, p);
    export_roots(in, g);
    if (in.ConsumeBool()) check_census(in, g);
    if (in.ConsumeBool()) export_from_damaged_copy(in, g);
    velmor_free(g);
    return 0;
}
