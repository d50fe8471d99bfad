"""The eccentricity of (3, 3, 3) and bounds on the diameter of its component, the giant one of
x² + y² + z² = xyz (mod p), for every prime 5 <= p < 2000, from the velmor tool, and their plot
against log p.

    /usr/bin/python3 docs/markoff_distances.py table TOOL [--searches N] [--exact-below P] [--threads N] > docs/markoff_distances.tsv
    /usr/bin/python3 docs/markoff_distances.py plot [docs/markoff_distances.tsv] [docs/markoff-distances.png]

Each row is `velmor diameter 0 0 0 0 P --from 3 3 3 --searches N --json` (the last column is the
command): the eccentricity of (3, 3, 3), the lower bound (the largest eccentricity found), the
upper bound (iFUB's, from the fringe of (3, 3, 3)'s search tree), whether they meet, and the
searches made. Below the prime given with --exact-below the searches are not limited (10^6), so
that the bounds meet and the diameter is exact.
"""

import csv
import json
import math
import subprocess
import sys


def primes_below(n):
    sieve = bytearray([1]) * n
    sieve[0:2] = b"\0\0"
    for k in range(2, int(n**0.5) + 1):
        if sieve[k]:
            sieve[k * k::k] = bytearray(len(sieve[k * k::k]))
    return [k for k in range(n) if sieve[k]]


def table(tool, searches, exact_below, threads):
    columns = ["p", "nodes", "eccentricity_333", "diameter_lower", "diameter_upper", "exact",
               "searches", "seconds", "source"]
    print("# Markoff's surface x^2 + y^2 + z^2 = xyz (mod p): the giant component of (3, 3, 3); "
          "the last column is the command that gave the row.")
    print("\t".join(columns))
    for p in primes_below(2000):
        if p < 5:
            continue
        allowed = 10**6 if p < exact_below else searches
        command = [tool, "diameter", "0", "0", "0", "0", str(p), "--from", "3", "3", "3",
                   "--searches", str(allowed), "--threads", str(threads), "--json"]
        r = json.loads(subprocess.run(command, check=True, capture_output=True,
                                      text=True).stdout)
        shown = "velmor " + " ".join(command[1:])
        print("\t".join(str(v) for v in (p, r["component_size"], r["eccentricity"], r["lower"],
                                         r["upper"], int(r["exact"]), r["searches"],
                                         f"{r['seconds']:.3f}", shown)), flush=True)


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader((line for line in f if not line.startswith("#")),
                                   delimiter="\t"))


def plot(path, out):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    data = rows(path)
    p = [int(r["p"]) for r in data]
    figure, axes = plt.subplots(figsize=(8, 5), dpi=120)
    axes.plot(p, [int(r["eccentricity_333"]) for r in data], ".", color="tab:blue",
              label="eccentricity of (3, 3, 3)")
    axes.plot(p, [int(r["diameter_lower"]) for r in data], "_", color="tab:green",
              label="diameter, lower bound")
    exact = [r for r in data if r["exact"] == "1"]
    axes.plot([int(r["p"]) for r in exact], [int(r["diameter_upper"]) for r in exact], "x",
              color="black", label="diameter, exact")
    axes.plot(p, [int(r["diameter_upper"]) for r in data], "_", color="tab:red", alpha=0.5,
              label="diameter, upper bound")
    # log_2 of the component's size: the distance a tree branching twice per step needs.
    axes.plot(p, [math.log2(int(r["nodes"])) for r in data], "-", color="grey", linewidth=0.8,
              label="log₂(nodes)")
    axes.set_xscale("log")
    axes.set_xlabel("p (log scale)")
    axes.set_ylabel("distance")
    axes.set_title("Distances in the giant component of x² + y² + z² = xyz (mod p)")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(out)
    print(f"wrote {out}")


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "table":
        searches = int(sys.argv[sys.argv.index("--searches") + 1]) if "--searches" in sys.argv else 30
        threads = int(sys.argv[sys.argv.index("--threads") + 1]) if "--threads" in sys.argv else 4
        exact_below = (int(sys.argv[sys.argv.index("--exact-below") + 1])
                       if "--exact-below" in sys.argv else 0)
        table(sys.argv[2], searches, exact_below, threads)
    elif len(sys.argv) >= 2 and sys.argv[1] == "plot":
        plot(sys.argv[2] if len(sys.argv) > 2 else "docs/markoff_distances.tsv",
             sys.argv[3] if len(sys.argv) > 3 else "docs/markoff-distances.png")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
