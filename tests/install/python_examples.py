#!/usr/bin/env python3
"""The READMEs' Python examples against the installed package: each runs as a script of its own
in a scratch directory outside the checkout, with PYTHONPATH naming the installed site-packages
alone and no VELMOR_*LIBRARY variable, so that the package finds the installed libraries by
itself. Every Python example of README.md runs, and the sweep example of python/README.md
prints what that README shows; then the four libraries in use must be the prefix's.

    python_examples.py SOURCE_DIR PREFIX SITE_PACKAGES
"""

import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

BLOCK = re.compile(r"^```(\w*)\n(.*?)^```\n", re.M | re.S)


def blocks(text):
    """(language, body) of every fenced block of a Markdown text, in order."""
    return [(m.group(1), m.group(2)) for m in BLOCK.finditer(text)]


def examples(source):
    """(name, code, expected output or None) of the examples to run."""
    found = [(f"README.md, Python example {k + 1}", code, None)
             for k, (language, code) in enumerate(
                 b for b in blocks((source / "README.md").read_text()) if b[0] == "python")]
    sweeps = blocks((source / "python" / "README.md").read_text().split("## Sweeps", 1)[1])
    assert sweeps[0][0] == "python" and sweeps[1][0] == "", "python/README.md's sweep example"
    found.append(("python/README.md, the sweep example", sweeps[0][1], sweeps[1][1]))
    assert len(found) >= 2
    return found


def main():
    source, prefix, site = (Path(argument).resolve() for argument in sys.argv[1:4])
    environment = {name: value for name, value in os.environ.items()
                   if not re.fullmatch(r"VELMOR_\w*LIBRARY|PYTHON\w*|LD_LIBRARY_PATH", name)}
    environment.update(PYTHONPATH=str(site), PYTHONNOUSERSITE="1", PYTHONDONTWRITEBYTECODE="1",
                       MPLBACKEND="Agg")
    check = ("import velmor\n"
             "from velmor import _census, _libvelmor_distance, _libvelmor_spectral\n"
             "print(velmor.library_path(), _census.library_path(),"
             " _libvelmor_spectral.library_path(), _libvelmor_distance.library_path(),"
             " velmor.__file__, sep='\\n')\n")
    with tempfile.TemporaryDirectory(prefix="velmor-installed-") as scratch:
        assert source not in Path(scratch).parents
        for name, code, expected in [*examples(source), ("the libraries in use", check, None)]:
            script = Path(scratch) / "example.py"
            script.write_text(code)
            run = subprocess.run([sys.executable, script.name], cwd=scratch, env=environment,
                                 capture_output=True, text=True, timeout=300)
            if run.returncode != 0:
                sys.exit(f"{name} failed ({run.returncode}):\n{run.stdout}{run.stderr}")
            if expected is not None and run.stdout != expected:
                sys.exit(f"{name} printed:\n{run.stdout}\nnot, as the README shows:\n{expected}")
        paths = [Path(line).resolve() for line in run.stdout.splitlines()]
        outside = [str(path) for path in paths if prefix not in path.parents]
        if outside:
            sys.exit(f"the installed package uses files outside {prefix}: {outside}")
    print(f"installed Python package: {len(examples(source))} examples ok")


if __name__ == "__main__":
    main()
