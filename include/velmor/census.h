/*
 * libvelmor_census: the components of the Vieta graph of a surface, without the graph.
 *
 * For a prime p and coefficients a, b, c, d the surface
 *
 *     x^2 + y^2 + z^2 = x*y*z + a*x + b*y + c*z + d   (mod p)
 *
 * has about p^2 solutions, the nodes of the graph that velmor_build (velmor.h) builds at 32
 * bytes a node. The census finds the same connected components in memory that grows like p:
 *
 *   - Fixing x, the y- and z-moves act on the conic of row x. Their composition is a rotation
 *     of that conic, so the orbits of the two moves in a row (its "pieces") are cosets of a
 *     cyclic group, named by discrete logarithms: the piece of any node follows from its
 *     coordinates, with no table of nodes.
 *   - A union-find over pieces joins them along x-moves, which link pieces of different rows.
 *
 * Two modes:
 *
 *   VELMOR_CENSUS_EXHAUSTIVE  every node's x-move is followed once: time linear in p^2.
 *   VELMOR_CENSUS_CERTIFIED   x-moves of sampled nodes (every node of a small piece; one of a
 *                             larger one, and a second for those left outside the dominant
 *                             set) join the pieces; then every set except the largest is
 *                             proved closed by following the x-moves of all of its nodes, or,
 *                             on a degenerate surface whose moves keep a quadratic character
 *                             such as chi(z + 2), through that character at the cost of its
 *                             pieces. Moves are involutions, so when every set but one has
 *                             no edge leaving it, neither has the last: all of them are
 *                             components and the result is exact, not probable. Almost linear
 *                             in p when one component holds nearly every node; a large second
 *                             component costs its size unless a character tells it apart (the
 *                             record says which).
 *
 * Both give exactly velmor_build's component table wherever velmor_build runs: the same
 * count, the same order (by first node), the same first nodes and sizes.
 *
 * Unlike libvelmor the census may start threads: `threads` = 1 keeps all work on the caller's
 * thread, 0 uses one thread per CPU the process may run on (its affinity mask, within its control
 * groups' CPU quota, as velmor_spectral_available_cpus counts them), n > 1 up to n, at most
 * VELMOR_CENSUS_MAX_THREADS. Every thread ends before the call returns; the result does not
 * depend on the thread count.
 *
 * Read this header top to bottom: limits, records, then the functions.
 * Link with -lvelmor_census (pkg-config velmor-census, CMake velmor::census).
 */
#ifndef VELMOR_CENSUS_H
#define VELMOR_CENSUS_H

#include <stddef.h>
#include <stdint.h>

#include "velmor/velmor.h"

#if defined(VELMOR_BUILDING_CENSUS) && (defined(__GNUC__) || defined(__clang__))
#define VELMOR_CENSUS_API __attribute__((visibility("default")))
#else
#define VELMOR_CENSUS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Limits and modes --------------------------------------------------------------------- */

/* The largest modulus the census accepts: the largest prime below 2^24, so that every product
 * of two residues fits 48 bits. Status codes are those of velmor.h. */
#define VELMOR_CENSUS_MAX_MODULUS 16777213

/* The most threads a census may be asked for (velmor_census_options.threads); it runs at most
 * 256 whatever is asked. */
#define VELMOR_CENSUS_MAX_THREADS 1024

/* velmor_census_options.mode: how to find the components. */
#define VELMOR_CENSUS_CERTIFIED 1u  /* sampled links, then a proof of closure (the default) */
#define VELMOR_CENSUS_EXHAUSTIVE 2u /* every node's x-move */

/* velmor_census.method: how the answer was obtained. */
#define VELMOR_CENSUS_METHOD_EXHAUSTIVE 1u /* every node's x-move was followed */
#define VELMOR_CENSUS_METHOD_CERTIFIED                   \
    2u /* sampled links; every component but the largest \
          proved closed node by node, each holding less  \
          than 1 % of the nodes */
#define VELMOR_CENSUS_METHOD_CERTIFIED_LARGE         \
    3u /* as CERTIFIED, but at least one component   \
          besides the largest holds 1 % of the nodes \
          or more, and its proof followed the x-move \
          of every one of its nodes: exhaustive for  \
          that component (closure_nodes says how many) */
