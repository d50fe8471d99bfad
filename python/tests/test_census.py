"""velmor.census against velmor.build: the same table wherever both run, in both modes, the
membership of every node, the closed form beyond the build's reach, the record's lifetime and
the failures; sweeps from censuses."""

import gc

import numpy as np
import pytest

import velmor
from velmor import _census

SURFACES = [(0, 0, 0, 0, 2), (0, 0, 0, 4, 31), (0, 0, 1, 6, 31), (-5, 7, 2**31 - 1, -(2**31), 101),
            (0, 0, 0, 4, 211), (1, 2, 3, 4, 1009)]


@pytest.mark.parametrize("surface", SURFACES)
@pytest.mark.parametrize("exhaustive", [False, True])
def test_the_table_is_the_builds(surface, exhaustive):
    graph = velmor.build(*surface)
    taken = velmor.census(*surface, exhaustive=exhaustive, threads=2, membership=True)
    assert (taken.a, taken.b, taken.c, taken.d, taken.p) == surface
    assert taken.node_count == graph.node_count
    assert taken.component_count == graph.component_count
    table = taken.components
    assert table.dtype == velmor.CENSUS_COMPONENT_DTYPE and not table.flags.writeable
    roots = graph.components["root"]
    np.testing.assert_array_equal(table["first"], roots)
    np.testing.assert_array_equal(table["size"], graph.components["size"])
    for axis in "xyz":
        np.testing.assert_array_equal(table[axis], graph.nodes[axis][roots])
    assert int(table["first"][taken.largest_component()]) == graph.largest_component()
    if graph.node_count <= 50000:
        nodes = graph.nodes
        positions = [taken.component_of(int(n["x"]), int(n["y"]), int(n["z"])) for n in nodes]
        np.testing.assert_array_equal(table["first"][positions], nodes["root"])
    expected = "exhaustive" if exhaustive or surface[4] == 2 else None
    if expected:
        assert taken.method == expected
    assert taken.threads >= 1 and taken.seconds >= 0 and taken.peak_bytes > 0


@pytest.mark.parametrize("p", [46337, 46349, 99991])
def test_markoff_surface_beyond_the_builds_reach(p):
    taken = velmor.census(0, 0, 0, 0, p)
    giant = p * p + 3 * (1 if p % 4 == 1 else -1) * p
    assert taken.node_count == giant + 1
    assert taken.components[["first", "size"]].tolist() == [(0, 1), (1, giant)]
    assert tuple(taken.components[0].tolist()[2:]) == (0, 0, 0, 0)
    assert taken.method == "certified"
    assert taken.x_moves_followed < taken.node_count // 1000


def test_the_table_outlives_the_census_object():
    table = velmor.census(0, 0, 0, 4, 101).components
    gc.collect()
    assert table["size"].sum() == velmor.build(0, 0, 0, 4, 101).node_count


@pytest.mark.parametrize("arguments, error, message", [
    ((0, 0, 0, 0, 9), velmor.NotPrimeError, "velmor.census: p = 9 is not prime"),
    ((0, 0, 0, 0, 1), velmor.InvalidArgumentError, "p = 1 is invalid"),
    ((0, 0, 0, 0, 16777259), velmor.OutOfRangeError, "p must be a prime from 2 to 16777213"),
    ((0, 0, 0, 0, 2**31), ValueError, "p = 2147483648 is not a 32-bit integer"),
    ((True, 0, 0, 0, 5), TypeError, "a must be an int, not bool"),
    # The library's reason for options it refuses, as the tool gives it for --threads.
    ((0, 0, 0, 0, 5, 10**9), velmor.InvalidArgumentError,
     r"velmor.census: threads = 1000000000 is out of range: threads must be from 0 \(every "
     r"core\) to 1024 \(VELMOR_ERR_INVALID"),
])
def test_failures(arguments, error, message):
    with pytest.raises(error, match=message):
        velmor.census(*arguments[:5], **({"threads": arguments[5]} if len(arguments) > 5 else {}))


