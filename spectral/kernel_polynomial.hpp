// The density of states of a component by the kernel polynomial method.
#pragma once

#include <cstdint>

#include "component_rows.hpp"
#include "heap_meter.hpp"
#include "progress.hpp"
#include "thread_team.hpp"

namespace velmor::spectral::detail {

// The spectrum of A lies in [−3, 3]; the Chebyshev variable is x = λ / kDensityScale, which
// keeps the ends ±3 (the trivial eigenvalue, and −3 of a bipartite component) away from ±1,
// where the Chebyshev weight is singular.
inline constexpr double kDensityScale = 3.0 / 0.99;

// Probes that share one pass over the rows.
inline constexpr unsigned kProbeBlock = 8;

struct density_request {
    uint32_t moments;
    uint32_t probes;
    uint64_t seed;
    progress_writer progress;
};

// moments[k] = the estimate of tr T_k(A / kDensityScale) / n, k < request.moments; counts
// the applications of A to a vector in matvecs.
[[nodiscard]] velmor_status chebyshev_moments(const component_rows &rows,
                                              const density_request &request, thread_team &team,
                                              heap_meter &meter, double *moments,
                                              uint64_t &matvecs) noexcept;

// density[i] = the Jackson-smoothed density at grid[i] from the moments; damped holds count
// doubles of scratch.
void jackson_density(const double *moments, uint32_t count, const double *grid, uint32_t grid_count,
                     double *density, double *damped) noexcept;

}  // namespace velmor::spectral::detail
