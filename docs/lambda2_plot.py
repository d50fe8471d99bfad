"""λ₂ − 2√2 of the giant component of x² + y² + z² = xyz (mod p) against p.

    /usr/bin/python3 docs/lambda2_plot.py [TABLE] [OUT.png]

TABLE (default docs/markoff_spectra_5_2999.tsv) is the output of `velmor sweep 0 0 0 0 --primes
LO..HI --spectrum` (columns p, lambda2, lambda2_bound, lambda2_block, ...), or a table with the
columns p, p_mod_4, lambda2_minus_2sqrt2 and lambda2_block such as docs/lambda2.tsv; lines
starting with # are comments. Primes ≡ 1 and ≡ 3 mod 4 are drawn in two colours; the title gives
the range of primes the table holds. With at most 40 primes each point is labelled with the
block that holds λ₂. The y axis is logarithmic beyond ±1e-3 and linear within.
"""

import csv
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

TWO_SQRT2 = 2 * math.sqrt(2)


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader((line for line in f if not line.startswith("#")),
                                   delimiter="\t"))


def points(data, residue):
    """(p, λ₂ − 2√2, block) of every row whose λ₂ is known and p ≡ residue (mod 4)."""
    out = []
    for r in data:
        p = int(r["p"])
        if p % 4 != residue:
            continue
        if "lambda2_minus_2sqrt2" in r:
            value = float(r["lambda2_minus_2sqrt2"])
        else:
            value = float(r["lambda2"]) - TWO_SQRT2
        if math.isfinite(value):
            out.append((p, value, r.get("lambda2_block", "")))
    return sorted(out)


def main():
    table = sys.argv[1] if len(sys.argv) > 1 else "docs/markoff_spectra_5_2999.tsv"
    out = sys.argv[2] if len(sys.argv) > 2 else "docs/lambda2-minus-2sqrt2.png"
    data = rows(table)
    primes = sorted(int(r["p"]) for r in data)
    figure, axes = plt.subplots(figsize=(9, 5.5), dpi=120)
    labelled = len(primes) <= 40
    for residue, colour, marker in ((1, "tab:blue", "o"), (3, "tab:red", "s")):
        drawn = points(data, residue)
        if not drawn:
            continue
        axes.plot([p for p, _, _ in drawn], [v for _, v, _ in drawn], marker=marker,
                  markersize=3 if not labelled else 5, linestyle="-" if labelled else "none",
                  color=colour, label=f"p ≡ {residue} (mod 4), {len(drawn)} primes")
        if labelled:
            for k, (p, value, block) in enumerate(drawn):
                # Neighbouring primes lie close: their labels go above and below in turn.
                axes.annotate(block, (p, value), textcoords="offset points",
                              xytext=(4, 5 if k % 2 == 0 else -11), fontsize=7, color=colour)
    axes.set_xscale("log")
    # Logarithmic beyond ±1e-3 and linear within, so that a λ₂ below 2√2 (p = 5, 7) shows too.
    axes.set_yscale("symlog", linthresh=1e-3)
    lowest = min(v for residue in (1, 3) for _, v, _ in points(data, residue))
    if lowest < 0:
        axes.set_ylim(bottom=1.5 * lowest)
    axes.axhline(0.0, color="grey", linewidth=0.8)
    axes.set_xlabel("p")
    axes.set_ylabel("λ₂ − 2√2")
    axes.set_title("λ₂ − 2√2 of the giant component of x² + y² + z² = xyz (mod p)\n"
                   f"every prime {primes[0]} ≤ p ≤ {primes[-1]} of the table, {len(primes)} primes")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend()
    figure.tight_layout()
    figure.savefig(out)
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
