"""cholesky: the lower factor of a Hermitian positive-definite matrix, against
NumPy, across the block widths, kernel paths and thread counts."""

import math

import numpy as np
import pytest

import veldra
from veldra import Tensor

from factor_support import DTYPES, gemm_path, positive_definite, thread_cap
from numpy_bridge import to_numpy, to_tensor

# Around every change of block width (one block up to 39, then 16, 32, 64)
# and the 64-row strips and 64-column update strips.
SIZES = [0, 1, 2, 5, 16, 17, 39, 40, 41, 64, 65, 127, 128, 129, 130, 200, 256, 257, 300]


def check_factor(a, l):
    n = a.shape[0]
    assert l.shape == (n, n)
    assert np.all(np.triu(l, 1) == 0)
    assert np.all(l.diagonal().real > 0)
    assert np.all(l.diagonal().imag == 0)
    if n == 0:
        return
    scale = max(np.abs(a).max(), 1.0)
    assert np.abs(l @ l.conj().T - a).max() <= 1e-13 * scale * n
    assert np.abs(l - np.linalg.cholesky(a)).max() <= 1e-12 * math.sqrt(scale) * n


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("n", SIZES)
def test_factor_matches_numpy(n, dtype):
    a = positive_definite(n, dtype, seed=n)
    l = veldra.cholesky(to_tensor(a))
    assert l.dtype == dtype
    check_factor(a, to_numpy(l))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("path", [0, 1, 2])
def test_every_kernel_path(path, dtype):
    a = positive_definite(150, dtype, seed=3)
    with gemm_path(path):
        check_factor(a, to_numpy(veldra.cholesky(to_tensor(a))))


@pytest.mark.parametrize("dtype", DTYPES)
def test_result_does_not_depend_on_thread_count(dtype):
    t = to_tensor(positive_definite(400, dtype, seed=4))
    with thread_cap(1):
        serial = veldra.cholesky(t).tolist()
    assert veldra.cholesky(t).tolist() == serial


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("n", [3, 40, 130])
def test_only_the_lower_triangle_and_real_diagonal_are_read(n, dtype):
    a = positive_definite(n, dtype, seed=5)
    garbage = np.triu(np.full((n, n), 1e6), 1)
    if dtype == "complex128":
        garbage = garbage * (1 - 2j)
        garbage = garbage + np.diag(np.full(n, 7j))
    expected = veldra.cholesky(to_tensor(a)).tolist()
    assert veldra.cholesky(to_tensor(a + garbage)).tolist() == expected


def test_small_cases():
    assert veldra.cholesky(Tensor([4.0], (1, 1))).tolist() == [[2.0]]
    assert veldra.cholesky(Tensor([9 + 5j], (1, 1), "complex128")).tolist() == [[3 + 0j]]
    for dtype in DTYPES:
        empty = veldra.cholesky(Tensor([], (0, 0), dtype))
        assert empty.shape == (0, 0) and empty.dtype == dtype


NOT_PD = "Cholesky: matrix is not positive-definite"
NON_FINITE = "Cholesky decomposition: the matrix holds an infinite or NaN entry"


def indefinite(n, at, dtype):
    # Positive definite except that the pivot at `at` comes out negative.
    a = positive_definite(n, dtype, seed=6)
    l = np.linalg.cholesky(a)
    a[at, at] -= 2 * abs(l[at, at]) ** 2
    return a


@pytest.mark.parametrize("a, message", [
    (np.array([[0.0]]), NOT_PD),
    (np.array([[-1.0]]), NOT_PD),
    (np.array([[1.0, 2.0], [2.0, 1.0]]), NOT_PD),
    (indefinite(100, 70, "float64"), NOT_PD),
    (indefinite(300, 299, "complex128"), NOT_PD),
    (np.array([[1.0, np.inf], [0.0, 1.0]]), NON_FINITE),
    (np.array([[1.0, 0.0], [np.nan, 1.0]]), NON_FINITE),
    (np.array([[1.0, 0.0], [0.0, complex(1, np.inf)]]), NON_FINITE),
    (np.zeros((2, 3)), "Cholesky decomposition requires a square matrix"),
    (np.full((2, 3), np.nan), "Cholesky decomposition requires a square matrix"),
    (np.ones(4), "cholesky expects a matrix (rank-2 tensor)"),
    (np.ones((1, 1, 1)), "cholesky expects a matrix (rank-2 tensor)"),
])
def test_refusals(a, message):
    with pytest.raises(veldra.error) as info:
        veldra.cholesky(to_tensor(a))
    assert str(info.value) == message
