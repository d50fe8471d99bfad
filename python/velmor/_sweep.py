"""sweep: a family of surfaces over many primes, built on a pool of threads or any executor."""

import collections
import concurrent.futures
import numbers
import queue
import sys
import time
import warnings

from . import _census, _libvelmor_census, _libvelmor_spectral, _spectrum
from ._census import SizeBin
from ._errors import MAX_MODULUS, format_bytes
from ._family import ALL, Family, primes, tasks
from ._graph import build
from ._memory import surface_peak_bytes
from ._sweep_journal import Journal, journal_arguments, record_line

__all__ = ["ALL", "SweepRecord", "SizeBin", "sweep", "sweep_frame", "primes",
           "default_worker_count", "sweep_peak_bytes"]

# The percent of the available memory that the default pool and the admission of builds plan
# with: a sweep builds in the caller's own process, beside the interpreter and the caller's
# objects, and leaves them the rest (VELMOR_SWEEP_SHARE_CALLERS_PROCESS; the tool, whose build
# processes hold nothing else, plans with all of it).
MEMORY_SHARE_PERCENT = _libvelmor_census.SWEEP_SHARE_CALLERS_PROCESS

# Tasks handed to the executor ahead of the record being waited for. Each holds its estimated
# peak against the memory allowed until it is done.
_TASKS_AHEAD = 256


# A record's fields, named as the library's records name them and as velmor sweep's columns do:
# the figures of the component table as in velmor_census_summary (but its largest_index, and
# the histogram as size_histogram), λ₂ and λ_min as in velmor_extremes, the block of λ₂ and its
# multiplicity as in velmor_symmetric_extremes.
_SUMMARY_FIELDS = tuple(name for name, _ in _libvelmor_census.CensusSummary._fields_
                        if name not in ("largest_index", "histogram"))
_VALUE_FIELDS = tuple(name for name, _ in _libvelmor_spectral.Extremes._fields_
                      if name.startswith("lambda"))
_BLOCK_FIELDS = (*(name for name, _ in _libvelmor_spectral.SymmetricExtremes._fields_
                     if name.startswith("lambda2_")), "lambda2_multiplicity_at_least")
_SPECTRUM_FIELDS = (*_VALUE_FIELDS, "spectrum_seconds", *_BLOCK_FIELDS)
_FIELDS = ("a", "b", "c", "d", "p", *_SUMMARY_FIELDS, "seconds", "size_histogram",
           *_SPECTRUM_FIELDS, "skipped")
assert _SUMMARY_FIELDS == ("node_count", "component_count", "largest", "second", "large")
assert _BLOCK_FIELDS == ("lambda2_block", "lambda2_multiplicity", "lambda2_multiplicity_at_least")

# The names of earlier releases, read (and given to the constructor) with a DeprecationWarning
# until the next one.
_RENAMED = {"largest_size": "largest", "second_size": "second", "large_count": "large"}


def _renamed(old):
    warnings.warn(f"SweepRecord.{old} is deprecated: it is SweepRecord.{_RENAMED[old]}, as "
                  f"velmor sweep names the column", DeprecationWarning, stacklevel=3)
    return _RENAMED[old]


class SweepRecord(collections.namedtuple("SweepRecord", _FIELDS,
                                         defaults=(None,) * (len(_FIELDS) - 5))):
    """One surface of a sweep, the fields of a line of ``velmor sweep --format jsonl`` by the
    same names (but node_count and component_count, its nodes and components).

    a, b, c, d, p: the surface, the coefficients as given. node_count, component_count; largest
    and second, the two largest component sizes (second 0 with one component); large, the
    components with at least 1 % of the nodes; seconds, the wall time of velmor_build or of the
    census in the worker; size_histogram, a tuple of SizeBin by powers of two. With
    spectrum=True, λ₂ and λ_min of the largest component (the first in root order among
    equals) with their bounds and the seconds they took, and through the surface's symmetries
    (symmetry=True) lambda2_block, the irreducible representation whose block holds λ₂, and
    lambda2_multiplicity, its multiplicity, exact unless lambda2_multiplicity_at_least is True,
    when it is a lower bound; all None without the spectrum, the three block fields None with
    symmetry=False. A largest component of one node has no λ₂ (λ₂ and its
    block fields None) and λ_min 3, its only eigenvalue. skipped: None, or why the surface was
    not built (its build would not fit in the memory allowed); every other field but the
    coefficients is then None.

    largest_size, second_size and large_count are the deprecated names of largest, second and
    large.
    """

    __slots__ = ()

    def __new__(cls, *values, **fields):
        for old in _RENAMED.keys() & fields.keys():
            fields[_renamed(old)] = fields.pop(old)
        return super().__new__(cls, *values, **fields)

    @property
    def largest_size(self):
        return getattr(self, _renamed("largest_size"))

    @property
    def second_size(self):
        return getattr(self, _renamed("second_size"))

    @property
    def large_count(self):
        return getattr(self, _renamed("large_count"))