#define VELMOR_CENSUS_METHOD_CERTIFIED_CHARACTER       \
    4u /* as CERTIFIED, but at least one component     \
          besides the largest holds 1 % of the nodes   \
          or more, and each such one was proved closed \
          through a quadratic character that every     \
          move keeps (the degenerate surfaces, e.g.    \
          a = b = 0, d = 4 ± 2c: chi(z ± 2)), at the   \
          cost of its pieces, not of its nodes */

/* velmor_census_options.flags */
#define VELMOR_CENSUS_KEEP_MEMBERSHIP 1u /* keep what velmor_census_component_of needs */

/* velmor_census_progress.phase */
#define VELMOR_CENSUS_PHASE_ROWS 0u    /* the logarithm tables and the rows' conics */
#define VELMOR_CENSUS_PHASE_LINKS 1u   /* following x-moves (exhaustive) or sampled ones */
#define VELMOR_CENSUS_PHASE_CLOSURE 2u /* proving the sets besides the largest closed */
#define VELMOR_CENSUS_PHASE_LISTING 3u /* first nodes and the table */
#define VELMOR_CENSUS_PHASE_DONE 4u    /* the call is about to return */

/* ---- Records ------------------------------------------------------------------------------ */

/* What a running census has done so far, for a progress display: hand a record in through the
 * options and read it from another thread while the call runs. Each field is written on its
 * own with a relaxed atomic store (the call zeroes the record first and sets phase to
 * VELMOR_CENSUS_PHASE_DONE last); read each with an atomic load. 24 bytes. */
typedef struct velmor_census_progress {
    uint32_t phase;    /* one of VELMOR_CENSUS_PHASE_* */
    uint32_t reserved; /* 0 */
    uint64_t done;     /* work of the phase done so far: rows, or nodes whose x-move was followed */
    uint64_t total;    /* the phase's total in the same unit, when known; 0 otherwise */
} velmor_census_progress;

/* What velmor_census_run is asked for. Fill it with velmor_census_defaults and change what
 * differs. 32 bytes. */
typedef struct velmor_census_options {
    uint32_t mode;   /* VELMOR_CENSUS_CERTIFIED (default) or VELMOR_CENSUS_EXHAUSTIVE */
    int32_t threads; /* 0 = every CPU the process may run on, 1 = the caller's thread only
                        (default), n > 1 = up to n threads; at most VELMOR_CENSUS_MAX_THREADS */
    uint64_t seed;   /* seeds the certified mode's samples (default 1); the result is the same
                        for every seed, only the work done differs */
    velmor_census_progress *progress; /* null, or a caller-owned record kept up to date */
    uint32_t flags;                   /* 0 (default) or VELMOR_CENSUS_KEEP_MEMBERSHIP */
    uint32_t reserved;                /* must be 0 */
} velmor_census_options;

/* One component. 32 bytes. */
typedef struct velmor_census_component {
    uint64_t first;    /* index of the component's first node in velmor_build's order: the
                          smallest index of its nodes, the root velmor_build gives it */
    uint64_t size;     /* number of nodes, at least 1 */
    uint32_t x, y, z;  /* the first node */
    uint32_t reserved; /* 0 */
} velmor_census_component;

/* The membership kept for velmor_census_component_of; opaque. */
typedef struct velmor_census_membership velmor_census_membership;

/* The result of velmor_census_run. 104 bytes. Owns its component table and, when asked for,
 * its membership; release it with velmor_census_free. */
typedef struct velmor_census {
    int32_t a, b, c, d;                  /* the coefficients as passed (not reduced) */
    int32_t p;                           /* the modulus */
    uint32_t method;                     /* one of VELMOR_CENSUS_METHOD_* */
    uint64_t node_count;                 /* number of nodes (solutions) */
    uint64_t component_count;            /* number of components, at least 1 */
    velmor_census_component *components; /* component_count entries, by increasing first node:
                                            the order of velmor_build's component table */
    uint64_t pieces;                     /* pieces: orbits of the y- and z-moves within the rows */
    uint64_t links_followed;             /* x-moves followed, in every phase */
    uint64_t closure_nodes; /* nodes of the components besides the largest proved closed,
                               by their x-moves or through a kept character */
    double seconds;         /* wall time of the call */
    uint64_t peak_bytes;    /* heap the call held at its peak */
    uint32_t threads;       /* threads that ran the call, the caller's included */
    uint32_t reserved;      /* 0 */
    velmor_census_membership *membership; /* null unless VELMOR_CENSUS_KEEP_MEMBERSHIP */
} velmor_census;

