/*
 * libvelmor_spectral: eigenvalues and the density of states of a component of a velmor graph.
 *
 * A component's adjacency matrix A is the one velmor_component_csr exports: row l has three
 * entries, the x-, y- and z-move images of the node, and a move that fixes the node counts once
 * on the diagonal. Every row sums to 3, so 3 is the top eigenvalue, with the constant vector,
 * and (the component being connected) a simple one. This library computes
 *
 *   - lambda_2, the largest eigenvalue below the trivial 3, and lambda_min, the smallest, both
 *     from one Lanczos iteration on A restricted to the vectors orthogonal to the constant one
 *     (the trivial eigenvector is projected out after every application of A), each with an
 *     error bound from the true residual of its Ritz vector;
 *   - the density of states by the kernel polynomial method: Chebyshev moments of A estimated
 *     with seeded random sign vectors, and the density smoothed by the Jackson kernel.
 *
 * It reads a graph built by libvelmor (velmor.h) and never modifies it; several calls may read
 * one graph at the same time. Unlike libvelmor it may start threads: `threads` = 1 keeps all
 * work on the caller's thread, 0 uses one thread per CPU the process may run on
 * (velmor_spectral_available_cpus), n > 1 uses up to n. Every thread ends before the call
 * returns. Sums are formed over fixed blocks of rows in a fixed order, so for a given seed the
 * results are bit for bit the same for every thread count.
 *
 * Read this header top to bottom: status codes, records, then the functions.
 * Link with -lvelmor_spectral -lvelmor_census -lvelmor (pkg-config velmor-spectral, CMake
 * velmor::spectral).
 */
#ifndef VELMOR_SPECTRAL_H
#define VELMOR_SPECTRAL_H

#include <stddef.h>
#include <stdint.h>

#include "velmor/census.h"
#include "velmor/velmor.h"

#if defined(VELMOR_BUILDING_SPECTRAL) && (defined(__GNUC__) || defined(__clang__))
#define VELMOR_SPECTRAL_API __attribute__((visibility("default")))
#else
#define VELMOR_SPECTRAL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes ------------------------------------------------------------------------- */

/* Besides the codes of velmor.h (VELMOR_OK, VELMOR_ERR_INVALID, VELMOR_ERR_NOMEM,
 * VELMOR_ERR_NEIGHBOR, VELMOR_ERR_INCONSISTENT), the spectral functions return these two. The
 * values never change. */

/* The component has a single node: its matrix is [3], which has no eigenvalue below 3. */
#define VELMOR_ERR_SINGLE_NODE (-16)
/* The iteration reached max_steps before the bounds reached tol. The result record still holds
 * the last values with their true bounds. */
#define VELMOR_ERR_NOT_CONVERGED (-17)

/* ---- Records ------------------------------------------------------------------------------ */

/* What a running call has done so far, for a progress display: the caller hands a record in
 * through the options and reads it from another thread while the call runs. The call writes
 * each field on its own with a relaxed atomic store (it zeroes the record first and sets
 * phase to VELMOR_PHASE_DONE last); read each field with an atomic load (__atomic_load_n in C,
 * std::atomic_ref in C++). 56 bytes. */
typedef struct velmor_spectral_progress {
    uint32_t phase;             /* one of VELMOR_PHASE_* below */
    uint32_t steps;             /* Lanczos steps of the first pass so far */
    uint64_t matvecs;           /* applications of A so far (a block of w probes counts w) */
    uint64_t matvecs_total;     /* the density's total, known from the start; 0 for Lanczos */
    double lambda2;             /* Lanczos: the current estimate of lambda_2 ... */
    double lambda2_estimate;    /* ... and of its residual (the bound is computed at the end) */
    double lambda_min;          /* the current estimate of lambda_min ... */
    double lambda_min_estimate; /* ... and of its residual */
} velmor_spectral_progress;

#define VELMOR_PHASE_ROWS 0      /* copying the component's rows out of the graph */
#define VELMOR_PHASE_ITERATING 1 /* Lanczos: the first pass; the density: the moments */
#define VELMOR_PHASE_VECTORS 2   /* Lanczos: regenerating the basis into the Ritz vectors */
#define VELMOR_PHASE_RESIDUALS 3 /* Lanczos: the true residuals */
#define VELMOR_PHASE_DONE 4      /* the call is about to return */

/* What velmor_spectral_extremes is asked for. Fill it with velmor_spectral_extremes_defaults
 * and change what differs. 56 bytes. */
