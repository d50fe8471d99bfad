// The discriminant of the z-quadratic of every (x, y) pair, for an odd prime p.
//
// For fixed (x, y) the z-roots have sum m = x·y + C and product k0 = y·(y − B) − A·x + x² − K, so
// they are (m ± s)/2 for the square roots s of D = m² − 4·k0. For fixed x,
//
//     D(y) = (x² − 4)·y² + (2·C·x + 4·B)·y + (C² + 4·A·x − 4·x² + 4·K),
//
// a quadratic in y with constant second difference 2·(x² − 4), so a row of pairs steps D and m
// with additions and conditional subtractions only. The root table turns D into its smaller
// square root and its number of roots by one look-up.
#pragma once

#include <cstdint>

#include "fast_mod.hpp"
#include "heap.hpp"
#include "surface.hpp"
#include "velmor/velmor.h"

namespace velmor::detail {

// One entry per residue D: the smaller square root s (≤ (p − 1)/2) in bits 0–15, the number of
// roots (0, 1 or 2) in bits 16–17, and that number in unary (0, 1, 3) in bits 18–19.
using root_entry = uint32_t;

[[gnu::always_inline]] inline uint32_t root_of(root_entry e) {
    return e & 0xFFFF;
}
[[gnu::always_inline]] inline uint32_t root_count_of(root_entry e) {
    return (e >> 16) & 3;
}
[[gnu::always_inline]] inline uint32_t root_count_unary(root_entry e) {
    return (e >> 18) & 3;
}

// The table for residues 0 … p − 1. Returns VELMOR_OK or VELMOR_ERR_NOMEM.
[[nodiscard]] velmor_status make_root_table(uint32_t p, heap_block<root_entry> &table);

// m and D of the pairs (x, 0), (x, 1), … in turn.
class discriminant_row {
  public:
    // Starts at pair (x, y0).
    discriminant_row(const surface &s, uint32_t x, uint32_t y0 = 0)
        : p_(static_cast<uint32_t>(s.p)), x_(x) {
        const int64_t p = s.p;
        const int64_t X = x;
        const int64_t Y = y0;
        const int64_t lead = mod64(X * X - 4, p);
        const int64_t linear = mod64(2 * s.C * X + 4 * s.B, p);
        const int64_t constant = mod64(s.C * s.C + 4 * s.A * X - 4 * X * X + 4 * s.K, p);
        m_ = static_cast<uint32_t>(mod64(X * Y + s.C, p));
        d_ = static_cast<uint32_t>(mod64(mod64(lead * Y, p) * Y + linear * Y + constant, p));
        step_ = static_cast<uint32_t>(mod64(lead * (2 * Y + 1) + linear, p));
        second_ = static_cast<uint32_t>(mod64(2 * lead, p));
    }

    [[nodiscard]] uint32_t m() const { return m_; }
    [[nodiscard]] uint32_t d() const { return d_; }

    // From pair (x, y) to (x, y + 1).
    [[gnu::always_inline]] void advance() {
        m_ = reduce_once(m_ + x_, p_);
        d_ = reduce_once(d_ + step_, p_);
        step_ = reduce_once(step_ + second_, p_);
    }

  private:
    static int64_t mod64(int64_t v, int64_t p) {
        const int64_t r = v % p;
        return r < 0 ? r + p : r;
    }

    uint32_t p_;
    uint32_t x_;
    uint32_t m_;
    uint32_t d_;
    uint32_t step_;
    uint32_t second_;
};

}  // namespace velmor::detail
