"""Graph: a built surface graph, its records as numpy views, and its components' matrices."""

import ctypes
import operator

import numpy as np

from . import _census, _libvelmor, _libvelmor_spectral, _networkx, _scipy_spectrum, _spectrum
from ._errors import (
    MAX_MODULUS,
    InvalidArgumentError,
    OutOfMemoryError,
    OutOfRangeError,
    describe_build_failure,
    describe_export_failure,
    error_for_status,
)
from ._family import primes
from ._libvelmor import COMPONENT_DTYPE, MOVES, NODE_DTYPE
from ._memory import peak_build_bytes
from ._spectral_value import SpectralValue
from ._spectrum import DEFAULT
from ._views import Owner, address_of, view

__all__ = ["Graph", "build", "NODE_DTYPE", "COMPONENT_DTYPE", "MOVES"]

_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1


def _build_call(a, b, c, d, p):
    """The Python call that builds this surface, as error messages name it."""
    return f"velmor.build(a={a}, b={b}, c={c}, d={d}, p={p})"


def _int32_argument(name, value, call):
    """value as a Python int that fits the C parameter, or the error the C call would report."""
    value = operator.index(value)
    if _INT32_MIN <= value <= _INT32_MAX:
        return value
    if name == "p":
        # Beyond 32 bits the modulus is still just too large (or, negative, not a modulus);
        # report what the library reports for the nearest representable value.
        status = OutOfRangeError.status if value > 0 else InvalidArgumentError.status
        raise error_for_status(status, call, describe_build_failure(status, 0, 0, 0, 0, value))
    description = f"{name} = {value} does not fit in a signed 32-bit integer"
    raise error_for_status(InvalidArgumentError.status, call, description)


def _release_graph(pointer):
    _libvelmor.lib().velmor_free(pointer)


def _release_csr(pointer):
    _libvelmor.lib().velmor_csr_free(pointer)


# Builds whose peak is at least this large are checked against the memory available before they
# start; smaller ones cost less than the look.
_CHECKED_PEAK = 16 << 20


def _refuse_what_cannot_fit(args, call):
    """The OutOfMemoryError a build would end with, raised before it starts, when its peak
    exceeds the memory available to the process: inside a control group the kernel ends a
    process that passes the limit instead of failing its allocation."""
    p = args[4]
    need = peak_build_bytes(p) if 2 <= p <= MAX_MODULUS else 0
    if need < _CHECKED_PEAK or not primes(p, p):
        return
    if need > _libvelmor_spectral.available_memory():
        raise error_for_status(OutOfMemoryError.status, call,
                               describe_build_failure(OutOfMemoryError.status, *args))


def build(a, b, c, d, p):
    """Build the graph of x² + y² + z² ≡ xyz + ax + by + cz + d (mod p).

    a, b, c, d are any 32-bit integers; p must be a prime from 2 to 46337. Raises a
    VelmorError subclass on failure: NotPrimeError, OutOfRangeError, InvalidArgumentError,
    OutOfMemoryError (a build needs about velmor.peak_build_bytes(p) bytes at its peak,
    32·p² and a little; one whose peak exceeds the memory available to the process, as
    libvelmor_spectral counts it, is refused before it starts).
    """
    call = _build_call(a, b, c, d, p)
    args = [_int32_argument(name, value, call) for name, value in zip("abcdp", (a, b, c, d, p))]
    _refuse_what_cannot_fit(args, call)
    lib = _libvelmor.lib()
    pointer = _libvelmor.GraphPointer()
    status = lib.velmor_build(*args, ctypes.byref(pointer))
    if status != 0:
        raise error_for_status(status, call, describe_build_failure(status, *args))
    return Graph._from_owner(Owner(pointer, _release_graph))


