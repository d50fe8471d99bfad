// Finding a component's entry in a graph's component table, for C++: the one search that the
// library and velmor.hpp share. Exception-free; velmor.hpp includes this header.
#ifndef VELMOR_COMPONENT_ENTRY_HPP
#define VELMOR_COMPONENT_ENTRY_HPP

#include <cstdint>

#include "velmor/velmor.h"

namespace velmor::detail {

// The index of the entry whose root is root among the first count entries of table, which are
// sorted by increasing root as velmor_build makes them; count when there is none. A binary
// search: O(log count).
[[nodiscard]] constexpr uint32_t component_entry_index(const velmor_component *table,
                                                       uint32_t count, uint32_t root) noexcept {
    uint32_t lo = 0;
    uint32_t hi = count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (table[mid].root < root) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < count && table[lo].root == root ? lo : count;
}

}  // namespace velmor::detail

#endif  // VELMOR_COMPONENT_ENTRY_HPP
