"""velmor: the Vieta graph of the cubic surface x² + y² + z² ≡ xyz + ax + by + cz + d (mod p).

A thin layer over libvelmor's C ABI (through ctypes): graphs whose node and component records
are zero-copy numpy views, component adjacency matrices as scipy sparse matrices, networkx
export, second eigenvalues and spectral gaps, spectrum plots, component censuses without the
graph (libvelmor_census), distances, shortest paths and diameter bounds without the graph
(libvelmor_distance) and sweeps over families of surfaces and many primes.

    import velmor
    g = velmor.build(0, 0, 0, 4, 101)
    root = g.largest_component()
    gap = g.spectral_gap(root)
"""

from ._errors import (
    CapacityError,
    FiberError,
    InconsistentError,
    InvalidArgumentError,
    NotConvergedError,
    NoPathError,
    SingleNodeError,
    LibraryNotFoundError,
    NeighborError,
    NotPrimeError,
    OutOfMemoryError,
    OutOfRangeError,
    VelmorError,
)
from ._libvelmor import library_path
from ._version import __version__
from ._graph import COMPONENT_DTYPE, MOVES, NODE_DTYPE, Graph, build
from ._plot import kesten_mckay_density, plot_spectrum
from ._spectral_value import SpectralValue
from ._memory import peak_build_bytes
from ._census import CENSUS_COMPONENT_DTYPE, Census, census
from ._distance import Diameter, Distances, Path, diameter, distances, path
from ._spectrum import EigenvalueBlock, SpectralDensity
from ._sweep import SizeBin, SweepRecord, default_worker_count, primes, sweep, sweep_frame
from ._sweep_journal import JournalError
from ._family_plot import plot_family

__all__ = [
    "__version__",
    "build",
    "Graph",
    "NODE_DTYPE",
    "COMPONENT_DTYPE",
    "MOVES",
    "SpectralValue",
    "kesten_mckay_density",
    "plot_spectrum",
    "SpectralDensity",
    "EigenvalueBlock",
    "NotConvergedError",
    "NoPathError",
    "SingleNodeError",
    "sweep",
    "sweep_frame",
    "JournalError",
    "plot_family",
    "primes",
    "SweepRecord",
    "SizeBin",
    "default_worker_count",
    "peak_build_bytes",
    "census",
    "Census",
    "CENSUS_COMPONENT_DTYPE",
    "distances",
    "path",
    "diameter",
    "Distances",
    "Path",
    "Diameter",
    "library_path",
    "VelmorError",
    "InvalidArgumentError",
    "CapacityError",
    "OutOfMemoryError",
    "NeighborError",
    "OutOfRangeError",
    "NotPrimeError",
    "FiberError",
    "InconsistentError",
    "LibraryNotFoundError",
]
