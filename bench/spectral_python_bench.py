"""The Python entry points of libvelmor_spectral against the scipy path, in one run.

    VELMOR_LIBRARY=build/release/src/libvelmor.so.1 \\
    VELMOR_SPECTRAL_LIBRARY=build/release/spectral/libvelmor_spectral.so.1 \\
    PYTHONPATH=python /usr/bin/python3 bench/spectral_python_bench.py [--plot docs/spectrum-1009.png]

1. λ₂ of the giant component of x² + y² + z² = xyz (mod p) for p = 503 and 1009: the scipy path
   (ARPACK through a LinearOperator, method="scipy") against libvelmor_spectral with threads=1
   and with every core, all to a bound of 1e-8, with their difference;
2. λ₂ and λ_min for a few primes of both residues mod 4, next to 2√2;
3. the density of states at p = 1009 on every core, and its plot next to Kesten–McKay.
"""

import argparse
import math
import os
import time

import velmor

EDGE = 2 * math.sqrt(2)


def timed(call):
    start = time.perf_counter()
    value = call()
    return value, time.perf_counter() - start


def compare(p):
    g = velmor.build(0, 0, 0, 0, p)
    root = g.largest_component()
    theirs, t_scipy = timed(lambda: g.second_eigenvalue(root, method="scipy", tol=1e-8))
    one, t_one = timed(lambda: g.second_eigenvalue(root, tol=1e-8, threads=1))
    frugal, t_frugal = timed(lambda: g.second_eigenvalue(root, tol=1e-8, threads=1,
                                                         basis_memory=0))
    every, t_all = timed(lambda: g.second_eigenvalue(root, tol=1e-8, threads=0))
    print(f"p = {p} ({g.component_size(root)} nodes): lambda2")
    print(f"  scipy path      {float(theirs):.12f}  bound {theirs.bound:.1e}  {t_scipy:7.2f} s")
    for label, value, seconds in (("threads = 1", one, t_one),
                                  ("  no basis kept", frugal, t_frugal),
                                  ("every core", every, t_all)):
        print(f"  {label:<15} {float(value):.12f}  bound {value.bound:.1e}  {seconds:7.2f} s  "
              f"{t_scipy / seconds:5.1f} x faster, {value.steps} steps, {value.matvecs} "
              f"applications")
    print(f"  |threads=1 - scipy| = {abs(float(one) - float(theirs)):.1e}, "
          f"|every core - threads=1| = {abs(float(every) - float(one)):.1e}")


def residues(primes):
    print("p     p mod 4  nodes      lambda2          bound    lambda2 - 2*sqrt(2)  lambda_min"
          "        bound    seconds")
    for p in primes:
        g = velmor.build(0, 0, 0, 0, p)
        root = g.largest_component()
        start = time.perf_counter()
        second, smallest = g._extremes(root, tol=1e-8, threads=0)
        seconds = time.perf_counter() - start
        print(f"{p:<5} {p % 4:<8} {g.component_size(root):<10} {float(second):.12f}  "
              f"{second.bound:.1e}  {float(second) - EDGE:+.12f}      {float(smallest):.12f}  "
              f"{smallest.bound:.1e}  {seconds:7.2f}")


def density(plot):
    g = velmor.build(0, 0, 0, 0, 1009)
    root = g.largest_component()
    for moments, probes in ((512, 8), (1024, 16)):
        states, seconds = timed(lambda: g.spectral_density(root, moments=moments, probes=probes,
                                                           threads=0))
        print(f"density of states at p = 1009, every core, {moments} moments, {probes} probes: "
              f"{seconds:.2f} s (library {states.seconds:.2f} s, {states.matvecs} vector "
              f"applications)")
    if plot:
        _, plotted = timed(lambda: velmor.plot_spectrum(g, root, plot, threads=0))
        print(f"plot {plot} in {plotted:.2f} s (with lambda2 to 1e-8)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plot", help="write the p = 1009 density plot to this PNG")
    parser.add_argument("--primes", default="401,409,499,503,1009,1013,1019,1031,2003,2017")
    args = parser.parse_args()
    print(f"cores: {len(os.sched_getaffinity(0))}")
    for p in (503, 1009):
        compare(p)
    residues([int(p) for p in args.primes.split(",")])
    density(args.plot)


if __name__ == "__main__":
    main()
