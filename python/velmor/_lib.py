"""Finding and loading libvelmor, and the ctypes mirror of its C ABI.

The library is looked for, in this order:

1. the file named by the environment variable ``VELMOR_LIBRARY`` (when set, it is the only
   candidate: a library asked for by name that fails to load is an error, not a reason to pick
   up a different one);
2. ``libvelmor.so.1`` next to the package (a copy installed into the package directory);
3. ``build/release/src/libvelmor.so.1`` of the checkout, when the package runs from one;
4. ``libvelmor.so.1`` through the system's dynamic loader (ld.so.conf, LD_LIBRARY_PATH).

Loading happens on first use, so ``import velmor`` works without a library.
"""

import ctypes
import os
import threading
from pathlib import Path

from ._errors import LibraryNotFoundError

SONAME = "libvelmor.so.1"
ENV_VAR = "VELMOR_LIBRARY"
VELMOR_NONE = 0xFFFFFFFF

_PACKAGE_DIR = Path(__file__).resolve().parent
_CHECKOUT_LIBRARY = _PACKAGE_DIR.parent.parent / "build" / "release" / "src" / SONAME


class Node(ctypes.Structure):
    """velmor_node: one solution (x, y, z), 32 bytes."""

    _fields_ = [
        ("x", ctypes.c_uint16),
        ("y", ctypes.c_uint16),
        ("z", ctypes.c_uint16),
        ("spare", ctypes.c_uint16),
        ("root", ctypes.c_uint32),
        ("neighbor", ctypes.c_uint32 * 3),
        ("reserved", ctypes.c_uint64),
    ]


class Component(ctypes.Structure):
    """velmor_component: one entry of the component table, 24 bytes."""

    _fields_ = [
        ("root_node", ctypes.POINTER(Node)),
        ("root", ctypes.c_uint32),
        ("size", ctypes.c_uint32),
        ("reserved", ctypes.c_uint64),
    ]


class GraphRecord(ctypes.Structure):
    """velmor_graph: the handle velmor_build returns, 48 bytes."""

    _fields_ = [
        ("a", ctypes.c_int32),
        ("b", ctypes.c_int32),
        ("c", ctypes.c_int32),
        ("d", ctypes.c_int32),
        ("p", ctypes.c_int32),
        ("node_count", ctypes.c_uint32),
        ("component_count", ctypes.c_uint32),
        ("_alignment", ctypes.c_uint32),
        ("nodes", ctypes.POINTER(Node)),
        ("components", ctypes.POINTER(Component)),
    ]


class CsrRecord(ctypes.Structure):
    """velmor_csr: one component's adjacency matrix, 48 bytes."""

    _fields_ = [
        ("n", ctypes.c_uint32),
        ("nnz", ctypes.c_uint32),
        ("root", ctypes.c_uint32),
        ("padding_", ctypes.c_uint32),
        ("values", ctypes.POINTER(ctypes.c_double)),
        ("col_idx", ctypes.POINTER(ctypes.c_int32)),
        ("row_ptr", ctypes.POINTER(ctypes.c_int32)),
        ("node_ids", ctypes.POINTER(ctypes.c_uint32)),
    ]


def _check_layout():
    # The C header pins these sizes and offsets; a mismatch here would misread every record.
    expected = {
        Node: (32, {"x": 0, "y": 2, "z": 4, "spare": 6, "root": 8, "neighbor": 12, "reserved": 24}),
        Component: (24, {"root_node": 0, "root": 8, "size": 12, "reserved": 16}),
        GraphRecord: (
            48,
            {"a": 0, "b": 4, "c": 8, "d": 12, "p": 16, "node_count": 20, "component_count": 24,
             "nodes": 32, "components": 40},
        ),
        CsrRecord: (
            48,
            {"n": 0, "nnz": 4, "root": 8, "values": 16, "col_idx": 24, "row_ptr": 32,
             "node_ids": 40},
        ),
    }
    for record, (size, offsets) in expected.items():
        assert ctypes.sizeof(record) == size, record.__name__
        for field, offset in offsets.items():
            assert getattr(record, field).offset == offset, (record.__name__, field)


_check_layout()

GraphPointer = ctypes.POINTER(GraphRecord)
CsrPointer = ctypes.POINTER(CsrRecord)

