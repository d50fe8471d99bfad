"""The C bindings of libvelmor_distance (velmor/distance.h): its records as ctypes structures,
and its exports."""

import ctypes

from . import _libvelmor, _libvelmor_census
from ._loading import Library

__all__ = ["DistanceOptions", "DistancesRecord", "PathStep", "PathRecord", "DiameterRecord",
           "MAX_MODULUS", "NO_PATH", "MOVE_START", "CALL_DISTANCES", "CALL_PATH",
           "CALL_DIAMETER", "library", "lib", "library_path"]

MAX_MODULUS = 16777213  # VELMOR_DISTANCE_MAX_MODULUS
NO_PATH = -20  # VELMOR_ERR_NO_PATH
MOVE_START = 0xFFFFFFFF  # VELMOR_MOVE_START
CALL_DISTANCES, CALL_PATH, CALL_DIAMETER = 0, 1, 2  # VELMOR_DISTANCE_CALL_*


class DistanceOptions(ctypes.Structure):
    """velmor_distance_options, 16 bytes."""

    _fields_ = [("threads", ctypes.c_int32), ("reserved", ctypes.c_uint32),
                ("progress", ctypes.c_void_p)]


class DistancesRecord(ctypes.Structure):
    """velmor_distances, 96 bytes."""

    _fields_ = [
        *_libvelmor.SURFACE_FIELDS,
        ("eccentricity", ctypes.c_uint32),
        ("x", ctypes.c_uint32), ("y", ctypes.c_uint32), ("z", ctypes.c_uint32),
        ("far_x", ctypes.c_uint32), ("far_y", ctypes.c_uint32), ("far_z", ctypes.c_uint32),
        ("component_size", ctypes.c_uint64),
        ("histogram", ctypes.POINTER(ctypes.c_uint64)),
        ("seconds", ctypes.c_double),
        ("peak_bytes", ctypes.c_uint64),
        ("threads", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("reserved2", ctypes.c_uint64),
    ]


class PathStep(ctypes.Structure):
    """velmor_path_step, 16 bytes."""

    _fields_ = [("x", ctypes.c_uint32), ("y", ctypes.c_uint32), ("z", ctypes.c_uint32),
                ("move", ctypes.c_uint32)]


class PathRecord(ctypes.Structure):
    """velmor_path, 64 bytes."""

    _fields_ = [
        *_libvelmor.SURFACE_FIELDS,
        ("length", ctypes.c_uint32),
        ("steps", ctypes.POINTER(PathStep)),
        ("explored", ctypes.c_uint64),
        ("seconds", ctypes.c_double),
        ("peak_bytes", ctypes.c_uint64),
        ("threads", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
    ]


class DiameterRecord(ctypes.Structure):
    """velmor_diameter, 80 bytes."""

    _fields_ = [
        *_libvelmor.SURFACE_FIELDS,
        ("lower", ctypes.c_uint32),
        ("upper", ctypes.c_uint32),
        ("exact", ctypes.c_uint32),
        ("component_size", ctypes.c_uint64),
        ("x", ctypes.c_uint32), ("y", ctypes.c_uint32), ("z", ctypes.c_uint32),
        ("searches", ctypes.c_uint32),
        ("seconds", ctypes.c_double),
        ("peak_bytes", ctypes.c_uint64),
        ("threads", ctypes.c_uint32),
        ("eccentricity", ctypes.c_uint32),
    ]


for _record, _size in ((DistanceOptions, 16), (DistancesRecord, 96), (PathStep, 16),
                       (PathRecord, 64), (DiameterRecord, 80)):
    assert ctypes.sizeof(_record) == _size, _record.__name__
assert DistancesRecord.histogram.offset == 56 and PathRecord.steps.offset == 24
assert DiameterRecord.component_size.offset == 32 and DiameterRecord.eccentricity.offset == 76

DistancesPointer = ctypes.POINTER(DistancesRecord)
PathPointer = ctypes.POINTER(PathRecord)
_i32, _u32, _u64, _size, _text = (ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint64,
                                  ctypes.c_size_t, ctypes.c_char_p)
_options_p = ctypes.POINTER(DistanceOptions)
_node_p = ctypes.POINTER(ctypes.c_uint32)

library = Library(
    "libvelmor_distance", "libvelmor_distance.so.1", "VELMOR_DISTANCE_LIBRARY", "distance",
    released={
        "velmor_distances_from": (_i32, [_i32] * 5 + [_u32] * 3
                                  + [_options_p, ctypes.POINTER(DistancesPointer)]),
        "velmor_path_between": (_i32, [_i32] * 5 + [_u32] * 6
                                + [_options_p, ctypes.POINTER(PathPointer)]),
        "velmor_diameter_bounds": (_i32, [_i32] * 5 + [_u32] * 4
                                   + [_options_p, ctypes.POINTER(DiameterRecord)]),
        # It may take a census to name two components' sizes.
        "velmor_distance_failure_text": (_size, [_i32, _u32] + [_i32] * 5
                                         + [_node_p, _node_p, _i32, _text, _size]),
    },
    held={
        "velmor_distance_defaults": (None, [_options_p]),
        "velmor_distances_free": (None, [DistancesPointer]),
        "velmor_path_free": (None, [PathPointer]),
        "velmor_distance_peak_bytes": (_u64, [_i32]),
        "velmor_path_peak_bytes": (_u64, [_i32]),
    },
    needs=(_libvelmor.library, _libvelmor_census.library),
)


def lib():
    """libvelmor_distance's CDLL with every export declared; loads it on the first call."""
    return library.functions()


def library_path():
    """The path (or loader name) of the libvelmor_distance that this process uses."""
    return library.path()
