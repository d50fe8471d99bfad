// The certified mode: sampled x-moves join the pieces, then every set but one is proved closed.
//
// A piece of up to kWholePiece nodes has all its x-moves followed, a larger one the x-move of
// a seeded node; then every larger piece outside the dominant set that those joins made follows
// one more. That joins almost every piece of a dominant component, and leaves a few sets: true
// components, and fragments of larger ones. The proof then takes every set that is neither closed
// nor the largest of those that are not, and follows the x-move of each of its nodes: the first one
// that leaves the set joins it to the set it reaches (both are then not closed), and a set none of
// whose moves leaves it is closed, for good. When every set but one is closed, no edge leaves the
// last one either, since every edge into it would leave a closed set: every set is a component.
// On a surface whose moves keep quadratic characters (kept_character.hpp) a set that holds every
// piece of its class outside the closed sets is closed without a visit; there the large sets
// wait until the small ones are settled.
#pragma once

#include "census_state.hpp"
#include "velmor/velmor.h"

namespace velmor::census_detail {

inline constexpr uint32_t kWholePiece = 4;

// The sampled joins. Returns the number of threads that ran.
unsigned follow_sampled_links(census_state &st);

// The proof of closure, repeated until every set but one is closed. Tallies the nodes of the
// closed sets it proved and whether one of them held 1 % of the nodes or more, node by node or
// through the characters. Returns VELMOR_OK or VELMOR_ERR_NOMEM.
[[nodiscard]] velmor_status prove_sets_closed(census_state &st);

}  // namespace velmor::census_detail
