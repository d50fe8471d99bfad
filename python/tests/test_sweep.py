"""sweep over families of surfaces: against single builds, the same records on every kind of
pool and on a dask.distributed cluster, tasks of a sensible size, the memory admission, the
records as the velmor tool prints them, and the DataFrame."""

import concurrent.futures
import contextlib
import faulthandler
import functools
import io
import json
import logging
import math
import multiprocessing
import os
import re
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import velmor
from velmor import _family, _libvelmor_spectral, _memory, _spectrum
from velmor import _sweep as sweep_module
from velmor._errors import format_bytes

PACKAGE_ROOT = Path(__file__).resolve().parents[1]
REPOSITORY = PACKAGE_ROOT.parent
README = PACKAGE_ROOT / "README.md"
SURFACE = (0, 0, 0, 4)
PRIMES = [101, 7, 2, 53, 3, 89, 13]  # deliberately out of order

# Each: the coefficients, the primes and whether to find the spectrum.
FAMILIES = {
    "one surface, many primes": (SURFACE, PRIMES, False),
    "all of every coefficient": (("all",) * 4, [5, 7], False),
    "negative and 32-bit extremes": ((range(-3, 4), "all", 2**31 - 1, -(2**31)),
                                     velmor.primes(2, 13), False),
    "unsorted iterables": (([5, -1, 3], range(2, -1, -1), {0}, "all"), [11, 7], False),
    "spectrum": ((0, 0, 0, "all"), velmor.primes(2, 13), True),
    "spectrum, many coefficients": ((0, range(-1, 2), "all", [1, 2]), velmor.primes(2, 11),
                                    True),
}


def _values(value, p):
    if value == "all":
        return range(p)
    return sorted(value) if hasattr(value, "__iter__") else [value]


@functools.lru_cache(maxsize=None)
def _reference(a, b, c, d, p, spectrum):
    """What a record must hold for one surface, from a build of its own, the seconds aside: the
    spectrum through the symmetries, as a sweep finds it by default."""
    g = velmor.build(a, b, c, d, p)
    sizes = [int(s) for s in g.components["size"]]
    roots = [int(r) for r in g.components["root"]]
    largest = max(sizes)
    ordered = sorted(sizes, reverse=True)
    histogram = {}
    for size in sizes:
        histogram[size.bit_length() - 1] = histogram.get(size.bit_length() - 1, 0) + 1
    values = (None,) * 6
    if spectrum:
        values = (None, None, 3.0, 0.0, None, None)
        if largest > 1:
            component = g._component(roots[sizes.index(largest)], "extremes")
            lambda2, lambda_min, _ = _spectrum.symmetric_extremes(component, threads=1)
            values = (float(lambda2), lambda2.bound, float(lambda_min), lambda_min.bound,
                      lambda2.block, lambda2.multiplicity)
    return (a, b, c, d, p, g.node_count, g.component_count, largest,
            ordered[1] if len(ordered) > 1 else 0,
            sum(100 * size >= g.node_count for size in sizes),
            tuple((1 << k, (2 << k) - 1, histogram[k]) for k in sorted(histogram)), *values)


def _references(coefficients, primes, spectrum):
    return [_reference(a, b, c, d, p, spectrum)
            for p in sorted(primes)
            for a in _values(coefficients[0], p)
            for b in _values(coefficients[1], p)
            for c in _values(coefficients[2], p)
            for d in _values(coefficients[3], p)]


def _comparable(records):
    """The records without their times, in the reference's layout; checks their types."""
    found = []
    for r in records:
        assert isinstance(r, velmor.SweepRecord) and r.skipped is None and r.seconds >= 0
        assert all(isinstance(b, velmor.SizeBin) for b in r.size_histogram)
        found.append((r.a, r.b, r.c, r.d, r.p, r.node_count, r.component_count, r.largest,
                      r.second, r.large, tuple(tuple(b) for b in r.size_histogram),
                      r.lambda2, r.lambda2_bound, r.lambda_min, r.lambda_min_bound,
                      r.lambda2_block, r.lambda2_multiplicity))
    return found


@pytest.mark.parametrize("family", FAMILIES)
def test_every_record_of_a_family_is_its_single_build(family):
    coefficients, primes, spectrum = FAMILIES[family]
    # On one worker: tiny builds on many threads mostly wait for one another, and the pools
    # are the next test's.
    records = velmor.sweep(*coefficients, primes, spectrum=spectrum, progress=False, workers=1)
    assert _comparable(records) == _references(coefficients, primes, spectrum)


