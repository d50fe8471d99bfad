"""λ₂, λ_min and the density of states of a component through libvelmor_spectral: the options
checked and filled, the calls, their results and their failures.

The calls take a Component, which Graph makes: the C graph, the component's root and size, and
the Python call that error messages name.
"""

import ctypes
import numbers
import operator
from typing import Any, NamedTuple

import numpy as np

from . import _libvelmor_spectral as _s
from ._errors import (
    InvalidArgumentError,
    NotConvergedError,
    SingleNodeError,
    as_given,
    error_for_status,
)
from ._census import say_if_crowded
from ._loading import text
from ._spectral_value import SpectralValue

__all__ = ["DEFAULT", "Component", "SpectralDensity", "EigenvalueBlock", "extremes",
           "symmetric_extremes", "density", "tolerance", "single_node_error", "density_counts"]


class _Default:
    """The value libvelmor_spectral's defaults give an option (velmor_spectral_extremes_defaults,
    velmor_spectral_density_defaults)."""

    __slots__ = ()

    def __repr__(self):
        return "DEFAULT"

    def __reduce__(self):
        return "DEFAULT"


DEFAULT = _Default()


class Component(NamedTuple):
    """A component of a built graph, as the spectral calls take it."""

    graph: Any  # the velmor_graph pointer
    root: int
    size: int
    graph_nodes: int
    call: str  # the Python call, as error messages name it


# ---- Failures and refusals -------------------------------------------------------------------
# The texts are libvelmor_spectral's (velmor_spectral_extremes_refusal and the failure texts).

_INT32_MIN, _INT32_MAX, _UINT32_MAX = -(2**31), 2**31 - 1, 2**32 - 1


def _refuse(call, description):
    return error_for_status(InvalidArgumentError.status, call, description)


def single_node_error(component):
    """The SingleNodeError of asking a one-node component for λ₂."""
    status = SingleNodeError.status
    return error_for_status(status, component.call, text(
        _s.lib().velmor_spectral_extremes_failure_text, status, component.graph, component.root,
        None, None))


class _Options:
    """A call's options record, filled from the library's defaults and then from the
    arguments. A value beyond its field's C type stands there as a value of the type that the
    library refuses, and the refusal is said with the value as given."""

    def __init__(self, record, defaults, refusal, call):
        self.record = record
        defaults(ctypes.byref(record))
        self._refusal = refusal
        self._call = call
        self._beyond = []  # (name, stand-in, value as given)

    def set(self, name, value, lowest, highest, stand_in):
        if not lowest <= value <= highest:
            self._beyond.append((name, stand_in, value))
            value = stand_in
        setattr(self.record, name, value)

    def check(self):
        """The record, or the InvalidArgumentError of the library's refusal."""
        refused = text(self._refusal, ctypes.byref(self.record))
        if refused:
            for name, stand_in, value in self._beyond:
                refused = as_given(refused, f"{name} = {stand_in}", f"{name} = {value}")
            raise _refuse(self._call, refused)
        return self.record


def _threads(options, threads):
    """Sets the options' threads: None for every core."""
    threads = 0 if threads is None else operator.index(threads)
    options.set("threads", threads, _INT32_MIN, _INT32_MAX,
                _INT32_MIN if threads < 0 else _INT32_MAX)


def _say_crowded(threads):
    """A RuntimeWarning for more threads than the CPUs this process may run on, in the
    library's words (velmor_census_crowding_text)."""
    if threads > 1:
        say_if_crowded(f"threads = {threads}", threads, stacklevel=5)


def _count(options, name, value):
    """Sets a count of the options (uint32); one beyond the type stands as 0, which none takes."""
    options.set(name, operator.index(value), 0, _UINT32_MAX, 0)


def _real_tol(tol):
    if isinstance(tol, bool) or not isinstance(tol, numbers.Real):
        raise TypeError(f"tol must be a real number, not {type(tol).__name__}")
    return float(tol)


def _extremes_options(call, tol=DEFAULT, threads=DEFAULT, max_steps=DEFAULT, seed=DEFAULT):
    """An _Options over ExtremesOptions, its fields from the arguments given."""
    options = _Options(_s.ExtremesOptions(), _s.lib().velmor_spectral_extremes_defaults,
                       _s.lib().velmor_spectral_extremes_refusal, call)
    if tol is not DEFAULT:
        options.record.tol = _real_tol(tol)
    if threads is not DEFAULT:
        _threads(options, threads)
    if max_steps is not DEFAULT:
        _count(options, "max_steps", max_steps)
    if seed is not DEFAULT:
        options.record.seed = _seed(seed)
    return options


