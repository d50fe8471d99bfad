// The status codes that libvelmor, libvelmor_spectral, libvelmor_census and libvelmor_distance
// return, with their names as velmor.h, velmor/spectral.h and velmor/distance.h spell them: velmor_census_status_name, and the failure
// texts' word for a value that is none of them.
#pragma once

#include <cstddef>

#include "velmor/distance.h"
#include "velmor/spectral.h"
#include "velmor/velmor.h"

namespace velmor::census_detail {

struct status_entry {
    velmor_status status;
    const char *name;
};

inline constexpr status_entry status_names[] = {
    {VELMOR_OK, "VELMOR_OK"},
    {VELMOR_ERR_INVALID, "VELMOR_ERR_INVALID"},
    {VELMOR_ERR_CAPACITY, "VELMOR_ERR_CAPACITY"},
    {VELMOR_ERR_NOMEM, "VELMOR_ERR_NOMEM"},
    {VELMOR_ERR_NEIGHBOR, "VELMOR_ERR_NEIGHBOR"},
    {VELMOR_ERR_RANGE, "VELMOR_ERR_RANGE"},
    {VELMOR_ERR_NOT_PRIME, "VELMOR_ERR_NOT_PRIME"},
    {VELMOR_ERR_FIBER, "VELMOR_ERR_FIBER"},
    {VELMOR_ERR_INCONSISTENT, "VELMOR_ERR_INCONSISTENT"},
    {VELMOR_ERR_SINGLE_NODE, "VELMOR_ERR_SINGLE_NODE"},
    {VELMOR_ERR_NOT_CONVERGED, "VELMOR_ERR_NOT_CONVERGED"},
    {VELMOR_ERR_NO_PATH, "VELMOR_ERR_NO_PATH"},
};

// The status's name, null for a value that is no status.
[[nodiscard]] constexpr const char *status_name_or_null(velmor_status status) noexcept {
    for (const status_entry &entry : status_names)
        if (entry.status == status) return entry.name;
    return nullptr;
}

}  // namespace velmor::census_detail
