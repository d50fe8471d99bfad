// The census of a surface modulo 2: the eight points searched directly, each node its own
// piece, in velmor_build's order for p = 2 (x, then y, then z ascending).
#pragma once

#include <cstdint>

#include "counted_heap.hpp"
#include "row_conics.hpp"
#include "velmor/census.h"
#include "velmor/velmor.h"

namespace velmor::census_detail {

// Fills table, and point_component (for point 4x + 2y + z: its component's position).
// Returns VELMOR_OK or VELMOR_ERR_NOMEM.
[[nodiscard]] velmor_status census_modulo_two(reduced_coefficients s, heap_meter &meter,
                                              counted_block<velmor_census_component> &table,
                                              uint64_t &node_count, uint32_t point_component[8]);

}  // namespace velmor::census_detail
