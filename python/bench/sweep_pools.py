"""What a sweep's record costs in Python, and how long velmor.sweep takes on its default thread
pool and on a process pool, in one run.

    VELMOR_LIBRARY=build/release/src/libvelmor.so.1 PYTHONPATH=python \
        /usr/bin/python3 python/bench/sweep_pools.py [--workers 8] [--repeat 3] [--cases ...]

A case is a family of x² + y² + z² = xyz + d: "all:LO:HI" is every d at the primes from LO to
HI, "LO:COUNT" is d = 4 at COUNT consecutive primes from LO. --build makes every record from a
build (census=False) instead of what the sweep chooses.

First the cost of a record on the calling thread, over the first case (medians of the
repeats), in µs per record: the census's own time in C, as the library measures it, and the
Python around it, beyond that time: the census's two calls through ctypes, the summary (the
sizes gathered, velmor_census_summarize and its Summary), the SweepRecord, a whole record
(velmor._sweep's worker function), and a record of a sweep on one worker (the sweep's own
bookkeeping and the handing over between threads added). Records that come from builds have
no such breakdown; their seconds are the build's as Python times it.

Then for every case and repeat the pools alternate, each started inside the timed region as a
user's sweep starts it: the default pool (threads) of W workers and of the default size, and a
ProcessPoolExecutor of W forkserver workers. The report gives the median wall times and the
ratio of the W threads to the W processes; a ratio above 1 means the processes were faster.
All must produce the same records.
"""

import argparse
import concurrent.futures
import multiprocessing
import statistics
import time

import velmor
from velmor import _census, _sweep

DEFAULT_CASES = ["all:101:199", "100:200", "2000:21", "5000:8", "5000:24"]


def family(case):
    """(coefficients, primes, description) of a case."""
    words = case.split(":")
    if words[0] == "all":
        lo, hi = int(words[1]), int(words[2])
        primes = velmor.primes(lo, hi)
        return (0, 0, 0, "all"), primes, f"every d at the {len(primes)} primes from {lo} to {hi}"
    lo, count = int(words[0]), int(words[1])
    found, hi = [], lo
    while len(found) < count:
        hi = 2 * hi + 100
        found = velmor.primes(lo, hi)
    primes = found[:count]
    return (0, 0, 0, 4), primes, f"d = 4 at {count} primes from {primes[0]} to {primes[-1]}"


def surfaces(coefficients, primes):
    return list(velmor._family.Family(*coefficients, primes))


def per_surface(seconds, count):
    return 1e6 * seconds / count


def census_calls(family_surfaces):
    """µs beyond the census's own time of velmor_census_run and velmor_census_free through
    ctypes, and the census's own time."""
    options = _census._single_thread_options()
    start = time.perf_counter()
    inside = 0.0
    for surface in family_surfaces:
        pointer = _census._run(surface, options)
        inside += pointer.contents.seconds
        _census._release(pointer)
    wall = time.perf_counter() - start
    count = len(family_surfaces)
    return per_surface(wall - inside, count), per_surface(inside, count)


def summaries(family_surfaces):
    """µs of the summary of a census's table, over censuses taken beforehand."""
    options = _census._single_thread_options()
    pointers = [_census._run(surface, options) for surface in family_surfaces]
    try:
        records = [pointer.contents for pointer in pointers]
        start = time.perf_counter()
        for record in records:
            _census._table_summary(record)
        return per_surface(time.perf_counter() - start, len(records))
    finally:
        for pointer in pointers:
            _census._release(pointer)


def sweep_records(family_surfaces):
    """µs of the SweepRecord of summaries made beforehand."""
    made = [(surface, *_census.census_summary(*surface)) for surface in family_surfaces]
    start = time.perf_counter()
    for surface, summary, seconds in made:
        _sweep._record_of(surface, summary, seconds, {})
    return per_surface(time.perf_counter() - start, len(made))


def whole_records(family_surfaces, census):
    """µs beyond the records' own seconds of the sweep's worker function."""
    start = time.perf_counter()
    inside = sum(_sweep._build_record(*surface, census=census).seconds
                 for surface in family_surfaces)
    return per_surface(time.perf_counter() - start - inside, len(family_surfaces))