def _mem_available():
    """The bytes this process may still take, as libvelmor_spectral counts them."""
    return _libvelmor_spectral.available_memory()


def _cores():
    """The CPUs this process may run on, as libvelmor_spectral counts them."""
    return _libvelmor_spectral.available_cpus()


def _budget(mem_available):
    """The bytes a sweep's surfaces may hold at once when the memory available is
    mem_available: MEMORY_SHARE_PERCENT of it."""
    return mem_available * MEMORY_SHARE_PERCENT // 100


def _worker_count(builds, largest_p, cores, mem_available, spectrum=False, census=None):
    workers = max(1, min(cores, builds))
    if mem_available is not None and builds:
        fit = _budget(mem_available) // max(1, sweep_peak_bytes(largest_p, spectrum, census))
        workers = min(workers, max(1, fit))
    return workers


def default_worker_count(primes, cores=None, mem_available=None, spectrum=False, census=None):
    """Builds (or censuses) to run at once: no more than the CPUs this process may run on, the
    primes, and the number of the largest one's peaks (sweep_peak_bytes with these spectrum and
    census) that fit in MEMORY_SHARE_PERCENT (80) % of the memory available to the process at
    once (both as libvelmor_spectral counts them); at least one."""
    primes = list(primes)
    if cores is None:
        cores = _cores()
    if mem_available is None:
        mem_available = _mem_available()
    return _worker_count(len(primes), max(primes, default=0), cores, mem_available, spectrum,
                         census)


def _spectrum_of(graph, root, size, symmetry):
    """λ₂ and λ_min of the component, with their bounds and seconds, and through its
    symmetries the block of λ₂ and its multiplicity. A component of one node, the matrix [3],
    has no λ₂ (None) and λ_min 3 exactly."""
    if size == 1:
        return {"lambda_min": 3.0, "lambda_min_bound": 0.0, "spectrum_seconds": 0.0}
    # One thread per build and no kept basis: the sweep runs its builds side by side already.
    if symmetry:
        lambda2, lambda_min, _ = _spectrum.symmetric_extremes(
            graph._component(root, "extremes"), threads=1, basis_memory=0)
        blocks = {"lambda2_block": lambda2.block, "lambda2_multiplicity": lambda2.multiplicity,
                  "lambda2_multiplicity_at_least": lambda2.multiplicity_at_least}
    else:
        lambda2, lambda_min = graph._extremes(root, threads=1, basis_memory=0)
        blocks = {}
    return {"lambda2": float(lambda2), "lambda2_bound": lambda2.bound,
            "lambda_min": float(lambda_min), "lambda_min_bound": lambda_min.bound,
            "spectrum_seconds": lambda2.seconds, **blocks}


def _kind(spectrum, census):
    """What a sweep computes for its surfaces, as libvelmor_census names it (VELMOR_SWEEP_*)."""
    if spectrum:
        return _libvelmor_census.SWEEP_SPECTRUM
    if census is None:
        return _libvelmor_census.SWEEP_FASTEST
    return _libvelmor_census.SWEEP_CENSUS if census else _libvelmor_census.SWEEP_GRAPH


def _uses_census(p, kind):
    """Whether the record of a surface of p comes from its census, in a sweep of this kind
    (velmor_census_sweep_takes_census): with census=True, and by default (census=None) without
    the spectrum from the modulus on where the census is faster than the build."""
    p = min(p, 2**31 - 1)  # beyond, as at the largest: a census refuses it
    return bool(_libvelmor_census.lib().velmor_census_sweep_takes_census(p, kind))


