"""The C bindings of libvelmor_spectral (velmor/spectral.h): its records as ctypes structures,
and its exports. It reads the graph records libvelmor builds and links against libvelmor_census,
so both are loaded first."""

import ctypes

from . import _libvelmor, _libvelmor_census
from ._loading import Library

__all__ = ["ExtremesOptions", "Extremes", "DensityOptions", "DensityInfo", "Block",
           "SymmetricExtremes", "MOST_BLOCKS", "BLOCK_EMPTY", "BLOCK_TOP_BELOW",
           "BLOCK_BOTTOM_ABOVE", "BLOCK_LAMBDA2_AT_LEAST", "BLOCK_LAMBDA_MIN_AT_LEAST", "BASIS_AUTO", "WANT", "library", "lib", "library_path",
           "available_memory", "available_cpus"]

BASIS_AUTO = 0xFFFFFFFF  # VELMOR_BASIS_AUTO
# velmor_extremes_options.wanted, VELMOR_WANT_*, by the names the package takes.
WANT = {"both": 3, "lambda2": 1, "lambda_min": 2}
MOST_BLOCKS = 5  # VELMOR_MOST_BLOCKS
BLOCK_EMPTY, BLOCK_TOP_BELOW, BLOCK_BOTTOM_ABOVE = 1, 2, 4  # VELMOR_BLOCK_*
BLOCK_LAMBDA2_AT_LEAST, BLOCK_LAMBDA_MIN_AT_LEAST = 16, 32


class ExtremesOptions(ctypes.Structure):
    """velmor_extremes_options, 56 bytes."""

    _fields_ = [
        ("tol", ctypes.c_double),
        ("threads", ctypes.c_int32),
        ("max_steps", ctypes.c_uint32),
        ("seed", ctypes.c_uint64),
        ("lambda2_vector", ctypes.POINTER(ctypes.c_double)),
        ("lambda_min_vector", ctypes.POINTER(ctypes.c_double)),
        ("progress", ctypes.c_void_p),
        ("wanted", ctypes.c_uint32),
        ("basis_mib", ctypes.c_uint32),
    ]


class Extremes(ctypes.Structure):
    """velmor_extremes, 72 bytes."""

    _fields_ = [
        ("root", ctypes.c_uint32),
        ("n", ctypes.c_uint32),
        ("lambda2", ctypes.c_double),
        ("lambda2_bound", ctypes.c_double),
        ("lambda_min", ctypes.c_double),
        ("lambda_min_bound", ctypes.c_double),
        ("seconds", ctypes.c_double),
        ("matvecs", ctypes.c_uint64),
        ("steps", ctypes.c_uint32),
        ("threads", ctypes.c_uint32),
        ("peak_bytes", ctypes.c_uint64),
    ]


class DensityOptions(ctypes.Structure):
    """velmor_density_options, 32 bytes."""

    _fields_ = [
        ("moments", ctypes.c_uint32),
        ("probes", ctypes.c_uint32),
        ("seed", ctypes.c_uint64),
        ("threads", ctypes.c_int32),
        ("reserved", ctypes.c_uint32),
        ("progress", ctypes.c_void_p),
    ]


