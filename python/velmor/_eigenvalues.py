"""Second eigenvalues, the Kesten–McKay density and spectrum plots.

Every component is 3-regular counting a self-loop once per fixing move: each row of its
adjacency matrix sums to 3, so 3 is its top eigenvalue, with the constant vector, and (the
component being connected) a simple one. λ₂ is the largest eigenvalue below it.
"""

import math

import numpy as np

__all__ = ["SpectralValue", "kesten_mckay_density", "plot_spectrum"]

_DEGREE = 3
_EPS = np.finfo(np.float64).eps


class SpectralValue(float):
    """A float computed from a spectrum, with an error bound.

    ``bound`` bounds the distance from the value to an exact eigenvalue of the matrix (for a
    spectral gap, from 3 minus one); ``method`` is "dense" or "sparse"; ``nodes`` is the
    component's size.
    """

    def __new__(cls, value, bound, method, nodes):
        self = super().__new__(cls, value)
        self.bound = float(bound)
        self.method = method
        self.nodes = int(nodes)
        return self

    def _derived(self, value):
        return SpectralValue(value, self.bound, self.method, self.nodes)

    def __repr__(self):
        return (
            f"SpectralValue({float(self)!r}, bound={self.bound:.3g}, method={self.method!r}, "
            f"nodes={self.nodes})"
        )

    def __reduce__(self):
        return SpectralValue, (float(self), self.bound, self.method, self.nodes)


def _dense_bound(n):
    # The backward-stable LAPACK solver returns eigenvalues within a modest multiple of
    # n·ε·‖A‖₂ of the exact ones, and ‖A‖₂ = 3 for these matrices.
    return n * _EPS * _DEGREE


def second_eigenvalue_dense(matrix):
    n = matrix.shape[0]
    eigenvalues = np.linalg.eigvalsh(matrix.toarray())
    return SpectralValue(eigenvalues[-2], _dense_bound(n), "dense", n)


def second_eigenvalue_sparse(matrix, tol=1e-10):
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
        return second_eigenvalue_dense(matrix)
    unit = np.full(n, 1.0 / math.sqrt(n))
    shift = 2.0 * _DEGREE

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


def smallest_eigenvalue(matrix, method, tol=1e-10):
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


def kesten_mckay_density(x, d=_DEGREE):
    """The Kesten–McKay density of the spectrum of large random d-regular graphs:
    ρ(x) = d·√(4(d−1) − x²) / (2π(d² − x²)) on |x| ≤ 2√(d−1), 0 elsewhere."""
    x = np.asarray(x, dtype=np.float64)
    density = np.zeros_like(x)
    inside = np.abs(x) <= 2.0 * math.sqrt(d - 1)
    xi = x[inside]
    # Rounding can push 4(d−1) − x² just below 0 at the edge of the support.
    radicand = np.maximum(4.0 * (d - 1) - xi * xi, 0.0)
    density[inside] = d * np.sqrt(radicand) / (2.0 * math.pi * (d * d - xi * xi))
    return density if density.ndim else float(density)


def plot_spectrum(graph, root, path, bins=60, max_nodes=6000, threads=1, moments=512,
                  probes=8):
    """Write a PNG to path: the spectrum of the component named by root over the Kesten–McKay
    density of 3-regular graphs, with the band edges ±2√2 and λ₂ marked, and the surface, p
    and λ₂ in the title.

    Components of at most max_nodes nodes are shown as a histogram of their exact (dense)
    eigenvalues; larger ones as their density of states by the kernel polynomial method
    (libvelmor_spectral, `moments` Chebyshev moments and `probes` random vectors, on `threads`
    threads, 0: every core), with λ₂ from Lanczos to 1e-8. Draws with matplotlib's Agg canvas
    directly, leaving pyplot and its backend untouched. Returns path.
    """
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    size = graph.component_size(root)
    if size < 2:
        raise ValueError(f"the component of root {root} has one node and no spectrum to plot")
    figure = Figure(figsize=(8, 5), dpi=100)
    FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    if size <= max_nodes:
        eigenvalues = graph.eigenvalues(root, max_nodes=max_nodes)
        second = float(eigenvalues[-2])
        axes.hist(eigenvalues, bins=bins, range=(-3.0, 3.0), density=True, color="#7aa6c2",
                  edgecolor="#4c7691", label=f"eigenvalues ({eigenvalues.shape[0]})")
        kind = "exact eigenvalues"
    else:
        states = graph.spectral_density(root, grid=np.linspace(-3.1, 3.1, 1241), moments=moments,
                                        probes=probes, threads=threads)
        second = float(graph.second_eigenvalue(root, tol=1e-8, threads=threads))
        axes.fill_between(states.grid, states.density, color="#7aa6c2", alpha=0.6, linewidth=0)
        axes.plot(states.grid, states.density, color="#4c7691", linewidth=1.2,
                  label=f"density of states ({moments} moments, {probes} probes)")
        kind = f"{size} nodes, kernel polynomial method"
    edge = 2.0 * math.sqrt(_DEGREE - 1)
    xs = np.linspace(-edge, edge, 801)
    axes.plot(xs, kesten_mckay_density(xs), color="#c0392b", linewidth=2,
              label="Kesten–McKay, d = 3")
    for x in (-edge, edge):
        axes.axvline(x, color="#c0392b", linestyle=":", linewidth=1,
                     label="±2√2" if x < 0 else None)
    axes.axvline(second, color="#2c3e50", linestyle="--", linewidth=1,
                 label=f"λ₂ = {second:.6f}")
    axes.set_xlim(-3.1, 3.1)
    axes.set_xlabel("eigenvalue")
    axes.set_ylabel("density")
    axes.legend(loc="upper left", fontsize="small")
    axes.set_title(
        f"{graph.surface}\np = {graph.p}, component of root {root} ({kind}): λ₂ = {second:.6f}",
        fontsize="medium",
    )
    figure.tight_layout()
    figure.savefig(path, format="png")
    return path
