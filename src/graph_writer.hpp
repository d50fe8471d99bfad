// What the passes of an odd-p build share: the surface's reduced coefficients, the tables the
// moves are resolved through, and the node array being written.
#pragma once

#include <cstdint>

#include "discriminant.hpp"
#include "fast_mod.hpp"
#include "surface.hpp"
#include "velmor/velmor.h"

namespace velmor::detail {

struct graph_writer {
    uint32_t p;
    uint32_t A;
    uint32_t B;
    uint32_t C;
    uint32_t half_below;  // (p − 1)/2, the largest smaller square root
    fast_mod mod_p;
    const surface *s;
    const root_entry *roots;
    uint32_t *row_first;  // p + 1 entries: first node of each pair of the current row, then its end
    uint32_t *row_start;  // p entries: first node of each row
    uint32_t *column_nodes;  // p entries: the nodes of all pairs (x, y) of each y
    velmor_node *nodes;
    uint32_t node_count;
};

// Until the x-moves are resolved, neighbor[0] holds x' as VELMOR_NONE − x'. Node indexes stay
// below 2·p² ≤ 4294235138, while parked values are at least VELMOR_NONE − 46336, so the two
// never meet.
[[gnu::always_inline]] inline uint32_t park(uint32_t x) {
    return VELMOR_NONE - x;
}
[[gnu::always_inline]] inline uint32_t parked_value(uint32_t slot) {
    return VELMOR_NONE - slot;
}

// The slot (0 or 1) of the node with coordinate z in a pair with count nodes whose z-roots sum
// to m, or 2 when z is not one of the pair's nodes. Computed without branches, which would be
// mispredicted about every other node.
[[gnu::always_inline]] inline uint32_t slot_in_pair(const graph_writer &w, uint32_t count,
                                                    uint32_t m, uint32_t z) {
    const uint32_t t = reduce_twice(2 * z + w.p - m, w.p);  // 2z − m
    const bool two = count == 2;
    const bool valid = (two && t != 0) || (count == 1 && t == 0);
    const uint32_t slot = static_cast<uint32_t>(two) & static_cast<uint32_t>(t > w.half_below);
    return valid ? slot : 2;
}

}  // namespace velmor::detail
