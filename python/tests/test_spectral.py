"""libvelmor_spectral through the package: against dense eigvalsh for every component of small
surfaces, against the scipy path, the density of states against exact eigenvalues, errors."""

import math

import numpy as np
import pytest

import velmor
import velmor._spectrum
from velmor import _libvelmor_spectral

# d = 0 and d = 4, negative and large coefficients, up to p = 61 (dense eigvalsh of the
# largest components here, about 1800 nodes, takes seconds).
SURFACES = [
    (0, 0, 0, 0, 29),
    (0, 0, 0, 4, 61),
    (0, 0, 0, 4, 59),
    (1, 2, 3, 4, 43),
    (-3, 5, -7, 2**31 - 1, 41),
    (-(2**31), -1, 0, -4, 37),
    (0, 0, 0, 4, 31),
]


@pytest.mark.parametrize("surface", SURFACES, ids=lambda s: "a b c d p = %d %d %d %d %d" % s)
def test_every_component_matches_dense_eigvalsh_within_the_bounds(surface):
    g = velmor.build(*surface)
    for root, size in g.components[["root", "size"]].tolist():
        if size == 1:
            with pytest.raises(ValueError, match="one node"):
                g.second_eigenvalue(root)
            assert g.smallest_eigenvalue(root) == 3.0
            continue
        exact = np.linalg.eigvalsh(g.adjacency(root).toarray())
        rounding = size * np.finfo(float).eps * 3 * 4  # of eigvalsh
        second, smallest = g._extremes(root, tol=1e-10)
        assert second.method == smallest.method == "lanczos" and second.nodes == size
        assert 0 < second.bound <= 1e-10 and 0 < smallest.bound <= 1e-10
        assert abs(second - exact[-2]) <= second.bound + rounding
        assert abs(smallest - exact[0]) <= smallest.bound + rounding
        assert second.steps >= 1 and second.matvecs >= second.steps + 2


# p = 503 and 1009 are compared in bench/spectral_python_bench.py (minutes on the scipy side).
def test_agrees_with_the_scipy_path_at_p_101():
    g = velmor.build(0, 0, 0, 0, 101)
    root = g.largest_component()
    ours = g.second_eigenvalue(root, tol=1e-10, threads=0)
    theirs = g.second_eigenvalue(root, method="scipy", tol=1e-10)
    assert theirs.method == "sparse"
    assert abs(ours - theirs) <= 1e-8
    assert abs(g.spectral_gap(root) - (3 - theirs)) <= 1e-8
    smallest = g.smallest_eigenvalue(root, threads=0)
    assert abs(smallest - g.smallest_eigenvalue(root, method="scipy")) <= 1e-8


def test_results_do_not_depend_on_the_thread_count_and_vectors_are_eigenvectors():
    g = velmor.build(0, 0, 0, 4, 101)
    root = g.largest_component()
    one = g._extremes(root, threads=1, vectors=True)
    many = g._extremes(root, threads=0, vectors=True)
    assert [float(v) for v in one[:2]] == [float(v) for v in many[:2]]
    assert np.array_equal(one[2], many[2]) and np.array_equal(one[3], many[3])
    matrix = g.adjacency(root)
    for value, vector in ((one[0], one[2]), (one[1], one[3])):
        assert np.linalg.norm(vector) == pytest.approx(1.0, abs=1e-12)
        assert np.linalg.norm(matrix @ vector - float(value) * vector) <= value.bound


def test_more_threads_than_cpus_are_allowed_and_said():
    """threads = 0 is the CPUs the process may run on (velmor_spectral_available_cpus); a count
    above them runs, and a RuntimeWarning in libvelmor_census's words says how many run and that
    it slows the call."""
    g = velmor.build(0, 0, 0, 0, 101)
    root = g.largest_component()
    quiet = g._extremes(root, threads=0)
    cpus = _libvelmor_spectral.available_cpus()
    many = cpus + 1
    cpu_word = "CPU" if cpus == 1 else "CPUs"
    with pytest.warns(RuntimeWarning, match=f"threads = {many} is more than the {cpus} {cpu_word} "
                                            f"this process may run on: {many} threads run and "
                                            f"wait for one another, which slows the call"):
        crowded = g._extremes(root, threads=many)
    assert [float(v) for v in crowded] == [float(v) for v in quiet]
    with pytest.warns(RuntimeWarning, match=f"threads = {many + 1} is more than the {cpus} "):
        g.spectral_density(root, moments=16, probes=1, threads=many + 1)


def test_a_kept_basis_changes_the_applications_only():
    g = velmor.build(0, 0, 0, 0, 101)
    root = g.largest_component()
    runs = {memory: g._extremes(root, tol=1e-9, vectors=True, basis_memory=memory)
            for memory in (0, 1 << 20, "auto")}
    none, some, every = runs[0], runs[1 << 20], runs["auto"]
    steps = none[0].steps
    assert none[0].matvecs == 2 * steps + 2 and every[0].matvecs == steps + 2
    assert every[0].matvecs < some[0].matvecs < none[0].matvecs
    for run in (some, every):
        assert [(float(v), v.bound) for v in run[:2]] == [(float(v), v.bound) for v in none[:2]]
        assert np.array_equal(run[2], none[2]) and np.array_equal(run[3], none[3])
    assert float(g.second_eigenvalue(root, basis_memory=0)) == float(g.second_eigenvalue(root))
    with pytest.raises(velmor.InvalidArgumentError, match="basis_memory = -1 is invalid"):
        g.second_eigenvalue(root, basis_memory=-1)
    with pytest.raises(TypeError, match="basis_memory"):
        g.smallest_eigenvalue(root, basis_memory="2G")


