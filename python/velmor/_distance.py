"""Distances, shortest paths and diameter bounds without the graph (libvelmor_distance), and the
same distances over a built graph, for comparison."""

import ctypes
import operator
from typing import NamedTuple, Optional, Tuple

import numpy as np

from . import _libvelmor_distance as _d
from ._census import _int32, census
from ._errors import error_for_status

__all__ = ["Distances", "Path", "Diameter", "distances", "path", "diameter", "graph_distances",
           "distance_peak_bytes", "path_peak_bytes"]

MOVE_NAMES = {0: "x", 1: "y", 2: "z"}


class Distances(NamedTuple):
    """The distances from one node to every node of its component: ``histogram[k]`` nodes lie at
    distance k (a numpy uint64 array of eccentricity + 1 entries); ``farthest`` is the first
    node, in velmor_build's order, at distance ``eccentricity``. seconds, peak_bytes and threads
    are the library's (0 over a built graph)."""

    a: int
    b: int
    c: int
    d: int
    p: int
    node: Tuple[int, int, int]
    eccentricity: int
    farthest: Tuple[int, int, int]
    component_size: int
    histogram: np.ndarray
    seconds: float = 0.0
    peak_bytes: int = 0
    threads: int = 0


class Path(NamedTuple):
    """A shortest path: ``nodes`` from the first node given to the second, ``moves[i]`` the move
    ("x", "y" or "z") from nodes[i] to nodes[i + 1]; ``length`` moves in all."""

    a: int
    b: int
    c: int
    d: int
    p: int
    length: int
    nodes: Tuple[Tuple[int, int, int], ...]
    moves: Tuple[str, ...]
    explored: int
    seconds: float
    peak_bytes: int
    threads: int


class Diameter(NamedTuple):
    """Bounds on a component's diameter: lower <= diameter <= upper, exact when they meet, after
    ``searches`` searches from the nodes farthest from ``node`` (its eccentricity given)."""

    a: int
    b: int
    c: int
    d: int
    p: int
    node: Tuple[int, int, int]
    lower: int
    upper: int
    exact: bool
    eccentricity: int
    searches: int
    component_size: int
    seconds: float
    peak_bytes: int
    threads: int


def _failure(status, call, args, first, second, threads, caller):
    """The VelmorError of a failed call, in the library's words (one call: the text of two
    components that no path joins takes a census)."""
    nodes = [(ctypes.c_uint32 * 3)(*[v % 2**32 for v in n]) if n is not None else None
             for n in (first, second)]
    buffer = ctypes.create_string_buffer(1024)
    _d.lib().velmor_distance_failure_text(status, call, *args, nodes[0], nodes[1], threads,
                                          buffer, len(buffer))
    return error_for_status(status, caller, buffer.value.decode())


def _options(threads):
    threads = operator.index(threads)
    if threads < 0:
        raise ValueError(f"threads = {threads}: 0 for every core, 1 or more for that many")
    options = _d.DistanceOptions()
    _d.lib().velmor_distance_defaults(ctypes.byref(options))
    options.threads = min(threads, 2**31 - 1)
    return options


def _node(name, value):
    x, y, z = (operator.index(v) for v in value)
    for v in (x, y, z):
        if not 0 <= v < 2**32:
            raise ValueError(f"{name} = {tuple(value)}: coordinates must lie in [0, p)")
    return x, y, z


def _surface(a, b, c, d, p):
    return [_int32(name, value) for name, value in zip("abcdp", (a, b, c, d, p))]


def _largest_first_node(args, threads):
    """The first node of the largest component, from a census."""
    found = census(*args, threads=threads)
    row = found.components[found.largest_component()]
    return int(row["x"]), int(row["y"]), int(row["z"])


def distances(a, b, c, d, p, node=None, *, threads=0):
    """The distances from ``node`` (an (x, y, z) triple; default: the first node of the largest
    component) to every node of its component of x² + y² + z² ≡ xyz + ax + by + cz + d (mod p),
    by breadth-first search in 0.75·p² bytes of bit maps, without the graph. threads: 0 for
    every core (default), 1 for the calling thread. Raises the VelmorError of the library's
    status (InvalidArgumentError for a node off the surface, NotPrimeError, ...)."""
    args = _surface(a, b, c, d, p)
    node = _largest_first_node(args, threads) if node is None else _node("node", node)
    options = _options(threads)
    pointer = _d.DistancesPointer()
    status = _d.lib().velmor_distances_from(*args, *node, ctypes.byref(options),
                                            ctypes.byref(pointer))
    if status != 0:
        raise _failure(status, _d.CALL_DISTANCES, args, node, None, options.threads,
                       "velmor.distances")
    try:
        r = pointer.contents
        histogram = np.ctypeslib.as_array(r.histogram, shape=(r.eccentricity + 1,)).copy()
        return Distances(r.a, r.b, r.c, r.d, r.p, (r.x, r.y, r.z), r.eccentricity,
                         (r.far_x, r.far_y, r.far_z), r.component_size, histogram, r.seconds,
                         r.peak_bytes, r.threads)
    finally:
        _d.lib().velmor_distances_free(pointer)


