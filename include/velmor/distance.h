/*
 * libvelmor_distance: distances, eccentricities, shortest paths and diameter bounds in the
 * Vieta graph of a surface, without the graph.
 *
 * For a prime p and coefficients a, b, c, d the surface
 *
 *     x^2 + y^2 + z^2 = x*y*z + a*x + b*y + c*z + d   (mod p)
 *
 * has about p^2 solutions, the nodes of the graph velmor_build (velmor.h) builds. A node is its
 * row (x, y) and which root z of the row's quadratic z^2 - (x*y + c)*z + (x^2 + y^2 - a*x - b*y
 * - d) it is, so it has a number below 2p^2, and its three neighbours (the x-, y- and z-moves
 * x' = y*z + a - x, y' = x*z + b - y, z' = x*y + c - z) follow from its coordinates. So:
 *
 *   - a breadth-first search over a whole component needs three bit maps of 2p^2 bits (the
 *     nodes reached, the level expanded, the level found): 0.75 * p^2 bytes, 1.5 GiB at
 *     p = 46337;
 *   - a shortest path between two nodes needs far less: a search from both ends meets after
 *     reaching about as many nodes as the square root of the component's size (p for the large
 *     component), held in hash sets of 8 bytes a slot.
 *
 * The searches may start threads, as libvelmor_census does: `threads` = 1 keeps all work on the
 * caller's thread, 0 uses one thread per CPU the process may run on, n > 1 up to n (at most 256
 * run). Every thread ends before the call returns. Distances, eccentricities and bounds do not
 * depend on the thread count; a path is always a shortest one, but which of several shortest
 * paths is found may.
 *
 * Every call validates its input in this order: the out-pointer, p <= 1, the options, p above
 * VELMOR_DISTANCE_MAX_MODULUS, p not prime, then each node (coordinates below p, on the
 * surface). Status codes are those of velmor.h, and VELMOR_ERR_NO_PATH below.
 *
 * Link with -lvelmor_distance (pkg-config velmor-distance, CMake velmor::distance).
 */
#ifndef VELMOR_DISTANCE_H
#define VELMOR_DISTANCE_H

#include <stddef.h>
#include <stdint.h>

#include "velmor/velmor.h"

#if defined(VELMOR_BUILDING_DISTANCE) && (defined(__GNUC__) || defined(__clang__))
#define VELMOR_DISTANCE_API __attribute__((visibility("default")))
#else
#define VELMOR_DISTANCE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Limits, statuses and codes ----------------------------------------------------------- */

/* The largest modulus accepted: the census's (the largest prime below 2^24). A search over a
 * whole component is bounded by memory long before (velmor_distance_peak_bytes). */
#define VELMOR_DISTANCE_MAX_MODULUS 16777213

/* The most threads a call may be asked for (velmor_distance_options.threads). */
#define VELMOR_DISTANCE_MAX_THREADS 1024

/* velmor_path_between: the two nodes lie in different components. */
#define VELMOR_ERR_NO_PATH (-20)

/* velmor_path_step.move */
#define VELMOR_MOVE_X 0u
#define VELMOR_MOVE_Y 1u
#define VELMOR_MOVE_Z 2u
#define VELMOR_MOVE_START 0xFFFFFFFFu /* the path's first node, reached by no move */

/* velmor_distance_progress.phase */
#define VELMOR_DISTANCE_PHASE_SEARCHING 0u
#define VELMOR_DISTANCE_PHASE_DONE 1u

/* velmor_distance_failure_text: which call failed. */
#define VELMOR_DISTANCE_CALL_DISTANCES 0u
#define VELMOR_DISTANCE_CALL_PATH 1u
#define VELMOR_DISTANCE_CALL_DIAMETER 2u

/* ---- Records ------------------------------------------------------------------------------ */

/* What a running call has done so far, for a progress display: hand a record in through the
 * options and read it from another thread while the call runs. Each field is written on its
 * own with a relaxed atomic store (phase last); read each with an atomic load. 24 bytes. */
typedef struct velmor_distance_progress {
    uint32_t phase;    /* one of VELMOR_DISTANCE_PHASE_* */
    uint32_t depth;    /* the level the current search has reached (both sides' for a path) */
    uint64_t reached;  /* nodes the current search has reached */
    uint64_t searches; /* searches over a whole component done so far (diameter bounds) */
} velmor_distance_progress;

