// The form of a component's operator for Lanczos: its rows in the binned form where they fit it,
// else gathered.
#pragma once

#include <cstdint>

#include "block_multiplicity.hpp"
#include "heap_meter.hpp"
#include "lanczos_driver.hpp"
#include "thread_team.hpp"
#include "velmor/spectral.h"
#include "velmor/velmor.h"

namespace velmor::spectral::detail {

// lanczos_extremes for the component of root (size nodes, at least 2): its rows in the binned
// form where they fit it, else as component_rows. Statuses as for copy_rows and
// lanczos_extremes.
[[nodiscard]] velmor_status component_extremes(const velmor_graph &graph, uint32_t root,
                                               uint32_t size, const extremes_request &request,
                                               thread_team &team, heap_meter &meter,
                                               velmor_extremes &out) noexcept;

// component_extremes, then the repeats of the values asked for that it certified
// (block_multiplicity.hpp), by runs over the same rows kept orthogonal to the Ritz vectors found,
// into top and bottom; the request's vectors must be null. The runs' steps and applications are
// added into out. Statuses as for component_extremes; VELMOR_ERR_NOMEM also when the repeat
// search's vectors do not fit.
[[nodiscard]] velmor_status component_extremes_with_repeats(const velmor_graph &graph,
                                                            uint32_t root, uint32_t size,
                                                            const extremes_request &request,
                                                            thread_team &team, heap_meter &meter,
                                                            velmor_extremes &out, end_repeats &top,
                                                            end_repeats &bottom) noexcept;

}  // namespace velmor::spectral::detail
