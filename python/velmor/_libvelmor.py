"""The C bindings of libvelmor (velmor/velmor.h): its records as ctypes structures, and its eight
exports."""

import ctypes

from ._loading import Library
from ._views import dtype_of

__all__ = ["Node", "Component", "GraphRecord", "CsrRecord", "GraphPointer", "CsrPointer",
           "NODE_DTYPE", "COMPONENT_DTYPE", "MOVES", "NONE", "SURFACE_FIELDS", "library", "lib", "library_path"]

NONE = 0xFFFFFFFF  # VELMOR_NONE

# The three moves, in the order of a node's neighbour slots and of each CSR row.
MOVES = ("x", "y", "z")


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


# A record's surface, where velmor_graph and velmor_census begin: a, b, c, d as passed, and p.
SURFACE_FIELDS = [(name, ctypes.c_int32) for name in "abcdp"]


class GraphRecord(ctypes.Structure):
    """velmor_graph: the handle velmor_build returns, 48 bytes."""

    _fields_ = [
        *SURFACE_FIELDS,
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

# velmor_node and velmor_component as numpy reads them. A component's root_node is the address
# of its root's node record; the record itself is graph.nodes[root].
NODE_DTYPE = dtype_of(Node)
COMPONENT_DTYPE = dtype_of(Component)

GraphPointer = ctypes.POINTER(GraphRecord)
CsrPointer = ctypes.POINTER(CsrRecord)

library = Library(
    "libvelmor", "libvelmor.so.1", "VELMOR_LIBRARY", "src",
    released={
        "velmor_build": (ctypes.c_int32, [ctypes.c_int32] * 5 + [ctypes.POINTER(GraphPointer)]),
        "velmor_component_csr": (
            ctypes.c_int32,
            [GraphPointer, ctypes.c_uint32, ctypes.POINTER(CsrPointer)],
        ),
        # Giving back a large graph's pages takes milliseconds.
        "velmor_free": (None, [GraphPointer]),
        "velmor_csr_free": (None, [CsrPointer]),
    },
    held={
        "velmor_node_count": (ctypes.c_uint32, [GraphPointer]),
        "velmor_nodes": (ctypes.POINTER(Node), [GraphPointer]),
        "velmor_component_count": (ctypes.c_uint32, [GraphPointer]),
        "velmor_components": (ctypes.POINTER(Component), [GraphPointer]),
    },
)


def lib():
    """libvelmor's CDLL with every export declared; loads it on the first call."""
    return library.functions()


def library_path():
    """The path (or loader name) of the libvelmor that this process uses."""
    return library.path()
