"""Zero-copy views, read-only memory, and the lifetime of graphs and CSR exports."""

import ctypes
import gc

import numpy as np
import pytest

import velmor
from velmor import _libvelmor


def _raw_array(address, count, ctype):
    """A numpy array straight over C memory, made without the package."""
    return np.ctypeslib.as_array((ctype * count).from_address(address))


def _owner_of(array):
    """The object that keeps an array's memory alive, found along its chain of bases."""
    base = array
    while isinstance(base, np.ndarray):
        base = base.base
    return base.owner


def test_node_and_component_views_are_the_library_arrays(c_api):
    g = velmor.build(0, 0, 0, 4, 41)
    graph_address = g._owner.address
    nodes_address = c_api.velmor_nodes(graph_address)
    components_address = c_api.velmor_components(graph_address)
    assert g.nodes.ctypes.data == nodes_address
    assert g.components.ctypes.data == components_address
    raw_nodes = _raw_array(nodes_address, 32 * g.node_count, ctypes.c_uint8)
    raw_components = _raw_array(components_address, 24 * g.component_count, ctypes.c_uint8)
    assert np.shares_memory(g.nodes, raw_nodes)
    assert np.shares_memory(g.components, raw_components)
    # Field views are views too.
    assert np.shares_memory(g.nodes["neighbor"], raw_nodes)
    assert g.nodes.nbytes == raw_nodes.nbytes and g.components.nbytes == raw_components.nbytes
    assert _owner_of(g.nodes["x"]) is _owner_of(g.components) is g._owner


def test_csr_arrays_are_the_export(c_api, monkeypatch):
    g = velmor.build(0, 0, 0, 4, 41)
    root = g.largest_component()
    matrix, node_ids = g.adjacency(root, return_node_ids=True)
    csr_address = _owner_of(matrix.data).address
    raw = c_api.read_csr(csr_address)
    values, col_idx, row_ptr, ids = raw["addresses"]
    n = raw["n"]
    assert matrix.shape == (n, n) and matrix.nnz == raw["nnz"] == 3 * n
    for array, address, count, ctype in (
        (matrix.data, values, 3 * n, ctypes.c_double),
        (matrix.indices, col_idx, 3 * n, ctypes.c_int32),
        (matrix.indptr, row_ptr, n + 1, ctypes.c_int32),
        (node_ids, ids, n, ctypes.c_uint32),
    ):
        assert array.ctypes.data == address
        assert np.shares_memory(array, _raw_array(address, count, ctype))
    assert matrix.indices.dtype == np.int32 and matrix.indptr.dtype == np.int32
    assert matrix.data.dtype == np.float64


def test_views_are_read_only():
    g = velmor.build(0, 0, 0, 4, 13)
    matrix, node_ids = g.adjacency(g.largest_component(), return_node_ids=True)
    for array in (g.nodes, g.components, g.nodes["x"], g.nodes["neighbor"], matrix.data,
                  matrix.indices, matrix.indptr, node_ids):
        assert not array.flags.writeable
        with pytest.raises(ValueError):
            array.flags.writeable = True
        with pytest.raises(ValueError):
            array[...] = 0


def _set_item(matrix):
    matrix[0, 0] = 1.0


def _scale(matrix):
    matrix *= 2


def _divide(matrix):
    matrix /= 2


# Every way to change the matrix in place (and what the message names), including scipy's
# in-place canonicalisation, which max() and astype() do first.
IN_PLACE_CHANGES = [
    (_set_item, "item assignment (matrix[i, j] = value)"),
    (lambda m: m.setdiag(2.0), "setdiag()"),
    (lambda m: m.eliminate_zeros(), "eliminate_zeros()"),
    (lambda m: m.resize((3, 3)), "resize()"),
    (_scale, "matrix *= value"),
    (_divide, "matrix /= value"),
    (lambda m: m.sum_duplicates(), "sum_duplicates()"),
    (lambda m: m.sort_indices(), "sort_indices()"),
    (lambda m: m.max(), "sum_duplicates()"),
    (lambda m: m.astype(np.float32), "sum_duplicates()"),
]


