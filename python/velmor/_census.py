"""The census of a surface through libvelmor_census (ctypes): its components without its graph.

The library is looked for like libvelmor (see _lib.py), in this order:

1. the file named by the environment variable ``VELMOR_CENSUS_LIBRARY`` (when set, the only
   candidate);
2. ``libvelmor_census.so.1`` next to the package;
3. ``build/release/census/libvelmor_census.so.1`` of the checkout;
4. ``libvelmor_census.so.1`` through the system's dynamic loader.

Besides the census itself the library owns the rules the sweeps share with the ``velmor`` tool:
the summary of a component table, the bound on a census's memory, the modulus from which a
census is faster than a build, and the texts of its failures.
"""

import ctypes
import operator
import threading
from pathlib import Path
from typing import NamedTuple, Tuple

import numpy as np

from . import _lib
from ._errors import error_for_status

__all__ = ["Census", "census", "CENSUS_COMPONENT_DTYPE", "Summary", "summarize", "peak_bytes",
           "faster_from", "library_path", "MAX_MODULUS"]

SONAME = "libvelmor_census.so.1"
ENV_VAR = "VELMOR_CENSUS_LIBRARY"

_PACKAGE_DIR = Path(__file__).resolve().parent
_CHECKOUT_LIBRARY = _PACKAGE_DIR.parent.parent / "build" / "release" / "census" / SONAME

# The largest modulus the census accepts (VELMOR_CENSUS_MAX_MODULUS).
MAX_MODULUS = 16777213

_CERTIFIED, _EXHAUSTIVE = 1, 2
_KEEP_MEMBERSHIP = 1
_METHODS = {1: "exhaustive", 2: "certified", 3: "certified, large components checked node by node"}