def _jackson_smoothed(eigenvalues, scale, count, grid):
    """The same kernel applied to the exact eigenvalues: exact moments, same damping."""
    x = np.clip(eigenvalues / scale, -1, 1)
    k = np.arange(count)
    moments = np.cos(np.outer(k, np.arccos(x))).mean(axis=1)
    q = math.pi / (count + 1)
    g = ((count - k + 1) * np.cos(q * k) + np.sin(q * k) / math.tan(q)) / (count + 1)
    damped = np.where(k == 0, 1.0, 2.0) * g * moments
    t = np.clip(grid / scale, -1 + 1e-15, 1 - 1e-15)
    series = np.cos(np.outer(np.arccos(t), k)) @ damped
    inside = np.abs(grid) < scale
    return np.where(inside, series / (math.pi * np.sqrt(1 - t * t) * scale), 0.0)


def test_density_of_states_is_close_to_the_exact_eigenvalue_distribution():
    g = velmor.build(0, 0, 0, 0, 41)
    root = g.largest_component()
    exact = np.linalg.eigvalsh(g.adjacency(root).toarray())
    grid = np.linspace(-3.1, 3.1, 2481)
    step = grid[1] - grid[0]
    states = g.spectral_density(root, grid=grid, moments=256, probes=64, seed=7)
    assert states.density.sum() * step == pytest.approx(1.0, abs=2e-3)
    # Total-variation distance to the same kernel applied to the exact eigenvalues: only the
    # random probes differ (measured 0.0125 with these arguments).
    smoothed = _jackson_smoothed(exact, states.scale, 256, grid)
    tv_smoothed = 0.5 * np.abs(states.density - smoothed).sum() * step
    assert tv_smoothed < 0.03
    # ... and to the histogram of the exact eigenvalues in bins of 0.2 (measured 0.0215).
    edges = np.linspace(-3.2, 3.2, 33)
    cumulative = np.concatenate([[0.0], np.cumsum(states.density) * step])
    mass = np.diff(np.interp(edges, np.concatenate([[grid[0] - step], grid]) + step / 2, cumulative))
    counts = np.histogram(exact, bins=edges)[0] / exact.shape[0]
    tv_histogram = 0.5 * np.abs(mass - counts).sum()
    assert tv_histogram < 0.05
    print(f"total variation: {tv_smoothed:.4f} smoothed, {tv_histogram:.4f} histogram")


def test_density_is_reproducible_for_a_seed_whatever_the_threads():
    g = velmor.build(0, 0, 0, 0, 103)
    root = g.largest_component()
    one = g.spectral_density(root, moments=128, probes=9, seed=3, threads=1)
    many = g.spectral_density(root, moments=128, probes=9, seed=3, threads=0)
    assert np.array_equal(one.moments, many.moments) and np.array_equal(one.density, many.density)
    other = g.spectral_density(root, moments=128, probes=9, seed=4)
    assert not np.array_equal(one.moments, other.moments)
    assert one.moments[0] == 1.0 and one.matvecs == 9 * 64


def test_bad_input_is_refused_with_clear_errors():
    g = velmor.build(0, 0, 0, 0, 5)
    with pytest.raises(velmor.InvalidArgumentError, match="not a component root"):
        g.second_eigenvalue(2)
    for tol in (0.0, -1e-8, float("nan"), float("inf")):
        with pytest.raises(ValueError, match="tol"):
            g.second_eigenvalue(1, tol=tol)
        with pytest.raises(velmor.InvalidArgumentError, match="tol"):
            g._extremes(1, tol=tol)
    with pytest.raises(velmor.InvalidArgumentError, match="threads"):
        g.smallest_eigenvalue(1, threads=-1)
    with pytest.raises(velmor.InvalidArgumentError, match="probes"):
        g.spectral_density(1, probes=0)
    with pytest.raises(ValueError, match="method"):
        g.second_eigenvalue(1, method="magic")
    with pytest.raises(velmor.NotConvergedError, match="raise max_steps") as caught:
        velmor.build(0, 0, 0, 0, 23)._extremes(1, max_steps=3)
    assert caught.value.status == -17 and caught.value.lambda2.bound > 1e-10
    import pickle

    copy = pickle.loads(pickle.dumps(caught.value))
    assert (copy.status, str(copy), copy.lambda2.bound) == (-17, str(caught.value),
                                                           caught.value.lambda2.bound)


