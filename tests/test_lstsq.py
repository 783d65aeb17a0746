"""lstsq against numpy.linalg.lstsq: solutions, residuals (filled exactly for
a tall matrix of full column rank), rank and singular values, on systems that
take the QR route (clearly full rank) and the SVD route (ill-conditioned,
rank-deficient, zero), for rank-1 and rank-2 right-hand sides, with the
entry's refusals, thread-count independence and the released lock."""

import threading

import numpy as np
import pytest

import veldra
from veldra import Tensor

from factor_support import DTYPES, gemm_path, random_matrix, rank_deficient, releases_interpreter_lock, thread_cap
from numpy_bridge import array_of, same_bits, tensor_of

EPS = 2.0 ** -52


def with_values(m, n, values, dtype, seed):
    """U diag(values) V^H with random orthonormal U (m x k) and V (n x k)."""
    k = len(values)
    u = np.linalg.qr(random_matrix(m, k, dtype, seed))[0]
    v = np.linalg.qr(random_matrix(n, k, dtype, seed + 1))[0]
    return (u * np.asarray(values)) @ v.conj().T


# (matrix, condition number bound for the error of x): the QR route takes the
# clearly full-rank ones; ill-conditioned, rank-deficient and zero matrices
# fall to the SVD route.
SYSTEMS = {
    "tall 100x3": lambda dt: (random_matrix(100, 3, dt, 1), 10.0),
    "tall 300x40": lambda dt: (random_matrix(300, 40, dt, 2), 10.0),
    "tall m = n + 1": lambda dt: (random_matrix(81, 80, dt, 3), 1e3),
    "square 50": lambda dt: (random_matrix(50, 50, dt, 4), 1e3),
    "wide 2x5": lambda dt: (random_matrix(2, 5, dt, 5), 10.0),
    "wide 40x120": lambda dt: (random_matrix(40, 120, dt, 6), 10.0),
    "ill-conditioned tall": lambda dt: (with_values(120, 30, np.logspace(0, -11, 30), dt, 7), 1e11),
    "ill-conditioned wide": lambda dt: (with_values(30, 90, np.logspace(0, -11, 30), dt, 8), 1e11),
    "rank 5 tall": lambda dt: (rank_deficient(90, 20, 5, dt, 9), 10.0),
    "rank 5 wide": lambda dt: (rank_deficient(20, 90, 5, dt, 10), 10.0),
    "rank 2 square, equal rows": lambda dt: (np.array([[1.0, 2.0, 3.0], [1.0, 2.0, 3.0], [4.0, 0.0, 1.0]], dt), 10.0),
    "zero": lambda dt: (np.zeros((7, 4), dt), 1.0),
    "tall 700x150": lambda dt: (random_matrix(700, 150, dt, 11), 10.0),
    # Orders from 128 on take the blocked bidiagonal reduction (float64).
    "rank 60 tall 300x200": lambda dt: (rank_deficient(300, 200, 60, dt, 12), 10.0),
    "rank 50 wide 150x330": lambda dt: (rank_deficient(150, 330, 50, dt, 13), 10.0),
    "rank 100 square 160": lambda dt: (rank_deficient(160, 160, 100, dt, 14), 10.0),
}


def check_against_numpy(a, b, kappa):
    x, residuals, rank, s = veldra.lstsq(tensor_of(a), tensor_of(b))
    x, residuals, s = array_of(x), array_of(residuals), array_of(s)
    xn, rn, rank_n, sn = np.linalg.lstsq(a, b, rcond=None)
    m, n = a.shape
    assert x.shape == xn.shape and x.dtype == a.dtype
    assert rank == rank_n and isinstance(rank, int)
    assert s.dtype == np.float64 and s.shape == (min(m, n),)
    norm = max(np.abs(sn).max(initial=0.0), 1.0)
    assert np.abs(s - sn).max(initial=0.0) <= 10 * max(m, n) * EPS * norm
    scale = max(np.linalg.norm(xn), np.linalg.norm(b) / norm, 1e-300)
    assert np.linalg.norm(x - xn) <= 100 * max(m, n) * EPS * kappa * scale
    # Residuals exactly when rank = n < m, as NumPy fills them.
    assert residuals.dtype == np.float64 and residuals.shape == rn.shape
    if residuals.size:
        assert rank == n < m
        # a x is formed from an x as accurate as a's conditioning allows.
        assert np.allclose(residuals, rn, rtol=max(1e-10, 10 * max(m, n) * EPS * kappa))
    else:
        assert not rank == n < m


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("system", SYSTEMS)
def test_solution_residuals_rank_and_values_match_numpy(system, dtype):
    a, kappa = SYSTEMS[system](dtype)
    m = a.shape[0]
    check_against_numpy(a, random_matrix(m, 3, dtype, 20), kappa)
    check_against_numpy(a, random_matrix(m, 1, dtype, 21)[:, 0], kappa)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("system", ["rank 5 tall", "rank 50 wide 150x330", "rank 100 square 160"])
