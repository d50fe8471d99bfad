"""Peak memory of a build, from the sizes the library allocates with.

The constants are those of the library's header include/velmor/memory.hpp, where the C++ code
that sizes the build's tables reads them; tests/test_memory_estimate.py checks that both agree.
"""

import operator

__all__ = ["peak_build_bytes", "csr_export_peak_bytes", "sweep_peak_bytes"]

NODE_BYTES = 32  # one velmor_node
RESIDUE_TABLE_BYTES = 20  # five 4-byte tables of one entry per residue or row
PIECE_BYTES = 8  # the union-find over the rows' pieces, per piece
PIECES_PER_RESIDUE_MAX = 64  # pieces allowed for per unit of p
X_MOVE_BLOCK_SHARE = 64  # a block's tables hold a sixty-fourth of the node count ...
X_MOVE_BLOCK_MAX_ENTRIES = 524288  # ... at most 2^19 entries
X_MOVE_BYTES_PER_ENTRY = 12  # a pair-table and a scratch entry
PENDING_EDGE_BYTES = 12
HEAP_OVERHEAD_BYTES = 65536
RANK_BLOCK_BYTES = 64  # the export's membership bitmap: a cache line per block ...
RANK_BLOCK_BITS = 448  # ... of a 64-bit rank header and 448 member bits

# libvelmor_spectral's λ₂ and λ_min (velmor/spectral_memory.hpp): the rows in the gathered form
# (12 bytes a row) or the binned form (6 bytes a row and an 8-byte bin value, bins of 16384 rows
# with 72 bytes per thread and bin), a 4-byte map over the graph while they are copied, then the
# rows and four 8-byte vectors; besides, at most 160 bytes per Lanczos step, of which there are
# at most 100000 by default.
MAX_TEAM_THREADS = 256
MEMBER_MAP_BYTES = 4
GATHERED_ROW_BYTES = 12
BINNED_ROW_BYTES = 6
BINNED_COPY_ROW_BYTES = 4
BIN_VALUE_BYTES = 8
BIN_ROWS = 16384
BIN_THREAD_BYTES = 64 + 2 * 4
LANCZOS_VECTOR_BYTES = 4 * 8
GRAPH_RECORD_BYTES = 48  # velmor_graph
COMPONENT_BYTES = 24  # velmor_component
LANCZOS_STEP_BYTES = 160
LANCZOS_MAX_STEPS = 100000

_UINT32_MAX = 2**32 - 1


def max_solutions(p):
    """The most solutions a surface modulo p can have: p² + 7p."""
    return p * p + 7 * p


def x_move_block_entries(p, node_count):
    """Entries of each of the x-move pass's two block tables for a graph of node_count nodes."""
    capped = min(node_count // X_MOVE_BLOCK_SHARE, X_MOVE_BLOCK_MAX_ENTRIES)
    return max(capped, 2 * p)


def peak_build_bytes(p):
    """An estimate of a build's peak heap, the same as the C++ API's velmor::build_peak_bytes:
    the node array for the most solutions a surface can have (32 bytes each, p² + 7p of them),
    the tables per residue and per piece, the x-move pass's block tables (at most 6 MiB) and the
    heap's own overhead. 0 for p <= 0; p must be an integer."""
    p = operator.index(p)
    if p <= 0:
        return 0
    nodes = max_solutions(p)
    entries = x_move_block_entries(p, min(nodes, _UINT32_MAX))
    row_part_max = 2 * ((entries - 1) // p)
    return (
        NODE_BYTES * nodes
        + RESIDUE_TABLE_BYTES * p
        + PIECE_BYTES * PIECES_PER_RESIDUE_MAX * p
        + X_MOVE_BYTES_PER_ENTRY * (entries + 1)
        + PENDING_EDGE_BYTES * 2 * row_part_max
        + HEAP_OVERHEAD_BYTES
    )


def csr_export_peak_bytes(n, node_count):
    """The heap velmor_component_csr takes at its peak, the same as the C++ API's
    velmor::csr_export_peak_bytes: the CSR record and its four arrays for a component of n
    nodes, the membership bitmap over the graph's node_count nodes and the heap's overhead."""
    n, node_count = operator.index(n), operator.index(node_count)
    record_and_arrays = 48 + 3 * n * (8 + 4) + (n + 1) * 4 + n * 4
    blocks = (node_count + RANK_BLOCK_BITS - 1) // RANK_BLOCK_BITS + 1
    bitmap = blocks * RANK_BLOCK_BYTES + (RANK_BLOCK_BYTES - 1)
    return record_and_arrays + bitmap + HEAP_OVERHEAD_BYTES


def extremes_peak_bytes(n, graph_nodes, threads=0):
    """The heap velmor_spectral_extremes holds at its peak for a component of n nodes in a
    graph of graph_nodes on a team of threads threads (0, or more than a team has, counts as
    the most), without the per-step coefficients: the larger of the two forms of the rows, as
    the C++ API's velmor::spectral::extremes_peak_bytes."""
    team = MAX_TEAM_THREADS if threads == 0 or threads > MAX_TEAM_THREADS else threads
    bins = -(-n // BIN_ROWS)
    gathered = max(GATHERED_ROW_BYTES * n + MEMBER_MAP_BYTES * graph_nodes,
                   (GATHERED_ROW_BYTES + LANCZOS_VECTOR_BYTES) * n)
    binned = max((BINNED_ROW_BYTES + BINNED_COPY_ROW_BYTES) * n
                 + MEMBER_MAP_BYTES * graph_nodes + 4 * team * bins,
                 (BINNED_ROW_BYTES + BIN_VALUE_BYTES + LANCZOS_VECTOR_BYTES) * n
                 + BIN_THREAD_BYTES * team * bins)
    return max(gathered, binned)


def sweep_peak_bytes(p, spectrum=False):
    """The peak a sweep admits a surface of modulus p by: the build's, or with the spectrum of
    the largest component the largest graph of p (every node its own component) beside the
    iteration over a component of all its nodes, as ``velmor sweep`` counts it."""
    build = peak_build_bytes(p)
    if not spectrum or p <= 0:
        return build
    nodes = max_solutions(p)
    graph = GRAPH_RECORD_BYTES + (NODE_BYTES + COMPONENT_BYTES) * nodes
    iteration = (extremes_peak_bytes(nodes, nodes, 1) + LANCZOS_STEP_BYTES * LANCZOS_MAX_STEPS
                 + HEAP_OVERHEAD_BYTES)
    return max(build, graph + iteration)
