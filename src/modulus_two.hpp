// Stages 3 to 5 of a build for p = 2, where the quadratic formula does not apply.
#pragma once

#include "node_array.hpp"
#include "piece_forest.hpp"
#include "reduced_surface.hpp"
#include "velmor/velmor.h"

namespace velmor::detail {

// Tries all eight points, finds each move's image by search and merges the nodes (each its own
// piece) along the moves. Returns VELMOR_OK, VELMOR_ERR_NOMEM or VELMOR_ERR_NEIGHBOR.
[[nodiscard]] velmor_status make_nodes_and_pieces_modulus_two(const reduced_surface &s,
                                                              node_array &nodes,
                                                              piece_forest &pieces);

}  // namespace velmor::detail