def path(a, b, c, d, p, source, target, *, threads=0):
    """A shortest path from ``source`` to ``target`` ((x, y, z) triples), by breadth-first
    search from both ends, without the graph. Raises VelmorError with status -20
    (VELMOR_ERR_NO_PATH) when they lie in different components, its message naming both
    components' sizes."""
    args = _surface(a, b, c, d, p)
    source, target = _node("source", source), _node("target", target)
    options = _options(threads)
    pointer = _d.PathPointer()
    status = _d.lib().velmor_path_between(*args, *source, *target, ctypes.byref(options),
                                          ctypes.byref(pointer))
    if status != 0:
        raise _failure(status, _d.CALL_PATH, args, source, target, options.threads,
                       "velmor.path")
    try:
        r = pointer.contents
        steps = [r.steps[k] for k in range(r.length + 1)]
        return Path(r.a, r.b, r.c, r.d, r.p, r.length, tuple((s.x, s.y, s.z) for s in steps),
                    tuple(MOVE_NAMES[s.move] for s in steps[1:]), r.explored, r.seconds,
                    r.peak_bytes, r.threads)
    finally:
        _d.lib().velmor_path_free(pointer)


def diameter(a, b, c, d, p, node=None, *, searches=100, threads=0):
    """Bounds on the diameter of the component of ``node`` (default: the first node of the
    largest component), from at most ``searches`` breadth-first searches over it: the node's
    own, then from the nodes farthest from it, deepest first (iFUB)."""
    args = _surface(a, b, c, d, p)
    node = _largest_first_node(args, threads) if node is None else _node("node", node)
    searches = operator.index(searches)
    if not 1 <= searches < 2**32:
        raise ValueError(f"searches = {searches}: at least 1")
    options = _options(threads)
    r = _d.DiameterRecord()
    status = _d.lib().velmor_diameter_bounds(*args, *node, searches, ctypes.byref(options),
                                             ctypes.byref(r))
    if status != 0:
        raise _failure(status, _d.CALL_DIAMETER, args, node, None, options.threads,
                       "velmor.diameter")
    return Diameter(r.a, r.b, r.c, r.d, r.p, (r.x, r.y, r.z), r.lower, r.upper, bool(r.exact),
                    r.eccentricity, r.searches, r.component_size, r.seconds, r.peak_bytes,
                    r.threads)


def graph_distances(graph, node):
    """Distances over a built graph (velmor.Graph) from node (an index or an (x, y, z) triple),
    by breadth-first search over its neighbour slots with numpy: the same record as
    ``distances`` gives without the graph."""
    nodes = graph.nodes
    if isinstance(node, (tuple, list, np.ndarray)):
        index = graph.find(*node)
        if index is None:
            raise KeyError(f"{tuple(node)} is not a solution of {graph.surface}")
    else:
        index = operator.index(node)
        if not 0 <= index < len(nodes):
            raise IndexError(f"node {index} is not below the node count {len(nodes)}")
    neighbors = np.ascontiguousarray(nodes["neighbor"]).astype(np.int64)
    dist = np.full(len(nodes), -1, dtype=np.int64)
    dist[index] = 0
    frontier = np.array([index], dtype=np.int64)
    sizes = [1]
    while True:
        reached = np.unique(neighbors[frontier].ravel())
        reached = reached[dist[reached] < 0]
        if reached.size == 0:
            break
        dist[reached] = len(sizes)
        sizes.append(int(reached.size))
        frontier = reached
    far = int(frontier.min()) if len(sizes) > 1 else index
    a, b, c, d, p = graph.a, graph.b, graph.c, graph.d, graph.p
    row = nodes[index]
    far_row = nodes[far]
    return Distances(a, b, c, d, p, (int(row["x"]), int(row["y"]), int(row["z"])),
                     len(sizes) - 1, (int(far_row["x"]), int(far_row["y"]), int(far_row["z"])),
                     int(sum(sizes)), np.array(sizes, dtype=np.uint64))


def distance_peak_bytes(p):
    """The heap velmor.distances takes at its peak for modulus p (velmor_distance_peak_bytes);
    0 for a p it refuses."""
    p = operator.index(p)
    return _d.lib().velmor_distance_peak_bytes(p) if -(2**31) <= p < 2**31 else 0


def path_peak_bytes(p):
    """An estimate of the heap velmor.path takes for two nodes of the large component
    (velmor_path_peak_bytes); 0 for a p it refuses."""
    p = operator.index(p)
    return _d.lib().velmor_path_peak_bytes(p) if -(2**31) <= p < 2**31 else 0
