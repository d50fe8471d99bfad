"""sweep on its default thread pool, on process pools and on a dask.distributed cluster."""

import concurrent.futures
import faulthandler
import io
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
from velmor import _sweep as sweep_module

PACKAGE_ROOT = Path(__file__).resolve().parents[1]
README = PACKAGE_ROOT / "README.md"
SURFACE = (0, 0, 0, 4)
PRIMES = [101, 7, 2, 53, 3, 89, 13]  # deliberately out of order


def _single_builds(primes, surface=SURFACE):
    expected = []
    for p in sorted(primes):
        g = velmor.build(*surface, p)
        expected.append((p, g.node_count, g.component_count, int(g.components["size"].max())))
    return expected


def _summaries(records):
    records = list(records)
    for record in records:
        assert isinstance(record, velmor.SweepRecord) and record.seconds >= 0
    return [tuple(record)[:4] for record in records]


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


@pytest.mark.parametrize("pool", POOLS)
def test_every_pool_gives_the_records_of_single_builds(pool):
    keywords, make_executor = POOLS[pool]
    executor = make_executor() if make_executor else None
    try:
        records = velmor.sweep(*SURFACE, PRIMES, executor=executor, progress=False,
                               **keywords())
        assert _summaries(records) == _single_builds(PRIMES)
    finally:
        if executor:
            executor.shutdown()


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
    lines = [line.split() for line in result.stdout.splitlines()]
    primes = velmor.primes(100, 200)
    assert [tuple(int(v) for v in line[:4]) for line in lines] == _single_builds(primes)
    assert all(float(line[4]) >= 0 for line in lines)


def test_workers_is_the_most_builds_at_once(monkeypatch):
    workers, running, most = 3, [0], [0]
    lock = threading.Lock()
    real = sweep_module._build_record

    def counted(*surface):
        with lock:
            running[0] += 1
            most[0] = max(most[0], running[0])
        time.sleep(0.05)  # long enough for the other workers to start theirs
        try:
            return real(*surface)
        finally:
            with lock:
                running[0] -= 1

    monkeypatch.setattr(sweep_module, "_build_record", counted)
    primes = velmor.primes(2, 40)
    records = velmor.sweep(*SURFACE, primes, workers=workers, progress=False)
    assert _summaries(records) == _single_builds(primes)
    assert most[0] == workers


@pytest.mark.parametrize("keywords, error", [
    ({"workers": 0}, ValueError),
    ({"workers": -2}, ValueError),
    ({"workers": 1.5}, TypeError),
    ({"workers": True}, TypeError),
    ({"workers": 2, "executor": concurrent.futures.ThreadPoolExecutor(1)}, ValueError),
])
def test_bad_workers_are_refused_at_the_call(keywords, error):
    with pytest.raises(error, match="workers"):
        velmor.sweep(*SURFACE, PRIMES, **keywords)  # before anything is iterated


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
        records = velmor.sweep(*SURFACE, PRIMES, executor=executor, progress=False)
        assert _summaries(records) == _single_builds(PRIMES)
        # A failure in a worker comes back as the package's exception with its status.
        failing = velmor.sweep(*SURFACE, [5, 9], executor=executor, progress=False)
        assert next(failing).p == 5
        with pytest.raises(velmor.NotPrimeError) as caught:
            next(failing)
        assert caught.value.status == -6 and "p = 9 is not prime" in str(caught.value)


def test_failure_is_raised_in_turn():
    with concurrent.futures.ProcessPoolExecutor(max_workers=2) as pool:
        records = velmor.sweep(*SURFACE, [7, 5, 46341, 3], executor=pool, progress=False)
        assert [next(records).p for _ in range(3)] == [3, 5, 7]
        with pytest.raises(velmor.OutOfRangeError) as caught:
            next(records)
        assert caught.value.status == -5


@pytest.mark.parametrize(
    "primes, cores, mem_available, workers",
    [
        ([101, 103, 107], 15, 24 * 2**30, 3),  # bounded by the primes
        (list(range(100)), 15, 24 * 2**30, 15),  # by the cores
        ([10007] * 20, 15, 24 * 2**30, 6),  # by memory: 3.4 GB per build of p = 10007
        ([20011] * 4, 15, 24 * 2**30, 1),  # 13 GB: one at a time
        ([46337], 15, 24 * 2**30, 1),  # never fewer than one
        ([5, 7], 4, None, 2),  # memory unknown
    ],
)
def test_default_worker_count(primes, cores, mem_available, workers):
    assert velmor.default_worker_count(primes, cores=cores, mem_available=mem_available) == workers


def test_mem_available_reads_meminfo(tmp_path):
    meminfo = tmp_path / "meminfo"
    meminfo.write_text("MemTotal:       24000000 kB\nMemAvailable:   1000 kB\n")
    assert sweep_module._mem_available(str(meminfo)) == 1000 * 1024
    assert sweep_module._mem_available(str(tmp_path / "absent")) is None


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
