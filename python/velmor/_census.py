"""The census of a surface (libvelmor_census): its components without its graph.

Besides the census itself the library owns the rules the sweeps share with the ``velmor`` tool:
the summary of a component table, the bound on a census's memory, the modulus from which a
census is faster than a build, and the texts of its failures.
"""

import ctypes
import functools
import operator
import warnings
from typing import NamedTuple, Tuple

import numpy as np

from . import _libvelmor_census as _c
from . import _libvelmor_spectral
from ._errors import InvalidArgumentError, OutOfMemoryError, error_for_status
from ._libvelmor_census import CENSUS_COMPONENT_DTYPE, EQUATION_PLAIN, MAX_MODULUS
from ._loading import text
from ._views import Owner, address_of, view

__all__ = ["Census", "census", "CENSUS_COMPONENT_DTYPE", "SizeBin", "Summary", "summarize",
           "peak_bytes",
           "faster_from", "census_summary", "library_path", "MAX_MODULUS"]

library_path = _c.library_path


def _failure_text(status, p, options=None):
    """What a failed census means (velmor_census_failure_text); for options the library refused,
    its reason (velmor_census_options_text)."""
    if status == InvalidArgumentError.status and p > 1 and options is not None:
        refused = text(_c.lib().velmor_census_options_text, options)
        if refused:
            return refused
    return text(_c.lib().velmor_census_failure_text, status, p)


def say_if_crowded(count, asked, kind=_c.CROWDING_THREADS, stacklevel=2):
    """A RuntimeWarning, in the library's words (velmor_census_crowding_text), when asked is
    more than the CPUs this process may run on: "threads = 64 is more than the 5 CPUs this
    process may run on: 64 threads run ...". count names the argument ("threads = 64").
    stacklevel as warnings.warn counts it from the caller."""
    said = text(_c.lib().velmor_census_crowding_text, min(asked, 2**32 - 1), kind)
    if said:
        warnings.warn(f"{count} {said}", RuntimeWarning, stacklevel=stacklevel + 1)


# Censuses whose bound is at least this large are checked against the memory available before
# they start, as builds are; smaller ones cost less than the look.
_CHECKED_PEAK = 16 << 20


def _refuse_what_cannot_fit(p):
    """The OutOfMemoryError a census would end with, raised before it starts, when its bound
    (velmor_census_peak_bytes) exceeds the memory available to the process: inside a control
    group the kernel ends a process that passes the limit instead of failing its allocation."""
    need = _c.lib().velmor_census_peak_bytes(p)
    if need >= _CHECKED_PEAK and need > _libvelmor_spectral.available_memory():
        raise error_for_status(OutOfMemoryError.status, "velmor.census",
                               _failure_text(OutOfMemoryError.status, p))


def equation(a, b, c, d, p, style=EQUATION_PLAIN):
    """The surface x² + y² + z² = xyz + ax + by + cz + d (mod p) as text, in one of the styles of
    velmor_census_equation_text: EQUATION_PLAIN as the tools print a surface, EQUATION_TITLE as
    a plot's title. The coefficients and p are 32-bit integers."""
    return text(_c.lib().velmor_census_equation_text, a, b, c, d, p, style)


def _int32(name, value):
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not bool")
    value = operator.index(value)
    if not -(2**31) <= value < 2**31:
        raise ValueError(f"{name} = {value} is not a 32-bit integer")
    return value


def _release(pointer):
    _c.lib().velmor_census_free(pointer)


def _run(args, options):
    """velmor_census_run of the surface args = (a, b, c, d, p) with options (by reference):
    the pointer to the census, or the VelmorError of its status."""
    pointer = _c.CensusPointer()
    status = _c.lib().velmor_census_run(*args, options, ctypes.byref(pointer))
    if status != 0:
        raise error_for_status(status, "velmor.census", _failure_text(status, args[4], options))
    return pointer


class Census:
    """The components of one surface, as libvelmor_census found them.

    ``components`` is the table as a read-only numpy structured array (CENSUS_COMPONENT_DTYPE:
    first, size, x, y, z, reserved), in velmor_build's order: ``first`` is the index of the
    component's first node in the build's order, its root there. node_count, component_count,
    method ("certified", "exhaustive", "certified, large components checked node by node", or
    "certified, large components proved closed through a kept character"),
    pieces, x_moves_followed, closure_nodes, seconds, peak_bytes and threads are the record's.
    """

    def __init__(self, owner):
        self._owner = owner
        record = owner.pointer.contents
        self.a, self.b, self.c, self.d, self.p = (record.a, record.b, record.c, record.d,
                                                  record.p)
        self.node_count = record.node_count
        self.component_count = record.component_count
        self.method = _c.METHODS.get(record.method, str(record.method))
        self.pieces = record.pieces
        self.x_moves_followed = record.links_followed
        self.closure_nodes = record.closure_nodes
        self.seconds = record.seconds
        self.peak_bytes = record.peak_bytes
        self.threads = record.threads
        self._has_membership = bool(record.membership)
        self.components = view(owner, address_of(record.components), record.component_count,
                               CENSUS_COMPONENT_DTYPE)

    def largest_component(self):
        """The position in ``components`` of the largest component (the first among equals)."""
        return _table_summary(self._owner.pointer.contents).largest_index

    def component_of(self, x, y, z):
        """The position in ``components`` of the solution (x, y, z)'s component; needs the
        census to have been taken with membership=True. ValueError for a point that is not a
        solution."""
        if not self._has_membership:
            raise ValueError("the census was taken without membership=True")
        component = ctypes.c_uint64()
        coordinates = [operator.index(v) for v in (x, y, z)]
        if any(not 0 <= v < 2**32 for v in coordinates) or _c.lib().velmor_census_component_of(
                self._owner.pointer, *coordinates, ctypes.byref(component)) != 0:
            raise ValueError(f"({x}, {y}, {z}) is not a solution of the surface modulo {self.p}")
        return component.value

    def __repr__(self):
        return (f"<velmor.Census {equation(self.a, self.b, self.c, self.d, self.p)}: "
                f"{self.node_count} nodes, {self.component_count} components, {self.method}>")


