/* distance.h on its own terms, as header_use.c does for velmor.h: compiled as strict C11 and as
 * C++20, every warning an error. It names every record, constant and function. */
#include "velmor/distance.h"
#include "velmor/distance.h" /* a second inclusion must be harmless */

/* Pins the header's interface at compile time by storing the address of each function in a
   constant pointer whose type is written out by hand. The extern declarations come first and the
   definitions further down repeat them, so a changed parameter, const or return type in the header
   stops the build instead of slipping through as an implicit conversion. A last function uses the
   constants and record fields in ordinary expressions. Nothing here calls the library. */
extern void (*const distance_use_defaults)(velmor_distance_options *);
extern velmor_status (*const distance_use_from)(int32_t, int32_t, int32_t, int32_t, int32_t,
                                                uint32_t, uint32_t, uint32_t,
                                                const velmor_distance_options *,
                                                velmor_distances **);
extern void (*const distance_use_free)(velmor_distances *);
extern velmor_status (*const distance_use_path)(int32_t, int32_t, int32_t, int32_t, int32_t,
                                                uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                                uint32_t, const velmor_distance_options *,
                                                velmor_path **);
extern void (*const distance_use_path_free)(velmor_path *);
/* The result goes into a record the caller owns, hence the single pointer and no matching free
   function. The distances and path calls hand back a pointer through a double pointer, and each
   has its own free. */
extern velmor_status (*const distance_use_diameter)(int32_t, int32_t, int32_t, int32_t, int32_t,
                                                    uint32_t, uint32_t, uint32_t, uint32_t,
                                                    const velmor_distance_options *,
                                                    velmor_diameter *);
extern uint64_t (*const distance_use_peak)(int32_t);
extern uint64_t (*const distance_use_path_peak)(int32_t);
extern size_t (*const distance_use_text)(velmor_status, uint32_t, int32_t, int32_t, int32_t,
                                         int32_t, int32_t, const uint32_t *, const uint32_t *,
                                         int32_t, char *, size_t);
extern int distance_use_constants(const velmor_distance_progress *, const velmor_path_step *);

/* In C++ a const object at namespace scope has internal linkage unless an earlier declaration says
   extern, so the declarations above are what make these pointers visible outside the file. */
void (*const distance_use_defaults)(velmor_distance_options *) = velmor_distance_defaults;
velmor_status (*const distance_use_from)(int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t,
                                         uint32_t, uint32_t, const velmor_distance_options *,
                                         velmor_distances **) = velmor_distances_from;
void (*const distance_use_free)(velmor_distances *) = velmor_distances_free;
velmor_status (*const distance_use_path)(int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t,
                                         uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                         const velmor_distance_options *,
                                         velmor_path **) = velmor_path_between;
void (*const distance_use_path_free)(velmor_path *) = velmor_path_free;
velmor_status (*const distance_use_diameter)(int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t,
                                             uint32_t, uint32_t, uint32_t,
                                             const velmor_distance_options *,
                                             velmor_diameter *) = velmor_diameter_bounds;
uint64_t (*const distance_use_peak)(int32_t) = velmor_distance_peak_bytes;
uint64_t (*const distance_use_path_peak)(int32_t) = velmor_path_peak_bytes;
size_t (*const distance_use_text)(velmor_status, uint32_t, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, const uint32_t *, const uint32_t *, int32_t, char *,
                                  size_t) = velmor_distance_failure_text;

/* Both pointers are dereferenced, so neither may be null. The result is 1 when every condition
   holds and 0 otherwise. */
int distance_use_constants(const velmor_distance_progress *progress, const velmor_path_step *step) {
    const uint32_t phases = VELMOR_DISTANCE_PHASE_SEARCHING + VELMOR_DISTANCE_PHASE_DONE;
    /* The sum must come to 3 below, as the values 0, 1 and 2 would give. */
    const uint32_t calls =
        VELMOR_DISTANCE_CALL_DISTANCES + VELMOR_DISTANCE_CALL_PATH + VELMOR_DISTANCE_CALL_DIAMETER;
    const int known_move = step->move == VELMOR_MOVE_START || step->move == VELMOR_MOVE_X ||
                           step->move == VELMOR_MOVE_Y || step->move == VELMOR_MOVE_Z;
    /* The comparisons with 0 also fix signs: the status has to be negative, like an error, and
       both limits positive. */
    return known_move && progress->phase < phases && calls == 3u && VELMOR_ERR_NO_PATH < 0 &&
           VELMOR_DISTANCE_MAX_MODULUS > 0 && VELMOR_DISTANCE_MAX_THREADS > 0;
}