@pytest.mark.filterwarnings("ignore::scipy.sparse.SparseEfficiencyWarning")
@pytest.mark.parametrize("change, named", IN_PLACE_CHANGES, ids=[n for _, n in IN_PLACE_CHANGES])
def test_in_place_changes_are_refused(change, named):
    """Refused with a message that points to the owned form; the export stays as it was, and a
    copy changes freely."""
    g = velmor.build(0, 0, 0, 4, 13)
    matrix = g.adjacency(g.largest_component())
    before = matrix.toarray()
    with pytest.raises(ValueError) as caught:
        change(matrix)
    assert str(caught.value).startswith(f"{named} would rewrite the library's read-only export")
    assert "canonical=True" in str(caught.value)
    assert matrix.shape == before.shape and np.array_equal(matrix.toarray(), before)
    copy = matrix.copy()
    change(copy)
    assert np.array_equal(matrix.toarray(), before)


def test_matrix_products_are_new_matrices():
    g = velmor.build(0, 0, 0, 4, 13)
    matrix = g.adjacency(g.largest_component())
    square = matrix
    square *= matrix  # by a matrix, *= builds a new one
    assert square is not matrix
    assert np.array_equal(square.toarray(), matrix.toarray() @ matrix.toarray())


def _counting_release(monkeypatch, name):
    """Replace the library function name by a counting wrapper; returns the list of calls."""
    gc.collect()  # garbage of earlier tests must not count here
    calls = []
    real = getattr(_libvelmor.lib(), name)

    def counted(pointer):
        calls.append(ctypes.cast(pointer, ctypes.c_void_p).value)
        real(pointer)

    monkeypatch.setattr(_libvelmor.lib(), name, counted)
    return calls


def test_views_keep_the_graph_alive_and_it_is_freed_once(monkeypatch):
    calls = _counting_release(monkeypatch, "velmor_free")
    g = velmor.build(0, 0, 0, 4, 37)
    address = g._owner.address
    expected_nodes = g.nodes.copy()
    expected_components = g.components[["root", "size"]].copy()
    nodes, components = g.nodes, g.components
    neighbor = g.nodes["neighbor"][5:9]
    del g
    gc.collect()
    assert calls == []
    # Allocate and discard more graphs: freed memory would soon be reused and read back wrong.
    for p in (31, 37, 41):
        velmor.build(1, 1, 1, 1, p)
    gc.collect()
    assert np.array_equal(nodes, expected_nodes)
    assert np.array_equal(components[["root", "size"]], expected_components)
    assert np.array_equal(neighbor, expected_nodes["neighbor"][5:9])
    del nodes, components
    gc.collect()
    assert address not in calls
    del neighbor
    gc.collect()
    assert calls.count(address) == 1


def test_matrix_outlives_graph_and_export_is_freed_once(monkeypatch):
    graph_calls = _counting_release(monkeypatch, "velmor_free")
    csr_calls = _counting_release(monkeypatch, "velmor_csr_free")
    g = velmor.build(0, 0, 0, 4, 37)
    root = g.largest_component()
    matrix, node_ids = g.adjacency(root, return_node_ids=True)
    expected = matrix.toarray()
    expected_ids = node_ids.copy()
    csr_address = _owner_of(matrix.data).address
    graph_address = g._owner.address
    del g
    gc.collect()
    assert graph_calls == [graph_address]  # the export does not need the graph
    assert np.array_equal(matrix.toarray(), expected)
    assert np.array_equal(node_ids, expected_ids)
    rows = matrix @ np.ones(matrix.shape[0])
    assert np.allclose(rows, 3.0)
    indices = matrix.indices
    del matrix
    gc.collect()
    assert csr_calls == []  # node_ids and indices still use it
    del node_ids
    gc.collect()
    assert csr_calls == []
    assert indices.max() < expected.shape[0]
    del indices
    gc.collect()
    assert csr_calls == [csr_address]


def test_canonical_matrix_owns_its_memory(monkeypatch):
    csr_calls = _counting_release(monkeypatch, "velmor_csr_free")
    g = velmor.build(0, 0, 0, 0, 2)
    matrix, node_ids = g.adjacency(1, canonical=True, return_node_ids=True)
    gc.collect()
    assert len(csr_calls) == 1  # copied, so the export is gone at once
    for array in (matrix.data, matrix.indices, matrix.indptr, node_ids):
        assert array.flags.writeable  # copies; the export's views are read-only


def test_graphs_on_threads():
    """Builds, exports and releases on several threads at once (ctypes drops the GIL)."""
    from concurrent.futures import ThreadPoolExecutor

    def work(p):
        g = velmor.build(0, 0, 0, 4, p)
        m = g.adjacency(g.largest_component(), canonical=True)
        return p, g.node_count, int(m.sum())

    primes = [53, 59, 61, 67, 71, 73]
    with ThreadPoolExecutor(4) as pool:
        threaded = list(pool.map(work, primes))
    assert threaded == [work(p) for p in primes]
