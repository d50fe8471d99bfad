// velmor_census_run, phase by phase.
//
//   1. validate   the options, then the modulus: range, then primality
//   2. reduce     a, b, c, d into the residues A, B, C, K
//   3. rows       the logarithm tables and every row's conic, with its slots     (row_conics.cpp)
//   4. links      every node's x-move (exhaustive_links.cpp), or sampled ones and then the
//                 proof that every set but one is closed (certified_links.cpp)
//   5. list       sizes, first nodes and the order of velmor_build (component_listing.cpp)
//   6. record     the result record, the table and, when asked for, the membership
//
// For p = 2 phases 3 to 5 are one search over the eight points (modulus_two.cpp).
#pragma once

#include <cstdint>

#include "velmor/census.h"

namespace velmor::census_detail {

[[nodiscard]] velmor_status take_census(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p,
                                        const velmor_census_options &options, velmor_census **out);

}  // namespace velmor::census_detail
