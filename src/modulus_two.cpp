// The nodes and moves for p = 2.
//
// At most eight points, so the nodes are collected in a small local array in the order x, y, z
// (outermost to innermost) and each move's image — the node agreeing in the two kept coordinates
// and carrying the moved one — is found by searching that array.
#include "modulus_two.hpp"

#include "interim_fields.hpp"
#include "modular.hpp"

namespace velmor::detail {
namespace {

struct point {
    int64_t c[3];  // x, y, z
};

// The node whose coordinates equal want, or VELMOR_NONE.
[[nodiscard]] uint32_t find_point(const point *points, uint32_t count, const point &want) {
    for (uint32_t k = 0; k < count; ++k) {
        const point &q = points[k];
        if (q.c[0] == want.c[0] && q.c[1] == want.c[1] && q.c[2] == want.c[2]) return k;
    }
    return VELMOR_NONE;
}

}  // namespace

velmor_status make_nodes_and_pieces_modulus_two(const reduced_surface &s, node_array &nodes,
                                                piece_forest &pieces) {
    // (x² + y² + z²) mod 2 against (z·(x·y + C) + K + A·x + B·y) mod 2.
    point points[8];
    uint32_t count = 0;
    for (int64_t x = 0; x < 2; ++x) {
        for (int64_t y = 0; y < 2; ++y) {
            for (int64_t z = 0; z < 2; ++z) {
                const int64_t lhs = mod(x * x + y * y + z * z, 2);
                const int64_t rhs = mod(z * (x * y + s.C) + s.K + s.A * x + s.B * y, 2);
                if (lhs == rhs) points[count++] = point{{x, y, z}};
            }
        }
    }
    if (!nodes.allocate(count)) return VELMOR_ERR_NOMEM;
    velmor_node *n = nodes.get();
    const int64_t shift[3] = {s.A, s.B, s.C};
    for (uint32_t i = 0; i < count; ++i) {
        const point &v = points[i];
        // Each node is a piece of its own.
        n[i] = new_node(static_cast<uint32_t>(v.c[0]), static_cast<uint32_t>(v.c[1]),
                        static_cast<uint32_t>(v.c[2]), i, VELMOR_NONE);
        for (int moving = 0; moving < 3; ++moving) {
            // The moved coordinate becomes (product of the other two) − itself + its coefficient.
            point image = v;
            image.c[moving] =
                mod(v.c[(moving + 1) % 3] * v.c[(moving + 2) % 3] - v.c[moving] + shift[moving], 2);
            const uint32_t j = find_point(points, count, image);
            if (j == VELMOR_NONE) return VELMOR_ERR_NEIGHBOR;
            n[i].neighbor[moving] = j;
        }
    }
    if (!pieces.allocate_for(count)) return VELMOR_ERR_NOMEM;
    for (uint32_t i = 0; i < count; ++i) {
        for (const uint32_t j : n[i].neighbor)
            pieces.unite(i, j);
    }
    return VELMOR_OK;
}

}  // namespace velmor::detail
