// Solution graph construction for an odd prime p.
//
// The exact node count comes first, in closed form (pair_counts.hpp), so the node array is
// allocated at its final size before any pass over the p² pairs (x, y). The first pass counts
// each pair's solutions into a rank structure, which gives the index of every pair's first node
// and must agree with that count. The array is then filled row by row (one row is the pairs of
// one x, about p nodes), its moves resolved arithmetically instead of through pair indexes:
//
// - z-move (x, y, z'): the other node of the same pair, or the node itself when the pair has one.
// - y-move (x, y', z), y' = x·z − y + B: a node of pair (x, y') in the same row, found through
//   the row's first-node table.
// - x-move (x', y, z), x' = y·z − x + A: a node of pair (x', y) anywhere in the array, found
//   through the rank structure in batches, with prefetching.
//
// Which of an image pair's two nodes is meant follows from the enumeration order: with m the sum
// of the pair's z-roots, the node z = (m + s)/2 of the smaller square root s comes first, so
// 2z − m is s ≤ (p − 1)/2 in slot 0 and p − s in slot 1.
//
// A second pass over the whole array resolves the x-moves and merges the nodes into the
// union-find: every edge is handled once, from its later node, which checks that the earlier end
// lies on the same line and points back at it (for an x-edge, that it is still waiting for it).
#include "solution_graph.hpp"

#include <utility>

#include "components.hpp"
#include "discriminant.hpp"
#include "fast_mod.hpp"
#include "modulus_two.hpp"
#include "pair_counts.hpp"
#include "popcount.hpp"
#include "prefault.hpp"

