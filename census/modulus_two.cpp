// The census modulo 2: see modulus_two.hpp.
#include "modulus_two.hpp"

namespace velmor::census_detail {
namespace {

// The two arrays are inverse to each other: node[point[i]] == i for each i below count.
struct points_mod_two {
    uint32_t count = 0;
    uint32_t point[8] = {};  // 4x + 2y + z of each solution, ascending
    int32_t node[8] = {};    // point → node index, −1 for a non-solution

    // Ends because a parent is never larger than its child; with at most eight nodes the paths
    // need no shortening.
    uint32_t find(uint32_t parent[8], uint32_t i) const {
        while (parent[i] != i)
            i = parent[i];
        return i;
    }
};

}  // namespace

velmor_status census_modulo_two(reduced_coefficients s, heap_meter &meter,
                                counted_block<velmor_census_component> &table, uint64_t &node_count,
                                uint32_t point_component[8]) {
    points_mod_two pts;
    for (uint32_t v = 0; v < 8; ++v) {
        const uint32_t x = v >> 2, y = (v >> 1) & 1, z = v & 1;
        pts.node[v] = -1;
        // Modulo 2 a square equals its root and minus equals plus, so the surface equation becomes
        // a comparison of parities. With all coefficients zero, the points 0, 3, 5, 6 and 7 pass.
        if ((x + y + z) % 2 == (z * (x * y + s.C) + s.K + s.A * x + s.B * y) % 2) {
            pts.node[v] = static_cast<int32_t>(pts.count);
            pts.point[pts.count++] = v;
        }
    }
    // Union by smaller index over the nodes, along the three moves.
    uint32_t parent[8];
    for (uint32_t i = 0; i < 8; ++i)
        parent[i] = i;
    for (uint32_t i = 0; i < pts.count; ++i) {
        const uint32_t v = pts.point[i];
        const uint32_t x = v >> 2, y = (v >> 1) & 1, z = v & 1;
        // Each move swaps one coordinate for the other root of its quadratic, so the image is
        // again a solution and its node index is never −1. With A = 0, point 7 has x' = 1 + 0 + 1
        // = 0, which is point 3.
        const uint32_t images[3] = {4 * ((y * z + s.A + x) % 2) + 2 * y + z,
                                    4 * x + 2 * ((x * z + s.B + y) % 2) + z,
                                    4 * x + 2 * y + (x * y + s.C + z) % 2};
        for (uint32_t image : images) {
            const uint32_t a = pts.find(parent, i);
            const uint32_t b = pts.find(parent, static_cast<uint32_t>(pts.node[image]));
            // Hanging the larger root under the smaller makes every root the smallest node of its
            // component.
            if (a < b) parent[b] = a;
            if (b < a) parent[a] = b;
        }
    }
    uint32_t components = 0;
    uint32_t position[8] = {};
    // Components are numbered by ascending smallest node; position means something only at a root.
    for (uint32_t i = 0; i < pts.count; ++i)
        if (pts.find(parent, i) == i) position[i] = components++;
    if (!table.allocate(meter, components, true)) return VELMOR_ERR_NOMEM;
    for (uint32_t i = 0; i < pts.count; ++i) {
        const uint32_t v = pts.point[i];
        const uint32_t root = pts.find(parent, i);
        velmor_census_component &c = table[position[root]];
        // The root is its component's first node in this loop, so the record is set before any
        // other node is counted into it.
        if (root == i) c = velmor_census_component{i, 0, v >> 2, (v >> 1) & 1, v & 1, 0};
        c.size += 1;
        point_component[v] = position[root];
    }
    node_count = pts.count;
    return VELMOR_OK;
}

}  // namespace velmor::census_detail
