// The rows of a surface: for each x₀ the conic its nodes lie on, how the y- and z-moves act on
// it, and how its pieces are numbered.
//
// Row x₀ holds the solutions (y, z) of y² + z² − x₀yz − By − Cz + (x₀² − Ax₀ − K) = 0. The moves
// m_y: y ↦ x₀z + B − y and m_z: z ↦ x₀y + C − z are involutions whose composition is a rotation
// of the conic; the pieces are the orbits of the two moves together.
//
// x₀² ≠ 4: the conic has the centre (y_c, z_c) (2y − x₀z = B, 2z − x₀y = C), and in Y = y − y_c,
// Z = z − z_c it is Y² − x₀YZ + Z² = k. With λ₁, λ₂ the roots of λ² − x₀λ + 1 (δ² = x₀² − 4),
// the form is L₁·L₂ for L_i = Y − λ_i·Z; m_y maps (L₁, L₂) to (−L₂, −L₁), and m_z∘m_y multiplies
// L₁ by μ = λ₁².
//   hyperbolic (x₀² − 4 a non-zero square): λ_i ∈ F_p. For k ≠ 0 the points are L₁ = u ∈ F_p*
//     (L₂ = k/u); the rotation's orbits are the s cosets of ⟨μ⟩, s = (p − 1)/ord μ, named by
//     log u mod s, and m_y maps coset c to coset (log(−k) − c) mod s. A piece is a coset with its
//     mirror. For k = 0 the conic is the two lines L₁ = 0 and L₂ = 0 through the centre: the
//     centre alone, and for each coset c the points (u, 0) and (0, −u) with u in c.
//   elliptic (x₀² − 4 not a square): λ₁ = (x₀ + rδ)/2 lies in T (cyclic_logs.hpp), where
//     r² = (x₀² − 4)/g. For k ≠ 0 the points are the L₁ = α + βδ of norm k, the coset w₀·T for
//     any w₀ of norm k; the rotation's orbits are the cosets of ⟨μ⟩ in T, named by
//     log(L₁/w₀) mod s, s = (p + 1)/ord μ, and m_y maps coset c to (log t₁ − c) mod s with
//     t₁ = −conj(w₀)/w₀. For k = 0 the conic is the centre alone.
// x₀² = 4, x₀ = 2ε (ε = ±1): in w = y − εz the conic is w² − Bw + e = (εB + C)·z,
//   e = x₀² − Ax₀ − K. m_y maps w to B − w, m_z maps w to B − w too and z ↦ z + 2εw + C.
//   εB + C ≠ 0: a parabola, its p points one piece (the rotation translates w).
//   εB + C = 0: the lines w = w₁, w₂ of the roots of w² − Bw + e; two distinct lines are one
//   piece of 2p points, a double line w = B/2 is p nodes that both moves fix, each its own
//   piece, and no root leaves the row empty.
//
// Each row owns a range of slots of the union-find: one per coset (a coset that is not its
// piece's smaller label is a slot no node names), the centre of a pair of lines one more, a
// double line one per z.
#pragma once

#include <cstddef>
#include <cstdint>

#include "arithmetic.hpp"
#include "counted_heap.hpp"
#include "cyclic_logs.hpp"
#include "velmor/velmor.h"

namespace velmor::census_detail {

enum class row_kind : uint8_t {
    empty,           // no node
    hyperbolic,      // k ≠ 0: p − 1 nodes
    line_cross,      // hyperbolic, k = 0: two lines through the centre, 2p − 1 nodes
    elliptic,        // k ≠ 0: p + 1 nodes
    centre_only,     // elliptic, k = 0: the centre, 1 node
    parabola,        // x₀² = 4, εB + C ≠ 0: p nodes, one piece
    parallel_lines,  // x₀² = 4, two lines: 2p nodes, one piece
    fixed_line,      // x₀² = 4, a double line: p nodes, each its own piece
};

// The first cache line holds what naming a node's piece reads (pieces.hpp), so that the x-move
// passes, which name pieces of rows met at random, read one line a row.
struct alignas(64) row_conic {
    row_kind kind = row_kind::empty;
    uint32_t cosets = 0;      // s, the cosets of ⟨μ⟩ (hyperbolic, line_cross, elliptic)
    uint32_t mirror = 0;      // m_y maps coset c to (mirror − c) mod s
    uint32_t first_slot = 0;  // the row's first slot
    uint32_t y_centre = 0;    // centre; for x₀² = 4: 0
    uint32_t z_centre = 0;
    uint32_t lambda1 = 0;  // hyperbolic: λ₁; elliptic: x₀/2 (α = Y − (x₀/2)·Z)
    uint32_t lambda2 = 0;  // hyperbolic: λ₂; elliptic: −r/2 (β = (−r/2)·Z)
    divisor by_cosets;     // log mod s
    fp2 w0_inverse{};      // elliptic: 1/w₀

    uint32_t x = 0;
    uint32_t slots = 0;       // slots of the row
    uint32_t coset_size = 0;  // ord μ, the points of one coset
    uint32_t k = 0;           // the conic's constant
    uint32_t unmix = 0;  // hyperbolic: 1/(λ₂ − λ₁); elliptic: −2/r; parabola: 1/(εB + C)
    fp2 w0{};            // elliptic: a point of norm k
    uint32_t epsilon = 0;     // x₀² = 4: ε as a residue (1 or p − 1)
    uint32_t e = 0;           // x₀² = 4: x₀² − Ax₀ − K
    uint32_t w1 = 0, w2 = 0;  // parallel_lines: the roots; fixed_line: B/2 in w1
    uint32_t nodes = 0;       // nodes of the row
    uint64_t first_node = 0;  // index of the row's first node in velmor_build's order
};
static_assert(offsetof(row_conic, w0_inverse) + sizeof(fp2) <= 64,
              "what naming a piece reads fits the first cache line");

// The surface reduced modulo p: A, B, C, K in [0, p).
struct reduced_coefficients {
    uint32_t A, B, C, K;
};

class row_conics {
  public:
    // Every row of the surface, for an odd prime, made on up to `threads` threads. Returns
    // VELMOR_OK, VELMOR_ERR_NOMEM, or VELMOR_ERR_RANGE when the slots would not fit 32 bits.
    [[nodiscard]] velmor_status make(const modulus &m, const cyclic_logs &logs,
                                     reduced_coefficients s, heap_meter &meter, unsigned threads);

    // Keeps the rows beyond the call whose meter counted them.
    void detach() { rows_.detach(); }

    [[nodiscard]] const row_conic &operator[](uint32_t x) const { return rows_[x]; }
    [[nodiscard]] uint64_t slot_count() const { return slot_count_; }
    [[nodiscard]] uint64_t node_count() const { return node_count_; }
    [[nodiscard]] uint32_t size() const { return static_cast<uint32_t>(rows_.size()); }

    // The row whose slots hold slot.
    [[nodiscard]] uint32_t row_of_slot(uint64_t slot) const;

  private:
    counted_block<row_conic> rows_;
    uint64_t slot_count_ = 0;
    uint64_t node_count_ = 0;
};

}  // namespace velmor::census_detail
