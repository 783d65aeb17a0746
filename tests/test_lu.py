"""solve, inverse, determinant and slogdet against NumPy."""

import math
import threading
from fractions import Fraction

import numpy as np
import pytest

import veldra
from veldra import Tensor, _veldra
from conftest import SANITIZED

from factor_support import random_array, random_matrix, releases_interpreter_lock

EPS = np.finfo(np.float64).eps
DTYPES = ["float64", "complex128"]
# Panel widths change at 257, the recursive panel split needs 64 rows, the
# look-ahead covers every step up to 1152 columns. Against the sanitized
# module (several times slower) the largest size is 300.
LARGE = 300 if SANITIZED else 1100
SIZES = [1, 2, 16, 17, 32, 33, 256, 257, LARGE]


def tensor_of(array):
    return veldra.asarray(np.ascontiguousarray(array))


def array_of(t):
    return np.array(t)


def backward_error(a, x, b):
    """‖A·x − b‖ / (‖A‖·‖x‖·n·ε) in max norms, the quantity backward-stable solves bound."""
    n = a.shape[0]
    r = a @ x - b
    return np.abs(r).max() / (np.abs(a).sum(axis=1).max() * max(np.abs(x).max(), 1e-300) * n * EPS)


def error_of(call):
    with pytest.raises(Exception) as info:
        call()
    return type(info.value), str(info.value)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("n", SIZES)
def test_solve_residual_is_small(n, dtype):
    a = random_array((n, n), dtype, n)
    ta = tensor_of(a)
    # Rank-1 b, a single column, the unblocked/blocked boundary at 16/17 columns,
    # column groups from 128 columns on.
    for nrhs in [None, 1, 16, 17, 130]:
        b = random_array((n,) if nrhs is None else (n, nrhs), dtype, n + 7)
        x = veldra.solve(ta, tensor_of(b))
        assert x.shape == b.shape and x.dtype == dtype
        assert backward_error(a, array_of(x), b) < 4, (n, nrhs)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("n", SIZES)
def test_inverse_and_determinants_match_numpy(n, dtype):
    a = random_array((n, n), dtype, 3 * n)
    ta = tensor_of(a)
    condition = np.linalg.cond(a, 1)
    x = array_of(veldra.inverse(ta))
    expected = np.linalg.inv(a)
    assert np.abs(x - expected).max() <= 8 * n * EPS * condition * np.abs(expected).max()
    assert np.abs(a @ x - np.eye(n)).max() <= 8 * n * EPS * np.abs(a).sum(axis=1).max() * np.abs(x).max()

    sign, logdet = veldra.slogdet(ta)
    expected_sign, expected_logdet = np.linalg.slogdet(a)
    assert abs(sign - expected_sign) <= 1e3 * n * EPS * condition
    assert abs(logdet - expected_logdet) <= 8 * n * EPS * condition
    assert type(sign) is (complex if dtype == "complex128" else float)
    det = veldra.determinant(ta)
    expected_det = np.linalg.det(a)
    assert type(det) is (complex if dtype == "complex128" else float)
    if np.isfinite(expected_det):
        assert abs(det - expected_det) <= 8 * n * EPS * condition * abs(expected_det)
    else:  # beyond the float range at n = 1100: both overflow the same way
        assert not np.isfinite(det)


@pytest.mark.parametrize("dtype", DTYPES)
def test_small_exact_cases(dtype):
    t = lambda values, shape: Tensor(values, shape, dtype)
    number = complex if dtype == "complex128" else float
    a = t([0, 1, 2, 3], (2, 2))
    assert veldra.determinant(a) == number(-2.0)
    assert veldra.slogdet(a) == (number(-1.0), 0.6931471805599453)
    assert veldra.inverse(a).tolist() == [[number(-1.5), number(0.5)], [number(1), number(0)]]
    assert veldra.solve(t([4], (1, 1)), t([2], (1,))).tolist() == [number(0.5)]
    # A permutation matrix inverts to its transpose exactly.
    p = np.eye(5)[[3, 0, 4, 1, 2]]
    assert np.array_equal(array_of(veldra.inverse(t(p.ravel().tolist(), (5, 5)))), p.T)
    empty = t([], (0, 0))
    assert veldra.determinant(empty) == number(1.0)
    assert veldra.slogdet(empty) == (number(1.0), 0.0)
    assert veldra.inverse(empty).shape == (0, 0)
    assert veldra.solve(empty, t([], (0,))).shape == (0,)
    assert veldra.solve(empty, t([], (0, 3))).shape == (0, 3)
    assert veldra.solve(a, t([], (2, 0))).shape == (2, 0)


