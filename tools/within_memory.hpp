// The library's calls that take memory of a known peak, refused before they start when that
// peak does not fit in the memory the process may use. Inside a control group the kernel does
// not fail an allocation past the limit; it ends the process, which then reports nothing.
#pragma once

#include <cstdint>

#include "cli.hpp"
#include "velmor/census.hpp"
#include "velmor/spectral.hpp"
#include "velmor/velmor.hpp"

namespace velmor_cli {

// velmor::graph::build, or the velmor::error VELMOR_ERR_NOMEM that the build would end with
// when its peak (velmor::build_peak_bytes) exceeds the memory available.
[[nodiscard]] velmor::graph build_within_memory(const surface_args &s);

// velmor::census, or the velmor::error VELMOR_ERR_NOMEM that the census would end with when its
// peak (velmor_census_peak_bytes) exceeds the memory available.
[[nodiscard]] velmor::census_result census_within_memory(const surface_args &s,
                                                         const velmor::census_options &options);

// g.component_csr(root), or VELMOR_ERR_NOMEM when its peak does not fit.
[[nodiscard]] velmor::csr export_within_memory(const velmor::graph &g, uint32_t root);

// The refusals are memory_refusal (messages.hpp), which keep the memory available at the check.
//
// Throws the VELMOR_ERR_NOMEM failure of velmor::spectral::extremes when the
// call's peak without a kept basis (velmor::spectral::extremes_peak_bytes) does not fit; the
// automatic basis sizes itself within what is left.
void check_extremes_fit(const velmor::graph &g, uint32_t root,
                        const velmor::spectral::extremes_options &options);

}  // namespace velmor_cli
