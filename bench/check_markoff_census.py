#!/usr/bin/env python3
"""Checks a Markoff census table, the output of

    velmor sweep 0 0 0 0 --primes 5..N --census

with or without its seconds column, plain or xz-compressed: one line for every prime
5 <= p <= N in ascending order, and on each the closed form (Chen 2024): the origin and one
component of p^2 + 3(-1/p)p nodes, so p^2 + 3(-1/p)p + 1 nodes in two components.

    check_markoff_census.py FILE [--last N]

Exits 0 when every line holds, 1 with the first line that does not.
"""
import argparse
import lzma
import sys


def primes_from_5(last):
    sieve = bytearray([1]) * (last + 1)
    sieve[0:2] = b"\0\0"
    for n in range(2, int(last**0.5) + 1):
        if sieve[n]:
            sieve[n * n :: n] = bytearray(len(range(n * n, last + 1, n)))
    return [p for p in range(5, last + 1) if sieve[p]]


def expected_row(p):
    """nodes, components, largest, second, large for the Markoff surface at p >= 5."""
    minus_one = 1 if p % 4 == 1 else -1  # the Legendre symbol (-1/p)
    largest = p * p + 3 * minus_one * p
    nodes = largest + 1
    large = 1 + (1 if 100 >= nodes else 0)  # components of at least 1 % of the nodes
    return nodes, 2, largest, 1, large


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("file")
    parser.add_argument("--last", type=int, default=999983, help="the last prime expected")
    args = parser.parse_args()
    opener = lzma.open if args.file.endswith(".xz") else open
    with opener(args.file, "rt") as f:
        header = f.readline().rstrip("\n").split("\t")
        if header[:10] != "a b c d p nodes components largest second large".split():
            print(f"unexpected header: {header}")
            return 1
        want = iter(primes_from_5(args.last))
        count = 0
        for number, line in enumerate(f, start=2):
            fields = line.rstrip("\n").split("\t")
            a, b, c, d, p, *rest = (int(v) for v in fields[:10])
            p_want = next(want, None)
            if (a, b, c, d) != (0, 0, 0, 0) or p != p_want:
                print(f"line {number}: surface {(a, b, c, d)} at p = {p}, expected p = {p_want}")
                return 1
            if tuple(rest) != expected_row(p):
                print(f"line {number}, p = {p}: {tuple(rest)}, expected {expected_row(p)}")
                return 1
            count += 1
        missing = next(want, None)
        if missing is not None:
            print(f"the table stops before p = {missing}")
            return 1
    print(f"{count} primes from 5 to {args.last}: every line holds the closed form")
    return 0


if __name__ == "__main__":
    sys.exit(main())
