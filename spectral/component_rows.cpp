// Finding a component and copying its rows out of the graph's node array.
#include "component_rows.hpp"

#include <cstddef>

namespace velmor::spectral::detail {
namespace {

// The component table is sorted by root; binary search for the entry of root.
[[nodiscard]] const velmor_component *entry_for(const velmor_graph &graph, uint32_t root) {
    uint32_t low = 0, high = graph.component_count;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (graph.components[mid].root < root)
            low = mid + 1;
        else
            high = mid;
    }
    if (low < graph.component_count && graph.components[low].root == root)
        return &graph.components[low];
    return nullptr;
}

}  // namespace

velmor_status find_component(const velmor_graph *graph, uint32_t root, uint32_t &size) noexcept {
    if (graph == nullptr || graph->nodes == nullptr || graph->components == nullptr)
        return VELMOR_ERR_INVALID;
    if (root >= graph->node_count || graph->nodes[root].root != root) return VELMOR_ERR_INVALID;
    const velmor_component *entry = entry_for(*graph, root);
    if (entry == nullptr || entry->size == 0) return VELMOR_ERR_INVALID;
    size = entry->size;
    return VELMOR_OK;
}

velmor_status copy_rows(const velmor_graph &graph, uint32_t root, uint32_t size, heap_meter &meter,
                        component_rows &out) noexcept {
    const uint32_t count = graph.node_count;
    const velmor_node *nodes = graph.nodes;
    metered_array<uint32_t> local(meter, count);
    metered_array<uint32_t> images(meter, 3 * std::size_t{size});
    if (!local || !images) return VELMOR_ERR_NOMEM;

    uint32_t members = 0;
    for (uint32_t j = 0; j < count; ++j) {
        if (nodes[j].root != root) {
            local[j] = VELMOR_NONE;
            continue;
        }
        if (members == size) return VELMOR_ERR_INCONSISTENT;
        local[j] = members++;
    }
    if (members != size) return VELMOR_ERR_INCONSISTENT;

    std::size_t slot = 0;
    for (uint32_t j = root; j < count && slot < 3 * std::size_t{size}; ++j) {
        if (nodes[j].root != root) continue;
        for (const uint32_t image : nodes[j].neighbor) {
            if (image >= count || local[image] == VELMOR_NONE) return VELMOR_ERR_NEIGHBOR;
            images[slot++] = local[image];
        }
    }
    out.root = root;
    out.n = size;
    out.images = std::move(images);
    return VELMOR_OK;
}

}  // namespace velmor::spectral::detail