@pytest.mark.parametrize("dtype", DTYPES)
def test_singular_matrices(dtype):
    singular = Tensor([1, 2, 2, 4], (2, 2), dtype)
    det = veldra.determinant(singular)
    assert det == 0 and math.copysign(1.0, det.real) == -1.0  # the interchange's −1 times an exact zero
    assert veldra.slogdet(singular) == ((0j if dtype == "complex128" else 0.0), -math.inf)
    assert error_of(lambda: veldra.solve(singular, Tensor([1, 2], (2,), dtype))) == \
        (veldra.error, "solve: matrix is singular")
    assert error_of(lambda: veldra.solve(singular, Tensor([1, 2], (2, 1), dtype))) == \
        (veldra.error, "solve: matrix is singular")
    assert error_of(lambda: veldra.inverse(singular)) == (veldra.error, "inverse: matrix is singular")
    # A zero column in the middle of a large matrix, past the first panel.
    a = random_array((300, 300), dtype, 1)
    a[:, 200] = 0
    assert veldra.determinant(tensor_of(a)) == 0
    assert veldra.slogdet(tensor_of(a))[1] == -math.inf
    assert error_of(lambda: veldra.inverse(tensor_of(a))) == (veldra.error, "inverse: matrix is singular")


def exact_product(values):
    """The exact product of Python numbers, as a pair of Fractions (real, imaginary)."""
    re, im = Fraction(1), Fraction(0)
    for v in values:
        v = complex(v)
        vr, vi = Fraction(v.real), Fraction(v.imag)
        re, im = re * vr - im * vi, re * vi + im * vr
    return re, im


def permutation_sign(rows):
    inversions = sum(1 for i in range(len(rows)) for j in range(i + 1, len(rows)) if rows[i] > rows[j])
    return -1 if inversions % 2 else 1


def assert_close_to_exact(det, values, sign):
    """det within 4·n·ε of the exact signed product, plus the half unit of the
    last place that a subnormal result rounds to (per part)."""
    assert math.isfinite(det.real) and math.isfinite(complex(det).imag), det
    re, im = exact_product(values)
    re, im = sign * re, sign * im
    error = abs(Fraction(det.real) - re) + abs(Fraction(complex(det).imag) - im)
    bound = 4 * len(values) * Fraction(EPS) * (abs(re) + abs(im)) + Fraction(2.0 ** -1074)
    assert error <= bound, (det, float(re), float(im))


# (values, rows): the matrix holds values[k] at row rows[k] of column k, so
# partial pivoting takes the values as pivots in this order and the
# determinant is exactly the permutation's sign times their product. Every
# running product leaves the normal range before it ends inside it again.
REPRESENTABLE_DETERMINANTS = {
    "float64": [
        ([1e200, 1e200, 1e-200, 1e-200], [0, 1, 2, 3]),
        ([1e-200, 1e-200, 1e200, 1e200], [0, 1, 2, 3]),
        ([2.0 ** 600, 2.0 ** 600, 2.0 ** -700, -(2.0 ** -400)], [2, 0, 3, 1]),
        ([3e-170, 7e-160, 5e-170, 1.5e300, 2.5e190], [4, 3, 2, 1, 0]),
        # Subnormal result: the running product passes far below it first.
        ([1e-300, 1e-20, 1e5, 1e4], [1, 0, 2, 3]),
        ([-3e-310, 1e-10, 7e-3, 1.25e14, 9e6], [0, 2, 1, 4, 3]),
    ],
    "complex128": [
        ([1e200 + 1e200j, 1e200j, 1e-200, 1e-200], [0, 1, 2, 3]),
        ([1e-200, 2e-200 - 1e-200j, 1e200j, 1e200], [3, 2, 1, 0]),
        ([3e-170j, 7e-160 + 1e-161j, 5e-170, 1.5e300 - 2e299j, 2.5e190j], [1, 0, 4, 2, 3]),
        ([1e-300j, 1e-20, 1e5 + 1e5j, 1e4], [0, 1, 2, 3]),
    ],
}


