"""svd by bidiagonal QR, divide and conquer and one-sided Jacobi, and
matrix_rank, against NumPy:
reconstruction, orthogonality and singular values across the reduction's
thresholds, shapes, matrix families, kernel paths and thread counts."""

import numpy as np
import pytest

import veldra
from veldra import Tensor

from factor_support import DTYPES, gemm_path, random_array, random_matrix, rank_deficient, thread_cap
from numpy_bridge import array_of, same_bits, tensor_of

EPS = 2.0 ** -52
METHODS = ["bidiagonal_qr", "jacobi", "divide_and_conquer"]


def factor(a, method):
    return tuple(array_of(f) for f in veldra.svd(tensor_of(a), method))


def check_svd(a, u, s, vh, bound=10.0):
    """Shapes and dtypes, then in units of max(m, n) ε: ‖A − U S Vh‖ / ‖A‖,
    ‖UᴴU − I‖, ‖Vh Vhᴴ − I‖ and the distance of S to NumPy's values (all
    2-norms)."""
    m, n = a.shape
    k = min(m, n)
    assert u.shape == (m, k) and s.shape == (k,) and vh.shape == (k, n)
    assert u.dtype == a.dtype and vh.dtype == a.dtype and s.dtype == np.float64
    if k == 0:
        return
    assert np.all(s >= 0) and np.all(np.diff(s) <= 0)
    unit = max(m, n) * EPS
    norm = np.linalg.norm(a, 2)
    if norm > 0:
        assert np.linalg.norm(a - (u * s) @ vh, 2) / (unit * norm) < bound
    assert np.linalg.norm(u.conj().T @ u - np.eye(k), 2) / unit < bound
    assert np.linalg.norm(vh @ vh.conj().T - np.eye(k), 2) / unit < bound
    assert np.abs(s - np.linalg.svd(a, compute_uv=False)).max() <= bound * unit * norm


# Square orders around the panel width 32, the one-at-a-time/block switch of
# the bases at 64 and the blocked reduction from 128; tall shapes (QR first)
# with m = 4n and m = n + 1, whose n x n factor crosses the same thresholds;
# wide shapes, factored as their adjoint.
SHAPES = [(1, 1), (2, 2), (3, 3), (31, 31), (32, 32), (33, 33), (63, 63), (64, 64), (65, 65),
          (127, 127), (128, 128), (129, 129), (161, 161),
          (4, 1), (32, 8), (132, 33), (256, 64), (512, 128), (32, 31), (128, 127), (129, 128),
          (1, 6), (5, 20), (31, 32), (64, 256), (127, 130)]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("method", METHODS)
def test_random_matrices_match_numpy(method, shape, dtype):
    if method == "jacobi" and max(shape) > 256:
        pytest.skip("one-sided Jacobi is covered to 256 rows")
    a = random_matrix(*shape, dtype, seed=shape[0] * 1000 + shape[1])
    check_svd(a, *factor(a, method))


def glued(n, dtype, seed):
    # Two copies of one matrix coupled by a tiny perturbation: pairs of values
    # closer than the merges can keep apart, and some just apart.
    block = random_matrix(n, n, dtype, seed)
    return np.kron(np.eye(2), block) + 1e-14 * random_matrix(2 * n, 2 * n, dtype, seed + 1)


def graded(m, n, dtype, seed):
    # Columns scaled from 1 down to 1e-12.
    return random_matrix(m, n, dtype, seed) * np.logspace(0, -12, n)


