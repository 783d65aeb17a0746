"""qr: reduced Householder QR with a real non-negative diagonal of R, against
NumPy (whose signs differ, so R is compared by magnitude), across panel
boundaries, shapes, kernel paths and thread counts."""

import numpy as np
import pytest

import veldra
from veldra import Tensor

from factor_support import DTYPES, gemm_path, random_matrix, thread_cap
from numpy_bridge import to_numpy, to_tensor

# Panels are 32 columns wide; the shapes straddle one, two and three panels,
# tall and wide, and a square matrix's last one-element column.
SHAPES = [(1, 1), (2, 2), (5, 3), (3, 5), (31, 31), (32, 32), (33, 33), (64, 64), (65, 65),
          (80, 70), (70, 80), (100, 31), (100, 33), (20, 100), (200, 200), (300, 97)]


def check_factors(a, q, r):
    m, n = a.shape
    k = min(m, n)
    assert q.shape == (m, k) and r.shape == (k, n)
    if k == 0:
        return
    scale = max(np.abs(a).max(), 1.0)
    tolerance = 1e-14 * max(m, n)
    assert np.abs(q @ r - a).max() <= tolerance * scale
    assert np.abs(q.conj().T @ q - np.eye(k)).max() <= tolerance
    assert np.all(np.tril(r, -1) == 0)
    diagonal = r.diagonal()
    assert np.all(diagonal.real >= 0)
    assert np.abs(diagonal.imag).max() <= tolerance * scale
    assert np.abs(np.abs(r) - np.abs(np.linalg.qr(a, mode="reduced")[1])).max() <= tolerance * scale


def factor(a):
    q, r = veldra.qr(to_tensor(a))
    return to_numpy(q), to_numpy(r)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("shape", SHAPES)
def test_factors_match_numpy(shape, dtype):
    a = random_matrix(*shape, dtype, seed=shape[0] * 1000 + shape[1])
    q, r = veldra.qr(to_tensor(a))
    assert q.dtype == dtype and r.dtype == dtype
    check_factors(a, to_numpy(q), to_numpy(r))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("path", [0, 1, 2])
def test_every_kernel_path(path, dtype):
    a = random_matrix(120, 90, dtype, seed=7)
    with gemm_path(path):
        check_factors(a, *factor(a))


@pytest.mark.parametrize("dtype", DTYPES)
def test_result_does_not_depend_on_thread_count(dtype):
    t = to_tensor(random_matrix(400, 300, dtype, seed=8))
    with thread_cap(1):
        serial = [f.tolist() for f in veldra.qr(t)]
    assert [f.tolist() for f in veldra.qr(t)] == serial


@pytest.mark.parametrize("dtype", DTYPES)
# (2**40, 0): nothing may walk the rows of a factor without columns.
@pytest.mark.parametrize("shape", [(0, 0), (0, 3), (4, 0), (2**40, 0)])
def test_empty_matrices(shape, dtype):
    q, r = veldra.qr(Tensor([], shape, dtype))
    assert q.shape == (shape[0], 0) and r.shape == (0, shape[1])
    assert q.dtype == dtype and r.dtype == dtype


@pytest.mark.parametrize("value, q, r", [
    (-3.0, -1.0, 3.0),
    (2.5, 1.0, 2.5),
    (0.0, 1.0, 0.0),
    (3 + 4j, 0.6 + 0.8j, 5.0),
])
def test_one_by_one(value, q, r):
    qt, rt = factor(np.array([[value]]))
    assert qt[0, 0] == pytest.approx(q, abs=1e-15)
    assert rt[0, 0] == pytest.approx(r, abs=1e-15)
    assert rt[0, 0].real >= 0


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("zero_column", [0, 5, 40])
def test_exactly_zero_column_gives_zero_diagonal(zero_column, dtype):
    a = random_matrix(60, 50, dtype, seed=9)
    a[:, zero_column] = 0
    q, r = factor(a)
    assert r[zero_column, zero_column] == 0
    m, n = a.shape
    scale = np.abs(a).max()
    assert np.abs(q @ r - a).max() <= 1e-13 * scale
    assert np.abs(q.conj().T @ q - np.eye(n)).max() <= 1e-13
    assert np.all(np.tril(r, -1) == 0) and np.all(r.diagonal().real >= 0)


NON_FINITE = "QR decomposition: the matrix holds an infinite or NaN entry"


@pytest.mark.parametrize("a, message", [
    (np.array([[1.0, 2.0], [3.0, np.inf]]), NON_FINITE),
    (np.array([[np.nan, 2.0, 3.0]]), NON_FINITE),
    (np.array([[1.0], [complex(0, -np.inf)]]), NON_FINITE),
    (np.ones(3), "qr expects a matrix (rank-2 tensor)"),
    (np.ones((2, 2, 2)), "qr expects a matrix (rank-2 tensor)"),
])
def test_refusals(a, message):
    with pytest.raises(veldra.error) as info:
        veldra.qr(to_tensor(a))
    assert str(info.value) == message
