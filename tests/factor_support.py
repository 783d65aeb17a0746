"""Random test matrices and scoped thread-cap and kernel-path settings, shared
by the factorization tests."""

import contextlib

import numpy as np

from veldra import _veldra

DTYPES = ["float64", "complex128"]


def random_matrix(rows, cols, dtype, seed):
    rng = np.random.default_rng(seed)
    a = rng.uniform(-1.0, 1.0, (rows, cols))
    if dtype == "complex128":
        a = a + 1j * rng.uniform(-1.0, 1.0, (rows, cols))
    return a


def random_array(shape, dtype, seed):
    """Standard normal entries of any shape; complex128 gets a normal imaginary part too."""
    rng = np.random.default_rng(seed)
    a = rng.standard_normal(shape)
    if dtype == "complex128":
        a = a + 1j * rng.standard_normal(shape)
    return a


def positive_definite(n, dtype, seed):
    b = random_matrix(n, n, dtype, seed)
    return b @ b.conj().T / max(n, 1) + np.eye(n)


@contextlib.contextmanager
def thread_cap(n):
    _veldra._set_num_threads(n)
    try:
        yield
    finally:
        _veldra._set_num_threads(0)


@contextlib.contextmanager
def gemm_path(code):
    _veldra._limit_gemm_path(code)
    try:
        yield
    finally:
        _veldra._limit_gemm_path(3)
