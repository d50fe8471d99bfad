// The number of solutions of a surface, in closed form.
//
// Pair (x, y) has 1 + χ(Δ(x, y)) solutions, where Δ is the discriminant of its z-quadratic and
// χ the quadratic character (χ(0) = 0). For each x, Δ is a quadratic in y, and the sum of χ over
// a quadratic has a closed form, so the whole count costs O(p) instead of a pass over p² pairs.
// It lets the node array be allocated at its exact size before any node is written.
#pragma once

#include <cstdint>

#include "reduced_surface.hpp"
#include "root_table.hpp"

namespace velmor::detail {

// The number of solutions of s, for an odd prime p.
[[nodiscard]] uint64_t count_solutions(const reduced_surface &s, const root_entry *roots);

}  // namespace velmor::detail
