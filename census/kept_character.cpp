// The kept characters: see kept_character.hpp.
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

kept_characters::kept_characters(const modulus &m, reduced_coefficients s) : m_(m) {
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
            if (kept) list_[count_++] = {along, m.mul(2 % p, epsilon)};
        }
}

uint32_t kept_characters::vanishing_rows(uint32_t rows[2]) const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < count_; ++i)
        if (list_[i].along == coordinate::x) rows[n++] = m_.neg(list_[i].shift);
    return n;
}

uint32_t kept_characters::class_of(const piece_arithmetic &pieces, const row_conic &row,
                                   uint32_t label) const {
    const cyclic_logs &logs = pieces.logs();
    // A piece holds at most one node a row where a y- or z-character vanishes, so among its
    // first count_ + 1 nodes each such character has one of non-zero sign.
    const uint32_t size = pieces.piece_size(row, label);
    int sign[6] = {};
    uint32_t unknown = 0;
    for (uint32_t i = 0; i < count_; ++i) {
        sign[i] = list_[i].along == coordinate::x ? sign_of(logs, list_[i], row.x) : 0;
        if (sign[i] == 0 && list_[i].along == coordinate::x) return kNoClass;
        unknown += sign[i] == 0 ? 1 : 0;
    }
    for (uint32_t j = 0; unknown > 0 && j < size && j <= count_; ++j) {
        const point n = pieces.node(row, label, j);
        for (uint32_t i = 0; i < count_; ++i) {
            if (sign[i] != 0) continue;
            sign[i] = sign_of(logs, list_[i], list_[i].along == coordinate::z ? n.z : n.y);
            unknown -= sign[i] != 0 ? 1 : 0;
        }
    }
    if (unknown > 0) return kNoClass;
    uint32_t cls = 0;
    for (uint32_t i = 0; i < count_; ++i)
        cls |= sign[i] < 0 ? 1u << i : 0u;
    return cls;
}

}  // namespace velmor::census_detail
