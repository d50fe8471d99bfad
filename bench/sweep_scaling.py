#!/usr/bin/env python3
"""How `velmor sweep --jobs N` compares with N independent single-build processes.

For each case (a range of primes, a = b = c = 0 and constant term D) the same primes are swept
both ways, alternating which goes first from one repetition to the next, in one run:

  sweep:      velmor sweep 0 0 0 D --primes LO..HI --jobs N
  processes:  velmor sweep 0 0 0 D --primes P --jobs 1, one process per prime, N at a time,
              each started as soon as one of the N running ends (as xargs -P N does)

and prints the wall time of each, their ratio (sweep / processes, target <= 1.0) and the
largest resident set of any one process (the sweep's includes its build processes).

    bench/sweep_scaling.py --tool build/release/tools/velmor
    bench/sweep_scaling.py --tool ... --cases 0:2000..2150 --jobs 8 --repeat 7
"""
import argparse
import os
import statistics
import time


def primes_between(lo, hi):
    return [n for n in range(max(lo, 2), hi + 1)
            if all(n % q for q in range(2, int(n ** 0.5) + 1))]


def wait_for(pid):
    """Waits for one process; returns its peak RSS in bytes (of it and its waited children)."""
    _, status, usage = os.wait4(pid, 0)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        raise SystemExit(f"process {pid} failed: status {status}")
    return usage.ru_maxrss * 1024


def start(tool, d, primes_arg, jobs):
    # posix_spawn rather than subprocess, which may reap children behind os.wait4's back.
    quiet = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_WRONLY, 0) for fd in (1, 2)]
    return os.posix_spawn(tool, [tool, "sweep", "0", "0", "0", str(d), "--primes", primes_arg,
                                 "--jobs", str(jobs)], os.environ, file_actions=quiet)


def run_sweep(tool, d, primes, jobs):
    begin = time.perf_counter()
    peak = wait_for(start(tool, d, f"{primes[0]}..{primes[-1]}", jobs))
    return time.perf_counter() - begin, peak


def run_processes(tool, d, primes, jobs):
    begin = time.perf_counter()
    pending, running, peak = list(primes), set(), 0
    while pending or running:
        while pending and len(running) < jobs:
            running.add(start(tool, d, str(pending.pop(0)), 1))
        pid, status, usage = os.wait4(-1, 0)
        if pid in running:
            if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
                raise SystemExit(f"process {pid} failed: status {status}")
            running.remove(pid)
            peak = max(peak, usage.ru_maxrss * 1024)
    return time.perf_counter() - begin, peak


def parse_case(text):
    d, _, primes = text.partition(":")
    lo, _, hi = primes.partition("..")
    return int(d), int(lo), int(hi or lo)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True, help="the velmor executable")
    parser.add_argument("--cases", default="0:2000..2150,0:500..900,0:100..400",
                        help="D:LO..HI,... (default: %(default)s)")
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    for case in args.cases.split(","):
        d, lo, hi = parse_case(case)
        primes = primes_between(lo, hi)
        print(f"== D = {d}, primes {lo}..{hi} ({len(primes)}), {args.jobs} at a time", flush=True)
        ratios, sweeps, processes = [], [], []
        for k in range(args.repeat):
            if k % 2 == 0:
                sweep = run_sweep(args.tool, d, primes, args.jobs)
                separate = run_processes(args.tool, d, primes, args.jobs)
            else:
                separate = run_processes(args.tool, d, primes, args.jobs)
                sweep = run_sweep(args.tool, d, primes, args.jobs)
            sweeps.append(sweep[0])
            processes.append(separate[0])
            ratios.append(sweep[0] / separate[0])
            print(f"run {k + 1}: sweep {sweep[0]:.3f} s (peak {sweep[1] / 2**20:.0f} MiB)  "
                  f"processes {separate[0]:.3f} s (peak {separate[1] / 2**20:.0f} MiB)  "
                  f"ratio {ratios[-1]:.3f}", flush=True)
        print(f"median: sweep {statistics.median(sweeps):.3f} s, processes "
              f"{statistics.median(processes):.3f} s, ratio {statistics.median(ratios):.3f} "
              f"(from {min(ratios):.3f} to {max(ratios):.3f})", flush=True)


if __name__ == "__main__":
    main()