typedef struct velmor_extremes_options {
    double tol;                /* wanted bound on the values asked for, finite and at least
                                  VELMOR_TOL_FLOOR (default VELMOR_EXTREMES_DEFAULT_TOL) */
    int32_t threads;           /* 0 = all cores, 1 = only the caller's thread, n > 1 = up to n
                                  threads, at most VELMOR_SPECTRAL_MAX_THREADS (default 1) */
    uint32_t max_steps;        /* Lanczos steps at most, >= 1 (default
                                  VELMOR_EXTREMES_DEFAULT_MAX_STEPS) */
    uint64_t seed;             /* seed of the start vector (default 1) */
    double *lambda2_vector;    /* null, or n doubles (n: the component's size) that receive the
                                  unit Ritz vector of lambda_2, in the local order of
                                  velmor_component_csr (node_ids ascending); caller-owned */
    double *lambda_min_vector; /* null, or n doubles for the Ritz vector of lambda_min */
    velmor_spectral_progress *progress; /* null, or a caller-owned record that the call keeps
                                           up to date (see velmor_spectral_progress) */
    uint32_t wanted;    /* the values whose bounds must reach tol: VELMOR_WANT_LAMBDA2,
                           VELMOR_WANT_LAMBDA_MIN or both (the default); the other one is
                           reported too, with its true bound, whatever that is */
    uint32_t basis_mib; /* memory in MiB (2^20 bytes) the call may spend keeping the Lanczos
                           vectors of the first pass, so that the Ritz vectors are formed from
                           them instead of from a second pass of applications of A; 0 keeps
                           none, VELMOR_BASIS_AUTO (the default) lets the call choose. The
                           results are the same bit for bit whatever the value */
} velmor_extremes_options;

/* basis_mib for "choose": as many vectors as a quarter of the memory available to the process
 * when the call starts (velmor_spectral_available_memory) holds, up to
 * VELMOR_BASIS_AUTO_MOST_STEPS, provided it holds at
 * least VELMOR_BASIS_AUTO_LEAST_STEPS; otherwise none. A run whose steps outnumber the kept
 * vectors many times over gains little from them: a call that keeps k vectors of m steps spares
 * k - 1 of its 2m + 2 applications. */
#define VELMOR_BASIS_AUTO 0xFFFFFFFFu
#define VELMOR_BASIS_AUTO_LEAST_STEPS 256u
#define VELMOR_BASIS_AUTO_MOST_STEPS 512u

/* The least tol accepted. No bound can be smaller than the rounding of the residual's own
 * computation, 3 x 6u/(1 - 6u) = 1.998e-15 for a value of 0 (u the unit roundoff of double),
 * and (3 + |value|) x 6u/(1 - 6u) in general, about 3.9e-15 for a value near 2.83: a tol below
 * this floor could be met by no call. Between the floor and what a value's own rounding allows,
 * a call stops as soon as its first bounds are computed (see VELMOR_ERR_NOT_CONVERGED). */
#define VELMOR_TOL_FLOOR 2e-15

/* The defaults that velmor_spectral_extremes_defaults and velmor_spectral_density_defaults fill
 * in, and the most threads a call may be asked for (a call runs at most 256 whatever is
 * asked). */
#define VELMOR_EXTREMES_DEFAULT_TOL 1e-10
#define VELMOR_EXTREMES_DEFAULT_MAX_STEPS 100000u
#define VELMOR_DENSITY_DEFAULT_MOMENTS 512u
#define VELMOR_DENSITY_DEFAULT_PROBES 8u
#define VELMOR_SPECTRAL_MAX_THREADS 1024

#define VELMOR_WANT_LAMBDA2 1u
#define VELMOR_WANT_LAMBDA_MIN 2u
#define VELMOR_WANT_BOTH 3u

/* The result of velmor_spectral_extremes. 72 bytes. For each value: some eigenvalue of A other
 * than the trivial 3 lies within bound of it (the bound is the residual norm of the value's
 * Ritz vector, computed again from the vector itself, plus the rounding of that computation).
 * A Lanczos value never lies above lambda_2 nor below lambda_min of the restricted matrix, up
 * to rounding. */
typedef struct velmor_extremes {
    uint32_t root;           /* the component's root node index, as requested */
    uint32_t n;              /* nodes of the component */
    double lambda2;          /* the largest eigenvalue below 3 */
    double lambda2_bound;    /* its error bound */
    double lambda_min;       /* the smallest eigenvalue (-3 for a bipartite component) */
    double lambda_min_bound; /* its error bound */
    double seconds;          /* wall time of the call */
    uint64_t matvecs;        /* applications of A: both Lanczos passes and the residual pass */
    uint32_t steps;          /* Lanczos steps (the size of the tridiagonal matrix) */
    uint32_t threads;        /* threads that ran the call, the caller's included */
    uint64_t peak_bytes;     /* heap the call held at its peak, beyond the graph */
} velmor_extremes;

/* One block of the operator: A restricted to the part of the functions on the component that
 * transforms by one irreducible representation of the component's symmetry group (see
 * velmor_spectral_symmetric_extremes). Each eigenvalue of the block is an eigenvalue of A of
 * multiplicity at least `dimension`. 64 bytes. */
