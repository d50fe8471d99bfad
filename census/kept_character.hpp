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
// A surface may keep several (the Cayley cubic a = b = c = 0, d = 4 all six); a piece's class is
// its sign under each. The proof of closure through them (certified_links.cpp): if every piece
// of class κ that lies in no set already proved closed lies in one set T, no x-move leaves T
// from a node of class κ, since it reaches a node of class κ, and no edge enters a closed set.
#pragma once

#include <cstdint>

#include "arithmetic.hpp"
#include "cyclic_logs.hpp"
#include "pieces.hpp"
#include "row_conics.hpp"

namespace velmor::census_detail {

class kept_characters {
  public:
    enum class coordinate : uint8_t { x, y, z };

    // Every one of χ(z ± 2), χ(y ± 2), χ(x ± 2) that the surface keeps.
    kept_characters(const modulus &m, reduced_coefficients s);

    [[nodiscard]] bool exist() const { return count_ > 0; }

    // The rows x = −2ε of the x-characters, whose nodes they leave out: their count, in rows.
    uint32_t vanishing_rows(uint32_t rows[2]) const;

    // A piece's class: bit i set when the i-th character's sign on its nodes is −1. kNoClass
    // for a piece on which one of them has no node of non-zero sign: its nodes' x-moves fix
    // them, or (the x-characters' rows) were joined to their images.
    static constexpr uint32_t kNoClass = UINT32_MAX;
    static constexpr uint32_t kMostClasses = 64;
    [[nodiscard]] uint32_t class_of(const piece_arithmetic &pieces, const row_conic &row,
                                    uint32_t label) const;

  private:
    struct character {
        coordinate along;
        uint32_t shift;  // 2ε as a residue
    };

    // 1, −1, or 0 where the character vanishes.
    [[nodiscard]] int sign_of(const cyclic_logs &logs, character c, uint32_t v) const {
        const uint32_t w = m_.add(v, c.shift);
        return w == 0 ? 0 : logs.is_square(w) ? 1 : -1;
    }

    modulus m_;
    character list_[6] = {};
    uint32_t count_ = 0;
};

}  // namespace velmor::census_detail
