"""λ₂, λ_min and the density of states through libvelmor_spectral (ctypes).

The library is looked for like libvelmor (see _loading.py), in this order:

1. the file named by the environment variable ``VELMOR_SPECTRAL_LIBRARY`` (when set, the only
   candidate);
2. ``libvelmor_spectral.so.1`` next to the package;
3. ``build/release/spectral/libvelmor_spectral.so.1`` of the checkout;
4. ``libvelmor_spectral.so.1`` through the system's dynamic loader.

It reads the graph records that libvelmor built, so it is loaded on first use, after libvelmor.
"""

import ctypes
import math
import numbers
import operator
import warnings
from typing import NamedTuple

import numpy as np

from . import _libvelmor
from ._loading import Library
from ._memory import extremes_peak_bytes
from ._spectral_value import SpectralValue
from ._errors import (
    InvalidArgumentError,
    NotConvergedError,
    OutOfMemoryError,
    SingleNodeError,
    error_for_status,
    format_bytes,
)

__all__ = ["SpectralDensity", "EigenvalueBlock", "extremes", "symmetric_extremes", "density",
           "library_path", "describe_failure", "extremes_peak_bytes", "check_tolerance",
           "available_memory", "available_cpus"]

SONAME = "libvelmor_spectral.so.1"
ENV_VAR = "VELMOR_SPECTRAL_LIBRARY"



class ExtremesOptions(ctypes.Structure):
    """velmor_extremes_options, 56 bytes."""

    _fields_ = [
        ("tol", ctypes.c_double),
        ("threads", ctypes.c_int32),
        ("max_steps", ctypes.c_uint32),
        ("seed", ctypes.c_uint64),
        ("lambda2_vector", ctypes.POINTER(ctypes.c_double)),
        ("lambda_min_vector", ctypes.POINTER(ctypes.c_double)),
        ("progress", ctypes.c_void_p),
        ("wanted", ctypes.c_uint32),
        ("basis_mib", ctypes.c_uint32),
    ]


class Extremes(ctypes.Structure):
    """velmor_extremes, 72 bytes."""

    _fields_ = [
        ("root", ctypes.c_uint32),
        ("n", ctypes.c_uint32),
        ("lambda2", ctypes.c_double),
        ("lambda2_bound", ctypes.c_double),
        ("lambda_min", ctypes.c_double),
        ("lambda_min_bound", ctypes.c_double),
        ("seconds", ctypes.c_double),
        ("matvecs", ctypes.c_uint64),
        ("steps", ctypes.c_uint32),
        ("threads", ctypes.c_uint32),
        ("peak_bytes", ctypes.c_uint64),
    ]


class DensityOptions(ctypes.Structure):
    """velmor_density_options, 32 bytes."""

    _fields_ = [
        ("moments", ctypes.c_uint32),
        ("probes", ctypes.c_uint32),
        ("seed", ctypes.c_uint64),
        ("threads", ctypes.c_int32),
        ("reserved", ctypes.c_uint32),
        ("progress", ctypes.c_void_p),
    ]


