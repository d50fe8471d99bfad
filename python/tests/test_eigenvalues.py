"""Second eigenvalues (dense against sparse), the Kesten–McKay density, spectrum plots."""

import math
import struct

import numpy as np
import pytest
import scipy.integrate

import velmor


@pytest.fixture(scope="module")
def mid_sized():
    # One component of 1850 nodes, one of 2208 (the sparse solver's side of the default
    # threshold), and a surface with many small and mid-sized components.
    return [velmor.build(1, 2, 3, 4, 43), velmor.build(0, 0, 0, 0, 47),
            velmor.build(0, 0, 0, 4, 47)]


def test_dense_and_sparse_agree_within_their_bounds(mid_sized):
    checked = 0
    for g in mid_sized:
        for root, size in g.components[["root", "size"]].tolist():
            if size < 3:
                continue
            dense = g.second_eigenvalue(root, method="dense")
            sparse = g.second_eigenvalue(root, method="sparse")
            assert (dense.method, sparse.method) == ("dense", "sparse")
            assert dense.nodes == sparse.nodes == size
            assert abs(float(dense) - float(sparse)) <= dense.bound + sparse.bound + 1e-9
            assert 0 < sparse.bound < 1e-6
            assert -3.0 <= float(dense) < 3.0
            checked += 1
    assert checked >= 10


def test_auto_picks_the_method_by_size(mid_sized):
    small, large = mid_sized[0], mid_sized[1]
    assert small.second_eigenvalue(small.largest_component(), method="scipy").method == "dense"
    assert large.component_size(large.largest_component()) >= 2000
    assert large.second_eigenvalue(large.largest_component(), method="scipy").method == "sparse"


def test_top_eigenvalue_is_three_and_gap_is_three_minus_lambda2():
    g = velmor.build(0, 0, 0, 4, 31)
    for root, size in g.components[["root", "size"]].tolist():
        eigenvalues = g.eigenvalues(root)
        assert eigenvalues[-1] == pytest.approx(3.0, abs=1e-10)
        if size < 2:
            with pytest.raises(ValueError, match="one node"):
                g.second_eigenvalue(root)
            continue
        second = g.second_eigenvalue(root)
        assert float(second) == pytest.approx(eigenvalues[-2], abs=1e-12)
        gap = g.spectral_gap(root)
        assert float(gap) == pytest.approx(3.0 - eigenvalues[-2], abs=1e-12)
        assert gap.bound == second.bound
        assert gap > 0  # a connected component's top eigenvalue is simple


def test_spectral_value_behaves_as_a_float():
    value = velmor.SpectralValue(2.5, 1e-12, "dense", 10)
    assert value + 1 == 3.5 and isinstance(value * 2, float)
    assert "bound=1e-12" in repr(value)
    import pickle

    copy = pickle.loads(pickle.dumps(value))
    assert (float(copy), copy.bound, copy.method, copy.nodes) == (2.5, 1e-12, "dense", 10)


def test_method_and_size_limits():
    g = velmor.build(0, 0, 0, 4, 31)
    with pytest.raises(ValueError, match="method"):
        g.second_eigenvalue(g.largest_component(), method="magic")
    with pytest.raises(ValueError, match="max_nodes"):
        g.eigenvalues(g.largest_component(), max_nodes=10)


@pytest.mark.parametrize("tol, error", [
    (-1, ValueError), (0, ValueError), (0.0, ValueError), (float("nan"), ValueError),
    (float("inf"), ValueError), (-1e-10, ValueError), ("1e-10", TypeError), (None, TypeError),
    (True, TypeError),
])
@pytest.mark.parametrize("method", ["auto", "dense", "sparse"])
def test_tolerance_must_be_positive_and_finite(tol, error, method):
    g = velmor.build(0, 0, 0, 4, 31)
    root = g.largest_component()
    for compute in (g.second_eigenvalue, g.spectral_gap):
        with pytest.raises(error, match="tol"):
            compute(root, method=method, tol=tol)
    assert g.second_eigenvalue(root, method=method, tol=np.float32(1e-6)) < 3


def test_kesten_mckay_is_a_density():
    edge = 2 * math.sqrt(2)
    total, _ = scipy.integrate.quad(velmor.kesten_mckay_density, -edge, edge, limit=200)
    assert total == pytest.approx(1.0, abs=1e-8)
    assert velmor.kesten_mckay_density(0.0) == pytest.approx(3 * math.sqrt(8) / (2 * math.pi * 9))
    assert velmor.kesten_mckay_density(edge + 1e-9) == 0.0
    assert velmor.kesten_mckay_density(np.array([-3.0, 3.0])).tolist() == [0.0, 0.0]


def _png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    assert data[12:16] == b"IHDR" and data[-8:-4] == b"IEND"
    return struct.unpack(">II", data[16:24]), len(data)


def test_plot_spectrum_writes_a_png(tmp_path):
    import matplotlib

    backend = matplotlib.get_backend()
    g = velmor.build(0, 0, 0, 4, 47)
    root = g.largest_component()
    path = tmp_path / "spectrum.png"
    assert velmor.plot_spectrum(g, root, path) == path
    (width, height), size = _png_size(path)
    assert (width, height) == (800, 500)
    assert 10_000 < size < 2_000_000
    image = matplotlib.image.imread(path)
    assert image.shape[:2] == (500, 800)
    assert image[..., :3].std() > 0.05  # something is drawn
    assert matplotlib.get_backend() == backend
