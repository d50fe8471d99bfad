"""λ₂ and λ_min through numpy and scipy: dense eigvalsh, and ARPACK's Lanczos (eigsh) on the
matrix with the trivial eigenvector deflated. The path to cross-check libvelmor_spectral with.

λ₂ is the largest eigenvalue below the trivial 3 (see _spectral_value.DEGREE).
"""

import math

import numpy as np

from ._spectral_value import DEGREE, SpectralValue

__all__ = ["extreme", "METHODS", "DENSE_LIMIT"]

_EPS = np.finfo(np.float64).eps

# The methods of this path: "scipy" chooses dense below DENSE_LIMIT nodes, sparse from there.
METHODS = ("scipy", "dense", "sparse")
DENSE_LIMIT = 2000


def extreme(matrix, method, smallest, tol):
    """λ_min (smallest=True) or λ₂ of the component whose adjacency matrix is matrix, by one of
    METHODS, to relative tolerance tol where ARPACK runs."""
    if method == "scipy":
        method = "dense" if matrix.shape[0] < DENSE_LIMIT else "sparse"
    if smallest:
        return _smallest_eigenvalue(matrix, method, tol=tol)
    if method == "dense":
        return _second_eigenvalue_dense(matrix)
    return _second_eigenvalue_sparse(matrix, tol=tol)


def _dense_bound(n):
    # The backward-stable LAPACK solver returns eigenvalues within a modest multiple of
    # n·ε·‖A‖₂ of the exact ones, and ‖A‖₂ = 3 for these matrices.
    return n * _EPS * DEGREE


def _second_eigenvalue_dense(matrix):
    n = matrix.shape[0]
    eigenvalues = np.linalg.eigvalsh(matrix.toarray())
    return SpectralValue(eigenvalues[-2], _dense_bound(n), "dense", n)


def _second_eigenvalue_sparse(matrix, tol):
    """λ₂ by Lanczos (ARPACK) on A − 6·uuᵀ, u the unit constant vector.

    The rank-one term moves the trivial eigenvalue from 3 to −3, the bottom of the spectrum,
    and leaves every other eigenpair unchanged, so the largest eigenvalue of the deflated
    operator is λ₂. ARPACK stops when the Ritz value has relative accuracy tol; the bound
    reported is the residual ‖Bv − θv‖ of the unit Ritz vector, which for a symmetric B
    bounds the distance from θ to an eigenvalue of B, plus rounding.
    """
    from scipy.sparse.linalg import LinearOperator, eigsh

    n = matrix.shape[0]
    if n < 3:  # ARPACK needs k < n − 1 Lanczos room
        return _second_eigenvalue_dense(matrix)
    unit = np.full(n, 1.0 / math.sqrt(n))
    shift = 2.0 * DEGREE

    def deflated(v):
        v = np.asarray(v).reshape(-1)
        return matrix @ v - shift * unit * (unit @ v)

    operator = LinearOperator((n, n), matvec=deflated, dtype=np.float64)
    start = np.random.default_rng(12345).standard_normal(n)
    start -= unit * (unit @ start)
    values, vectors = eigsh(
        operator, k=1, which="LA", tol=tol, v0=start, ncv=min(n - 1, 40), maxiter=20 * n
    )
    theta, vector = float(values[0]), vectors[:, 0]
    vector = vector / np.linalg.norm(vector)
    residual = float(np.linalg.norm(deflated(vector) - theta * vector))
    return SpectralValue(theta, residual + _dense_bound(n), "sparse", n)


def _smallest_eigenvalue(matrix, method, tol):
    """λ_min densely (method "dense") or by ARPACK's smallest algebraic Ritz value ("sparse");
    3 sits at the other end of the spectrum, so nothing needs deflating."""
    n = matrix.shape[0]
    if method == "dense" or n < 3:
        return SpectralValue(np.linalg.eigvalsh(matrix.toarray())[0], _dense_bound(n), "dense", n)
    from scipy.sparse.linalg import eigsh

    start = np.random.default_rng(12345).standard_normal(n)
    values, vectors = eigsh(matrix, k=1, which="SA", tol=tol, v0=start, ncv=min(n - 1, 40),
                            maxiter=20 * n)
    theta, vector = float(values[0]), vectors[:, 0] / np.linalg.norm(vectors[:, 0])
    residual = float(np.linalg.norm(matrix @ vector - theta * vector))
    return SpectralValue(theta, residual + _dense_bound(n), "sparse", n)