class DensityInfo(ctypes.Structure):
    """velmor_density_info, 48 bytes."""

    _fields_ = [
        ("root", ctypes.c_uint32),
        ("n", ctypes.c_uint32),
        ("scale", ctypes.c_double),
        ("seconds", ctypes.c_double),
        ("matvecs", ctypes.c_uint64),
        ("threads", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("peak_bytes", ctypes.c_uint64),
    ]


class Block(ctypes.Structure):
    """velmor_block, 64 bytes."""

    _fields_ = [
        ("label", ctypes.c_char * 4),
        ("dimension", ctypes.c_uint32),
        ("size", ctypes.c_uint64),
        ("top", ctypes.c_double),
        ("top_bound", ctypes.c_double),
        ("bottom", ctypes.c_double),
        ("bottom_bound", ctypes.c_double),
        ("steps", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
        ("matvecs", ctypes.c_uint64),
    ]


MOST_BLOCKS = 5  # VELMOR_MOST_BLOCKS
BLOCK_EMPTY, BLOCK_TOP_BELOW, BLOCK_BOTTOM_ABOVE = 1, 2, 4  # VELMOR_BLOCK_*


class SymmetricExtremes(ctypes.Structure):
    """velmor_symmetric_extremes, 416 bytes."""

    _fields_ = [
        ("extremes", Extremes),
        ("group_order", ctypes.c_uint32),
        ("block_count", ctypes.c_uint32),
        ("lambda2_block", ctypes.c_uint32),
        ("lambda2_multiplicity", ctypes.c_uint32),
        ("lambda_min_block", ctypes.c_uint32),
        ("lambda_min_multiplicity", ctypes.c_uint32),
        ("blocks", Block * MOST_BLOCKS),
    ]


for _record, _size in ((ExtremesOptions, 56), (Extremes, 72), (DensityOptions, 32),
                       (DensityInfo, 48), (Block, 64), (SymmetricExtremes, 416)):
    assert ctypes.sizeof(_record) == _size, _record.__name__
assert Extremes.peak_bytes.offset == 64 and ExtremesOptions.progress.offset == 40
assert DensityOptions.progress.offset == 24 and DensityInfo.peak_bytes.offset == 40
assert Block.matvecs.offset == 56 and SymmetricExtremes.blocks.offset == 96

_double_p = ctypes.POINTER(ctypes.c_double)
_SIGNATURES = {
    "velmor_spectral_extremes_defaults": (None, [ctypes.POINTER(ExtremesOptions)]),
    "velmor_spectral_density_defaults": (None, [ctypes.POINTER(DensityOptions)]),
    "velmor_spectral_extremes": (
        ctypes.c_int32,
        [_libvelmor.GraphPointer, ctypes.c_uint32, ctypes.POINTER(ExtremesOptions),
         ctypes.POINTER(Extremes)],
    ),
    "velmor_spectral_symmetric_extremes": (
        ctypes.c_int32,
        [_lib.GraphPointer, ctypes.c_uint32, ctypes.POINTER(ExtremesOptions),
         ctypes.POINTER(SymmetricExtremes)],
    ),
    "velmor_spectral_density": (
        ctypes.c_int32,
        [_libvelmor.GraphPointer, ctypes.c_uint32, ctypes.POINTER(DensityOptions), _double_p,
         _double_p, ctypes.c_uint32, _double_p, ctypes.POINTER(DensityInfo)],
    ),
    "velmor_spectral_available_memory": (ctypes.c_uint64, []),
    "velmor_spectral_available_cpus": (ctypes.c_uint32, []),
}


_library = Library("libvelmor_spectral", SONAME, ENV_VAR, "spectral", _SIGNATURES, {},
                   needs=(_libvelmor.library,))
_CHECKOUT_LIBRARY = _library.checkout


def _load():
    return _library.load()


def library_path():
    """The path (or loader name) of the libvelmor_spectral that this process uses."""
    return _load()[1]


def available_memory():
    """The bytes this process may still take, as libvelmor_spectral counts them
    (velmor_spectral_available_memory): the smallest of MemAvailable and the room under the
    memory limits of the process's control groups."""
    return int(_load()[0].velmor_spectral_available_memory())


def available_cpus():
    """The CPUs this process may run on (velmor_spectral_available_cpus): its affinity mask,
    within its control groups' CPU quota; at least 1."""
    return int(_load()[0].velmor_spectral_available_cpus())


# ---- Failures --------------------------------------------------------------------------------
# The descriptions are velmor::spectral::error's (velmor/spectral.hpp) word for word;
# tests/test_errors.py holds the two to each other.

_UINT32_MAX = 2**32 - 1


def _g(value, digits=6):
    """A number as C's printf "%g" writes it."""
    value = float(value)
    return "nan" if math.isnan(value) else f"{value:.{digits}g}"


TOL_FLOOR = 2e-15  # VELMOR_TOL_FLOOR: no bound can be smaller


def _refused_tol(tol):
    if not (tol > 0 and math.isfinite(tol)):
        return f"tol = {_g(tol)} is invalid: it must be a finite positive number"
    return (f"tol = {_g(tol)} is invalid: it is below {_g(TOL_FLOOR)}, the least bound rounding "
            f"lets any value reach")


def _refused_threads(threads):
    return (f"threads = {threads} is invalid: 1 runs on the calling thread, 0 on every core, "
            f"n > 1 on up to n threads")


def _refused_count(name, value, least):
    return f"{name} = {value} is invalid: it must be from {least} to {_UINT32_MAX}"


def describe_failure(status, root, size=None, graph_nodes=None, tol=None, left=None,
                     max_steps=None):
    """What a failed spectral call means for the component of root: velmor_spectral_extremes
    when tol is given (with left, the Extremes record it left, and max_steps, the steps it was
    allowed), velmor_spectral_density otherwise; size and graph_nodes are the component's and
    the graph's node counts."""
    component = f"the component of root {root}"
    if status == InvalidArgumentError.status:
        return f"the arguments were refused for {component}"
    if status == SingleNodeError.status:
        return f"{component} has one node: its matrix is [3], with no eigenvalue below 3"
    if status == NotConvergedError.status and tol is not None:
        advice = (", and more steps would not lower them (the Krylov space is exhausted, or "
                  "rounding holds them there): raise tol"
                  if max_steps is not None and left.steps < max_steps
                  else ": raise max_steps or tol")
        return (
            f"{component} did not converge: {left.steps} Lanczos steps left bounds "
            f"{_g(left.lambda2_bound, 3)} on lambda_2 and {_g(left.lambda_min_bound, 3)} on "
            f"lambda_min, above tol = {_g(tol)} for the values asked for{advice}"
        )
    if status == OutOfMemoryError.status:
        if tol is None:
            return f"out of memory for the density of states of {component} ({size} nodes)"
        needed = format_bytes(extremes_peak_bytes(size, graph_nodes))
        return (f"out of memory: lambda_2 and lambda_min of {component} ({size} nodes) need "
                f"about {needed}")
    return f"internal consistency check failed for {component}"


def _call(graph, caller, root):
    from ._graph import _build_call

    return f"{_build_call(*graph._params)}.{caller}(root={root})"


def _refuse(call, description):
    return error_for_status(InvalidArgumentError.status, call, description)


def check_tolerance(tol, call):
    """tol as a float, or the InvalidArgumentError for a tol that is not finite or is below
    TOL_FLOOR (VELMOR_TOL_FLOOR), the least bound rounding lets any value reach."""
    if isinstance(tol, bool) or not isinstance(tol, numbers.Real):
        raise TypeError(f"tol must be a real number, not {type(tol).__name__}")
    if not (math.isfinite(tol) and tol >= TOL_FLOOR):
        raise _refuse(call, _refused_tol(tol))
    return float(tol)


def _threads(threads, call):
    if threads is None:
        return 0
    threads = operator.index(threads)
    if threads < 0 or threads > 2**31 - 1:
        raise _refuse(call, _refused_threads(threads))
    cpus = available_cpus() if threads > 1 else 0
    if threads > cpus > 0:
        warnings.warn(f"threads = {threads} is more than the {cpus} CPUs this process may run on: "
                      f"the extra threads wait for one another, which slows the call",
                      RuntimeWarning, stacklevel=3)
    return threads


BASIS_AUTO = 0xFFFFFFFF  # VELMOR_BASIS_AUTO


def _basis_mib(basis_memory, call):
    """The options' basis_mib for basis_memory: "auto", or a byte count taken in whole MiB."""
    if isinstance(basis_memory, str) and basis_memory == "auto":
        return BASIS_AUTO
    if isinstance(basis_memory, bool) or not isinstance(basis_memory, numbers.Integral):
        raise TypeError(f"basis_memory must be 'auto' or a byte count, not {basis_memory!r}")
    if basis_memory < 0:
        raise _refuse(call, f"basis_memory = {basis_memory} is invalid: it must be 'auto' or a "
                            f"byte count from 0")
    return min(int(basis_memory) >> 20, BASIS_AUTO - 1)


def _count(name, value, least, call):
    value = operator.index(value)
    if not least <= value <= _UINT32_MAX:
        raise _refuse(call, _refused_count(name, value, least))
    return value


WANT = {"both": 3, "lambda2": 1, "lambda_min": 2}


def _options(call, tol, threads, max_steps, seed, wanted, basis_memory):
    """The ExtremesOptions of a call's arguments, each checked."""
    tol = check_tolerance(tol, call)
    threads = _threads(threads, call)
    max_steps = _count("max_steps", max_steps, 1, call)
    basis_mib = _basis_mib(basis_memory, call)
    if wanted not in WANT:
        raise _refuse(call, f"wanted = {wanted!r} is invalid: it must be 'both', 'lambda2' or "
                            f"'lambda_min'")
    options = ExtremesOptions()
    _load()[0].velmor_spectral_extremes_defaults(ctypes.byref(options))
    options.tol = tol
    options.threads = threads
    options.max_steps = max_steps
    options.seed = int(seed) & (2**64 - 1)
    options.wanted = WANT[wanted]
    options.basis_mib = basis_mib
    return options


class EigenvalueBlock(NamedTuple):
    """One block of a component's adjacency matrix: the part that transforms by one irreducible
    representation of the component's symmetry group (see velmor_spectral_symmetric_extremes).
    Each of the block's eigenvalues is an eigenvalue of the matrix `dimension` times.
    ``top_certified`` is False when the block's top was only shown below λ₂ (``top_bound`` is
    then a residual estimate), and ``bottom_certified`` alike for λ_min."""

    block: str
    dimension: int
    size: int
    top: float
    top_bound: float
    bottom: float
    bottom_bound: float
    steps: int
    matvecs: int
    top_certified: bool
    bottom_certified: bool


def symmetric_extremes(graph, root, tol=1e-10, threads=1, max_steps=100000, seed=1,
                       wanted="both", basis_memory="auto", caller="extremes"):
    """λ₂ and λ_min through the component's symmetries: (λ₂, λ_min, blocks) with λ₂ and λ_min
    SpectralValues (method "lanczos") that also carry ``block`` (the representation they lie
    in), ``multiplicity`` and ``group_order``, and blocks a list of EigenvalueBlock. A component
    without symmetries gives the full operator's values and one block. Arguments and failures as
    for extremes (no vectors)."""
    from ._eigenvalues import SpectralValue

    call = _call(graph, caller, root)
    size = int(graph._component_entry(root, caller)["size"])
    options = _options(call, tol, threads, max_steps, seed, wanted, basis_memory)
    out = SymmetricExtremes()
    status = _load()[0].velmor_spectral_symmetric_extremes(
        graph._owner.pointer, int(root), ctypes.byref(options), ctypes.byref(out))
    if status != 0:
        error = error_for_status(status, call, describe_failure(
            status, root, size, graph.node_count, options.tol, out.extremes))
        if status == NotConvergedError.status:
            error.lambda2, error.lambda_min = _values(out.extremes, SpectralValue)
        raise error
    lambda2, lambda_min = _values(out.extremes, SpectralValue)
    for value, index, multiplicity in ((lambda2, out.lambda2_block, out.lambda2_multiplicity),
                                       (lambda_min, out.lambda_min_block,
                                        out.lambda_min_multiplicity)):
        value.block = out.blocks[index].label.decode()
        value.multiplicity = int(multiplicity)
        value.group_order = int(out.group_order)
    blocks = [EigenvalueBlock(b.label.decode(), int(b.dimension), int(b.size), b.top,
                              b.top_bound, b.bottom, b.bottom_bound, int(b.steps),
                              int(b.matvecs), not b.flags & (BLOCK_EMPTY | BLOCK_TOP_BELOW),
                              not b.flags & (BLOCK_EMPTY | BLOCK_BOTTOM_ABOVE))
              for b in out.blocks[:out.block_count]]
    return lambda2, lambda_min, blocks


def extremes(graph, root, tol=1e-10, threads=1, max_steps=100000, seed=1, vectors=False,
             wanted="both", basis_memory="auto", caller="extremes"):
    """λ₂ and λ_min of the component named by root as two SpectralValues (method "lanczos"),
    each with its bound; with vectors=True also their unit Ritz vectors (in node_ids order).
    wanted ("both", "lambda2" or "lambda_min") names the values whose bounds must reach tol;
    the iteration stops as soon as they do, and the other value comes with its own bound.

    threads: 1 runs on the calling thread, 0 (or None) on every core. basis_memory: the bytes
    the Lanczos vectors may be kept in, so that forming the Ritz vectors needs no second pass
    of applications of A; 0 keeps none, "auto" up to 512 vectors within a quarter of the
    memory available when that holds 256 of them. Results depend on neither. Raises
    SingleNodeError (a ValueError) for a one-node component, NotConvergedError when max_steps
    steps do not reach tol, InvalidArgumentError for a bad root, tol, threads, max_steps or
    basis_memory. Error messages name the call as graph.caller(root=...).
    """
    call = _call(graph, caller, root)
    size = int(graph._component_entry(root, caller)["size"])
    options = _options(call, tol, threads, max_steps, seed, wanted, basis_memory)
    tol = options.tol
    cdll = _load()[0]
    buffers = []
    if vectors:
        buffers = [np.empty(size, dtype=np.float64), np.empty(size, dtype=np.float64)]
        options.lambda2_vector = buffers[0].ctypes.data_as(_double_p)
        options.lambda_min_vector = buffers[1].ctypes.data_as(_double_p)
    out = Extremes()
    status = cdll.velmor_spectral_extremes(graph._owner.pointer, int(root), ctypes.byref(options),
                                           ctypes.byref(out))
    if status == 0:
        values = _values(out, SpectralValue)
        return (*values, *buffers) if vectors else values
    error = error_for_status(
        status, call, describe_failure(status, root, size, graph.node_count, tol, out, max_steps))
    if status == NotConvergedError.status:
        error.lambda2, error.lambda_min = _values(out, SpectralValue)
    raise error


def _values(out, value_type):
    """λ₂ and λ_min of an Extremes record as SpectralValues with the call's cost."""
    values = (value_type(out.lambda2, out.lambda2_bound, "lanczos", out.n),
              value_type(out.lambda_min, out.lambda_min_bound, "lanczos", out.n))
    for value in values:
        value.matvecs, value.seconds, value.steps = int(out.matvecs), out.seconds, out.steps
    return values


class SpectralDensity(NamedTuple):
    """The density of states of a component: ``density`` at each point of ``grid``, the
    undamped Chebyshev ``moments`` of A / ``scale``, and the cost (seconds, matvecs)."""

    grid: np.ndarray
    density: np.ndarray
    moments: np.ndarray
    scale: float
    seconds: float
    matvecs: int
    nodes: int


def density(graph, root, grid=None, moments=512, probes=8, seed=1, threads=1,
            caller="spectral_density"):
    """The Jackson-smoothed density of states of the component named by root, by the kernel
    polynomial method with `probes` random sign vectors (see velmor_spectral_density).

    grid defaults to 1201 points over [−3.1, 3.1]. Reproducible for a given seed, whatever
    threads is (1: the calling thread, 0 or None: every core). Error messages name the call as
    graph.caller(root=...).
    """
    call = _call(graph, caller, root)
    size = int(graph._component_entry(root, caller)["size"])
    grid = np.linspace(-3.1, 3.1, 1201) if grid is None else grid
    grid = np.ascontiguousarray(grid, dtype=np.float64).reshape(-1)
    moments = _count("moments", moments, 2, call)
    probes = _count("probes", probes, 1, call)
    threads = _threads(threads, call)
    cdll = _load()[0]
    options = DensityOptions()
    cdll.velmor_spectral_density_defaults(ctypes.byref(options))
    options.moments = moments
    options.probes = probes
    options.seed = int(seed) & (2**64 - 1)
    options.threads = threads
    mu = np.empty(moments, dtype=np.float64)
    rho = np.empty(grid.shape[0], dtype=np.float64)
    info = DensityInfo()
    status = cdll.velmor_spectral_density(
        graph._owner.pointer, int(root), ctypes.byref(options), mu.ctypes.data_as(_double_p),
        grid.ctypes.data_as(_double_p), grid.shape[0], rho.ctypes.data_as(_double_p),
        ctypes.byref(info),
    )
    if status != 0:
        raise error_for_status(status, call, describe_failure(status, root, size))
    return SpectralDensity(grid, rho, mu, info.scale, info.seconds, int(info.matvecs), info.n)