FAMILIES = {
    "rank 3 of 40": lambda dtype: rank_deficient(40, 40, 3, dtype, 1),
    "rank 10, tall": lambda dtype: rank_deficient(150, 140, 10, dtype, 2),
    "rank 5, wide, blocked": lambda dtype: rank_deficient(130, 200, 5, dtype, 3),
    "graded": lambda dtype: graded(60, 50, dtype, 4),
    "graded, blocked": lambda dtype: graded(140, 140, dtype, 5),
    "tiny scale": lambda dtype: random_matrix(30, 20, dtype, 6) * 1e-300,
    "huge scale": lambda dtype: random_matrix(20, 30, dtype, 7) * 1e300,
    "repeated values": lambda dtype: np.kron(np.eye(10), random_matrix(3, 3, dtype, 8)),
    "diagonal with signs": lambda dtype: np.diag(np.arange(-6.0, 6.0) + 0.5).astype(dtype),
    "one non-zero entry": lambda dtype: np.pad(np.array([[2.5]], dtype=dtype), ((3, 4), (1, 2))),
    "zero": lambda dtype: np.zeros((7, 5), dtype),
    "zero, blocked": lambda dtype: np.zeros((130, 130), dtype),
    "zero column": lambda dtype: random_matrix(9, 9, dtype, 9) * (np.arange(9) != 4),
    "single row": lambda dtype: random_matrix(1, 50, dtype, 10),
    "single column": lambda dtype: random_matrix(50, 1, dtype, 11),
    # Clustered values for the merges of divide and conquer: they must still
    # give finite orthonormal vectors.
    "identity plus rank one": lambda dtype: np.eye(90, dtype=dtype) + np.outer(random_matrix(90, 1, dtype, 12),
                                                                             random_matrix(1, 90, dtype, 13)),
    "glued": lambda dtype: glued(40, dtype, 14),
    "repeated across halves": lambda dtype: np.diag(np.tile([3.0, 2.0, 1.0], 30)).astype(dtype),
    # The divide and conquer rescales each part by its largest entry's power of
    # two: 2^1029 for the subnormal part does not exist as a double.
    "one and subnormals": lambda dtype: np.diag([1.0] + [1e-310] * 69).astype(dtype),
}


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("family", FAMILIES)
@pytest.mark.parametrize("method", METHODS)
def test_matrix_families(method, family, dtype):
    a = FAMILIES[family](dtype)
    u, s, vh = factor(a, method)
    check_svd(a, u, s, vh)
    assert np.all(np.isfinite(u)) and np.all(np.isfinite(vh))


@pytest.mark.parametrize("method", METHODS)
def test_zero_matrix_gives_zero_values_and_identity_bases(method):
    u, s, vh = factor(np.zeros((4, 3)), method)
    assert np.all(s == 0)
    assert np.array_equal(np.abs(u), np.eye(4, 3)) and np.array_equal(np.abs(vh), np.eye(3))


def test_jacobi_keeps_equal_norms_in_column_order():
    # 2 I: Q = I, no rotation, all norms equal, so nothing moves.
    u, s, vh = factor(2.0 * np.eye(5), "jacobi")
    assert np.array_equal(s, np.full(5, 2.0))
    assert np.array_equal(u, np.eye(5)) and np.array_equal(vh, np.eye(5))


def test_jacobi_keeps_columns_of_very_different_lengths_apart():
    # The first column's squared norm underflows while its product with the
    # second does not; the rotation that separates them has a parameter
    # whose square overflows.
    a = np.array([[1e-170, 1.0], [0.0, 1.0]])
    u, s, vh = factor(a, "jacobi")
    check_svd(a, u, s, vh)
    assert s[1] == pytest.approx(1e-170 / np.sqrt(2), rel=1e-14)


# One-sided Jacobi on matrices whose pair products carry as much rounding as
# value (equal columns, the noise columns of a rank-one factor, large
# orthogonal matrices) or whose columns' squared norms leave the range of
# doubles (graded columns, columns tiny next to the others).

def orthogonal(n, dtype, seed):
    return np.linalg.qr(random_array((n, n), dtype, seed))[0]


def column_graded(n, dtype, seed, exponents):
    # An orthogonal matrix with column j scaled by 10^exponents[j]: its
    # singular values are those scales, to a few roundings each.
    values = 10.0 ** np.asarray(exponents, dtype=float)
    return orthogonal(n, dtype, seed) * values, np.sort(values)[::-1]


