// λ₂ and λ_min of a component by Lanczos on A with the constant vector projected out.
#pragma once

#include <cstdint>

#include "component_rows.hpp"
#include "heap_meter.hpp"
#include "progress.hpp"
#include "thread_team.hpp"
#include "velmor/spectral.h"

namespace velmor::spectral::detail {

struct extremes_request {
    double tol;
    uint32_t wanted;  // VELMOR_WANT_* flags: whose bounds must reach tol
    uint32_t max_steps;
    uint64_t seed;
    double *lambda2_vector;     // null, or n doubles
    double *lambda_min_vector;  // null, or n doubles
    progress_writer progress;
};

// Fills the values, bounds, matvecs and steps of out. VELMOR_ERR_NOT_CONVERGED when max_steps
// did not suffice (out still filled); rows.n must be at least 2.
[[nodiscard]] velmor_status lanczos_extremes(const component_rows &rows,
                                             const extremes_request &request, thread_team &team,
                                             heap_meter &meter, velmor_extremes &out) noexcept;

}  // namespace velmor::spectral::detail
