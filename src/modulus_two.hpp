// The solution graph for p = 2, where the quadratic formula does not apply.
#pragma once

#include "solution_graph.hpp"

namespace velmor::detail {

// Tries all eight points, finds each move's image by search and labels the components.
[[nodiscard]] velmor_status build_modulus_two(const surface &s, solution_graph &out);

}  // namespace velmor::detail