/* A component table summed up, as velmor sweep prints a surface: filled by
 * velmor_census_summarize from the sizes of a table in its order. 560 bytes. */
typedef struct velmor_census_summary {
    uint64_t node_count;      /* the sum of the sizes */
    uint64_t component_count; /* the number of sizes */
    uint64_t largest;         /* the largest size (0 for no components) */
    uint64_t largest_index;   /* the position of the first component of that size */
    uint64_t second;          /* the second-largest size, equal sizes counted apart (0 when
                                 there is one component) */
    uint64_t large;           /* components holding at least 1 % of the nodes:
                                 100 * size >= node_count */
    uint64_t histogram[64];   /* histogram[k]: components whose size lies in [2^k, 2^(k+1) - 1] */
} velmor_census_summary;

#ifdef __cplusplus
#define VELMOR_CENSUS_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define VELMOR_CENSUS_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

VELMOR_CENSUS_STATIC_ASSERT(sizeof(velmor_census_progress) == 24, "progress is 24 bytes");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_progress, phase) == 0, "phase at 0");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_progress, done) == 8, "done at 8");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_progress, total) == 16, "total at 16");

VELMOR_CENSUS_STATIC_ASSERT(sizeof(velmor_census_options) == 32, "options are 32 bytes");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_options, mode) == 0, "mode at 0");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_options, threads) == 4, "threads at 4");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_options, seed) == 8, "seed at 8");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_options, progress) == 16, "progress at 16");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_options, flags) == 24, "flags at 24");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_options, reserved) == 28, "reserved at 28");

VELMOR_CENSUS_STATIC_ASSERT(sizeof(velmor_census_component) == 32, "a component is 32 bytes");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_component, first) == 0, "first at 0");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_component, size) == 8, "size at 8");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_component, x) == 16, "x at 16");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_component, y) == 20, "y at 20");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_component, z) == 24, "z at 24");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_component, reserved) == 28, "reserved at 28");

VELMOR_CENSUS_STATIC_ASSERT(sizeof(velmor_census) == 104, "velmor_census is 104 bytes");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census, a) == 0, "a at 0");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census, p) == 16, "p at 16");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census, method) == 20, "method at 20");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census, node_count) == 24, "node_count at 24");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census, component_count) == 32,
                            "component_count at 32");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census, components) == 40, "components at 40");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census, pieces) == 48, "pieces at 48");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census, links_followed) == 56, "links at 56");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census, closure_nodes) == 64, "closure at 64");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census, seconds) == 72, "seconds at 72");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census, peak_bytes) == 80, "peak_bytes at 80");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census, threads) == 88, "threads at 88");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census, reserved) == 92, "reserved at 92");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census, membership) == 96, "membership at 96");

VELMOR_CENSUS_STATIC_ASSERT(sizeof(velmor_census_summary) == 560, "a summary is 560 bytes");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_summary, node_count) == 0, "nodes at 0");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_summary, component_count) == 8,
                            "component_count at 8");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_summary, largest) == 16, "largest at 16");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_summary, largest_index) == 24,
                            "largest_index at 24");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_summary, second) == 32, "second at 32");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_summary, large) == 40, "large at 40");
VELMOR_CENSUS_STATIC_ASSERT(offsetof(velmor_census_summary, histogram) == 48, "histogram at 48");

/* ---- Functions ---------------------------------------------------------------------------- */

/* velmor_census_defaults: fills *options with the defaults (certified, one thread, seed 1, no
 * progress record, no membership). A null options does nothing. */
VELMOR_CENSUS_API void velmor_census_defaults(velmor_census_options *options);

