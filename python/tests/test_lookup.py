"""find, find_many and component_of against a linear search over the node records."""

import numpy as np
import pytest

import velmor
from conftest import SURFACES, all_triples


def _linear_search(g, triples):
    index = {(int(n["x"]), int(n["y"]), int(n["z"])): i for i, n in enumerate(g.nodes)}
    return np.array([index.get(tuple(int(v) for v in t), -1) for t in triples], dtype=np.int64)


@pytest.mark.parametrize("surface", SURFACES[:6])
def test_find_many_over_every_triple(surface):
    g = velmor.build(*surface)
    triples = all_triples(g.p)
    found = g.find_many(triples)
    assert found.dtype == np.int64 and found.shape == (len(triples),)
    assert np.array_equal(found, _linear_search(g, triples))
    assert np.count_nonzero(found >= 0) == g.node_count


def test_find_and_component_of_on_a_larger_graph():
    g = velmor.build(0, 0, 0, 4, 101)
    rng = np.random.default_rng(7)
    nodes = g.nodes
    picked = rng.choice(g.node_count, 300, replace=False)
    for i in picked:
        x, y, z = (int(v) for v in nodes[["x", "y", "z"]][i].item())
        assert g.find(x, y, z) == i
        assert g.component_of(x, y, z) == nodes["root"][i]
    random = rng.integers(0, g.p, size=(2000, 3))
    assert np.array_equal(g.find_many(random), _linear_search(g, random))


def test_pairs_with_two_solutions_are_told_apart():
    g = velmor.build(0, 0, 0, 4, 31)
    keys = g.nodes[["x", "y"]]
    doubled = [i for i in range(1, g.node_count) if keys[i] == keys[i - 1]]
    assert doubled, "this surface has (x, y) pairs with two solutions"
    for i in doubled:
        for j in (i - 1, i):
            x, y, z = (int(v) for v in g.nodes[["x", "y", "z"]][j].item())
            assert g.find(x, y, z) == j


@pytest.mark.parametrize(
    "triple", [(-1, 0, 0), (0, -1, 0), (0, 0, 31), (31, 0, 0), (2**40, 0, 0), (0, 0, -(2**63))]
)
def test_out_of_range_coordinates_are_not_nodes(triple):
    g = velmor.build(0, 0, 0, 0, 31)  # (0, 0, 0) is a node
    assert g.find(*triple) is None
    found = g.find_many(np.array([triple, (0, 0, 0)], dtype=np.int64))
    assert found.tolist() == [-1, 0]
    with pytest.raises(KeyError, match=r"is not a solution"):
        g.component_of(*triple)


def test_find_many_shapes_and_types():
    g = velmor.build(0, 0, 0, 0, 2)
    grid = all_triples(2).reshape(2, 4, 3)
    found = g.find_many(grid)
    assert found.shape == (2, 4)
    assert sorted(found[found >= 0].tolist()) == [0, 1, 2, 3, 4]
    assert g.find_many(np.array([[1, 1, 1]], dtype=np.uint8)).tolist() == [4]
    # No triples, in any shape: an empty result of the shape the triples leave.
    for empty, shape in (([], (0,)), (np.empty((0, 3)), (0,)), (np.empty((2, 0, 3), int), (2, 0))):
        found = g.find_many(empty)
        assert found.shape == shape and found.dtype == np.int64
    with pytest.raises(TypeError):
        g.find_many([[0.5, 0, 0]])
    with pytest.raises(ValueError):
        g.find_many([0, 0])
    with pytest.raises(TypeError):
        g.find(0.0, 0, 0)