def test_many_right_hand_sides_on_the_svd_route(system, dtype):
    a, kappa = SYSTEMS[system](dtype)
    check_against_numpy(a, random_matrix(a.shape[0], 70, dtype, 23), kappa)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("path", [0, 1, 2])
def test_every_kernel_path_solves(path, dtype):
    with gemm_path(path):
        for system in ["tall 700x150", "rank 5 wide", "ill-conditioned tall"]:
            a, kappa = SYSTEMS[system](dtype)
            check_against_numpy(a, random_matrix(a.shape[0], 2, dtype, 22), kappa)


@pytest.mark.parametrize("dtype", DTYPES)
def test_rank_one_b_gives_rank_one_x(dtype):
    a, b = random_matrix(10, 4, dtype, 1), random_matrix(10, 1, dtype, 2)[:, 0]
    x, residuals, rank, s = veldra.lstsq(tensor_of(a), tensor_of(b))
    assert x.shape == (4,) and residuals.shape == (1,) and rank == 4 and s.shape == (4,)
    x, residuals, _, _ = veldra.lstsq(tensor_of(a), tensor_of(b[:, None]))
    assert x.shape == (4, 1) and residuals.shape == (1,)


@pytest.mark.parametrize("dtype", DTYPES)
def test_wide_minimum_norm_solution_solves_the_system(dtype):
    a, b = random_matrix(2, 5, dtype, 3), random_matrix(2, 2, dtype, 4)
    x, residuals, rank, _ = veldra.lstsq(tensor_of(a), tensor_of(b))
    x = array_of(x)
    assert rank == 2 and residuals.shape == (0,)
    assert np.abs(a @ x - b).max() < 1e-14
    assert np.abs(x - np.linalg.pinv(a) @ b).max() < 1e-14


@pytest.mark.parametrize("dtype", DTYPES)
def test_zero_matrix_gives_zero_solution(dtype):
    x, residuals, rank, s = veldra.lstsq(tensor_of(np.zeros((6, 3), dtype)), tensor_of(random_matrix(6, 2, dtype, 5)))
    assert np.all(array_of(x) == 0) and rank == 0 and residuals.shape == (0,)
    assert np.all(array_of(s) == 0)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("a", [random_matrix(40, 6, "float64", 6), rank_deficient(40, 6, 3, "float64", 7)],
                         ids=["full rank", "rank-deficient"])
def test_power_of_two_scaling_is_exact(a, dtype):
    a = a.astype(dtype)
    b = random_matrix(40, 2, dtype, 8)
    x, _, rank, s = veldra.lstsq(tensor_of(a), tensor_of(b))
    xs, _, rank_s, ss = veldra.lstsq(tensor_of(a * 2.0 ** 600), tensor_of(b))
    assert rank == rank_s
    assert same_bits(array_of(xs), array_of(x) * 2.0 ** -600)
    assert same_bits(array_of(ss), array_of(s) * 2.0 ** 600)


def test_nan_in_b_stays_in_its_column():
    a, b = random_matrix(30, 5, "float64", 9), random_matrix(30, 3, "float64", 10)
    b[4, 1] = np.nan
    x, residuals, _, _ = veldra.lstsq(tensor_of(a), tensor_of(b))
    x, residuals = array_of(x), array_of(residuals)
    assert np.all(np.isnan(x[:, 1])) and np.isnan(residuals[1])
    assert np.all(np.isfinite(x[:, [0, 2]])) and np.all(np.isfinite(residuals[[0, 2]]))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("shape", [(5, 3), (3, 5)])
