"""Component adjacency matrices against the C export and against the neighbour slots."""

import numpy as np
import pytest
import scipy.sparse
import scipy.sparse.csgraph

import velmor
from conftest import SURFACES


def test_worked_example_p2():
    g = velmor.build(0, 0, 0, 0, 2)
    matrix, node_ids = g.adjacency(1, return_node_ids=True)
    assert isinstance(matrix, scipy.sparse.csr_matrix)
    assert matrix.shape == (4, 4)
    assert node_ids.tolist() == [1, 2, 3, 4]
    assert matrix.indices.tolist() == [3, 0, 0, 1, 3, 1, 2, 2, 3, 0, 1, 2]
    assert matrix.indptr.tolist() == [0, 3, 6, 9, 12]
    assert matrix.data.tolist() == [1.0] * 12
    single, ids = g.adjacency(0, return_node_ids=True)
    assert (single.indices.tolist(), single.indptr.tolist(), ids.tolist()) == ([0, 0, 0],
                                                                              [0, 3], [0])
    assert single.toarray().tolist() == [[3.0]]


def _matrix_from_slots(g, root):
    """The adjacency matrix assembled from the nodes' neighbour slots, one entry per slot."""
    members = np.flatnonzero(g.nodes["root"] == root)
    local = {int(j): k for k, j in enumerate(members)}
    rows, cols = [], []
    for k, j in enumerate(members):
        for image in g.nodes["neighbor"][j]:
            rows.append(k)
            cols.append(local[int(image)])
    n = len(members)
    dense = np.zeros((n, n))
    np.add.at(dense, (rows, cols), 1.0)
    return members, cols, dense


@pytest.mark.parametrize("surface", SURFACES)
def test_every_component_matches_the_slots_and_the_c_export(c_api, surface):
    g = velmor.build(*surface)
    for root in g.components["root"]:
        matrix, node_ids = g.adjacency(root, return_node_ids=True)
        members, cols, dense = _matrix_from_slots(g, root)
        assert node_ids.tolist() == members.tolist() and node_ids[0] == root
        assert matrix.indices.tolist() == cols  # move order, duplicates kept
        assert matrix.indptr.tolist() == list(range(0, 3 * len(members) + 1, 3))
        assert np.array_equal(matrix.toarray(), dense)
        assert np.array_equal(dense, dense.T)

        status, address = c_api.export(g._owner.address, int(root))
        assert status == 0
        try:
            raw = c_api.read_csr(address)
        finally:
            c_api.velmor_csr_free(address)
        assert raw["root"] == root and raw["n"] == matrix.shape[0] and raw["padding"] == 0
        assert matrix.data.tolist() == raw["values"]
        assert matrix.indices.tolist() == raw["col_idx"]
        assert matrix.indptr.tolist() == raw["row_ptr"]
        assert node_ids.tolist() == raw["node_ids"]


def test_canonical_sums_duplicates_and_sorts():
    g = velmor.build(0, 0, 0, 4, 31)
    for root in g.components["root"]:
        raw = g.adjacency(root)
        canonical, node_ids = g.adjacency(root, canonical=True, return_node_ids=True)
        assert canonical.has_canonical_format and canonical.has_sorted_indices
        assert np.array_equal(canonical.toarray(), raw.toarray())
        assert np.array_equal(node_ids, g.node_ids(root))
        for row in range(canonical.shape[0]):
            cols = canonical.indices[canonical.indptr[row]:canonical.indptr[row + 1]]
            assert np.all(np.diff(cols) > 0)
        assert np.allclose(canonical.sum(axis=1), 3.0)
    # Some node is fixed by a move: the raw export repeats a diagonal that canonical merges.
    fixed = [r for r in g.components["root"]
             if (g.nodes["neighbor"][g.node_ids(r)] == g.node_ids(r)[:, None]).sum(axis=1).max()
             >= 2]
    assert fixed
    root = fixed[0]
    assert g.adjacency(root, canonical=True).nnz < g.adjacency(root).nnz


def test_read_only_matrix_works_with_scipy():
    """Operations that build new matrices work on the zero-copy export, duplicates included."""
    import scipy.sparse.linalg

    g = velmor.build(0, 0, 0, 4, 47)
    matrix = g.adjacency(g.largest_component())
    assert isinstance(matrix, scipy.sparse.csr_matrix)
    n = matrix.shape[0]
    v = np.random.default_rng(1).standard_normal(n)
    dense = matrix.toarray()
    shifted = (matrix + 4 * scipy.sparse.identity(n)).tocsc()
    cases = [
        (matrix @ v, dense @ v),
        ((matrix @ matrix).toarray(), dense @ dense),
        ((matrix + matrix).toarray(), 2 * dense),
        (matrix.multiply(matrix).toarray(), dense * dense),
        (matrix.T.toarray(), dense),
        (matrix[3:9].toarray(), dense[3:9]),
        (matrix.tocsc().toarray(), dense),
        (matrix.tocoo().toarray(), dense),
        (matrix.diagonal(), np.diag(dense)),
        (np.asarray(matrix.sum(axis=0)).ravel(), np.full(n, 3.0)),
        (scipy.sparse.linalg.spsolve(shifted, v), np.linalg.solve(dense + 4 * np.eye(n), v)),
    ]
    for got, expected in cases:
        assert np.allclose(got, expected)
    labels = scipy.sparse.csgraph.connected_components(matrix)[1]
    assert np.array_equal(labels, np.zeros(n))