class DensityInfo(ctypes.Structure):
    """velmor_density_info, 48 bytes."""

    _fields_ = [
        ("root", ctypes.c_uint32),
        ("n", ctypes.c_uint32),
        ("scale", ctypes.c_double),
        ("seconds", ctypes.c_double),
        ("matvecs", ctypes.c_uint64),
        ("threads", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("peak_bytes", ctypes.c_uint64),
    ]


class Block(ctypes.Structure):
    """velmor_block, 64 bytes."""

    _fields_ = [
        ("label", ctypes.c_char * 4),
        ("dimension", ctypes.c_uint32),
        ("size", ctypes.c_uint64),
        ("top", ctypes.c_double),
        ("top_bound", ctypes.c_double),
        ("bottom", ctypes.c_double),
        ("bottom_bound", ctypes.c_double),
        ("steps", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
        ("matvecs", ctypes.c_uint64),
    ]


class SymmetricExtremes(ctypes.Structure):
    """velmor_symmetric_extremes, 416 bytes."""

    _fields_ = [
        ("extremes", Extremes),
        ("group_order", ctypes.c_uint32),
        ("block_count", ctypes.c_uint32),
        ("lambda2_block", ctypes.c_uint32),
        ("lambda2_multiplicity", ctypes.c_uint32),
        ("lambda_min_block", ctypes.c_uint32),
        ("lambda_min_multiplicity", ctypes.c_uint32),
        ("blocks", Block * MOST_BLOCKS),
    ]


for _record, _size in ((ExtremesOptions, 56), (Extremes, 72), (DensityOptions, 32),
                       (DensityInfo, 48), (Block, 64), (SymmetricExtremes, 416)):
    assert ctypes.sizeof(_record) == _size, _record.__name__
assert Extremes.peak_bytes.offset == 64 and ExtremesOptions.progress.offset == 40
assert DensityOptions.progress.offset == 24 and DensityInfo.peak_bytes.offset == 40
assert Block.matvecs.offset == 56 and SymmetricExtremes.blocks.offset == 96

_double_p = ctypes.POINTER(ctypes.c_double)
_graph_p = _libvelmor.GraphPointer
_size, _text = ctypes.c_size_t, ctypes.c_char_p
_extremes_options_p, _density_options_p = (ctypes.POINTER(ExtremesOptions),
                                           ctypes.POINTER(DensityOptions))

library = Library(
    "libvelmor_spectral", "libvelmor_spectral.so.1", "VELMOR_SPECTRAL_LIBRARY", "spectral",
    released={
        "velmor_spectral_extremes": (
            ctypes.c_int32,
            [_graph_p, ctypes.c_uint32, ctypes.POINTER(ExtremesOptions),
             ctypes.POINTER(Extremes)],
        ),
        "velmor_spectral_symmetric_extremes": (
            ctypes.c_int32,
            [_graph_p, ctypes.c_uint32, ctypes.POINTER(ExtremesOptions),
             ctypes.POINTER(SymmetricExtremes)],
        ),
        "velmor_spectral_density": (
            ctypes.c_int32,
            [_graph_p, ctypes.c_uint32, ctypes.POINTER(DensityOptions), _double_p, _double_p,
             ctypes.c_uint32, _double_p, ctypes.POINTER(DensityInfo)],
        ),
        # Both read files under /proc and /sys.
        "velmor_spectral_available_memory": (ctypes.c_uint64, []),
        "velmor_spectral_available_cpus": (ctypes.c_uint32, []),
    },
    held={
        "velmor_spectral_extremes_defaults": (None, [ctypes.POINTER(ExtremesOptions)]),
        "velmor_spectral_density_defaults": (None, [ctypes.POINTER(DensityOptions)]),
        "velmor_spectral_extremes_refusal": (_size, [_extremes_options_p, _text, _size]),
        "velmor_spectral_density_refusal": (_size, [_density_options_p, _text, _size]),
        "velmor_spectral_extremes_failure_text": (
            _size,
            [ctypes.c_int32, _graph_p, ctypes.c_uint32, _extremes_options_p,
             ctypes.POINTER(Extremes), _text, _size],
        ),
        "velmor_spectral_density_failure_text": (
            _size, [ctypes.c_int32, _graph_p, ctypes.c_uint32, _density_options_p, _text, _size]),
    },
    needs=(_libvelmor.library, _libvelmor_census.library),
)


def lib():
    """libvelmor_spectral's CDLL with every export declared; loads it on the first call."""
    return library.functions()


def library_path():
    """The path (or loader name) of the libvelmor_spectral that this process uses."""
    return library.path()


def available_memory():
    """The bytes this process may still take, as libvelmor_spectral counts them
    (velmor_spectral_available_memory): the smallest of MemAvailable and the room under the
    memory limits of the process's control groups."""
    return int(lib().velmor_spectral_available_memory())


def available_cpus():
    """The CPUs this process may run on (velmor_spectral_available_cpus): its affinity mask,
    within its control groups' CPU quota; at least 1."""
    return int(lib().velmor_spectral_available_cpus())
