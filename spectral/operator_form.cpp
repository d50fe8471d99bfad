// Choosing the form of a component's operator (see operator_form.hpp). The binned form reads the
// far x-images from cache-sized bins instead of the whole vector, and is faster wherever it
// applies (bench/README.md); both give the same results bit for bit.
#include "operator_form.hpp"

#include <utility>

#include "binned_rows.hpp"
#include "component_rows.hpp"
#include "lanczos.hpp"

namespace velmor::spectral::detail {
namespace {

// The rows' deflated runs for the repeat search.
template <class Operator>
struct row_runs {
    // References only: the operator, team and meter belong to the caller and must outlive every
    // run made through this struct.
    Operator &op;
    thread_team &team;
    heap_meter &meter;

    // The result carries the address of this struct as its context, so the struct must stay in
    // place for as long as the runs are used. One dimension goes to the constant vector, so a
    // component of 2 rows leaves 1 for the search.
    [[nodiscard]] deflated_runs runs() noexcept {
        // The lambda captures nothing: the operator's type is fixed by the template, and its state
        // comes back through context.
        const auto run = [](void *context, const extremes_request &request, const deflation &away,
                            velmor_extremes &out) noexcept {
            const row_runs &r = *static_cast<const row_runs *>(context);
            return deflated_lanczos_extremes(r.op, request, away, r.team, r.meter, out);
        };
        // The rows' own start has uniform entries, and their trivial eigenvector is constant.
        return {run, this, op.rows(), uint64_t{op.rows()} - 1, true};
    }
};

// lanczos_extremes with the Ritz vectors kept, then, when it converged, the repeats of the
// values asked for; VELMOR_ERR_NOMEM where the heap refused a vector.
template <class Operator>
velmor_status extremes_with_repeats(Operator &op, const extremes_request &request,
                                    thread_team &team, heap_meter &meter, velmor_extremes &out,
                                    end_repeats &top, end_repeats &bottom) noexcept {
    metered_array<double> top_vector(meter, op.rows()), bottom_vector(meter, op.rows());
    // A copy, because the caller's request is const and asks for no vectors, while the repeat
    // search needs both.
    extremes_request r = request;
    r.lambda2_vector = top_vector.data();
    r.lambda_min_vector = bottom_vector.data();
    // A null pointer in a request means that no vector is wanted, so a refused allocation has to
    // be caught before the run, which would otherwise leave the search without its vector.
    if (!top_vector || !bottom_vector) return VELMOR_ERR_NOMEM;
    const velmor_status status = lanczos_extremes(op, r, team, meter, out);
    if (status != VELMOR_OK) return status;
    // The flag keeps apart the ends asked for and those merely computed: with only
    // VELMOR_WANT_LAMBDA2 set, the bottom reference is marked false although out holds a
    // lambda_min as well.
    const repeat_reference top_reference{(request.wanted & VELMOR_WANT_LAMBDA2) != 0, out.lambda2,
                                         out.lambda2_bound};
    const repeat_reference bottom_reference{(request.wanted & VELMOR_WANT_LAMBDA_MIN) != 0,
                                            out.lambda_min, out.lambda_min_bound};
    row_runs<Operator> runs{op, team, meter};
    // The totals start from the first run's counts, so that 200 steps there and 300 in the repeat
    // runs are reported as 500.
    uint64_t steps = out.steps, matvecs = out.matvecs;
    const velmor_status counted =
        find_repeats(runs.runs(), r, out, std::move(top_vector), std::move(bottom_vector),
                     top_reference, bottom_reference, meter, top, bottom, steps, matvecs);
    // The counts are stored before the status is returned, whether or not the search succeeded.
    out.steps = static_cast<uint32_t>(steps);
    out.matvecs = matvecs;
    return counted;
}

}  // namespace

velmor_status component_extremes(const velmor_graph &graph, uint32_t root, uint32_t size,
                                 const extremes_request &request, thread_team &team,
                                 heap_meter &meter, velmor_extremes &out) noexcept {
    {
        binned_rows rows;
        bool fits = false;
        const velmor_status copied =
            copy_binned_rows(graph, root, size, team.size(), meter, rows, fits);
        if (copied != VELMOR_OK) return copied;
        // Not fitting is no error: control leaves the block, which destroys the binned rows before
        // the gathered ones are copied.
        if (fits) {
            binned_operator op(rows, meter);
            // Building this operator draws on the meter and can fail, unlike gathered_operator
            // below, which takes the rows alone.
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

velmor_status component_extremes_with_repeats(const velmor_graph &graph, uint32_t root,
                                              uint32_t size, const extremes_request &request,
                                              thread_team &team, heap_meter &meter,
                                              velmor_extremes &out, end_repeats &top,
                                              end_repeats &bottom) noexcept {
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
            // The return stays inside the block because rows and op must live through the first
            // run and all the repeat runs.
            return extremes_with_repeats(op, request, team, meter, out, top, bottom);
        }
    }
    // Reached only when the binned copy succeeded but reported no fit.
    component_rows rows;
    const velmor_status copied = copy_rows(graph, root, size, meter, rows);
    if (copied != VELMOR_OK) return copied;
    gathered_operator op(rows);
    request.progress.phase(VELMOR_PHASE_ITERATING);
    return extremes_with_repeats(op, request, team, meter, out, top, bottom);
}

}  // namespace velmor::spectral::detail