@pytest.mark.parametrize("dtype", DTYPES)
def test_representable_determinant_does_not_overflow_or_underflow(dtype):
    for values, rows in REPRESENTABLE_DETERMINANTS[dtype]:
        n = len(values)
        a = np.zeros((n, n), dtype)
        a[rows, range(n)] = values
        det = veldra.determinant(tensor_of(a))
        assert type(det) is (complex if dtype == "complex128" else float)
        assert_close_to_exact(det, values, permutation_sign(rows))


# (diagonal, the signs of the real and imaginary parts): a determinant beyond
# the range overflows to infinities or underflows to zeros of those signs
# (an imaginary part 0 that stays an exact zero has no sign to check).
DETERMINANTS_BEYOND_THE_RANGE = [
    ([1e300, -1e300, 1e-300, 1e300], (-math.inf, None)),
    ([1e-300, -1e-300, 1e300, 1e-300], (-0.0, None)),
    ([1e300 * (-0.6 + 0.8j), 1e300, 1e-300, 1e300], (-math.inf, math.inf)),
    ([1e-300 * (0.6 - 0.8j), 1e-300, 1e300, 1e-300], (0.0, -0.0)),
]


@pytest.mark.parametrize("dtype", DTYPES)
def test_determinant_beyond_the_range_overflows_or_underflows(dtype):
    for values, parts in DETERMINANTS_BEYOND_THE_RANGE:
        if dtype == "float64" and any(isinstance(v, complex) for v in values):
            continue
        det = complex(veldra.determinant(tensor_of(np.diag(np.array(values, dtype)))))
        for got, expected in zip((det.real, det.imag), parts):
            if expected is not None:
                assert got == expected and math.copysign(1, got) == math.copysign(1, expected), (values, det)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("n", [127, 200, 257])
def test_determinant_of_graded_matrix_matches_slogdet(n, dtype):
    # Rows graded from 1e300 down to 1e-300: the pivots' running product
    # overflows long before it comes back to the representable determinant.
    a = random_matrix(n, n, dtype, n) * (10.0 ** np.linspace(300, -300, n))[:, None]
    ta = tensor_of(a)
    sign, logdet = veldra.slogdet(ta)
    assert abs(logdet) < 700
    expected = sign * math.exp(logdet)
    # exp amplifies the absolute rounding of the log-sum, about n·ε·|log u| per pivot.
    assert abs(veldra.determinant(ta) - expected) <= 1e-9 * abs(expected)


@pytest.mark.parametrize("dtype", DTYPES)
def test_argument_errors_in_order(dtype):
    t = lambda values, shape, d=dtype: Tensor(values, shape, d)
    other = "float64" if dtype == "complex128" else "complex128"
    a = t([1, 2, 3, 4], (2, 2))
    nan_square = t([1, math.nan, 3, 4], (2, 2))
    ranks = "solve(a, b) needs a rank-2 a and a rank-1 or rank-2 b"
    cases = [
        (lambda: veldra.solve(t([1, 2], (2,)), a), ranks),
        (lambda: veldra.solve(a, t([1] * 8, (2, 2, 2))), ranks),
        (lambda: veldra.solve(a, t([1] * 8, (2, 2, 2), other)), ranks),
        (lambda: veldra.solve(a, t([1, 2], (2,), other)), "solve operands must share one dtype"),
        (lambda: veldra.solve(t([math.nan] * 6, (2, 3)), t([1, 2], (2,))), "LU decomposition requires a square matrix"),
        (lambda: veldra.solve(nan_square, t([1], (1,))),
         "LU decomposition: the matrix holds an infinite or NaN entry"),
        (lambda: veldra.solve(a, t([1, 2, 3], (3,))), "solve: right-hand side size differs from the matrix"),
        (lambda: veldra.solve(a, t([1, 2, 3], (3, 1))), "solve: right-hand side row count differs from the matrix"),
        # The size is tested before the singularity.
        (lambda: veldra.solve(t([0] * 9, (3, 3)), t([1, 2], (2,))), "solve: right-hand side size differs from the matrix"),
        (lambda: veldra.inverse(t([1] * 8, (2, 2, 2))), "inverse expects a matrix (rank-2 tensor)"),
        (lambda: veldra.inverse(t([1] * 6, (2, 3))), "LU decomposition requires a square matrix"),
        (lambda: veldra.inverse(t([1, 2, 3, math.inf], (2, 2))),
         "LU decomposition: the matrix holds an infinite or NaN entry"),
        (lambda: veldra.determinant(t([1, 2], (2,))), "determinant expects a matrix (rank-2 tensor)"),
        (lambda: veldra.determinant(t([1] * 6, (3, 2))), "LU decomposition requires a square matrix"),
        (lambda: veldra.determinant(nan_square), "LU decomposition: the matrix holds an infinite or NaN entry"),
        (lambda: veldra.slogdet(t([1], ())), "slogdet expects a matrix (rank-2 tensor)"),
        (lambda: veldra.slogdet(nan_square), "LU decomposition: the matrix holds an infinite or NaN entry"),
        (lambda: veldra.determinant([[1.0]]), "expected a veldra.Tensor"),
        (lambda: veldra.slogdet(Tensor.__new__(Tensor)), "uninitialized veldra.Tensor"),
    ]
    for call, message in cases:
        assert error_of(call) == (veldra.error, message)
    if dtype == "complex128":
        assert error_of(lambda: veldra.inverse(t([1, complex(0, math.nan), 3, 4], (2, 2))))[1] == \
            "LU decomposition: the matrix holds an infinite or NaN entry"
    assert error_of(lambda: veldra.inverse(a, a)) == (TypeError, "expected 1 argument(s), got 2")
    assert error_of(lambda: veldra.inverse(1.0)) == (TypeError, "expected a veldra.Tensor")
    assert error_of(lambda: veldra.determinant(a, a))[0] is TypeError
    assert error_of(lambda: veldra.slogdet())[0] is TypeError