/*
 * velmor_census_run: the components of x^2 + y^2 + z^2 = x*y*z + a*x + b*y + c*z + d (mod p).
 *
 * a, b, c, d may be any 32-bit values; they are reduced into [0, p) as velmor_build reduces
 * them, and the record keeps them as passed. p must be a prime from 2 to
 * VELMOR_CENSUS_MAX_MODULUS. options may be null for the defaults.
 *
 * When out is not null, *out is set to null before anything else; after a failure it is null
 * and nothing stays allocated.
 *
 * Returns:
 *   VELMOR_OK               *out holds the census; the caller owns it (velmor_census_free).
 *   VELMOR_ERR_INVALID      out is null (nothing written); p <= 1; or the options are not
 *                           valid: mode not one of the two modes, threads < 0 or above
 *                           VELMOR_CENSUS_MAX_THREADS, flags with a bit other than
 *                           VELMOR_CENSUS_KEEP_MEMBERSHIP, reserved not 0.
 *   VELMOR_ERR_RANGE        p > VELMOR_CENSUS_MAX_MODULUS.
 *   VELMOR_ERR_NOT_PRIME    p is not prime.
 *   VELMOR_ERR_NOMEM        an allocation failed.
 *   VELMOR_ERR_INCONSISTENT an internal guard: the sizes found do not add up to the node
 *                           count's closed form.
 *   Checks run in the order listed: out, p <= 1, options, range, primality.
 *
 * Cost: the tables take about 20 bytes per unit of p, the union-find 4 bytes per coset of the
 * rows' rotations (a few dozen per unit of p) and, while the sets are counted, 8 more. The
 * exhaustive mode follows p^2 x-moves; the certified one a few per piece plus every node of
 * the components other than the largest.
 */
VELMOR_CENSUS_API velmor_status velmor_census_run(int32_t a, int32_t b, int32_t c, int32_t d,
                                                  int32_t p, const velmor_census_options *options,
                                                  velmor_census **out);

/* velmor_census_options_text: why velmor_census_run refuses these options with
 * VELMOR_ERR_INVALID, the first reason found, e.g. "threads = 2000 is out of range: threads must
 * be from 0 (every core) to 1024"; the empty text (length 0) when they are valid. A null options
 * stands for the defaults, which are valid. Written as velmor_census_failure_text writes its
 * text: at most size bytes, truncated and always terminated when size > 0; the return value is
 * the length of the whole text. */
VELMOR_CENSUS_API size_t velmor_census_options_text(const velmor_census_options *options,
                                                    char *text, size_t size);

/* velmor_census_free: releases a census, its table and its membership. Null does nothing. */
VELMOR_CENSUS_API void velmor_census_free(velmor_census *census);

/*
 * velmor_census_component_of: the component of the solution (x, y, z), as its position in the
 * census's table, in constant time. Only reads the census: several threads may ask at once.
 *
 * Returns:
 *   VELMOR_OK           *component holds the position (0 <= *component < component_count).
 *   VELMOR_ERR_INVALID  census or component is null; the census was made without
 *                       VELMOR_CENSUS_KEEP_MEMBERSHIP; or (x, y, z) is not a solution of the
 *                       surface with every coordinate in [0, p). *component is untouched.
 */
VELMOR_CENSUS_API velmor_status velmor_census_component_of(const velmor_census *census, uint32_t x,
                                                           uint32_t y, uint32_t z,
                                                           uint64_t *component);

/*
 * velmor_census_summarize: sums up a component table from its sizes, given in the table's
 * order (a census's or velmor_build's): counts, the largest and second-largest size, the
 * components with at least 1 % of the nodes and the histogram by powers of two.
 *
 * Returns:
 *   VELMOR_OK           *out holds the summary.
 *   VELMOR_ERR_INVALID  out is null, or sizes is null while count is not 0, or a size is 0, or
 *                       the sizes add up past 2^64 - 1 (no table of a surface comes near);
 *                       *out is untouched.
 */
VELMOR_CENSUS_API velmor_status velmor_census_summarize(const uint64_t *sizes, uint64_t count,
                                                        velmor_census_summary *out);

