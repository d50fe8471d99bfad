// velmor_build: validates the modulus, reduces the coefficients and assembles the graph.
#include <cstdint>
#include <utility>

#include "components.hpp"
#include "heap.hpp"
#include "modular.hpp"
#include "solution_graph.hpp"
#include "velmor/velmor.h"

namespace velmor::detail {
namespace {

// Range first, then primality by trial division with odd divisors. The range check keeps
// 2·p² within 32 bits so that the node capacity is an unsigned 32-bit count; it also means an
// even p from 46341 upward reports a range error, not a composite.
[[nodiscard]] velmor_status validate_modulus(int32_t p) {
    if (p <= 1) return VELMOR_ERR_INVALID;
    if (p > 65535) return VELMOR_ERR_RANGE;
    const uint64_t up = static_cast<uint64_t>(p);
    if (2 * up * up > UINT64_C(4294967295)) return VELMOR_ERR_RANGE;
    if (p == 2 || p == 3) return VELMOR_OK;
    if (p % 2 == 0) return VELMOR_ERR_NOT_PRIME;
    for (int64_t divisor = 3; divisor * divisor <= p; divisor += 2) {
        if (p % divisor == 0) return VELMOR_ERR_NOT_PRIME;
    }
    return VELMOR_OK;
}

[[nodiscard]] surface reduce(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p) {
    return surface{mod(a, p), mod(b, p), mod(c, p), mod(d, p), p};
}

[[nodiscard]] velmor_status build(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p,
                                  velmor_graph **out) {
    velmor_status st = validate_modulus(p);
    if (st != VELMOR_OK) return st;

    solution_graph solution;
    st = build_solution_graph(reduce(a, b, c, d, p), solution);
    if (st != VELMOR_OK) return st;

    heap_block<velmor_graph> graph = allocate_zeroed<velmor_graph>(1);
    if (!graph) return VELMOR_ERR_NOMEM;
    heap_block<velmor_component> table;
    st = make_component_table(solution.nodes.get(), solution.node_count, solution.component_count,
                              table);
    if (st != VELMOR_OK) return st;

    *graph = velmor_graph{a,
                          b,
                          c,
                          d,
                          p,
                          solution.node_count,
                          solution.component_count,
                          solution.nodes.release(),
                          table.release()};
    *out = graph.release();
    return VELMOR_OK;
}

}  // namespace
}  // namespace velmor::detail

extern "C" velmor_status velmor_build(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p,
                                      velmor_graph **out) {
    if (out == nullptr) return VELMOR_ERR_INVALID;
    *out = nullptr;
    return velmor::detail::build(a, b, c, d, p, out);
}
