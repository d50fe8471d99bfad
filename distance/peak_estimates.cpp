#include "peak_estimates.hpp"

#include "common/primality.hpp"
#include "input_checks.hpp"
#include "level_search.hpp"
#include "parent_table.hpp"
#include "velmor/distance.h"

namespace velmor::distance_detail {

namespace {

constexpr uint64_t kMargin = uint64_t{1} << 20;

bool accepted(int32_t p) {
    return p >= 2 && p <= VELMOR_DISTANCE_MAX_MODULUS && velmor::detail::is_prime(p);
}

}  // namespace

uint64_t level_search_peak(uint32_t p) {
    return level_search::map_bytes(p) + 4 * uint64_t{p} + kMargin;
}

uint64_t meeting_search_peak(uint32_t p) {
    // On the large component of Markoff's surface modulo 16777213 each side reached 0.3p to
    // 1.8p nodes before the two met (bench/README.md), so 2p is taken. A side's table doubles
    // when the next level might pass 3/4 of it, holding its old block beside the new one while
    // the nodes move, so it may reach the capacity for twice its nodes; its last level holds
    // up to half its nodes at 8 bytes each.
    const uint64_t side = 2 * uint64_t{p};
    const uint64_t table = parent_table::capacity_for(2 * side) * 8;
    return 4 * uint64_t{p} + 2 * (table + table / 2 + side * 4) + kMargin;
}

}  // namespace velmor::distance_detail

extern "C" {

VELMOR_DISTANCE_API uint64_t velmor_distance_peak_bytes(int32_t p) {
    using namespace velmor::distance_detail;
    return accepted(p) ? level_search_peak(static_cast<uint32_t>(p)) : 0;
}

VELMOR_DISTANCE_API uint64_t velmor_path_peak_bytes(int32_t p) {
    using namespace velmor::distance_detail;
    return accepted(p) ? meeting_search_peak(static_cast<uint32_t>(p)) : 0;
}

}  // extern "C"
