/* census.h on its own terms, as header_use.c does for velmor.h: compiled as strict C11 and as
 * C++20, every warning an error. It names every record, field, constant and function. */
#include "velmor/census.h"
#include "velmor/census.h" /* a second inclusion must be harmless */

/* The const after the star makes each pointer object const, and in C++ a const object at file
   scope has internal linkage unless it was first declared extern. These declarations come before
   the definitions so that both languages give the pointers external linkage. */
extern void (*const census_use_defaults)(velmor_census_options *);
extern velmor_status (*const census_use_run)(int32_t, int32_t, int32_t, int32_t, int32_t,
                                             const velmor_census_options *, velmor_census **);
extern void (*const census_use_free)(velmor_census *);
extern velmor_status (*const census_use_summarize)(const uint64_t *, uint64_t,
                                                   velmor_census_summary *);
extern uint64_t (*const census_use_peak_bytes)(int32_t);
/* C11 needs the void: empty parentheses there would declare a function without a prototype, and
   its parameters would go unchecked. */
extern int32_t (*const census_use_faster_from)(void);
extern size_t (*const census_use_failure_text)(velmor_status, int32_t, char *, size_t);
extern velmor_status (*const census_use_component_of)(const velmor_census *, uint32_t, uint32_t,
                                                      uint32_t, uint64_t *);
extern size_t (*const census_use_options_text)(const velmor_census_options *, char *, size_t);
extern size_t (*const census_use_crowding_text)(uint32_t, uint32_t, char *, size_t);

/* Each initialiser makes the compiler compare the header's prototype with the type spelled out
   here, so a changed parameter or return type stops the build. Taking the address also makes the
   program need a definition of the function when it is linked. */
void (*const census_use_defaults)(velmor_census_options *) = velmor_census_defaults;
velmor_status (*const census_use_run)(int32_t, int32_t, int32_t, int32_t, int32_t,
                                      const velmor_census_options *,
                                      velmor_census **) = velmor_census_run;
void (*const census_use_free)(velmor_census *) = velmor_census_free;
velmor_status (*const census_use_component_of)(const velmor_census *, uint32_t, uint32_t,
                                               uint32_t, uint64_t *) = velmor_census_component_of;

velmor_status (*const census_use_summarize)(const uint64_t *, uint64_t,
                                            velmor_census_summary *) = velmor_census_summarize;
uint64_t (*const census_use_peak_bytes)(int32_t) = velmor_census_peak_bytes;
int32_t (*const census_use_faster_from)(void) = velmor_census_faster_from;
size_t (*const census_use_failure_text)(velmor_status, int32_t, char *,
                                        size_t) = velmor_census_failure_text;
size_t (*const census_use_options_text)(const velmor_census_options *, char *,
                                        size_t) = velmor_census_options_text;
size_t (*const census_use_crowding_text)(uint32_t, uint32_t, char *,
                                         size_t) = velmor_census_crowding_text;

/* A separate prototype, because strict C warnings can reject an external function defined without
   one. */
int census_use_fields(const velmor_census_options *o, const velmor_census *c,
                      const velmor_census_summary *s);

/* All three arguments must be non-null. So must o->progress, and c->components must hold at least
   one entry, since both are read through below. */
int census_use_fields(const velmor_census_options *o, const velmor_census *c,
                      const velmor_census_summary *s) {
    const velmor_census_progress *const p = o->progress;
    const velmor_census_component *const k = c->components;
    /* C++ refuses narrowing inside braces, so each name must be a constant that fits uint32_t. */
    const uint32_t constants[] = {VELMOR_CENSUS_CERTIFIED,
                                  VELMOR_CENSUS_EXHAUSTIVE,
                                  VELMOR_CENSUS_METHOD_EXHAUSTIVE,
                                  VELMOR_CENSUS_METHOD_CERTIFIED,
                                  VELMOR_CENSUS_METHOD_CERTIFIED_LARGE,
                                  VELMOR_CENSUS_KEEP_MEMBERSHIP,
                                  VELMOR_CENSUS_PHASE_ROWS,
                                  VELMOR_CENSUS_PHASE_LINKS,
                                  VELMOR_CENSUS_PHASE_CLOSURE,
                                  VELMOR_CENSUS_PHASE_LISTING,
                                  VELMOR_CENSUS_PHASE_DONE,
                                  VELMOR_CROWDING_THREADS,
                                  VELMOR_CROWDING_BUILDS};
    /* The signed fields are added apart from the unsigned ones, which avoids implicit sign
       conversions. */
    const int32_t signed_sum = o->threads + c->a + c->b + c->c + c->d + c->p +
                               VELMOR_CENSUS_MAX_MODULUS;
    /* Index 12 is the last of the 13 entries, and reading it keeps the array in use. If the list
       gets shorter, this index must follow. */
    uint64_t counts = o->mode + o->seed + o->flags + o->reserved + p->phase + p->reserved +
                      p->done + p->total + constants[12];
    counts += c->method + c->node_count + c->component_count + c->pieces + c->links_followed +
              c->closure_nodes + c->peak_bytes + c->threads + c->reserved;
    counts += k->first + k->size + k->x + k->y + k->z + k->reserved;
    /* Bin k counts sizes from 2^k to 2^(k+1) - 1, so bin 63 is the last one a 64-bit size can
       reach. */
    counts += s->node_count + s->component_count + s->largest + s->largest_index + s->second +
              s->large + s->histogram[63];
    /* Only the pointer is copied and compared, so a null membership is fine here and its type may
       stay incomplete. */
    const velmor_census_membership *const kept = c->membership;
    /* Every sum feeds the result, so no local is left unused. The last comparison always gives 1,
       so the result runs from 1 to 4: sums of 5 and 9 with seconds at 0.0 give 1 + 1 + 0 + 1 = 3. */
    return (signed_sum > 0) + (counts > 0u) + (c->seconds > 0.0) + (kept == c->membership);
}
