"""Moving test data between NumPy arrays and veldra Tensors through lists."""

import numpy as np

from veldra import Tensor


def to_tensor(array):
    array = np.asarray(array)
    dtype = "complex128" if np.iscomplexobj(array) else "float64"
    return Tensor(array.ravel().tolist(), array.shape, dtype)


def to_numpy(t):
    dtype = np.complex128 if t.dtype == "complex128" else np.float64
    return np.array(t.tolist(), dtype=dtype).reshape(t.shape)
