// λ₂ and λ_min of a component by Lanczos on A with the constant vector projected out.
#pragma once

#include <cstdint>

#include "binned_rows.hpp"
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
    uint64_t basis_bytes;  // the most the first pass's kept Lanczos vectors may hold
};

// Fills the values, bounds, matvecs and steps of out. VELMOR_ERR_NOT_CONVERGED when max_steps
// did not suffice (out still filled); the operator's rows must number at least 2. The two forms
// of the operator give the same results bit for bit. VELMOR_ERR_INVALID for a binned operator
// laid out for a team of another size than team's.
[[nodiscard]] velmor_status lanczos_extremes(gathered_operator &op, const extremes_request &request,
                                             thread_team &team, heap_meter &meter,
                                             velmor_extremes &out) noexcept;
[[nodiscard]] velmor_status lanczos_extremes(binned_operator &op, const extremes_request &request,
                                             thread_team &team, heap_meter &meter,
                                             velmor_extremes &out) noexcept;

// Whether the first pass looks at the Ritz estimates after step m, for a component of n rows
// whose estimates were last looked at after step `looked`: every step or every fourth for the
// first steps, then spaced so that the looks, O(m) each, cost no more than the steps.
[[nodiscard]] bool estimates_due(uint32_t m, uint32_t n, uint32_t looked) noexcept;

// lanczos_extremes for the component of root (size nodes, at least 2): its rows in the binned
// form where they fit it, else as component_rows. Statuses as for copy_rows and
// lanczos_extremes.
[[nodiscard]] velmor_status component_extremes(const velmor_graph &graph, uint32_t root,
                                               uint32_t size, const extremes_request &request,
                                               thread_team &team, heap_meter &meter,
                                               velmor_extremes &out) noexcept;

}  // namespace velmor::spectral::detail
