// Extreme eigenpairs of a symmetric tridiagonal matrix: see tridiagonal.hpp.
#include "tridiagonal.hpp"

#include <cfloat>
#include <cmath>
#include <cstddef>

namespace velmor::spectral::detail {
namespace {

// Number of eigenvalues of T_m below x: the negative pivots of the LDLᵀ factorisation of
// T_m − x·I (Sylvester's law of inertia). A zero pivot is nudged to a tiny negative value,
// which counts x itself as above the eigenvalue it hits.
[[nodiscard]] uint32_t count_below(const double *alpha, const double *beta, uint32_t m,
                                   double x) noexcept {
    uint32_t negatives = 0;
    double pivot = 1.0;
    for (uint32_t j = 0; j < m; ++j) {
        const double coupling = j == 0 ? 0.0 : beta[j] * beta[j] / pivot;
        pivot = alpha[j] - x - coupling;
        if (pivot == 0.0) pivot = -DBL_MIN;
        if (pivot < 0.0) ++negatives;
    }
    return negatives;
}

}  // namespace

double extreme_eigenvalue(const double *alpha, const double *beta, uint32_t m,
                          bool largest) noexcept {
    // Gershgorin's discs enclose the spectrum.
    double low = INFINITY, high = -INFINITY;
    for (uint32_t j = 0; j < m; ++j) {
        const double radius =
            (j > 0 ? std::fabs(beta[j]) : 0.0) + (j + 1 < m ? std::fabs(beta[j + 1]) : 0.0);
        low = std::fmin(low, alpha[j] - radius);
        high = std::fmax(high, alpha[j] + radius);
    }
    const double scale = std::fmax(std::fabs(low), std::fabs(high));
    low -= DBL_EPSILON * scale + DBL_MIN;
    high += DBL_EPSILON * scale + DBL_MIN;
    // Invariant: the wanted eigenvalue lies in [low, high).
    const uint32_t wanted = largest ? m - 1 : 0;  // eigenvalues below it
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (low + high);
        if (mid <= low || mid >= high) break;
        if (count_below(alpha, beta, m, mid) > wanted)
            high = mid;
        else
            low = mid;
    }
    return 0.5 * (low + high);
}

void eigenvector(const double *alpha, const double *beta, uint32_t m, double theta, double *s,
                 double *work) noexcept {
    if (m == 1) {
        s[0] = 1.0;
        return;
    }
    // Gaussian elimination with partial pivoting of T − θI (as LAPACK's dgttrf): rows may swap
    // with their successor, which adds a second superdiagonal.
    double *d = work, *du = work + m, *du2 = work + 2 * std::size_t{m},
           *dl = work + 3 * std::size_t{m};
    bool *swapped = reinterpret_cast<bool *>(work + 4 * std::size_t{m});
    double norm = 0.0;
    for (uint32_t j = 0; j < m; ++j) {
        d[j] = alpha[j] - theta;
        du[j] = j + 1 < m ? beta[j + 1] : 0.0;
        dl[j] = j + 1 < m ? beta[j + 1] : 0.0;
        du2[j] = 0.0;
        norm = std::fmax(norm,
                         std::fabs(alpha[j]) + std::fabs(du[j]) + (j ? std::fabs(beta[j]) : 0.0));
    }
    const double tiny = DBL_EPSILON * (norm > 0.0 ? norm : 1.0);
    for (uint32_t j = 0; j + 1 < m; ++j) {
        swapped[j] = std::fabs(dl[j]) > std::fabs(d[j]);
        if (!swapped[j]) {
            if (d[j] == 0.0) d[j] = tiny;
            const double factor = dl[j] / d[j];
            dl[j] = factor;
            d[j + 1] -= factor * du[j];
        } else {
            const double factor = d[j] / dl[j];
            d[j] = dl[j];
            dl[j] = factor;
            const double upper = du[j];
            du[j] = d[j + 1];
            d[j + 1] = upper - factor * d[j + 1];
            if (j + 2 < m) {
                du2[j] = du[j + 1];
                du[j + 1] = -factor * du[j + 1];
            }
        }
    }
    if (d[m - 1] == 0.0) d[m - 1] = tiny;

    for (uint32_t j = 0; j < m; ++j)
        s[j] = 1.0;
    for (int iteration = 0; iteration < 3; ++iteration) {
        // Forward: apply the row swaps and multipliers.
        for (uint32_t j = 0; j + 1 < m; ++j) {
            if (!swapped[j]) {
                s[j + 1] -= dl[j] * s[j];
            } else {
                const double top = s[j];
                s[j] = s[j + 1];
                s[j + 1] = top - dl[j] * s[j];
            }
        }
        // Backward substitution with U (diagonal d, superdiagonals du and du2).
        for (uint32_t k = m; k-- > 0;) {
            double value = s[k];
            if (k + 1 < m) value -= du[k] * s[k + 1];
            if (k + 2 < m) value -= du2[k] * s[k + 2];
            s[k] = value / d[k];
        }
        double length = 0.0;
        for (uint32_t j = 0; j < m; ++j)
            length = std::fmax(length, std::fabs(s[j]));
        for (uint32_t j = 0; j < m; ++j)
            s[j] /= length;
    }
    double sum = 0.0;
    for (uint32_t j = 0; j < m; ++j)
        sum += s[j] * s[j];
    const double unit = (s[m - 1] < 0.0 ? -1.0 : 1.0) / std::sqrt(sum);
    for (uint32_t j = 0; j < m; ++j)
        s[j] *= unit;
}

}  // namespace velmor::spectral::detail