def one_worker(coefficients, primes, census, count):
    """µs beyond the records' own seconds of a sweep on one worker."""
    start = time.perf_counter()
    records = list(velmor.sweep(*coefficients, primes, workers=1, progress=False, census=census))
    return per_surface(time.perf_counter() - start - sum(r.seconds for r in records), count)


def record_costs(coefficients, primes, census, repeat):
    """The per-record table's rows: (what, µs per record)."""
    family_surfaces = surfaces(coefficients, primes)
    kind = _sweep._kind(False, census)
    counted = [s for s in family_surfaces if _sweep._uses_census(s[4], kind)]
    rows = {}

    def add(name, value):
        rows.setdefault(name, []).append(value)

    for _ in range(repeat):
        if counted:
            beyond, inside = census_calls(counted)
            add("the census in C (its own seconds)", inside)
            add("velmor_census_run and velmor_census_free through ctypes, beyond the census's "
                "own seconds (its release included)",
                beyond)
            add("the summary: sizes gathered, velmor_census_summarize, the Summary",
                summaries(counted))
            add("the SweepRecord", sweep_records(counted))
        add("a record in all, beyond its seconds (_sweep._build_record)",
            whole_records(family_surfaces, census))
        add("a record of a sweep on one worker, beyond its seconds",
            one_worker(coefficients, primes, census, len(family_surfaces)))
    return [(name, statistics.median(values)) for name, values in rows.items()], len(counted)


def timed_sweep(coefficients, primes, workers, processes, census):
    start = time.perf_counter()
    if processes:
        context = multiprocessing.get_context("forkserver")
        with concurrent.futures.ProcessPoolExecutor(workers, mp_context=context) as pool:
            records = list(velmor.sweep(*coefficients, primes, executor=pool, progress=False,
                                        census=census))
    else:
        records = list(velmor.sweep(*coefficients, primes, workers=workers, progress=False,
                                    census=census))
    return time.perf_counter() - start, [
        (r.d, r.p, r.node_count, r.component_count, r.largest) for r in records]


POOLS = ("threads", "default threads", "processes")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--cases", nargs="+", default=DEFAULT_CASES,
                        metavar="all:LO:HI or LO:COUNT")
    parser.add_argument("--build", action="store_true", help="build every graph (census=False)")
    args = parser.parse_args()
    census = False if args.build else None
    default_workers = _sweep._cores()  # the CPUs this process may run on
    print(f"library {velmor.library_path()}, {args.workers} workers (the default pool: "
          f"{default_workers} here), median of {args.repeat}, records from "
          f"{'builds' if args.build else 'what the sweep chooses'}")

    coefficients, primes, description = family(args.cases[0])
    rows, counted = record_costs(coefficients, primes, census, args.repeat)
    print(f"\nA record on one thread, {description} ({counted} from censuses):\n")
    print("| | µs per record |\n|---|---|")
    for name, value in rows:
        print(f"| {name} | {value:.1f} |")

    print("\n| family | surfaces | nodes | threads s | default threads s | processes s | "
          "threads ÷ processes |\n|---|---|---|---|---|---|---|")
    for case in args.cases:
        coefficients, primes, description = family(case)
        times = {pool: [] for pool in POOLS}
        results = set()
        for _ in range(args.repeat):
            for pool in POOLS:
                workers = None if pool == "default threads" else args.workers
                seconds, records = timed_sweep(coefficients, primes, workers,
                                               pool == "processes", census)
                times[pool].append(seconds)
                results.add(tuple(records))
        if len(results) != 1:
            raise SystemExit(f"the pools disagree on the records of {case}")
        records = results.pop()
        nodes = sum(record[2] for record in records)
        threads, default, processes = (statistics.median(times[pool]) for pool in POOLS)
        print(f"| {description} | {len(records)} | {nodes} | {threads:.2f} | {default:.2f} | "
              f"{processes:.2f} | {threads / processes:.2f} |", flush=True)


if __name__ == "__main__":
    main()