def test_more_threads_than_cpus_are_said_with_how_many_run():
    """The same warning as the tool's (velmor_census_crowding_text), for the census and the
    spectral calls alike; 256 threads run at most."""
    cpus = velmor._libvelmor_spectral.available_cpus()
    said = (f"is more than the {cpus} CPU{'' if cpus == 1 else 's'} this process may run on: "
            f"256 threads run and wait for one another, which slows the call")
    with pytest.warns(RuntimeWarning) as caught:
        census = velmor.census(0, 0, 0, 0, 101, threads=1024)
    assert [str(w.message) for w in caught] == [f"threads = 1024 {said}"]
    assert caught[0].filename == __file__
    assert census.threads == 256
    graph = velmor.build(0, 0, 0, 0, 53)
    with pytest.warns(RuntimeWarning) as caught:
        graph.second_eigenvalue(graph.largest_component(), threads=1024)
    assert [str(w.message) for w in caught] == [f"threads = 1024 {said}"]


@pytest.mark.parametrize("sizes", [[-1], [2**63, 2**63], [1.5], [0], [True], [2**64],
                                   [2**64 - 1, 2**64 - 1, 2]])
def test_a_summary_refuses_what_is_no_table(sizes):
    """Sizes are integers of at least 1 whose sum fits 64 bits: -1 is not 2^64 - 1, 1.5 is not
    1, and a sum past 2^64 does not wrap to a small node count."""
    with pytest.raises(ValueError, match="component sizes must"):
        _census.summarize(sizes)


def test_membership_refusals():
    with pytest.raises(ValueError, match="without membership=True"):
        velmor.census(0, 0, 0, 0, 5).component_of(0, 0, 0)
    kept = velmor.census(0, 0, 0, 0, 5, membership=True)
    assert kept.component_of(0, 1, 2) == 1
    for point in [(0, 0, 1), (5, 0, 0), (-1, 0, 0)]:
        with pytest.raises(ValueError, match="is not a solution"):
            kept.component_of(*point)
    with pytest.raises(ValueError, match="threads = -1"):
        velmor.census(0, 0, 0, 0, 5, threads=-1)


def test_summary_and_peak_from_the_library():
    graph = velmor.build(0, 0, 0, 4, 101)
    summary = _census.summarize(graph.components["size"])
    sizes = sorted(graph.components["size"].tolist(), reverse=True)
    assert (summary.node_count, summary.component_count) == (graph.node_count,
                                                             graph.component_count)
    assert (summary.largest, summary.second) == (sizes[0], sizes[1])
    assert summary.largest_index == int(np.argmax(graph.components["size"]))
    assert sum(n for _, _, n in summary.histogram) == graph.component_count
    assert _census.peak_bytes(9) == 0 and _census.peak_bytes(2**40) == 0
    assert _census.peak_bytes(46337) >= velmor.census(0, 0, 0, 0, 46337).peak_bytes


def test_sweep_from_censuses():
    records = list(velmor.sweep(0, 0, range(3), "all", [5, 7, 11], census=True, progress=False))
    built = list(velmor.sweep(0, 0, range(3), "all", [5, 7, 11], census=False, progress=False))
    assert [r[:10] + r[11:12] for r in records] == [r[:10] + r[11:12] for r in built]
    [beyond] = velmor.sweep(0, 0, 0, 0, [46349], progress=False)
    assert (beyond.node_count, beyond.component_count, beyond.second) == (
        46349**2 + 3 * 46349 + 1, 2, 1)
    with pytest.raises(ValueError, match="exclude each other"):
        velmor.sweep(0, 0, 0, 0, [5], census=True, spectrum=True)
    with pytest.raises(TypeError, match="census must be None, True or False"):
        velmor.sweep(0, 0, 0, 0, [5], census="yes")
