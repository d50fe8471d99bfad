// Which options the spectral calls refuse, and why: one check that both the calls and their
// failure texts make (velmor_spectral_extremes_refusal, velmor_spectral_density_refusal).
#pragma once

#include "common/text_out.hpp"
#include "velmor/spectral.h"

namespace velmor::spectral::detail {

// Writes why o is refused to out, the first refused field in the record's order; false when o
// is accepted (and nothing is written).
[[nodiscard]] bool refuse(const velmor_extremes_options &o, velmor::detail::text_out &out) noexcept;
[[nodiscard]] bool refuse(const velmor_density_options &o, velmor::detail::text_out &out) noexcept;

// Whether the call accepts o.
template <class Options>
[[nodiscard]] bool accepted(const Options &o) noexcept {
    velmor::detail::text_out nowhere(nullptr, 0);
    return !refuse(o, nowhere);
}

}  // namespace velmor::spectral::detail
