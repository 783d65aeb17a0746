"""eigh(a, "jacobi"): cyclic Jacobi on real symmetric matrices against NumPy,
and the high relative accuracy of the small eigenvalues of graded matrices,
checked by exact rational inertia counts."""

from fractions import Fraction

import numpy as np
import pytest

from eigen_support import check_eigenpairs, hermitian
from eigen_support import decompose as decompose_by
from numpy_bridge import same_bits

from factor_support import random_matrix

# The sweeps stop once the off-diagonal norm is at most 1e-12 of the scaled
# matrix's Frobenius norm: the residual may carry that much, the
# orthogonality may not.
CONVERGED_TO = 1e-12


def symmetric(n, seed):
    return hermitian(n, "float64", seed)


def decompose(a):
    return decompose_by(a, "jacobi")


def check_jacobi_eigenpairs(a, values, vectors):
    check_eigenpairs(a, values, vectors, converged_to=CONVERGED_TO)


@pytest.mark.parametrize("n", [0, 1, 2, 3, 16, 64, 200])
def test_random_matrices_match_numpy(n):
    a = symmetric(n, seed=n)
    check_jacobi_eigenpairs(a, *decompose(a))


def test_one_by_one():
    values, vectors = decompose(np.array([[-2.5]]))
    assert values.tolist() == [-2.5] and vectors.tolist() == [[1.0]]


def repeated_spectrum(n, seed):
    q, _ = np.linalg.qr(random_matrix(n, n, "float64", seed))
    return (q * np.repeat([1.0, -2.0, 0.5], [n // 2, n // 4, n - n // 2 - n // 4])) @ q.T


STRUCTURED = {
    "repeated eigenvalues": lambda: repeated_spectrum(40, 1),
    "identity plus rank one": lambda: np.eye(30) + np.outer(np.arange(30.0), np.arange(30.0)) / 900,
    "zero": lambda: np.zeros((6, 6)),
    "tiny": lambda: symmetric(20, 2) * 1e-300,
    "huge": lambda: symmetric(20, 3) * 2.0**1000,
}


@pytest.mark.parametrize("kind", sorted(STRUCTURED))
def test_structured_spectra(kind):
    a = STRUCTURED[kind]()
    values, vectors = decompose(a)
    assert np.all(np.isfinite(values)) and np.all(np.isfinite(vectors))
    scale = max(np.abs(a).max(), np.finfo(float).tiny)
    check_jacobi_eigenpairs(a / scale, values / scale, vectors)


def test_diagonal_needs_no_rotation():
    diagonal = [3.0, -1.0, 0.0, 2.5, -1.0]
    values, vectors = decompose(np.diag(diagonal))
    assert values.tolist() == sorted(diagonal)
    assert np.array_equal(np.abs(vectors).sum(axis=0), np.ones(5))
    assert np.all(np.diag(diagonal) @ vectors == vectors * values)


def test_two_by_two_is_one_rotation():
    a = np.array([[2.0, 0.0], [1.0, -1.0]])
    values, vectors = decompose(a)
    check_jacobi_eigenpairs(a, values, vectors)


def test_only_the_lower_triangle_is_read():
    a = symmetric(30, seed=4)
    poisoned = a.copy()
    poisoned[np.triu_indices(30, 1)] = np.nan
    clean, dirty = decompose(a), decompose(poisoned)
    assert same_bits(clean[0], dirty[0]) and same_bits(clean[1], dirty[1])


def eigenvalues_below(a, sigma):
    """The number of eigenvalues of the float matrix a below sigma, exactly:
    the negative pivots of the rational LDL^T of a - sigma I (Sylvester's law
    of inertia)."""
    n = a.shape[0]
    m = [[Fraction(float(a[i, j])) - (sigma if i == j else 0) for j in range(n)] for i in range(n)]
    negative = 0
    for k in range(n):
        pivot = m[k][k]
        assert pivot != 0
        negative += pivot < 0
        for i in range(k + 1, n):
            factor = m[i][k] / pivot
            for j in range(k + 1, n):
                m[i][j] -= factor * m[k][j]
    return negative


def test_graded_matrix_small_eigenvalues_have_high_relative_accuracy():
    # D B D with D = diag(2^-5i) and B well conditioned: the eigenvalues span
    # 70 orders of magnitude, and Jacobi finds each one, the smallest
    # included, to high relative accuracy (a tridiagonal method only to
    # eps times the largest).
    n = 8
    b = symmetric(n, seed=5) + 4 * np.eye(n)
    grading = 2.0 ** (-5 * np.arange(n))
    a = b * np.outer(grading, grading)
    values, _ = decompose(a)
    assert values[0] < 1e-20 * values[-1]
    for i, value in enumerate(values):
        below = Fraction(float(value)) * (1 - Fraction(1, 10**12))
        above = Fraction(float(value)) * (1 + Fraction(1, 10**12))
        assert eigenvalues_below(a, below) == i
        assert eigenvalues_below(a, above) == i + 1