typedef struct velmor_block {
    char label[4];       /* the representation, NUL-terminated, each block's its own: "A1" the
                            trivial one, "A2" the sign of the coordinates' permutation (where
                            that is not trivial on the group), "B1", "B2", "B3" the other
                            one-dimensional ones (numbered as said below the record), "E" the
                            two-dimensional one (sigma acting on the plane x + y + z = 0), "T2"
                            the coordinates' own three-dimensional one (g acting on (x, y, z)),
                            "T1" T2 times A2 */
    uint32_t dimension;  /* of the representation, 1 to 3 */
    uint64_t size;       /* the block's order: how many eigenvalues it has, each counted once
                            (the trivial block's include the trivial 3) */
    double top;          /* the block's largest eigenvalue found (below the trivial 3) */
    double top_bound;    /* its error bound, or its residual estimate with
                            VELMOR_BLOCK_TOP_BELOW */
    double bottom;       /* the block's smallest eigenvalue found */
    double bottom_bound; /* its error bound, or its estimate with VELMOR_BLOCK_BOTTOM_ABOVE */
    uint32_t steps;      /* Lanczos steps on this block */
    uint32_t flags;      /* VELMOR_BLOCK_* below */
    uint64_t matvecs;    /* applications of the block */
} velmor_block;

/* How B1, B2, B3 are told apart: a symmetry g (x, y, z) -> (s_1 v_sigma(1), s_2 v_sigma(2),
 * s_3 v_sigma(3)) is numbered 4 k + j, k the place of (sigma(1), sigma(2), sigma(3)) in
 * (1 2 3), (1 3 2), (2 1 3), (2 3 1), (3 1 2), (3 2 1) and j that of (s_1, s_2, s_3) in
 * (+ + +), (+ - -), (- + -), (- - +); the characters other than A1 and A2, each a list of +1
 * and -1 over the group's symmetries in that order, are numbered in the order of those lists,
 * +1 before -1 at the first symmetry where two differ. (The groups that occur have at most
 * three such characters, and at most one representation of each other dimension.) */

/* The block has no eigenvalue but the trivial 3 (or none at all): top and bottom are 0, which
 * stand for no value (the velmor tool's JSON writes null). */
#define VELMOR_BLOCK_EMPTY 1u
/* The block's top was not certified to tol: it was shown below the top of a block run before
 * it, or lambda_2 was not asked for (options->wanted). top_bound is then a residual estimate, or the
 * true bound of a run that certified the bottom. */
#define VELMOR_BLOCK_TOP_BELOW 2u
/* The same for bottom: shown above the bottom of a block run before it, or lambda_min not asked
 * for. */
#define VELMOR_BLOCK_BOTTOM_ABOVE 4u
/* The block's run reached max_steps with a bound still above tol. */
#define VELMOR_BLOCK_NOT_CONVERGED 8u
/* Set in blocks[lambda2_block] when lambda2_multiplicity is a lower bound ("at least"), not the
 * exact count: see velmor_symmetric_extremes. */
#define VELMOR_BLOCK_LAMBDA2_AT_LEAST 16u
/* The same in blocks[lambda_min_block] for lambda_min_multiplicity. */
#define VELMOR_BLOCK_LAMBDA_MIN_AT_LEAST 32u

#define VELMOR_MOST_BLOCKS 5

/* The result of velmor_spectral_symmetric_extremes. 416 bytes. */
typedef struct velmor_symmetric_extremes {
    velmor_extremes extremes; /* lambda_2 and lambda_min with their bounds, as
                                 velmor_spectral_extremes gives them; steps and matvecs summed
                                 over the blocks, peak_bytes and seconds of the whole call */
    uint32_t group_order;     /* order of the symmetry group used; 1 when the component has none,
                                 and then the one block is today's full operator */
    uint32_t block_count;     /* entries of blocks: the group's irreducible representations */
    uint32_t lambda2_block;   /* the index in blocks of the block lambda_2 lies in */
    uint32_t lambda2_multiplicity; /* the eigenvalues of A, counted with their multiplicity,
                                      found at lambda_2 (see
                                      velmor_spectral_symmetric_extremes): exact, or a lower
                                      bound where blocks[lambda2_block].flags has
                                      VELMOR_BLOCK_LAMBDA2_AT_LEAST */
    uint32_t lambda_min_block;     /* the same for lambda_min (VELMOR_BLOCK_LAMBDA_MIN_AT_LEAST) */
    uint32_t lambda_min_multiplicity;
    velmor_block blocks[VELMOR_MOST_BLOCKS]; /* the trivial representation's first */
} velmor_symmetric_extremes;

/* What velmor_spectral_density is asked for. Fill it with velmor_spectral_density_defaults.
 * 32 bytes. */
