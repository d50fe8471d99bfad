// Choosing the form of a component's operator (see operator_form.hpp). The binned form reads the
// far x-images from cache-sized bins instead of the whole vector, and is faster wherever it
// applies (bench/README.md); both give the same results bit for bit.
#include "operator_form.hpp"

#include "binned_rows.hpp"
#include "component_rows.hpp"
#include "lanczos.hpp"

namespace velmor::spectral::detail {

velmor_status component_extremes(const velmor_graph &graph, uint32_t root, uint32_t size,
                                 const extremes_request &request, thread_team &team,
                                 heap_meter &meter, velmor_extremes &out) noexcept {
    {
        binned_rows rows;
        bool fits = false;
        const velmor_status copied =
            copy_binned_rows(graph, root, size, team.size(), meter, rows, fits);
        if (copied != VELMOR_OK) return copied;
        if (fits) {
            binned_operator op(rows, meter);
            if (!op) return VELMOR_ERR_NOMEM;
            request.progress.phase(VELMOR_PHASE_ITERATING);
            return lanczos_extremes(op, request, team, meter, out);
        }
    }
    component_rows rows;
    const velmor_status copied = copy_rows(graph, root, size, meter, rows);
    if (copied != VELMOR_OK) return copied;
    gathered_operator op(rows);
    request.progress.phase(VELMOR_PHASE_ITERATING);
    return lanczos_extremes(op, request, team, meter, out);
}

}  // namespace velmor::spectral::detail
