"""Failures: one exception class per status, carrying the status and naming the input."""

import os
import pickle
import subprocess
import sys
from pathlib import Path

import pytest

import velmor

PACKAGE_ROOT = Path(__file__).resolve().parents[1]

# (a, b, c, d, p), exception class, status, text the message must contain
BUILD_FAILURES = [
    ((0, 0, 0, 0, 1), velmor.InvalidArgumentError, -1, "p = 1 is invalid"),
    ((0, 0, 0, 0, 0), velmor.InvalidArgumentError, -1, "p = 0 is invalid"),
    ((0, 0, 0, 0, -7), velmor.InvalidArgumentError, -1, "p = -7 is invalid"),
    ((0, 0, 0, 0, 4), velmor.NotPrimeError, -6, "p = 4 is not prime"),
    ((0, 0, 0, 0, 9), velmor.NotPrimeError, -6, "p = 9 is not prime"),
    ((1, 2, 3, 4, 25), velmor.NotPrimeError, -6, "p = 25 is not prime"),
    ((0, 0, 0, 0, 46341), velmor.OutOfRangeError, -5, "p = 46341 is out of range"),
    ((0, 0, 0, 0, 46342), velmor.OutOfRangeError, -5, "p = 46342 is out of range"),
    ((0, 0, 0, 0, 65536), velmor.OutOfRangeError, -5, "p = 65536 is out of range"),
    # Beyond 32 bits: checked before the call, where ctypes would silently wrap the value
    # (2**32 + 5 would otherwise build p = 5).
    ((0, 0, 0, 0, 2**32 + 5), velmor.OutOfRangeError, -5, f"p = {2**32 + 5} is out of range"),
    ((0, 0, 0, 0, -(2**32) + 5), velmor.InvalidArgumentError, -1, "is invalid"),
    ((2**31, 0, 0, 0, 5), velmor.InvalidArgumentError, -1, f"a = {2**31} does not fit"),
    ((0, 0, 0, -(2**31) - 1, 5), velmor.InvalidArgumentError, -1, "d = -2147483649"),
]


@pytest.mark.parametrize("args, cls, status, text", BUILD_FAILURES)
def test_build_failures(c_api, args, cls, status, text):
    with pytest.raises(cls) as caught:
        velmor.build(*args)
    error = caught.value
    assert isinstance(error, velmor.VelmorError) and isinstance(error, ValueError)
    assert error.status == status
    assert text in str(error)
    assert f"velmor.build(a={args[0]}, b={args[1]}, c={args[2]}, d={args[3]}, p={args[4]})" in str(
        error
    )
    assert error.status_name in str(error)
    if all(-(2**31) <= v < 2**31 for v in args):
        assert c_api.build(*args) == (status, None)  # the library agrees


def test_non_integers_are_rejected():
    with pytest.raises(TypeError):
        velmor.build(0, 0, 0, 0, 5.0)
    with pytest.raises(TypeError):
        velmor.build("0", 0, 0, 0, 5)


def test_out_of_memory_maps_to_its_class():
    error = velmor._errors.error_for_status(-3, "building")
    assert isinstance(error, velmor.OutOfMemoryError) and isinstance(error, MemoryError)
    assert error.status == -3 and "VELMOR_ERR_NOMEM" in str(error)


@pytest.mark.parametrize(
    "status, cls",
    [(-2, velmor.CapacityError), (-4, velmor.NeighborError), (-7, velmor.FiberError),
     (-8, velmor.InconsistentError), (-99, velmor.VelmorError)],
)
def test_every_status_has_a_class(status, cls):
    error = velmor._errors.error_for_status(status, "context")
    assert type(error) is cls and error.status == status and "context" in str(error)


def test_errors_pickle_with_their_status():
    with pytest.raises(velmor.NotPrimeError) as caught:
        velmor.build(0, 0, 0, 0, 9)
    copy = pickle.loads(pickle.dumps(caught.value))
    assert type(copy) is velmor.NotPrimeError
    assert copy.status == -6 and str(copy) == str(caught.value)


@pytest.mark.parametrize("root", [2, 3, 4, 5, -1, 2**32, 2**32 + 1, 2**40])
def test_export_of_a_non_root(root):
    g = velmor.build(0, 0, 0, 0, 2)  # roots 0 and 1; 2**32 + 1 would wrap to 1
    with pytest.raises(velmor.InvalidArgumentError) as caught:
        g.adjacency(root)
    assert caught.value.status == -1 and f"root = {root}" in str(caught.value)
    with pytest.raises(velmor.InvalidArgumentError):
        g.to_networkx(root)


