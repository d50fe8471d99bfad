"""The Kesten–McKay density and spectrum plots."""

import math

import numpy as np

from . import _census
from ._libvelmor_census import EQUATION_TITLE
from ._spectral_value import DEGREE
from ._spectrum import DEFAULT, density_counts

__all__ = ["kesten_mckay_density", "plot_spectrum"]


def kesten_mckay_density(x, d=DEGREE):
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


def plot_spectrum(graph, root, path, bins=60, max_nodes=6000, threads=1, moments=DEFAULT,
                  probes=DEFAULT):
    """Write a PNG to path: the spectrum of the component named by root over the Kesten–McKay
    density of 3-regular graphs, with the band edges ±2√2 and λ₂ marked, and the surface, p
    and λ₂ in the title.

    Components of at most max_nodes nodes are shown as a histogram of their exact (dense)
    eigenvalues; larger ones as their density of states by the kernel polynomial method
    (libvelmor_spectral, `moments` Chebyshev moments and `probes` random vectors, the library's
    defaults unless given, on `threads` threads, 0: every core), with λ₂ from Lanczos to 1e-8.
    Draws with matplotlib's Agg canvas directly, leaving pyplot and its backend untouched.
    Returns path.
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
                  label="density of states ({} moments, {} probes)".format(
                      *density_counts(moments, probes)))
        kind = f"{size} nodes, kernel polynomial method"
    edge = 2.0 * math.sqrt(DEGREE - 1)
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
        f"{_census.equation(graph.a, graph.b, graph.c, graph.d, graph.p, EQUATION_TITLE)}\n"
        f"p = {graph.p}, component of root {root} ({kind}): λ₂ = {second:.6f}",
        fontsize="medium",
    )
    figure.tight_layout()
    figure.savefig(path, format="png")
    return path
