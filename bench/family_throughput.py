#!/usr/bin/env python3
"""Whether a family sweep of small surfaces is bound by per-build overhead.

For each family the same surfaces are built three ways in one run, the order rotating from one
repetition to the next:

  bare:      velmor_build of every surface of the family, one after another on one thread of
             this process (through ctypes, which releases the GIL), timed around each call alone
  bare x N:  the same calls in N forked copies of this process at once, each building every
             N-th surface and timing each call alone: the builds side by side, as the machine's
             shared caches, memory bandwidth and clock run them, with nothing of the tool
  sweep:     velmor sweep A B C D --primes LO..HI --jobs N, timed from its start to its exit

and it prints, as medians over the repetitions,

  ratio      sweep wall time / (sum of the bare build times / N)   target <= 1.5
  ratio xN   sweep wall time / (sum of the bare x N build times / N): the same, against bare
             builds that run side by side as the sweep's do
  built in   the sum of the sweep's own `seconds` column / N: its builds as they ran side by
             side, against which the remainder of the wall time is the sweep's overhead

    bench/family_throughput.py --tool build/release/tools/velmor --lib build/release/src/libvelmor.so.1
    bench/family_throughput.py ... --families "0 0 0 all:101..103" --jobs 8 --repeat 9
"""
import argparse
import ctypes
import os
import statistics
import tempfile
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

    def side_by_side_seconds(self, family, processes):
        """The sum of the times of velmor_build alone over the family, built by `processes`
        forked copies of this process at once, each the surfaces k, k + N, ... of its own."""
        family, children = list(family), []
        for k in range(processes):
            read_end, write_end = os.pipe()
            pid = os.fork()
            if pid == 0:
                os.close(read_end)
                os.write(write_end, repr(self.bare_seconds(family[k::processes])).encode())
                os._exit(0)
            os.close(write_end)
            children.append((pid, read_end))
        total = 0.0
        for pid, read_end in children:
            with os.fdopen(read_end) as result:
                total += float(result.read())
            os.waitpid(pid, 0)
        return total


def run_sweep(tool, coefficients, primes_arg, jobs, spectrum):
    """The sweep's wall time, from posix_spawn to its exit, and the sum of its seconds column."""
    command = [tool, "sweep", *coefficients.split(), "--primes", primes_arg, "--jobs", str(jobs)]
    if spectrum:
        command.append("--spectrum")
    with tempfile.TemporaryFile("w+") as out:
        actions = [(os.POSIX_SPAWN_DUP2, out.fileno(), 1),
                   (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
        start = time.perf_counter()
        pid = os.posix_spawn(tool, command, os.environ, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        wall = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            raise SystemExit(f"{' '.join(command)} failed: status {status}")
        out.seek(0)
        lines = out.read().splitlines()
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
        bares, sides, walls, builts, ratios, side_ratios = [], [], [], [], [], []
        for k in range(args.repeat):
            runs = {
                "bare": lambda: library.bare_seconds(family),
                "side": lambda: library.side_by_side_seconds(family, args.jobs),
                "sweep": lambda: run_sweep(args.tool, coefficients, primes_arg, args.jobs,
                                           args.spectrum),
            }
            order = list(runs)[k % 3:] + list(runs)[:k % 3]
            results = {name: runs[name]() for name in order}
            bare, side = results["bare"], results["side"]
            wall, built, count = results["sweep"]
            if count != len(family):
                raise SystemExit(f"the sweep printed {count} lines for {len(family)} surfaces")
            bares.append(bare)
            sides.append(side)
            walls.append(wall)
            builts.append(built / args.jobs)
            ratios.append(wall / (bare / args.jobs))
            side_ratios.append(wall / (side / args.jobs))
            print(f"run {k + 1}: bare {bare:.4f} s (/{args.jobs}: {bare / args.jobs:.4f})  "
                  f"bare x{args.jobs} {side:.4f} s (/{args.jobs}: {side / args.jobs:.4f})  sweep {wall:.4f} s (built in "
                  f"{built / args.jobs:.4f})  ratio {ratios[-1]:.3f}  ratio x{args.jobs} "
                  f"{side_ratios[-1]:.3f}", flush=True)
        print(f"median: bare/{args.jobs} {statistics.median(bares) / args.jobs:.4f} s, "
              f"bare x{args.jobs}/{args.jobs} {statistics.median(sides) / args.jobs:.4f} s, sweep "
              f"{statistics.median(walls):.4f} s, built in {statistics.median(builts):.4f} s, "
              f"ratio {statistics.median(ratios):.3f} (from {min(ratios):.3f} to "
              f"{max(ratios):.3f}), ratio x{args.jobs} {statistics.median(side_ratios):.3f} "
              f"(from {min(side_ratios):.3f} to {max(side_ratios):.3f})", flush=True)


if __name__ == "__main__":
    main()
