"""Test matrices and the eigenpair check shared by the eigh tests."""

import numpy as np

import veldra

from factor_support import random_matrix
from numpy_bridge import to_numpy, to_tensor

EPS = np.finfo(float).eps


def hermitian(n, dtype, seed):
    a = random_matrix(n, n, dtype, seed)
    return (a + a.conj().T) / 2


def decompose(a, method="tridiagonal_ql"):
    values, vectors = veldra.eigh(to_tensor(a), method)
    return to_numpy(values), to_numpy(vectors)


def check_eigenpairs(a, values, vectors, converged_to=0.0):
    """Residual, orthogonality and eigenvalue ratios below 10, with a taken as
    the Hermitian matrix of its lower triangle. A method that stops once its
    off-diagonal part is at most `converged_to` times the matrix's Frobenius
    norm may leave that much more residual."""
    n = a.shape[0]
    assert values.dtype == np.float64 and values.shape == (n,)
    assert vectors.dtype == a.dtype and vectors.shape == (n, n)
    if n == 0:
        return
    full = np.tril(a) + np.tril(a, -1).conj().T
    if np.iscomplexobj(full):
        full[np.diag_indices(n)] = full.diagonal().real
    norm = max(np.linalg.norm(full, 1), np.finfo(float).tiny)
    assert np.all(np.diff(values) >= 0)
    allowed = 10 * n * EPS * norm
    if converged_to:
        allowed += np.sqrt(n) * converged_to * np.linalg.norm(full)
    assert np.linalg.norm(full @ vectors - vectors * values, 1) / allowed < 1
    assert np.linalg.norm(vectors.conj().T @ vectors - np.eye(n), 1) / (n * EPS) < 10
    assert np.abs(values - np.linalg.eigvalsh(full)).max() <= 10 * n * EPS * norm