/* How a call runs. Fill it with velmor_distance_defaults and change what differs. 16 bytes. */
typedef struct velmor_distance_options {
    int32_t threads;                    /* 0 = every CPU, 1 = the caller's thread (default), n */
    uint32_t reserved;                  /* must be 0 */
    velmor_distance_progress *progress; /* null, or a caller-owned record kept up to date */
} velmor_distance_options;

/* The distances from one node. 96 bytes. Owns its histogram; release with
 * velmor_distances_free. */
typedef struct velmor_distances {
    int32_t a, b, c, d;           /* the coefficients as passed (not reduced) */
    int32_t p;                    /* the modulus */
    uint32_t eccentricity;        /* the largest distance from the node */
    uint32_t x, y, z;             /* the node */
    uint32_t far_x, far_y, far_z; /* a node at distance eccentricity: of those, the first in
                                     velmor_build's order */
    uint64_t component_size;      /* nodes in the node's component: the histogram's sum */
    uint64_t *histogram;          /* eccentricity + 1 entries: histogram[k] nodes at distance k */
    double seconds;               /* wall time of the call */
    uint64_t peak_bytes;          /* heap the call held at its peak */
    uint32_t threads;             /* threads that ran the call, the caller's included */
    uint32_t reserved;            /* 0 */
    uint64_t reserved2;           /* 0 */
} velmor_distances;

/* One node of a path and the move that reached it from the one before. 16 bytes. */
typedef struct velmor_path_step {
    uint32_t x, y, z;
    uint32_t move; /* VELMOR_MOVE_X, _Y or _Z; VELMOR_MOVE_START for the first node */
} velmor_path_step;

/* A shortest path. 64 bytes. Owns its steps; release with velmor_path_free. */
typedef struct velmor_path {
    int32_t a, b, c, d;      /* the coefficients as passed */
    int32_t p;               /* the modulus */
    uint32_t length;         /* moves on the path: the distance between its ends */
    velmor_path_step *steps; /* length + 1 nodes, from the first node given to the second */
    uint64_t explored;       /* nodes both searches reached together */
    double seconds;          /* wall time of the call */
    uint64_t peak_bytes;     /* heap the call held at its peak */
    uint32_t threads;        /* threads that ran the call */
    uint32_t reserved;       /* 0 */
} velmor_path;

/* Bounds on the diameter of one component. 80 bytes; filled by velmor_diameter_bounds, owns
 * nothing. */
typedef struct velmor_diameter {
    int32_t a, b, c, d;      /* the coefficients as passed */
    int32_t p;               /* the modulus */
    uint32_t lower;          /* the largest eccentricity found: the diameter is at least this */
    uint32_t upper;          /* the diameter is at most this */
    uint32_t exact;          /* 1 when lower == upper: the diameter itself */
    uint64_t component_size; /* nodes in the component */
    uint32_t x, y, z;        /* the node whose search tree gave the bounds */
    uint32_t searches;       /* searches over the whole component made (each node's once) */
    double seconds;          /* wall time of the call */
    uint64_t peak_bytes;     /* heap the call held at its peak */
    uint32_t threads;        /* threads that ran the call */
    uint32_t eccentricity;   /* the eccentricity of (x, y, z) */
} velmor_diameter;

#ifdef __cplusplus
#define VELMOR_DISTANCE_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define VELMOR_DISTANCE_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

VELMOR_DISTANCE_STATIC_ASSERT(sizeof(velmor_distance_progress) == 24, "progress is 24 bytes");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_distance_progress, depth) == 4, "depth at 4");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_distance_progress, reached) == 8, "reached at 8");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_distance_progress, searches) == 16, "searches at 16");

VELMOR_DISTANCE_STATIC_ASSERT(sizeof(velmor_distance_options) == 16, "options are 16 bytes");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_distance_options, reserved) == 4, "reserved at 4");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_distance_options, progress) == 8, "progress at 8");

