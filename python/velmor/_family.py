"""Families of surfaces: primes, and for each coefficient a value, a set of values or "all".

A family's surfaces come in one fixed order, the order of ``velmor sweep``'s lines: by p, then
a, b, c, d, each ascending. They are generated as they are asked for, so that a family of any
size costs no memory, and grouped into tasks for the executors: consecutive small surfaces
together, a large one alone.
"""

import itertools
import math
import numbers
import operator

from ._memory import max_solutions

__all__ = ["ALL", "Family", "primes", "tasks"]

# Every residue 0..p-1 at each prime p.
ALL = "all"

_INT32 = (-(2**31), 2**31 - 1)

# A task holds consecutive surfaces of about this many nodes together; a surface of more nodes
# is a task of its own. At the build's 0.1 to 0.2 µs per node a task of small surfaces takes
# 5 to 15 ms, long beside a dask task's overhead of about 1 ms.
TASK_NODES = 65536


def primes(lo, hi):
    """The primes p with lo <= p <= hi, ascending, as a list of ints (empty when hi < lo).

    A segmented sieve: memory and time grow with hi - lo and √hi, not with hi.
    """
    lo, hi = max(operator.index(lo), 2), operator.index(hi)
    if hi < lo:
        return []
    root = math.isqrt(hi)
    small = bytearray([1]) * (root + 1)  # small[k]: k is prime, for k <= √hi
    small[:2] = b"\0\0"
    for k in range(2, math.isqrt(root) + 1):
        if small[k]:
            small[k * k::k] = bytes(len(range(k * k, root + 1, k)))
    window = bytearray([1]) * (hi - lo + 1)  # window[i]: lo + i is prime
    for k in range(2, root + 1):
        if small[k]:
            first = max(k * k, (lo + k - 1) // k * k)
            window[first - lo::k] = bytes(len(range(first, hi + 1, k)))
    return list(itertools.compress(range(lo, hi + 1), window))


def _coefficient_values(name, value):
    """ALL, or the sorted values of one coefficient as a range or a list of ints."""
    if isinstance(value, str):
        if value != ALL:
            raise ValueError(f"{name} = {value!r}: a coefficient is an int, an iterable of ints, "
                             f"a range or {ALL!r}")
        return ALL
    if isinstance(value, numbers.Integral) and not isinstance(value, bool):
        value = operator.index(value)
        values = range(value, value + 1)
    elif isinstance(value, range):
        values = value if value.step > 0 else value[::-1]
    else:
        try:
            values = sorted(operator.index(v) for v in value)
        except TypeError:
            raise TypeError(f"{name} must be an int, an iterable of ints, a range or {ALL!r}, "
                            f"not {type(value).__name__}") from None
    if len(values) == 0:
        raise ValueError(f"{name} = {value!r} holds no value")
    if values[0] < _INT32[0] or values[-1] > _INT32[1]:
        raise ValueError(f"{name} = {value!r}: the coefficients must be 32-bit integers, from "
                         f"{_INT32[0]} to {_INT32[1]}")
    return values


class Family:
    """The surfaces of a sweep: each coefficient an int, an iterable or range of ints, or
    "all"; primes an iterable of ints (not checked for primality: a build that refuses its p
    fails in its turn)."""

    def __init__(self, a, b, c, d, primes):
        self.coefficients = tuple(_coefficient_values(name, value)
                                  for name, value in zip("abcd", (a, b, c, d)))
        try:
            self.primes = sorted(operator.index(p) for p in primes)
        except TypeError:
            raise TypeError(f"primes must be an iterable of ints, not "
                            f"{type(primes).__name__}") from None
        if not self.primes:
            raise ValueError("primes is empty: a sweep needs at least one prime "
                             "(velmor.primes(lo, hi) lists those of a range)")

    def _values(self, k, p):
        values = self.coefficients[k]
        return range(p) if values is ALL else values

    def count_at(self, p):
        """How many surfaces the family has at p."""
        return math.prod(len(self._values(k, p)) for k in range(4))

    def __len__(self):
        return sum(self.count_at(p) for p in self.primes)

    def __iter__(self):
        """(a, b, c, d, p) for every surface, in the order of the records."""
        for p in self.primes:
            yield from self.at(p)

    def at(self, p):
        """(a, b, c, d, p) for every surface at the prime p, in the order of the records."""
        for a in self._values(0, p):
            for b in self._values(1, p):
                for c in self._values(2, p):
                    for d in self._values(3, p):
                        yield a, b, c, d, p


def tasks(surfaces):
    """The surfaces in order as lists of consecutive ones: as many small surfaces together as
    make about TASK_NODES nodes, a surface of more nodes on its own."""
    task, nodes = [], 0
    for surface in surfaces:
        size = max_solutions(surface[4])
        if task and nodes + size > TASK_NODES:
            yield task
            task, nodes = [], 0
        task.append(surface)
        nodes += size
    if task:
        yield task
