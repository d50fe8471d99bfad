"""Distances, paths and diameter bounds without the graph, against networkx over the built
graph and against Graph.distances."""

import random

import networkx as nx
import numpy as np
import pytest

import velmor

SURFACES = [(0, 0, 0, 0, 7), (0, 0, 0, 0, 31), (1, 2, 3, 4, 29), (-5, 7, 2**31 - 1, 9, 53),
            (0, 0, 0, 4, 101)]


def _histogram(lengths):
    counts = np.bincount(np.fromiter(lengths.values(), dtype=np.int64))
    return counts.astype(np.uint64)


@pytest.mark.parametrize("surface", SURFACES)
def test_distances_equal_networkx_and_the_built_graph(surface):
    g = velmor.build(*surface)
    G = g.to_networkx()
    rng = random.Random(sum(surface))
    starts = [int(g.components[k]["root"]) for k in range(min(len(g.components), 3))]
    starts += [rng.randrange(g.node_count) for _ in range(3)]
    for index in starts:
        node = tuple(int(g.nodes[index][k]) for k in "xyz")
        lengths = nx.single_source_shortest_path_length(G, index)
        r = velmor.distances(*surface, node, threads=2)
        np.testing.assert_array_equal(r.histogram, _histogram(lengths))
        assert r.component_size == len(lengths)
        assert r.node == node
        # The farthest node is the first, in the build's order, at the largest distance.
        first_far = min(v for v, k in lengths.items() if k == r.eccentricity)
        assert r.farthest == tuple(int(g.nodes[first_far][k]) for k in "xyz")
        over_graph = g.distances(node)
        np.testing.assert_array_equal(over_graph.histogram, r.histogram)
        assert over_graph._replace(histogram=None, seconds=0, peak_bytes=0, threads=0) == \
            r._replace(histogram=None, seconds=0, peak_bytes=0, threads=0)
        assert g.distances(index).histogram.tolist() == r.histogram.tolist()


@pytest.mark.parametrize("surface", SURFACES[1:])
def test_paths_are_shortest_and_follow_the_moves(surface):
    g = velmor.build(*surface)
    G = g.to_networkx()
    a, b, c, d, p = surface
    rng = random.Random(p)
    for _ in range(5):
        s, t = rng.randrange(g.node_count), rng.randrange(g.node_count)
        source = tuple(int(g.nodes[s][k]) for k in "xyz")
        target = tuple(int(g.nodes[t][k]) for k in "xyz")
        if not nx.has_path(G, s, t):
            with pytest.raises(velmor.VelmorError, match="components of sizes") as caught:
                velmor.path(*surface, source, target)
            assert isinstance(caught.value, velmor.NoPathError)
            continue
        found = velmor.path(*surface, source, target, threads=2)
        assert found.length == nx.shortest_path_length(G, s, t)
        assert found.nodes[0] == source and found.nodes[-1] == target
        for (x, y, z), (x2, y2, z2), move in zip(found.nodes, found.nodes[1:], found.moves):
            image = {"x": ((y * z - x + a) % p, y, z), "y": (x, (x * z - y + b) % p, z),
                     "z": (x, y, (x * y - z + c) % p)}[move]
            assert image == (x2, y2, z2)


def test_diameter_bounds_hold_the_diameter():
    g = velmor.build(0, 0, 0, 0, 31)
    root = g.largest_component()
    G = g.to_networkx(root)
    true_diameter = nx.diameter(nx.Graph(G))
    node = tuple(int(g.nodes[root][k]) for k in "xyz")
    loose = velmor.diameter(0, 0, 0, 0, 31, node, searches=1)
    assert loose.lower <= true_diameter <= loose.upper and loose.searches == 1
    exact = velmor.diameter(0, 0, 0, 0, 31, node, searches=10**6)
    assert exact.exact and exact.lower == true_diameter


@pytest.mark.parametrize("call, words", [
    (lambda: velmor.distances(0, 0, 0, 0, 7, (1, 2, 3)), "is not a solution"),
    (lambda: velmor.distances(0, 0, 0, 0, 7, (7, 0, 0)), "not below p = 7"),
    (lambda: velmor.distances(0, 0, 0, 0, 9, (0, 0, 0)), "not prime"),
    (lambda: velmor.path(0, 0, 0, 0, 5, (0, 0, 0), (0, 1, 3)), "sizes 1 and 40"),
    (lambda: velmor.diameter(0, 0, 0, 0, 16777259, (0, 0, 0)), "largest modulus"),
])
def test_refusals_name_what_is_wrong(call, words):
    with pytest.raises(velmor.VelmorError, match=words):
        call()