typedef struct velmor_density_options {
    uint32_t moments;  /* Chebyshev moments, >= 2 (default VELMOR_DENSITY_DEFAULT_MOMENTS);
                          the density resolves features about 3*pi/moments wide */
    uint32_t probes;   /* random sign vectors averaged, >= 1 (default
                          VELMOR_DENSITY_DEFAULT_PROBES); each moment has a standard error of
                          about sqrt(2 / (n * probes)) */
    uint64_t seed;     /* seed of the probes (default 1) */
    int32_t threads;   /* as in velmor_extremes_options (default 1) */
    uint32_t reserved; /* must be 0 */
    velmor_spectral_progress *progress; /* null, or a record that the call keeps up to date */
} velmor_density_options;

/* The result of velmor_spectral_density besides the arrays. 48 bytes. */
typedef struct velmor_density_info {
    uint32_t root;       /* the component's root node index */
    uint32_t n;          /* nodes of the component */
    double scale;        /* the Chebyshev variable is x / scale; scale is a little above 3 */
    double seconds;      /* wall time of the call */
    uint64_t matvecs;    /* applications of A to one vector (a block of w probes counts w) */
    uint32_t threads;    /* threads that ran the call, the caller's included */
    uint32_t reserved;   /* 0 */
    uint64_t peak_bytes; /* heap the call held at its peak, beyond the graph */
} velmor_density_info;

#ifdef __cplusplus
#define VELMOR_SPECTRAL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define VELMOR_SPECTRAL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

VELMOR_SPECTRAL_STATIC_ASSERT(sizeof(velmor_extremes_options) == 56, "options are 56 bytes");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_extremes_options, tol) == 0, "tol at 0");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_extremes_options, threads) == 8, "threads at 8");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_extremes_options, max_steps) == 12, "steps at 12");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_extremes_options, seed) == 16, "seed at 16");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_extremes_options, lambda2_vector) == 24,
                              "lambda2_vector at 24");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_extremes_options, lambda_min_vector) == 32,
                              "lambda_min_vector at 32");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_extremes_options, progress) == 40, "progress at 40");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_extremes_options, wanted) == 48, "wanted at 48");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_extremes_options, basis_mib) == 52,
                              "basis_mib at 52");

VELMOR_SPECTRAL_STATIC_ASSERT(sizeof(velmor_extremes) == 72, "velmor_extremes is 72 bytes");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_extremes, root) == 0, "root at 0");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_extremes, n) == 4, "n at 4");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_extremes, lambda2) == 8, "lambda2 at 8");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_extremes, lambda2_bound) == 16, "bound at 16");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_extremes, lambda_min) == 24, "lambda_min at 24");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_extremes, lambda_min_bound) == 32, "bound at 32");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_extremes, seconds) == 40, "seconds at 40");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_extremes, matvecs) == 48, "matvecs at 48");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_extremes, steps) == 56, "steps at 56");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_extremes, threads) == 60, "threads at 60");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_extremes, peak_bytes) == 64, "peak_bytes at 64");

VELMOR_SPECTRAL_STATIC_ASSERT(sizeof(velmor_block) == 64, "velmor_block is 64 bytes");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_block, dimension) == 4, "dimension at 4");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_block, size) == 8, "size at 8");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_block, top) == 16, "top at 16");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_block, top_bound) == 24, "top_bound at 24");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_block, bottom) == 32, "bottom at 32");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_block, bottom_bound) == 40, "bottom_bound at 40");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_block, steps) == 48, "steps at 48");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_block, flags) == 52, "flags at 52");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_block, matvecs) == 56, "matvecs at 56");

VELMOR_SPECTRAL_STATIC_ASSERT(sizeof(velmor_symmetric_extremes) == 416, "416 bytes");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_symmetric_extremes, group_order) == 72, "at 72");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_symmetric_extremes, block_count) == 76, "at 76");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_symmetric_extremes, lambda2_block) == 80, "at 80");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_symmetric_extremes, lambda2_multiplicity) == 84,
                              "at 84");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_symmetric_extremes, lambda_min_block) == 88, "at 88");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_symmetric_extremes, lambda_min_multiplicity) == 92,
                              "at 92");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_symmetric_extremes, blocks) == 96, "blocks at 96");

VELMOR_SPECTRAL_STATIC_ASSERT(sizeof(velmor_density_options) == 32, "options are 32 bytes");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_density_options, moments) == 0, "moments at 0");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_density_options, probes) == 4, "probes at 4");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_density_options, seed) == 8, "seed at 8");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_density_options, threads) == 16, "threads at 16");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_density_options, reserved) == 20, "reserved at 20");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_density_options, progress) == 24, "progress at 24");

