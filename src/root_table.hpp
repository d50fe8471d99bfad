// The square roots of every residue modulo an odd prime p, one look-up each.
#pragma once

#include <cstdint>

#include "common/heap.hpp"
#include "velmor/velmor.h"

namespace velmor::detail {

// One entry per residue r: the smaller square root s of r (≤ (p − 1)/2) in bits 0–15 and the
// number of roots (0, 1 or 2) in bits 16–17.
using root_entry = uint32_t;

[[gnu::always_inline]] inline uint32_t root_of(root_entry e) {
    return e & 0xFFFF;
}
[[gnu::always_inline]] inline uint32_t root_count_of(root_entry e) {
    return (e >> 16) & 3;
}

// The table for residues 0 … p − 1 (4 bytes per residue). Returns VELMOR_OK or
// VELMOR_ERR_NOMEM.
[[nodiscard]] velmor_status make_root_table(uint32_t p, heap_block<root_entry> &table);

}  // namespace velmor::detail