def tolerance(tol, call):
    """tol as a float (DEFAULT: the library's), or the InvalidArgumentError of the library's
    refusal (a tol not finite, or below the least bound rounding lets any value reach)."""
    return _extremes_options(call, tol=tol).check().tol


def _basis_mib(basis_memory, call):
    """The options' basis_mib for basis_memory: "auto", or a byte count taken in whole MiB."""
    if isinstance(basis_memory, str) and basis_memory == "auto":
        return _s.BASIS_AUTO
    if isinstance(basis_memory, bool) or not isinstance(basis_memory, numbers.Integral):
        raise TypeError(f"basis_memory must be 'auto' or a byte count, not {basis_memory!r}")
    if basis_memory < 0:
        raise _refuse(call, f"basis_memory = {basis_memory} is invalid: it must be 'auto' or a "
                            f"byte count from 0")
    return min(int(basis_memory) >> 20, _s.BASIS_AUTO - 1)


def _seed(seed):
    return int(seed) & (2**64 - 1)


def _checked_extremes_options(call, tol, threads, max_steps, seed, wanted, basis_memory):
    """The ExtremesOptions of a call's arguments, checked by the library in the order of the
    record's fields, then basis_memory and wanted; DEFAULT keeps the library's default."""
    options = _extremes_options(call, tol, threads, max_steps, seed).check()
    _say_crowded(options.threads)
    options.basis_mib = _basis_mib(basis_memory, call)
    if wanted not in _s.WANT:
        raise _refuse(call, f"wanted = {wanted!r} is invalid: it must be 'both', 'lambda2' or "
                            f"'lambda_min'")
    options.wanted = _s.WANT[wanted]
    return options


# ---- λ₂ and λ_min ----------------------------------------------------------------------------

def _values(out):
    """λ₂ and λ_min of an Extremes record as SpectralValues with the call's cost."""
    values = (SpectralValue(out.lambda2, out.lambda2_bound, "lanczos", out.n),
              SpectralValue(out.lambda_min, out.lambda_min_bound, "lanczos", out.n))
    for value in values:
        value.matvecs, value.seconds, value.steps = int(out.matvecs), out.seconds, out.steps
    return values


def _failure(component, status, options, left):
    """The error of a failed velmor_spectral_extremes or symmetric call, which left the record
    left; a NotConvergedError carries the last values."""
    error = error_for_status(status, component.call, text(
        _s.lib().velmor_spectral_extremes_failure_text, status, component.graph, component.root,
        ctypes.byref(options), ctypes.byref(left)))
    if status == NotConvergedError.status:
        error.lambda2, error.lambda_min = _values(left)
    return error


def extremes(component, tol=DEFAULT, threads=DEFAULT, max_steps=DEFAULT, seed=DEFAULT,
             vectors=False, wanted="both", basis_memory="auto"):
    """λ₂ and λ_min of the component as two SpectralValues (method "lanczos"), each with its
    bound; with vectors=True also their unit Ritz vectors (in node_ids order). wanted ("both",
    "lambda2" or "lambda_min") names the values whose bounds must reach tol; the iteration stops
    as soon as they do, and the other value comes with its own bound.

    threads: 1 runs on the calling thread, 0 (or None) on every core. basis_memory: the bytes
    the Lanczos vectors may be kept in, so that forming the Ritz vectors needs no second pass
    of applications of A; 0 keeps none, "auto" lets the library choose (VELMOR_BASIS_AUTO).
    Results depend on neither. tol, threads, max_steps and seed are the library's defaults
    unless given. Raises SingleNodeError (a ValueError) for a one-node component,
    NotConvergedError when max_steps steps do not reach tol, InvalidArgumentError for a bad
    tol, threads, max_steps or basis_memory.
    """
    options = _checked_extremes_options(component.call, tol, threads, max_steps, seed, wanted,
                                        basis_memory)
    buffers = []
    if vectors:
        buffers = [np.empty(component.size, dtype=np.float64) for _ in range(2)]
        options.lambda2_vector = buffers[0].ctypes.data_as(ctypes.POINTER(ctypes.c_double))
        options.lambda_min_vector = buffers[1].ctypes.data_as(ctypes.POINTER(ctypes.c_double))
    out = _s.Extremes()
    status = _s.lib().velmor_spectral_extremes(component.graph, component.root,
                                               ctypes.byref(options), ctypes.byref(out))
    if status != 0:
        raise _failure(component, status, options, out)
    values = _values(out)
    return (*values, *buffers) if vectors else values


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


