"""Failures: one exception class per status, carrying the status and naming the input, in the
C++ API's words."""

import os
import pickle
import re
import subprocess
import sys
from pathlib import Path

import pytest

import velmor
from conftest import HEADER, REPOSITORY
from velmor import _libvelmor
from velmor._errors import STATUS_NAMES, UNKNOWN_STATUS, error_for_status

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
    assert text in error.description
    call = f"velmor.build(a={args[0]}, b={args[1]}, c={args[2]}, d={args[3]}, p={args[4]})"
    assert str(error) == f"{call}: {error.description} ({error.status_name}, status {status})"
    if all(-(2**31) <= v < 2**31 for v in args):
        assert c_api.build(*args) == (status, None)  # the library agrees


def test_non_integers_are_rejected():
    with pytest.raises(TypeError):
        velmor.build(0, 0, 0, 0, 5.0)
    with pytest.raises(TypeError):
        velmor.build("0", 0, 0, 0, 5)


@pytest.mark.parametrize(
    "status, cls, also",
    [(-1, velmor.InvalidArgumentError, ValueError), (-2, velmor.CapacityError, None),
     (-3, velmor.OutOfMemoryError, MemoryError), (-4, velmor.NeighborError, None),
     (-5, velmor.OutOfRangeError, ValueError), (-6, velmor.NotPrimeError, ValueError),
     (-7, velmor.FiberError, None), (-8, velmor.InconsistentError, None),
     (-99, velmor.VelmorError, None)],
)
def test_every_status_has_a_class(status, cls, also):
    error = error_for_status(status, "call()", "what went wrong")
    assert type(error) is cls and error.status == status
    assert also is None or isinstance(error, also)
    assert error.description == "what went wrong"
    assert str(error) == f"call(): what went wrong ({error.status_name}, status {status})"
    assert error.status_name == STATUS_NAMES.get(status, "unknown velmor_status")


def test_status_names_follow_the_header():
    """Every status the header defines, with its value, and a class per failure it names."""
    # libvelmor's statuses, the two libvelmor_spectral adds and libvelmor_distance's one.
    text = (HEADER.read_text() + HEADER.with_name("spectral.h").read_text()
            + HEADER.with_name("distance.h").read_text())
    defines = re.findall(r"^#define (VELMOR_(?:OK|ERR_\w+)) \(?(-?\d+)\)?", text, re.MULTILINE)
    header = {int(value): name for name, value in defines}
    assert len(header) == len(defines) >= 9
    assert STATUS_NAMES == header
    classes = [cls for cls in vars(velmor).values()
               if isinstance(cls, type) and issubclass(cls, velmor.VelmorError)
               and cls is not velmor.VelmorError]
    assert sorted(cls.status for cls in classes) == sorted(v for v in header if v != 0)
    for cls in classes:
        assert cls.__doc__.startswith(f"{header[cls.status]}: "), cls


def test_errors_pickle_with_their_status():
    with pytest.raises(velmor.NotPrimeError) as caught:
        velmor.build(0, 0, 0, 0, 9)
    copy = pickle.loads(pickle.dumps(caught.value))
    assert type(copy) is velmor.NotPrimeError
    assert copy.status == -6 and str(copy) == str(caught.value)
    assert copy.description == caught.value.description == "p = 9 is not prime"


@pytest.mark.parametrize("root", [2, 3, 4, 5, -1, 2**32, 2**32 + 1, 2**40])
def test_export_of_a_non_root(root):
    g = velmor.build(0, 0, 0, 0, 2)  # roots 0 and 1; 2**32 + 1 would wrap to 1
    text = (f"root {root} is not a node: the graph has 5 nodes" if not 0 <= root < 5 else
            f"root {root} is not a component root: node {root} belongs to the component with "
            f"root 1")
    # Every method that takes a root names itself in the message.
    for method in ("adjacency", "node_ids", "component_size", "eigenvalues",
                   "second_eigenvalue", "spectral_gap", "to_networkx"):
        with pytest.raises(velmor.InvalidArgumentError) as caught:
            getattr(g, method)(root)
        assert caught.value.status == -1 and caught.value.description == text
        assert str(caught.value).startswith(
            f"velmor.build(a=0, b=0, c=0, d=0, p=2).{method}(root={root}): {text}")


def test_library_rejects_a_non_root_too(c_api):
    g = velmor.build(0, 0, 0, 0, 2)
    assert c_api.export(g._owner.address, 2) == (-1, None)
    assert c_api.export(g._owner.address, 5) == (-1, None)


