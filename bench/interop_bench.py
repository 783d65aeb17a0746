"""asarray imports and zero-copy exports against NumPy's own copies and views.

Imports time veldra.asarray against the NumPy copy that produces the same
contiguous result; exports time numpy.asarray(t) and numpy.from_dlpack(t) of a
Tensor against the same calls on a NumPy array, at two sizes, to show that
they take constant time.
"""

import numpy as np

from harness import compare, print_header

import veldra


def import_cases():
    contiguous = np.random.default_rng(1).standard_normal(10 ** 7)
    matrix = np.random.default_rng(2).standard_normal((4000, 5000))
    swapped = contiguous.astype(">f8")
    compare("asarray contiguous float64 n=1e7",
            lambda: veldra.asarray(contiguous), lambda: contiguous.copy())
    compare("asarray transposed float64 (4000,5000).T",
            lambda: veldra.asarray(matrix.T), lambda: np.ascontiguousarray(matrix.T))
    compare("asarray float64 -> complex128 n=1e7",
            lambda: veldra.asarray(contiguous, "complex128"), lambda: contiguous.astype(np.complex128))
    compare("asarray byte-swapped >f8 n=1e7",
            lambda: veldra.asarray(swapped), lambda: swapped.astype(np.float64))


def export_cases():
    for n in (10, 10 ** 7):
        values = np.arange(n, dtype=np.float64)
        t = veldra.asarray(values)
        compare(f"numpy.asarray(Tensor) n={n}", lambda: np.asarray(t), lambda: np.asarray(values), budget=0.2)
        compare(f"numpy.from_dlpack(Tensor) n={n}", lambda: np.from_dlpack(t), lambda: np.from_dlpack(values),
                budget=0.2)


if __name__ == "__main__":
    print_header("interop")
    import_cases()
    export_cases()
