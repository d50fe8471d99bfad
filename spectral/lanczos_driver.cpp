// The parts of the Lanczos driver that do not depend on the passes (see lanczos_driver.hpp).
#include "lanczos_driver.hpp"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "tridiagonal.hpp"

namespace velmor::spectral::detail {
namespace {

// The chance, per look at the estimates, of stopping by chance a value that a block does hold
// beyond its rival (shown_below): the ten thousand looks of a long call add up to 1e-5 at most.
constexpr double kMissChance = 1e-9;
// A value stops by convergence only this many estimates clear of the rival's bound.
constexpr double kExclusionMargin = 8.0;

}  // namespace

double rounding(double k) noexcept {
    const double ku = k * (DBL_EPSILON / 2);
    return ku / (1.0 - ku);
}

bool coefficients::reserve(heap_meter &meter, uint32_t steps) noexcept {
    const std::size_t need = std::size_t{steps} + 1;
    if (need <= capacity_) return true;
    std::size_t capacity = capacity_ == 0 ? 256 : capacity_;
    while (capacity < need)
        capacity *= 2;
    for (metered_array<double> *array : {&alpha_, &beta_, &mean_}) {
        metered_array<double> grown(meter, capacity);
        if (!grown) return false;
        if (*array) std::memcpy(grown.data(), array->data(), capacity_ * sizeof(double));
        *array = std::move(grown);
    }
    capacity_ = capacity;
    return true;
}

bool tridiagonal_work::reserve(heap_meter &meter, uint32_t m) noexcept {
    if (s2.size() >= m) return true;
    const std::size_t capacity = std::size_t{m} * 2;
    s2 = metered_array<double>(meter, capacity);
    smin = metered_array<double>(meter, capacity);
    work = metered_array<double>(meter, 5 * capacity);
    return s2 && smin && work;
}

void ritz_values(const coefficients &c, uint32_t m, tridiagonal_work &work, ritz_pair &top,
                 ritz_pair &bottom) noexcept {
    const double *alpha = c.alpha(), *beta = c.beta();
    // + 0.0 turns a Ritz value of −0 into +0: a zero eigenvalue has no sign, and every record,
    // and so every printer of one, gets its values from here.
    top.theta = extreme_eigenvalue(alpha, beta, m, true) + 0.0;
    bottom.theta = extreme_eigenvalue(alpha, beta, m, false) + 0.0;
    eigenvector(alpha, beta, m, top.theta, work.s2.data(), work.work.data());
    eigenvector(alpha, beta, m, bottom.theta, work.smin.data(), work.work.data());
    top.estimate = beta[m] * std::fabs(work.s2[m - 1]);
    bottom.estimate = beta[m] * std::fabs(work.smin[m - 1]);
}

bool shown_below(const ritz_pair &top, double floor, uint64_t n, uint32_t m,
                 double converged) noexcept {
    if (!(top.theta < floor)) return false;
    if (top.estimate <= converged && top.theta + kExclusionMargin * top.estimate < floor)
        return true;
    const double eps = (floor - top.theta) / (floor + 3.0);
    const double exponent = std::sqrt(eps) * (2.0 * m - 1.0);
    return std::log(1.648 * std::sqrt(static_cast<double>(n)) / kMissChance) <= exponent;
}

bool met(uint32_t wanted, double lambda2, double lambda_min, double limit) noexcept {
    return (!(wanted & VELMOR_WANT_LAMBDA2) || lambda2 <= limit) &&
           (!(wanted & VELMOR_WANT_LAMBDA_MIN) || lambda_min <= limit);
}

}  // namespace velmor::spectral::detail
