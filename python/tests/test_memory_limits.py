"""The package inside a memory control group of its own, as a batch scheduler or a container
runs it: what cannot fit is refused or skipped before it starts, instead of the kernel ending
the interpreter without a word. tests/run_limited.cpp makes the group (root only)."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

PACKAGE_ROOT = Path(__file__).resolve().parent.parent
RUN_LIMITED = os.environ.get("VELMOR_RUN_LIMITED") or str(
    PACKAGE_ROOT.parent / "build" / "release" / "python" / "velmor_run_limited")


def _run_limited(limit, code):
    """Runs code in an interpreter inside a group of `limit`; its stdout, or a skip where no
    group can be made."""
    if not os.path.exists(RUN_LIMITED):
        pytest.skip(f"{RUN_LIMITED} is not built and VELMOR_RUN_LIMITED is not set")
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_ROOT))
    result = subprocess.run([RUN_LIMITED, limit, sys.executable, "-c", textwrap.dedent(code)],
                            env=env, capture_output=True, text=True, timeout=120)
    if result.returncode == 77:
        pytest.skip(result.stderr.strip())
    assert result.returncode == 0, f"status {result.returncode}: {result.stderr}"
    return result.stdout


def test_a_build_that_cannot_fit_is_refused_before_it_starts():
    out = _run_limited("256M", """
        import velmor
        try:
            velmor.build(0, 0, 0, 0, 4001)
        except velmor.OutOfMemoryError as error:
            print(error)
    """)
    assert out == ("velmor.build(a=0, b=0, c=0, d=0, p=4001): out of memory: the build for "
                   "p = 4001 needs about 494.3 MiB at its peak (VELMOR_ERR_NOMEM, status -3)\n")


def test_a_census_that_cannot_fit_is_refused_before_it_starts():
    """Its bound (velmor_census_peak_bytes) against the room of the group, as the tool checks it:
    before, the kernel ended the interpreter (status 137) half-way through the census."""
    out = _run_limited("256M", """
        import velmor
        print(velmor._errors.format_bytes(velmor._census.peak_bytes(999983)))
        try:
            velmor.census(0, 0, 0, 0, 999983, threads=2)
        except velmor.OutOfMemoryError as error:
            print(error)
        print(velmor.census(0, 0, 0, 0, 10007).node_count)
    """)
    need, refusal, fitting = out.splitlines()
    assert refusal == (f"velmor.census: out of memory: the census for p = 999983 needs about "
                       f"{need} at its peak (VELMOR_ERR_NOMEM, status -3)")
    assert int(fitting) == 10007**2 - 3 * 10007 + 1


def test_a_sweep_admits_its_builds_by_the_room_of_the_group():
    out = _run_limited("300M", """
        import velmor
        for record in velmor.sweep(0, 0, 0, range(4), [2003, 4001], progress=False,
                                   census=False):
            print(record.d, record.p, record.node_count, record.skipped is not None)
    """)
    lines = [line.split() for line in out.splitlines()]
    assert [line[:2] for line in lines] == [[str(d), str(p)] for p in (2003, 4001)
                                            for d in range(4)]
    assert all(line[2] != "None" and line[3] == "False" for line in lines[:4]), out
    assert all(line[2] == "None" and line[3] == "True" for line in lines[4:]), out


def test_the_automatic_basis_sizes_itself_in_the_group():
    out = _run_limited("128M", """
        import velmor
        g = velmor.build(0, 0, 0, 0, 211)
        second = g.second_eigenvalue(g.largest_component(), threads=4)
        print(second.steps, second.matvecs, float(second))
    """)
    steps, matvecs, second = out.split()
    assert int(matvecs) == 2 * int(steps) + 2  # no vector kept
    assert 2.8 < float(second) < 2.9
