/* spectral.h on its own terms, as header_use.c does for velmor.h: compiled as strict C11 and as
 * C++20, every warning an error. It names every record, field, status code and function. */
#include "velmor/spectral.h"
#include "velmor/spectral.h" /* a second inclusion must be harmless */

/* C++ gives a const object at namespace scope internal linkage unless it was first declared
   extern, while C gives it external linkage. Declaring each pointer here makes the definitions
   below external in both languages, so none can be reported as an unused static. */
extern void (*const spectral_use_extremes_defaults)(velmor_extremes_options *);
extern void (*const spectral_use_density_defaults)(velmor_density_options *);
extern velmor_status (*const spectral_use_extremes)(const velmor_graph *, uint32_t,
                                                    const velmor_extremes_options *,
                                                    velmor_extremes *);
/* The (void) matters in C11, where empty parentheses would leave the parameters unchecked. */
extern uint64_t (*const spectral_use_available_memory)(void);
extern uint32_t (*const spectral_use_available_cpus)(void);
extern velmor_status (*const spectral_use_density)(const velmor_graph *, uint32_t,
                                                   const velmor_density_options *, double *,
                                                   const double *, uint32_t, double *,
                                                   velmor_density_info *);

/* Each initializer makes the compiler compare the header's prototype with the type spelled out
   here, so a changed parameter or return type stops the build. Taking the address also makes the
   linker find the function. */
void (*const spectral_use_extremes_defaults)(velmor_extremes_options *) =
    velmor_spectral_extremes_defaults;
void (*const spectral_use_density_defaults)(velmor_density_options *) =
    velmor_spectral_density_defaults;
velmor_status (*const spectral_use_extremes)(const velmor_graph *, uint32_t,
                                             const velmor_extremes_options *,
                                             velmor_extremes *) = velmor_spectral_extremes;
velmor_status (*const spectral_use_density)(const velmor_graph *, uint32_t,
                                            const velmor_density_options *, double *,
                                            const double *, uint32_t, double *,
                                            velmor_density_info *) = velmor_spectral_density;
uint64_t (*const spectral_use_available_memory)(void) = velmor_spectral_available_memory;
uint32_t (*const spectral_use_available_cpus)(void) = velmor_spectral_available_cpus;

/* A prototype ahead of the definition satisfies warnings about external functions defined without
   one. */
int spectral_use_fields(const velmor_extremes_options *o, const velmor_extremes *e,
                        const velmor_density_options *d, const velmor_density_info *i);

/* All four records are read without null checks, and o->progress is followed too; d->progress and
   the two vector pointers are only compared. */
int spectral_use_fields(const velmor_extremes_options *o, const velmor_extremes *e,
                        const velmor_density_options *d, const velmor_density_info *i) {
    const velmor_status codes[] = {VELMOR_ERR_SINGLE_NODE, VELMOR_ERR_NOT_CONVERGED};
    const double *const vectors[] = {o->lambda2_vector, o->lambda_min_vector};
    const velmor_spectral_progress *const progress[] = {o->progress, d->progress};
    /* Naming a constant in the initializer is enough to check that it exists; only the last
       element is read later. */
    const uint32_t phases[] = {VELMOR_PHASE_ROWS, VELMOR_PHASE_ITERATING, VELMOR_PHASE_VECTORS,
                               VELMOR_PHASE_RESIDUALS, VELMOR_PHASE_DONE};
    const double reals = o->tol + e->lambda2 + e->lambda2_bound + e->lambda_min +
                         e->lambda_min_bound + e->seconds + i->scale + i->seconds;
    /* Unsigned sums wrap rather than overflow, so any field values are acceptable. */
    uint64_t counts = o->seed + e->matvecs + e->peak_bytes + d->seed + i->matvecs + i->peak_bytes;
    counts += o->max_steps + o->wanted + o->basis_mib + VELMOR_BASIS_AUTO +
              VELMOR_BASIS_AUTO_LEAST_STEPS + VELMOR_BASIS_AUTO_MOST_STEPS + VELMOR_WANT_LAMBDA2 +
              VELMOR_WANT_LAMBDA_MIN + VELMOR_WANT_BOTH + e->root + e->n + e->steps + e->threads +
              d->moments + d->probes + d->reserved + i->root + i->n + i->threads + i->reserved;
    /* Signed values are summed apart from the counts, which would convert them to unsigned. */
    const int32_t signed_sum = o->threads + d->threads + codes[0] + codes[1];
    const velmor_spectral_progress *const p = progress[0];
    const double estimates =
        p->lambda2 + p->lambda2_estimate + p->lambda_min + p->lambda_min_estimate;
    const uint64_t done = p->phase + p->steps + p->matvecs + p->matvecs_total + phases[4];
    /* Every local feeds the result, so none is unused. Each comparison contributes 0 or 1 in both
       languages, giving 0 to 7; equal vector pointers and equal progress pointers, for example,
       contribute 2. */
    return (reals > 0.0) + (counts > 0u) + (signed_sum > 0) + (vectors[0] == vectors[1]) +
           (estimates > 0.0) + (done > 0u) + (progress[0] == progress[1]);
}
