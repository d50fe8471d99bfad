// The logarithm tables: see cyclic_logs.hpp.
#include "cyclic_logs.hpp"

namespace velmor::census_detail {
namespace {

// The distinct prime factors of n ≥ 2, by trial division (n < 2^25 here).
struct prime_factors {
    uint32_t count = 0;
    uint32_t factor[16] = {};  // a number below 2^25 has at most 8 distinct prime factors
};

prime_factors factor(uint32_t n) {
    prime_factors f;
    for (uint32_t q = 2; q * q <= n; ++q) {
        if (n % q != 0) continue;
        f.factor[f.count++] = q;
        while (n % q == 0)
            n /= q;
    }
    if (n > 1) f.factor[f.count++] = n;
    return f;
}

// The smallest generator of F_p*: g^((p − 1)/q) ≠ 1 for every prime q dividing p − 1.
uint32_t find_generator(const modulus &m) {
    const uint32_t order = m.p() - 1;
    const prime_factors f = factor(order);
    for (uint32_t g = 2;; ++g) {
        bool generates = true;
        for (uint32_t i = 0; i < f.count && generates; ++i)
            generates = m.power(g, order / f.factor[i]) != 1;
        if (generates) return g;
    }
}

// A generator of T. Every element of T is w / conj(w) for some w ≠ 0 (Hilbert 90), so the
// candidates (τ + δ)/(τ − δ) = (τ + δ)² / (τ² − ν), τ = 0, 1, 2, …, cover T.
fp2 find_torus_generator(const extension &f) {
    const modulus &m = f.base();
    const uint64_t order = uint64_t{m.p()} + 1;
    const prime_factors q = factor(static_cast<uint32_t>(order));
    for (uint32_t tau = 0;; ++tau) {
        const fp2 w{tau, 1};
        const fp2 t = f.scale(f.mul(w, w), m.inverse(f.norm(w)));
        bool generates = true;
        for (uint32_t i = 0; i < q.count && generates; ++i)
            generates = !(f.power(t, order / q.factor[i]) == fp2{1, 0});
        if (generates) return t;
    }
}

}  // namespace

velmor_status cyclic_logs::make(const modulus &m, heap_meter &meter) {
    const uint32_t p = m.p();
    order_ = p - 1;
    half_ = (p - 1) / 2;
    if (!log_.allocate(meter, p) || !power_.allocate(meter, p) || !torus_log_.allocate(meter, p) ||
        !torus_power_.allocate(meter, uint64_t{p} + 1))
        return VELMOR_ERR_NOMEM;

    generator_ = find_generator(m);
    uint32_t v = 1;
    for (uint32_t e = 0; e < order_; ++e) {
        power_[e] = v;
        log_[v] = e;
        v = m.mul(v, generator_);
    }
    log_[0] = 0;  // never asked for; keeps the table defined
    power_[order_] = 1;

    field_ = extension(m, generator_);
    const fp2 t = find_torus_generator(field_);
    fp2 w{1, 0};
    for (uint32_t a = 0; a < p; ++a)
        torus_log_[a] = 0;
    for (uint32_t e = 0; e <= order_ + 1; ++e) {
        torus_power_[e] = w;
        if (w.b <= half_) torus_log_[w.a] = e;
        w = field_.mul(w, t);
    }
    return VELMOR_OK;
}

}  // namespace velmor::census_detail