VELMOR_SPECTRAL_STATIC_ASSERT(sizeof(velmor_spectral_progress) == 56, "progress is 56 bytes");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_spectral_progress, phase) == 0, "phase at 0");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_spectral_progress, steps) == 4, "steps at 4");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_spectral_progress, matvecs) == 8, "matvecs at 8");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_spectral_progress, matvecs_total) == 16, "at 16");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_spectral_progress, lambda2) == 24, "at 24");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_spectral_progress, lambda2_estimate) == 32, "at 32");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_spectral_progress, lambda_min) == 40, "at 40");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_spectral_progress, lambda_min_estimate) == 48,
                              "at 48");

VELMOR_SPECTRAL_STATIC_ASSERT(sizeof(velmor_density_info) == 48, "info is 48 bytes");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_density_info, root) == 0, "root at 0");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_density_info, n) == 4, "n at 4");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_density_info, scale) == 8, "scale at 8");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_density_info, seconds) == 16, "seconds at 16");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_density_info, matvecs) == 24, "matvecs at 24");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_density_info, threads) == 32, "threads at 32");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_density_info, reserved) == 36, "reserved at 36");
VELMOR_SPECTRAL_STATIC_ASSERT(offsetof(velmor_density_info, peak_bytes) == 40, "peak_bytes at 40");

/* ---- Options ------------------------------------------------------------------------------ */

/* velmor_spectral_extremes_defaults: fills *options with the defaults listed in
 * velmor_extremes_options. A null pointer does nothing. Never fails. */
VELMOR_SPECTRAL_API void velmor_spectral_extremes_defaults(velmor_extremes_options *options);

/* velmor_spectral_density_defaults: fills *options with the defaults listed in
 * velmor_density_options. A null pointer does nothing. Never fails. */
VELMOR_SPECTRAL_API void velmor_spectral_density_defaults(velmor_density_options *options);

/* ---- What the process may use ------------------------------------------------------------ */

/* velmor_spectral_available_memory: the bytes of memory this process may still take, as the
 * automatic basis (VELMOR_BASIS_AUTO) counts them: the smallest of the machine's MemAvailable
 * (/proc/meminfo; its free pages where that is not reported) and the room left under every
 * memory limit of the control groups the process belongs to, its own and each one above it,
 * in cgroup v2 (memory.max - memory.current) and in cgroup v1's memory controller
 * (memory.limit_in_bytes - memory.usage_in_bytes). 0 when the system reports nothing. Read
 * afresh at each call; never fails. A program that starts work of a known peak compares the
 * peak with this before it starts: a control group's limit is enforced by ending the process,
 * not by failing an allocation. */
VELMOR_SPECTRAL_API uint64_t velmor_spectral_available_memory(void);

/* velmor_spectral_available_cpus: the CPUs this process may run on, which threads = 0 uses:
 * those of its affinity mask (sched_getaffinity), at most the CPU quota of its control groups
 * where one is set (cgroup v2 cpu.max, v1 cpu.cfs_quota_us / cpu.cfs_period_us, rounded up).
 * At least 1; never fails. */
VELMOR_SPECTRAL_API uint32_t velmor_spectral_available_cpus(void);

/* ---- Eigenvalues -------------------------------------------------------------------------- */

