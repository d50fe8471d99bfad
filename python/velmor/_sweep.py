"""sweep: one surface over many primes, built on a pool of threads or any executor."""

import concurrent.futures
import itertools
import math
import numbers
import operator
import os
import sys
import time
from typing import NamedTuple

from ._memory import peak_build_bytes

__all__ = ["SweepRecord", "sweep", "primes", "default_worker_count"]


class SweepRecord(NamedTuple):
    """One build's summary: seconds is the wall time of velmor_build in the worker."""

    p: int
    node_count: int
    component_count: int
    largest_size: int
    seconds: float


def primes(lo, hi):
    """The primes p with lo <= p <= hi, ascending, as a list of ints (empty when hi < lo).

    A segmented sieve: memory and time grow with hi - lo and √hi, not with hi.
    """
    lo, hi = max(operator.index(lo), 2), operator.index(hi)
    if hi < lo:
        return []
    root = math.isqrt(hi)
    small = bytearray([1]) * (root + 1)  # small[k]: k is prime, for k <= √hi
    small[:2] = b"\0\0"
    for k in range(2, math.isqrt(root) + 1):
        if small[k]:
            small[k * k::k] = bytes(len(range(k * k, root + 1, k)))
    window = bytearray([1]) * (hi - lo + 1)  # window[i]: lo + i is prime
    for k in range(2, root + 1):
        if small[k]:
            first = max(k * k, (lo + k - 1) // k * k)
            window[first - lo::k] = bytes(len(range(first, hi + 1, k)))
    return list(itertools.compress(range(lo, hi + 1), window))


def _mem_available(meminfo="/proc/meminfo"):
    """MemAvailable in bytes, or None where the kernel does not report it."""
    try:
        with open(meminfo) as lines:
            for line in lines:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


def _cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def default_worker_count(primes, cores=None, mem_available=None):
    """Builds to run at once: no more than the cores, the primes, and the number of the
    largest build that fit in 80 % of the available memory at once; at least one."""
    primes = list(primes)
    if cores is None:
        cores = _cores()
    if mem_available is None:
        mem_available = _mem_available()
    workers = max(1, min(cores, len(primes)))
    if mem_available is not None and primes:
        workers = min(workers, max(1, int(0.8 * mem_available) // peak_build_bytes(max(primes))))
    return workers


def _build_record(a, b, c, d, p):
    # Runs in the worker: only the summary travels back, never the graph.
    from ._graph import build

    start = time.perf_counter()
    graph = build(a, b, c, d, p)
    seconds = time.perf_counter() - start
    sizes = graph.components["size"]
    return SweepRecord(p, graph.node_count, graph.component_count, int(sizes.max()), seconds)


class _Progress:
    """A one-line progress bar, redrawn in place; silent unless the stream is a terminal."""

    def __init__(self, total, stream, enabled):
        self.total = total
        self.stream = stream
        self.enabled = enabled and total > 0 and _isatty(stream)
        self.done = 0
        self.start = time.monotonic()

    def advance(self, record):
        self.done += 1
        if not self.enabled:
            return
        width = 30
        filled = width * self.done // self.total
        elapsed = time.monotonic() - self.start
        self.stream.write(
            f"\rvelmor sweep [{'#' * filled}{'.' * (width - filled)}] {self.done}/{self.total}"
            f"  p = {record.p}  {elapsed:.1f} s"
        )
        if self.done == self.total:
            self.stream.write("\n")
        self.stream.flush()

    def close(self):
        if self.enabled and 0 < self.done < self.total:
            self.stream.write("\n")
            self.stream.flush()


def _isatty(stream):
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False


def _worker_limit(workers):
    """workers as an int of at least one, or None for the default."""
    if workers is None:
        return None
    if isinstance(workers, bool) or not isinstance(workers, numbers.Integral):
        raise TypeError(f"workers must be a positive integer, not {type(workers).__name__}")
    workers = int(workers)
    if workers < 1:
        raise ValueError(f"workers = {workers}: a sweep needs at least one worker")
    return workers


def _local_pool(surfaces, workers):
    # Threads: the library is thread-safe and ctypes releases the GIL for the whole build, and
    # unlike worker processes they need no importable __main__, so the default works the same
    # in a script, a notebook and at the prompt.
    count = default_worker_count([p for *_, p in surfaces], cores=workers)
    return concurrent.futures.ThreadPoolExecutor(max_workers=count,
                                                 thread_name_prefix="velmor-sweep")


def _surfaces(a, b, c, d, primes):
    """The (a, b, c, d, p) of every build, in the order the records come out."""
    return [(a, b, c, d, p) for p in sorted(operator.index(p) for p in primes)]


def sweep(a, b, c, d, primes, executor=None, progress=True, workers=None):
    """Build x² + y² + z² ≡ xyz + ax + by + cz + d (mod p) for every p in primes and yield a
    SweepRecord per prime, in increasing order of p, as soon as it and all smaller ones are
    done. ``velmor.primes(lo, hi)`` lists the primes of a range.

    By default the builds run on a pool of threads, started here and shut down at the end:
    ``workers`` of them at most (default: the cores), fewer when there are fewer primes or the
    available memory holds fewer builds of the largest prime at once. executor is instead any
    concurrent.futures.Executor (a ProcessPoolExecutor; for a cluster, dask.distributed's
    ``Client.get_executor()``); it is used, not shut down, and sized by its owner, so it cannot
    be combined with workers. A build's failure is raised, as its VelmorError, when its turn
    comes; builds not yet started are cancelled. progress=True draws a bar on stderr when
    stderr is a terminal.
    """
    workers = _worker_limit(workers)
    if executor is not None and workers is not None:
        raise ValueError("workers sizes the default thread pool; size the executor given instead")
    return _records(_surfaces(a, b, c, d, primes), executor, workers, progress)


def _records(surfaces, executor, workers, progress):
    """The sweep's records in order; starts the default pool on the first record asked for."""
    own_executor = executor is None
    if own_executor:
        executor = _local_pool(surfaces, workers)
    bar = _Progress(len(surfaces), sys.stderr, progress)
    futures = []
    try:
        futures = [executor.submit(_build_record, *surface) for surface in surfaces]
        for future in futures:
            record = future.result()
            bar.advance(record)
            yield record
    finally:
        bar.close()
        for future in futures:
            future.cancel()
        if own_executor:
            executor.shutdown(wait=True, cancel_futures=True)