class CensusOptions(ctypes.Structure):
    """velmor_census_options, 32 bytes."""

    _fields_ = [
        ("mode", ctypes.c_uint32),
        ("threads", ctypes.c_int32),
        ("seed", ctypes.c_uint64),
        ("progress", ctypes.c_void_p),
        ("flags", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
    ]


class CensusComponent(ctypes.Structure):
    """velmor_census_component, 32 bytes."""

    _fields_ = [
        ("first", ctypes.c_uint64),
        ("size", ctypes.c_uint64),
        ("x", ctypes.c_uint32),
        ("y", ctypes.c_uint32),
        ("z", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
    ]


class CensusRecord(ctypes.Structure):
    """velmor_census, 104 bytes."""

    _fields_ = [
        ("a", ctypes.c_int32),
        ("b", ctypes.c_int32),
        ("c", ctypes.c_int32),
        ("d", ctypes.c_int32),
        ("p", ctypes.c_int32),
        ("method", ctypes.c_uint32),
        ("node_count", ctypes.c_uint64),
        ("component_count", ctypes.c_uint64),
        ("components", ctypes.POINTER(CensusComponent)),
        ("pieces", ctypes.c_uint64),
        ("links_followed", ctypes.c_uint64),
        ("closure_nodes", ctypes.c_uint64),
        ("seconds", ctypes.c_double),
        ("peak_bytes", ctypes.c_uint64),
        ("threads", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("membership", ctypes.c_void_p),
    ]


class CensusSummary(ctypes.Structure):
    """velmor_census_summary, 560 bytes."""

    _fields_ = [
        ("node_count", ctypes.c_uint64),
        ("component_count", ctypes.c_uint64),
        ("largest", ctypes.c_uint64),
        ("largest_index", ctypes.c_uint64),
        ("second", ctypes.c_uint64),
        ("large", ctypes.c_uint64),
        ("histogram", ctypes.c_uint64 * 64),
    ]


for _record, _size in ((CensusOptions, 32), (CensusComponent, 32), (CensusRecord, 104),
                       (CensusSummary, 560)):
    assert ctypes.sizeof(_record) == _size, _record.__name__
assert CensusRecord.membership.offset == 96 and CensusSummary.histogram.offset == 48

# The table's rows as numpy reads them, derived from the ctypes record.
CENSUS_COMPONENT_DTYPE = np.dtype(CensusComponent)

CensusPointer = ctypes.POINTER(CensusRecord)
_u64_p = ctypes.POINTER(ctypes.c_uint64)
_SIGNATURES = {
    "velmor_census_defaults": (None, [ctypes.POINTER(CensusOptions)]),
    "velmor_census_run": (
        ctypes.c_int32,
        [ctypes.c_int32] * 5 + [ctypes.POINTER(CensusOptions), ctypes.POINTER(CensusPointer)],
    ),
    "velmor_census_free": (None, [CensusPointer]),
    "velmor_census_component_of": (
        ctypes.c_int32,
        [CensusPointer, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, _u64_p],
    ),
    "velmor_census_summarize": (
        ctypes.c_int32, [_u64_p, ctypes.c_uint64, ctypes.POINTER(CensusSummary)]),
    "velmor_census_peak_bytes": (ctypes.c_uint64, [ctypes.c_int32]),
    "velmor_census_faster_from": (ctypes.c_int32, []),
    "velmor_census_failure_text": (
        ctypes.c_size_t, [ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p, ctypes.c_size_t]),
}

_lock = threading.Lock()
_loaded = None  # (CDLL, path)


def _load():
    global _loaded
    loaded = _loaded
    if loaded is not None:
        return loaded
    with _lock:
        if _loaded is None:
            _loaded = _lib.load_first(ENV_VAR, SONAME, _CHECKOUT_LIBRARY, _SIGNATURES,
                                      "libvelmor_census")
        return _loaded


def _census_lib():
    return _load()[0]


def library_path():
    """The path (or loader name) of the libvelmor_census that this process uses."""
    return _load()[1]


def _failure_text(status, p):
    size = _census_lib().velmor_census_failure_text(status, p, None, 0)
    text = ctypes.create_string_buffer(size + 1)
    _census_lib().velmor_census_failure_text(status, p, text, size + 1)
    return text.value.decode()


def _int32(name, value):
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not bool")
    value = operator.index(value)
    if not -(2**31) <= value < 2**31:
        raise ValueError(f"{name} = {value} is not a 32-bit integer")
    return value


class _Owned:
    """Holds a velmor_census and releases it once, when the last array or Census over it goes."""

    __slots__ = ("pointer", "__weakref__")

    def __init__(self, pointer):
        self.pointer = pointer

    def __del__(self):
        pointer, self.pointer = self.pointer, None
        if pointer:
            _census_lib().velmor_census_free(pointer)


class Census:
    """The components of one surface, as libvelmor_census found them.

    ``components`` is the table as a read-only numpy structured array (CENSUS_COMPONENT_DTYPE:
    first, size, x, y, z, reserved), in velmor_build's order: ``first`` is the index of the
    component's first node in the build's order, its root there. node_count, component_count,
    method ("certified", "exhaustive", or "certified, large components checked node by node"),
    pieces, x_moves_followed, closure_nodes, seconds, peak_bytes and threads are the record's.
    """

    def __init__(self, owned):
        self._owned = owned
        record = owned.pointer.contents
        self.a, self.b, self.c, self.d, self.p = (record.a, record.b, record.c, record.d,
                                                  record.p)
        self.node_count = record.node_count
        self.component_count = record.component_count
        self.method = _METHODS.get(record.method, str(record.method))
        self.pieces = record.pieces
        self.x_moves_followed = record.links_followed
        self.closure_nodes = record.closure_nodes
        self.seconds = record.seconds
        self.peak_bytes = record.peak_bytes
        self.threads = record.threads
        self._has_membership = bool(record.membership)
        address = ctypes.cast(record.components, ctypes.c_void_p).value
        self.components = np.asarray(_lib.ArrayView(owned, address, (record.component_count,),
                                                    CENSUS_COMPONENT_DTYPE))

    def largest_component(self):
        """The position in ``components`` of the largest component (the first among equals)."""
        return int(np.argmax(self.components["size"]))

    def component_of(self, x, y, z):
        """The position in ``components`` of the solution (x, y, z)'s component; needs the
        census to have been taken with membership=True. ValueError for a point that is not a
        solution."""
        if not self._has_membership:
            raise ValueError("the census was taken without membership=True")
        component = ctypes.c_uint64()
        coordinates = [operator.index(v) for v in (x, y, z)]
        if any(not 0 <= v < 2**32 for v in coordinates) or _census_lib(
        ).velmor_census_component_of(self._owned.pointer, *coordinates,
                                     ctypes.byref(component)) != 0:
            raise ValueError(f"({x}, {y}, {z}) is not a solution of the surface modulo {self.p}")
        return component.value

    def __repr__(self):
        return (f"<velmor.Census x^2 + y^2 + z^2 = xyz + {self.a}x + {self.b}y + {self.c}z + "
                f"{self.d} (mod {self.p}): {self.node_count} nodes, {self.component_count} "
                f"components, {self.method}>")


def census(a, b, c, d, p, *, exhaustive=False, threads=0, seed=1, membership=False):
    """The census of x² + y² + z² ≡ xyz + ax + by + cz + d (mod p) for a prime p up to
    MAX_MODULUS (16777213): its components without its graph, exactly velmor_build's table
    wherever the build runs.

    exhaustive=True follows every node's x-move (time like p²) instead of the certified default
    (sampled x-moves, then a proof that every component but the largest is closed). threads:
    0 for every core the process may use (default), 1 for the calling thread. membership=True
    keeps what ``Census.component_of`` needs (memory like p). Raises the VelmorError of the
    library's status (NotPrimeError, OutOfRangeError, ...) on failure.
    """
    args = [_int32(name, value) for name, value in zip("abcdp", (a, b, c, d, p))]
    threads = operator.index(threads)
    if threads < 0:
        raise ValueError(f"threads = {threads}: 0 for every core, 1 or more for that many")
    options = CensusOptions()
    _census_lib().velmor_census_defaults(ctypes.byref(options))
    options.mode = _EXHAUSTIVE if exhaustive else _CERTIFIED
    options.threads = min(threads, 2**31 - 1)
    options.seed = operator.index(seed) % 2**64
    options.flags = _KEEP_MEMBERSHIP if membership else 0
    pointer = CensusPointer()
    status = _census_lib().velmor_census_run(*args, ctypes.byref(options), ctypes.byref(pointer))
    if status != 0:
        raise error_for_status(status, "velmor.census", _failure_text(status, args[4]))
    return Census(_Owned(pointer))


class Summary(NamedTuple):
    """A component table summed up (velmor_census_summarize): node and component counts, the
    largest size and the position of its first component, the second-largest size (0 with one
    component), the components with at least 1 % of the nodes, and the histogram as
    (min, max, components) triples by powers of two."""

    node_count: int
    component_count: int
    largest: int
    largest_index: int
    second: int
    large: int
    histogram: Tuple[Tuple[int, int, int], ...]


def summarize(sizes):
    """The Summary of a table's component sizes, given in the table's order."""
    sizes = np.ascontiguousarray(sizes, dtype=np.uint64)
    out = CensusSummary()
    status = _census_lib().velmor_census_summarize(sizes.ctypes.data_as(_u64_p), len(sizes),
                                                   ctypes.byref(out))
    if status != 0:
        raise ValueError("component sizes must be at least 1")
    bins = tuple((1 << k, (2 << k) - 1, int(n)) for k, n in enumerate(out.histogram) if n)
    return Summary(out.node_count, out.component_count, out.largest, out.largest_index,
                   out.second, out.large, bins)


def peak_bytes(p):
    """A bound on the heap a census of modulus p takes (velmor_census_peak_bytes); 0 for a p
    the census refuses."""
    p = operator.index(p)
    if not -(2**31) <= p < 2**31:
        return 0
    return _census_lib().velmor_census_peak_bytes(p)


def faster_from():
    """The modulus from which a certified census takes less time than velmor_build
    (velmor_census_faster_from): sweeps without the spectrum take censuses from there on."""
    return _census_lib().velmor_census_faster_from()
