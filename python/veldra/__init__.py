"""veldra: dense linear algebra on float64 and complex128 tensors.

The native module ``_veldra`` does the work; this layer re-exports its public
names and adds the Python protocol methods of ``Tensor``.
"""

import operator

from . import _veldra
from ._veldra import *  # noqa: F401,F403
from ._veldra import Tensor, error  # noqa: F401

__all__ = [name for name in dir(_veldra) if not name.startswith("_")]


def _matmul_fallback(a, b):
    # Cases the native product does not take (foreign operands, mixed dtypes,
    # other ranks) go back to Python's operator protocol.
    return NotImplemented


def set_num_threads(n):
    """Cap the threads a kernel uses at n; 0 removes the cap.

    A cap above the machine's physical core count has the effect of none;
    ``get_num_threads()`` reports the threads a kernel may use.
    """
    _veldra._set_num_threads(n)


__all__.append("set_num_threads")


def limit_gemm_path(code):
    """Cap the kernel path of the numeric kernels and return the path now in use.

    0 portable, 1 AVX2 with fused multiply-add, 2 AVX-512F; 3 (the default)
    removes the cap. The path in use is the best one at or below the cap that
    the processor and operating system support.
    """
    return _veldra._limit_gemm_path(code)


__all__.append("limit_gemm_path")


_veldra._set_matmul_fallback(_matmul_fallback)
Tensor.__matmul__ = Tensor._matmul


def _axis_selection(item, axis, extent):
    # One axis of an index as _take's (start, step, count, keep).
    if isinstance(item, slice):
        start, stop, step = item.indices(extent)
        count = len(range(start, stop, step))
        if count <= 1:
            # A single index never moves: any step does, and an empty range
            # needs no start inside the axis.
            return (start if count else 0), 1, count, 1
        return start, step, count, 1
    if isinstance(item, bool):
        raise TypeError("only integers and slices are valid indices")
    try:
        index = operator.index(item)
    except TypeError:
        raise TypeError("only integers and slices are valid indices") from None
    position = index + extent if index < 0 else index
    if not 0 <= position < extent:
        raise IndexError(f"index {index} is out of bounds for axis {axis} with size {extent}")
    return position, 1, 1, 0


def _getitem(self, index):
    """t[i, a:b:c, ...]: integers drop their axis, slices keep theirs; axes
    without an index are taken whole. Returns a new Tensor, or a Python number
    when every axis is indexed by an integer."""
    items = index if isinstance(index, tuple) else (index,)
    shape = self.shape
    if len(items) > len(shape):
        raise IndexError(f"too many indices for tensor: tensor is {len(shape)}-dimensional, "
                         f"but {len(items)} were indexed")
    items = items + (slice(None),) * (len(shape) - len(items))
    selections = [_axis_selection(item, axis, extent) for axis, (item, extent) in enumerate(zip(items, shape))]
    starts, steps, counts, keep = (list(column) for column in zip(*selections)) if selections else ([], [], [], [])
    return _veldra._take(self, starts, steps, counts, keep)


Tensor.__getitem__ = _getitem
