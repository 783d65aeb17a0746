"""Constructors, reshape, strided take and unary functions against NumPy.

NumPy's reshape and slicing return views; veldra's return new tensors, so the
NumPy side copies its view to do the same work.
"""

import numpy as np

from harness import compare

import veldra  # noqa: F401  (installs Tensor.__getitem__)
from veldra import _veldra


def main():
    n = 10**7
    compare("_full 10^7 float64", lambda: _veldra._full((n,), 2.5, False), lambda: np.full(n, 2.5))
    compare("_arange 10^7", lambda: _veldra._arange(0.0, float(n), 1.0), lambda: np.arange(0.0, float(n), 1.0))
    compare("_eye 4000 float64", lambda: _veldra._eye(4000, False), lambda: np.eye(4000))

    flat = _veldra._arange(0.0, float(n), 1.0)
    flat_np = np.arange(0.0, float(n), 1.0)
    compare("_reshape 10^7 to (1000, 10000)", lambda: _veldra._reshape(flat, (1000, 10000)),
            lambda: flat_np.reshape(1000, 10000).copy())

    square = _veldra._reshape(_veldra._arange(0.0, 16e6, 1.0), (4000, 4000))
    square_np = np.arange(0.0, 16e6, 1.0).reshape(4000, 4000)
    compare("_take a[::2, ::3] of (4000, 4000)",
            lambda: _veldra._take(square, [0, 0], [2, 3], [2000, 1334], [1, 1]),
            lambda: square_np[::2, ::3].copy())

    samples = _veldra._linspace(0.01, 10.0, 10**6)
    samples_np = np.linspace(0.01, 10.0, 10**6)
    for name in ("exp", "sqrt", "abs"):
        compare(f"_unary {name} 10^6 float64", lambda name=name: _veldra._unary(name, samples),
                lambda name=name: getattr(np, name)(samples_np))


if __name__ == "__main__":
    main()