/*
 * velmor_spectral_extremes: lambda_2 and lambda_min of the component whose root node index is
 * root, each with an error bound, into *out (a caller-owned record).
 *
 * One Lanczos iteration with three-term recurrence runs on A with the constant vector projected
 * out, from a start vector drawn from options->seed; it stops when the residual estimates of
 * the extreme Ritz values asked for (options->wanted) are well below options->tol. Both Ritz
 * vectors are then formed from the Lanczos vectors: those the first pass kept (as many as
 * options->basis_mib allows, from the first step on) are read back, and a second pass
 * regenerates the rest from the stored coefficients. A last pass computes their true residuals,
 * which give the bounds. Should a bound still exceed tol, the iteration continues from where it
 * stopped and the vectors are formed again.
 *
 * Cost: per step one application of A (three gathers per row) and one streaming pass; in all
 * 2*steps + 2 applications without a kept basis, steps + 2 with every step's vector kept, and
 * with k < steps vectors kept (k >= 2) 2*steps + 3 - k. Memory: 46 bytes per node of the component
 * where its rows take the binned form (6 bytes of indices, 8 of the x-values passed through
 * cache-sized bins of 16384 rows, and four vectors), plus 72 bytes per thread and bin; 44 bytes per
 * node in the gathered form otherwise (a 12-byte copy of its neighbour indices and four vectors).
 * 16 bytes less per node when both vector pointers are given. Besides, 4 bytes per graph node while
 * the copy is made, and at most 160 bytes per step (the coefficients and the small eigenproblem).
 * Each kept vector holds 8 bytes per node; a kept vector the heap refuses ends the keeping and
 * is no failure. velmor_spectral_extremes_peak_bytes computes the peak without the kept vectors.
 *
 * Bad arguments are rejected before anything is allocated or written to *out. *out is zeroed
 * as soon as the arguments are accepted.
 *
 * Cost of a long run: the estimates are looked at after every step or every fourth for the
 * first 1024 steps, then at intervals that keep their O(steps) cost below the steps' own, so
 * the work per step does not grow with the number of steps.
 *
 * Returns:
 *   VELMOR_OK                *out holds the result; vectors asked for are filled.
 *   VELMOR_ERR_INVALID       graph, options or out null; root >= node count, not a component
 *                            root or without an entry in the component table; tol NaN,
 *                            infinite or below VELMOR_TOL_FLOOR (0 and negative values
 *                            included); threads < 0 or above VELMOR_SPECTRAL_MAX_THREADS;
 *                            max_steps 0; wanted other than
 *                            VELMOR_WANT_LAMBDA2, VELMOR_WANT_LAMBDA_MIN or VELMOR_WANT_BOTH;
 *                            the two vector pointers equal and not null. Nothing is written.
 *   VELMOR_ERR_SINGLE_NODE   the component has one node (no lambda_2); *out holds root, n = 1
 *                            and lambda_min = 3 with bound 0.
 *   VELMOR_ERR_NOT_CONVERGED a bound still exceeds tol after max_steps steps, or after fewer
 *                            when more could not lower it: the Krylov space is exhausted, or
 *                            tol is below what rounding lets that value's bound reach
 *                            ((3 + |value|) x 6u/(1 - 6u), see VELMOR_TOL_FLOOR); *out and the
 *                            vectors hold the last values, with their true bounds.
 *   VELMOR_ERR_NOMEM         an allocation failed; nothing stays allocated.
 *   VELMOR_ERR_NEIGHBOR, VELMOR_ERR_INCONSISTENT
 *                            the graph record is damaged (as for velmor_component_csr);
 *                            INCONSISTENT also for a start vector that vanishes after
 *                            deflation, which happens with probability zero.
 */
VELMOR_SPECTRAL_API velmor_status velmor_spectral_extremes(const velmor_graph *graph, uint32_t root,
                                                           const velmor_extremes_options *options,
                                                           velmor_extremes *out);

/*
 * velmor_spectral_symmetric_extremes: lambda_2 and lambda_min of the component of root, as
 * velmor_spectral_extremes computes them, through the component's symmetries, with the block
 * each lies in and its multiplicity, into *out (a caller-owned record).
 *
 * The symmetries are the permutations of the coordinates and the sign changes of two of them
 * that keep the surface's equation modulo p (all 24 for a = b = c = 0; fewer for other
 * coefficients, and only permutations at p = 2) and map the component onto itself. They commute
 * with A, which therefore splits into one block per irreducible real representation of their
 * group: a smaller symmetric matrix over the orbits of nodes, each of whose eigenvalues is an
 * eigenvalue of A repeated the representation's dimension times, and which together give A's
 * whole spectrum (for the 24-element group, blocks of about n/24, n/24, n/12, n/8 and n/8
 * coordinates). Each block runs its own Lanczos iteration, as velmor_spectral_extremes does on
 * A, one block at a time: the trivial block first, then the others from the smallest. Every Ritz
 * value of a block bounds lambda_2 from below (lambda_min from above), and a block's run stops a
 * value as soon as it is shown below the largest top (above the smallest bottom) of the blocks
 * before it: by chance, from the steps its random start has taken and the gap (the
 * Kuczynski-Wozniakowski bound, wrong with a chance of at most 1e-9 at each look at the
 * estimates), or by convergence, its residual estimate within sqrt(tol) and eight estimates
 * clear. Such a value is reported with its estimate and a flag; the others are certified to tol
 * by their true residuals. lambda_2 and lambda_min are certified as on the full operator and
 * equal velmor_spectral_extremes's values within the bounds. The block each lies in rests, for
 * the values other blocks stopped by chance, on that bounded chance, and otherwise on what the
 * full operator's values rest on: that a run has not missed an eigenvalue beyond a Ritz value it
 * found. A component without symmetries (group order 1) takes velmor_spectral_extremes's path
 * and reports one block, with its values bit for bit.
 *
 * Multiplicities. After a block's run has certified its top (bottom) and that value lies within
 * the bounds of, or beyond, the best certified one of the blocks before, the block runs again,
 * kept orthogonal to the Ritz vectors found (its trivial eigenvector projected out as well), from
 * a start drawn from a seed of its own: a value certified to tol within the bounds of the best one
 * is a repeat, whose Ritz vector joins those the next run is kept orthogonal to; the repeats end
 * when a run shows its value more than 2 tol beyond the best one (by chance or by convergence, as
 * the blocks' values are stopped) or certifies it outside the bounds. k orthonormal Ritz vectors
 * with bounds r_i show k eigenvalues of the block within sqrt(sum r_i^2) of their values (Kahan's
 * theorem). lambda2_multiplicity is the sum over the blocks of the dimension times the number of
 * such vectors whose values lie within lambda2_bound plus that spread of lambda_2; blocks whose
 * top a run stopped below another block's count none (they rest on the bounded chance, or on
 * convergence, as above). The count is exact unless VELMOR_BLOCK_LAMBDA2_AT_LEAST is set in
 * blocks[lambda2_block].flags: a run reached max_steps, eight repeats were found in one block,
 * a block's value within the bounds was not looked at, a next value lies within the bounds too,
 * or lambda_2 was not asked for (options->wanted); then it is a lower bound. That the repeats have ended rests on what the values rest on: the bounded
 * chance of a stop by chance, or that a run has not missed an eigenvalue beyond a Ritz value it
 * found. The same for lambda_min. A component without symmetries counts its repeats by such
 * runs over its rows. A simple value costs one run more per block that may hold it, which
 * mostly takes about as many steps as the block's first run (the chance bound needs
 * log(1.648 sqrt(n) / 1e-9) / (2 sqrt(eps)) steps, eps the relative gap to the next value); the
 * block's steps and matvecs include these runs.
 *
 * options as for velmor_spectral_extremes, except that both vector pointers must be null:
 * the blocks' Ritz vectors live on the orbits, not on the nodes. basis_mib applies to each
 * block in turn.
 *
 * Memory: besides the graph, 15 bytes per orbit and four vectors of the largest block (for 24
 * symmetries, about 4 bytes per node), plus the kept basis; the blocks run one at a time. While a
 * block's repeats are looked for, two vectors more of that block and one per repeat found (for a
 * component without symmetries, vectors of its nodes beside velmor_spectral_extremes's). While
 * the orbits are listed, 2 bits more per (x, y) pair (p^2/4 bytes) and 8 bytes per orbit; while
 * they are numbered, 23 bytes more per orbit.
 *
 * Returns the statuses of velmor_spectral_extremes (VELMOR_ERR_INVALID also for a vector
 * pointer that is not null; VELMOR_ERR_NOT_CONVERGED when a block's run reached max_steps with a
 * value asked for neither certified nor stopped); on VELMOR_ERR_SINGLE_NODE out->extremes is as
 * there and block_count 0.
 */
