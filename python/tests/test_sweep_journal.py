"""sweep(..., output=path): runs killed at random moments and called again end with the journal of
one that ran through, on the default pool, a process pool and a dask cluster; the tool and the
package continue each other's journals; what is not this sweep's journal is refused and left as
it is. plot_family: the map of a two-coefficient family, and the families it refuses."""

import concurrent.futures
import json
import logging
import os
import random
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import velmor

PACKAGE_ROOT = Path(__file__).resolve().parents[1]
FAMILY = (0, 0, range(10), "all")
PRIMES = velmor.primes(23, 31)  # 830 surfaces
SIZE = 10 * (23 + 29 + 31)


def _without_seconds(path):
    """The journal's lines with the seconds each surface took left out."""
    lines = []
    for line in Path(path).read_text().splitlines():
        if line.startswith("{"):
            obj = json.loads(line)
            obj.pop("seconds")
            line = json.dumps(obj)
        lines.append(line)
    return lines


@pytest.fixture(scope="module")
def reference(tmp_path_factory):
    path = tmp_path_factory.mktemp("reference") / "journal.jsonl"
    records = list(velmor.sweep(*FAMILY, PRIMES, output=path, progress=False))
    assert len(records) == SIZE
    lines = _without_seconds(path)
    assert len(lines) == 1 + SIZE
    assert lines[0] == "# velmor sweep journal 1: 0 0 0..9 all --primes 23..31 --format jsonl"
    return lines


# Runs the sweep into the journal named by argv[1], a little slower than it can, so that a kill
# lands among its records.
_SWEEP_SCRIPT = """
import sys, time
import velmor
for record in velmor.sweep(0, 0, range(10), "all", velmor.primes(23, 31), output=sys.argv[1],
                           progress=False, workers=2):
    time.sleep(0.0003)
"""


def test_killed_runs_called_again_end_as_the_uninterrupted_run(tmp_path, reference, capsys):
    journal = tmp_path / "journal.jsonl"
    environment = dict(os.environ, PYTHONPATH=str(PACKAGE_ROOT))
    rng = random.Random(30)
    # Each run is killed once the journal holds a random number of lines (some before the
    # first: the interpreter's start counts as a moment too) and a random fraction of a
    # millisecond later.
    targets = sorted(rng.randrange(len(reference)) for _ in range(20))
    killed = 0
    for run, target in enumerate(targets):
        child = subprocess.Popen([sys.executable, "-c", _SWEEP_SCRIPT, str(journal)],
                                 env=environment, stderr=subprocess.PIPE)
        give_up = time.monotonic() + 30
        while child.poll() is None and time.monotonic() < give_up:
            if journal.exists() and journal.read_bytes().count(b"\n") >= target:
                break
            time.sleep(0.0002)
        time.sleep(rng.uniform(0, 0.0015))
        child.send_signal(signal.SIGKILL)
        _, err = child.communicate(timeout=30)
        if child.returncode == -signal.SIGKILL:
            killed += 1
        else:
            assert child.returncode == 0, err.decode()
        got = _without_seconds(journal) if journal.exists() else []
        # A beginning of the uninterrupted lines, but for a torn last one.
        assert len(got) <= len(reference)
        assert got[:-1] == reference[:len(got) - 1], f"run {run}"
    assert killed >= 15
    done = len(_without_seconds(journal)) - 1
    capsys.readouterr()
    records = list(velmor.sweep(*FAMILY, PRIMES, output=journal))
    assert _without_seconds(journal) == reference
    # The last run ended torn or not: what it left is done, the rest is yielded.
    assert len(records) in (SIZE - done, SIZE - done + 1)
    assert (f"velmor.sweep: {SIZE - len(records)} of {SIZE} surfaces are in {journal} already, "
            f"skipped as done") in capsys.readouterr().err
    # Done: nothing more is yielded or written.
    before = journal.read_bytes()
    assert list(velmor.sweep(*FAMILY, PRIMES, output=journal, progress=False)) == []
    assert journal.read_bytes() == before


def _resume_through(executor, tmp_path, reference, start):
    """A journal begun as `start` lines of the reference and a torn one, continued through the
    executor, ends as the reference."""
    journal = tmp_path / f"journal-{type(executor).__name__}.jsonl"
    full = (tmp_path / "full.jsonl")
    list(velmor.sweep(*FAMILY, PRIMES, output=full, progress=False))
    lines = full.read_text().splitlines(keepends=True)
    journal.write_text("".join(lines[:start]) + lines[start][:17])
    records = list(velmor.sweep(*FAMILY, PRIMES, executor=executor, output=journal,
                                progress=False))
    assert [r[:5] for r in records] == [tuple(json.loads(line)[k] for k in "abcdp")
                                        for line in lines[start:]]
    assert _without_seconds(journal) == reference


