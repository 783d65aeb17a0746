"""pinv: the four Penrose conditions on full-rank and rank-deficient matrices
of both dtypes, agreement with numpy.linalg.pinv, the shared rank cutoff, the
entry's refusals, thread-count independence and the released lock."""

import numpy as np
import pytest

import veldra
from veldra import Tensor

from factor_support import DTYPES, gemm_path, random_matrix, rank_deficient, releases_interpreter_lock, thread_cap
from numpy_bridge import array_of, same_bits, tensor_of

EPS = 2.0 ** -52


MATRICES = {
    "square": lambda dt: random_matrix(40, 40, dt, 1),
    "tall": lambda dt: random_matrix(90, 30, dt, 2),
    "wide": lambda dt: random_matrix(30, 90, dt, 3),
    "2x3": lambda dt: random_matrix(2, 3, dt, 4),
    "one column": lambda dt: random_matrix(7, 1, dt, 5),
    "rank 4 square": lambda dt: rank_deficient(50, 50, 4, dt, 6),
    "rank 10 tall": lambda dt: rank_deficient(120, 70, 10, dt, 7),
    "rank 10 wide": lambda dt: rank_deficient(70, 120, 10, dt, 8),
    "rank 1 blocked": lambda dt: rank_deficient(140, 130, 1, dt, 9),
    "repeated values": lambda dt: np.kron(np.eye(12), random_matrix(3, 3, dt, 10)),
}


def check_penrose_conditions(a, p):
    m, n = a.shape
    assert p.shape == (n, m) and p.dtype == a.dtype
    norm_a, norm_p = np.linalg.norm(a, 2), np.linalg.norm(p, 2)
    bound = 10 * max(m, n) * EPS * norm_a * norm_p
    # The residuals in the Frobenius norm, which bounds the 2-norm.
    ap, pa = a @ p, p @ a
    assert np.linalg.norm(a @ p @ a - a) / norm_a <= bound
    assert np.linalg.norm(p @ a @ p - p) / norm_p <= bound
    assert np.linalg.norm(ap - ap.conj().T) <= bound
    assert np.linalg.norm(pa - pa.conj().T) <= bound
    assert np.linalg.norm(p - np.linalg.pinv(a)) <= bound * norm_p


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("family", MATRICES)
def test_penrose_conditions(family, dtype):
    a = MATRICES[family](dtype)
    check_penrose_conditions(a, array_of(veldra.pinv(tensor_of(a))))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("path", [0, 1, 2])
def test_every_kernel_path(path, dtype):
    a = MATRICES["rank 10 tall"](dtype)
    with gemm_path(path):
        check_penrose_conditions(a, array_of(veldra.pinv(tensor_of(a))))


@pytest.mark.parametrize("dtype", DTYPES)
def test_invertible_matrix_gives_its_inverse(dtype):
    a = random_matrix(30, 30, dtype, 11) + 5 * np.eye(30)
    assert np.abs(array_of(veldra.pinv(tensor_of(a))) - np.linalg.inv(a)).max() < 1e-14


@pytest.mark.parametrize("dtype", DTYPES)
def test_values_at_the_cutoff_are_dropped(dtype):
    # The cutoff is (1 * 2^-52) * 2 = 2^-51: 2^-60 lies below it.
    a = np.diag([1.0, 2.0 ** -60]).astype(dtype)
    assert same_bits(array_of(veldra.pinv(tensor_of(a))), np.diag([1.0, 0.0]).astype(dtype))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("shape", [(5, 3), (3, 5), (0, 4), (4, 0), (0, 0)])
def test_zero_and_empty_matrices_give_zero(shape, dtype):
    p = array_of(veldra.pinv(tensor_of(np.zeros(shape, dtype))))
    assert p.shape == shape[::-1] and p.dtype == dtype and not np.any(p)


@pytest.mark.parametrize("a, message", [
    (Tensor([1.0, 2.0, 3.0], (3,)), "pinv expects a matrix (rank-2 tensor)"),
    (Tensor([1.0, np.nan, 0.0, 1.0], (2, 2)), "pinv: the matrix holds an infinite or NaN entry"),
    (Tensor([1.0, complex(0, np.inf)], (1, 2), "complex128"), "pinv: the matrix holds an infinite or NaN entry"),
])
def test_refusals(a, message):
    with pytest.raises(veldra.error) as raised:
        veldra.pinv(a)
    assert str(raised.value) == message


@pytest.mark.parametrize("dtype", DTYPES)
def test_results_do_not_depend_on_thread_count(dtype):
    t = tensor_of(rank_deficient(300, 260, 200, dtype, 12))
    with thread_cap(1):
        serial = array_of(veldra.pinv(t))
    for cap in [2, 3, 0]:
        with thread_cap(cap):
            assert same_bits(array_of(veldra.pinv(t)), serial), cap


@pytest.mark.parametrize("shape, releases", [((4095, 1), False), ((4096, 1), True), ((1, 4096), True)])
def test_lock_released_above_4095_elements(shape, releases):
    t = tensor_of(random_matrix(*shape, "float64", 13))
    assert releases_interpreter_lock(lambda: veldra.pinv(t)) == releases
