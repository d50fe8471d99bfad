#!/usr/bin/env python3
"""The shell examples of README.md, run against a build of the tool.

Each code block of README.md whose lines begin with "$ " is a session: its commands run in
order, in a scratch directory of their own, with `velmor` on PATH standing for the tool under
test, and with standard output and error together, as a terminal shows them. What a command
printed is compared line by line with the lines that follow it in the README, once the
figures that change from run to run are masked: times, memory sizes, the jobs and threads a
machine's CPUs decide, and the estimated time of a large family. A line "..." in the README
stands for any number of lines.

    scripts/readme_examples.py --check [--all] [--tool PATH]   compare; exit 1 on a difference
    scripts/readme_examples.py --write [--sessions all|light|big] [--tool PATH]
                                                               put this build's output in

A command that takes long (a large spectrum, the Python benchmark) runs only with --all or
--write; python/tests/test_readme_examples.py runs the others on every test run.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parent.parent
README = REPOSITORY / "README.md"
DEFAULT_TOOL = REPOSITORY / "build" / "release" / "tools" / "velmor"

# Commands that take seconds to minutes each (p = 1009 and beyond with the spectrum, a family of
# 56 909 surfaces and what reads its file, censuses of p near 10^6, the Python benchmark up to
# p = 2017, the distances over the giant at p = 46337, a path at p = 16777213).
SLOW = ("for p in 401", "spectrum 0 0 0 0 1019", "spectrum 0 0 0 0 1009 --threads 6 --density",
        "cd.tsv", "--primes 999983", "spectral_python_bench.py", "distances 0 0 0 0 46337",
        "path 0 0 0 0 16777213")

# Commands that take more than 3 GiB (a kept basis of 4 GiB at p = 1019, four censuses of 0.7 GB by
# their bound side by side, the Python benchmark up to p = 2017), and the distance searches of
# 1.5 GiB, which --write runs alone with --sessions big (under the big-memory lock).
BIG = ("for p in 401", "spectrum 0 0 0 0 1019", "--primes 999983", "spectral_python_bench.py",
       "distances 0 0 0 0 46337", "path 0 0 0 0 16777213")

# What changes from run to run, each replaced by a mark of its own.
VOLATILE = [
    (re.compile(r'"(\w*seconds|peak_memory_bytes|spectral_peak_bytes)": ?[-+0-9.e]+'),
     r'"\1": #'),
    (re.compile(r"\b\d+(\.\d+)? s\b"), "# s"),
    (re.compile(r"\b\d+(\.\d+)? (bytes|KiB|MiB|GiB|TiB)\b"), "# bytes"),
    (re.compile(r"\bon \d+ (threads?|(?:build )?process(?:es)?|jobs?)\b"), "on # \\1"),
    (re.compile(r"\babout [0-9:]+ \((min:s|h:min:s)\)"), "about # (\\1)"),
    (re.compile(r"\b\d+(\.\d+)?(e[-+]\d+)? years\b"), "# years"),
    (re.compile(r"\b\d+\.\d{6}\b"), "#"),  # a sweep line's seconds, six decimals
]

# Lines a machine with fewer CPUs than the README's adds: they say so and change nothing else.
MACHINE_NOTES = re.compile(r"^velmor (sweep|spectrum): --(jobs|threads) \d+ is more than the ")


def masked(line):
    for pattern, mark in VOLATILE:
        line = pattern.sub(mark, line)
    return line


def sessions(text):
    """(first line, last line, [(command lines, output lines)]) of every shell block, 0-based
    line numbers of the block's lines between its fences."""
    lines = text.split("\n")
    found, k = [], 0
    while k < len(lines):
        if not lines[k].startswith("```"):
            k += 1
            continue
        end = lines.index("```", k + 1)
        body = lines[k + 1:end]
        if lines[k] == "```" and body and body[0].startswith("$ "):
            steps, j = [], 0
            while j < len(body):
                command = [body[j]]
                j += 1
                # A command goes on over "> " lines and while a quote is open.
                while j < len(body) and (body[j].startswith("> ") or
                                         "".join(command).count("'") % 2 == 1):
                    command.append(body[j])
                    j += 1
                output = []
                while j < len(body) and not body[j].startswith("$ "):
                    output.append(body[j])
                    j += 1
                steps.append((command, output))
            found.append((k + 1, end, steps))
        k = end + 1
    return found


def shell_text(command):
    return "\n".join(line[2:] for line in command)


def among(command, names):
    return any(name in shell_text(command) for name in names)


