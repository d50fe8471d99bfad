"""Exceptions: one class per library status code, all derived from VelmorError."""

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
    "LibraryNotFoundError",
    "STATUS_NAMES",
    "error_for_status",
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
}


class VelmorError(Exception):
    """A call into libvelmor failed.

    ``status`` is the library's (negative) status code, ``status_name`` its C name, and the
    message names the call and its input. Subclasses exist per status; those caused by bad
    input also derive from ValueError, and OutOfMemoryError from MemoryError.
    """

    status = None

    def __init__(self, message, status=None):
        if status is None:
            status = type(self).status
        # Both travel in args, so the exception pickles intact across worker processes.
        super().__init__(message, status)
        self.message = message
        self.status = status

    @property
    def status_name(self):
        return STATUS_NAMES.get(self.status, "unknown status")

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
    """VELMOR_ERR_FIBER: an internal guard on the pair indexes."""

    status = -7


class InconsistentError(VelmorError):
    """VELMOR_ERR_INCONSISTENT: an internal guard on the component bookkeeping."""

    status = -8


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
    )
}


def error_for_status(status, message):
    """The exception for a failed status: its class's instance, or VelmorError if unknown."""
    cls = _CLASSES.get(status, VelmorError)
    return cls(f"{message} ({STATUS_NAMES.get(status, 'unknown status')}, status {status})", status)
