"""Every shell example of the repository's README.md says what this build of the tool prints,
but for times, memory sizes and what a machine's CPUs decide (scripts/readme_examples.py).
The commands that take long (large spectra, censuses near p = 10^6, the Python benchmark) run with
VELMOR_README_ALL=1."""

import importlib.util
import os
from pathlib import Path

import pytest

REPOSITORY = Path(__file__).resolve().parent.parent.parent
SCRIPT = REPOSITORY / "scripts" / "readme_examples.py"


def _examples():
    spec = importlib.util.spec_from_file_location("readme_examples", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_every_readme_example_is_what_this_build_prints():
    examples = _examples()
    tool = os.environ.get("VELMOR_TOOL") or str(examples.DEFAULT_TOOL)
    if not os.path.exists(tool):
        pytest.skip(f"{tool} is not built and VELMOR_TOOL is not set")
    problems, ran, _ = examples.check(tool, os.environ.get("VELMOR_README_ALL") == "1")
    assert ran >= 20
    assert not problems, "\n\n".join(problems)


def test_volatile_figures_are_masked_and_the_rest_is_not():
    examples = _examples()
    masked = examples.masked
    assert masked("time                  10.832 s (build 0.158 s)") == \
        masked("time                  3.1 s (build 1.0 s)")
    assert masked("peak memory  77.9 MiB") == masked("peak memory  1.2 GiB")
    assert masked("0\t0\t0\t4\t1009\t1018082\t90\t122400\t122400\t13\t0.167067") == \
        masked("0\t0\t0\t4\t1009\t1018082\t90\t122400\t122400\t13\t0.201000")
    assert masked('"spectrum_seconds":0.074421}') == masked('"spectrum_seconds":0.07}')
    assert masked('  "seconds": 3.436728565,') == masked('  "seconds": 1.2,')
    # Values, bounds, counts and words are compared as they stand.
    for same, other in (("lambda_2  2.875862641411 +- 8.6e-13", "lambda_2  2.875862641412 +- 8.6e-13"),
                        ("lambda_2  2.875862641411 +- 8.6e-13", "lambda_2  2.875862641411 +- 8.7e-13"),
                        ("nodes        1021109", "nodes        1021108"),
                        ("on 8 threads", "on 8 build processes")):
        assert masked(same) != masked(other)
    assert examples.matches(["a", "...", "z"], ["a", "b", "c", "z"])
    assert not examples.matches(["a", "...", "z"], ["a", "b", "c"])
