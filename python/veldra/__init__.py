"""veldra: dense linear algebra on float64 and complex128 tensors.

The native module ``_veldra`` does the work; this layer re-exports its public
names and adds the Python protocol methods of ``Tensor``.
"""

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


_veldra._set_matmul_fallback(_matmul_fallback)
Tensor.__matmul__ = Tensor._matmul


def limit_gemm_path(code):
    """Cap the kernel path of the numeric kernels and return the path now in use.

    0 portable, 1 AVX2 with fused multiply-add, 2 AVX-512F; 3 (the default)
    removes the cap. The path in use is the best one at or below the cap that
    the processor and operating system support.
    """
    return _veldra._limit_gemm_path(code)
