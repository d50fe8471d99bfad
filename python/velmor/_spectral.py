"""λ₂, λ_min and the density of states through libvelmor_spectral (ctypes).

The library is looked for like libvelmor (see _lib.py), in this order:

1. the file named by the environment variable ``VELMOR_SPECTRAL_LIBRARY`` (when set, the only
   candidate);
2. ``libvelmor_spectral.so.1`` next to the package;
3. ``build/release/spectral/libvelmor_spectral.so.1`` of the checkout;
4. ``libvelmor_spectral.so.1`` through the system's dynamic loader.

It reads the graph records that libvelmor built, so it is loaded on first use, after libvelmor.
"""

import ctypes
import math
import threading
from pathlib import Path
from typing import NamedTuple

import numpy as np

from . import _lib
from ._errors import (
    InvalidArgumentError,
    LibraryNotFoundError,
    NotConvergedError,
    SingleNodeError,
    error_for_status,
)

__all__ = ["SpectralDensity", "extremes", "density", "library_path"]

SONAME = "libvelmor_spectral.so.1"
ENV_VAR = "VELMOR_SPECTRAL_LIBRARY"

_PACKAGE_DIR = Path(__file__).resolve().parent
_CHECKOUT_LIBRARY = _PACKAGE_DIR.parent.parent / "build" / "release" / "spectral" / SONAME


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
        ("reserved", ctypes.c_uint32),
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


for _record, _size in ((ExtremesOptions, 56), (Extremes, 72), (DensityOptions, 32),
                       (DensityInfo, 48)):
    assert ctypes.sizeof(_record) == _size, _record.__name__
assert Extremes.peak_bytes.offset == 64 and ExtremesOptions.progress.offset == 40
assert DensityOptions.progress.offset == 24 and DensityInfo.peak_bytes.offset == 40

_double_p = ctypes.POINTER(ctypes.c_double)
_SIGNATURES = {
    "velmor_spectral_extremes_defaults": (None, [ctypes.POINTER(ExtremesOptions)]),
    "velmor_spectral_density_defaults": (None, [ctypes.POINTER(DensityOptions)]),
    "velmor_spectral_extremes": (
        ctypes.c_int32,
        [_lib.GraphPointer, ctypes.c_uint32, ctypes.POINTER(ExtremesOptions),
         ctypes.POINTER(Extremes)],
    ),
    "velmor_spectral_density": (
        ctypes.c_int32,
        [_lib.GraphPointer, ctypes.c_uint32, ctypes.POINTER(DensityOptions), _double_p,
         _double_p, ctypes.c_uint32, _double_p, ctypes.POINTER(DensityInfo)],
    ),
}


_lock = threading.Lock()
_loaded = None  # (CDLL, path)


def _load():
    global _loaded
    with _lock:
        if _loaded is None:
            _lib.load()
            candidates, explicit = _lib._candidates(ENV_VAR, SONAME, _CHECKOUT_LIBRARY)
            failures = []
            for description, path in candidates:
                cdll, reason = _lib._try_load(path, _SIGNATURES, "libvelmor_spectral")
                if cdll is not None:
                    _loaded = (cdll, path)
                    break
                failures.append(f"  {path} ({description}): {reason}")
            else:
                hint = (
                    f"unset {ENV_VAR} or point it at a libvelmor_spectral shared library"
                    if explicit
                    else f"build it (cmake --preset release && cmake --build --preset release) "
                    f"or set {ENV_VAR} to the path of {SONAME}"
                )
                raise LibraryNotFoundError(
                    "cannot load libvelmor_spectral; tried:\n" + "\n".join(failures) + f"\n{hint}"
                )
        return _loaded


def library_path():
    """The path (or loader name) of the libvelmor_spectral that this process uses."""
    return _load()[1]


def _threads(threads, call):
    if threads is None:
        return 0
    threads = int(threads)
    if threads < 0 or threads > 2**31 - 1:
        raise InvalidArgumentError(
            f"{call} failed: threads = {threads} is invalid: 1 runs on the calling thread, 0 on "
            f"every core, n > 1 on up to n threads (VELMOR_ERR_INVALID, status -1)"
        )
    return threads


def _failure(status, call, graph, root):
    reasons = {
        -1: f"the arguments were refused for root {root} of {graph!r}",
        -3: f"out of memory for the component of root {root} ({graph.component_size(root)} "
        f"nodes need about {44 * graph.component_size(root) / 2**20:.1f} MiB)",
        -4: "a neighbour index is out of range or outside the component",
        -8: "the component's size disagrees with the node array",
    }
    return error_for_status(status, call, reasons.get(status, f"status {status}"))


WANT = {"both": 3, "lambda2": 1, "lambda_min": 2}


