// The number of solutions of a surface, in closed form.
//
// Pair (x, y) has 1 + χ(D(x, y)) solutions, where D is the discriminant of its z-quadratic and
// χ the quadratic character (χ(0) = 0). For each x, D is a quadratic in y, and the sum of χ over
// a quadratic has a closed form, so the whole count costs O(p) instead of a pass over p² pairs.
// It lets the node array be allocated at its exact size before any node is written.
#pragma once

#include <cstdint>

#include "discriminant.hpp"
#include "surface.hpp"

namespace velmor::detail {

// The number of solutions of s, for an odd prime p.
[[nodiscard]] uint64_t count_solutions(const surface &s, const root_entry *roots);

}  // namespace velmor::detail