def test_a_one_node_largest_component_has_no_lambda2():
    [record] = velmor.sweep(0, 0, 0, 1, [2], spectrum=True, progress=False)
    assert record.largest == 1
    assert (record.lambda2, record.lambda2_bound) == (None, None)
    assert (record.lambda2_block, record.lambda2_multiplicity,
            record.lambda2_multiplicity_at_least) == (None, None, None)
    assert (record.lambda_min, record.lambda_min_bound) == (3.0, 0.0)


def _process_pool():
    pool = concurrent.futures.ProcessPoolExecutor(
        max_workers=2, mp_context=multiprocessing.get_context("forkserver"))
    assert pool.submit(os.getpid).result() != os.getpid()
    return pool


# How the builds run: keyword arguments of sweep, and an executor to pass (shut down after).
POOLS = {
    "default threads": (dict, None),
    "one worker": (lambda: {"workers": 1}, None),
    "three workers": (lambda: {"workers": 3}, None),
    "thread pool": (dict, lambda: concurrent.futures.ThreadPoolExecutor(2)),
    "process pool": (dict, _process_pool),
}
POOL_FAMILY = ((0, range(-1, 2), "all", 1), velmor.primes(2, 19), True)


def _said_of(workers):
    """What a sweep on `workers` threads says at the call: a RuntimeWarning when they outnumber
    the CPUs this process may run on, nothing otherwise (the pytest configuration makes any
    other warning a failure)."""
    cpus = _libvelmor_spectral.available_cpus()
    if workers is None or workers <= cpus:
        return contextlib.nullcontext()
    return pytest.warns(RuntimeWarning, match=f"workers = {workers} is more than the {cpus} CPUs "
                        "this process may run on: the builds take turns on them")


@pytest.mark.parametrize("pool", POOLS)
def test_every_pool_gives_the_same_records(pool):
    keywords, make_executor = POOLS[pool]
    executor = make_executor() if make_executor else None
    coefficients, primes, spectrum = POOL_FAMILY
    try:
        with _said_of(keywords().get("workers")):
            records = velmor.sweep(*coefficients, primes, executor=executor, progress=False,
                                   spectrum=spectrum, **keywords())
        assert _comparable(records) == _references(*POOL_FAMILY)
    finally:
        if executor:
            executor.shutdown()


class _Counting(concurrent.futures.Executor):
    """An executor that hands every task to another one and keeps the tasks' surfaces."""

    def __init__(self, inner):
        self.inner = inner
        self.tasks = []

    def submit(self, fn, *args, **kwargs):
        self.tasks.append(list(args[0]))
        return self.inner.submit(fn, *args, **kwargs)


# Six small surfaces, then three of p = 263 (69 010 nodes at most) that are a task each.
MIXED_FAMILY = ((0, 0, 0, range(3)), [7, 11, 263], False)


def test_tasks_hold_many_small_surfaces_or_one_large():
    family = _family.Family(0, 0, "all", range(-1, 2), [7, 101, 263, 11])
    tasks = list(_family.tasks(family))
    assert [s for task in tasks for s in task] == list(family)  # in order, none lost
    for task in tasks:
        nodes = sum(_memory.max_solutions(p) for *_, p in task)
        assert len(task) == 1 or nodes <= _family.TASK_NODES
    # p = 7 and 11 (98 and 198 nodes at most) share the first task with five of p = 101
    # (10 908); then six of p = 101 a task; each of p = 263 (71 010) is a task of its own.
    assert len(tasks[0]) == 3 * 7 + 3 * 11 + 5
    assert {len(task) for task in tasks if task[0][4] == 101} == {6, 303 - 5 - 6 * 49}
    assert all(len(task) == 1 for task in tasks if task[0][4] == 263)
    sizes = [sum(_memory.max_solutions(p) for *_, p in task) for task in tasks]
    assert all(l + r > _family.TASK_NODES for l, r in zip(sizes, sizes[1:]))


