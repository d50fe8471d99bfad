// Solution graph construction for an odd prime p.
//
// The exact node count comes first, in closed form (solution_count.hpp), so the node array is
// allocated at its final size before any pass over the p² pairs (x, y), and the rows written
// must fill it exactly. The array is filled row by row (one row is the pairs of one x, about p
// nodes), its moves resolved arithmetically instead of through pair indexes:
//
// - z-move (x, y, z'): the other node of the same pair, or the node itself when the pair has one.
// - y-move (x, y', z), y' = x·z − y + B: a node of pair (x, y') in the same row, found through
//   the row's first-node table.
// - x-move (x', y, z), x' = y·z − x + A: a node of pair (x', y) in another row, found in a
//   later pass over blocks of columns (x_moves.hpp).
//
// Which of an image pair's two nodes is meant follows from the enumeration order: with m the sum
// of the pair's z-roots, the node z = (m + s)/2 of the smaller square root s comes first, so
// 2z − m is s ≤ (p − 1)/2 in slot 0 and p − s in slot 1.
//
// Components are found in steps that keep every access near data already in cache. The y- and
// z-moves stay inside a row, and every node has one image under each, so once a row is written
// its nodes fall into pieces — cycles, or paths between nodes a move fixes — which are walked
// and numbered in order of their first node; each node's root field holds its piece. The
// x-moves then merge pieces in a small union-find of their own (x_moves.hpp, components.hpp),
// and a last sweep turns every piece number into its component's smallest node index.
#include "solution_graph.hpp"

#include <utility>

#include "components.hpp"
#include "discriminant.hpp"
#include "fast_mod.hpp"
#include "graph_writer.hpp"
#include "modulus_two.hpp"
#include "prefault.hpp"
#include "solution_count.hpp"
#include "x_moves.hpp"

