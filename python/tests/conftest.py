"""Shared fixtures: an independent reading of the C API, and a brute-force model of a surface.

The C reader declares the exports itself and decodes records with struct at the byte offsets
of the C header, so it shares nothing with the package's ctypes structures or numpy dtypes.
"""

import ctypes
import itertools
import struct
from pathlib import Path

import numpy as np
import pytest

import velmor

REPOSITORY = Path(__file__).resolve().parents[2]
HEADER = REPOSITORY / "include" / "velmor" / "velmor.h"

# (a, b, c, d, p): small surfaces with many components, fixed points and negative coefficients.
SURFACES = [
    (0, 0, 0, 0, 2),
    (0, 0, 0, 0, 5),
    (0, 0, 0, 4, 7),
    (1, 2, 3, 4, 11),
    (-1, 0, 5, -3, 13),
    (0, 0, 0, 4, 17),
    (3, -7, 2**31 - 1, -(2**31), 23),
    (0, 0, 0, 1, 29),
]

NODE = struct.Struct("<4HI3IQ")  # x y z spare root neighbor[3] reserved
COMPONENT = struct.Struct("<QIIQ")  # root_node root size reserved
GRAPH = struct.Struct("<5i2I4xQQ")  # a b c d p node_count component_count (pad) nodes components
CSR = struct.Struct("<4I4Q")  # n nnz root padding values col_idx row_ptr node_ids


class CApi:
    """The library's exports, declared with plain pointers, and readers of raw records."""

    def __init__(self, path):
        self.cdll = ctypes.CDLL(path)
        vp, u32, i32 = ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int32
        signatures = {
            "velmor_build": (i32, [i32] * 5 + [ctypes.POINTER(vp)]),
            "velmor_free": (None, [vp]),
            "velmor_node_count": (u32, [vp]),
            "velmor_nodes": (vp, [vp]),
            "velmor_component_count": (u32, [vp]),
            "velmor_components": (vp, [vp]),
            "velmor_component_csr": (i32, [vp, u32, ctypes.POINTER(vp)]),
            "velmor_csr_free": (None, [vp]),
        }
        for name, (restype, argtypes) in signatures.items():
            function = getattr(self.cdll, name)
            function.restype, function.argtypes = restype, argtypes
            setattr(self, name, function)

    def read_graph(self, address):
        """The graph record at address and its arrays, decoded from raw bytes."""
        a, b, c, d, p, n, k, nodes, components = GRAPH.unpack(ctypes.string_at(address, 48))
        return {
            "params": (a, b, c, d, p),
            "node_count": n,
            "component_count": k,
            "nodes_address": nodes,
            "components_address": components,
            "nodes": list(NODE.iter_unpack(ctypes.string_at(nodes, NODE.size * n))),
            "components": list(COMPONENT.iter_unpack(ctypes.string_at(components, 24 * k))),
        }

    def read_csr(self, address):
        n, nnz, root, padding, values, col_idx, row_ptr, node_ids = CSR.unpack(
            ctypes.string_at(address, 48)
        )

        def array(addr, fmt, count):
            layout = struct.Struct(f"<{count}{fmt}")
            return list(layout.unpack(ctypes.string_at(addr, layout.size)))

        return {
            "n": n, "nnz": nnz, "root": root, "padding": padding,
            "addresses": (values, col_idx, row_ptr, node_ids),
            "values": array(values, "d", nnz),
            "col_idx": array(col_idx, "i", nnz),
            "row_ptr": array(row_ptr, "i", n + 1),
            "node_ids": array(node_ids, "I", n),
        }

    def build(self, a, b, c, d, p):
        """(status, graph address or None) straight from velmor_build."""
        out = ctypes.c_void_p()
        status = self.cdll.velmor_build(a, b, c, d, p, ctypes.byref(out))
        return status, out.value

    def export(self, graph_address, root):
        out = ctypes.c_void_p()
        status = self.velmor_component_csr(graph_address, root, ctypes.byref(out))
        return status, out.value


@pytest.fixture(scope="session")
def c_api():
    return CApi(velmor.library_path())


def brute_force_solutions(a, b, c, d, p):
    """Every (x, y, z) in [0, p)³ on the surface, in (x, y, z) order, by exhaustive search."""
    x, y, z = (v.astype(np.int64) for v in np.meshgrid(*[np.arange(p)] * 3, indexing="ij"))
    lhs = x * x + y * y + z * z
    rhs = x * y * z + a * x + b * y + c * z + d
    on = (lhs - rhs) % p == 0
    return {tuple(int(v) for v in t) for t in np.argwhere(on)}


def brute_force_moves(a, b, c, p, x, y, z):
    """The x-, y- and z-move images: the other root of the quadratic in each coordinate."""
    return (
        ((y * z + a - x) % p, y, z),
        (x, (x * z + b - y) % p, z),
        (x, y, (x * y + c - z) % p),
    )


def brute_force_components(count, edges):
    """Each node's root (smallest index of its component) by union-find over the edges."""
    parent = list(range(count))

    def find(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    for u, v in edges:
        ru, rv = find(u), find(v)
        if ru != rv:
            parent[max(ru, rv)] = min(ru, rv)
    return [find(i) for i in range(count)]


def all_triples(p):
    return np.array(list(itertools.product(range(p), repeat=3)), dtype=np.int64)