def sweep_peak_bytes(p, spectrum=False, census=None):
    """The peak a sweep admits a surface of modulus p by, as ``velmor sweep`` counts it
    (velmor_census_sweep_peak_bytes): the census's bound where the record comes from the
    census, the build's otherwise, and with the spectrum of the largest component the largest
    graph of p beside the iteration over it."""
    return surface_peak_bytes(p, _kind(spectrum, census))


def _record_of(surface, summary, seconds, extra):
    figures = {name: getattr(summary, name) for name in _SUMMARY_FIELDS}
    return SweepRecord(*surface, **figures, seconds=seconds, size_histogram=summary.histogram,
                       **extra)


def _build_record(a, b, c, d, p, spectrum=False, census=None, symmetry=True):
    # Runs in the worker: only the summary travels back, never the graph.
    if _uses_census(p, _kind(spectrum, census)):
        summary, seconds = _census.census_summary(a, b, c, d, p)
        return _record_of((a, b, c, d, p), summary, seconds, {})
    start = time.perf_counter()
    graph = build(a, b, c, d, p)
    seconds = time.perf_counter() - start
    summary = graph._summary()
    extra = {}
    if spectrum:
        extra = _spectrum_of(graph, int(graph.components["root"][summary.largest_index]),
                             summary.largest, symmetry)
    return _record_of((a, b, c, d, p), summary, seconds, extra)


def _build_task(task, spectrum, census=None, symmetry=True):
    """The records of a task's surfaces, in order, and the exception that stopped it (None when
    every surface was built): the records before a failure still reach the caller."""
    records = []
    try:
        for surface in task:
            records.append(_build_record(*surface, spectrum=spectrum, census=census,
                                         symmetry=symmetry))
    except Exception as failure:  # handed back, raised in its turn by the caller
        return records, failure
    return records, None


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


