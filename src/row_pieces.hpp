// The pieces of a row: its nodes linked by their y- and z-moves.
//
// Both moves keep x, so they stay inside a row, and every node has one image under each. A
// piece is therefore a cycle alternating the two moves, or a path between two nodes that one
// of the moves fixes. Each piece is walked from its smallest node, so pieces are numbered in
// order of their first node, which the labelling of the components relies on (piece_forest.hpp).
#pragma once

#include <cstdint>

#include "interim_fields.hpp"
#include "velmor/velmor.h"

namespace velmor::detail {

// The results of walk_piece.
inline constexpr uint32_t kWalkEndedAtFixedNode = 0;
inline constexpr uint32_t kWalkClosedCycle = 1;
inline constexpr uint32_t kWalkFailed = VELMOR_NONE;

// Follows the y- and z-moves alternately from node start (by the given move first), giving
// every node on the way the piece, until the walk returns to start or reaches a node the move
// fixes. Every step checks that the node reached points back and has no piece yet (unless it is
// start).
[[gnu::always_inline]] inline uint32_t walk_piece(velmor_node *nodes, uint32_t start, int move,
                                                  uint32_t piece) {
    uint32_t at = start;
    for (;;) {
        const uint32_t next = nodes[at].neighbor[move];
        if (nodes[next].neighbor[move] != at) return kWalkFailed;
        if (next == at) return kWalkEndedAtFixedNode;
        if (next == start) return kWalkClosedCycle;
        if (nodes[next].root != kNoPiece) return kWalkFailed;
        nodes[next].root = piece;
        at = next;
        move ^= 3;  // y-move (1) and z-move (2) alternate
    }
}

// Gives every node of the row [first, end) its piece number in its root field, numbering on
// from pieces, which ends as the number of pieces so far. Returns VELMOR_OK, or
// VELMOR_ERR_NEIGHBOR when a move does not point back.
[[gnu::always_inline]] inline velmor_status number_row_pieces(velmor_node *nodes, uint32_t first,
                                                              uint32_t end, uint32_t &pieces) {
    for (uint32_t k = first; k < end; ++k) {
        if (nodes[k].root != kNoPiece) continue;
        const uint32_t piece = pieces++;
        nodes[k].root = piece;
        const uint32_t walked = walk_piece(nodes, k, 2, piece);
        if (walked == kWalkFailed) return VELMOR_ERR_NEIGHBOR;
        // A path: its other part starts with the other move.
        if (walked == kWalkEndedAtFixedNode &&
            walk_piece(nodes, k, 1, piece) != kWalkEndedAtFixedNode)
            return VELMOR_ERR_NEIGHBOR;
    }
    return VELMOR_OK;
}

}  // namespace velmor::detail
