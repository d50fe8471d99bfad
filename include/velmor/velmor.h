/*
 * libvelmor: the Vieta graph of a cubic surface over the integers modulo p.
 *
 * For a prime p and integer coefficients a, b, c, d the library builds the graph whose nodes
 * are the solutions (x, y, z), each coordinate in [0, p), of
 *
 *     x^2 + y^2 + z^2 = x*y*z + a*x + b*y + c*z + d   (mod p).
 *
 * Holding two coordinates fixed, the third satisfies a monic quadratic; replacing it by the
 * quadratic's other root (a Vieta move) links a node to its x-, y- and z-neighbour. The library
 * labels the connected components and exports the adjacency matrix of any component in
 * compressed sparse row (CSR) form.
 *
 * Read this header top to bottom: version, status codes, records, then the eight functions.
 *
 * Memory: every block the library hands out is released only through velmor_free or
 * velmor_csr_free; do not mix allocators. The library has no global state and starts no
 * threads. Different graphs may be built, read and released on different threads at the same
 * time; one graph may be read (accessors, velmor_component_csr) by several threads at once, but
 * velmor_free on a graph must not overlap any other call on that graph.
 */
#ifndef VELMOR_VELMOR_H
#define VELMOR_VELMOR_H

#include <stddef.h>
#include <stdint.h>

/* ---- Version ------------------------------------------------------------------------------ */

/* The one source of the version: the build reads these lines for the shared library's VERSION
 * and SOVERSION (the major number), the CMake package and the pkg-config file. */
#define VELMOR_VERSION_MAJOR 1
#define VELMOR_VERSION_MINOR 0
#define VELMOR_VERSION_PATCH 0
#define VELMOR_VERSION_NUMBER \
    (VELMOR_VERSION_MAJOR * 10000 + VELMOR_VERSION_MINOR * 100 + VELMOR_VERSION_PATCH)

/* ---- Symbol visibility -------------------------------------------------------------------- */

#if defined(VELMOR_BUILDING_LIBRARY) && (defined(__GNUC__) || defined(__clang__))
#define VELMOR_API __attribute__((visibility("default")))
#else
#define VELMOR_API
#endif

#ifdef __cplusplus
#define VELMOR_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define VELMOR_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- Status codes ------------------------------------------------------------------------- */

/* Every fallible function returns one of these. 0 is success, every failure is negative. The
 * values are part of the interface and never change; a code this implementation never returns
 * says so, and stays defined so that callers' switches over the codes keep compiling. */
typedef int32_t velmor_status;

#define VELMOR_OK 0
/* A null out-pointer or graph, a modulus <= 1, or a component root that cannot be exported. */
#define VELMOR_ERR_INVALID (-1)
/* Appending a node would exceed the node array's capacity (a guard; a prime cannot cause it). */
#define VELMOR_ERR_CAPACITY (-2)
/* A heap allocation failed. */
#define VELMOR_ERR_NOMEM (-3)
/* A move's image is not among the nodes, or a stored neighbour index is out of range or
 * outside the component. */
#define VELMOR_ERR_NEIGHBOR (-4)
/* The modulus exceeds 65535, or twice its square exceeds 4294967295 (so p >= 46341). */
#define VELMOR_ERR_RANGE (-5)
/* The modulus is not prime. */
#define VELMOR_ERR_NOT_PRIME (-6)
/* A third node would share an (x, y), (x, z) or (y, z) pair with two others. Never returned by
 * this implementation. */
#define VELMOR_ERR_FIBER (-7)
/* The component bookkeeping disagrees with the node array (a guard). */
#define VELMOR_ERR_INCONSISTENT (-8)

/* ---- Records ------------------------------------------------------------------------------ */

/* A node index; VELMOR_NONE means "no node". */
#define VELMOR_NONE 0xFFFFFFFFu