def test_plot_spectrum_draws_the_density_of_a_large_component(tmp_path):
    import matplotlib.image

    g = velmor.build(0, 0, 0, 0, 101)
    path = tmp_path / "density.png"
    assert velmor.plot_spectrum(g, g.largest_component(), path, max_nodes=1000, moments=256,
                                probes=4, threads=0) == path
    image = matplotlib.image.imread(path)
    assert image.shape[:2] == (500, 800)
    assert image[..., :3].std() > 0.05


def test_the_library_is_found_and_named_by_its_environment_variable(monkeypatch):
    import os

    library = _libvelmor_spectral.library
    named = os.environ.get(library.env_var)
    path = _libvelmor_spectral.library_path()
    assert path == named if named else path.endswith(library.soname)
    monkeypatch.setenv(library.env_var, "/nonexistent/libvelmor_spectral.so.1")
    candidates, explicit = velmor._loading._candidates(library.env_var, library.soname,
                                                       library.checkout)
    assert explicit and candidates == [(f"{library.env_var}=/nonexistent/libvelmor_spectral.so.1",
                                        "/nonexistent/libvelmor_spectral.so.1")]


# Surfaces with the groups of order 24, 6, 4 and 2, and one without symmetries.
SYMMETRIC_SURFACES = [(0, 0, 0, 0, 101), (2, 2, 2, 1, 61), (0, 5, 0, 2, 53), (1, -1, 0, 0, 47),
                      (1, 2, 3, 4, 43)]


@pytest.mark.parametrize("surface", SYMMETRIC_SURFACES,
                         ids=lambda s: "a b c d p = %d %d %d %d %d" % s)
def test_through_the_symmetries_equals_the_full_operator_within_the_bounds(surface):
    g = velmor.build(*surface)
    root = g.largest_component()
    size = int(g.components["size"].max())
    second = g.second_eigenvalue(root, symmetry=True)
    smallest = g.smallest_eigenvalue(root, symmetry=True)
    full_second, full_smallest = g._extremes(root)
    assert abs(second - full_second) <= second.bound + full_second.bound
    assert abs(smallest - full_smallest) <= smallest.bound + full_smallest.bound
    assert second.bound <= 1e-10 and smallest.bound <= 1e-10
    blocks = g.eigenvalue_blocks(root)
    assert all(isinstance(b, velmor.EigenvalueBlock) for b in blocks)
    assert sum(b.size * b.dimension for b in blocks) == size
    assert blocks[0].block == "A1"
    assert (second.group_order == 1) == (len(blocks) == 1)
    holder = next(b for b in blocks if b.block == second.block)
    assert holder.top_certified and second.multiplicity >= holder.dimension
    assert abs(holder.top - second) <= holder.top_bound + second.bound
    for b in blocks:
        assert b.top <= second + second.bound and b.bottom >= smallest - smallest.bound
    gap = g.spectral_gap(root, symmetry=True)
    assert abs(gap - (3 - second)) <= 1e-15
    # λ₂ alone: the same top certified, no more applications.
    alone = g.eigenvalue_blocks(root, wanted="lambda2")
    assert [b.block for b in alone] == [b.block for b in blocks]
    top = next(b for b in alone if b.block == second.block)
    assert top.top_certified and abs(top.top - second) <= top.top_bound + second.bound
    assert sum(b.matvecs for b in alone) <= sum(b.matvecs for b in blocks)


# The Cayley cubic d = 4 repeats its extremes inside blocks: the multiplicities are the dense
# spectrum's counts and say they are exact, as for a component without symmetries; a value not
# asked for says "at least".
@pytest.mark.parametrize("surface, root", [((0, 0, 0, 4, 29), 3), ((0, 0, 0, 4, 13), 27),
                                           ((0, 0, 0, 4, 41), 43), ((1, 2, 3, 4, 43), None)])
def test_multiplicities_are_the_dense_counts_or_say_at_least(surface, root):
    g = velmor.build(*surface)
    root = g.largest_component() if root is None else root
    second = g.second_eigenvalue(root, symmetry=True)
    smallest = g.smallest_eigenvalue(root, symmetry=True)
    matrix = g.adjacency(root).toarray()
    values = np.linalg.eigvalsh(matrix)[:-1]  # without the trivial 3
    for value in (second, smallest):
        count = int(np.sum(np.abs(values - value) <= 1e-8))
        assert not value.multiplicity_at_least
        assert value.multiplicity == count
    only_second, unasked, _ = velmor._spectrum.symmetric_extremes(g._component(root, "lanczos"),
                                                                  wanted="lambda2")
    assert only_second.multiplicity == second.multiplicity
    assert not only_second.multiplicity_at_least
    assert unasked.multiplicity_at_least and unasked.multiplicity >= 1
    if second.group_order > 1:
        names = [b.block for b in g.eigenvalue_blocks(root)]
        assert len(set(names)) == len(names)


def test_symmetry_needs_the_library_and_a_component_of_two_nodes():
    g = velmor.build(0, 0, 0, 0, 31)
    with pytest.raises(ValueError, match="symmetry=True needs method 'lanczos'"):
        g.second_eigenvalue(g.largest_component(), method="scipy", symmetry=True)
    with pytest.raises(ValueError, match="one node"):
        g.eigenvalue_blocks(0)
