// The component table: see component_table.hpp.
#include "component_table.hpp"

#include <utility>

#include "velmor/component_entry.hpp"

namespace velmor::detail {

velmor_status make_component_table(const velmor_node *nodes, uint32_t node_count,
                                   uint32_t component_count, heap_block<velmor_component> &out) {
    heap_block<velmor_component> table = allocate_zeroed<velmor_component>(component_count);
    if (!table) return VELMOR_ERR_NOMEM;
    velmor_component *entries = table.get();

    // One pass: a root opens the next entry; any other node adds to its root's entry, which
    // was opened earlier because a root is the smallest index of its component. Runs of nodes
    // in the same component are common, so the last entry found is tried first.
    uint32_t count = 0;
    uint32_t last = 0;
    for (uint32_t j = 0; j < node_count; ++j) {
        const uint32_t root = nodes[j].root;
        if (root == j) {
            if (count == component_count) return VELMOR_ERR_INCONSISTENT;
            entries[count] = velmor_component{&nodes[j], j, 0, 0};
            last = count++;
        } else if (count == 0 || entries[last].root != root) {
            last = component_entry_index(entries, count, root);
            if (last == count) return VELMOR_ERR_INCONSISTENT;
        }
        ++entries[last].size;
    }
    if (count != component_count) return VELMOR_ERR_INCONSISTENT;
    out = std::move(table);
    return VELMOR_OK;
}

}  // namespace velmor::detail