class Graph:
    """A built graph. Immutable; every array it hands out is a read-only view of the library's
    memory that keeps the graph alive, so the C graph is released only once none is left.

    Attributes: ``a, b, c, d`` (as passed), ``p``, ``node_count``, ``component_count``,
    ``nodes`` (NODE_DTYPE records sorted by (x, y)), ``components`` (COMPONENT_DTYPE, by root).
    Create graphs with :func:`velmor.build`.
    """

    __slots__ = ("_owner", "_params", "_nodes", "_components", "_pair_keys", "__weakref__")

    def __init__(self, *args, **kwargs):
        raise TypeError("create graphs with velmor.build(a, b, c, d, p)")

    @classmethod
    def _from_owner(cls, owner):
        self = object.__new__(cls)
        lib = _libvelmor.lib()
        record = owner.pointer.contents
        self._owner = owner
        self._params = (record.a, record.b, record.c, record.d, record.p)
        node_count = int(lib.velmor_node_count(owner.pointer))
        component_count = int(lib.velmor_component_count(owner.pointer))
        self._nodes = view(
            owner, address_of(lib.velmor_nodes(owner.pointer)), node_count, NODE_DTYPE
        )
        self._components = view(
            owner, address_of(lib.velmor_components(owner.pointer)), component_count,
            COMPONENT_DTYPE,
        )
        self._pair_keys = None
        return self

    a = property(lambda self: self._params[0], doc="Coefficient of x, as passed.")
    b = property(lambda self: self._params[1], doc="Coefficient of y, as passed.")
    c = property(lambda self: self._params[2], doc="Coefficient of z, as passed.")
    d = property(lambda self: self._params[3], doc="Constant term, as passed.")
    p = property(lambda self: self._params[4], doc="The prime modulus.")
    node_count = property(lambda self: self._nodes.shape[0], doc="Number of nodes.")
    component_count = property(lambda self: self._components.shape[0],
                               doc="Number of connected components.")

    # Rebuilding from the coefficients reproduces the graph exactly (the build is
    # deterministic), which lets graphs travel to worker processes.
    def __reduce__(self):
        return build, self._params

    # For the same reason a graph is its coefficients (as passed) and modulus: two builds of
    # them are equal, and equal graphs hash alike.
    def __eq__(self, other):
        if not isinstance(other, Graph):
            return NotImplemented
        return self._params == other._params

    def __hash__(self):
        return hash(self._params)

    def __repr__(self):
        return (
            f"<velmor.Graph a={self.a} b={self.b} c={self.c} d={self.d} p={self.p}: "
            f"{self.node_count} nodes, {self.component_count} components>"
        )

    def __len__(self):
        return self.node_count

    @property
    def nodes(self):
        """The node records: a read-only structured array (NODE_DTYPE) over the C array."""
        return self._nodes

    @property
    def components(self):
        """The component table: a read-only structured array (COMPONENT_DTYPE), by root."""
        return self._components

    @property
    def surface(self):
        """The surface's equation as the tools print it, every coefficient with its sign:
        "x^2 + y^2 + z^2 = xyz + 1x - 2y + 0z + 4 (mod 7)"."""
        return _census.equation(*self._params)

    def largest_component(self):
        """Root of the component with the most nodes (the smallest such root on a tie)."""
        return int(self._components["root"][self._summary().largest_index])

    def _summary(self):
        """The component table summed up (velmor_census_summarize_graph): a _census.Summary."""
        return _census.graph_summary(self._owner.pointer)

    def component_size(self, root):
        """Number of nodes in the component named by root."""
        return int(self._component_entry(root, "component_size")["size"])

    # ---- lookup ------------------------------------------------------------------------------

    def _keys(self):
        # The node array is sorted by (x, y), so x·2¹⁶ + y is a sorted search key.
        if self._pair_keys is None:
            nodes = self._nodes
            self._pair_keys = (nodes["x"].astype(np.uint32) << 16) | nodes["y"]
        return self._pair_keys

    def find_many(self, triples):
        """Node indices of an array of (x, y, z) triples (shape (..., 3)); -1 where a triple is
        not a node. Returns an int64 array of shape (...)."""
        triples = np.asarray(triples)
        if triples.shape == (0,):  # an empty sequence: no triples at all
            triples = triples.reshape(0, 3)
        if triples.dtype.kind not in "iu":
            if triples.size == 0:
                triples = triples.astype(np.int64)
            else:
                raise TypeError(f"find_many expects integer triples, not {triples.dtype}")
        if triples.ndim == 0 or triples.shape[-1] != 3:
            raise ValueError(f"find_many expects an array of shape (..., 3), not {triples.shape}")
        shape = triples.shape[:-1]
        flat = triples.reshape(-1, 3)
        result = np.full(flat.shape[0], -1, dtype=np.int64)
        valid = np.all((flat >= 0) & (flat < self.p), axis=1)
        query = flat[valid].astype(np.uint32)
        if query.shape[0]:
            keys = self._keys()
            zs = self._nodes["z"]
            query_keys = (query[:, 0] << 16) | query[:, 1]
            first = np.searchsorted(keys, query_keys, side="left")
            found = np.full(query.shape[0], -1, dtype=np.int64)
            # An (x, y) pair has at most two nodes, adjacent in the sorted array.
            for offset in (1, 0):
                at = first + offset
                inside = at < keys.shape[0]
                clipped = np.where(inside, at, 0)
                hit = inside & (keys[clipped] == query_keys) & (zs[clipped] == query[:, 2])
                found[hit] = at[hit]
            result[valid] = found
        return result.reshape(shape)

    def find(self, x, y, z):
        """Index of the node (x, y, z), or None when it is not a solution."""
        x, y, z = operator.index(x), operator.index(y), operator.index(z)
        if not all(0 <= v < self.p for v in (x, y, z)):
            return None
        index = int(self.find_many(np.array([[x, y, z]], dtype=np.int64))[0])
        return None if index < 0 else index

    def distances(self, node):
        """The distances from node (an index or an (x, y, z) triple) over this graph: the same
        record as velmor.distances gives without the graph (a velmor.Distances, seconds 0)."""
        from ._distance import graph_distances

        return graph_distances(self, node)

    def component_of(self, x, y, z):
        """Root index of the component containing the node (x, y, z); KeyError if no node."""
        index = self.find(x, y, z)
        if index is None:
            raise KeyError(f"({x}, {y}, {z}) is not a solution of {self.surface}")
        return int(self._nodes["root"][index])

    def _component_entry(self, root, method):
        """The component table's entry for root, found by binary search over the roots, or the
        InvalidArgumentError that names the method called when root names no component."""
        value = operator.index(root)
        table = self._components["root"]
        if 0 <= value < self.node_count:
            position = int(np.searchsorted(table, value))
            if position < table.shape[0] and table[position] == value:
                return self._components[position]
        raise self._export_error(InvalidArgumentError.status, value, method)

    def _export_error(self, status, root, method):
        """The error of a failed export of root, from the Python call method(root=...)."""
        description = describe_export_failure(status, self._owner.pointer, root)
        return error_for_status(status, f"{_build_call(*self._params)}.{method}(root={root})",
                                description)

    # ---- matrices ----------------------------------------------------------------------------

    def _export(self, root, method):
        """The component's velmor_csr, held by an Owner that releases it."""
        # Checked here first: a root beyond 32 bits must not wrap around into a valid one.
        root = int(self._component_entry(root, method)["root"])
        lib = _libvelmor.lib()
        pointer = _libvelmor.CsrPointer()
        status = lib.velmor_component_csr(self._owner.pointer, root, ctypes.byref(pointer))
        if status != 0:
            raise self._export_error(status, root, method)
        return Owner(pointer, _release_csr)

    def adjacency(self, root, canonical=False, return_node_ids=False):
        """The adjacency matrix of the component named by root, as a scipy.sparse.csr_matrix.

        By default the matrix is a zero-copy, read-only view of the library's export: int32
        indices, float64 data, three entries per row in move order (x, y, z), and a move that
        fixes a node gives its own diagonal entry (so a diagonal can be stored two or three
        times). The export is released when the last array over it is gone. Its type is a
        csr_matrix subclass that refuses scipy's in-place canonicalisation with a clear
        message (max(), astype() and count_nonzero() need it: use canonical=True or .copy()).

        canonical=True returns an owned, writable matrix with duplicates summed and column
        indices sorted.

        Row and column l stand for graph node node_ids[l] (ascending; node_ids[0] is the
        root). With return_node_ids=True the result is (matrix, node_ids).
        """
        import scipy.sparse

        from ._matrix import ExportedCsrMatrix

        owner = self._export(root, "adjacency")
        record = owner.pointer.contents
        n, nnz = int(record.n), int(record.nnz)
        data = view(owner, address_of(record.values), nnz, np.dtype("<f8"))
        indices = view(owner, address_of(record.col_idx), nnz, np.dtype("<i4"))
        indptr = view(owner, address_of(record.row_ptr), n + 1, np.dtype("<i4"))
        node_ids = view(owner, address_of(record.node_ids), n, np.dtype("<u4"))
        if canonical:
            matrix = scipy.sparse.csr_matrix(
                (data.copy(), indices.copy(), indptr.copy()), shape=(n, n)
            )
            matrix.sum_duplicates()
            node_ids = node_ids.copy()
        else:
            matrix = ExportedCsrMatrix((data, indices, indptr), shape=(n, n), copy=False)
            # scipy may wrap the arrays in new array objects, but must not copy them.
            for wrapped, exported in ((matrix.data, data), (matrix.indices, indices),
                                      (matrix.indptr, indptr)):
                assert wrapped.ctypes.data == exported.ctypes.data
                assert not wrapped.flags.writeable
        return (matrix, node_ids) if return_node_ids else matrix

    def node_ids(self, root):
        """Global indices of the component's nodes, ascending (the matrix's row order)."""
        root = int(self._component_entry(root, "node_ids")["root"])
        return np.flatnonzero(self._nodes["root"] == root).astype(np.uint32)

    # ---- spectra -----------------------------------------------------------------------------

    def eigenvalues(self, root, max_nodes=6000):
        """All eigenvalues of the component's adjacency matrix, ascending (dense; refuses
        components above max_nodes, whose dense matrix would be large)."""
        size = int(self._component_entry(root, "eigenvalues")["size"])
        if size > max_nodes:
            raise ValueError(
                f"the component of root {root} has {size} nodes, more than max_nodes = "
                f"{max_nodes} for a dense eigendecomposition"
            )
        return np.linalg.eigvalsh(self.adjacency(root).toarray())

    def second_eigenvalue(self, root, method="lanczos", tol=DEFAULT, threads=DEFAULT,
                          basis_memory="auto", symmetry=False):
        """λ₂, the largest eigenvalue below the trivial 3 of the component's adjacency matrix.

        Returns a :class:`velmor.SpectralValue`: a float with ``.bound`` (an upper bound on its
        distance to an exact eigenvalue), ``.method`` and ``.nodes``. method "lanczos" (the
        default) asks libvelmor_spectral, on `threads` threads (0: every core), for a bound of
        tol, keeping its Lanczos vectors in at most basis_memory bytes (see
        ``velmor._spectrum.extremes``; the value does not change the result). method "scipy" is
        the path of scipy and numpy: dense ``numpy.linalg.eigvalsh``
        below 2000 nodes and ``scipy.sparse.linalg.eigsh`` with the constant vector deflated, to
        relative tolerance tol, above; "dense" and "sparse" force one of them. tol must be a
        positive finite number; tol and threads are the library's defaults unless given
        (velmor_spectral_extremes_defaults). A component of one node has no λ₂ (ValueError).

        With symmetry=True (method "lanczos" only) the library goes through the component's
        symmetries, one block of the matrix per irreducible representation of their group (see
        :meth:`eigenvalue_blocks`); the value then also carries ``block``, ``multiplicity``,
        ``multiplicity_at_least`` (True when the multiplicity is only a lower bound) and
        ``group_order``.
        """
        return self._extreme(root, method, tol, threads, basis_memory, "second_eigenvalue",
                             symmetry)

    def spectral_gap(self, root, method="lanczos", tol=DEFAULT, threads=DEFAULT,
                     basis_memory="auto", symmetry=False):
        """3 − λ₂ of the component, as a SpectralValue with the same bound as λ₂."""
        second = self._extreme(root, method, tol, threads, basis_memory, "spectral_gap",
                               symmetry)
        return second._derived(3.0 - float(second))

    def smallest_eigenvalue(self, root, method="lanczos", tol=DEFAULT, threads=DEFAULT,
                            basis_memory="auto", symmetry=False):
        """λ_min, the smallest eigenvalue of the component's adjacency matrix (−3 exactly when
        the component is bipartite), as a SpectralValue. Methods and symmetry as for
        second_eigenvalue; a one-node component's only eigenvalue is 3."""
        return self._extreme(root, method, tol, threads, basis_memory, "smallest_eigenvalue",
                             symmetry)

    def eigenvalue_blocks(self, root, tol=DEFAULT, threads=DEFAULT, basis_memory="auto",
                          wanted="both"):
        """The blocks of the component's adjacency matrix under its symmetries, as a list of
        :class:`velmor.EigenvalueBlock` (block, dimension, size, top, top_bound, bottom,
        bottom_bound, steps, matvecs, top_certified, bottom_certified), the trivial
        representation's first.

        The symmetries are the permutations of the coordinates and the sign changes of two of
        them that keep the equation and map the component onto itself; they commute with the
        matrix, which splits into one block per irreducible representation of their group, each
        eigenvalue of a block being `dimension` eigenvalues of the matrix. λ₂ is the largest
        certified top, λ_min the smallest certified bottom. A component without symmetries is
        one block, "A1". A one-node component has no blocks (ValueError).

        wanted = "lambda2" certifies λ₂ alone: no block runs on for the bound of its bottom,
        whose values may then be estimates, in fewer applications.
        """
        component = self._component(root, "eigenvalue_blocks")
        return _spectrum.symmetric_extremes(component, tol=tol, threads=threads,
                                            basis_memory=basis_memory, wanted=wanted)[2]

    def _component(self, root, method):
        """The component named by root as the spectral calls take it, for the Python call
        method(root=...); the InvalidArgumentError naming that call when root names none."""
        size = int(self._component_entry(root, method)["size"])
        return _spectrum.Component(self._owner.pointer, int(root), size, self.node_count,
                                   f"{_build_call(*self._params)}.{method}(root={root})")

    def _extremes(self, root, caller="extremes", **options):
        """λ₂ and λ_min of the component by libvelmor_spectral (velmor._spectrum.extremes, which
        takes the options), error messages naming the call caller(root=...)."""
        return _spectrum.extremes(self._component(root, caller), **options)

    def _extreme(self, root, method, tol, threads, basis_memory, caller, symmetry=False):
        """λ₂ (for second_eigenvalue and spectral_gap) or λ_min (for smallest_eigenvalue)."""
        smallest = caller == "smallest_eigenvalue"
        component = self._component(root, caller)
        tol = _spectrum.tolerance(tol, component.call)
        if component.size < 2:
            if smallest:
                return SpectralValue(3.0, 0.0, "dense", 1)
            raise _spectrum.single_node_error(component)
        if symmetry and method not in ("lanczos", "auto"):
            raise ValueError(f"symmetry=True needs method 'lanczos', not {method!r}")
        if method in ("lanczos", "auto"):
            wanted = "lambda_min" if smallest else "lambda2"
            compute = _spectrum.symmetric_extremes if symmetry else _spectrum.extremes
            values = compute(component, tol=tol, threads=threads, wanted=wanted,
                             basis_memory=basis_memory)
            return values[1 if smallest else 0]
        if method not in _scipy_spectrum.METHODS:
            raise ValueError(
                f"method must be 'lanczos', 'scipy', 'dense' or 'sparse', not {method!r}"
            )
        return _scipy_spectrum.extreme(self.adjacency(root), method, smallest, tol)

    def spectral_density(self, root, grid=None, moments=DEFAULT, probes=DEFAULT, seed=DEFAULT,
                         threads=DEFAULT):
        """The density of states of the component by the kernel polynomial method (see
        :func:`velmor._spectrum.density`): a SpectralDensity with ``grid``, ``density`` and the
        Chebyshev ``moments``. moments, probes, seed and threads are the library's defaults
        unless given (velmor_spectral_density_defaults). Reproducible for a seed whatever
        threads is (0: every core)."""
        return _spectrum.density(self._component(root, "spectral_density"), grid=grid,
                                 moments=moments, probes=probes, seed=seed, threads=threads)

    # ---- networkx ----------------------------------------------------------------------------

    def to_networkx(self, root=None):
        """The graph (or the component named by root) as a networkx.MultiGraph.

        Nodes are the global node indices with attributes x, y, z. Every move pair {u, v}
        (u ≠ v) is one edge, and every move that fixes a node is one self-loop, keyed by the
        move (0, 1, 2 for x, y, z) with attribute move = "x", "y" or "z".

        Degrees: networkx counts a self-loop twice, so G.degree(v) = 3 + (number of moves
        fixing v), which is the matrix's row sum (always 3) plus its diagonal entry. The
        adjacency matrix networkx derives (nx.to_scipy_sparse_array) counts a self-loop once
        and equals adjacency(root, canonical=True) in node_ids order.
        """
        if root is None:
            members = np.arange(self.node_count)
        else:
            self._component_entry(root, "to_networkx")
            members = self.node_ids(root).astype(np.int64)
        attributes = dict(a=self.a, b=self.b, c=self.c, d=self.d, p=self.p, root=root)
        return _networkx.multigraph(self._nodes, members, attributes)
