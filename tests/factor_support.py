"""Conversions between NumPy arrays and Tensors, random test matrices and
scoped thread-cap and kernel-path settings, shared by the factorization tests."""

import contextlib

import numpy as np

from veldra import Tensor, _veldra

DTYPES = ["float64", "complex128"]


def to_tensor(a):
    a = np.asarray(a)
    dtype = "complex128" if np.iscomplexobj(a) else "float64"
    return Tensor(a.ravel().tolist(), a.shape, dtype)


def to_numpy(t):
    dtype = np.complex128 if t.dtype == "complex128" else np.float64
    return np.array(t.tolist(), dtype=dtype).reshape(t.shape)


def random_matrix(rows, cols, dtype, seed):
    rng = np.random.default_rng(seed)
    a = rng.uniform(-1.0, 1.0, (rows, cols))
    if dtype == "complex128":
        a = a + 1j * rng.uniform(-1.0, 1.0, (rows, cols))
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