# Failing calls made through the C++ API (error_probe.cpp) and through the package, which must
# describe them in the same words: (surface, root to export or None for the build itself,
# status returned in place of the library's or None). The injected statuses reach the failures
# that no input causes; "largest" is the root of the surface's largest component.
FAILING_CALLS = [
    ((0, 0, 0, 0, 1), None, None),
    ((0, 0, 0, 0, 0), None, None),
    ((0, 0, 0, 0, -7), None, None),
    ((1, 2, 3, 4, 25), None, None),
    ((0, 0, 0, 0, 46341), None, None),
    ((0, 0, 0, 0, 65536), None, None),
    ((0, 0, 0, 0, 2**31 - 1), None, None),
    ((0, 0, 0, 4, 101), None, -3),
    ((0, 0, 0, 0, 46337), None, -3),
    *(((-1, 2, -3, 4, 7), None, status) for status in (-2, -4, -7, -8, -9, 1)),
    ((0, 0, 0, 0, 2), 5, None),
    ((0, 0, 0, 0, 2), 3, None),
    ((0, 0, 0, 0, 2), 2**32 - 1, None),
    ((0, 0, 0, 4, 31), 1, None),
    ((0, 0, 0, 0, 2), 1, -1),
    ((0, 0, 0, 4, 101), "largest", -3),
    ((0, 0, 0, 0, 2), 0, -3),
    *(((0, 0, 0, 0, 2), 1, status) for status in (-2, -4, -8, -9)),
]
PROBE = "VELMOR_ERROR_PROBE"


def _resolved(call):
    surface, root, status = call
    if root == "largest":
        root = velmor.build(*surface).largest_component()
    return surface, root, status


def _probe_request(call):
    surface, root, status = _resolved(call)
    words = ["build", *surface] if root is None else ["export", *surface, root]
    return " ".join(map(str, words + ([] if status is None else [status])))


@pytest.fixture(scope="module")
def probe():
    """Runs requests through error_probe.cpp: its answer line for each."""
    path = os.environ.get(PROBE) or str(REPOSITORY / "build" / "release" / "python"
                                        / "velmor_error_probe")
    if PROBE not in os.environ and not os.path.exists(path):
        pytest.skip(f"{path} is not built and {PROBE} is not set")

    def ask(requests):
        result = subprocess.run([path], input="\n".join(requests) + "\n", capture_output=True,
                                text=True, timeout=60, check=True)
        lines = result.stdout.splitlines()
        assert len(lines) == len(requests), result.stdout
        return lines

    return ask


def _cpp_errors(probe, requests):
    """Probe request -> (status, description, status name), as velmor::error reports them."""
    answers = {}
    for request, line in zip(requests, probe(requests)):
        status, description, what = line.split("\t")
        name = re.fullmatch(r"[a-z_]+: .* \((.+)\)", what)[1]
        answers[request] = (int(status), description, name)
    return answers


@pytest.fixture(scope="module")
def cpp_errors(probe):
    return _cpp_errors(probe, [_probe_request(call) for call in FAILING_CALLS])


@pytest.mark.parametrize("call", FAILING_CALLS, ids=_probe_request)
def test_messages_are_the_cpp_apis(cpp_errors, monkeypatch, call):
    status, description, name = cpp_errors[_probe_request(call)]
    surface, root, injected = _resolved(call)
    python_call = "velmor.build(a={}, b={}, c={}, d={}, p={})".format(*surface)
    graph = None if root is None else velmor.build(*surface)
    if injected is not None:
        function = "velmor_build" if root is None else "velmor_component_csr"
        monkeypatch.setattr(_libvelmor.lib(), function, lambda *arguments: injected)
    with pytest.raises(velmor.VelmorError) as caught:
        if graph is None:
            velmor.build(*surface)
        else:
            python_call += f".adjacency(root={root})"
            graph.adjacency(root)
    error = caught.value
    assert (error.status, error.description, error.status_name) == (status, description, name)
    assert str(error) == f"{python_call}: {description} ({name}, status {status})"


def test_status_names_are_the_cpp_apis(probe):
    """velmor::status_name and STATUS_NAMES name every status alike, unknown ones too."""
    statuses = range(-20, 3)
    names = probe([f"status {status}" for status in statuses])
    assert names == [STATUS_NAMES.get(status, UNKNOWN_STATUS) for status in statuses]


