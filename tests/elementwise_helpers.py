"""Conversions between NumPy arrays and veldra Tensors for the element-wise tests."""

import numpy as np

from veldra import Tensor


def tensor(array):
    array = np.asarray(array)
    dtype = "complex128" if np.iscomplexobj(array) else "float64"
    return Tensor(array.ravel().tolist(), array.shape, dtype)


def to_numpy(t):
    dtype = np.complex128 if t.dtype == "complex128" else np.float64
    return np.array(t.tolist(), dtype=dtype).reshape(t.shape)


def same_bits(a, b):
    """Equal shapes and dtypes and identical bytes: tells -0.0 from 0.0 and
    compares NaNs by payload."""
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()