def repeated_column(n, dtype, seed):
    return np.repeat(random_matrix(n, 1, dtype, seed), n, axis=1)


def integer_rank_one(seed):
    rng = np.random.default_rng(seed)
    x = rng.integers(-3, 4, 6) + 1j * rng.integers(-3, 4, 6)
    y = rng.integers(-3, 4, 6) + 1j * rng.integers(-3, 4, 6)
    return np.outer(x, y)


def graded_complex_bidiagonal(n, seed):
    # Diagonal and superdiagonal falling from 1 to 1e-200 with random phases.
    rng = np.random.default_rng(seed)
    scales = np.logspace(0, -200, n)
    d = scales * np.exp(2j * np.pi * rng.random(n))
    e = scales[1:] * np.exp(2j * np.pi * rng.random(n - 1))
    return np.diag(d) + np.diag(e, 1)


def beside_a_basis(n, k, dtype, seed):
    # k orthonormal columns and n - k random ones 1e-310 long, whose squares
    # no scaling brings into range: they are left unrotated and completed.
    return np.hstack([orthogonal(n, dtype, seed)[:, :k], 1e-310 * random_matrix(n, n - k, dtype, seed + 1)])


# Each family: a list of (matrix, its exact singular values or None).
JACOBI_FAMILIES = {
    "ones, orders 2 to 16": lambda: [(np.ones((n, n)), None) for n in range(2, 17)],
    "equal columns": lambda: [(repeated_column(n, dtype, n), None) for n in (5, 13, 20, 64) for dtype in DTYPES],
    "complex rank one": lambda: [(integer_rank_one(seed), None) for seed in (67, 78)],
    "orthogonal, order 513": lambda: [(orthogonal(513, "float64", 0), np.ones(513))],
    "unitary, order 520": lambda: [(orthogonal(520, "complex128", 0), np.ones(520))],
    "one column 1e-170": lambda: [column_graded(4, dtype, 5, [0, 0, -170, 0]) for dtype in DTYPES],
    "columns 1e150 to 1e-150": lambda: [column_graded(8, dtype, 6, np.linspace(150, -150, 8)) for dtype in DTYPES],
    "columns 1 to 1e-300": lambda: [column_graded(12, dtype, 7, np.linspace(0, -300, 12)) for dtype in DTYPES],
    "two columns 1e-170 apart": lambda: [(np.array([[1.0, 0, 0], [0, 1e-170, 1e-170], [0, 0, 1e-171]]), None)],
    "graded complex bidiagonal": lambda: [(graded_complex_bidiagonal(66, 0), None)],
    "tiny columns beside a basis": lambda: [(beside_a_basis(40, 25, dtype, 8), None) for dtype in DTYPES],
}


def skip_unless_path(path):
    in_use = veldra.limit_gemm_path(path)
    veldra.limit_gemm_path(3)
    if in_use != path:
        pytest.skip(f"kernel path {path} does not run on this processor")


@pytest.mark.parametrize("path", [0, 1, 2])
@pytest.mark.parametrize("family", JACOBI_FAMILIES)
def test_jacobi_families_its_pair_test_strains(family, path):
    # Singular values within 10 max(m, n) eps of NumPy's relative to the
    # largest (relative to each exact value where it is known), orthonormal
    # bases, the same bits under one thread and all.
    skip_unless_path(path)
    for a, values in JACOBI_FAMILIES[family]():
        with gemm_path(path):
            with thread_cap(1):
                serial = factor(a, "jacobi")
            other = factor(a, "jacobi")
        assert all(same_bits(x, y) for x, y in zip(serial, other))
        check_svd(a, *serial)
        if values is not None:
            assert np.abs(serial[1] / values - 1).max() < 10 * max(a.shape) * EPS


