// Finding a component, numbering its members and copying its rows out of the graph's node array.
#include "component_rows.hpp"

#include <cstddef>

#include "velmor/component_entry.hpp"

namespace velmor::spectral::detail {

velmor_status find_component(const velmor_graph *graph, uint32_t root, uint32_t &size) noexcept {
    if (graph == nullptr || graph->nodes == nullptr || graph->components == nullptr)
        return VELMOR_ERR_INVALID;
    // A component is named by the node whose root field points to itself; another member's index
    // is refused.
    if (root >= graph->node_count || graph->nodes[root].root != root) return VELMOR_ERR_INVALID;
    const uint32_t index =
        velmor::detail::component_entry_index(graph->components, graph->component_count, root);
    if (index == graph->component_count || graph->components[index].size == 0)
        return VELMOR_ERR_INVALID;
    size = graph->components[index].size;
    return VELMOR_OK;
}

velmor_status number_members(const velmor_graph &graph, uint32_t root, uint32_t size,
                             heap_meter &meter, metered_array<uint32_t> &local) noexcept {
    const uint32_t count = graph.node_count;
    local = metered_array<uint32_t>(meter, count);
    if (!local) return VELMOR_ERR_NOMEM;
    uint32_t members = 0;
    for (uint32_t j = 0; j < count; ++j) {
        if (graph.nodes[j].root != root) {
            local[j] = VELMOR_NONE;
            continue;
        }
        // Checked before numbering, so a surplus member stops the scan before the number size is
        // handed out; too few members are caught by the final comparison.
        if (members == size) return VELMOR_ERR_INCONSISTENT;
        local[j] = members++;
    }
    return members == size ? VELMOR_OK : VELMOR_ERR_INCONSISTENT;
}

velmor_status copy_rows(const velmor_graph &graph, uint32_t root, uint32_t size, heap_meter &meter,
                        component_rows &out) noexcept {
    metered_array<uint32_t> local;
    // The product is taken in size_t because 3 · size can exceed 32 bits.
    metered_array<uint32_t> images(meter, 3 * std::size_t{size});
    if (!images) return VELMOR_ERR_NOMEM;
    const velmor_status numbered = number_members(graph, root, size, meter, local);
    if (numbered != VELMOR_OK) return numbered;

    uint32_t *slot = images.data();
    // Starting at root relies on root being the lowest index of its component. number_members
    // counts upward in the same order, so the row written at offset 3·l belongs to local node l.
    for (uint32_t j = root; j < graph.node_count && slot < images.data() + images.size(); ++j) {
        if (graph.nodes[j].root != root) continue;
        const velmor_status found = member_images(graph, local.data(), j, slot);
        if (found != VELMOR_OK) return found;
        slot += 3;
    }
    // out is assigned only after the rows have been copied, so a failed copy leaves it as it was.
    out.root = root;
    out.n = size;
    out.images = std::move(images);
    return VELMOR_OK;
}

}  // namespace velmor::spectral::detail