def test_dask_local_cluster(monkeypatch):
    distributed = pytest.importorskip("distributed")
    # Workers import the package as an installed one would be: through their path.
    monkeypatch.setenv("PYTHONPATH", str(PACKAGE_ROOT))
    # A cluster whose workers cannot start retries for ever: end the run with a traceback.
    faulthandler.dump_traceback_later(180, exit=True)
    try:
        _sweep_on_a_cluster(distributed)
    finally:
        faulthandler.cancel_dump_traceback_later()


def _sweep_on_a_cluster(distributed):
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
        dashboard_address=None, silence_logs=logging.ERROR,
    ) as cluster, distributed.Client(cluster, timeout=60) as client:
        executor = client.get_executor()
        assert executor.submit(os.getpid).result(timeout=60) != os.getpid()
        coefficients, primes, spectrum = POOL_FAMILY
        records = velmor.sweep(*coefficients, primes, executor=executor, progress=False,
                               spectrum=spectrum)
        assert _comparable(records) == _references(*POOL_FAMILY)
        # Many small surfaces per task, one large surface per task.
        counting = _Counting(executor)
        coefficients, primes, spectrum = MIXED_FAMILY
        records = velmor.sweep(*coefficients, primes, executor=counting, progress=False)
        assert _comparable(records) == _references(*MIXED_FAMILY)
        assert [len(task) for task in counting.tasks] == [6, 1, 1, 1]
        # A failure in a worker comes back as the package's exception with its status, after
        # the records before it, of the same task.
        failing = velmor.sweep(*SURFACE, [5, 9], executor=executor, progress=False)
        assert next(failing).p == 5
        with pytest.raises(velmor.NotPrimeError) as caught:
            next(failing)
        assert caught.value.status == -6 and "p = 9 is not prime" in str(caught.value)


def test_failure_is_raised_in_turn():
    with concurrent.futures.ProcessPoolExecutor(max_workers=2) as pool:
        # 16777259 lies beyond the census's (and the build's) largest modulus.
        records = velmor.sweep(*SURFACE, [7, 5, 16777259, 3], executor=pool, progress=False)
        assert [next(records).p for _ in range(3)] == [3, 5, 7]
        with pytest.raises(velmor.OutOfRangeError) as caught:
            next(records)
        assert caught.value.status == -5


def _readme_sweep():
    """The first Python example of the README's section on sweeps."""
    section = README.read_text().split("## Sweeps", 1)[1]
    return re.search(r"```python\n(.*?)```", section, re.DOTALL)[1]


# Ways a user runs the README's example: a script file at module level, python -c, a script on
# stdin, and typed at the interactive prompt.
def _as_script(path, code):
    path.write_text(code)
    return [str(path)], None


RUNS = {
    "script file": _as_script,
    "command": lambda path, code: (["-c", code], None),
    "stdin": lambda path, code: (["-"], code),
    "prompt": lambda path, code: (["-i"], code + "\n"),
}


