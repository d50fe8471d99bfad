"""The C bindings of libvelmor_census (velmor/census.h): its records as ctypes structures, and
its exports. Besides the census, the library keeps what libvelmor's wrappers say and plan with:
the status names, the texts of failed builds and exports, the equation, byte counts, the peaks
of a build, an export and a sweep's surfaces."""

import ctypes

from . import _libvelmor
from ._loading import Library
from ._views import dtype_of

__all__ = ["CensusOptions", "CensusComponent", "CensusRecord", "CensusSummary", "CensusPointer",
           "CENSUS_COMPONENT_DTYPE", "MAX_MODULUS", "CERTIFIED", "EXHAUSTIVE", "KEEP_MEMBERSHIP",
           "CROWDING_THREADS", "CROWDING_BUILDS", "CROWDING_CENSUSES",
           "METHODS", "BUILD_MAX_MODULUS", "EQUATION_PLAIN", "EQUATION_TITLE", "SWEEP_FASTEST",
           "SWEEP_CENSUS", "SWEEP_GRAPH", "SWEEP_SPECTRUM", "SWEEP_SHARE_CALLERS_PROCESS",
           "library", "lib", "library_path"]

MAX_MODULUS = 16777213  # VELMOR_CENSUS_MAX_MODULUS
BUILD_MAX_MODULUS = 46337  # VELMOR_BUILD_MAX_MODULUS: the largest modulus velmor_build accepts

EQUATION_PLAIN, EQUATION_TITLE = 0, 1  # VELMOR_EQUATION_PLAIN, VELMOR_EQUATION_TITLE

# What a sweep computes for a surface: VELMOR_SWEEP_FASTEST, _CENSUS, _GRAPH, _SPECTRUM.
SWEEP_FASTEST, SWEEP_CENSUS, SWEEP_GRAPH, SWEEP_SPECTRUM = 0, 1, 2, 3
# VELMOR_SWEEP_SHARE_CALLERS_PROCESS: the percent of the memory available that a sweep in the
# caller's own process plans with, leaving the rest to the interpreter and the caller's objects
# (the tool's build processes plan with all of it, VELMOR_SWEEP_SHARE_OWN_PROCESSES).
SWEEP_SHARE_CALLERS_PROCESS = 80

CERTIFIED, EXHAUSTIVE = 1, 2  # VELMOR_CENSUS_CERTIFIED, VELMOR_CENSUS_EXHAUSTIVE
KEEP_MEMBERSHIP = 1  # VELMOR_CENSUS_KEEP_MEMBERSHIP
CROWDING_THREADS, CROWDING_BUILDS, CROWDING_CENSUSES = 0, 1, 2  # VELMOR_CROWDING_*
# velmor_census.method, VELMOR_CENSUS_METHOD_*, in words.
METHODS = {1: "exhaustive", 2: "certified", 3: "certified, large components checked node by node",
           4: "certified, large components proved closed through a kept character"}


