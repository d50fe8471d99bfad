#!/usr/bin/env python3
"""Whether a family sweep of small surfaces is bound by per-build overhead.

For each family the same surfaces are built two ways in one run, alternating which goes first
from one repetition to the next:

  bare:   velmor_build of every surface of the family, one after another on one thread of this
          process (through ctypes), timed around each call alone
  sweep:  velmor sweep A B C D --primes LO..HI --jobs N, timed from its start to its exit

and it prints, as medians over the repetitions,

  ratio      sweep wall time / (sum of the bare build times / N)   target <= 1.5
  built in   the sum of the sweep's own `seconds` column / N: its builds as they ran side by
             side, against which the remainder of the wall time is the sweep's overhead

    bench/family_throughput.py --tool build/release/tools/velmor --lib build/release/src/libvelmor.so.1
    bench/family_throughput.py ... --families "0 0 0 all:101..103" --jobs 8 --repeat 9
"""
import argparse
import ctypes
import os
import statistics
import subprocess
import time


def primes_between(lo, hi):
    return [n for n in range(max(lo, 2), hi + 1)
            if all(n % q for q in range(2, int(n ** 0.5) + 1))]


def values(word, p):
    if word == "all":
        return range(p)
    lo, _, hi = word.partition("..")
    return range(int(lo), int(hi or lo) + 1)


def surfaces(coefficients, primes):
    """The family's surfaces in the sweep's order: by p, then a, b, c, d."""
    words = coefficients.split()
    for p in primes:
        for a in values(words[0], p):
            for b in values(words[1], p):
                for c in values(words[2], p):
                    for d in values(words[3], p):
                        yield a, b, c, d, p


class Library:
    def __init__(self, path):
        self.cdll = ctypes.CDLL(path)
        self.cdll.velmor_build.argtypes = [ctypes.c_int32] * 5 + [ctypes.POINTER(ctypes.c_void_p)]
        self.cdll.velmor_build.restype = ctypes.c_int32
        self.cdll.velmor_free.argtypes = [ctypes.c_void_p]

    def bare_seconds(self, family):
        """The sum of the times of velmor_build alone over the family, on this thread."""
        total, graph, build = 0.0, ctypes.c_void_p(), self.cdll.velmor_build
        for surface in family:
            start = time.perf_counter()
            status = build(*surface, ctypes.byref(graph))
            total += time.perf_counter() - start
            if status != 0:
                raise SystemExit(f"velmor_build{surface} failed with status {status}")
            self.cdll.velmor_free(graph)
        return total


def run_sweep(tool, coefficients, primes_arg, jobs, spectrum):
    command = [tool, "sweep", *coefficients.split(), "--primes", primes_arg, "--jobs", str(jobs)]
    if spectrum:
        command.append("--spectrum")
    start = time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    if result.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed: {result.stderr}")
    lines = result.stdout.splitlines()
    column = lines[0].split("\t").index("seconds")
    built = sum(float(line.split("\t")[column]) for line in lines[1:])
    return wall, built, len(lines) - 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True, help="the velmor executable")
    parser.add_argument("--lib", required=True, help="the libvelmor.so.1 the tool loads")
    parser.add_argument("--families", default="0 0 0 all:101..103",
                        help="'A B C D:LO..HI',... (default: %(default)s)")
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--spectrum", action="store_true", help="sweep with --spectrum")
    args = parser.parse_args()
    library = Library(args.lib)

    for case in args.families.split(","):
        coefficients, _, primes_arg = case.partition(":")
        lo, _, hi = primes_arg.partition("..")
        family = list(surfaces(coefficients, primes_between(int(lo), int(hi or lo))))
        print(f"== velmor sweep {coefficients} --primes {primes_arg} --jobs {args.jobs}: "
              f"{len(family)} surfaces", flush=True)
        bares, walls, builts, ratios = [], [], [], []
        for k in range(args.repeat):
            if k % 2 == 0:
                bare = library.bare_seconds(family)
                wall, built, count = run_sweep(args.tool, coefficients, primes_arg, args.jobs,
                                               args.spectrum)
            else:
                wall, built, count = run_sweep(args.tool, coefficients, primes_arg, args.jobs,
                                               args.spectrum)
                bare = library.bare_seconds(family)
            if count != len(family):
                raise SystemExit(f"the sweep printed {count} lines for {len(family)} surfaces")
            bares.append(bare)
            walls.append(wall)
            builts.append(built / args.jobs)
            ratios.append(wall / (bare / args.jobs))
            print(f"run {k + 1}: bare {bare:.4f} s (/{args.jobs}: {bare / args.jobs:.4f})  "
                  f"sweep {wall:.4f} s (built in {built / args.jobs:.4f})  "
                  f"ratio {ratios[-1]:.3f}", flush=True)
        print(f"median: bare/{args.jobs} {statistics.median(bares) / args.jobs:.4f} s, sweep "
              f"{statistics.median(walls):.4f} s, built in {statistics.median(builts):.4f} s, "
              f"ratio {statistics.median(ratios):.3f} (from {min(ratios):.3f} to "
              f"{max(ratios):.3f})", flush=True)


if __name__ == "__main__":
    main()
