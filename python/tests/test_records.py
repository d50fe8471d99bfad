"""The graph's fields and record views against the C API and a brute-force model."""

import re

import numpy as np
import pytest

import velmor
from conftest import (
    HEADER,
    SURFACES,
    brute_force_components,
    brute_force_moves,
    brute_force_solutions,
)


def test_worked_example_p2():
    g = velmor.build(0, 0, 0, 0, 2)
    assert (g.node_count, g.component_count) == (5, 2)
    triples = [tuple(int(v) for v in n[["x", "y", "z"]].item()) for n in g.nodes]
    assert triples == [(0, 0, 0), (0, 1, 1), (1, 0, 1), (1, 1, 0), (1, 1, 1)]
    assert g.components[["root", "size"]].tolist() == [(0, 1), (1, 4)]
    assert g.nodes["root"].tolist() == [0, 1, 1, 1, 1]
    assert g.nodes["neighbor"][0].tolist() == [0, 0, 0]


@pytest.mark.parametrize(
    "surface, node_count, sizes",
    [((0, 0, 0, 0, 3), 1, [1]), ((0, 0, 0, 0, 5), 41, [1, 40])],
)
def test_small_surfaces(surface, node_count, sizes):
    g = velmor.build(*surface)
    assert g.node_count == node_count
    assert g.components["size"].tolist() == sizes


def test_dtypes_match_the_c_layout():
    node_offsets = {name: off for name, (_, off) in velmor.NODE_DTYPE.fields.items()}
    assert node_offsets == {"x": 0, "y": 2, "z": 4, "spare": 6, "root": 8, "neighbor": 12,
                            "reserved": 24}
    assert velmor.NODE_DTYPE.itemsize == 32
    assert velmor.NODE_DTYPE["neighbor"].shape == (3,)
    component_offsets = {n: off for n, (_, off) in velmor.COMPONENT_DTYPE.fields.items()}
    assert component_offsets == {"root_node": 0, "root": 8, "size": 12, "reserved": 16}
    assert velmor.COMPONENT_DTYPE.itemsize == 24


@pytest.mark.parametrize("surface", SURFACES)
def test_records_equal_the_c_api(c_api, surface):
    """A graph built through the package reads exactly as the same build read through raw C."""
    status, address = c_api.build(*surface)
    assert status == 0
    try:
        raw = c_api.read_graph(address)
    finally:
        c_api.velmor_free(address)

    g = velmor.build(*surface)
    assert (g.a, g.b, g.c, g.d, g.p) == raw["params"] == surface
    assert (g.node_count, g.component_count) == (raw["node_count"], raw["component_count"])
    views = [
        (int(n["x"]), int(n["y"]), int(n["z"]), int(n["spare"]), int(n["root"]),
         *(int(v) for v in n["neighbor"]), int(n["reserved"]))
        for n in g.nodes
    ]
    assert views == [tuple(r) for r in raw["nodes"]]

    nodes_address = g.nodes.ctypes.data
    table = [(int(c["root_node"]) - nodes_address, int(c["root"]), int(c["size"]),
              int(c["reserved"])) for c in g.components]
    expected = [(ptr - raw["nodes_address"], root, size, reserved)
                for ptr, root, size, reserved in raw["components"]]
    assert table == expected
    # root_node is the address of the root's own record.
    assert [t[0] for t in table] == [32 * t[1] for t in table]


@pytest.mark.parametrize("surface", SURFACES)
def test_graph_matches_brute_force(surface):
    """Nodes, order, move images and components agree with exhaustive search."""
    a, b, c, d, p = surface
    g = velmor.build(*surface)
    nodes = g.nodes
    triples = [tuple(int(v) for v in t) for t in zip(nodes["x"], nodes["y"], nodes["z"])]
    assert set(triples) == brute_force_solutions(a, b, c, d, p)
    assert len(triples) == len(set(triples)) == g.node_count
    assert [t[:2] for t in triples] == sorted(t[:2] for t in triples)

    index = {t: i for i, t in enumerate(triples)}
    for i, (x, y, z) in enumerate(triples):
        images = [index[m] for m in brute_force_moves(a % p, b % p, c % p, p, x, y, z)]
        assert nodes["neighbor"][i].tolist() == images

    roots = brute_force_components(
        g.node_count, [(i, int(j)) for i in range(g.node_count) for j in nodes["neighbor"][i]]
    )
    assert nodes["root"].tolist() == roots
    distinct = sorted(set(roots))
    assert g.components["root"].tolist() == distinct
    assert g.components["size"].tolist() == [roots.count(r) for r in distinct]
    assert not nodes["spare"].any() and not nodes["reserved"].any()
    assert not g.components["reserved"].any()


def test_coefficients_are_kept_as_passed():
    g, h = velmor.build(-1, 0, 0, 0, 5), velmor.build(4, 0, 0, 0, 5)
    assert (g.a, h.a) == (-1, 4)
    assert np.array_equal(g.nodes, h.nodes)


def test_helpers():
    g = velmor.build(0, 0, 0, 4, 31)
    sizes = g.components["size"]
    root = g.largest_component()
    assert g.component_size(root) == sizes.max()
    first_largest = g.components["root"][np.flatnonzero(sizes == sizes.max())[0]]
    assert root == first_largest
    assert np.array_equal(g.node_ids(root), np.flatnonzero(g.nodes["root"] == root))
    assert len(g) == g.node_count
    assert "p=31" in repr(g) and "(mod 31)" in g.surface
    # Every coefficient with its own sign, never "+ -3x".
    signed = velmor.build(-3, 1, 0, -4, 31).surface
    assert "xyz - 3x + 1y + 0z - 4 (mod 31)" in signed and "+ -" not in signed


def test_pickle_rebuilds_the_same_graph():
    import pickle

    g = velmor.build(1, 2, 3, 4, 19)
    h = pickle.loads(pickle.dumps(g))
    assert (h.a, h.b, h.c, h.d, h.p) == (1, 2, 3, 4, 19)
    assert np.array_equal(g.nodes, h.nodes) and np.array_equal(
        g.components[["root", "size"]], h.components[["root", "size"]]
    )
    assert h == g and not h != g and hash(h) == hash(g)
    assert len({g, h, velmor.build(1, 2, 3, 4, 19)}) == 1


@pytest.mark.parametrize("other", [
    velmor.build(1, 2, 3, 5, 19),  # another constant term
    velmor.build(1, 2, 3, 4, 23),  # another prime
    velmor.build(1 + 19, 2, 3, 4, 19),  # the same reduced surface, other coefficients
    (1, 2, 3, 4, 19),
    None,
])
def test_graphs_differ_by_coefficients_and_modulus(other):
    g = velmor.build(1, 2, 3, 4, 19)
    assert g != other and not g == other


def test_graph_cannot_be_constructed_directly_or_changed():
    with pytest.raises(TypeError, match="velmor.build"):
        velmor.Graph()
    g = velmor.build(0, 0, 0, 0, 5)
    for field in ("a", "p", "node_count", "component_count", "nodes", "components"):
        with pytest.raises(AttributeError):
            setattr(g, field, 7)


def test_version_follows_the_header():
    macros = dict(re.findall(r"#define VELMOR_VERSION_(MAJOR|MINOR|PATCH) (\d+)",
                             HEADER.read_text()))
    assert velmor.__version__ == f"{macros['MAJOR']}.{macros['MINOR']}.{macros['PATCH']}"