@pytest.mark.parametrize("dtype", DTYPES)
def test_non_finite_right_hand_side_flows_through(dtype):
    a = Tensor([2, 0, 0, 4], (2, 2), dtype)
    x = array_of(veldra.solve(Tensor([2], (1, 1), dtype), Tensor([math.inf], (1,), dtype)))
    assert np.isinf(x[0].real)
    x = array_of(veldra.solve(a, Tensor([1, math.nan], (2, 1), dtype)))
    assert np.isnan(x).all()  # the NaN reaches row 0 through the back substitution


def solve_all(ta, tb, tn):
    # Raw bytes and repr tell every double apart (signed zeros too) and equate NaN with NaN.
    return ([array_of(t).tobytes() for t in (veldra.solve(ta, tb), veldra.solve(ta, tn), veldra.inverse(ta))],
            repr((veldra.slogdet(ta), veldra.determinant(ta))))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("n", sorted({300, LARGE}))
def test_results_do_not_depend_on_the_thread_cap(n, dtype):
    ta = tensor_of(random_array((n, n), dtype, 5))
    tb = tensor_of(random_array((n, 5), dtype, 6))
    tn = tensor_of(random_array((n, 200), dtype, 7))
    results = []
    try:
        for cap in [1, 2, 3, 0]:
            _veldra._set_num_threads(cap)
            results.append(solve_all(ta, tb, tn))
    finally:
        _veldra._set_num_threads(0)
    assert all(r == results[0] for r in results[1:])


@pytest.mark.parametrize("dtype", DTYPES)
def test_concurrent_calls_agree(dtype):
    n = 700
    ta = tensor_of(random_array((n, n), dtype, 8))
    tb = tensor_of(random_array((n, 3), dtype, 9))
    tn = tensor_of(random_array((n, n), dtype, 10))
    expected = solve_all(ta, tb, tn)
    results = [None] * 4

    def work(i):
        results[i] = solve_all(ta, tb, tn)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(r == expected for r in results)


@pytest.mark.parametrize("n, releases", [(63, False), (64, True)])
def test_operands_above_4095_elements_release_the_interpreter_lock(n, releases):
    ta = tensor_of(random_array((n, n), "float64", 11))
    assert releases_interpreter_lock(lambda: veldra.inverse(ta)) == releases


@pytest.mark.parametrize("dtype", DTYPES)
def test_every_kernel_path_solves(dtype):
    n = 150
    a = random_array((n, n), dtype, 12)
    b = random_array((n, 20), dtype, 13)
    ta, tb = tensor_of(a), tensor_of(b)
    try:
        for code in [0, 1, 2]:
            _veldra._limit_gemm_path(code)
            assert backward_error(a, array_of(veldra.solve(ta, tb)), b) < 4
            assert backward_error(a, array_of(veldra.solve(ta, tensor_of(b[:, 0]))), b[:, 0]) < 4
            x = array_of(veldra.inverse(ta))
            assert np.abs(a @ x - np.eye(n)).max() < 1e-10
    finally:
        _veldra._limit_gemm_path(3)
