"""networkx export: edges per move pair, self-loops per fixing move, degrees vs the matrix."""

import networkx as nx
import numpy as np
import pytest

import velmor
from conftest import SURFACES


def test_worked_example_p2():
    g = velmor.build(0, 0, 0, 0, 2)
    G = g.to_networkx()
    assert isinstance(G, nx.MultiGraph)
    assert sorted(G.nodes) == [0, 1, 2, 3, 4]
    assert G.nodes[4] == {"x": 1, "y": 1, "z": 1}
    # Node 0 is fixed by all three moves; nodes 1-3 by two each, and each meets node 4 once.
    assert sorted((u, v, k) for u, v, k in G.edges(keys=True)) == [
        (0, 0, 0), (0, 0, 1), (0, 0, 2),
        (1, 1, 1), (1, 1, 2), (1, 4, 0),
        (2, 2, 0), (2, 2, 2), (2, 4, 1),
        (3, 3, 0), (3, 3, 1), (3, 4, 2),
    ]
    assert G.edges[1, 4, 0]["move"] == "x"
    assert dict(G.degree) == {0: 6, 1: 5, 2: 5, 3: 5, 4: 3}
    assert G.graph["p"] == 2


@pytest.mark.parametrize("surface", SURFACES[2:])
def test_components_match_the_matrix(surface):
    g = velmor.build(*surface)
    whole = g.to_networkx()
    assert whole.number_of_nodes() == g.node_count
    assert nx.number_connected_components(whole) == g.component_count
    for root in g.components["root"]:
        G = g.to_networkx(root)
        matrix, node_ids = g.adjacency(root, return_node_ids=True)
        assert list(G.nodes) == node_ids.tolist()
        diagonal = matrix.diagonal()
        degrees = np.array([G.degree(int(v)) for v in node_ids])
        # networkx counts a self-loop twice: degree = row sum (3) + diagonal entry.
        assert np.array_equal(degrees, np.asarray(matrix.sum(axis=1)).ravel() + diagonal)
        assert np.array_equal(
            np.array([nx.number_of_selfloops(G.subgraph([int(v)])) for v in node_ids]), diagonal
        )
        # networkx's own matrix counts a self-loop once and sums parallel edges.
        derived = nx.to_scipy_sparse_array(G, nodelist=node_ids.tolist(), dtype=np.float64)
        assert np.array_equal(derived.toarray(), g.adjacency(root, canonical=True).toarray())
        for v in node_ids[:5]:
            x, y, z = (int(c) for c in g.nodes[["x", "y", "z"]][v].item())
            assert G.nodes[int(v)] == {"x": x, "y": y, "z": z}
        assert G.number_of_edges() == (3 * len(node_ids) + int(diagonal.sum())) // 2