def _positive_int(name, value, what):
    """value as an int of at least one, or None for the default."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be a positive integer, not {type(value).__name__}")
    value = int(value)
    if value < 1:
        raise ValueError(f"{name} = {value}: {what}")
    return value


def _local_pool(family, workers, spectrum, census):
    # Threads: the library is thread-safe and ctypes releases the GIL for the whole build, and
    # unlike worker processes they need no importable __main__, so the default works the same
    # in a script, a notebook and at the prompt.
    count = _worker_count(len(family), family.primes[-1], workers or _cores(), _mem_available(),
                          spectrum, census)
    return concurrent.futures.ThreadPoolExecutor(max_workers=count,
                                                 thread_name_prefix="velmor-sweep")


def _skipped(surface, need, budget, what):
    a, b, c, d, p = surface
    return SweepRecord(a, b, c, d, p, skipped=(
        f"p = {p}, (a, b, c, d) = ({a}, {b}, {c}, {d}) skipped: the {what} needs about "
        f"{format_bytes(need)} at its peak, more than the {format_bytes(budget)} of memory "
        f"available (memory= sets the limit)"))


def _work(family, budget, spectrum, census, done=None):
    """The family in order as records of skipped surfaces and (task, peak) pairs of the
    surfaces that fit in budget; the surfaces for which done(surface) is true are left out."""
    fitting = []
    peaks = {}  # the peak of each prime's surfaces, and whether they are counted by census
    for p in family.primes:
        if p not in peaks:
            counted = _uses_census(p, _kind(spectrum, census))
            peaks[p] = (sweep_peak_bytes(p, spectrum, census), counted,
                        _census.MAX_MODULUS if counted else MAX_MODULUS)
        need, counted, most = peaks[p]
        # A modulus the library refuses is built all the same, to fail with its own error.
        if budget is not None and need > budget and 2 <= p <= most:
            if fitting:
                yield from _as_tasks(fitting, peaks)
                fitting = []
            for surface in family.at(p):
                if done is None or not done(surface):
                    yield _skipped(surface, need, budget, "census" if counted else "build")
            continue
        for surface in family.at(p):
            if done is not None and done(surface):
                continue
            fitting.append(surface)
            if len(fitting) >= 4096:  # keeps the lookahead bounded for any family
                yield from _as_tasks(fitting, peaks)
                fitting = []
    yield from _as_tasks(fitting, peaks)


def _as_tasks(surfaces, peaks):
    for task in tasks(surfaces):
        yield task, max(peaks[p][0] for p in {surface[4] for surface in task})


def sweep(a, b, c, d, primes, executor=None, progress=True, workers=None, spectrum=False,
          memory=None, census=None, symmetry=True, output=None):
    """Build x² + y² + z² ≡ xyz + ax + by + cz + d (mod p) for every prime p and every choice of
    the coefficients, and yield a SweepRecord per surface, in the order p, a, b, c, d (each
    ascending), as soon as it and every one before it are done.

    Each of a, b, c, d is an int, an iterable of ints, a range, or "all": every residue
    0..p-1 at each p. ``velmor.primes(lo, hi)`` lists the primes of a range. spectrum=True adds
    λ₂ and λ_min of each largest component (to the library's default bound, one thread per
    build), through the surface's symmetries with the block of λ₂ and its multiplicity, as
    ``velmor sweep --spectrum`` finds them; symmetry=False finds them on the whole component
    instead, as ``velmor sweep --spectrum --no-symmetry`` does.

    census: where the figures come from. By default (None) without the spectrum a surface of
    p >= 7 is counted by its certified census (``velmor.census``), which needs no graph, is
    faster than the build from there on and gives the same figures, so that primes up to
    16777213 may be swept; True takes the census of every surface (not with spectrum=True),
    False builds every graph.

    By default the builds run on a pool of threads, started here and shut down at the end:
    ``workers`` of them at most (default: the CPUs this process may run on), fewer when the
    available memory holds fewer builds of the largest prime at once. executor is instead any
    concurrent.futures.Executor (a ProcessPoolExecutor; for a cluster, dask.distributed's
    ``Client.get_executor()``); it is used, not shut down, and sized by its owner, so it cannot
    be combined with workers. Surfaces go to it as tasks of consecutive small surfaces (about
    65536 nodes together) or of one large surface each.

    memory: the bytes the builds handed out at once may take together at their estimated
    peaks (default: 80 % of the memory available to this process, the smallest of MemAvailable
    and the room under its control groups' limits, as libvelmor_spectral counts it). A surface
    whose build alone needs more is not built: its record says why in ``skipped``.

    output: a path, the sweep's journal. Each record's line (the JSON object of ``velmor sweep
    --format jsonl``) is appended to it before the record is yielded, synced to the disk once a
    second and when the sweep ends, and the surfaces it holds already are left out: a sweep
    killed at any moment and called again with the same arguments and path yields the rest
    and ends with the journal of one that ran through, in the family's order (a surface that
    was skipped or failed has no line, and is tried again). The file is a journal by design,
    appended to rather than replaced; its layout is the tool's (``velmor sweep --output``), so
    either continues the other's journal of the same arguments. A file of other arguments,
    that is not a journal, or that another sweep is writing raises JournalError (a
    ValueError) at the call, leaving it as it is. Iterate to the end for every line to be
    written; with progress=True the surfaces already there are counted on stderr.

    Bad coefficients or primes raise at the call, before anything is built. A build's failure
    is raised, as its VelmorError, when its turn comes; builds not yet started are cancelled.
    progress=True draws a bar on stderr when stderr is a terminal.
    """
    workers = _positive_int("workers", workers, "a sweep needs at least one worker")
    memory = _positive_int("memory", memory, "the builds need some memory")
    if executor is not None and workers is not None:
        raise ValueError("workers sizes the default thread pool; size the executor given instead")
    if census not in (None, True, False):
        raise TypeError(f"census must be None, True or False, not {census!r}")
    if census and spectrum:
        raise ValueError("census=True and spectrum=True exclude each other: a spectrum needs "
                         "the graph")
    if workers is not None and workers > _cores():
        warnings.warn(f"workers = {workers} is more than the {_cores()} CPUs this process may run "
                      f"on: the builds take turns on them", RuntimeWarning, stacklevel=2)
    family = Family(a, b, c, d, primes)
    if memory is None:
        memory = _budget(_mem_available())
    journal = None
    if output is not None:
        journal = Journal(output, journal_arguments(family, spectrum, census, symmetry))
        if progress and len(journal):
            print(f"velmor.sweep: {len(journal)} of {len(family)} surfaces are in "
                  f"{journal.path} already, skipped as done", file=sys.stderr)
    return _records(family, executor, workers, progress, bool(spectrum), memory, census,
                    bool(symmetry), journal)


def _records(family, executor, workers, progress, spectrum, budget, census, symmetry,
             journal=None):
    """The sweep's records in order, each one's line appended to the journal first when there
    is one; starts the default pool on the first record asked for."""
    try:
        yield from _computed_records(family, executor, workers, progress, spectrum, budget,
                                     census, symmetry, journal)
    finally:
        if journal is not None:
            journal.close()


def _computed_records(family, executor, workers, progress, spectrum, budget, census, symmetry,
                      journal):
    own_executor = executor is None
    if own_executor:
        executor = _local_pool(family, workers, spectrum, census)
    left = len(family) - (len(journal) if journal is not None else 0)
    bar = _Progress(left, sys.stderr, progress)
    work = _work(family, budget, spectrum, census,
                 journal.holds if journal is not None else None)
    keep = journal.append if journal is not None else None
    ahead = collections.deque()  # records of skipped surfaces, and futures of tasks
    finished = queue.SimpleQueue()  # the peak of each task done, put there as it ends
    running = reserved = 0  # tasks handed out and not yet counted done, and their peaks
    try:
        next_item = next(work, None)
        while next_item is not None or ahead:
            # Hand out tasks while their peaks fit beside those running; one always may.
            waits_for_memory = False
            while next_item is not None and len(ahead) < _TASKS_AHEAD:
                if isinstance(next_item, SweepRecord):
                    ahead.append(next_item)
                else:
                    task, peak = next_item
                    if running and budget is not None and reserved + peak > budget:
                        waits_for_memory = True
                        break
                    future = executor.submit(_build_task, task, spectrum, census, symmetry)
                    future.add_done_callback(lambda _, peak=peak: finished.put(peak))
                    ahead.append(future)
                    running += 1
                    reserved += peak
                next_item = next(work, None)
            head = ahead[0]
            if isinstance(head, SweepRecord):
                ahead.popleft()
                bar.advance(head)
                yield head
                continue
            # Waiting lets go of the GIL. A task waiting for memory may start when any task
            # ends; otherwise nothing changes before the head's task ends, and waking for the
            # others would take the GIL from the workers for nothing.
            if waits_for_memory and not head.done():
                reserved -= finished.get()
                running -= 1
            else:
                head.exception()  # waits for the head, whatever its outcome
            while not finished.empty():
                reserved -= finished.get()
                running -= 1
            if head.done():
                ahead.popleft()
                records, failure = head.result()
                for record in records:
                    if keep is not None:
                        keep(record_line(record, spectrum, symmetry))
                    bar.advance(record)
                    yield record
                if failure is not None:
                    raise failure
    finally:
        bar.close()
        for entry in ahead:
            if not isinstance(entry, SweepRecord):
                entry.cancel()
        if own_executor:
            executor.shutdown(wait=True, cancel_futures=True)


def sweep_frame(a, b, c, d, primes, **options):
    """The records of ``sweep(a, b, c, d, primes, **options)`` as a pandas DataFrame, one row
    per surface in the sweep's order and one column per SweepRecord field (the spectrum's
    only with spectrum=True, the block of λ₂ and its multiplicity not with symmetry=False).
    Needs pandas (Debian: python3-pandas)."""
    import pandas

    columns = list(SweepRecord._fields)
    if not options.get("spectrum"):
        columns = [name for name in columns if name not in _SPECTRUM_FIELDS]
    elif not options.get("symmetry", True):
        columns = [name for name in columns if name not in _BLOCK_FIELDS]
    records = sweep(a, b, c, d, primes, **options)
    return pandas.DataFrame.from_records((record._asdict() for record in records),
                                         columns=columns)

