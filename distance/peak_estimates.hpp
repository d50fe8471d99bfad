// What the searches take from the heap, known from p before they start.
#pragma once

#include <cstdint>

namespace velmor::distance_detail {

// The three maps, the square-root table and a margin for the histogram and the threads' lists.
[[nodiscard]] uint64_t level_search_peak(uint32_t p);
// Both sides' tables and levels for two nodes of the large component, as measured, with a margin.
[[nodiscard]] uint64_t meeting_search_peak(uint32_t p);

}  // namespace velmor::distance_detail