VELMOR_SPECTRAL_API velmor_status velmor_spectral_symmetric_extremes(
    const velmor_graph *graph, uint32_t root, const velmor_extremes_options *options,
    velmor_symmetric_extremes *out);

/*
 * velmor_spectral_census_symmetric_extremes: velmor_spectral_symmetric_extremes for the component
 * at position `component` of a census's table (velmor/census.h), without the graph: the orbits'
 * representatives are found from the equation, row by row, and their component from the census,
 * which must have been made with VELMOR_CENSUS_KEEP_MEMBERSHIP. The operator over the
 * representatives is built from the moves themselves. This reaches moduli whose graph does not fit
 * in memory (p = 46337, 2.1e9 nodes, in about 5 bytes a node for the 24-element group). A
 * component without symmetries runs as one block over all its nodes (the trivial group), not
 * through the graph's rows.
 *
 * out->extremes.root is the component's first node (its index in velmor_build's order). The
 * census only is read; several calls may share it.
 *
 * Memory: 4 bytes per residue, 15 bytes per orbit and four vectors of the largest block; while
 * the orbits are listed, 2 bits more per (x, y) pair (p^2/4 bytes) and 8 bytes per orbit; while
 * they are numbered, 23 bytes more per orbit.
 *
 * Returns the statuses of velmor_spectral_symmetric_extremes; VELMOR_ERR_INVALID also when census
 * is null or keeps no membership, or component is not below its component_count; VELMOR_ERR_RANGE
 * for a component of 2^32 nodes or more.
 */
VELMOR_SPECTRAL_API velmor_status velmor_spectral_census_symmetric_extremes(
    const velmor_census *census, uint64_t component, const velmor_extremes_options *options,
    velmor_symmetric_extremes *out);

/* ---- Density of states -------------------------------------------------------------------- */

