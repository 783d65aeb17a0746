"""Moving test data between NumPy arrays and veldra Tensors through lists, and
comparing results bit for bit."""

import numpy as np

from veldra import Tensor


def to_tensor(array):
    array = np.asarray(array)
    dtype = "complex128" if np.iscomplexobj(array) else "float64"
    return Tensor(array.ravel().tolist(), array.shape, dtype)


def to_numpy(t):
    dtype = np.complex128 if t.dtype == "complex128" else np.float64
    return np.array(t.tolist(), dtype=dtype).reshape(t.shape)


def bits(x):
    """The IEEE 754 bit pattern of a float64, for exact comparisons."""
    return np.float64(x).view(np.uint64)


def same_bits(a, b):
    """Equal shapes and dtypes and identical bytes: tells -0.0 from 0.0 and
    compares NaNs by payload."""
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


def tensor_of(array):
    """A Tensor copied from a NumPy array through the buffer import (fast for
    large test matrices)."""
    from veldra import asarray
    return asarray(np.ascontiguousarray(array))


def array_of(t):
    return np.array(t)