@pytest.mark.parametrize("dtype", DTYPES)
# Huge extents beside a zero one hold no elements: every copy and transpose
# must return at once instead of stepping through the empty rows.
@pytest.mark.parametrize("shape", [(0, 0), (0, 5), (5, 0), (2**62, 0), (0, 2**62)])
@pytest.mark.parametrize("method", METHODS)
def test_empty_shapes(method, shape, dtype):
    u, s, vh = veldra.svd(Tensor([], shape, dtype), method)
    assert u.shape == (shape[0], 0) and s.shape == (0,) and vh.shape == (0, shape[1])
    assert u.dtype == dtype and s.dtype == "float64" and vh.dtype == dtype


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("value", [-3.0, 0.0, 3 - 4j])
def test_one_by_one(method, value):
    u, s, vh = factor(np.array([[value]]), method)
    assert s[0] == pytest.approx(abs(value), rel=1e-15)
    assert (u * s) @ vh == pytest.approx(np.array([[value]]), abs=1e-15)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("method", METHODS)
def test_results_do_not_depend_on_thread_count_or_path(method, dtype):
    # 150 x 140 takes the QR route and the blocked reduction of the 140 x 140
    # factor; every kernel path gives a valid factorization of its own,
    # identical under every thread cap.
    a = tensor_of(random_matrix(150, 140, dtype, seed=12))
    for path in [0, 1, 2]:
        with gemm_path(path):
            with thread_cap(1):
                serial = [array_of(f) for f in veldra.svd(a, method)]
            for cap in [2, 3, 0]:
                with thread_cap(cap):
                    other = [array_of(f) for f in veldra.svd(a, method)]
                assert all(same_bits(x, y) for x, y in zip(serial, other)), (path, cap)
        check_svd(array_of(a), *serial)


# matrix_rank -----------------------------------------------------------------

@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("m, n, rank", [(40, 40, 0), (40, 40, 1), (40, 40, 17), (40, 40, 40),
                                        (150, 130, 129), (130, 150, 64), (300, 20, 7), (3, 90, 3)])
def test_rank_matches_numpy(m, n, rank, dtype):
    a = rank_deficient(m, n, rank, dtype, seed=m + n + rank) if rank else np.zeros((m, n), dtype)
    assert veldra.matrix_rank(tensor_of(a)) == np.linalg.matrix_rank(a) == rank


@pytest.mark.parametrize("a, rank", [
    (np.eye(6), 6),
    (np.diag([1.0, 2.0 ** -60]), 1),  # below the cutoff 2^-51
    (np.diag([1.0, 2.0 ** -50]), 2),
    (np.diag([1e-300, 1e-310]), 2),  # the cutoff scales with the largest value
    (np.zeros((3, 4)), 0),
    (np.zeros((0, 3)), 0),
    (np.zeros((4, 0)), 0),
    (np.ones((1, 1)) * (2 + 1j), 1),
])
def test_rank_of_known_matrices(a, rank):
    assert veldra.matrix_rank(tensor_of(a)) == rank


def test_rank_agrees_with_svd_values():
    a = graded(70, 90, "float64", 15)
    s = factor(a, "bidiagonal_qr")[1]
    assert veldra.matrix_rank(tensor_of(a)) == np.count_nonzero(s > s.max() * EPS * 90)


# Refusals ------------------------------------------------------------------

def non_finite(context):
    return context + ": the matrix holds an infinite or NaN entry"


@pytest.mark.parametrize("call, message", [
    (lambda: veldra.svd(tensor_of(np.array([[1.0, np.nan]])), "jacobi"), non_finite("SVD")),
    (lambda: veldra.svd(tensor_of(np.array([[1.0], [complex(0, np.inf)]])), "bidiagonal_qr"), non_finite("SVD")),
    (lambda: veldra.matrix_rank(tensor_of(np.array([[np.inf, 1.0]]))), non_finite("singular values")),
])
def test_refusals(call, message):
    with pytest.raises(veldra.error) as info:
        call()
    assert str(info.value) == message
