"""Exceptions, one class per library status code, all derived from VelmorError, and what a
failed call means for its input.

The status names and the texts are the libraries' (libvelmor_census keeps libvelmor's: see
velmor/census.h, "libvelmor's texts and estimates"); the message adds the Python call.
"""

from . import _libvelmor_census as _c
from ._loading import LibraryNotFoundError, text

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
    "NoPathError",
    "LibraryNotFoundError",
    "STATUS_NAMES",
    "UNKNOWN_STATUS",
    "MAX_MODULUS",
    "status_name",
    "error_for_status",
    "describe_build_failure",
    "describe_export_failure",
    "format_bytes",
    "as_given",
]

# The largest modulus velmor_build accepts.
MAX_MODULUS = _c.BUILD_MAX_MODULUS

_INT32_MIN, _INT32_MAX, _UINT32_MAX = -(2**31), 2**31 - 1, 2**32 - 1


def status_name(status):
    """The C name of a status code, "VELMOR_ERR_NOT_PRIME" (velmor_census_status_name), for the
    codes of all three libraries; "unknown velmor_status" for any other."""
    if not isinstance(status, int) or not _INT32_MIN <= status <= _INT32_MAX:
        status = 1  # no library returns it
    return _c.lib().velmor_census_status_name(status).decode()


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
        return status_name(self.status)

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


class NoPathError(VelmorError):
    """VELMOR_ERR_NO_PATH: the two nodes of a path lie in different components; the message
    names both components' sizes (libvelmor_distance)."""

    status = -20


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
        NoPathError,
    )
}


def __getattr__(name):
    # Read from the library on first use, so that importing the package needs none.
    if name == "STATUS_NAMES":  # every status code the libraries return, by value
        return {status: status_name(status) for status in (0, *sorted(_CLASSES, reverse=True))}
    if name == "UNKNOWN_STATUS":  # the name of any other code
        return status_name(1)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def error_for_status(status, call, description):
    """The exception for a failed status, its message "call: description (NAME, status N)":
    its class's instance, or VelmorError for a status the library does not define."""
    cls = _CLASSES.get(status, VelmorError)
    return cls(f"{call}: {description} ({status_name(status)}, status {status})", status,
               description)


def format_bytes(count):
    """"176.9 GiB": a byte count in the largest binary unit that keeps it at least 1
    (velmor_census_bytes_text)."""
    return text(_c.lib().velmor_census_bytes_text, count)


def as_given(described, said, meant):
    """A text the library wrote of a value that stood in for one beyond its C parameter, which
    no call can pass: what it said of the stand-in (said, "p = 2147483647") said of the value
    as given (meant, "p = 4294967301")."""
    return described.replace(said, meant, 1)


def describe_build_failure(status, a, b, c, d, p):
    """What a failed build means for its input (velmor_census_build_failure_text): "p = 9 is
    not prime". A p beyond 32 bits is described as the nearest 32-bit one, with p as given."""
    passed = min(max(p, _INT32_MIN), _INT32_MAX)
    described = text(_c.lib().velmor_census_build_failure_text, status, a, b, c, d, passed)
    return as_given(described, f"p = {passed}", f"p = {p}")


def describe_export_failure(status, graph, root):
    """What a failed export of the component named by root means for the graph (a velmor_graph
    pointer; velmor_census_export_failure_text): "root 2 is not a component root: node 2
    belongs to the component with root 1". A root beyond 32 bits is no node, described as the
    largest 32-bit root is, with root as given."""
    passed = root if 0 <= root <= _UINT32_MAX else _UINT32_MAX
    described = text(_c.lib().velmor_census_export_failure_text, status, graph, passed)
    return as_given(described, f"root {passed}", f"root {root}")