/*
 * velmor_census_summarize_graph: velmor_census_summarize of the component table of a graph
 * velmor_build made. largest_index is the position in its table of "the largest component", as
 * every tool and wrapper names it: the first of the largest size, the one of the smallest root.
 * Only reads the graph.
 *
 * Returns:
 *   VELMOR_OK           *out holds the summary.
 *   VELMOR_ERR_INVALID  graph or out is null, or the graph's table holds a size of 0.
 */
VELMOR_CENSUS_API velmor_status velmor_census_summarize_graph(const velmor_graph *graph,
                                                              velmor_census_summary *out);

/*
 * velmor_census_peak_bytes: a bound on the heap velmor_census_run takes at its peak for the
 * modulus p (peak_bytes of its result), from p alone, for deciding before the call whether it
 * fits: the tables' 148 bytes per unit of p, the union-find's slots and the proof's 8 bytes a
 * slot, or the component table's 32 bytes a component, bounded through the divisors of p - 1
 * and p + 1 (a row's rotation has as many cosets as its order divides into p -/+ 1; a row's
 * pieces pair its cosets with their mirrors). With VELMOR_CENSUS_KEEP_MEMBERSHIP the same bound covers the membership kept after
 * the call. 0 when p is not a modulus the census accepts.
 */
VELMOR_CENSUS_API uint64_t velmor_census_peak_bytes(int32_t p);

/*
 * velmor_census_faster_from: the smallest modulus from which a certified census took less time
 * than velmor_build on the same surface in the benchmarks (bench/README.md, about 7): the
 * sweeps take censuses from there on where they need no graph. An estimate measured on the
 * development machine; both take microseconds below it.
 */
VELMOR_CENSUS_API int32_t velmor_census_faster_from(void);

/*
 * velmor_census_failure_text: what a failure of velmor_census_run with this status means for
 * the modulus p, e.g. "p = 9 is not prime", without the function or the status name: the text
 * that the C++ and Python wrappers report. Writes at most size bytes, the text truncated and
 * always terminated when size > 0, and returns the length of the whole text.
 */
VELMOR_CENSUS_API size_t velmor_census_failure_text(velmor_status status, int32_t p, char *text,
                                                    size_t size);

/* velmor_census_crowding_text kinds: what a count asks to run at once. */
#define VELMOR_CROWDING_THREADS                                                      \
    0u /* threads of a census or of a libvelmor_spectral call, which run at most 256 \
          whatever is asked */
#define VELMOR_CROWDING_BUILDS 1u   /* builds a sweep runs at once */
#define VELMOR_CROWDING_CENSUSES 2u /* censuses a sweep runs at once */

/* velmor_census_crowding_text: what every tool and wrapper says when asked to run more at once
 * than the CPUs the process may run on (velmor_spectral_available_cpus, read afresh): allowed,
 * but slower. The text follows the caller's name for the count ("--threads 64 ", "threads = 64
 * "): "is more than the 5 CPUs this process may run on: 64 threads run and wait for one another,
 * which slows the call", or with VELMOR_CROWDING_BUILDS "... : 64 builds run at once and take
 * turns on them" (VELMOR_CROWDING_CENSUSES: "64 censuses run at once ..."). `asked` is what runs at
 * once as the caller counts it (a sweep's jobs, at most its surfaces); the empty text (length 0)
 * when it is no more than the CPUs. An unknown kind is VELMOR_CROWDING_THREADS. Written as
 * velmor_census_options_text writes. */
VELMOR_CENSUS_API size_t velmor_census_crowding_text(uint32_t asked, uint32_t kind, char *text,
                                                     size_t size);

/* ---- libvelmor's texts and estimates ----------------------------------------------------- */

/* libvelmor keeps exactly its eight exports and no message text. What its wrappers (velmor.hpp,
 * the Python package, the velmor tool) say about its calls, and the peaks they plan with, are
 * kept here, once, for all of them. The texts are written as velmor_census_failure_text writes
 * its own: at most size bytes, truncated and always terminated when size > 0; the return value
 * is the length of the whole text, so a call with a null text and size 0 measures it. */