namespace velmor::detail {
namespace {

// v / 2 modulo p, for a residue v.
[[gnu::always_inline]] inline uint32_t halve(uint32_t v, uint32_t p) {
    return (v & 1) != 0 ? (v + p) >> 1 : v >> 1;
}

// A node's root field holds this until the node's piece is known.
constexpr uint32_t kNoPiece = VELMOR_NONE;

[[gnu::always_inline]] inline void write_node(velmor_node &node, uint32_t x, uint32_t y, uint32_t z,
                                              uint32_t partner) {
    node = velmor_node{static_cast<uint16_t>(x),
                       static_cast<uint16_t>(y),
                       static_cast<uint16_t>(z),
                       0,
                       kNoPiece,
                       {VELMOR_NONE, VELMOR_NONE, partner},
                       0};
}

// Appends the nodes of row x from index first, with their z-moves, fills row_first and adds
// each pair's nodes to its column's total. Returns the end of the row, or VELMOR_NONE when the
// nodes would exceed the array.
//
// Whether a pair has 0, 1 or 2 nodes is as good as random, so a branch on it would be
// mispredicted at about every other pair. Instead both of a pair's candidate nodes are always
// written, and the index advances by the count: a candidate that is not a node is overwritten by
// the next pair's. Only the last two places of the array are written with care.
[[gnu::always_inline]] inline uint32_t write_row_nodes(const graph_writer &w, uint32_t x,
                                                       uint32_t first) {
    const uint32_t p = w.p;
    discriminant_row row(*w.s, x);
    uint32_t i = first;
    for (uint32_t y = 0; y < p; ++y, row.advance()) {
        w.row_first[y] = i;
        const root_entry e = w.roots[row.d()];
        const uint32_t count = root_count_of(e);
        w.column_nodes[y] += count;
        const uint32_t m = row.m();
        const uint32_t s = root_of(e);
        const uint32_t z0 = halve(reduce_once(m + s, p), p);      // (m + s)/2
        const uint32_t z1 = halve(reduce_once(m + p - s, p), p);  // (m − s)/2
        if (w.node_count - i >= 2) {
            write_node(w.nodes[i], x, y, z0, i + (count >> 1));  // its partner, or itself
            write_node(w.nodes[i + 1], x, y, z1, i);
        } else {
            if (count > w.node_count - i) return VELMOR_NONE;
            if (count == 1) write_node(w.nodes[i], x, y, z0, i);
        }
        i += count;
    }
    w.row_first[p] = i;
    return i;
}

// The y-move image of every node of row x, and each node's x' parked in neighbor[0]. A missing
// image is only noted in the loop, which then has no branch on the data.
[[gnu::always_inline]] inline velmor_status resolve_row_moves(const graph_writer &w, uint32_t x,
                                                              uint32_t first, uint32_t end) {
    const uint32_t p = w.p;
    bool missing = false;
    for (uint32_t k = first; k < end; ++k) {
        velmor_node &node = w.nodes[k];
        const uint32_t y = node.y;
        const uint32_t z = node.z;
        // y' = x·z − y + B: the other root of the quadratic in y.
        const uint32_t y2 = reduce_twice(w.mod_p.product(x, z) + w.B + (p - y), p);
        const uint32_t image_first = w.row_first[y2];
        const uint32_t count = w.row_first[y2 + 1] - image_first;
        const uint32_t m2 = reduce_once(w.mod_p.product(x, y2) + w.C, p);
        const uint32_t slot = slot_in_pair(w, count, m2, z);
        missing |= slot > 1;
        node.neighbor[1] = image_first + (slot & 1);
        // x' = y·z − x + A: the other root of the quadratic in x.
        node.neighbor[0] = park(reduce_twice(w.mod_p.product(y, z) + w.A + (p - x), p));
    }
    return missing ? VELMOR_ERR_NEIGHBOR : VELMOR_OK;
}

// Follows the y- and z-moves alternately from node start (by the given move first), giving
// every node on the way the piece, until the walk returns to start or reaches a node the move
// fixes. Every step checks that the node reached points back and has no piece yet (unless it is
// start). Returns 1 when the walk closed a cycle, 0 when it ended at a fixed node, and
// VELMOR_NONE after a failed check.
[[gnu::always_inline]] inline uint32_t walk_piece(velmor_node *nodes, uint32_t start, int move,
                                                  uint32_t piece) {
    uint32_t at = start;
    for (;;) {
        const uint32_t next = nodes[at].neighbor[move];
        if (nodes[next].neighbor[move] != at) return VELMOR_NONE;
        if (next == at) return 0;
        if (next == start) return 1;
        if (nodes[next].root != kNoPiece) return VELMOR_NONE;
        nodes[next].root = piece;
        at = next;
        move ^= 3;  // y-move (1) and z-move (2) alternate
    }
}

// Gives every node of the row its piece: the nodes linked by y- and z-moves. Every node has one
// image under each, so a piece is a cycle, or a path ending at nodes that a move fixes; it is
// walked from its smallest node, so pieces are numbered in order of their first node.
[[gnu::always_inline]] inline velmor_status number_row_pieces(const graph_writer &w, uint32_t first,
                                                              uint32_t end, uint32_t &pieces) {
    velmor_node *nodes = w.nodes;
    for (uint32_t k = first; k < end; ++k) {
        if (nodes[k].root != kNoPiece) continue;
        const uint32_t piece = pieces++;
        nodes[k].root = piece;
        const uint32_t closed = walk_piece(nodes, k, 2, piece);
        if (closed == VELMOR_NONE) return VELMOR_ERR_NEIGHBOR;
        // A path: its other part starts with the other move.
        if (closed == 0 && walk_piece(nodes, k, 1, piece) != 0) return VELMOR_ERR_NEIGHBOR;
    }
    return VELMOR_OK;
}

// Writes every row with its y- and z-moves and pieces; returns the number of pieces in pieces.
velmor_status write_rows(const graph_writer &w, uint32_t &pieces) {
    uint32_t first = 0;
    pieces = 0;
    for (uint32_t x = 0; x < w.p; ++x) {
        w.row_start[x] = first;
        const uint32_t end = write_row_nodes(w, x, first);
        if (end == VELMOR_NONE) return VELMOR_ERR_CAPACITY;
        velmor_status status = resolve_row_moves(w, x, first, end);
        if (status != VELMOR_OK) return status;
        status = number_row_pieces(w, first, end, pieces);
        if (status != VELMOR_OK) return status;
        first = end;
    }
    return first == w.node_count ? VELMOR_OK : VELMOR_ERR_CAPACITY;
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
    prefault(nodes.get(), sizeof(velmor_node) * std::size_t{node_count});
    heap_block<uint32_t> row_first = allocate<uint32_t>(uint64_t{p} + 1);
    heap_block<uint32_t> row_start = allocate<uint32_t>(p);
    heap_block<uint32_t> column_nodes = allocate_zeroed<uint32_t>(p);
    if (!row_first || !row_start || !column_nodes) return VELMOR_ERR_NOMEM;
    const graph_writer w{p,
                         static_cast<uint32_t>(s.A),
                         static_cast<uint32_t>(s.B),
                         static_cast<uint32_t>(s.C),
                         (p - 1) / 2,
                         fast_mod(p),
                         &s,
                         roots.get(),
                         row_first.get(),
                         row_start.get(),
                         column_nodes.get(),
                         nodes.get(),
                         node_count};
    uint32_t piece_count = 0;
    st = write_rows(w, piece_count);
    if (st != VELMOR_OK) return st;
    row_first.reset();

    piece_forest pieces;
    if (!pieces.allocate_for(piece_count)) return VELMOR_ERR_NOMEM;
    st = resolve_x_moves(w, pieces);
    if (st != VELMOR_OK) return st;
    row_start.reset();
    column_nodes.reset();

    st = pieces.label_nodes(nodes.get(), node_count, out.component_count);
    if (st != VELMOR_OK) return st;
    out.node_count = node_count;
    out.nodes = std::move(nodes);
    return VELMOR_OK;
}

}  // namespace

velmor_status build_solution_graph(const surface &s, solution_graph &out) {
    return s.p == 2 ? build_modulus_two(s, out) : build_odd(s, out);
}

}  // namespace velmor::detail