VELMOR_DISTANCE_STATIC_ASSERT(sizeof(velmor_distances) == 96, "velmor_distances is 96 bytes");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_distances, p) == 16, "p at 16");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_distances, eccentricity) == 20, "eccentricity at 20");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_distances, x) == 24, "x at 24");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_distances, far_x) == 36, "far_x at 36");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_distances, component_size) == 48,
                              "component_size at 48");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_distances, histogram) == 56, "histogram at 56");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_distances, seconds) == 64, "seconds at 64");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_distances, peak_bytes) == 72, "peak_bytes at 72");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_distances, threads) == 80, "threads at 80");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_distances, reserved2) == 88, "reserved2 at 88");

VELMOR_DISTANCE_STATIC_ASSERT(sizeof(velmor_path_step) == 16, "a step is 16 bytes");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_path_step, move) == 12, "move at 12");

VELMOR_DISTANCE_STATIC_ASSERT(sizeof(velmor_path) == 64, "velmor_path is 64 bytes");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_path, length) == 20, "length at 20");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_path, steps) == 24, "steps at 24");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_path, explored) == 32, "explored at 32");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_path, seconds) == 40, "seconds at 40");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_path, peak_bytes) == 48, "peak_bytes at 48");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_path, threads) == 56, "threads at 56");

VELMOR_DISTANCE_STATIC_ASSERT(sizeof(velmor_diameter) == 80, "velmor_diameter is 80 bytes");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_diameter, lower) == 20, "lower at 20");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_diameter, upper) == 24, "upper at 24");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_diameter, exact) == 28, "exact at 28");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_diameter, component_size) == 32,
                              "component_size at 32");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_diameter, x) == 40, "x at 40");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_diameter, searches) == 52, "searches at 52");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_diameter, seconds) == 56, "seconds at 56");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_diameter, peak_bytes) == 64, "peak_bytes at 64");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_diameter, threads) == 72, "threads at 72");
VELMOR_DISTANCE_STATIC_ASSERT(offsetof(velmor_diameter, eccentricity) == 76, "eccentricity at 76");

/* ---- Functions ---------------------------------------------------------------------------- */

/* velmor_distance_defaults: fills *options with the defaults (one thread, no progress record).
 * A null options does nothing. */
VELMOR_DISTANCE_API void velmor_distance_defaults(velmor_distance_options *options);

/*
 * velmor_distances_from: the distance from the node (x, y, z) to every node of its component,
 * by a breadth-first search over the whole component. a, b, c, d may be any 32-bit values
 * (reduced into [0, p) as velmor_build reduces them); options may be null for the defaults.
 *
 * When out is not null, *out is set to null before anything else; after a failure it is null
 * and nothing stays allocated.
 *
 * Returns:
 *   VELMOR_OK             *out holds the record; the caller owns it (velmor_distances_free).
 *   VELMOR_ERR_INVALID    out is null; p <= 1; the options are not valid (threads < 0 or above
 *                         VELMOR_DISTANCE_MAX_THREADS, reserved not 0); a coordinate is not
 *                         below p, or (x, y, z) is not on the surface.
 *   VELMOR_ERR_RANGE      p > VELMOR_DISTANCE_MAX_MODULUS.
 *   VELMOR_ERR_NOT_PRIME  p is not prime.
 *   VELMOR_ERR_NOMEM      an allocation failed (velmor_distance_peak_bytes says how much the
 *                         search takes).
 */
VELMOR_DISTANCE_API velmor_status velmor_distances_from(int32_t a, int32_t b, int32_t c, int32_t d,
                                                        int32_t p, uint32_t x, uint32_t y,
                                                        uint32_t z,
                                                        const velmor_distance_options *options,
                                                        velmor_distances **out);

/* velmor_distances_free: releases the record and its histogram. Null does nothing. */
VELMOR_DISTANCE_API void velmor_distances_free(velmor_distances *distances);

/*
 * velmor_path_between: a shortest path from (x1, y1, z1) to (x2, y2, z2), by breadth-first
 * search from both ends. Checks as velmor_distances_from, both nodes, the first one first.
 *
 * Returns:
 *   VELMOR_OK             *out holds the path; the caller owns it (velmor_path_free).
 *   VELMOR_ERR_NO_PATH    the nodes lie in different components: one search reached every
 *                         node of its component without meeting the other (the failure text
 *                         names the components' sizes).
 *   VELMOR_ERR_INVALID, VELMOR_ERR_RANGE, VELMOR_ERR_NOT_PRIME, VELMOR_ERR_NOMEM as above.
 *
 * Cost: the two searches hold about 16 bytes for each node they reach; on a component of N
 * nodes that behaves like an expander they reach a few times sqrt(N) before meeting
 * (velmor_path_peak_bytes). Two nodes in a small component cost that component's size.
 */
