// Which of the at most two nodes of a pair (x, y) has a given z.
//
// The enumeration writes a pair's nodes in a fixed order: with m the sum of the pair's z-roots,
// the node z = (m + s)/2 of the smaller square root s comes first, so 2z − m is s ≤ (p − 1)/2
// in slot 0 and p − s in slot 1. A move image is therefore found by arithmetic alone, once the
// first node of its pair is known.
#pragma once

#include <cstdint>

#include "build_context.hpp"
#include "fast_mod.hpp"

namespace velmor::detail {

// The slot (0 or 1) of the node with coordinate z in a pair with count nodes whose z-roots sum
// to m, or 2 when z is not one of the pair's nodes. Computed without branches, which would be
// mispredicted about every other node.
[[gnu::always_inline]] inline uint32_t slot_in_pair(const build_context &ctx, uint32_t count,
                                                    uint32_t m, uint32_t z) {
    const uint32_t t = reduce_twice(2 * z + ctx.p - m, ctx.p);  // 2z − m
    const bool two = count == 2;
    const bool valid = (two && t != 0) || (count == 1 && t == 0);
    const uint32_t slot = static_cast<uint32_t>(two) & static_cast<uint32_t>(t > ctx.half_below);
    return valid ? slot : 2;
}

}  // namespace velmor::detail
