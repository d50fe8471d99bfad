"""velmor.peak_build_bytes and the sweep's peaks: libvelmor_census's estimates, through the
package's bindings, against the same functions declared independently and against real
builds."""

import ctypes
import os

import pytest

import velmor
from velmor import _census, _memory

# p: 2 and 3 special, 46337 the largest the build takes (an estimate beyond 32 bits), 46349 and
# 2**31 - 1 beyond it, and moduli <= 0.
MODULI = [-5, 0, 1, 2, 3, 101, 1009, 5801, 46337, 46349, 2**31 - 1]


@pytest.fixture(scope="module")
def census_library():
    """libvelmor_census's estimates declared here, apart from the package's bindings."""
    cdll = ctypes.CDLL(os.environ.get("VELMOR_CENSUS_LIBRARY") or _census.library_path())
    for name, arguments in (("velmor_census_build_peak_bytes", [ctypes.c_int32]),
                            ("velmor_census_max_node_count", [ctypes.c_int32]),
                            ("velmor_census_sweep_peak_bytes", [ctypes.c_int32, ctypes.c_uint32])):
        function = getattr(cdll, name)
        function.restype, function.argtypes = ctypes.c_uint64, arguments
    return cdll


@pytest.mark.parametrize("p", MODULI)
def test_the_estimates_are_the_librarys(census_library, p):
    assert velmor.peak_build_bytes(p) == census_library.velmor_census_build_peak_bytes(p)
    assert _memory.max_solutions(p) == census_library.velmor_census_max_node_count(p)
    for spectrum, kind in ((False, 2), (True, 3)):  # VELMOR_SWEEP_GRAPH, VELMOR_SWEEP_SPECTRUM
        assert _memory.sweep_peak_bytes(p, spectrum) == \
            census_library.velmor_census_sweep_peak_bytes(p, kind)
    if p >= 46337:
        assert velmor.peak_build_bytes(p) > 2**32  # nothing on the way cuts it to 32 bits


@pytest.mark.parametrize("p", [2, 3, 101, 1009, 2003])
def test_estimate_covers_what_a_build_holds(p):
    # The finished graph at the peak, from the real node count; for larger p the estimate adds
    # the x-move pass's tables (at most 6 MiB) and a few percent for the most solutions.
    g = velmor.build(0, 0, 0, 4, p)
    held = 32 * g.node_count + 24 * g.component_count + 48
    assert held <= _memory.peak_build_bytes(p)
    if p > 500:
        assert _memory.peak_build_bytes(p) <= 1.03 * held + (8 << 20)


def test_the_table_cap_binds_from_about_5800():
    # 2^19 entries, 6 MiB for both tables, from p = 5801 on.
    with_cap = _memory.peak_build_bytes(7001)
    graph = 32 * _memory.max_solutions(7001)
    assert with_cap - graph >= 12 * 2**19


def test_argument_is_an_integer():
    assert _memory.peak_build_bytes(0) == 0
    assert _memory.peak_build_bytes(-5) == 0
    assert _memory.peak_build_bytes(2**31) == 0  # beyond 32 bits: no estimate
    assert _memory.peak_build_bytes(True) == _memory.peak_build_bytes(1)
    for bad in ["7", 7.0, None]:
        with pytest.raises(TypeError, match="cannot be interpreted as an integer"):
            _memory.peak_build_bytes(bad)
