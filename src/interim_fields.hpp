// What a node's root and neighbor[0] hold while the build runs (the table at the head of
// build.cpp says when each meaning holds), and the one way a node record is first written.
#pragma once

#include <cstdint>

#include "velmor/velmor.h"

namespace velmor::detail {

// The root field of an odd-p node until its row's pieces are numbered.
inline constexpr uint32_t kNoPiece = VELMOR_NONE;

// A new node: its coordinates, spare and reserved 0, root the given piece (kNoPiece when not
// yet known), the x- and y-move still to be found and the z-move image z_image.
[[gnu::always_inline]] inline velmor_node new_node(uint32_t x, uint32_t y, uint32_t z,
                                                   uint32_t piece, uint32_t z_image) {
    return velmor_node{static_cast<uint16_t>(x),
                       static_cast<uint16_t>(y),
                       static_cast<uint16_t>(z),
                       0,
                       piece,
                       {VELMOR_NONE, VELMOR_NONE, z_image},
                       0};
}

// Between the enumeration and the x-move pass, neighbor[0] holds x' as VELMOR_NONE − x'. Node
// indexes stay below 2·p² ≤ 4294235138, while parked values are at least VELMOR_NONE − 46336,
// so the two never meet.
[[gnu::always_inline]] inline uint32_t park(uint32_t x_image) {
    return VELMOR_NONE - x_image;
}
[[gnu::always_inline]] inline uint32_t parked_x_image(uint32_t slot) {
    return VELMOR_NONE - slot;
}

}  // namespace velmor::detail
