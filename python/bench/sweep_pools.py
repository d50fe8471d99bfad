"""How long velmor.sweep takes on its default thread pool and on a process pool, in one run.

    VELMOR_LIBRARY=build/release/src/libvelmor.so.1 PYTHONPATH=python \
        /usr/bin/python3 python/bench/sweep_pools.py [--workers 8] [--repeat 3] [--cases ...]

Each case is a run of consecutive primes (COUNT primes from LO on) of x² + y² + z² = xyz + 4.
For every repeat the two pools alternate, each started inside the timed region as a user's
sweep starts it: the default (velmor.sweep(..., workers=W), threads) and a ProcessPoolExecutor
of W forkserver workers. The report gives the median wall time of each and their ratio; a
ratio above 1 means the processes were faster. Both must produce the same records.
"""

import argparse
import concurrent.futures
import multiprocessing
import statistics
import time

import velmor

SURFACE = (0, 0, 0, 4)
DEFAULT_CASES = ["100:200", "2000:21", "5000:8", "5000:24"]


def consecutive_primes(lo, count):
    found, hi = [], lo
    while len(found) < count:
        hi = 2 * hi + 100
        found = velmor.primes(lo, hi)
    return found[:count]


def timed_sweep(primes, workers, processes):
    start = time.perf_counter()
    if processes:
        context = multiprocessing.get_context("forkserver")
        with concurrent.futures.ProcessPoolExecutor(workers, mp_context=context) as pool:
            records = list(velmor.sweep(*SURFACE, primes, executor=pool, progress=False))
    else:
        records = list(velmor.sweep(*SURFACE, primes, workers=workers, progress=False))
    return time.perf_counter() - start, [
        (r.p, r.node_count, r.component_count, r.largest_size) for r in records]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--cases", nargs="+", default=DEFAULT_CASES, metavar="LO:COUNT")
    args = parser.parse_args()
    print(f"library {velmor.library_path()}, {args.workers} workers, median of {args.repeat}")
    print("| primes | nodes | threads s | processes s | threads ÷ processes |")
    print("|---|---|---|---|---|")
    for case in args.cases:
        lo, count = (int(v) for v in case.split(":"))
        primes = consecutive_primes(lo, count)
        times = {False: [], True: []}
        results = set()
        for _ in range(args.repeat):
            for processes in (False, True):
                seconds, records = timed_sweep(primes, args.workers, processes)
                times[processes].append(seconds)
                results.add(tuple(records))
        if len(results) != 1:
            raise SystemExit(f"the pools disagree on the records of {case}")
        nodes = sum(record[1] for record in results.pop())
        threads, processes = (statistics.median(times[k]) for k in (False, True))
        print(f"| {count} from {primes[0]} to {primes[-1]} | {nodes} | {threads:.2f} | "
              f"{processes:.2f} | {threads / processes:.2f} |", flush=True)


if __name__ == "__main__":
    main()
