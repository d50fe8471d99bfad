"""plot_family: a map of a family of two coefficients at one prime, as ``velmor sweep --plot``."""

import numpy as np

from ._family import ALL, Family

__all__ = ["plot_family"]

_COLOURS = {
    "share": "the largest component's share of the nodes",
    "components": "the number of components",
    "large": "the components with at least 1 % of the nodes",
}
_VARIABLES = ("x", "y", "z", "")


def _term(values, k):
    """One term of the equation's right side: "cz" for a coefficient that varies, "3z" or
    "− 2x" for a fixed value, nothing for 0."""
    name = "abcd"[k]
    if values is ALL or len(values) > 1:
        return f" + {name}{_VARIABLES[k]}"
    v = values[0]
    if v == 0:
        return ""
    magnitude = "" if abs(v) == 1 and k < 3 else str(abs(v))
    return f" {'−' if v < 0 else '+'} {magnitude}{_VARIABLES[k]}"


def _cell_value(record, by):
    # A SweepRecord's fields 5 to 9: nodes, components, largest, second, large.
    if by == "share":
        return record[7] / record[5] if record[5] else 0.0  # largest / nodes
    return float(record[6] if by == "components" else record[9])  # components or large


def plot_family(a, b, c, d, p, path, by="share", **options):
    """Write a PNG to path: the map of the family x² + y² + z² ≡ xyz + ax + by + cz + d (mod p)
    at the one prime p, two of whose coefficients take several values (an iterable, a range or
    "all") and two one each. The first that varies runs across, the second up, one cell per
    surface, coloured by `by`: "share" (the default), the largest component's share of the
    nodes, from 0 to 1; "components", their number; "large", the components with at least 1 %
    of the nodes (both on a logarithmic scale). Cells of surfaces that were skipped are grey.

    The records come from ``velmor.sweep(a, b, c, d, [p], progress=False, **options)``
    (executor, workers, memory, census). Draws with matplotlib's Agg canvas directly, leaving
    pyplot and its backend untouched. Returns path.
    """
    from matplotlib import colors
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    from . import _sweep

    if by not in _COLOURS:
        raise ValueError(f"by = {by!r}: it is one of {', '.join(map(repr, _COLOURS))}")
    if "output" in options:
        raise TypeError("plot_family takes no output: sweep into a journal with velmor.sweep")
    family = Family(a, b, c, d, [p])
    values = [range(p) if v is ALL else v for v in family.coefficients]
    varying = [k for k in range(4) if len(values[k]) > 1]
    if len(varying) != 2:
        raise ValueError(f"plot_family maps a family in which two coefficients take several "
                         f"values and two are fixed; {len(varying)} of a, b, c, d take several "
                         f"here")
    across, up = varying
    column = {v: k for k, v in enumerate(values[across])}
    row = {v: k for k, v in enumerate(values[up])}
    cells = np.full((len(row), len(column)), np.nan)
    for record in _sweep.sweep(a, b, c, d, [p], progress=False, **options):
        if record.skipped is None:
            cells[row[record[up]], column[record[across]]] = _cell_value(record, by)

    figure = Figure(figsize=(8.6, 7.6), dpi=100)
    FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    palette = _palette()
    if by == "share":
        norm = colors.Normalize(vmin=0.0, vmax=1.0)
    else:
        norm = colors.LogNorm(vmin=1.0, vmax=max(2.0, float(np.nanmax(cells, initial=1.0))))
    xs, ys = np.asarray(values[across]), np.asarray(values[up])
    image = axes.pcolormesh(_edges(xs), _edges(ys), np.ma.masked_invalid(cells), cmap=palette,
                            norm=norm, shading="flat")
    colorbar = figure.colorbar(image, ax=axes, fraction=0.046, pad=0.04)
    colorbar.set_label(_COLOURS[by] + ("" if by == "share" else " (logarithmic scale)"))
    if by != "share":
        ticks = [2**k for k in range(int(np.log2(norm.vmax)) + 1)]
        colorbar.ax.minorticks_off()
        colorbar.set_ticks(ticks, labels=[str(t) for t in ticks])
    axes.set_aspect("equal" if _even(xs) and _even(ys) else "auto")
    axes.set_xlabel("abcd"[across])
    axes.set_ylabel("abcd"[up], rotation=0, labelpad=12)
    right = "xyz" + "".join(_term(values[k], k) for k in range(4))
    axes.set_title(f"x² + y² + z² = {right} (mod {p})\n"
                   f"each cell ({'abcd'[across]}, {'abcd'[up]}): {_COLOURS[by]}",
                   fontsize="medium")
    figure.tight_layout()
    figure.savefig(path, format="png")
    return path


def _palette():
    from matplotlib import colormaps

    palette = colormaps["viridis"].copy()
    palette.set_bad("#d9d9d9")
    return palette


def _even(values):
    return len(values) < 2 or bool(np.all(np.diff(values) == values[1] - values[0]))


def _edges(values):
    """The cells' edges around sorted values: halfway between neighbours, half a step beyond
    the ends."""
    values = np.asarray(values, dtype=np.float64)
    if len(values) == 1:
        return np.array([values[0] - 0.5, values[0] + 0.5])
    middle = (values[1:] + values[:-1]) / 2
    return np.concatenate(([values[0] - (middle[0] - values[0])], middle,
                           [values[-1] + (values[-1] - middle[-1])]))