class CensusOptions(ctypes.Structure):
    """velmor_census_options, 32 bytes."""

    _fields_ = [
        ("mode", ctypes.c_uint32),
        ("threads", ctypes.c_int32),
        ("seed", ctypes.c_uint64),
        ("progress", ctypes.c_void_p),
        ("flags", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
    ]


class CensusComponent(ctypes.Structure):
    """velmor_census_component, 32 bytes."""

    _fields_ = [
        ("first", ctypes.c_uint64),
        ("size", ctypes.c_uint64),
        ("x", ctypes.c_uint32),
        ("y", ctypes.c_uint32),
        ("z", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
    ]


class CensusRecord(ctypes.Structure):
    """velmor_census, 104 bytes."""

    _fields_ = [
        *_libvelmor.SURFACE_FIELDS,
        ("method", ctypes.c_uint32),
        ("node_count", ctypes.c_uint64),
        ("component_count", ctypes.c_uint64),
        ("components", ctypes.POINTER(CensusComponent)),
        ("pieces", ctypes.c_uint64),
        ("links_followed", ctypes.c_uint64),
        ("closure_nodes", ctypes.c_uint64),
        ("seconds", ctypes.c_double),
        ("peak_bytes", ctypes.c_uint64),
        ("threads", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("membership", ctypes.c_void_p),
    ]


class CensusSummary(ctypes.Structure):
    """velmor_census_summary, 560 bytes."""

    _fields_ = [
        ("node_count", ctypes.c_uint64),
        ("component_count", ctypes.c_uint64),
        ("largest", ctypes.c_uint64),
        ("largest_index", ctypes.c_uint64),
        ("second", ctypes.c_uint64),
        ("large", ctypes.c_uint64),
        ("histogram", ctypes.c_uint64 * 64),
    ]


for _record, _size in ((CensusOptions, 32), (CensusComponent, 32), (CensusRecord, 104),
                       (CensusSummary, 560)):
    assert ctypes.sizeof(_record) == _size, _record.__name__
assert CensusRecord.membership.offset == 96 and CensusSummary.histogram.offset == 48

# The table's rows as numpy reads them.
CENSUS_COMPONENT_DTYPE = dtype_of(CensusComponent)

CensusPointer = ctypes.POINTER(CensusRecord)
_u64_p = ctypes.POINTER(ctypes.c_uint64)
_graph_p = _libvelmor.GraphPointer
_i32, _u32, _u64, _size, _text = (ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint64,
                                  ctypes.c_size_t, ctypes.c_char_p)

library = Library(
    "libvelmor_census", "libvelmor_census.so.1", "VELMOR_CENSUS_LIBRARY", "census",
    released={
        "velmor_census_run": (
            ctypes.c_int32,
            [ctypes.c_int32] * 5 + [ctypes.POINTER(CensusOptions), ctypes.POINTER(CensusPointer)],
        ),
    },
    held={
        "velmor_census_defaults": (None, [ctypes.POINTER(CensusOptions)]),
        "velmor_census_free": (None, [CensusPointer]),
        "velmor_census_component_of": (
            ctypes.c_int32,
            [CensusPointer, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, _u64_p],
        ),
        # The sizes by address: numpy hands one out faster than a ctypes pointer.
        "velmor_census_summarize": (
            ctypes.c_int32, [ctypes.c_void_p, ctypes.c_uint64, ctypes.POINTER(CensusSummary)]),
        "velmor_census_peak_bytes": (ctypes.c_uint64, [ctypes.c_int32]),
        "velmor_census_faster_from": (ctypes.c_int32, []),
        "velmor_census_failure_text": (_size, [_i32, _i32, _text, _size]),
        "velmor_census_options_text": (_size, [ctypes.POINTER(CensusOptions), _text, _size]),
        "velmor_census_crowding_text": (_size, [_u32, _u32, _text, _size]),
        "velmor_census_summarize_graph": (_i32, [_graph_p, ctypes.POINTER(CensusSummary)]),
        "velmor_census_status_name": (_text, [_i32]),
        "velmor_census_build_failure_text": (_size, [_i32] * 6 + [_text, _size]),
        "velmor_census_export_failure_text": (_size, [_i32, _graph_p, _u32, _text, _size]),
        "velmor_census_equation_text": (_size, [_i32] * 5 + [_u32, _text, _size]),
        "velmor_census_bytes_text": (_size, [_u64, _text, _size]),
        "velmor_census_max_node_count": (_u64, [_i32]),
        "velmor_census_build_peak_bytes": (_u64, [_i32]),
        "velmor_census_sweep_takes_census": (ctypes.c_int, [_i32, _u32]),
        "velmor_census_sweep_peak_bytes": (_u64, [_i32, _u32]),
    },
)


def lib():
    """libvelmor_census's CDLL with every export declared; loads it on the first call."""
    return library.functions()


def library_path():
    """The path (or loader name) of the libvelmor_census that this process uses."""
    return library.path()
