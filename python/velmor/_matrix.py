"""The matrix type of a zero-copy component export (imported on first use, with scipy)."""

import scipy.sparse


class ExportedCsrMatrix(scipy.sparse.csr_matrix):
    """A scipy.sparse.csr_matrix whose arrays are the library's read-only CSR export.

    scipy canonicalises some matrices in place before max(), astype(), count_nonzero() and a
    few more; this matrix's rows are unsorted and repeat a diagonal for every fixing move, and
    its memory cannot be written, so those operations stop with a message that points to the
    owned form instead of numpy's bare read-only error. Everything that builds a new matrix
    (arithmetic, products, slicing, conversions, eigsh) works directly.
    """

    def _refuse_in_place(self, operation):
        if not (self.data.flags.writeable and self.indices.flags.writeable
                and self.indptr.flags.writeable):
            raise ValueError(
                f"{operation} would rewrite the library's read-only export in place; use "
                f"graph.adjacency(root, canonical=True) for an owned matrix with duplicates "
                f"summed and indices sorted, or .copy() this one"
            )

    def sum_duplicates(self):
        if not self.has_canonical_format:
            self._refuse_in_place("sum_duplicates()")
        super().sum_duplicates()

    def sort_indices(self):
        if not self.has_sorted_indices:
            self._refuse_in_place("sort_indices()")
        super().sort_indices()
