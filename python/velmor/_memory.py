"""Peak memory of a build and of a sweep's surfaces, as libvelmor_census estimates them (it keeps
libvelmor's estimates: velmor/census.h, "libvelmor's texts and estimates")."""

import operator

from . import _libvelmor_census as _c

__all__ = ["peak_build_bytes", "max_solutions", "surface_peak_bytes", "sweep_peak_bytes"]

_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1


def _modulus(p):
    """p as an int that a C function takes, or None beyond 32 bits, where there is no estimate."""
    p = operator.index(p)
    return p if _INT32_MIN <= p <= _INT32_MAX else None


def max_solutions(p):
    """The most solutions a surface modulo p can have, p² + 7p (velmor_census_max_node_count);
    0 for p <= 0."""
    p = _modulus(p)
    return 0 if p is None else _c.lib().velmor_census_max_node_count(p)


def peak_build_bytes(p):
    """An estimate from above of a build's peak heap (velmor_census_build_peak_bytes, the same
    as the C++ API's velmor::build_peak_bytes): the node array for the most solutions a surface
    can have (32 bytes each, p² + 7p of them), the tables per residue and per piece, the x-move
    pass's block tables (at most 6 MiB) and the heap's own overhead. 0 for p <= 0, and beyond
    32 bits; p must be an integer."""
    p = _modulus(p)
    return 0 if p is None else _c.lib().velmor_census_build_peak_bytes(p)


def surface_peak_bytes(p, kind):
    """The peak a sweep of this kind (SWEEP_FASTEST, SWEEP_CENSUS, SWEEP_GRAPH or
    SWEEP_SPECTRUM of _libvelmor_census) admits a surface of modulus p by
    (velmor_census_sweep_peak_bytes), as ``velmor sweep`` counts it: the census's bound where
    the record comes from the census, the build's otherwise, and with the spectrum of the
    largest component the largest graph of p beside the iteration over it. 0 where there is no
    estimate."""
    p = _modulus(p)
    return 0 if p is None else _c.lib().velmor_census_sweep_peak_bytes(p, kind)


def sweep_peak_bytes(p, spectrum=False):
    """The peak a sweep that builds every graph admits a surface of modulus p by: the build's,
    or with the spectrum the largest graph of p beside the iteration over it."""
    return surface_peak_bytes(p, _c.SWEEP_SPECTRUM if spectrum else _c.SWEEP_GRAPH)
