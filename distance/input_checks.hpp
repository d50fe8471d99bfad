// The checks every call makes before it starts, in the order distance.h lists them, and the
// thread count a valid `threads` asks for.
#pragma once

#include <cstdint>

#include "velmor/distance.h"

namespace velmor::distance_detail {

// p ≤ 1, the options, the range and primality; VELMOR_OK when a search may start.
[[nodiscard]] velmor_status check_modulus_and_options(int32_t p,
                                                      const velmor_distance_options *options);

// VELMOR_ERR_INVALID when a coordinate is not below p or the node is not on the surface.
[[nodiscard]] velmor_status check_node(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p,
                                       uint32_t x, uint32_t y, uint32_t z);

// a reduced into [0, p) as velmor_build reduces its coefficients.
[[nodiscard]] uint32_t reduced(int32_t a, int32_t p);

// The threads a valid options record asks for (null: one).
[[nodiscard]] unsigned thread_count(const velmor_distance_options *options);

}  // namespace velmor::distance_detail