# name: (restype, argtypes) for each of the eight exports.
_SIGNATURES = {
    "velmor_build": (ctypes.c_int32, [ctypes.c_int32] * 5 + [ctypes.POINTER(GraphPointer)]),
    "velmor_free": (None, [GraphPointer]),
    "velmor_node_count": (ctypes.c_uint32, [GraphPointer]),
    "velmor_nodes": (ctypes.POINTER(Node), [GraphPointer]),
    "velmor_component_count": (ctypes.c_uint32, [GraphPointer]),
    "velmor_components": (ctypes.POINTER(Component), [GraphPointer]),
    "velmor_component_csr": (
        ctypes.c_int32,
        [GraphPointer, ctypes.c_uint32, ctypes.POINTER(CsrPointer)],
    ),
    "velmor_csr_free": (None, [CsrPointer]),
}


def _candidates(env_var=ENV_VAR, soname=SONAME, checkout=_CHECKOUT_LIBRARY):
    """(description, path or name) pairs in the order they are tried, and whether env_var named
    the only one."""
    requested = os.environ.get(env_var)
    if requested:
        return [(f"{env_var}={requested}", requested)], True
    return [
        ("next to the package", str(_PACKAGE_DIR / soname)),
        ("the checkout's release build", str(checkout)),
        ("the system loader", soname),
    ], False


def _try_load(path, signatures=None, name="libvelmor"):
    """The CDLL at path with the signatures (name: (restype, argtypes)) declared, or the reason
    it cannot be used."""
    signatures = _SIGNATURES if signatures is None else signatures
    if os.sep in path and not os.path.exists(path):
        return None, "no such file"
    try:
        cdll = ctypes.CDLL(path)
    except OSError as error:
        return None, str(error)
    missing = [export for export in signatures if not hasattr(cdll, export)]
    if missing:
        return None, f"not {name}: lacks {', '.join(missing)}"
    for export, (restype, argtypes) in signatures.items():
        function = getattr(cdll, export)
        function.restype = restype
        function.argtypes = argtypes
    return cdll, None


# Re-entrant, and skipped once loaded: the release callbacks call lib() from the garbage
# collector, which may run at any allocation, including one made while loading.
_lock = threading.RLock()
_loaded = None  # (CDLL, path) once loaded


def load_first(env_var, soname, checkout, signatures, name):
    """(CDLL, path) of the first candidate for the library called name that loads with its
    signatures, tried in the order of the module's docstring; LibraryNotFoundError, listing
    every candidate and why it failed, when none does."""
    candidates, explicit = _candidates(env_var, soname, checkout)
    failures = []
    for description, path in candidates:
        cdll, reason = _try_load(path, signatures, name)
        if cdll is not None:
            return cdll, path
        failures.append(f"  {path} ({description}): {reason}")
    hint = (
        f"unset {env_var} or point it at a {name} shared library"
        if explicit
        else f"build the library (cmake --preset release && cmake --build --preset "
        f"release) or set {env_var} to the path of {soname}"
    )
    raise LibraryNotFoundError(
        f"cannot load {name}; tried:\n" + "\n".join(failures) + f"\n{hint}"
    )


def load():
    """The loaded library and the path it came from; loads it on the first call."""
    global _loaded
    loaded = _loaded
    if loaded is not None:
        return loaded
    with _lock:
        if _loaded is None:
            _loaded = load_first(ENV_VAR, SONAME, _CHECKOUT_LIBRARY, _SIGNATURES, "libvelmor")
        return _loaded


def lib():
    """The loaded CDLL with every export's argtypes and restype declared."""
    return load()[0]


def library_path():
    """The path (or loader name) of the libvelmor that this process uses."""
    return load()[1]


class ArrayView:
    """A read-only array interface over memory owned by ``owner``.

    numpy keeps the exporting object as the array's base, so every array (and every view of
    it) made from an ArrayView keeps ``owner``, and with it the C record, alive.
    """

    __slots__ = ("owner", "__array_interface__")

    def __init__(self, owner, address, shape, dtype):
        self.owner = owner
        self.__array_interface__ = {
            "version": 3,
            "shape": tuple(shape),
            "typestr": dtype.str,
            "descr": dtype.descr,
            "data": (address, True),  # True: read-only
            "strides": None,
        }
