// The discriminant of the z-quadratic of every (x, y) pair, for an odd prime p.
//
// For fixed (x, y) the z-roots have sum m = x·y + C and product k0 = y·(y − B) − A·x + x² − K, so
// they are (m ± s)/2 for the square roots s of the discriminant Δ = m² − 4·k0. For fixed x,
//
//     Δ(y) = (x² − 4)·y² + (2·C·x + 4·B)·y + (C² + 4·A·x − 4·x² + 4·K),
//
// a quadratic in y with constant second difference 2·(x² − 4), so a row of pairs steps Δ and m
// with additions and conditional subtractions only. The root table (root_table.hpp) turns Δ
// into its smaller square root and its number of roots by one look-up.
#pragma once

#include <cstdint>

#include "fast_mod.hpp"
#include "modular.hpp"
#include "reduced_surface.hpp"

namespace velmor::detail {

// Δ(y) = lead·y² + linear·y + constant for row x, each coefficient a residue.
struct discriminant_coefficients {
    int64_t lead;
    int64_t linear;
    int64_t constant;
};

[[nodiscard]] inline discriminant_coefficients discriminant_of_row(const reduced_surface &s,
                                                                   int64_t x) {
    const int64_t p = s.p;
    return {mod(x * x - 4, p), mod(2 * s.C * x + 4 * s.B, p),
            mod(s.C * s.C + 4 * s.A * x - 4 * x * x + 4 * s.K, p)};
}

// m and Δ of the pairs (x, y0), (x, y0 + 1), … in turn.
class discriminant_row {
  public:
    discriminant_row(const reduced_surface &s, uint32_t x, uint32_t y0 = 0)
        : p_(static_cast<uint32_t>(s.p)), x_(x) {
        const int64_t p = s.p;
        const int64_t y = y0;
        const discriminant_coefficients q = discriminant_of_row(s, x);
        m_ = static_cast<uint32_t>(mod(int64_t{x} * y + s.C, p));
        discriminant_ =
            static_cast<uint32_t>(mod(mod(q.lead * y, p) * y + q.linear * y + q.constant, p));
        step_ = static_cast<uint32_t>(mod(q.lead * (2 * y + 1) + q.linear, p));
        second_ = static_cast<uint32_t>(mod(2 * q.lead, p));
    }

    [[nodiscard]] uint32_t m() const { return m_; }
    [[nodiscard]] uint32_t discriminant() const { return discriminant_; }

    // From pair (x, y) to (x, y + 1).
    [[gnu::always_inline]] void advance() {
        m_ = reduce_once(m_ + x_, p_);
        discriminant_ = reduce_once(discriminant_ + step_, p_);
        step_ = reduce_once(step_ + second_, p_);
    }

  private:
    uint32_t p_;
    uint32_t x_;
    uint32_t m_;
    uint32_t discriminant_;
    uint32_t step_;
    uint32_t second_;
};

}  // namespace velmor::detail