def test_a_journal_continued_through_a_process_pool(tmp_path, reference):
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        _resume_through(pool, tmp_path, reference, 300)


def test_a_journal_continued_on_a_dask_cluster(tmp_path, reference, monkeypatch):
    distributed = pytest.importorskip("distributed")
    monkeypatch.setenv("PYTHONPATH", str(PACKAGE_ROOT))
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
        dashboard_address=None, silence_logs=logging.ERROR,
    ) as cluster, distributed.Client(cluster, timeout=60) as client:
        _resume_through(client.get_executor(), tmp_path, reference, 500)


def test_the_tool_and_the_package_continue_each_others_journals(tmp_path, reference):
    tool = os.environ.get("VELMOR_TOOL")
    if not tool:
        pytest.skip("VELMOR_TOOL is not set")
    started = tmp_path / "started.jsonl"
    sweep = velmor.sweep(*FAMILY, PRIMES, output=started, progress=False)
    for _ in range(100):
        next(sweep)
    sweep.close()
    run = subprocess.run([tool, "sweep", "0", "0", "0..9", "all", "--primes", "23..31",
                          "--format", "jsonl", "--output", str(started)],
                         capture_output=True, text=True, check=True)
    assert "100 skipped as already done" in run.stderr
    assert _without_seconds(started) == reference
    # And the other way round.
    begun = tmp_path / "begun.jsonl"
    lines = started.read_text().splitlines(keepends=True)
    begun.write_text("".join(lines[:400]))
    list(velmor.sweep(*FAMILY, PRIMES, output=begun, progress=False))
    assert _without_seconds(begun) == reference


def test_what_is_not_this_sweeps_journal_is_refused_and_left_as_it_is(tmp_path, reference):
    journal = tmp_path / "journal.jsonl"
    list(velmor.sweep(*FAMILY, PRIMES, output=journal, progress=False))
    full = journal.read_text()
    lines = full.splitlines(keepends=True)
    cases = [
        ("other primes", full, dict(primes=velmor.primes(23, 37)), "journal of another sweep"),
        ("other kind", full, dict(census=True), "journal of another sweep"),
        ("a list of primes", full, dict(primes=[23, 31]), "journal of another sweep"),
        ("not a journal", "p\tnodes\n101\t10505\n", {}, "is not the journal of a velmor sweep"),
        ("a bad line in the middle", "".join(lines[:5]) + "{\"a\": 1}\n" + "".join(lines[6:]),
         {}, "holds at line 6 what is not a line of this sweep"),
    ]
    for name, content, change, message in cases:
        journal.write_text(content)
        arguments = dict(primes=PRIMES, progress=False, output=journal)
        arguments.update(change)
        with pytest.raises(velmor.JournalError, match=message):
            velmor.sweep(*FAMILY, **arguments)
        assert journal.read_text() == content, name


def test_a_journal_another_sweep_writes_is_refused(tmp_path):
    journal = tmp_path / "journal.jsonl"
    # A record lock, as a sweep in another process holds it.
    holder = subprocess.Popen(
        [sys.executable, "-c",
         "import fcntl, os, sys, time\n"
         "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT)\n"
         "fcntl.lockf(fd, fcntl.LOCK_EX)\n"
         "print('locked', flush=True)\n"
         "time.sleep(60)\n", str(journal)],
        stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "locked"
        with pytest.raises(velmor.JournalError, match="in use by another sweep"):
            velmor.sweep(*FAMILY, PRIMES, output=journal, progress=False)
    finally:
        holder.kill()
        holder.wait()


def test_plot_family(tmp_path):
    path = tmp_path / "map.png"
    assert velmor.plot_family(0, 0, "all", "all", 31, path) == path
    assert path.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    from matplotlib import image

    pixels = image.imread(path)
    assert pixels.shape[0] > 400 and pixels.shape[1] > 400
    for change, message in [(dict(c=0), "1 of a, b, c, d take several"),
                            (dict(b=range(2)), "3 of a, b, c, d take several"),
                            (dict(by="hue"), "it is one of")]:
        arguments = dict(a=0, b=0, c="all", d="all", p=31, path=tmp_path / "other.png")
        arguments.update(change)
        with pytest.raises(ValueError, match=message):
            velmor.plot_family(**arguments)
        assert not (tmp_path / "other.png").exists()
