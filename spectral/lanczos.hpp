// λ₂ and λ_min of a component by Lanczos on A with the constant vector projected out, over
// either form of its rows.
#pragma once

#include "binned_rows.hpp"
#include "component_rows.hpp"
#include "deflating_passes.hpp"
#include "heap_meter.hpp"
#include "lanczos_driver.hpp"
#include "thread_team.hpp"
#include "velmor/spectral.h"

namespace velmor::spectral::detail {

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

// The same on the rows kept orthogonal to the unit vectors of away (deflating_passes.hpp): the
// extremes of what the operator holds beyond them, with bounds from A's own residuals.
[[nodiscard]] velmor_status deflated_lanczos_extremes(gathered_operator &op,
                                                      const extremes_request &request,
                                                      const deflation &away, thread_team &team,
                                                      heap_meter &meter,
                                                      velmor_extremes &out) noexcept;
[[nodiscard]] velmor_status deflated_lanczos_extremes(binned_operator &op,
                                                      const extremes_request &request,
                                                      const deflation &away, thread_team &team,
                                                      heap_meter &meter,
                                                      velmor_extremes &out) noexcept;

// Whether the first pass looks at the Ritz estimates after step m, for a component of n rows
// whose estimates were last looked at after step `looked`: every step or every fourth for the
// first steps, then spaced so that the looks, O(m) each, cost no more than the steps.
[[nodiscard]] bool estimates_due(uint32_t m, uint32_t n, uint32_t looked) noexcept;

}  // namespace velmor::spectral::detail
