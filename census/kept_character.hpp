// A quadratic character that every move keeps, on the degenerate surfaces that have one, and
// the sign it gives each piece.
//
// For ε = ±1 the two roots z, z' of a node's quadratic in z satisfy
//     (z + 2ε)(z' + 2ε) = (x + εy)² − Ax − By + 2εC + 4 − K,
// which is the square (x + εy − A/2)² for every node exactly when B ≡ εA and
// K ≡ 4 + 2εC − A²/4. Then χ(z + 2ε) (the Legendre symbol) is kept by the z-move wherever it is
// not 0, and by the x- and y-moves, which keep z. The nodes where it is 0, z = −2ε, lie on the
// line x + εy = A/2, one a row; the y-move and the x-move fix each of them, so each is a leaf
// hanging off its z-move's image, in its own piece. Every piece's other nodes share one sign,
// and an x-move keeps it: a component's nodes off the line have one sign.
// The same holds with y and z exchanged (χ(y + 2ε) when C ≡ εA and K ≡ 4 + 2εB − A²/4), and
// with x and z exchanged (χ(x + 2ε) when C ≡ εB and K ≡ 4 + 2εA − B²/4): there a row's sign is
// that of x + 2ε, and the row x = −2ε is a double line whose nodes each hang off their x-move's
// image, which the proof joins to them before it relies on the signs (join_vanishing_row).
//
// The proof of closure through it (certified_links.cpp): if every piece of sign σ that lies in
// no set already proved closed lies in one set T, no x-move leaves T from a node of sign σ,
// since it reaches a node of sign σ, and no edge enters a closed set.
#pragma once

#include <cstdint>

#include "arithmetic.hpp"
#include "cyclic_logs.hpp"
#include "pieces.hpp"
#include "row_conics.hpp"

namespace velmor::census_detail {

class kept_character {
  public:
    enum class coordinate : uint8_t { none, x, y, z };

    // The first of χ(z ± 2), χ(y ± 2), χ(x ± 2) that the surface keeps, or none.
    kept_character(const modulus &m, reduced_coefficients s);

    [[nodiscard]] bool exists() const { return along_ != coordinate::none; }
    [[nodiscard]] coordinate along() const { return along_; }
    // The row x = −2ε whose nodes the x-character leaves out (only for coordinate::x).
    [[nodiscard]] uint32_t vanishing_row() const { return m_.neg(shift_); }

    // +1 or −1, the sign of the piece's nodes where the character is not 0; 0 for a piece
    // without such a node.
    [[nodiscard]] int sign(const piece_arithmetic &pieces, const row_conic &row,
                           uint32_t label) const;

  private:
    [[nodiscard]] int sign_of(const cyclic_logs &logs, uint32_t v) const {
        const uint32_t w = m_.add(v, shift_);
        return w == 0 ? 0 : logs.is_square(w) ? 1 : -1;
    }

    modulus m_;
    coordinate along_ = coordinate::none;
    uint32_t shift_ = 0;  // 2ε as a residue
};

}  // namespace velmor::census_detail
