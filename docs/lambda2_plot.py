"""λ₂ − 2√2 of the giant component of x² + y² + z² = xyz (mod p) against p, from docs/lambda2.tsv.

    /usr/bin/python3 docs/lambda2_plot.py [docs/lambda2.tsv] [docs/lambda2-minus-2sqrt2.png]

The table's rows are velmor's own output (see README.md): p, p mod 4, nodes, λ₂ with its bound,
λ₂ − 2√2, the representation whose block holds λ₂ and its multiplicity, λ_min with its bound and
block. Primes ≡ 1 and ≡ 3 mod 4 are drawn apart, each point labelled with λ₂'s block.
"""

import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader((line for line in f if not line.startswith("#")),
                                   delimiter="\t"))


def main():
    table = sys.argv[1] if len(sys.argv) > 1 else "docs/lambda2.tsv"
    out = sys.argv[2] if len(sys.argv) > 2 else "docs/lambda2-minus-2sqrt2.png"
    data = rows(table)
    figure, axes = plt.subplots(figsize=(8, 5), dpi=120)
    for residue, colour, marker in (("1", "tab:blue", "o"), ("3", "tab:red", "s")):
        points = sorted((int(r["p"]), float(r["lambda2_minus_2sqrt2"]), r["lambda2_block"])
                        for r in data if r["p_mod_4"] == residue)
        if not points:
            continue
        axes.plot([p for p, _, _ in points], [v for _, v, _ in points], marker=marker,
                  color=colour, label=f"p ≡ {residue} (mod 4)")
        for k, (p, value, block) in enumerate(points):
            # Neighbouring primes lie close: their labels go above and below in turn.
            axes.annotate(block, (p, value), textcoords="offset points",
                          xytext=(4, 5 if k % 2 == 0 else -11), fontsize=7, color=colour)
    axes.set_xscale("log")
    axes.set_yscale("log")
    axes.set_xlabel("p")
    axes.set_ylabel("λ₂ − 2√2")
    axes.set_title("λ₂ − 2√2 of the giant component of x² + y² + z² = xyz (mod p)\n"
                   "labels: the block of λ₂ (representation of the 24 symmetries)")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend()
    figure.tight_layout()
    figure.savefig(out)
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
