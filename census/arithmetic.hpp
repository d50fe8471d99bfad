// Arithmetic modulo a prime p below 2^24, and in the quadratic extension of F_p.
//
// Residues are uint32_t in [0, p). A product of two residues is below 2^48, and a sum of a few
// such products below 2^50, so they are formed in 64 bits and reduced by Barrett's method: with
// M = floor((2^64 − 1) / p), the quotient estimate q = floor(v·M / 2^64) is at most one short of
// v / p for every v below 2^63, so one conditional subtraction finishes the remainder. For
// p ≤ 46337, where 2p² < 2^32 bounds every value reduced (a product, or a sum of two), Lemire's
// remainder of a 32-bit value takes two multiplications and no correction; the branch between
// the two is the same for a whole call.
#pragma once

#include <cstdint>

namespace velmor::census_detail {

__extension__ typedef unsigned __int128 uint128;

class modulus {
  public:
    explicit modulus(uint32_t p)
        : magic_(UINT64_MAX / p), lemire_(UINT64_MAX / p + 1), p_(p), small_(p <= 46337) {}

    [[nodiscard]] uint32_t p() const { return p_; }

    // v mod p for v < 2^63.
    [[gnu::always_inline]] uint32_t reduce(uint64_t v) const {
        if (small_) {
            // 2p² < 2^32: every value reduced here fits 32 bits, and Lemire's remainder needs
            // no correction.
            const uint64_t fraction = lemire_ * static_cast<uint32_t>(v);
            return static_cast<uint32_t>((static_cast<uint128>(fraction) * p_) >> 64);
        }
        const uint64_t q = static_cast<uint64_t>((static_cast<uint128>(v) * magic_) >> 64);
        const uint64_t r = v - q * p_;
        return static_cast<uint32_t>(r >= p_ ? r - p_ : r);
    }

    // A signed value reduced into [0, p), the remainder taken with the sign of the dividend and
    // p added to a negative one: the reduction velmor_build applies to its coefficients.
    [[nodiscard]] uint32_t residue(int64_t v) const {
        const int64_t r = v % static_cast<int64_t>(p_);
        return static_cast<uint32_t>(r < 0 ? r + p_ : r);
    }

    [[gnu::always_inline]] uint32_t mul(uint32_t a, uint32_t b) const {
        return reduce(uint64_t{a} * b);
    }
    [[gnu::always_inline]] uint32_t add(uint32_t a, uint32_t b) const {
        const uint32_t s = a + b;
        return s >= p_ ? s - p_ : s;
    }
    [[gnu::always_inline]] uint32_t sub(uint32_t a, uint32_t b) const {
        return a >= b ? a - b : a + p_ - b;
    }
    [[gnu::always_inline]] uint32_t neg(uint32_t a) const { return a == 0 ? 0 : p_ - a; }

    // a^e by squaring: only for the set-up of tables, never per node.
    [[nodiscard]] uint32_t power(uint32_t a, uint64_t e) const {
        uint32_t result = 1 % p_;
        while (e != 0) {
            if ((e & 1) != 0) result = mul(result, a);
            a = mul(a, a);
            e >>= 1;
        }
        return result;
    }
    // 1/a for a ≠ 0, by Fermat: only for the set-up.
    [[nodiscard]] uint32_t inverse(uint32_t a) const { return power(a, p_ - 2); }

  private:
    uint64_t magic_;
    uint64_t lemire_;
    uint32_t p_;
    bool small_;
};

// a + b·δ in F_p(δ), δ² = ν for a fixed non-square ν.
struct fp2 {
    uint32_t a;
    uint32_t b;
    friend bool operator==(fp2, fp2) = default;
};

class extension {
  public:
    extension(const modulus &m, uint32_t nu) : m_(m), nu_(nu) {}

    [[nodiscard]] const modulus &base() const { return m_; }
    [[nodiscard]] uint32_t nu() const { return nu_; }

    // (a₁ + b₁δ)(a₂ + b₂δ) = (a₁a₂ + ν·b₁b₂) + (a₁b₂ + a₂b₁)δ.
    [[gnu::always_inline]] fp2 mul(fp2 u, fp2 v) const {
        const uint32_t nu_b = m_.mul(nu_, u.b);
        return {m_.reduce(uint64_t{u.a} * v.a + uint64_t{nu_b} * v.b),
                m_.reduce(uint64_t{u.a} * v.b + uint64_t{u.b} * v.a)};
    }
    [[nodiscard]] fp2 conj(fp2 u) const { return {u.a, m_.neg(u.b)}; }
    // The norm a² − ν·b², an element of F_p.
    [[nodiscard]] uint32_t norm(fp2 u) const {
        return m_.sub(m_.mul(u.a, u.a), m_.mul(nu_, m_.mul(u.b, u.b)));
    }
    [[nodiscard]] fp2 scale(fp2 u, uint32_t s) const { return {m_.mul(u.a, s), m_.mul(u.b, s)}; }
    [[nodiscard]] fp2 power(fp2 u, uint64_t e) const {
        fp2 result{1 % m_.p(), 0};
        while (e != 0) {
            if ((e & 1) != 0) result = mul(result, u);
            u = mul(u, u);
            e >>= 1;
        }
        return result;
    }

  private:
    modulus m_;
    uint32_t nu_;
};

// Remainders of 32-bit values by a fixed divisor without a division (Lemire's method: with
// M = ceil(2^64 / s), the remainder of a is the high 64 bits of (M·a mod 2^64)·s).
class divisor {
  public:
    divisor() = default;
    explicit divisor(uint32_t s) : magic_(UINT64_MAX / s + 1), s_(s) {}

    [[gnu::always_inline]] uint32_t remainder(uint32_t a) const {
        const uint64_t fraction = magic_ * a;
        return static_cast<uint32_t>((static_cast<uint128>(fraction) * s_) >> 64);
    }
    [[nodiscard]] uint32_t value() const { return s_; }

  private:
    uint64_t magic_ = 0;
    uint32_t s_ = 0;
};

}  // namespace velmor::census_detail
