// The symmetries of a component (see component_symmetry.hpp).
#include "component_symmetry.hpp"

#include "census_members.hpp"

namespace velmor::spectral::detail {

surface_moves reduced_moves(const velmor_graph &graph) noexcept {
    const surface_equation s = reduced_equation(graph.a, graph.b, graph.c, graph.d, graph.p);
    return {s.p, s.a, s.b, s.c};
}

uint32_t find_node(const velmor_graph &graph, point v) noexcept {
    // x sits above 16 bits of y, so keys sort like (x, y) as long as y stays below 65536: (2, 5)
    // becomes 131077.
    const uint64_t key = uint64_t{v.x} << 16 | v.y;
    uint32_t low = 0, high = graph.node_count;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        const velmor_node &n = graph.nodes[middle];
        if ((uint64_t{n.x} << 16 | n.y) < key)
            low = middle + 1;
        else
            high = middle;
    }
    // low is the first node whose key is not below v's; the equation is quadratic in z, so the
    // solutions for one (x, y) fill at most two entries from there.
    for (uint32_t j = low; j < graph.node_count && j < low + 2; ++j) {
        const velmor_node &n = graph.nodes[j];
        if (n.x == v.x && n.y == v.y && n.z == v.z) return j;
    }
    return VELMOR_NONE;
}

element_set component_group(const velmor_graph &graph, uint32_t root) noexcept {
    const surface_moves s = reduced_moves(graph);
    const element_set surface = surface_group(s.a, s.b, s.c, s.p);
    // root must already be a valid node index, as find_component establishes; it is read here
    // without a check.
    const velmor_node &r = graph.nodes[root];
    element_set group = 0;
    for (unsigned g = 0; g < kSignedPermutations; ++g) {
        if (!(surface >> g & 1)) continue;
        const uint32_t image = find_node(graph, apply(g, {r.x, r.y, r.z}, s.p));
        if (image != VELMOR_NONE && graph.nodes[image].root == root) group |= element_set{1} << g;
    }
    return group;
}

}  // namespace velmor::spectral::detail