# Failing calls of libvelmor_spectral through the C++ API and through the package: (surface,
# call, its arguments, status returned in place of the library's or None). "extremes" takes
# (root, tol, threads, max_steps), "density" (root, moments, probes, threads); "largest" is the
# root of the surface's largest component. Where several arguments are wrong, the root is named
# first, then the options in order.
SPECTRAL_FAILING_CALLS = [
    ((0, 0, 0, 0, 2), "extremes", (0, 1e-10, 1, 100000), None),
    ((0, 0, 0, 0, 2), "extremes", (5, 1e-10, 1, 100000), None),
    ((0, 0, 0, 0, 2), "extremes", (3, 1e-10, 1, 100000), None),
    *(((0, 0, 0, 0, 5), "extremes", (1, tol, 1, 100000), None)
      for tol in (0.0, -1e-08, float("nan"), float("inf"), -float("inf"))),
    ((0, 0, 0, 0, 5), "extremes", (1, 1e-10, -1, 100000), None),
    ((0, 0, 0, 0, 5), "extremes", (1, 1e-10, 1, 0), None),
    ((0, 0, 0, 0, 5), "extremes", (1, 0.0, -1, 0), None),
    ((0, 0, 0, 0, 2), "extremes", (3, 0.0, -1, 0), None),
    ((0, 0, 0, 0, 23), "extremes", (1, 1e-10, 1, 3), None),
    ((0, 0, 0, 0, 5), "extremes", (1, 1e-16, 1, 100000), None),
    ((0, 0, 0, 0, 5), "extremes", (1, 1e-300, 1, 100000), None),
    ((0, 0, 0, 0, 31), "extremes", (1, 2.5e-15, 1, 20000), None),
    ((0, 0, 0, 0, 101), "extremes", ("largest", 1e-10, 1, 100000), -3),
    *(((0, 0, 0, 0, 5), "extremes", (1, 1e-10, 1, 100000), status)
      for status in (-1, -4, -8, -16, -17, -9)),
    ((0, 0, 0, 0, 2), "density", (5, 512, 8, 1), None),
    ((0, 0, 0, 0, 5), "density", (1, 1, 8, 1), None),
    ((0, 0, 0, 0, 5), "density", (1, 512, 0, 1), None),
    ((0, 0, 0, 0, 5), "density", (1, 512, 8, -1), None),
    ((0, 0, 0, 0, 5), "density", (1, 0, 0, -1), None),
    *(((0, 0, 0, 0, 5), "density", (1, 512, 8, 1), status) for status in (-1, -3, -4, -8)),
]


def _spectral_resolved(call):
    surface, kind, (root, *options), status = call
    if root == "largest":
        root = velmor.build(*surface).largest_component()
    return surface, kind, root, options, status


def _spectral_request(call):
    surface, kind, root, options, status = _spectral_resolved(call)
    words = [kind, *surface, root, *map(repr, options)]
    return " ".join(map(str, words + ([] if status is None else [status])))


@pytest.fixture(scope="module")
def cpp_spectral_errors(probe):
    return _cpp_errors(probe, [_spectral_request(call) for call in SPECTRAL_FAILING_CALLS])


@pytest.mark.parametrize("call", SPECTRAL_FAILING_CALLS, ids=_spectral_request)
def test_spectral_messages_are_the_cpp_apis(cpp_spectral_errors, monkeypatch, call):
    from velmor import _libvelmor_spectral

    status, description, name = cpp_spectral_errors[_spectral_request(call)]
    surface, kind, root, options, injected = _spectral_resolved(call)
    graph = velmor.build(*surface)
    if injected is not None:
        function = "velmor_spectral_extremes" if kind == "extremes" else "velmor_spectral_density"
        monkeypatch.setattr(_libvelmor_spectral.lib(), function, lambda *arguments: injected)
    method = "extremes" if kind == "extremes" else "spectral_density"
    with pytest.raises(velmor.VelmorError) as caught:
        if kind == "extremes":
            tol, threads, max_steps = options
            graph._extremes(root, tol=tol, threads=threads, max_steps=max_steps)
        else:
            moments, probes, threads = options
            graph.spectral_density(root, moments=moments, probes=probes, threads=threads)
    error = caught.value
    assert (error.status, error.description, error.status_name) == (status, description, name)
    python_call = "velmor.build(a={}, b={}, c={}, d={}, p={})".format(*surface)
    message = f"{python_call}.{method}(root={root}): {description} ({name}, status {status})"
    assert str(error) == message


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