/* One solution (x, y, z) of the surface. 32 bytes; the node array is a packed array of these. */
typedef struct velmor_node {
    uint16_t x;           /* first coordinate, 0 <= x < p */
    uint16_t y;           /* second coordinate, 0 <= y < p */
    uint16_t z;           /* third coordinate, 0 <= z < p */
    uint16_t spare;       /* always 0 */
    uint32_t root;        /* index of the root of this node's component: its smallest node index */
    uint32_t neighbor[3]; /* images under the x-, y- and z-move, in that order; a slot holds the
                             node's own index when that move fixes the node */
    uint64_t reserved;    /* always 0 */
} velmor_node;

/* One entry of a graph's component table. 24 bytes. */
typedef struct velmor_component {
    const velmor_node *root_node; /* address of the root's record inside the graph's node array */
    uint32_t root;                /* index of the root node; names the component in
                                     velmor_component_csr */
    uint32_t size;                /* number of nodes in the component, at least 1 */
    uint64_t reserved;            /* always 0 */
} velmor_component;

/* A built graph, as returned by velmor_build. 48 bytes. Owns its node array and its component
 * table; read it through the accessors or directly. */
typedef struct velmor_graph {
    int32_t a;                /* coefficient of x, exactly as passed (not reduced) */
    int32_t b;                /* coefficient of y, as passed */
    int32_t c;                /* coefficient of z, as passed */
    int32_t d;                /* constant term, as passed */
    int32_t p;                /* the modulus, a prime from 2 to 46337 */
    uint32_t node_count;      /* number of nodes (solutions), at least 1 */
    uint32_t component_count; /* number of connected components, at least 1 */
    /* 4 bytes of alignment padding at offset 28; contents undefined */
    velmor_node *nodes;           /* node_count nodes, sorted by (x, y) */
    velmor_component *components; /* component_count entries, by increasing root */
} velmor_graph;

/* The adjacency matrix of one component in compressed sparse row form. 48 bytes. Owns its four
 * arrays and does not refer to the graph it was made from. */
typedef struct velmor_csr {
    uint32_t n;         /* rows and columns: the number of nodes in the component */
    uint32_t nnz;       /* stored entries: always 3 * n */
    uint32_t root;      /* the component's root node index, as requested */
    uint32_t padding_;  /* alignment before the pointers; always 0 */
    double *values;     /* nnz values, every one 1.0 */
    int32_t *col_idx;   /* nnz local column indices, three per row in move order (x, y, z);
                           a move that fixes the node gives a diagonal entry, never merged */
    int32_t *row_ptr;   /* n + 1 offsets: row l is entries row_ptr[l] .. row_ptr[l + 1] - 1,
                           row_ptr[l] = 3 * l, row_ptr[n] = nnz */
    uint32_t *node_ids; /* n global node indices, ascending: local l is graph node node_ids[l];
                           node_ids[0] is the root */
} velmor_csr;

VELMOR_STATIC_ASSERT(sizeof(velmor_node) == 32, "velmor_node is 32 bytes");
VELMOR_STATIC_ASSERT(offsetof(velmor_node, x) == 0, "velmor_node.x at 0");
VELMOR_STATIC_ASSERT(offsetof(velmor_node, y) == 2, "velmor_node.y at 2");
VELMOR_STATIC_ASSERT(offsetof(velmor_node, z) == 4, "velmor_node.z at 4");
VELMOR_STATIC_ASSERT(offsetof(velmor_node, spare) == 6, "velmor_node.spare at 6");
VELMOR_STATIC_ASSERT(offsetof(velmor_node, root) == 8, "velmor_node.root at 8");
VELMOR_STATIC_ASSERT(offsetof(velmor_node, neighbor) == 12, "velmor_node.neighbor at 12");
VELMOR_STATIC_ASSERT(offsetof(velmor_node, reserved) == 24, "velmor_node.reserved at 24");

VELMOR_STATIC_ASSERT(sizeof(velmor_component) == 24, "velmor_component is 24 bytes");
VELMOR_STATIC_ASSERT(offsetof(velmor_component, root_node) == 0, "root_node at 0");
VELMOR_STATIC_ASSERT(offsetof(velmor_component, root) == 8, "velmor_component.root at 8");
VELMOR_STATIC_ASSERT(offsetof(velmor_component, size) == 12, "velmor_component.size at 12");
VELMOR_STATIC_ASSERT(offsetof(velmor_component, reserved) == 16, "reserved at 16");

