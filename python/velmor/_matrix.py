"""The matrix type of a zero-copy component export (imported on first use, with scipy)."""

import numpy as np
import scipy.sparse


class ExportedCsrMatrix(scipy.sparse.csr_matrix):
    """A scipy.sparse.csr_matrix whose arrays are the library's read-only CSR export.

    The export's memory cannot be written, so every operation that would change the matrix in
    place (item assignment, setdiag(), eliminate_zeros(), resize(), ``*=`` and ``/=`` by a
    scalar) stops with a message that points to the owned form instead of numpy's bare
    read-only error. So does scipy's in-place canonicalisation, which max(), astype(),
    count_nonzero() and a few more perform first: the export's rows are unsorted and repeat a
    diagonal for every fixing move. Everything that builds a new matrix (arithmetic, products,
    slicing, conversions, eigsh) works directly. A copy() is an ordinary, writable matrix.
    """

    def _refuse_in_place(self, operation):
        if not (self.data.flags.writeable and self.indices.flags.writeable
                and self.indptr.flags.writeable):
            raise ValueError(
                f"{operation} would rewrite the library's read-only export in place; use "
                f"graph.adjacency(root, canonical=True) for an owned matrix with duplicates "
                f"summed and indices sorted, or .copy() this one"
            )

    # Canonicalisation is refused only when it would change something: scipy calls these on
    # every matrix it canonicalises, including ones that already are.
    def sum_duplicates(self):
        if not self.has_canonical_format:
            self._refuse_in_place("sum_duplicates()")
        super().sum_duplicates()

    def sort_indices(self):
        if not self.has_sorted_indices:
            self._refuse_in_place("sort_indices()")
        super().sort_indices()

    def __setitem__(self, key, value):
        self._refuse_in_place("item assignment (matrix[i, j] = value)")
        super().__setitem__(key, value)

    def setdiag(self, values, k=0):
        self._refuse_in_place("setdiag()")
        super().setdiag(values, k)

    def eliminate_zeros(self):
        self._refuse_in_place("eliminate_zeros()")
        super().eliminate_zeros()

    def resize(self, *shape):
        self._refuse_in_place("resize()")
        super().resize(*shape)

    # By a scalar scipy scales the data in place; by a matrix it builds a new one.
    def __imul__(self, other):
        if np.ndim(other) == 0:
            self._refuse_in_place("matrix *= value")
        return super().__imul__(other)

    def __itruediv__(self, other):
        if np.ndim(other) == 0:
            self._refuse_in_place("matrix /= value")
        return super().__itruediv__(other)