def symmetric_extremes(component, tol=DEFAULT, threads=DEFAULT, max_steps=DEFAULT,
                       seed=DEFAULT, wanted="both", basis_memory="auto"):
    """λ₂ and λ_min through the component's symmetries: (λ₂, λ_min, blocks) with λ₂ and λ_min
    SpectralValues (method "lanczos") that also carry ``block`` (the representation they lie
    in), ``multiplicity``, ``multiplicity_at_least`` and ``group_order``, and blocks a list of
    EigenvalueBlock. ``multiplicity`` counts the eigenvalues the library found at the value; it
    is exact unless ``multiplicity_at_least`` is True, when it is a lower bound ("at least"). A
    component without symmetries gives the full operator's values, one block, and a multiplicity
    of at least 1. Arguments and failures as for extremes (no vectors)."""
    options = _checked_extremes_options(component.call, tol, threads, max_steps, seed, wanted,
                                        basis_memory)
    out = _s.SymmetricExtremes()
    status = _s.lib().velmor_spectral_symmetric_extremes(
        component.graph, component.root, ctypes.byref(options), ctypes.byref(out))
    if status != 0:
        raise _failure(component, status, options, out.extremes)
    lambda2, lambda_min = _values(out.extremes)
    for value, index, multiplicity, at_least in (
            (lambda2, out.lambda2_block, out.lambda2_multiplicity, _s.BLOCK_LAMBDA2_AT_LEAST),
            (lambda_min, out.lambda_min_block, out.lambda_min_multiplicity,
             _s.BLOCK_LAMBDA_MIN_AT_LEAST)):
        value.block = out.blocks[index].label.decode()
        value.multiplicity = int(multiplicity)
        value.multiplicity_at_least = bool(out.blocks[index].flags & at_least)
        value.group_order = int(out.group_order)
    blocks = [EigenvalueBlock(b.label.decode(), int(b.dimension), int(b.size), b.top,
                              b.top_bound, b.bottom, b.bottom_bound, int(b.steps),
                              int(b.matvecs), not b.flags & (_s.BLOCK_EMPTY | _s.BLOCK_TOP_BELOW),
                              not b.flags & (_s.BLOCK_EMPTY | _s.BLOCK_BOTTOM_ABOVE))
              for b in out.blocks[:out.block_count]]
    return lambda2, lambda_min, blocks


# ---- The density of states -------------------------------------------------------------------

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


def _density_options(call, moments, probes, seed, threads):
    """The DensityOptions of a call's arguments, checked by the library in the order of the
    record's fields; DEFAULT keeps the library's default."""
    options = _Options(_s.DensityOptions(), _s.lib().velmor_spectral_density_defaults,
                       _s.lib().velmor_spectral_density_refusal, call)
    if moments is not DEFAULT:
        _count(options, "moments", moments)
    if probes is not DEFAULT:
        _count(options, "probes", probes)
    if seed is not DEFAULT:
        options.record.seed = _seed(seed)
    if threads is not DEFAULT:
        _threads(options, threads)
    options = options.check()
    _say_crowded(options.threads)
    return options


def density_counts(moments=DEFAULT, probes=DEFAULT):
    """(moments, probes) as a density call would run them: DEFAULT is the library's."""
    defaults = _s.DensityOptions()
    _s.lib().velmor_spectral_density_defaults(ctypes.byref(defaults))
    return (defaults.moments if moments is DEFAULT else moments,
            defaults.probes if probes is DEFAULT else probes)


def density(component, grid=None, moments=DEFAULT, probes=DEFAULT, seed=DEFAULT,
            threads=DEFAULT):
    """The Jackson-smoothed density of states of the component, by the kernel polynomial method
    with `probes` random sign vectors (see velmor_spectral_density), moments, probes, seed and
    threads the library's defaults unless given.

    grid defaults to 1201 points over [−3.1, 3.1]. Reproducible for a given seed, whatever
    threads is (1: the calling thread, 0 or None: every core).
    """
    grid = np.linspace(-3.1, 3.1, 1201) if grid is None else grid
    grid = np.ascontiguousarray(grid, dtype=np.float64).reshape(-1)
    options = _density_options(component.call, moments, probes, seed, threads)
    double_p = ctypes.POINTER(ctypes.c_double)
    mu = np.empty(options.moments, dtype=np.float64)
    rho = np.empty(grid.shape[0], dtype=np.float64)
    info = _s.DensityInfo()
    status = _s.lib().velmor_spectral_density(
        component.graph, component.root, ctypes.byref(options), mu.ctypes.data_as(double_p),
        grid.ctypes.data_as(double_p), grid.shape[0], rho.ctypes.data_as(double_p),
        ctypes.byref(info),
    )
    if status != 0:
        raise error_for_status(status, component.call, text(
            _s.lib().velmor_spectral_density_failure_text, status, component.graph,
            component.root, ctypes.byref(options)))
    return SpectralDensity(grid, rho, mu, info.scale, info.seconds, int(info.matvecs), info.n)