def test_b_without_columns(shape, dtype):
    x, residuals, rank, s = veldra.lstsq(tensor_of(random_matrix(*shape, dtype, 11)), Tensor([], (shape[0], 0), dtype))
    assert x.shape == (shape[1], 0) and residuals.shape == (0,) and rank == min(shape)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("shape", [(0, 0), (0, 3), (4, 0)])
def test_empty_matrices(shape, dtype):
    x, residuals, rank, s = veldra.lstsq(Tensor([], shape, dtype), tensor_of(np.ones((shape[0], 2), dtype)))
    assert x.shape == (shape[1], 2) and rank == 0 and s.shape == (0,)
    assert residuals.shape == np.linalg.lstsq(np.zeros(shape), np.zeros((shape[0], 2)), rcond=None)[1].shape


@pytest.mark.parametrize("a, b, message", [
    (Tensor([1.0] * 9, (3, 3)), Tensor([1.0] * 4, (4,)), "lstsq: right-hand side size differs from the matrix"),
    (Tensor([1.0] * 9, (3, 3)), Tensor([1j] * 3, (3,), "complex128"), "lstsq operands must share one dtype"),
    (Tensor([1.0] * 8, (2, 2, 2)), Tensor([1j] * 2, (2,), "complex128"), "lstsq(a, b) needs a rank-2 a and a rank-1 or rank-2 b"),
    (Tensor([1.0] * 4, (2, 2)), Tensor([1.0], ()), "lstsq(a, b) needs a rank-2 a and a rank-1 or rank-2 b"),
    (Tensor([1.0, np.inf, 0.0, 1.0], (2, 2)), Tensor([1.0] * 2, (2,)),
     "lstsq: the matrix holds an infinite or NaN entry"),
    (Tensor([1.0, 0.0, 0.0, np.nan], (2, 2)), Tensor([1.0] * 3, (3,)),
     "lstsq: right-hand side size differs from the matrix"),
])
def test_refusals(a, b, message):
    with pytest.raises(veldra.error, match=f"^{message}$".replace("(", r"\(").replace(")", r"\)")):
        veldra.lstsq(a, b)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("a", [random_matrix(400, 120, "float64", 12), rank_deficient(400, 120, 60, "float64", 13),
                               rank_deficient(400, 200, 90, "float64", 13)],
                         ids=["QR route", "SVD route", "SVD route, blocked reduction"])
def test_results_do_not_depend_on_thread_count(a, dtype):
    ta, tb = tensor_of(a.astype(dtype)), tensor_of(random_matrix(400, 5, dtype, 14))

    def solve():
        return [array_of(r) if isinstance(r, Tensor) else r for r in veldra.lstsq(ta, tb)]

    with thread_cap(1):
        serial = solve()
    for cap in [2, 3, 0]:
        with thread_cap(cap):
            result = solve()
        assert all(same_bits(r, s) if isinstance(r, np.ndarray) else r == s for r, s in zip(result, serial))


def test_two_threads_solve_at_once():
    # Both calls run with the lock released, each with its own scratch.
    tasks = [rank_deficient(300, 100, 50, "float64", 15), random_matrix(300, 100, "complex128", 16)]
    tensors = [(tensor_of(a), tensor_of(random_matrix(300, 2, a.dtype, 17))) for a in tasks]
    expected = [array_of(veldra.lstsq(ta, tb)[0]) for ta, tb in tensors]
    results = [None, None]

    def run(i):
        for _ in range(3):
            results[i] = array_of(veldra.lstsq(*tensors[i])[0])

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(same_bits(r, e) for r, e in zip(results, expected))


@pytest.mark.parametrize("a_shape, b_shape, releases", [
    ((4095, 1), (4095, 1), False), ((4096, 1), (4096, 1), True), ((4095, 1), (4095, 64), False),
    ((1, 4096), (1, 1), True),
])
def test_lock_released_by_the_size_of_a_alone(a_shape, b_shape, releases):
    ta, tb = tensor_of(random_matrix(*a_shape, "float64", 18)), tensor_of(random_matrix(*b_shape, "float64", 19))
    assert releases_interpreter_lock(lambda: veldra.lstsq(ta, tb)) == releases