VELMOR_STATIC_ASSERT(sizeof(velmor_graph) == 48, "velmor_graph is 48 bytes");
VELMOR_STATIC_ASSERT(offsetof(velmor_graph, a) == 0, "velmor_graph.a at 0");
VELMOR_STATIC_ASSERT(offsetof(velmor_graph, b) == 4, "velmor_graph.b at 4");
VELMOR_STATIC_ASSERT(offsetof(velmor_graph, c) == 8, "velmor_graph.c at 8");
VELMOR_STATIC_ASSERT(offsetof(velmor_graph, d) == 12, "velmor_graph.d at 12");
VELMOR_STATIC_ASSERT(offsetof(velmor_graph, p) == 16, "velmor_graph.p at 16");
VELMOR_STATIC_ASSERT(offsetof(velmor_graph, node_count) == 20, "node_count at 20");
VELMOR_STATIC_ASSERT(offsetof(velmor_graph, component_count) == 24, "component_count at 24");
VELMOR_STATIC_ASSERT(offsetof(velmor_graph, nodes) == 32, "velmor_graph.nodes at 32");
VELMOR_STATIC_ASSERT(offsetof(velmor_graph, components) == 40, "velmor_graph.components at 40");

VELMOR_STATIC_ASSERT(sizeof(velmor_csr) == 48, "velmor_csr is 48 bytes");
VELMOR_STATIC_ASSERT(offsetof(velmor_csr, n) == 0, "velmor_csr.n at 0");
VELMOR_STATIC_ASSERT(offsetof(velmor_csr, nnz) == 4, "velmor_csr.nnz at 4");
VELMOR_STATIC_ASSERT(offsetof(velmor_csr, root) == 8, "velmor_csr.root at 8");
VELMOR_STATIC_ASSERT(offsetof(velmor_csr, padding_) == 12, "velmor_csr padding at 12");
VELMOR_STATIC_ASSERT(offsetof(velmor_csr, values) == 16, "velmor_csr.values at 16");
VELMOR_STATIC_ASSERT(offsetof(velmor_csr, col_idx) == 24, "velmor_csr.col_idx at 24");
VELMOR_STATIC_ASSERT(offsetof(velmor_csr, row_ptr) == 32, "velmor_csr.row_ptr at 32");
VELMOR_STATIC_ASSERT(offsetof(velmor_csr, node_ids) == 40, "velmor_csr.node_ids at 40");

/* ---- Building and releasing a graph ------------------------------------------------------- */

/*
 * velmor_build: builds the graph of x^2 + y^2 + z^2 = x*y*z + a*x + b*y + c*z + d (mod p).
 *
 * a, b, c, d may be any 32-bit values; they are reduced into [0, p) for the computation, and
 * the graph record keeps them exactly as passed. p must be a prime from 2 to 46337.
 *
 * Nodes come in a fixed order: by (x, y) lexicographically; for a pair with two solutions the
 * one with z = (m + s) / 2 comes first, where m = x*y + c and s is the smaller square root of
 * the discriminant. At p = 2, where 2 has no inverse and (m + s) / 2 means nothing, the two
 * solutions of a pair are z = 0 and z = 1, in ascending z. Each component's root is its
 * smallest node index, and the component table lists components by increasing root.
 *
 * When out is not null, *out is set to null before anything else, so it is null after every
 * failure, and nothing stays allocated after a failure.
 *
 * Returns:
 *   VELMOR_OK               *out holds the new graph; the caller owns it (release: velmor_free).
 *   VELMOR_ERR_INVALID      out is null (nothing written), or p <= 1.
 *   VELMOR_ERR_RANGE        p > 65535, or 2 * p^2 > 4294967295 (every p >= 46341).
 *   VELMOR_ERR_NOT_PRIME    p is not prime.
 *   VELMOR_ERR_NOMEM        an allocation failed; for large p this is the practical limit.
 *   VELMOR_ERR_CAPACITY, VELMOR_ERR_NEIGHBOR, VELMOR_ERR_INCONSISTENT
 *                           internal consistency guards that a prime modulus cannot trigger.
 *   Checks run in the order listed: out, p <= 1, range, primality, then the build itself.
 *
 * Cost: time linear in p^2 (a pass over the p^2 pairs (x, y) for the rows, another for the
 * x-moves, one over the nodes for the roots and one for the table): about 15 million nodes a
 * second on one core in the benchmarks (bench/README.md). Peak heap about 32 * p^2 bytes: the
 * node array at its exact size (32 bytes per node; p^2 + O(p) nodes, at most p^2 + 7p), and
 * beside it at most 6 MiB of x-move tables and a few hundred bytes per unit of p;
 * velmor::build_peak_bytes in velmor/memory.hpp gives the bound. The graph keeps 32 bytes per
 * node, 24 per component and its 48-byte record.
 */