def test_library_rejects_a_non_root_too(c_api):
    g = velmor.build(0, 0, 0, 0, 2)
    assert c_api.export(g._owner.address, 2) == (-1, None)
    assert c_api.export(g._owner.address, 5) == (-1, None)


def _import_in_subprocess(env_changes, code="import velmor; velmor.build(0, 0, 0, 0, 2)"):
    env = {k: v for k, v in os.environ.items() if k != "VELMOR_LIBRARY"}
    env.update(env_changes)
    return subprocess.run([sys.executable, "-c", code], cwd=PACKAGE_ROOT, env=env,
                          capture_output=True, text=True, timeout=60)


def test_missing_library_names_what_was_tried(tmp_path):
    missing = tmp_path / "nowhere" / "libvelmor.so.1"
    result = _import_in_subprocess({"VELMOR_LIBRARY": str(missing)})
    assert result.returncode != 0
    assert "LibraryNotFoundError" in result.stderr
    assert f"{missing} (VELMOR_LIBRARY={missing}): no such file" in result.stderr


def test_a_file_that_is_not_libvelmor_is_refused(tmp_path):
    import ctypes.util

    libm = ctypes.util.find_library("m")
    result = _import_in_subprocess({"VELMOR_LIBRARY": libm})
    assert result.returncode != 0
    assert "not libvelmor: lacks velmor_build" in result.stderr


def test_import_needs_no_library(tmp_path):
    code = "import velmor; print(velmor.kesten_mckay_density(0.0))"
    result = _import_in_subprocess({"VELMOR_LIBRARY": str(tmp_path / "missing.so")}, code)
    assert result.returncode == 0, result.stderr
    assert float(result.stdout) > 0


def _package_copy(tmp_path, with_library):
    import shutil

    shutil.copytree(PACKAGE_ROOT / "velmor", tmp_path / "velmor",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    if with_library:
        shutil.copy(velmor.library_path(), tmp_path / "velmor" / "libvelmor.so.1")
    return tmp_path


def _run_copy(root, code):
    env = {k: v for k, v in os.environ.items() if k not in ("VELMOR_LIBRARY", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(root)
    return subprocess.run([sys.executable, "-c", code], cwd=root, env=env, capture_output=True,
                          text=True, timeout=60)


def test_library_next_to_the_package_is_found(tmp_path):
    root = _package_copy(tmp_path, with_library=True)
    result = _run_copy(root, "import velmor; velmor.build(0, 0, 0, 0, 2); "
                             "print(velmor.library_path())")
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(root / "velmor" / "libvelmor.so.1")


def test_every_candidate_is_named_when_none_loads(tmp_path):
    root = _package_copy(tmp_path, with_library=False)
    result = _run_copy(root, "import velmor; print(velmor.library_path())")
    if result.returncode == 0:  # an installed libvelmor.so.1 is the last resort
        assert result.stdout.strip() == "libvelmor.so.1"
        return
    for tried in (f"{root / 'velmor' / 'libvelmor.so.1'} (next to the package): no such file",
                  "build/release/src/libvelmor.so.1 (the checkout's release build)",
                  "libvelmor.so.1 (the system loader)"):
        assert tried in result.stderr


def _refuses_huge_allocations():
    """True when a single allocation beyond RAM + swap fails at once (heuristic or strict
    overcommit), so a build for the largest prime fails without touching memory."""
    try:
        mode = int(Path("/proc/sys/vm/overcommit_memory").read_text())
        lines = Path("/proc/meminfo").read_text().splitlines()
        meminfo = dict(line.split(":", 1) for line in lines)
        total = sum(int(meminfo[k].split()[0]) * 1024 for k in ("MemTotal", "SwapTotal"))
    except (OSError, ValueError, KeyError):
        return False
    return mode in (0, 2) and total < 64 * 46337**2 // 2


@pytest.mark.skipif(not _refuses_huge_allocations(), reason="the kernel might grant 137 GB")
def test_out_of_memory_from_the_library():
    with pytest.raises(velmor.OutOfMemoryError) as caught:
        velmor.build(0, 0, 0, 0, 46337)
    assert caught.value.status == -3
    assert "p = 46337" in str(caught.value) and "GiB" in str(caught.value)
