"""eigh(a, "divide_and_conquer") on what its merges find hard: clustered
spectra (the deflation by rotation and the secular roots between poles a few
units apart), and a block whose largest entry is subnormal. The common
checks of every method are in test_eigh.py."""

import numpy as np
import pytest

from eigen_support import check_eigenpairs, decompose
from factor_support import DTYPES, random_matrix

METHOD = "divide_and_conquer"


def wilkinson(m):
    return np.diag(np.abs(np.arange(m) - (m - 1) / 2)) + np.diag(np.ones(m - 1), 1) + np.diag(np.ones(m - 1), -1)


def glued_wilkinson(copies, glue):
    """Copies of W_21^+ coupled by `glue`: eigenvalues that agree to working
    precision across the copies."""
    a = np.kron(np.eye(copies), wilkinson(21))
    for k in range(1, copies):
        a[21 * k, 21 * k - 1] = a[21 * k - 1, 21 * k] = glue
    return a


def repeated_spectrum(n, dtype, seed):
    """Q diag(v) Q^H with three distinct values, each many times."""
    q, _ = np.linalg.qr(random_matrix(n, n, dtype, seed))
    values = np.repeat([-1.0, 0.5, 2.0], [n // 2, n // 4, n - n // 2 - n // 4])
    return (q * values) @ q.conj().T


def identity_plus_rank_one(n, dtype, seed):
    u = random_matrix(n, 1, dtype, seed)
    return np.eye(n) + u @ u.conj().T


CLUSTERED = {
    "many equal eigenvalues": lambda dtype: repeated_spectrum(150, dtype, 1),
    "Wilkinson": lambda dtype: wilkinson(101).astype(dtype),
    "glued Wilkinson": lambda dtype: glued_wilkinson(10, 1e-14).astype(dtype),
    "glued Wilkinson, exact zero glue": lambda dtype: glued_wilkinson(4, 0.0).astype(dtype),
    "diagonal with repeated entries": lambda dtype: np.diag(np.tile([3.0, -1.0, 0.0, 3.0], 25)).astype(dtype),
    "identity plus rank one": lambda dtype: identity_plus_rank_one(120, dtype, 2),
    "identity": lambda dtype: np.eye(70, dtype=dtype),
}


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("case", sorted(CLUSTERED))
def test_clustered_spectra_give_finite_orthonormal_vectors(case, dtype):
    a = CLUSTERED[case](dtype)
    values, vectors = decompose(a, METHOD)
    assert np.all(np.isfinite(values)) and np.all(np.isfinite(vectors))
    check_eigenpairs(a, values, vectors)


def test_subnormal_half_of_a_diagonal():
    # The bottom half's largest entry is subnormal: it is rescaled entry by
    # entry, where a formed power of two would overflow and return infinities
    # as success. Halving a subnormal may round, so the small values may move
    # by a unit of the subnormal range, no more.
    a = np.diag([1.0] * 32 + [1e-310] * 32)
    values, vectors = decompose(a, METHOD)
    assert np.all(np.isfinite(values)) and np.all(np.isfinite(vectors))
    assert np.all(values[32:] == 1.0)
    assert np.abs(values[:32] - 1e-310).max() <= 2 * 5e-324
    # The vectors are the identity's columns, permuted with their values.
    assert set(np.unique(np.abs(vectors))) <= {0.0, 1.0}
    assert np.array_equal(np.abs(vectors).sum(axis=0), np.ones(64))
    assert np.abs(np.abs(vectors.T) @ np.diag(a) - values).max() <= 2 * 5e-324