def extremes(graph, root, tol=1e-10, threads=1, max_steps=100000, seed=1, vectors=False,
             wanted="both"):
    """λ₂ and λ_min of the component named by root as two SpectralValues (method "lanczos"),
    each with its bound; with vectors=True also their unit Ritz vectors (in node_ids order).
    wanted ("both", "lambda2" or "lambda_min") names the values whose bounds must reach tol;
    the iteration stops as soon as they do, and the other value comes with its own bound.

    threads: 1 runs on the calling thread, 0 (or None) on every core. Results do not depend
    on it. Raises ValueError for a one-node component, NotConvergedError when max_steps steps
    do not reach tol, InvalidArgumentError for a bad root, tol or threads.
    """
    from ._eigenvalues import SpectralValue

    call = f"velmor extremes(root={root}, tol={tol!r}, threads={threads})"
    size = graph.component_size(root)  # InvalidArgumentError for a root that names none
    tol = float(tol)
    if not tol > 0 or math.isinf(tol):
        raise InvalidArgumentError(
            f"{call} failed: tol = {tol!r} is invalid: it must be a positive number "
            f"(VELMOR_ERR_INVALID, status -1)"
        )
    cdll = _load()[0]
    options = ExtremesOptions()
    cdll.velmor_spectral_extremes_defaults(ctypes.byref(options))
    options.tol = tol
    options.threads = _threads(threads, call)
    options.max_steps = int(max_steps)
    options.seed = int(seed) & (2**64 - 1)
    options.wanted = WANT[wanted]
    buffers = []
    if vectors:
        buffers = [np.empty(size, dtype=np.float64), np.empty(size, dtype=np.float64)]
        options.lambda2_vector = buffers[0].ctypes.data_as(_double_p)
        options.lambda_min_vector = buffers[1].ctypes.data_as(_double_p)
    out = Extremes()
    status = cdll.velmor_spectral_extremes(graph._owner.pointer, int(root), ctypes.byref(options),
                                           ctypes.byref(out))
    if status == SingleNodeError.status:
        raise error_for_status(
            status, call, f"the component of root {root} has one node and no second eigenvalue"
        )
    values = (SpectralValue(out.lambda2, out.lambda2_bound, "lanczos", out.n),
              SpectralValue(out.lambda_min, out.lambda_min_bound, "lanczos", out.n))
    for value in values:
        value.matvecs, value.seconds, value.steps = int(out.matvecs), out.seconds, out.steps
    if status == NotConvergedError.status:
        description = (
            f"{out.steps} Lanczos steps left bounds {out.lambda2_bound:.3g} and "
            f"{out.lambda_min_bound:.3g}, above tol = {tol!r}; raise max_steps or tol"
        )
        error = error_for_status(status, call, description)
        error.lambda2, error.lambda_min = values
        raise error
    if status != 0:
        raise _failure(status, call, graph, root)
    return (*values, *buffers) if vectors else values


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


def density(graph, root, grid=None, moments=512, probes=8, seed=1, threads=1):
    """The Jackson-smoothed density of states of the component named by root, by the kernel
    polynomial method with `probes` random sign vectors (see velmor_spectral_density).

    grid defaults to 1201 points over [−3.1, 3.1]. Reproducible for a given seed, whatever
    threads is (1: the calling thread, 0 or None: every core).
    """
    call = f"velmor density(root={root}, moments={moments}, probes={probes})"
    graph.component_size(root)
    grid = np.linspace(-3.1, 3.1, 1201) if grid is None else grid
    grid = np.ascontiguousarray(grid, dtype=np.float64).reshape(-1)
    if int(moments) < 2 or int(probes) < 1:
        raise InvalidArgumentError(
            f"{call} failed: moments must be at least 2 and probes at least 1 "
            f"(VELMOR_ERR_INVALID, status -1)"
        )
    cdll = _load()[0]
    options = DensityOptions()
    cdll.velmor_spectral_density_defaults(ctypes.byref(options))
    options.moments = int(moments)
    options.probes = int(probes)
    options.seed = int(seed) & (2**64 - 1)
    options.threads = _threads(threads, call)
    mu = np.empty(int(moments), dtype=np.float64)
    rho = np.empty(grid.shape[0], dtype=np.float64)
    info = DensityInfo()
    status = cdll.velmor_spectral_density(
        graph._owner.pointer, int(root), ctypes.byref(options), mu.ctypes.data_as(_double_p),
        grid.ctypes.data_as(_double_p), grid.shape[0], rho.ctypes.data_as(_double_p),
        ctypes.byref(info),
    )
    if status != 0:
        raise _failure(status, call, graph, root)
    return SpectralDensity(grid, rho, mu, info.scale, info.seconds, int(info.matvecs), info.n)