VELMOR_DISTANCE_API velmor_status velmor_path_between(int32_t a, int32_t b, int32_t c, int32_t d,
                                                      int32_t p, uint32_t x1, uint32_t y1,
                                                      uint32_t z1, uint32_t x2, uint32_t y2,
                                                      uint32_t z2,
                                                      const velmor_distance_options *options,
                                                      velmor_path **out);

/* velmor_path_free: releases the path and its steps. Null does nothing. */
VELMOR_DISTANCE_API void velmor_path_free(velmor_path *path);

/*
 * velmor_diameter_bounds: bounds on the diameter of the component of (x, y, z), by the fringe
 * of its search tree (as iFUB does): with e the eccentricity of (x, y, z), the nodes at
 * distance e, e - 1, ... are searched from one by one, deepest first. When every node deeper
 * than i has been searched from, any two nodes lie within max(lower, 2i) of each other, so
 * upper = max(lower, 2i); the call stops when lower reaches upper (exact) or after max_searches
 * searches (the first included), whichever comes first. max_searches >= 1.
 *
 * Fills *out on success; on failure *out is untouched and nothing stays allocated.
 *
 * Returns:
 *   VELMOR_OK             *out holds the bounds.
 *   VELMOR_ERR_INVALID    out is null, max_searches is 0, or as velmor_distances_from.
 *   VELMOR_ERR_RANGE, VELMOR_ERR_NOT_PRIME, VELMOR_ERR_NOMEM as velmor_distances_from.
 */
VELMOR_DISTANCE_API velmor_status velmor_diameter_bounds(int32_t a, int32_t b, int32_t c, int32_t d,
                                                         int32_t p, uint32_t x, uint32_t y,
                                                         uint32_t z, uint32_t max_searches,
                                                         const velmor_distance_options *options,
                                                         velmor_diameter *out);

/* velmor_distance_peak_bytes: the heap velmor_distances_from takes at its peak for the
 * modulus p, known before it starts: the three maps of 2p^2 bits and the square-root table,
 * with a margin for the histogram. velmor_diameter_bounds takes this and 8 bytes for each node
 * of the fringe it keeps (at most max_searches). 0 when p is not a modulus accepted. */
VELMOR_DISTANCE_API uint64_t velmor_distance_peak_bytes(int32_t p);

/* velmor_path_peak_bytes: an estimate of the heap velmor_path_between takes at its peak for two
 * nodes of the large component of a surface modulo p: the square-root table and both searches'
 * hash sets and levels as measured on Markoff-type surfaces (bench/README.md), with a margin.
 * Not a bound: two nodes far apart in a component with poor expansion take more. 0 when p is
 * not a modulus accepted. */
VELMOR_DISTANCE_API uint64_t velmor_path_peak_bytes(int32_t p);

/*
 * velmor_distance_failure_text: what a failure of one of the calls above with this status
 * means, without the function or the status name, e.g. "(1, 2, 3) is not a solution of
 * x^2 + y^2 + z^2 = xyz + 0x + 0y + 0z + 0 (mod 7)" or, for VELMOR_ERR_NO_PATH, "no path: the
 * nodes lie in components of sizes 40 and 1". call is one of VELMOR_DISTANCE_CALL_*; to is the
 * second node of a path (ignored for the other calls; may then be null). For
 * VELMOR_ERR_NO_PATH the sizes come from a census (libvelmor_census) taken here on `threads`
 * threads, when its bound (velmor_census_peak_bytes) fits in the memory the process may use;
 * otherwise, or when it fails, the text names no sizes. Writes at most size bytes, the text
 * truncated and always terminated when size > 0, and returns the length of the whole text.
 */
VELMOR_DISTANCE_API size_t velmor_distance_failure_text(velmor_status status, uint32_t call,
                                                        int32_t a, int32_t b, int32_t c, int32_t d,
                                                        int32_t p, const uint32_t from[3],
                                                        const uint32_t to[3], int32_t threads,
                                                        char *text, size_t size);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VELMOR_DISTANCE_H */
