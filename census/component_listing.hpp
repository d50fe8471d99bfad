// The component table of a finished union-find: sizes, first nodes, the order of velmor_build.
//
// A component's first node lies in the lowest row any of its pieces lies in, so that row alone
// is walked in velmor_build's order — by y, and for a pair with two solutions the one with
// z = (m + s)/2 first (m = x·y + C, s the smaller square root of the pair's discriminant) — until
// a node of the component turns up; the node counts of the pairs on the way give its index.
// Components are then sorted by that index.
#pragma once

#include <cstdint>

#include "census_state.hpp"
#include "velmor/census.h"
#include "velmor/velmor.h"

namespace velmor::census_detail {

// Fills table with the components, in velmor_build's order. With slot_component not null, it
// also receives, for every slot that names a piece, its component's position in the table.
// Returns VELMOR_OK, VELMOR_ERR_NOMEM or VELMOR_ERR_INCONSISTENT (sizes that do not add up).
[[nodiscard]] velmor_status list_components(census_state &st,
                                            counted_block<velmor_census_component> &table,
                                            counted_block<uint32_t> *slot_component);

}  // namespace velmor::census_detail
