"""velmor._memory against the library's header include/velmor/memory.hpp and real builds."""

import pathlib
import re

import pytest

import velmor
from velmor import _memory

HEADER = pathlib.Path(__file__).resolve().parents[2] / "include" / "velmor" / "memory.hpp"


def header_constants():
    """Every `inline constexpr TYPE name = NUMBER;` of the header, by name."""
    text = HEADER.read_text()
    found = re.findall(r"inline constexpr \w+ (\w+) = (\d+);", text)
    return {name: int(value) for name, value in found}


def test_constants_are_the_headers():
    constants = header_constants()
    names = [
        "node_bytes",
        "residue_table_bytes",
        "piece_bytes",
        "pieces_per_residue_max",
        "x_move_block_share",
        "x_move_block_max_entries",
        "x_move_bytes_per_entry",
        "pending_edge_bytes",
        "heap_overhead_bytes",
    ]
    assert {name: constants.get(name) for name in names} == {
        name: getattr(_memory, name.upper()) for name in names
    }


def test_every_size_the_estimate_adds_is_in_the_header():
    # A constant added to the header and to build_peak_bytes must reach _memory.py as well.
    text = HEADER.read_text()
    body = text[text.index("constexpr uint64_t build_peak_bytes") :]
    body = body[: body.index("\n}\n")]
    used = set(re.findall(r"\b([a-z_]+(?:_bytes|_max|_entries|_share))\b", body))
    assert {name for name in used if name in header_constants()} <= {
        name.lower() for name in dir(_memory) if name.isupper()
    }


@pytest.mark.parametrize("p", [2, 3, 101, 1009, 2003])
def test_estimate_covers_what_a_build_holds(p):
    # The finished graph and the x-move tables beside it at the peak, from the real node count;
    # within a few percent of the graph.
    g = velmor.build(0, 0, 0, 4, p)
    tables = _memory.X_MOVE_BYTES_PER_ENTRY * _memory.x_move_block_entries(p, g.node_count)
    held = 32 * g.node_count + 24 * g.component_count + 48 + tables
    assert held <= _memory.peak_build_bytes(p)
    if p > 500:
        assert _memory.peak_build_bytes(p) <= 1.03 * held


def test_the_table_cap_binds_from_about_5800():
    # 2^19 entries, 6 MiB for both tables, from p = 5801 on.
    assert _memory.x_move_block_entries(5801, _memory.max_solutions(5801)) == 2**19
    assert _memory.x_move_block_entries(5003, _memory.max_solutions(5003)) < 2**19
    with_cap = _memory.peak_build_bytes(7001)
    graph = _memory.NODE_BYTES * _memory.max_solutions(7001)
    assert with_cap - graph >= 12 * 2**19


def test_argument_is_an_integer():
    assert _memory.peak_build_bytes(0) == 0
    assert _memory.peak_build_bytes(-5) == 0
    assert _memory.peak_build_bytes(True) == _memory.peak_build_bytes(1)
    for bad in ["7", 7.0, None]:
        with pytest.raises(TypeError, match="cannot be interpreted as an integer"):
            _memory.peak_build_bytes(bad)