/* The largest modulus velmor_build accepts (velmor.h: 2 * p^2 must fit 32 bits, and the largest
 * such prime is this one). */
#define VELMOR_BUILD_MAX_MODULUS 46337

/* velmor_census_status_name: the name of a status code as velmor.h or velmor/spectral.h spells
 * it ("VELMOR_ERR_NOT_PRIME"): every status that libvelmor, libvelmor_spectral, libvelmor_distance and
 * libvelmor_census return. "unknown velmor_status" for any other value. A static string; never
 * null. */
VELMOR_CENSUS_API const char *velmor_census_status_name(velmor_status status);

/* velmor_census_build_failure_text: what a failure of velmor_build with this status means for
 * its arguments, without the function or the status name: "p = 9 is not prime", "out of
 * memory: the build for p = 46337 needs about 64.0 GiB at its peak" (the estimate of
 * velmor_census_build_peak_bytes). VELMOR_OK gives "VELMOR_OK is not a failure", a value that
 * is no velmor_status "-9 is not a velmor_status"; velmor_census_export_failure_text and
 * velmor_census_failure_text say the same of those. */
VELMOR_CENSUS_API size_t velmor_census_build_failure_text(velmor_status status, int32_t a,
                                                          int32_t b, int32_t c, int32_t d,
                                                          int32_t p, char *text, size_t size);

/* velmor_census_root_text: why root names no component of graph, "root 3 is not a component
 * root: node 3 belongs to the component with root 1" or "root 9 is not a node: the graph has 5
 * nodes"; the empty text (length 0) when root is a component's root node index. A null graph
 * gives "the graph handle is empty". Only reads the graph. */
VELMOR_CENSUS_API size_t velmor_census_root_text(const velmor_graph *graph, uint32_t root,
                                                 char *text, size_t size);

/* velmor_census_export_failure_text: what a failure of velmor_component_csr(graph, root) with
 * this status means, without the function or the status name: the root's text above for
 * VELMOR_ERR_INVALID, and for VELMOR_ERR_NOMEM the component's size and the export's peak
 * (velmor_census_export_peak_bytes). Only reads the graph. */
VELMOR_CENSUS_API size_t velmor_census_export_failure_text(velmor_status status,
                                                           const velmor_graph *graph, uint32_t root,
                                                           char *text, size_t size);

/* velmor_census_equation_text styles. */
#define VELMOR_EQUATION_PLAIN                                        \
    0u /* ASCII, every coefficient with its sign, as the tools print \
          a surface: "x^2 + y^2 + z^2 = xyz + 1x - 2y + 0z + 4 (mod 7)" */
#define VELMOR_EQUATION_TITLE                                        \
    1u /* UTF-8, as a plot's title: the terms whose coefficient is 0 \
          left out, a unit coefficient unwritten, a minus sign:      \
          "x\u00b2 + y\u00b2 + z\u00b2 = xyz + x \u2212 2y + 4 (mod 7)" */

/* velmor_census_equation_text: the surface x^2 + y^2 + z^2 = xyz + ax + by + cz + d (mod p) as
 * text in one of the styles above (an unknown style is VELMOR_EQUATION_PLAIN). */
VELMOR_CENSUS_API size_t velmor_census_equation_text(int32_t a, int32_t b, int32_t c, int32_t d,
                                                     int32_t p, uint32_t style, char *text,
                                                     size_t size);

/* velmor_census_bytes_text: a byte count as the texts above write it, in the largest binary
 * unit that keeps it at least 1 once rounded to a tenth: "176.9 GiB", "512 bytes", "1 byte",
 * "1.0 MiB" for 1048575. */
VELMOR_CENSUS_API size_t velmor_census_bytes_text(uint64_t bytes, char *text, size_t size);

/* velmor_census_max_node_count: the most solutions a surface modulo p can have, p^2 + 7p for an
 * odd prime (a row x holds p +- 1 nodes except at most six rows, which hold at most 2p), and
 * the same bound for any p >= 2; 0 for p <= 0. */
VELMOR_CENSUS_API uint64_t velmor_census_max_node_count(int32_t p);

