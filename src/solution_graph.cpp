// Solution graph construction.
//
// Nodes are enumerated into an array of capacity 2·p² (no (x, y) pair has more than two
// solutions) and registered in three pair indexes: for the xy, xz and yz pairs, p² entries of
// two node slots each, filled slot 0 first so slot 0 holds the lower index. A move keeps two
// coordinates, so its image sits in the pair-index entry of those two. For odd p a square-root
// table turns the discriminant of each (x, y) pair into its roots by lookup.
#include <cstring>
#include <utility>

#include "components.hpp"
#include "modular.hpp"
#include "solution_graph.hpp"

namespace velmor::detail {
namespace {

// Two node slots per pair; VELMOR_NONE marks an empty slot.
struct pair_entry {
    uint32_t slot[2];
};

struct pair_indexes {
    heap_block<pair_entry> xy;
    heap_block<pair_entry> xz;
    heap_block<pair_entry> yz;
};

[[nodiscard]] velmor_status allocate_pair_indexes(uint64_t pairs, pair_indexes &index) {
    index.xy = allocate<pair_entry>(pairs);
    index.xz = allocate<pair_entry>(pairs);
    index.yz = allocate<pair_entry>(pairs);
    if (!index.xy || !index.xz || !index.yz) return VELMOR_ERR_NOMEM;
    const std::size_t bytes = pairs * sizeof(pair_entry);
    std::memset(index.xy.get(), 0xFF, bytes);
    std::memset(index.xz.get(), 0xFF, bytes);
    std::memset(index.yz.get(), 0xFF, bytes);
    return VELMOR_OK;
}

[[nodiscard]] bool register_in(pair_entry &entry, uint32_t node) {
    for (uint32_t &slot : entry.slot) {
        if (slot == VELMOR_NONE) {
            slot = node;
            return true;
        }
    }
    return false;
}

struct node_sink {
    velmor_node *nodes;
    uint32_t count;
    uint32_t capacity;
    pair_indexes &index;
    uint64_t p;
};

// Appends (x, y, z) and registers it in the three pair indexes. A third node on one pair
// leaves the record written but uncounted, and the build fails with VELMOR_ERR_FIBER.
[[nodiscard]] velmor_status append(node_sink &sink, uint32_t x, uint32_t y, uint32_t z) {
    const uint32_t f = sink.count;
    if (f >= sink.capacity) return VELMOR_ERR_CAPACITY;
    velmor_node &node = sink.nodes[f];
    node.x = static_cast<uint16_t>(x);
    node.y = static_cast<uint16_t>(y);
    node.z = static_cast<uint16_t>(z);
    node.spare = 0;
    node.root = f;
    node.neighbor[0] = node.neighbor[1] = node.neighbor[2] = VELMOR_NONE;
    node.reserved = 0;
    const uint64_t p = sink.p;
    if (!register_in(sink.index.xy.get()[x * p + y], f)) return VELMOR_ERR_FIBER;
    if (!register_in(sink.index.xz.get()[x * p + z], f)) return VELMOR_ERR_FIBER;
    if (!register_in(sink.index.yz.get()[y * p + z], f)) return VELMOR_ERR_FIBER;
    sink.count = f + 1;
    return VELMOR_OK;
}

// p = 2: every point is tried; (x² + y² + z²) mod 2 against (z·(x·y + C) + K + A·x + B·y) mod 2.
[[nodiscard]] velmor_status enumerate_mod2(const surface &s, node_sink &sink) {
    for (int64_t x = 0; x < 2; ++x) {
        for (int64_t y = 0; y < 2; ++y) {
            for (int64_t z = 0; z < 2; ++z) {
                const int64_t lhs = mod(x * x + y * y + z * z, 2);
                const int64_t rhs = mod(z * (x * y + s.C) + s.K + s.A * x + s.B * y, 2);
                if (lhs != rhs) continue;
                const velmor_status st = append(sink, static_cast<uint32_t>(x),
                                                static_cast<uint32_t>(y), static_cast<uint32_t>(z));
                if (st != VELMOR_OK) return st;
            }
        }
    }
    return VELMOR_OK;
}

// Square roots modulo an odd prime: residue r has root_count[r] roots, roots[2r] < roots[2r+1].
struct square_roots {
    heap_block<int32_t> root_count;
    heap_block<int32_t> roots;
};

[[nodiscard]] velmor_status make_square_roots(int64_t p, square_roots &table) {
    table.root_count = allocate_zeroed<int32_t>(static_cast<std::size_t>(p));
    table.roots = allocate<int32_t>(2 * static_cast<std::size_t>(p));
    if (!table.root_count || !table.roots) return VELMOR_ERR_NOMEM;
    int32_t *count = table.root_count.get();
    int32_t *roots = table.roots.get();
    for (int64_t i = 0; i < 2 * p; ++i)
        roots[i] = -1;
    for (int64_t i = 0; i < p; ++i) {
        const int64_t r = mod(i * i, p);
        if (count[r] < 2) roots[2 * r + count[r]++] = static_cast<int32_t>(i);
    }
    return VELMOR_OK;
}

// Odd p: for each (x, y) the z-roots have sum m = x·y + C and product k0, so they are
// (m ± s)/2 for the square roots s of the discriminant m² − 4·k0.
[[nodiscard]] velmor_status enumerate_odd(const surface &s, node_sink &sink) {
    square_roots table;
    const velmor_status st = make_square_roots(s.p, table);
    if (st != VELMOR_OK) return st;
    const int64_t p = s.p;
    const int64_t half = (p + 1) / 2;
    const int32_t *count = table.root_count.get();
    const int32_t *roots = table.roots.get();
    for (int64_t x = 0; x < p; ++x) {
        for (int64_t y = 0; y < p; ++y) {
            const int64_t m = mod(x * y + s.C, p);
            const int64_t k0 = mod(y * (y - s.B) - s.A * x + x * x - s.K, p);
            const int64_t disc = mod(m * m - 4 * k0, p);
            for (int32_t k = 0; k < count[disc]; ++k) {
                const int64_t z = mod(half * (roots[2 * disc + k] + m), p);
                const velmor_status appended =
                    append(sink, static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                           static_cast<uint32_t>(z));
                if (appended != VELMOR_OK) return appended;
            }
        }
    }
    return VELMOR_OK;
}

// The node in entry whose coordinate (selected by field) equals want, or VELMOR_NONE.
[[nodiscard]] uint32_t image_in(const pair_entry &entry, const velmor_node *nodes,
                                uint16_t velmor_node::*field, int64_t want) {
    for (const uint32_t slot : entry.slot) {
        if (slot != VELMOR_NONE && nodes[slot].*field == want) return slot;
    }
    return VELMOR_NONE;
}

// Gives every node its three move images and merges it with them.
[[nodiscard]] velmor_status resolve(const surface &s, const pair_indexes &index, velmor_node *nodes,
                                    uint32_t count) {
    const int64_t p = s.p;
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t x = nodes[i].x;
        const int64_t y = nodes[i].y;
        const int64_t z = nodes[i].z;
        // Each image is the other root of the quadratic in the moving coordinate.
        const int64_t x2 = mod(y * z - x + s.A, p);  // x' = y·z − x + A
        const int64_t y2 = mod(x * z - y + s.B, p);  // y' = x·z − y + B
        const int64_t z2 = mod(x * y - z + s.C, p);  // z' = x·y − z + C
        const uint32_t xi = image_in(index.yz.get()[y * p + z], nodes, &velmor_node::x, x2);
        const uint32_t yi = image_in(index.xz.get()[x * p + z], nodes, &velmor_node::y, y2);
        const uint32_t zi = image_in(index.xy.get()[x * p + y], nodes, &velmor_node::z, z2);
        if (xi == VELMOR_NONE || yi == VELMOR_NONE || zi == VELMOR_NONE) {
            return VELMOR_ERR_NEIGHBOR;
        }
        nodes[i].neighbor[0] = xi;
        nodes[i].neighbor[1] = yi;
        nodes[i].neighbor[2] = zi;
        unite(nodes, i, xi);
        unite(nodes, i, yi);
        unite(nodes, i, zi);
    }
    return VELMOR_OK;
}

}  // namespace

velmor_status build_solution_graph(const surface &s, solution_graph &out) {
    const uint64_t pairs = static_cast<uint64_t>(s.p) * static_cast<uint64_t>(s.p);
    const uint32_t capacity = static_cast<uint32_t>(2 * pairs);  // fits: 2·p² ≤ 4294967295
    heap_block<velmor_node> nodes = allocate<velmor_node>(capacity);
    if (!nodes) return VELMOR_ERR_NOMEM;
    pair_indexes index;
    velmor_status st = allocate_pair_indexes(pairs, index);
    if (st != VELMOR_OK) return st;

    node_sink sink{nodes.get(), 0, capacity, index, static_cast<uint64_t>(s.p)};
    st = s.p == 2 ? enumerate_mod2(s, sink) : enumerate_odd(s, sink);
    if (st != VELMOR_OK) return st;
    st = resolve(s, index, nodes.get(), sink.count);
    if (st != VELMOR_OK) return st;
    out.component_count = flatten_components(nodes.get(), sink.count);
    shrink(nodes, sink.count);
    out.nodes = std::move(nodes);
    out.node_count = sink.count;
    return VELMOR_OK;
}

}  // namespace velmor::detail
