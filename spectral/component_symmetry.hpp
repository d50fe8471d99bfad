// The symmetries of one component of a graph built by libvelmor: the surface's group
// (symmetry_group.hpp) cut down to the elements that map the component onto itself.
#pragma once

#include <cstdint>

#include "orbit_table.hpp"
#include "symmetry_group.hpp"
#include "velmor/velmor.h"

namespace velmor::spectral::detail {

// The graph's modulus and linear coefficients reduced into [0, p).
[[nodiscard]] surface_moves reduced_moves(const velmor_graph &graph) noexcept;

// The node of graph at v, or VELMOR_NONE: by bisection over the nodes, which are sorted by
// (x, y), and a look at the two or fewer that share v's (x, y).
[[nodiscard]] uint32_t find_node(const velmor_graph &graph, point v) noexcept;

// The elements of the surface's group that map the component of root onto itself: those that
// map root there (an automorphism maps components onto components).
[[nodiscard]] element_set component_group(const velmor_graph &graph, uint32_t root) noexcept;

}  // namespace velmor::spectral::detail