/* velmor_census_build_peak_bytes: an estimate from above of the heap velmor_build takes at its
 * peak for the modulus p, while the x-moves are resolved, for deciding how many builds fit in
 * memory at once: the node array for velmor_census_max_node_count(p) solutions (32 bytes each),
 * the tables per residue and per piece, the x-move pass's block tables (at most 6 MiB) and the
 * heap's own overhead. 0 for p <= 0; UINT64_MAX where the sum passes 2^64 - 1 (p above about
 * 7.6e8, far beyond any build), so that the estimate never decreases as p grows. */
VELMOR_CENSUS_API uint64_t velmor_census_build_peak_bytes(int32_t p);

/* velmor_census_csr_bytes: the heap a velmor_csr record of a component of n nodes holds: the
 * record and its four arrays. */
VELMOR_CENSUS_API uint64_t velmor_census_csr_bytes(uint32_t n);

/* velmor_census_export_peak_bytes: the heap velmor_component_csr takes at its peak for a
 * component of n nodes in a graph of node_count nodes: the record and its arrays, the
 * membership bitmap over the graph's nodes and the heap's own overhead. */
VELMOR_CENSUS_API uint64_t velmor_census_export_peak_bytes(uint32_t n, uint32_t node_count);

/* ---- A sweep's surfaces ------------------------------------------------------------------- */

/* A sweep (velmor sweep, velmor.sweep in Python) takes every surface of a family: primes and,
 * for each coefficient, a set of values (or every residue modulo p), its surfaces in the order
 * of p, then a, b, c, d, each ascending. What it computes for each: */
#define VELMOR_SWEEP_FASTEST                                                                \
    0u                         /* its census from velmor_census_faster_from() on, its graph \
                                  below (the default) */
#define VELMOR_SWEEP_CENSUS 1u /* every surface's census */
#define VELMOR_SWEEP_GRAPH 2u  /* every surface's graph */
#define VELMOR_SWEEP_SPECTRUM                                       \
    3u /* every surface's graph, and lambda_2 and lambda_min of its \
          largest component on one thread, keeping no basis */

/* The share of the available memory, in percent, that a sweep's surfaces may hold together at
 * their estimated peaks unless the caller sets a limit (velmor_census_sweep_budget). The tool
 * builds in processes of its own, each of which holds nothing but its build, whose peak the
 * estimate bounds from above: it plans with all of the memory. The Python package builds in
 * the caller's own process, beside the interpreter and the caller's objects: it leaves them a
 * fifth. */
#define VELMOR_SWEEP_SHARE_OWN_PROCESSES 100u
#define VELMOR_SWEEP_SHARE_CALLERS_PROCESS 80u

/* velmor_census_sweep_takes_census: 1 when a sweep of this kind takes the census of a surface
 * of modulus p rather than building its graph, 0 otherwise (and for an unknown kind). */
VELMOR_CENSUS_API int velmor_census_sweep_takes_census(int32_t p, uint32_t kind);

/* velmor_census_sweep_peak_bytes: the peak a sweep of this kind admits a surface of modulus p
 * by: the census's bound (velmor_census_peak_bytes) where it takes the census, the build's
 * (velmor_census_build_peak_bytes) otherwise, and with VELMOR_SWEEP_SPECTRUM the larger of the
 * build's and the largest graph of p (every node its own component) beside the iteration over
 * a component of all its nodes with the default max_steps and the search for repeats of its
 * values (velmor_spectral_symmetric_extremes). 0 for an unknown kind, and where
 * the census or the build has no estimate (p outside its range). */
VELMOR_CENSUS_API uint64_t velmor_census_sweep_peak_bytes(int32_t p, uint32_t kind);

/* velmor_census_sweep_budget: share_percent % (at most 100) of the memory available to the
 * process as libvelmor_spectral counts it (velmor_spectral_available_memory: MemAvailable,
 * within the room its control groups' limits leave), read afresh at each call: the bytes a
 * sweep's surfaces may hold at once by default. Pass one of VELMOR_SWEEP_SHARE_*. */
VELMOR_CENSUS_API uint64_t velmor_census_sweep_budget(uint32_t share_percent);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VELMOR_CENSUS_H */