def _options(exhaustive, threads, seed, membership):
    options = _c.CensusOptions()
    _c.lib().velmor_census_defaults(ctypes.byref(options))
    options.mode = _c.EXHAUSTIVE if exhaustive else _c.CERTIFIED
    options.threads = threads
    options.seed = seed
    options.flags = _c.KEEP_MEMBERSHIP if membership else 0
    return options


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
    options = _options(exhaustive, min(threads, 2**31 - 1), operator.index(seed) % 2**64,
                       membership)
    if text(_c.lib().velmor_census_options_text, ctypes.byref(options)) == "":
        if threads > 1:
            say_if_crowded(f"threads = {threads}", threads)
        _refuse_what_cannot_fit(args[4])
    return Census(Owner(_run(args, ctypes.byref(options)), _release))


class SizeBin(NamedTuple):
    """The number of components whose size lies in [min, max], max = 2·min − 1."""

    min: int
    max: int
    components: int


class Summary(NamedTuple):
    """A component table summed up (velmor_census_summarize): node and component counts, the
    largest size and the position of its first component, the second-largest size (0 with one
    component), the components with at least 1 % of the nodes, and the histogram as a tuple
    of SizeBin (min, max, components) by powers of two."""

    node_count: int
    component_count: int
    largest: int
    largest_index: int
    second: int
    large: int
    histogram: Tuple[SizeBin, ...]


def _summary(sizes, count):
    """The Summary of count sizes at the address sizes, from velmor_census_summarize."""
    out = _c.CensusSummary()
    if _c.lib().velmor_census_summarize(sizes, count, ctypes.byref(out)) != 0:
        raise ValueError("component sizes must be at least 1, and their sum must fit 64 bits")
    return _summary_of(out)


def _summary_of(out):
    """The Summary of a velmor_census_summary record."""
    # histogram[k] counts the sizes from 2^k to 2^(k+1) - 1; none reaches past the largest.
    counts = out.histogram[:out.largest.bit_length()]
    bins = tuple([SizeBin(1 << k, (2 << k) - 1, n) for k, n in enumerate(counts) if n])
    return Summary(out.node_count, out.component_count, out.largest, out.largest_index,
                   out.second, out.large, bins)


def graph_summary(graph):
    """The Summary of the component table of a graph (a velmor_graph pointer) that velmor_build
    made, from velmor_census_summarize_graph."""
    out = _c.CensusSummary()
    if _c.lib().velmor_census_summarize_graph(graph, ctypes.byref(out)) != 0:
        raise ValueError("the graph's table holds a component of size 0")
    return _summary_of(out)


def summarize(sizes):
    """The Summary of a table's component sizes, given in the table's order: integers of at
    least 1 whose sum fits 64 bits; ValueError for any other."""
    given = np.asarray(sizes)
    if given.size and given.dtype.kind not in "iuO" or given.dtype.kind == "b":
        raise ValueError(f"component sizes must be integers, not {given.dtype}")
    if given.dtype.kind == "O":
        given = np.asarray([operator.index(size) for size in given.ravel()], dtype=object)
    if given.size and (given < 1).any():
        raise ValueError("component sizes must be at least 1")
    if given.size and (given >= 2**64).any():
        raise ValueError("component sizes must fit 64 bits")
    sizes = np.ascontiguousarray(given, dtype=np.uint64)
    return _summary(sizes.ctypes.data, len(sizes))


_SIZE_STRIDE = ctypes.sizeof(_c.CensusComponent) // 8  # a row of the table, in uint64 words
_SIZE_WORD = _c.CensusComponent.size.offset // 8  # the size's word in a row


def _table_summary(record):
    """The Summary of a census record's component table."""
    count = record.component_count
    rows = (ctypes.c_uint64 * (_SIZE_STRIDE * count)).from_address(
        ctypes.addressof(record.components.contents))
    # Gathered through ctypes, not numpy: numpy lets go of the GIL for every copy, however
    # small, and taking it back costs more than the copy.
    sizes = (ctypes.c_uint64 * count)(*rows[_SIZE_WORD::_SIZE_STRIDE])
    return _summary(ctypes.addressof(sizes), count)


@functools.lru_cache(maxsize=None)
def _single_thread_options():
    return ctypes.byref(_options(False, 1, 1, False))


def census_summary(a, b, c, d, p):
    """(Summary, seconds) of the certified census of one surface on the calling thread, the
    census released at once: what a sweep keeps of a surface. The coefficients must be 32-bit
    integers."""
    pointer = _run((a, b, c, d, _int32("p", p)), _single_thread_options())
    try:
        record = pointer.contents
        return _table_summary(record), record.seconds
    finally:
        _release(pointer)


def peak_bytes(p):
    """A bound on the heap a census of modulus p takes (velmor_census_peak_bytes); 0 for a p
    the census refuses."""
    p = operator.index(p)
    if not -(2**31) <= p < 2**31:
        return 0
    return _c.lib().velmor_census_peak_bytes(p)


@functools.lru_cache(maxsize=None)
def faster_from():
    """The modulus from which a certified census takes less time than velmor_build
    (velmor_census_faster_from): sweeps without the spectrum take censuses from there on."""
    return _c.lib().velmor_census_faster_from()
