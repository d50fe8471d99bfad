"""The journal of a sweep: ``velmor.sweep(..., output=path)`` and ``velmor sweep --output FILE``.

Both read and write one plain layout, documented in the repository's docs/sweep-journal.md, so
that either continues a journal the other began with the same arguments:

    line 1  "# velmor sweep journal 1: " and the arguments that decide the lines, in one
            canonical form: "A B C D --primes FIRST..LAST [--census | --build | --spectrum
            [--no-symmetry]] --format tsv|jsonl", FIRST and LAST the first and last prime,
            each coefficient a value, "LO..HI", "all" or a comma-separated list
    line 2  with tsv (the tool's default; the package writes jsonl), the column names
    then    one line per surface, in the family's order; none for a surface that was skipped
            or failed.

A surface is done when a whole line of its a, b, c, d, p is there (ended by its newline; a
JSON object with integer a, b, c, d, p and "nodes", or for tsv tab-separated with as many
fields as the column names). What follows the last whole line, a torn line or what a power cut left, is cut
off before the rest is appended; a bad line with whole lines after it is not a journal's, and
the file is refused. The file is locked with a POSIX record lock while a sweep writes it, the
tool's lock and this one alike, so that no two sweeps append to one journal.

The package writes JSON lines with the keys of ``velmor sweep --format jsonl``.
"""

import fcntl
import json
import math
import os
import stat
import time

from . import _family

__all__ = ["JournalError", "Journal", "journal_arguments", "record_line"]

MARK = "# velmor sweep journal 1: "
ANY_MARK = "# velmor sweep journal"
SYNC_SECONDS = 1.0

# The keys of a line for the first fields of a SweepRecord, in their order.
_LINE_KEYS = ("a", "b", "c", "d", "p", "nodes", "components", "largest", "second", "large",
              "seconds", "size_histogram")
_SPECTRUM_KEYS = ("lambda2", "lambda2_bound", "lambda_min", "lambda_min_bound",
                  "spectrum_seconds")
# The keys of a spectrum through the symmetries.
_BLOCK_KEYS = ("lambda2_block", "lambda2_multiplicity", "lambda2_multiplicity_at_least")


class JournalError(ValueError):
    """A file that cannot be this sweep's journal: another sweep's, no journal, or in use."""


def _coefficient_text(values):
    if values is _family.ALL:
        return "all"
    values = list(values)
    if values == list(range(values[0], values[-1] + 1)):
        return str(values[0]) if len(values) == 1 else f"{values[0]}..{values[-1]}"
    return ",".join(str(v) for v in values)


def journal_arguments(family, spectrum, census, symmetry=True):
    """The arguments of a sweep of the package, in the journal's canonical form: a spectrum
    through the symmetries unless symmetry is false (the tool's --no-symmetry); lines in jsonl."""
    words = [_coefficient_text(values) for values in family.coefficients]
    primes = family.primes
    text = " ".join(words)
    if primes == _family.primes(primes[0], primes[-1]):
        text += f" --primes {primes[0]}..{primes[-1]}"
    else:
        text += " --primes " + ",".join(str(p) for p in primes)
    if spectrum:
        text += " --spectrum" if symmetry else " --spectrum --no-symmetry"
    elif census is True:
        text += " --census"
    elif census is False:
        text += " --build"
    return text + " --format jsonl"


def _number_or_null(value):
    return None if value is None or (isinstance(value, float) and math.isnan(value)) else value


def record_line(record, spectrum, symmetry=True):
    """The journal's line of a record: the JSON object ``velmor sweep --format jsonl`` prints."""
    line = dict(zip(_LINE_KEYS, record[:len(_LINE_KEYS)]))
    line["seconds"] = round(line["seconds"], 6)
    line["size_histogram"] = [{"min": b.min, "max": b.max, "components": b.components}
                              for b in line["size_histogram"]]
    if spectrum:
        for key in _SPECTRUM_KEYS:
            line[key] = _number_or_null(getattr(record, key))
        if symmetry:
            for key in _BLOCK_KEYS:
                line[key] = getattr(record, key)
    return json.dumps(line, separators=(",", ":")) + "\n"


