// velmor_build, stage by stage.
//
//   1. validate     the modulus: range, then primality                       (here)
//   2. reduce       a, b, c, d into the residues A, B, C, K                   (here)
//   3. count        the solutions in closed form, and allocate the node array
//                   at that exact size                                        (solution_count.cpp)
//   4. enumerate    row by row: each row's nodes, their y- and z-moves, and
//                   the row's pieces                                          (enumeration.cpp)
//   5. x-moves      resolve them column block by column block, merging the
//                   pieces they link                                          (x_moves.cpp)
//   6. label        every node with its component's root                      (piece_forest.cpp)
//   7. table        the component table, then the graph record                (component_table.cpp)
//
// For p = 2, stages 3 to 5 are one search over the eight points (modulus_two.cpp), each node
// a piece of its own.
//
// A node's fields change meaning as the stages run; each stage reads what the one before left:
//
//   field         stage 4 writes                      stage 5 leaves     stage 6 leaves
//   root          kNoPiece, then the row piece's      (unchanged)        the component's
//                 number                                                 smallest node index
//   neighbor[0]   x' parked as VELMOR_NONE − x'       the x-neighbour    (unchanged)
//   neighbor[1]   the y-neighbour                     (unchanged)        (unchanged)
//   neighbor[2]   the z-neighbour                     (unchanged)        (unchanged)
//
// (interim_fields.hpp holds kNoPiece and the parking.) Besides the nodes, stage 4 leaves the
// row layout (where each row starts, how many nodes each column holds) for stage 5, and the
// piece count that sizes stage 5's union-find. Every stage returns a status; the first failure
// ends the build, and the RAII holders release everything allocated so far.
#include <cstdint>
#include <utility>

#include "build_context.hpp"
#include "common/heap.hpp"
#include "common/prefault.hpp"
#include "common/primality.hpp"
#include "component_table.hpp"
#include "enumeration.hpp"
#include "modular.hpp"
#include "modulus_two.hpp"
#include "node_array.hpp"
#include "piece_forest.hpp"
#include "reduced_surface.hpp"
#include "root_table.hpp"
#include "solution_count.hpp"
#include "velmor/velmor.h"
#include "x_moves.hpp"

namespace velmor::detail {
namespace {

// Range first, then primality by trial division with odd divisors. The range check keeps
// 2·p² within 32 bits so that a node count is an unsigned 32-bit count (it also rejects every
// p above 65535); it means an even p from 46341 upward reports a range error, not a composite.
[[nodiscard]] velmor_status validate_modulus(int32_t p) {
    if (p <= 1) return VELMOR_ERR_INVALID;
    const uint64_t up = static_cast<uint64_t>(p);
    if (2 * up * up > UINT64_C(4294967295)) return VELMOR_ERR_RANGE;
    return velmor::detail::is_prime(p) ? VELMOR_OK : VELMOR_ERR_NOT_PRIME;
}

[[nodiscard]] reduced_surface reduce(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p) {
    return reduced_surface{mod(a, p), mod(b, p), mod(c, p), mod(d, p), p};
}

// Stage 3: the node array at the exact number of solutions. Allocating it before any pass over
// the pairs lets a build too large for the machine fail at once.
[[nodiscard]] velmor_status allocate_nodes(uint64_t solutions, uint32_t p, node_array &nodes) {
    // No pair has more than two solutions, so 2·p² (which fits 32 bits) bounds the count.
    if (solutions > 2 * uint64_t{p} * p) return VELMOR_ERR_CAPACITY;
    if (!nodes.allocate(static_cast<uint32_t>(solutions))) return VELMOR_ERR_NOMEM;
    return prefault(nodes.get(), sizeof(velmor_node) * std::size_t{nodes.count});
}

// Stages 3 to 5 for an odd prime: nodes with all three moves, and their pieces merged along
// the x-moves.
[[nodiscard]] velmor_status make_nodes_and_pieces(const reduced_surface &s, node_array &nodes,
                                                  piece_forest &pieces) {
    const uint32_t p = static_cast<uint32_t>(s.p);
    heap_block<root_entry> roots;
    velmor_status st = make_root_table(p, roots);
    if (st != VELMOR_OK) return st;

    st = allocate_nodes(count_solutions(s, roots.get()), p, nodes);  // 3. count
    if (st != VELMOR_OK) return st;

    const build_context ctx{p,
                            static_cast<uint32_t>(s.A),
                            static_cast<uint32_t>(s.B),
                            static_cast<uint32_t>(s.C),
                            (p - 1) / 2,
                            fast_mod(p),
                            &s,
                            roots.get(),
                            nodes.get(),
                            nodes.count};
    row_layout layout;
    if (!layout.allocate(p)) return VELMOR_ERR_NOMEM;
    uint32_t piece_count = 0;
    st = enumerate_rows(ctx, layout, piece_count);  // 4. enumerate; fills layout
    if (st != VELMOR_OK) return st;

    if (!pieces.allocate_for(piece_count)) return VELMOR_ERR_NOMEM;
    return resolve_x_moves(ctx, layout, pieces);  // 5. x-moves; reads layout
}

// Stage 7 and the record: hands the nodes and their table to a new graph.
[[nodiscard]] velmor_status assemble_graph(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p,
                                           node_array &nodes, uint32_t component_count,
                                           velmor_graph **out) {
    heap_block<velmor_graph> graph = allocate_zeroed<velmor_graph>(1);
    if (!graph) return VELMOR_ERR_NOMEM;
    heap_block<velmor_component> table;
    const velmor_status st = make_component_table(nodes.get(), nodes.count, component_count, table);
    if (st != VELMOR_OK) return st;
    *graph = velmor_graph{
        a, b, c, d, p, nodes.count, component_count, nodes.block.release(), table.release()};
    *out = graph.release();
    return VELMOR_OK;
}

[[nodiscard]] velmor_status build(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p,
                                  velmor_graph **out) {
    velmor_status st = validate_modulus(p);  // 1. validate
    if (st != VELMOR_OK) return st;
    const reduced_surface s = reduce(a, b, c, d, p);  // 2. reduce

    node_array nodes;
    uint32_t component_count = 0;
    {
        piece_forest pieces;  // released once the nodes are labelled
        st = p == 2 ? make_nodes_and_pieces_modulus_two(s, nodes, pieces)  // 3 to 5
                    : make_nodes_and_pieces(s, nodes, pieces);
        if (st != VELMOR_OK) return st;
        st = pieces.label_nodes(nodes.get(), nodes.count, component_count);  // 6. label
        if (st != VELMOR_OK) return st;
    }
    return assemble_graph(a, b, c, d, p, nodes, component_count, out);  // 7. table
}

}  // namespace
}  // namespace velmor::detail

extern "C" velmor_status velmor_build(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p,
                                      velmor_graph **out) {
    if (out == nullptr) return VELMOR_ERR_INVALID;
    *out = nullptr;
    return velmor::detail::build(a, b, c, d, p, out);
}
