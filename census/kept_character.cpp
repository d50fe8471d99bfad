// The kept character: see kept_character.hpp.
#include "kept_character.hpp"

namespace velmor::census_detail {
namespace {

// Whether lead ≡ ε·other and K ≡ 4 + 2ε·linear − other²/4, the condition for the character of
// the remaining coordinate.
bool keeps(const modulus &m, uint32_t K, uint32_t lead, uint32_t other, uint32_t linear,
           uint32_t epsilon, uint32_t quarter) {
    if (lead != m.mul(epsilon, other)) return false;
    const uint32_t four = m.residue(4);
    const uint32_t want = m.sub(m.add(four, m.mul(m.mul(2 % m.p(), epsilon), linear)),
                                m.mul(m.mul(other, other), quarter));
    return K == want;
}

}  // namespace

kept_character::kept_character(const modulus &m, reduced_coefficients s) : m_(m) {
    const uint32_t p = m.p();
    if (p < 3) return;
    const uint32_t quarter = m.power(m.residue(4), p - 2);  // 1/4
    for (const coordinate along : {coordinate::z, coordinate::y, coordinate::x})
        for (const uint32_t epsilon : {1u, p - 1}) {
            // z: B ≡ εA, K ≡ 4 + 2εC − A²/4; y: C ≡ εA, K ≡ 4 + 2εB − A²/4;
            // x: C ≡ εB, K ≡ 4 + 2εA − B²/4.
            const bool kept =
                along == coordinate::z   ? keeps(m, s.K, s.B, s.A, s.C, epsilon, quarter)
                : along == coordinate::y ? keeps(m, s.K, s.C, s.A, s.B, epsilon, quarter)
                                         : keeps(m, s.K, s.C, s.B, s.A, epsilon, quarter);
            if (!kept) continue;
            along_ = along;
            shift_ = m.mul(2 % p, epsilon);
            return;
        }
}

int kept_character::sign(const piece_arithmetic &pieces, const row_conic &row,
                         uint32_t label) const {
    const cyclic_logs &logs = pieces.logs();
    if (along_ == coordinate::x) return sign_of(logs, row.x);
    // A piece holds at most one node where the character vanishes (one a row): its first or,
    // when that is the one, its second node has the piece's sign.
    const uint32_t size = pieces.piece_size(row, label);
    for (uint32_t j = 0; j < size && j < 2; ++j) {
        const point n = pieces.node(row, label, j);
        const int s = sign_of(logs, along_ == coordinate::z ? n.z : n.y);
        if (s != 0) return s;
    }
    return 0;
}

}  // namespace velmor::census_detail