def run_session(steps, tool, directory, runs=lambda command: True):
    """What each command of a session printed, run in order in directory; None for a command
    that `runs` leaves out."""
    bin_dir = Path(directory) / ".bin"
    bin_dir.mkdir()
    (bin_dir / "velmor").symlink_to(tool)
    for needed in ("docs",):
        (Path(directory) / needed).mkdir(exist_ok=True)
    env = dict(os.environ, PATH=f"{bin_dir}{os.pathsep}{os.environ.get('PATH', '')}",
               PYTHONPATH=str(REPOSITORY / "python"))
    outputs = []
    for command, _ in steps:
        if not runs(command):
            outputs.append(None)
            continue
        text = shell_text(command)
        # The Python benchmark runs from the repository, as the README shows it.
        cwd = REPOSITORY if "bench/" in text else directory
        # Standard error on the same pipe, for every command of a pipeline, as on a terminal.
        # Started with posix_spawn (no cwd, close_fds=False), bash is no copy of this
        # interpreter, whose size the tool's peak memory would otherwise begin with.
        script = f"exec 2>&1\ncd {shlex.quote(str(cwd))}\n{text}"
        result = subprocess.run(["/bin/bash", "-c", script], env=env, stdout=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, text=True, close_fds=False)
        lines = result.stdout.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        outputs.append([line for line in lines if not MACHINE_NOTES.match(line)])
    return outputs


def trailing_blanks(lines):
    """How many empty lines end lines: the README's space between one command and the next."""
    count = 0
    while count < len(lines) and lines[len(lines) - 1 - count] == "":
        count += 1
    return count


def matches(expected, actual):
    """Whether the README's lines (with "..." for any lines, and without the empty lines that
    end them) say what was printed."""
    blanks = trailing_blanks(expected)
    if blanks:
        return matches(expected[:-blanks], actual)
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and masked(expected[0]) == masked(actual[0]) and \
        matches(expected[1:], actual[1:])


def check(tool, everything):
    """The differences, as text; empty when every session run says what the README says."""
    problems, ran, skipped = [], 0, 0
    runs = (lambda command: True) if everything else (lambda command: not among(command, SLOW))
    for first, _, steps in sessions(README.read_text()):
        with tempfile.TemporaryDirectory(prefix="velmor-readme-") as directory:
            outputs = run_session(steps, tool, directory, runs)
            for (command, expected), actual in zip(steps, outputs):
                if actual is None:
                    skipped += 1
                    continue
                ran += 1
                if not matches(expected, actual):
                    problems.append(f"README.md, the session at line {first + 1}: "
                                    f"{shell_text(command)}\n"
                                    f"  README says:\n    " + "\n    ".join(expected) +
                                    "\n  this build printed:\n    " + "\n    ".join(actual))
    return problems, ran, skipped


def write(tool, which):
    """Puts this build's output of the sessions `which` names ("all", "light": all but the big
    ones, "big": those alone) into README.md; the PNG a session writes into docs/ is copied
    there too."""
    lines = README.read_text().split("\n")
    runs = {"all": lambda command: True,
            "light": lambda command: not among(command, BIG),
            "big": lambda command: among(command, BIG)}[which]
    for first, end, steps in reversed(sessions("\n".join(lines))):
        with tempfile.TemporaryDirectory(prefix="velmor-readme-") as directory:
            outputs = run_session(steps, tool, directory, runs)
            for made in (Path(directory) / "docs").iterdir():
                shutil.copy(made, REPOSITORY / "docs" / made.name)
        body = []
        for (command, expected), actual in zip(steps, outputs):
            if actual is None:  # left as the README has it
                body += command + expected
                continue
            # A "..." the README keeps: the lines it stands for stay out.
            blanks = trailing_blanks(expected)
            if expected and expected[0] == "..." and matches(expected, actual):
                actual = ["..."] + actual[len(actual) - len(expected) + 1 + blanks:]
            body += command + actual + [""] * blanks
        lines[first:end] = body
    README.write_text("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", default=str(DEFAULT_TOOL))
    parser.add_argument("--all", action="store_true", help="the slow sessions too")
    parser.add_argument("--sessions", choices=("all", "light", "big"), default="all",
                        help="with --write: all, all but those that take more than 3 GiB "
                             "(light), or those alone (big)")
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true")
    mode.add_argument("--write", action="store_true")
    args = parser.parse_args()
    tool = str(Path(args.tool).resolve())
    if args.write:
        write(tool, args.sessions)
        return 0
    problems, ran, skipped = check(tool, args.all)
    print("\n\n".join(problems))
    print(f"{ran} commands run, {len(problems)} printed what the README does not say, "
          f"{skipped} slow ones not run")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