VELMOR_API velmor_status velmor_build(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p,
                                      velmor_graph **out);

/*
 * velmor_free: releases a graph: its component table, its node array and the record. Every
 * pointer obtained from the graph becomes invalid. A null graph does nothing. CSR records made
 * from the graph stay valid.
 */
VELMOR_API void velmor_free(velmor_graph *graph);

/* ---- Reading a graph ---------------------------------------------------------------------- */

/* Number of nodes of the graph, or 0 when graph is null. Never fails. */
VELMOR_API uint32_t velmor_node_count(const velmor_graph *graph);

/* The node array (velmor_node_count elements), owned by the graph and valid until velmor_free;
 * null when graph is null. Never fails. */
VELMOR_API const velmor_node *velmor_nodes(const velmor_graph *graph);

/* Number of connected components, or 0 when graph is null. Never fails. */
VELMOR_API uint32_t velmor_component_count(const velmor_graph *graph);

/* The component table (velmor_component_count entries, by increasing root), owned by the graph
 * and valid until velmor_free; null when graph is null. Never fails. */
VELMOR_API const velmor_component *velmor_components(const velmor_graph *graph);

/* ---- Exporting a component ---------------------------------------------------------------- */

/*
 * velmor_component_csr: exports the adjacency matrix of the component whose root node index is
 * root as a new CSR record (see velmor_csr). Local row and column l stands for graph node
 * node_ids[l]; nodes are numbered by increasing global index. Every row has three entries of
 * value 1.0, the images under the x-, y- and z-move in that order; the matrix is symmetric.
 *
 * Only reads the graph: several threads may export from one graph at once.
 * When out is not null, *out is set to null before anything else.
 *
 * Returns:
 *   VELMOR_OK               *out holds the new record; the caller owns it (velmor_csr_free).
 *                           It stays valid after the graph is released.
 *   VELMOR_ERR_INVALID      out or graph is null; root >= node count or not a component root;
 *                           the graph has no component table or no entry for root; or the
 *                           component is empty or has more than 715827882 nodes.
 *   VELMOR_ERR_NOMEM        an allocation failed.
 *   VELMOR_ERR_NEIGHBOR     a neighbour slot is VELMOR_NONE, out of range or outside the
 *                           component (only a damaged graph record can cause this).
 *   VELMOR_ERR_INCONSISTENT the number of nodes carrying root differs from the table's size
 *                           (only a damaged graph record can cause this).
 *   After every failure nothing stays allocated and *out (when out is not null) is null.
 *
 * Cost: time linear in the graph's node count (one pass collects the members) plus constant
 * work per row. Peak heap: the result, 44 bytes per row plus 52 bytes (the record and the last
 * row offset), and a membership bitmap of 1.14 bits per graph node, released before the call
 * returns; velmor::csr_export_peak_bytes in velmor/memory.hpp gives the sum.
 */
VELMOR_API velmor_status velmor_component_csr(const velmor_graph *graph, uint32_t root,
                                              velmor_csr **out);

/* velmor_csr_free: releases a CSR record and its four arrays. A null record does nothing. */
VELMOR_API void velmor_csr_free(velmor_csr *csr);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VELMOR_VELMOR_H */
