// The small eigenproblem of Lanczos: the symmetric tridiagonal T_m with diagonal alpha[0..m-1]
// and off-diagonal beta[1..m-1] (beta[j] couples rows j − 1 and j).
//
// Only the two extreme eigenpairs are needed, and they are needed after nearly every step, so
// each costs O(m): the eigenvalue by bisection on Sturm counts, the eigenvector by inverse
// iteration with a pivoted tridiagonal solve. A full eigendecomposition would cost O(m²) for
// the values and O(m³) with vectors, far more than the iteration itself at m in the thousands.
#pragma once

#include <cstdint>

namespace velmor::spectral::detail {

// The largest (largest = true) or smallest eigenvalue of T_m, to about one unit in the last
// place.
[[nodiscard]] double extreme_eigenvalue(const double *alpha, const double *beta, uint32_t m,
                                        bool largest) noexcept;

// The unit eigenvector s of T_m for the eigenvalue theta into s[0..m-1] (sign: s[m-1] >= 0).
// work holds 5·m doubles.
void eigenvector(const double *alpha, const double *beta, uint32_t m, double theta, double *s,
                 double *work) noexcept;

}  // namespace velmor::spectral::detail
