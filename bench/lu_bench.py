"""Linear systems, inverses and determinants: veldra against numpy.linalg, and
the factorization alone against scipy.linalg.lu_factor.

Run with OpenBLAS on its own kernels:
    env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 bench/lu_bench.py [--path P] [--threads T] [n ...]
Path 1 against OpenBLAS's AVX2 kernel: OPENBLAS_CORETYPE=Haswell on that command with --path 1.
"""

import sys

import numpy as np
import scipy.linalg

from harness import compare, configure, parse_options, print_header

import veldra

SIZES = [4, 16, 64, 256, 1024, 2048, 4096]


def budget_for(n):
    # Large cases repeat only a few times; small ones fill half a second.
    return 0.5 if n <= 1024 else 0.05


def random_system(n, nrhs, seed):
    rng = np.random.default_rng(seed)
    a = rng.standard_normal((n, n))
    b = rng.standard_normal((n,) if nrhs is None else (n, nrhs))
    return a, b


def tensor_of(array):
    return veldra.asarray(array)


def bench_size(n):
    budget = budget_for(n)
    a, b1 = random_system(n, None, n)
    _, bn = random_system(n, n, n + 1)
    va, vb1, vbn = tensor_of(a), tensor_of(b1), tensor_of(bn)

    compare(f"solve n={n} nrhs=1", lambda: veldra.solve(va, vb1), lambda: np.linalg.solve(a, b1), budget)
    compare(f"solve n={n} nrhs={n}", lambda: veldra.solve(va, vbn), lambda: np.linalg.solve(a, bn), budget)
    compare(f"inverse n={n}", lambda: veldra.inverse(va), lambda: np.linalg.inv(a), budget)
    compare(f"determinant n={n}", lambda: veldra.determinant(va), lambda: np.linalg.det(a), budget)
    compare(f"slogdet n={n}", lambda: veldra.slogdet(va), lambda: np.linalg.slogdet(a), budget)
    # The factorization alone: determinant is one LU and a pass over the diagonal.
    compare(f"lu_factor n={n} (scipy)", lambda: veldra.determinant(va), lambda: scipy.linalg.lu_factor(a), budget)
    compare(f"lu_factor+lu_solve n={n} nrhs={n} (scipy)", lambda: veldra.solve(va, vbn),
            lambda: scipy.linalg.lu_solve(scipy.linalg.lu_factor(a), bn), budget)


def main():
    path, threads, rest = parse_options(sys.argv[1:])
    configure(path, threads)
    print_header("lu")
    for n in [int(arg) for arg in rest] or SIZES:
        bench_size(n)


if __name__ == "__main__":
    main()
