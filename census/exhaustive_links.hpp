// The exhaustive mode: every node's x-move, each edge once.
#pragma once

#include "census_state.hpp"

namespace velmor::census_detail {

// Walks every piece of every row and joins each node's piece with the piece of its x-move's
// image, following each x-edge from its end in the lower row. Rows are handed to the threads a
// few at a time. Returns the number of threads that ran.
unsigned follow_every_link(census_state &st);

}  // namespace velmor::census_detail