namespace velmor::detail {
namespace {

struct graph_writer {
    uint32_t p;
    uint32_t A;
    uint32_t B;
    uint32_t C;
    uint32_t half_below;  // (p − 1)/2, the largest smaller square root
    fast_mod mod_p;
    const surface *s;
    const root_entry *roots;
    const rank_block *counts;
    uint32_t *row_first;  // p + 1 entries: first node of each pair of the current row, then its end
    velmor_node *nodes;
    uint32_t node_count;
};

// v / 2 modulo p, for a residue v.
[[gnu::always_inline]] inline uint32_t halve(uint32_t v, uint32_t p) {
    return (v & 1) != 0 ? (v + p) >> 1 : v >> 1;
}

// Until the x-moves are resolved, neighbor[0] holds x' as VELMOR_NONE − x'. Node indexes stay
// below 2·p² ≤ 4294235138, while parked values are at least VELMOR_NONE − 46336, so the two
// never meet.
[[gnu::always_inline]] inline uint32_t park(uint32_t x) {
    return VELMOR_NONE - x;
}
[[gnu::always_inline]] inline uint32_t parked_value(uint32_t slot) {
    return VELMOR_NONE - slot;
}

// The slot (0 or 1) of the node with coordinate z in a pair with count nodes whose z-roots sum
// to m, or -1 when z is not one of the pair's nodes.
[[gnu::always_inline]] inline int slot_in_pair(const graph_writer &w, uint32_t count, uint32_t m,
                                               uint32_t z) {
    const uint32_t t = reduce_twice(2 * z + w.p - m, w.p);  // 2z − m
    if (count == 2 && t != 0) return t > w.half_below ? 1 : 0;
    if (count == 1 && t == 0) return 0;
    return -1;
}

[[gnu::always_inline]] inline void write_node(velmor_node &node, uint32_t x, uint32_t y, uint32_t z,
                                              uint32_t index, uint32_t partner) {
    node = velmor_node{static_cast<uint16_t>(x),
                       static_cast<uint16_t>(y),
                       static_cast<uint16_t>(z),
                       0,
                       index,
                       {VELMOR_NONE, VELMOR_NONE, partner},
                       0};
}

// Appends the nodes of row x from index first, with their z-moves, and fills row_first.
// Returns the end of the row, or VELMOR_NONE when the nodes would exceed the array.
[[gnu::always_inline]] inline uint32_t write_row_nodes(const graph_writer &w, uint32_t x,
                                                       uint32_t first) {
    const uint32_t p = w.p;
    discriminant_row row(*w.s, x);
    uint32_t i = first;
    for (uint32_t y = 0; y < p; ++y, row.advance()) {
        w.row_first[y] = i;
        const root_entry e = w.roots[row.d()];
        const uint32_t count = root_count_of(e);
        if (count == 0) continue;
        if (count > w.node_count - i) return VELMOR_NONE;
        const uint32_t m = row.m();
        const uint32_t s = root_of(e);
        const uint32_t z0 = halve(reduce_once(m + s, p), p);  // (m + s)/2
        if (count == 1) {
            write_node(w.nodes[i], x, y, z0, i, i);
        } else {
            const uint32_t z1 = halve(reduce_once(m + p - s, p), p);  // (m − s)/2
            write_node(w.nodes[i], x, y, z0, i, i + 1);
            write_node(w.nodes[i + 1], x, y, z1, i + 1, i);
        }
        i += count;
    }
    w.row_first[p] = i;
    return i;
}

// The y-move image of every node of row x, and each node's x' parked in neighbor[0].
[[gnu::always_inline]] inline velmor_status resolve_row_moves(const graph_writer &w, uint32_t x,
                                                              uint32_t first, uint32_t end) {
    const uint32_t p = w.p;
    for (uint32_t k = first; k < end; ++k) {
        velmor_node &node = w.nodes[k];
        const uint32_t y = node.y;
        const uint32_t z = node.z;
        // y' = x·z − y + B: the other root of the quadratic in y.
        const uint32_t y2 = reduce_twice(w.mod_p.product(x, z) + w.B + (p - y), p);
        const uint32_t image_first = w.row_first[y2];
        const uint32_t m2 = reduce_once(w.mod_p.product(x, y2) + w.C, p);
        const int slot = slot_in_pair(w, w.row_first[y2 + 1] - image_first, m2, z);
        if (slot < 0) return VELMOR_ERR_NEIGHBOR;
        node.neighbor[1] = image_first + static_cast<uint32_t>(slot);
        // x' = y·z − x + A: the other root of the quadratic in x.
        node.neighbor[0] = park(reduce_twice(w.mod_p.product(y, z) + w.A + (p - x), p));
    }
    return VELMOR_OK;
}

// The x-move images lie anywhere in the node array, so each x-edge is resolved only once, from
// its later end: a node whose image lies in an earlier row (x' < x) finds it through the rank
// structure, checks that the image is still waiting with x parked in its slot, and writes
// itself into that slot. A node whose image lies in a later row waits for it; one with x' = x
// is fixed by the move. Every waiting node must be claimed exactly once, which the counts of
// both kinds confirm at the end.
//
// A prefetch that misses the TLB holds up retirement much like a load, so prefetches spread
// thinly through a heavy loop body barely overlap; the far look-ups therefore run in tight loops
// over batches of nodes, a few batches ahead of the batch being worked on:
//
//   batch b + 5: prefetch the rank blocks of the earlier x-images' pairs;
//   batch b + 4: resolve those x-images to node indexes;
//   batch b + 3: prefetch the x-images' records;
//   batch b + 1: prefetch the records their root fields name (two batches later, so the
//                records have arrived);
//   batch b:     claim the x-images and merge every node with its images of lower index.
constexpr uint32_t kBatch = 64;
constexpr uint32_t kStages = 6;

struct batch {
    uint32_t begin;
    uint32_t end;
};

// Whether node k's x-image lies in an earlier row, with x' still parked in neighbor[0].
[[gnu::always_inline]] inline bool x_image_earlier(const velmor_node &node) {
    return parked_value(node.neighbor[0]) < node.x;
}

[[gnu::always_inline]] inline uint64_t x_image_pair(const graph_writer &w, const velmor_node &n) {
    return uint64_t{parked_value(n.neighbor[0])} * w.p + n.y;
}

[[gnu::always_inline]] inline void prefetch_x_pairs(const graph_writer &w, batch b) {
    for (uint32_t k = b.begin; k < b.end; ++k) {
        if (x_image_earlier(w.nodes[k])) prefetch_pair(w.counts, x_image_pair(w, w.nodes[k]));
    }
}

// Counts the nodes whose x-image lies in a later row.
[[gnu::always_inline]] inline velmor_status resolve_x_moves(const graph_writer &w, batch b,
                                                            uint64_t &waiting) {
    for (uint32_t k = b.begin; k < b.end; ++k) {
        velmor_node &node = w.nodes[k];
        const uint32_t x2 = parked_value(node.neighbor[0]);
        if (x2 == node.x) {
            node.neighbor[0] = k;
            continue;
        }
        if (x2 > node.x) {
            ++waiting;
            continue;
        }
        const pair_nodes image = nodes_of_pair(w.counts, x_image_pair(w, node));
        const uint32_t m2 = reduce_once(w.mod_p.product(x2, node.y) + w.C, w.p);
        const int slot = slot_in_pair(w, image.count, m2, node.z);
        if (slot < 0) return VELMOR_ERR_NEIGHBOR;
        const uint32_t j = image.first + static_cast<uint32_t>(slot);
        if (j >= k) return VELMOR_ERR_NEIGHBOR;  // an earlier row holds only earlier nodes
        node.neighbor[0] = j;
    }
    return VELMOR_OK;
}

[[gnu::always_inline]] inline void prefetch_earlier_x_images(const graph_writer &w, batch b) {
    for (uint32_t k = b.begin; k < b.end; ++k) {
        const uint32_t j = w.nodes[k].neighbor[0];
        if (j < k) __builtin_prefetch(&w.nodes[j], 1);
    }
}

[[gnu::always_inline]] inline void prefetch_their_roots(const graph_writer &w, batch b) {
    for (uint32_t k = b.begin; k < b.end; ++k) {
        const uint32_t j = w.nodes[k].neighbor[0];
        if (j < k) __builtin_prefetch(&w.nodes[w.nodes[j].root]);
    }
}

// Whether node o lies on node n's line of the given move (agrees in the two kept coordinates).
[[gnu::always_inline]] inline bool on_line(const velmor_node &o, const velmor_node &n, int move) {
    switch (move) {
        case 0:
            return o.y == n.y && o.z == n.z;
        case 1:
            return o.x == n.x && o.z == n.z;
        default:
            return o.x == n.x && o.y == n.y;
    }
}

// Claims the x-images of the batch's nodes and merges every node with its images of lower
// index, checking each such edge: the earlier end must lie on the same line and point back (or,
// for the x-move, still wait with this node's x parked).
[[gnu::always_inline]] inline velmor_status join_batch(const graph_writer &w, batch b,
                                                       uint64_t &claimed) {
    velmor_node *nodes = w.nodes;
    for (uint32_t k = b.begin; k < b.end; ++k) {
        uint32_t set_root = k;  // nothing has touched node k's set yet
        const uint32_t xj = nodes[k].neighbor[0];
        if (xj < k) {
            if (nodes[xj].neighbor[0] != park(nodes[k].x) || !on_line(nodes[xj], nodes[k], 0)) {
                return VELMOR_ERR_NEIGHBOR;
            }
            nodes[xj].neighbor[0] = k;
            ++claimed;
            join(nodes, set_root, xj);
        }
        for (int move = 1; move < 3; ++move) {
            const uint32_t j = nodes[k].neighbor[move];
            if (j >= k) continue;
            if (nodes[j].neighbor[move] != k || !on_line(nodes[j], nodes[k], move)) {
                return VELMOR_ERR_NEIGHBOR;
            }
            join(nodes, set_root, j);
        }
    }
    return VELMOR_OK;
}

[[gnu::always_inline]] inline velmor_status link_all_nodes(const graph_writer &w) {
    const uint64_t n = w.node_count;
    const uint64_t batches = (n + kBatch - 1) / kBatch;
    // Batch i, or an empty one outside the array.
    const auto batch_at = [&](uint64_t i) {
        if (i >= batches) return batch{0, 0};
        return batch{static_cast<uint32_t>(i * kBatch),
                     static_cast<uint32_t>(i * kBatch + kBatch < n ? i * kBatch + kBatch : n)};
    };
    uint64_t waiting = 0;
    uint64_t claimed = 0;
    for (uint64_t i = 0; i < batches + kStages - 1; ++i) {
        prefetch_x_pairs(w, batch_at(i));
        if (i < 1) continue;
        velmor_status st = resolve_x_moves(w, batch_at(i - 1), waiting);
        if (st != VELMOR_OK) return st;
        if (i < 2) continue;
        prefetch_earlier_x_images(w, batch_at(i - 2));
        if (i < 4) continue;
        prefetch_their_roots(w, batch_at(i - 4));
        if (i < 5) continue;
        st = join_batch(w, batch_at(i - 5), claimed);
        if (st != VELMOR_OK) return st;
    }
    // A node never claimed would keep its parked x' instead of a neighbour.
    return claimed == waiting ? VELMOR_OK : VELMOR_ERR_NEIGHBOR;
}

[[gnu::always_inline]] inline velmor_status write_graph_kernel(const graph_writer &w) {
    uint32_t first = 0;
    for (uint32_t x = 0; x < w.p; ++x) {
        const uint32_t end = write_row_nodes(w, x, first);
        if (end == VELMOR_NONE) return VELMOR_ERR_CAPACITY;
        const velmor_status st = resolve_row_moves(w, x, first, end);
        if (st != VELMOR_OK) return st;
        first = end;
    }
    if (first != w.node_count) return VELMOR_ERR_CAPACITY;
    return link_all_nodes(w);
}

VELMOR_TARGET_POPCNT velmor_status write_graph_popcnt(const graph_writer &w) {
    return write_graph_kernel(w);
}

velmor_status write_graph_portable(const graph_writer &w) {
    return write_graph_kernel(w);
}

[[nodiscard]] velmor_status build_odd(const surface &s, solution_graph &out) {
    const uint32_t p = static_cast<uint32_t>(s.p);
    heap_block<root_entry> roots;
    velmor_status st = make_root_table(p, roots);
    if (st != VELMOR_OK) return st;
    // Allocating the node array first lets a build too large for the machine fail at once.
    const uint64_t solutions = count_solutions(s, roots.get());
    // No pair has more than two solutions, so 2·p² (which fits 32 bits) bounds the count.
    if (solutions > 2 * uint64_t{p} * p) return VELMOR_ERR_CAPACITY;
    const uint32_t node_count = static_cast<uint32_t>(solutions);
    heap_block<velmor_node> nodes = allocate<velmor_node>(node_count);
    if (!nodes) return VELMOR_ERR_NOMEM;
    prefault_for_random_access(nodes.get(), sizeof(velmor_node) * std::size_t{node_count});
    heap_block<uint32_t> row_first = allocate<uint32_t>(uint64_t{p} + 1);
    if (!row_first) return VELMOR_ERR_NOMEM;
    pair_counts counts;
    st = count_pairs(s, roots.get(), counts);
    if (st != VELMOR_OK) return st;
    // The pairs must hold exactly the nodes the array was sized for.
    if (counts.node_count != solutions) return VELMOR_ERR_CAPACITY;
    const graph_writer w{p,
                         static_cast<uint32_t>(s.A),
                         static_cast<uint32_t>(s.B),
                         static_cast<uint32_t>(s.C),
                         (p - 1) / 2,
                         fast_mod(p),
                         &s,
                         roots.get(),
                         counts.bits.blocks(),
                         row_first.get(),
                         nodes.get(),
                         node_count};
    st = has_hardware_popcount() ? write_graph_popcnt(w) : write_graph_portable(w);
    if (st != VELMOR_OK) return st;
    counts.bits.release();

    out.component_count = flatten_components(nodes.get(), node_count);
    out.node_count = node_count;
    out.nodes = std::move(nodes);
    return VELMOR_OK;
}

}  // namespace

velmor_status build_solution_graph(const surface &s, solution_graph &out) {
    return s.p == 2 ? build_modulus_two(s, out) : build_odd(s, out);
}

}  // namespace velmor::detail
