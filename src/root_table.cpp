// The square-root table: see root_table.hpp.
#include "root_table.hpp"

#include <utility>

#include "fast_mod.hpp"

namespace velmor::detail {

velmor_status make_root_table(uint32_t p, heap_block<root_entry> &table) {
    heap_block<root_entry> entries = allocate_zeroed<root_entry>(p);
    if (!entries) return VELMOR_ERR_NOMEM;
    root_entry *e = entries.get();
    // i runs upward, so the first root recorded for a residue is its smaller one; for a prime p
    // every non-zero square has exactly two roots, s and p − s, and 0 has the single root 0.
    const fast_mod mod_p(p);
    for (uint32_t i = 0; i < p; ++i) {
        const uint32_t r = mod_p.product(i, i);
        const uint32_t count = root_count_of(e[r]);
        if (count == 0) {
            e[r] = i | (1u << 16);
        } else if (count == 1) {
            e[r] = root_of(e[r]) | (2u << 16);
        }
    }
    table = std::move(entries);
    return VELMOR_OK;
}

}  // namespace velmor::detail
