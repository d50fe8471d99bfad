// A component's orbit representatives without the graph: every solution of the surface, found
// row by row from the equation, and its component from a census (velmor/census.h); and the
// symmetries that keep such a component.
#pragma once

#include <cstdint>

#include "heap_meter.hpp"
#include "orbit_table.hpp"
#include "velmor/census.h"

namespace velmor::spectral::detail {

// The surface's coefficients reduced into [0, p).
struct surface_equation {
    uint32_t p, a, b, c, k;
};

[[nodiscard]] surface_equation reduced_equation(int32_t a, int32_t b, int32_t c, int32_t d,
                                                int32_t p) noexcept;

// The elements of the census's surface group that keep its component at `component`: those that
// map the component's first node into it (an automorphism maps components onto components).
[[nodiscard]] element_set census_component_group(const velmor_census &census,
                                                 uint64_t component) noexcept;

class census_members final : public member_source {
  public:
    // The component at position `component` of census's table; the census must keep its
    // membership. Allocates a table of square roots modulo p (4 bytes a residue); operator bool
    // is false when the heap refused it.
    census_members(const velmor_census &census, uint64_t component, heap_meter &meter) noexcept;

    [[nodiscard]] explicit operator bool() const noexcept { return bool(square_root_); }

  private:
    static void list(const member_source &self, thread_team &team, const canonicaliser &canon,
                     visit_function visit, void *context) noexcept;
    // The solutions z of row (x, y) into z; returns how many (0 to 2).
    unsigned roots(uint32_t x, uint32_t y, uint32_t z[2]) const noexcept;

    const velmor_census &census_;
    uint64_t component_;
    surface_equation s_;
    metered_array<uint32_t> square_root_;  // per residue r: a square root of r, or VELMOR_NONE
};

}  // namespace velmor::spectral::detail
