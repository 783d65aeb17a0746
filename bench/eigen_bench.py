"""eigvalsh and eigh against NumPy and SciPy on the same Hermitian matrices,
one line per case, peer, dtype and size, ending in speedup=X.XX (the peer's
time over veldra's). Optional arguments keep only the cases whose name
contains one of them, e.g. `python3 bench/eigen_bench.py ql` or `dc jacobi`;
`--threads T` sets both sides' thread count (0: all) and `--path P` caps
veldra's kernel path."""

import sys

import numpy as np
import scipy.linalg

from harness import compare, configure, parse_options, print_header

import veldra

SIZES = {"float64": [16, 64, 256, 512, 1024, 2048], "complex128": [16, 64, 256, 1024]}
DIVIDE_SIZES = {"float64": [64, 256, 1024, 2048, 4096], "complex128": [64, 256, 1024, 2048]}
JACOBI_SIZES = {"float64": [16, 64, 200]}


def eigh_by(method):
    return lambda t: veldra.eigh(t, method)


# (veldra name, veldra call on a Tensor, peer name, peer call on the array, sizes per dtype)
CASES = [
    ("eigvalsh", veldra.eigvalsh, "numpy.linalg.eigvalsh", np.linalg.eigvalsh, SIZES),
    ("eigvalsh", veldra.eigvalsh, "scipy.linalg.eigvalsh", scipy.linalg.eigvalsh, SIZES),
    ("eigh ql", eigh_by("tridiagonal_ql"), "numpy.linalg.eigh", np.linalg.eigh, SIZES),
    ("eigh ql", eigh_by("tridiagonal_ql"), "scipy.linalg.eigh ev",
     lambda a: scipy.linalg.eigh(a, driver="ev"), SIZES),
    ("eigh dc", eigh_by("divide_and_conquer"), "numpy.linalg.eigh", np.linalg.eigh, DIVIDE_SIZES),
    ("eigh dc", eigh_by("divide_and_conquer"), "scipy.linalg.eigh evd",
     lambda a: scipy.linalg.eigh(a, driver="evd"), DIVIDE_SIZES),
    ("eigh jacobi", eigh_by("jacobi"), "numpy.linalg.eigh", np.linalg.eigh, JACOBI_SIZES),
]


def hermitian(n, dtype, rng):
    a = rng.standard_normal((n, n))
    if dtype == "complex128":
        a = a + 1j * rng.standard_normal((n, n))
    return (a + a.conj().T) / 2


def budget_for(n):
    return 0.5 if n <= 256 else 2.0


def run(cases, wanted):
    rng = np.random.default_rng(0)
    for name, call, peer_name, peer, sizes in cases:
        label = f"{name} vs {peer_name}"
        if wanted and not any(w in label for w in wanted):
            continue
        for dtype, ns in sizes.items():
            for n in ns:
                a = hermitian(n, dtype, rng)
                t = veldra.asarray(a)
                compare(f"{label} {dtype} n={n}", lambda: call(t), lambda: peer(a), budget_for(n))


if __name__ == "__main__":
    path, threads, wanted = parse_options(sys.argv[1:])
    configure(path, threads)
    print_header("eigen")
    run(CASES, wanted)