/*
 * velmor_spectral_density: the density of states of the component whose root node index is
 * root, by the kernel polynomial method.
 *
 * With x = lambda / info->scale, the moments are mu_k = tr T_k(A / scale) / n for
 * k = 0 .. options->moments - 1, estimated as the mean of r^T T_k(A / scale) r / n over
 * options->probes vectors r of random signs drawn from options->seed (mu_0 is exactly 1). The
 * density at a point lambda of the grid is
 *
 *   rho(lambda) = (g_0 mu_0 + 2 sum_k g_k mu_k T_k(x)) / (pi * sqrt(1 - x^2) * scale)
 *
 * with the Jackson coefficients g_k, and 0 outside (-scale, scale); it integrates to 1 over the
 * real line. The whole spectrum, the trivial 3 included, is counted.
 *
 * moments (null, or options->moments doubles) receives the undamped moments mu_k; density
 * (null, or grid_count doubles) receives rho at grid[0 .. grid_count - 1]; grid may be null
 * only when grid_count is 0. info may be null. All arrays are caller-owned.
 *
 * Cost: ceil(moments / 2) applications of A per probe; probes go through A in blocks of up to
 * 8, which gathers each neighbour row once for the whole block. O(moments) per grid point.
 * Memory: 12 bytes per node plus 16 bytes per node and probe of a block (at most 140 bytes per
 * node), plus 4 bytes per graph node while the neighbour copy is made.
 *
 * Returns:
 *   VELMOR_OK               the arrays asked for are filled.
 *   VELMOR_ERR_INVALID      graph or options null; a root as for velmor_spectral_extremes;
 *                           moments < 2; probes 0; threads < 0 or above
 *                           VELMOR_SPECTRAL_MAX_THREADS; reserved not 0; grid null
 *                           with grid_count > 0. Nothing is written.
 *   VELMOR_ERR_NOMEM        an allocation failed; nothing stays allocated.
 *   VELMOR_ERR_NEIGHBOR, VELMOR_ERR_INCONSISTENT
 *                           the graph record is damaged.
 */
VELMOR_SPECTRAL_API velmor_status velmor_spectral_density(const velmor_graph *graph, uint32_t root,
                                                          const velmor_density_options *options,
                                                          double *moments, const double *grid,
                                                          uint32_t grid_count, double *density,
                                                          velmor_density_info *info);

/* ---- Estimates and texts ------------------------------------------------------------------ */

/* The texts below are written as velmor_census_failure_text writes its own (velmor/census.h):
 * at most size bytes, truncated and always terminated when size > 0; the return value is the
 * length of the whole text, so a call with a null text and size 0 measures it. They are what
 * velmor/spectral.hpp, the Python package and the velmor tool say. */

/* velmor_spectral_extremes_peak_bytes: the heap velmor_spectral_extremes holds at its peak for a
 * component of n nodes in a graph of graph_nodes nodes on a team of `threads` threads (0, or
 * more than a team has, counts as the most a team has, 256), without its per-step coefficients
 * (at most 160 bytes a step) and without the kept vectors: the larger of the rows' two forms,
 * for either may be chosen (see velmor_spectral_extremes, Memory). */
VELMOR_SPECTRAL_API uint64_t velmor_spectral_extremes_peak_bytes(uint32_t n, uint32_t graph_nodes,
                                                                 uint32_t threads);

/* velmor_spectral_kept_vector_bytes: what one Lanczos vector kept by velmor_spectral_extremes
 * holds for a component of n nodes: a double a node, in whole cache lines. */
VELMOR_SPECTRAL_API uint64_t velmor_spectral_kept_vector_bytes(uint64_t n);

/* velmor_spectral_extremes_refusal: why velmor_spectral_extremes refuses these options, in the
 * words of its failure ("tol = 0 is invalid: it must be a finite positive number"); the empty
 * text (length 0) when it accepts them. A null options is refused. The checks run in the order
 * of velmor_extremes_options' fields, and the first that fails is said. */
VELMOR_SPECTRAL_API size_t velmor_spectral_extremes_refusal(const velmor_extremes_options *options,
                                                            char *text, size_t size);

/* velmor_spectral_density_refusal: the same for velmor_spectral_density's options. */
VELMOR_SPECTRAL_API size_t velmor_spectral_density_refusal(const velmor_density_options *options,
                                                           char *text, size_t size);

/* velmor_spectral_extremes_failure_text: what a failure of velmor_spectral_extremes(graph, root,
 * options, left) with this status means, without the function or the status name: a root that
 * names no component (velmor_census_root_text), the refused option, the single node, the bounds
 * that did not reach tol (from left, the record the call left; "raise max_steps or tol", or
 * "raise tol" when the call stopped before max_steps), or the peak that did not fit. options
 * and left may be null where the status needs neither. Only reads its arguments. */
VELMOR_SPECTRAL_API size_t velmor_spectral_extremes_failure_text(
    velmor_status status, const velmor_graph *graph, uint32_t root,
    const velmor_extremes_options *options, const velmor_extremes *left, char *text, size_t size);

/* velmor_spectral_density_failure_text: the same for velmor_spectral_density. */
VELMOR_SPECTRAL_API size_t velmor_spectral_density_failure_text(
    velmor_status status, const velmor_graph *graph, uint32_t root,
    const velmor_density_options *options, char *text, size_t size);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VELMOR_SPECTRAL_H */