def _surface_of(line):
    """(a, b, c, d, p) of a whole JSON line, or None when it is not one."""
    try:
        obj = json.loads(line)
    except ValueError:
        return None
    if not isinstance(obj, dict) or "nodes" not in obj:
        return None
    key = tuple(obj.get(name) for name in "abcdp")
    ok = all(isinstance(v, int) and not isinstance(v, bool) and -2**31 <= v < 2**31 for v in key)
    return key if ok else None


class Journal:
    """An open journal: the surfaces it holds, and lines appended, synced once a second."""

    def __init__(self, path, arguments):
        self.path = os.fspath(path)
        self.header = MARK + arguments + "\n"
        self._done = set()
        self.cut_off = 0  # the bytes of a torn end cut off when it was opened
        self._unsynced = False
        fd = os.open(self.path, os.O_RDWR | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o666)
        try:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                raise JournalError(f"output {self.path} is not a regular file: a journal is read "
                                   f"back when the sweep starts again, so it must be one")
            try:
                fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                raise JournalError(f"the journal {self.path} is in use by another sweep") from None
            self._read(fd, self.header)
        except BaseException:
            os.close(fd)
            raise
        self._fd = fd
        self._last_sync = time.monotonic()

    def _refuse(self, why):
        raise JournalError(f"output {self.path} {why}; it is left as it is")

    def _read(self, fd, opening):
        content = b""
        while chunk := os.read(fd, 1 << 20):
            content += chunk
        start = opening.encode()
        if len(content) <= len(start) and start.startswith(content):
            # Nothing, or the beginning of the opening lines: nothing to lose.
            os.ftruncate(fd, 0)
            os.write(fd, start)
            os.fsync(fd)
            _sync_directory(self.path)
            return
        if not content.startswith(start):
            first = content.split(b"\n", 1)[0].decode(errors="replace")
            if content.startswith(ANY_MARK.encode()):
                self._refuse(f'is the journal of another sweep, "{first}", not of this one, '
                             f'"{self.header.rstrip()}": give that sweep\'s arguments to continue '
                             f"it, or name another file")
            self._refuse(f'exists and is not the journal of a velmor sweep (its first line is '
                         f'not "{ANY_MARK} ...")')
        at = end = len(start)
        first_bad = None
        number = opening.count("\n")
        while at < len(content):
            newline = content.find(b"\n", at)
            number += 1
            key = None
            if newline >= 0:
                key = _surface_of(content[at:newline].decode(errors="replace"))
            if key is None:
                if first_bad is None:
                    first_bad = number
                if newline < 0:
                    break
                at = newline + 1
                continue
            if first_bad is not None:
                self._refuse(f"holds at line {first_bad} what is not a line of this sweep, "
                             f"with whole lines after it")
            self._done.add(key)
            at = end = newline + 1
        if end < len(content):
            self.cut_off = len(content) - end
            os.ftruncate(fd, end)
            os.fsync(fd)

    def holds(self, surface):
        """Whether the journal holds a line of the surface (a, b, c, d, p)."""
        return tuple(surface) in self._done

    def __len__(self):
        return len(self._done)

    def append(self, line):
        """Appends a whole line in one write; syncs when the last sync is a second old."""
        data = line.encode()
        while data:
            data = data[os.write(self._fd, data):]
        self._unsynced = True
        if time.monotonic() - self._last_sync >= SYNC_SECONDS:
            self.sync()

    def sync(self):
        if self._unsynced:
            os.fdatasync(self._fd)
            self._unsynced = False
            self._last_sync = time.monotonic()

    def __del__(self):
        # A sweep whose records were never asked for has its journal closed here.
        if getattr(self, "_fd", None) is not None:
            self.close()

    def close(self):
        if self._fd is None:
            return
        try:
            self.sync()
        finally:
            os.close(self._fd)
            self._fd = None


def _sync_directory(path):
    directory = os.path.dirname(os.path.abspath(path))
    fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
