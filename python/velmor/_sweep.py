"""sweep: one surface over many primes, built in worker processes."""

import concurrent.futures
import multiprocessing
import operator
import os
import sys
import time
from typing import NamedTuple

__all__ = ["SweepRecord", "sweep", "default_worker_count", "peak_build_bytes"]

# Interpreter, numpy and the package in each worker, on top of the build itself.
_WORKER_OVERHEAD_BYTES = 128 * 2**20


class SweepRecord(NamedTuple):
    """One prime's summary: seconds is the wall time of velmor_build in the worker."""

    p: int
    node_count: int
    component_count: int
    largest_size: int
    seconds: float


def peak_build_bytes(p):
    """An estimate of a build's peak memory, the same as the C++ API's velmor::build_peak_bytes:
    the node array (32 bytes per solution; a surface has p² + O(p) of them, p² + 7p covers all
    but a handful of degenerate rows), the tables the x-moves are resolved through (3/16 byte
    per node, at most 3 MiB) and two mebibytes for the small tables."""
    if p <= 0:
        return 0
    return 32 * (p * p + 7 * p) + min(3 * p * p // 16, 3 << 20) + (2 << 20)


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
    """Workers for a local pool: no more than the cores, the primes, and the number of the
    largest build that fit in 80 % of the available memory at once; at least one."""
    primes = list(primes)
    if cores is None:
        cores = _cores()
    if mem_available is None:
        mem_available = _mem_available()
    workers = max(1, min(cores, len(primes)))
    if mem_available is not None and primes:
        per_worker = peak_build_bytes(max(primes)) + _WORKER_OVERHEAD_BYTES
        workers = min(workers, max(1, int(0.8 * mem_available) // per_worker))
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


def _local_pool(primes):
    # forkserver: forking a process that may run threads (a notebook, a dask client) can
    # deadlock a child; the fork server is a clean single-threaded parent.
    methods = multiprocessing.get_all_start_methods()
    context = multiprocessing.get_context("forkserver" if "forkserver" in methods else None)
    return concurrent.futures.ProcessPoolExecutor(
        max_workers=default_worker_count(primes), mp_context=context
    )


def sweep(a, b, c, d, primes, executor=None, progress=True):
    """Build x² + y² + z² ≡ xyz + ax + by + cz + d (mod p) for every p in primes and yield a
    SweepRecord per prime, in increasing order of p, as soon as it and all smaller ones are
    done.

    executor is any concurrent.futures.Executor (for a cluster, dask.distributed's
    ``Client.get_executor()``); it is used, not shut down. By default a local process pool is
    started, sized to the cores and to the memory available for the largest build, and shut
    down at the end. A build's failure is raised, as its VelmorError, when its turn comes;
    builds not yet started are cancelled. progress=True draws a bar on stderr when stderr is a
    terminal.
    """
    primes = sorted(operator.index(p) for p in primes)
    own_executor = executor is None
    if own_executor:
        executor = _local_pool(primes)
    bar = _Progress(len(primes), sys.stderr, progress)
    futures = []
    try:
        futures = [executor.submit(_build_record, a, b, c, d, p) for p in primes]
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