@pytest.mark.parametrize("run", RUNS)
def test_readme_sweep_runs_as_written(tmp_path, run):
    arguments, stdin = RUNS[run](tmp_path / "sweep.py", _readme_sweep())
    library = velmor.library_path()
    library = os.path.abspath(library) if os.sep in library else library
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_ROOT), VELMOR_LIBRARY=library)
    result = subprocess.run([sys.executable, *arguments], input=stdin, cwd=tmp_path, env=env,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0 and "Traceback" not in result.stderr, result.stderr
    # The surfaces x² + y² + z² = xyz + d with more than one large component.
    want = [(r[4], r[3], *r[5:10]) for r in _references((0, 0, 0, "all"), velmor.primes(100, 130),
                                                         False) if r[9] > 1]
    assert want and [tuple(int(v) for v in line.split()) for line in
                     result.stdout.splitlines()] == want


def _count_builds_at_once(monkeypatch, seconds):
    """Makes every build last at least `seconds` (long enough for the other workers to start
    theirs), each surface a task of its own; returns a list whose item is the most builds that
    ran at once."""
    running, most = [0], [0]
    lock = threading.Lock()
    real = sweep_module._build_record

    def counted(*surface, **keywords):
        with lock:
            running[0] += 1
            most[0] = max(most[0], running[0])
        time.sleep(seconds)
        try:
            return real(*surface, **keywords)
        finally:
            with lock:
                running[0] -= 1

    monkeypatch.setattr(sweep_module, "_build_record", counted)
    monkeypatch.setattr(_family, "TASK_NODES", 0)
    return most


def test_workers_is_the_most_builds_at_once(monkeypatch):
    workers = 3
    most = _count_builds_at_once(monkeypatch, 0.05)
    primes = velmor.primes(2, 40)
    with _said_of(workers):
        records = velmor.sweep(*SURFACE, primes, workers=workers, progress=False)
    assert _comparable(records) == _references(SURFACE, primes, False)
    assert most[0] == workers


@pytest.mark.parametrize("spectrum", [False, True])
@pytest.mark.parametrize("room", [1, 2, 3])
def test_builds_are_admitted_by_their_peaks_together(monkeypatch, spectrum, room):
    # Memory for `room` builds of p = 101 at once, on more workers than that.
    most = _count_builds_at_once(monkeypatch, 0.03)
    memory = room * sweep_module.sweep_peak_bytes(101, spectrum) + 1
    with _said_of(6):
        records = velmor.sweep(0, 0, 0, range(8), [101], workers=6, memory=memory,
                               progress=False, spectrum=spectrum)
    assert _comparable(records) == _references((0, 0, 0, range(8)), [101], spectrum)
    assert most[0] == room


@pytest.mark.parametrize("spectrum", [False, True])
def test_a_surface_that_cannot_fit_is_skipped_with_the_reason(spectrum):
    # Room for p = 53 with its spectrum, so for every build without, but not for p = 101 with.
    memory = _memory.sweep_peak_bytes(53, True)
    assert _memory.peak_build_bytes(101) <= memory < _memory.sweep_peak_bytes(101, True)
    records = list(velmor.sweep(0, 0, 0, range(2), [101, 53], memory=memory, progress=False,
                                spectrum=spectrum))
    assert [(r.p, r.d) for r in records] == [(53, 0), (53, 1), (101, 0), (101, 1)]
    built = [r for r in records if r.skipped is None]
    assert _comparable(built) == [
        _reference(0, 0, 0, d, p, spectrum) for p, d in [(53, 0), (53, 1), (101, 0), (101, 1)]
        if not spectrum or p == 53]
    for record in records[len(built):]:
        need = velmor._errors.format_bytes(sweep_module.sweep_peak_bytes(101, spectrum))
        assert record.skipped == (
            f"p = 101, (a, b, c, d) = (0, 0, 0, {record.d}) skipped: the build needs about "
            f"{need} at its peak, more than the {velmor._errors.format_bytes(memory)} of memory "
            f"available (memory= sets the limit)")
        assert record[5:-1] == (None,) * (len(record) - 6)


@pytest.mark.parametrize("arguments, error, message", [
    ({"a": range(5, 3)}, ValueError, r"a = range\(5, 3\) holds no value"),
    ({"d": []}, ValueError, r"d = \[\] holds no value"),
    ({"b": 2**31}, ValueError, "b = 2147483648: the coefficients must be 32-bit integers"),
    ({"c": range(-(2**31) - 1, 0)}, ValueError, "32-bit integers"),
    ({"a": "every"}, ValueError, "a = 'every': a coefficient is an int"),
    ({"c": 1.5}, TypeError, "c must be an int, an iterable of ints, a range or 'all'"),
    ({"d": [1, 2.5]}, TypeError, "d must be an int"),
    ({"primes": []}, ValueError, "primes is empty"),
    ({"primes": [5.0]}, TypeError, "primes must be an iterable of ints"),
    ({"workers": 0}, ValueError, "workers"),
    ({"workers": -2}, ValueError, "workers"),
    ({"workers": 1.5}, TypeError, "workers"),
    ({"workers": True}, TypeError, "workers"),
    ({"workers": 2, "executor": concurrent.futures.ThreadPoolExecutor(1)}, ValueError, "workers"),
    ({"memory": 0}, ValueError, "memory"),
])
def test_bad_arguments_are_refused_at_the_call(monkeypatch, arguments, error, message):
    monkeypatch.setattr(sweep_module, "_build_record", None)  # nothing may be built
    call = {"a": 0, "b": 0, "c": 0, "d": "all", "primes": [5, 7], **arguments}
    with pytest.raises(error, match=message):
        velmor.sweep(**call)  # before anything is iterated


def _tool():
    tool = os.environ.get("VELMOR_TOOL", str(REPOSITORY / "build" / "release" / "tools" / "velmor"))
    if not os.path.exists(tool):
        pytest.skip(f"no velmor tool at {tool}")
    return tool


# The tool's jsonl keys where they are not the record's field names.
TOOL_KEYS = {"node_count": "nodes", "component_count": "components"}


# Through the symmetries, as both do by default, and on the whole component: the tool's lines
# then have no block keys, and the records None there.
@pytest.mark.parametrize("symmetry", [True, False])
def test_records_hold_the_lines_of_the_tool(symmetry):
    coefficients = ("0", "-1..1", "all", "1..2")
    tool = subprocess.run([_tool(), "sweep", *coefficients, "--primes", "2..13", "--format",
                           "jsonl", "--spectrum", "--jobs", "2"]
                          + ([] if symmetry else ["--no-symmetry"]),
                          capture_output=True, text=True, timeout=120, check=True)
    lines = [json.loads(line) for line in tool.stdout.splitlines()]
    records = list(velmor.sweep(0, range(-1, 2), "all", range(1, 3), velmor.primes(2, 13),
                                spectrum=True, progress=False, symmetry=symmetry))
    assert len(records) == len(lines) > 0
    assert any(record.lambda2_multiplicity for record in records) == symmetry
    for record, line in zip(records, lines):
        for field, value in record._asdict().items():
            if field in ("seconds", "spectrum_seconds", "skipped"):
                continue
            if field == "size_histogram":
                value = [dict(b._asdict()) for b in value]
            if not symmetry and field in ("lambda2_block", "lambda2_multiplicity",
                                          "lambda2_multiplicity_at_least"):
                assert field not in line and value is None, (field, line)
                continue
            assert line[TOOL_KEYS.get(field, field)] == value, (field, line)


def test_the_names_of_the_last_release_are_deprecated_aliases():
    [record] = velmor.sweep(0, 0, 0, 4, [13], progress=False)
    for old, new in (("largest_size", "largest"), ("second_size", "second"),
                     ("large_count", "large")):
        with pytest.warns(DeprecationWarning, match=f"SweepRecord.{old} is deprecated: it is "
                          f"SweepRecord.{new}, as velmor sweep names the column"):
            assert getattr(record, old) == getattr(record, new) > 0
        with pytest.warns(DeprecationWarning, match=f"SweepRecord.{old} is deprecated"):
            assert getattr(velmor.SweepRecord(1, 2, 3, 4, 5, **{old: 7}), new) == 7
        assert old not in velmor.SweepRecord._fields


@pytest.mark.parametrize("p, spectrum", [(2, False), (2, True), (101, False), (101, True),
                                         (1009, False), (211, True)])
def test_the_memory_estimate_is_the_tools(p, spectrum):
    need = sweep_module.sweep_peak_bytes(p, spectrum)
    for memory, status in [(need, 0), (need - 1, 1)]:
        command = [_tool(), "sweep", "0", "0", "0", "0", "--primes", str(p), "--memory",
                   str(memory)] + (["--spectrum"] if spectrum else [])
        result = subprocess.run(command, capture_output=True, text=True, timeout=120)
        assert result.returncode == status, (memory, result.stderr)
        what = "census" if p >= velmor._census.faster_from() and not spectrum else "build"
        assert (f"skipped: the {what} needs about" in result.stderr) == (status == 1)


@pytest.mark.parametrize("spectrum", [False, True])
def test_sweep_frame_holds_the_records(spectrum):
    pandas = pytest.importorskip("pandas")
    coefficients, primes = (0, 0, range(3), "all"), [2, 3, 5]
    frame = velmor.sweep_frame(*coefficients, primes, spectrum=spectrum, progress=False)
    records = list(velmor.sweep(*coefficients, primes, spectrum=spectrum, progress=False))
    assert isinstance(frame, pandas.DataFrame) and len(frame) == len(records)
    spectral = ["lambda2", "lambda2_bound", "lambda_min", "lambda_min_bound",
                "spectrum_seconds", "lambda2_block", "lambda2_multiplicity",
                "lambda2_multiplicity_at_least"]
    assert list(frame.columns) == [name for name in velmor.SweepRecord._fields
                                   if spectrum or name not in spectral]
    times = {"seconds", "spectrum_seconds"}
    for row, record in zip(frame.itertuples(index=False), records):
        for name in frame.columns:
            got, want = getattr(row, name), getattr(record, name)
            if name in times:
                continue
            if want is None and name not in ("skipped", "lambda2_block",
                                             "lambda2_multiplicity_at_least"):  # stays None
                assert math.isnan(got), name
            else:
                assert got == want, name
    if spectrum:
        assert frame["lambda2"].isna().sum() == sum(r.lambda2 is None for r in records) > 0


def _is_prime(n):
    return n > 1 and all(n % k for k in range(2, math.isqrt(n) + 1))


@pytest.mark.parametrize("lo, hi", [
    (0, 1), (2, 2), (-10, 10), (24, 28), (9, 9), (10, 5), (0, 1000), (46300, 46400),
    (10**12, 10**12 + 200),
])
def test_primes_of_a_range(lo, hi):
    found = velmor.primes(lo, hi)
    assert found == [n for n in range(max(lo, 0), hi + 1) if _is_prime(n)]
    assert all(type(p) is int for p in found)


def test_primes_take_integers():
    assert velmor.primes(2, 46337)[-1] == 46337 and len(velmor.primes(2, 46337)) == 4792
    with pytest.raises(TypeError):
        velmor.primes(2.0, 10)


@pytest.mark.parametrize(
    "primes, cores, mem_available, census, workers",
    [
        ([101, 103, 107], 15, 24 * 2**30, False, 3),  # bounded by the primes
        (list(range(100)), 15, 24 * 2**30, False, 15),  # by the cores
        ([10007] * 20, 15, 24 * 2**30, False, 6),  # by memory: 3.4 GB per build of p = 10007
        ([20011] * 4, 15, 24 * 2**30, False, 1),  # 13 GB: one at a time
        ([46337], 15, 24 * 2**30, False, 1),  # never fewer than one
        ([5, 7], 4, None, False, 2),  # memory unknown
        ([10007] * 20, 15, 24 * 2**30, None, 15),  # censuses: a few MB each
        ([999983] * 20, 15, 8 * 2**30, None, 9),  # a census of p = 999983: 0.71 GB at most
    ],
)
def test_default_worker_count(primes, cores, mem_available, census, workers):
    assert velmor.default_worker_count(primes, cores=cores, mem_available=mem_available,
                                       census=census) == workers


def test_the_defaults_are_what_libvelmor_spectral_says_the_process_may_use(monkeypatch):
    """The default memory and workers follow velmor_spectral_available_memory and
    velmor_spectral_available_cpus, which count the control groups' limits too."""
    assert _libvelmor_spectral.available_memory() > 0
    assert 1 <= _libvelmor_spectral.available_cpus() <= (os.cpu_count() or 1)
    monkeypatch.setattr(_libvelmor_spectral, "available_memory", lambda: 2**20)
    monkeypatch.setattr(_libvelmor_spectral, "available_cpus", lambda: 3)
    assert velmor.default_worker_count([5, 7, 11, 13]) == 3
    # More workers than CPUs are allowed, and said.
    with pytest.warns(RuntimeWarning, match="workers = 4 is more than the 3 CPUs this process "
                                            "may run on: the builds take turns on them"):
        assert len(list(velmor.sweep(0, 0, 0, 0, [5, 7], workers=4, progress=False))) == 2
    records = list(velmor.sweep(0, 0, 0, 0, [53, 211], progress=False, census=False))
    assert records[0].skipped is None
    assert records[0].node_count == velmor.build(0, 0, 0, 0, 53).node_count
    assert records[1].skipped == (
        "p = 211, (a, b, c, d) = (0, 0, 0, 0) skipped: the build needs about "
        f"{format_bytes(velmor.peak_build_bytes(211))} at its peak, more than the 819.2 KiB of "
        "memory available (memory= sets the limit)")


class _Terminal(io.StringIO):
    def isatty(self):
        return True


@pytest.mark.parametrize("stream, progress, drawn", [
    (_Terminal, True, True), (_Terminal, False, False), (io.StringIO, True, False),
])
def test_progress_bar_only_on_a_terminal(monkeypatch, stream, progress, drawn):
    err = stream()
    monkeypatch.setattr("sys.stderr", err)
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        records = list(velmor.sweep(*SURFACE, [3, 5, 7], executor=pool, progress=progress))
    assert [r.p for r in records] == [3, 5, 7]
    text = err.getvalue()
    if drawn:
        assert "3/3" in text and "p = 7" in text and text.endswith("\n")
    else:
        assert text == ""
