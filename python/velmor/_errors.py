"""Exceptions, one class per library status code, all derived from VelmorError, and the texts
that say what a failed call means for its input.

The texts are the C++ API's (velmor::error::description() in velmor.hpp) word for word; only
the prefix differs, naming the Python call instead of the C function.
"""

from ._memory import csr_export_peak_bytes, peak_build_bytes

__all__ = [
    "VelmorError",
    "InvalidArgumentError",
    "CapacityError",
    "OutOfMemoryError",
    "NeighborError",
    "OutOfRangeError",
    "NotPrimeError",
    "FiberError",
    "InconsistentError",
    "SingleNodeError",
    "NotConvergedError",
    "LibraryNotFoundError",
    "STATUS_NAMES",
    "MAX_MODULUS",
    "error_for_status",
    "describe_build_failure",
    "describe_export_failure",
    "format_bytes",
]

# The library's status codes; the values never change.
STATUS_NAMES = {
    0: "VELMOR_OK",
    -1: "VELMOR_ERR_INVALID",
    -2: "VELMOR_ERR_CAPACITY",
    -3: "VELMOR_ERR_NOMEM",
    -4: "VELMOR_ERR_NEIGHBOR",
    -5: "VELMOR_ERR_RANGE",
    -6: "VELMOR_ERR_NOT_PRIME",
    -7: "VELMOR_ERR_FIBER",
    -8: "VELMOR_ERR_INCONSISTENT",
    # libvelmor_spectral's own (velmor/spectral.h)
    -16: "VELMOR_ERR_SINGLE_NODE",
    -17: "VELMOR_ERR_NOT_CONVERGED",
}
UNKNOWN_STATUS = "unknown velmor_status"

# The largest modulus velmor_build accepts.
MAX_MODULUS = 46337


class VelmorError(Exception):
    """A call into libvelmor failed.

    ``status`` is the library's (negative) status code, ``status_name`` its C name,
    ``description`` what the failure means for the input ("p = 9 is not prime"), and the
    message is the Python call, the description and the status. Subclasses exist per status;
    those caused by bad input also derive from ValueError, and OutOfMemoryError from
    MemoryError.
    """

    status = None

    def __init__(self, message, status=None, description=None):
        if status is None:
            status = type(self).status
        # Everything travels in args, so the exception pickles intact across worker processes.
        super().__init__(message, status, description)
        self.message = message
        self.status = status
        self.description = message if description is None else description

    @property
    def status_name(self):
        return STATUS_NAMES.get(self.status, UNKNOWN_STATUS)

    def __str__(self):
        return self.message


class InvalidArgumentError(VelmorError, ValueError):
    """VELMOR_ERR_INVALID: a modulus <= 1, or a root that names no component."""

    status = -1


class CapacityError(VelmorError):
    """VELMOR_ERR_CAPACITY: an internal guard on the node array's capacity."""

    status = -2


class OutOfMemoryError(VelmorError, MemoryError):
    """VELMOR_ERR_NOMEM: the library could not allocate what the request needs."""

    status = -3


class NeighborError(VelmorError):
    """VELMOR_ERR_NEIGHBOR: an internal guard on the move images."""

    status = -4


class OutOfRangeError(VelmorError, ValueError):
    """VELMOR_ERR_RANGE: the modulus is 46341 or more."""

    status = -5


class NotPrimeError(VelmorError, ValueError):
    """VELMOR_ERR_NOT_PRIME: the modulus is not prime."""

    status = -6


class FiberError(VelmorError):
    """VELMOR_ERR_FIBER: an internal guard: a third node would share a coordinate pair with two
    others."""

    status = -7


class InconsistentError(VelmorError):
    """VELMOR_ERR_INCONSISTENT: an internal guard on the component bookkeeping."""

    status = -8


class SingleNodeError(VelmorError, ValueError):
    """VELMOR_ERR_SINGLE_NODE: the component has one node, so no eigenvalue below the trivial 3
    (libvelmor_spectral)."""

    status = -16


class NotConvergedError(VelmorError):
    """VELMOR_ERR_NOT_CONVERGED: the Lanczos steps allowed did not bring the bounds down to tol
    (libvelmor_spectral).

    ``lambda2`` and ``lambda_min`` hold the last values as SpectralValues with their true
    bounds."""

    status = -17

    def __init__(self, message, status=None, description=None, lambda2=None, lambda_min=None):
        super().__init__(message, status, description)
        self.lambda2 = lambda2
        self.lambda_min = lambda_min

    def __reduce__(self):
        return type(self), (self.message, self.status, self.description, self.lambda2,
                            self.lambda_min)


class LibraryNotFoundError(OSError):
    """No loadable libvelmor was found; the message lists every place that was tried."""


_CLASSES = {
    cls.status: cls
    for cls in (
        InvalidArgumentError,
        CapacityError,
        OutOfMemoryError,
        NeighborError,
        OutOfRangeError,
        NotPrimeError,
        FiberError,
        InconsistentError,
        SingleNodeError,
        NotConvergedError,
    )
}


def error_for_status(status, call, description):
    """The exception for a failed status, its message "call: description (NAME, status N)":
    its class's instance, or VelmorError for a status the library does not define."""
    cls = _CLASSES.get(status, VelmorError)
    name = STATUS_NAMES.get(status, UNKNOWN_STATUS)
    return cls(f"{call}: {description} ({name}, status {status})", status, description)


def format_bytes(count):
    """"176.9 GiB": a byte count in the largest binary unit that keeps it at least 1."""
    units = ("bytes", "KiB", "MiB", "GiB", "TiB")
    value, unit = float(count), 0
    while value >= 1024.0 and unit < len(units) - 1:
        value /= 1024.0
        unit += 1
    if unit == 0:
        return f"{count} byte" if count == 1 else f"{count} bytes"
    tenths = int(value * 10.0 + 0.5)
    return f"{tenths // 10}.{tenths % 10} {units[unit]}"


def describe_build_failure(status, a, b, c, d, p):
    """What a failed build means for its input: "p = 9 is not prime"."""
    modulus = f"p = {p}"
    allowed = f"p must be a prime from 2 to {MAX_MODULUS}"
    if status == InvalidArgumentError.status:
        return f"{modulus} is invalid: {allowed}"
    if status == OutOfRangeError.status:
        return f"{modulus} is out of range: {allowed}"
    if status == NotPrimeError.status:
        return f"{modulus} is not prime"
    if status == OutOfMemoryError.status:
        needed = format_bytes(peak_build_bytes(p))
        return f"out of memory: the build for {modulus} needs about {needed} at its peak"
    return (
        f"internal consistency check failed building a = {a}, b = {b}, c = {c}, d = {d}, "
        f"{modulus}"
    )


def describe_export_failure(status, root, node_count, root_of_root=None, size=None):
    """What a failed export of the component named by root means: "root 2 is not a component
    root: node 2 belongs to the component with root 1". root_of_root is the root of node root's
    component and size that component's size, both None when root is not a node."""
    name = f"root {root}"
    if status == InvalidArgumentError.status:
        if not 0 <= root < node_count:
            return f"{name} is not a node: the graph has {node_count} nodes"
        if root_of_root != root:
            return (
                f"{name} is not a component root: node {root} belongs to the component with "
                f"root {root_of_root}"
            )
        return f"{name} cannot be exported: its component is empty or too large"
    if status == OutOfMemoryError.status:
        needed = format_bytes(csr_export_peak_bytes(size, node_count))
        return (
            f"out of memory: the matrix of the component with {name} ({size} nodes) needs "
            f"about {needed}"
        )
    return f"internal consistency check failed exporting the component with {name}"
