"""svd, matrix_rank, lstsq and pinv against SciPy and NumPy on the same
matrices, one line per case and peer, ending in speedup=X.XX (the peer's time
over veldra's).

The cases are one table: each row names the veldra call, the shapes and
dtypes it runs on and its peers. Add a method or a peer by adding a row.
Optional arguments keep only the cases whose name contains one of them, e.g.
`python3 bench/svd_bench.py "SVD route"`; `--threads T` sets both sides'
thread count (0: all) and `--path P` caps veldra's kernel path.
"""

import sys

import numpy as np
import scipy.linalg

from harness import compare, configure, parse_options, print_header

import veldra

SQUARE = [16, 64, 256, 1024, 2048]
COMPLEX_SQUARE = [16, 64, 256, 1024]
TALL = [(4096, 512)]
JACOBI = [16, 64, 200]
DC_SQUARE = [64, 256, 1024, 2048]
DC_COMPLEX_SQUARE = [64, 256, 1024]
PINV = [256, 1024]
LSTSQ = (4096, 512)
LSTSQ_COLUMNS = [1, 64]


def squares(sizes):
    return [(n, n) for n in sizes]


def svd_call(method):
    return lambda t: veldra.svd(t, method)


NUMPY_SVD = ("numpy svd", lambda a: np.linalg.svd(a, full_matrices=False))
SCIPY_GESVD = ("scipy gesvd", lambda a: scipy.linalg.svd(a, full_matrices=False, lapack_driver="gesvd"))
SCIPY_GESDD = ("scipy gesdd", lambda a: scipy.linalg.svd(a, full_matrices=False, lapack_driver="gesdd"))
SCIPY_SVDVALS = ("scipy svdvals", scipy.linalg.svdvals)
NUMPY_RANK = ("numpy matrix_rank", np.linalg.matrix_rank)
NUMPY_PINV = ("numpy pinv", np.linalg.pinv)

# (label, veldra call on the Tensor, shapes, dtypes, peers as (name, call on the array))
CASES = [
    ("svd bidiagonal_qr", svd_call("bidiagonal_qr"), squares(SQUARE) + TALL, ["float64"], [SCIPY_GESVD, NUMPY_SVD]),
    ("svd bidiagonal_qr", svd_call("bidiagonal_qr"), squares(COMPLEX_SQUARE), ["complex128"],
     [SCIPY_GESVD, NUMPY_SVD]),
    ("matrix_rank", veldra.matrix_rank, squares(SQUARE) + TALL, ["float64"], [SCIPY_SVDVALS, NUMPY_RANK]),
    ("matrix_rank", veldra.matrix_rank, squares(COMPLEX_SQUARE), ["complex128"], [SCIPY_SVDVALS, NUMPY_RANK]),
    ("svd jacobi", svd_call("jacobi"), squares(JACOBI), ["float64", "complex128"], [NUMPY_SVD]),
    ("svd divide_and_conquer", svd_call("divide_and_conquer"), squares(DC_SQUARE) + TALL, ["float64"],
     [SCIPY_GESDD, NUMPY_SVD]),
    ("svd divide_and_conquer", svd_call("divide_and_conquer"), squares(DC_COMPLEX_SQUARE), ["complex128"],
     [SCIPY_GESDD, NUMPY_SVD]),
    ("pinv", veldra.pinv, squares(PINV), ["float64"], [NUMPY_PINV]),
]


def random_matrix(shape, dtype, rng):
    a = rng.standard_normal(shape)
    if dtype == "complex128":
        a = a + 1j * rng.standard_normal(shape)
    return a


def budget_for(shape):
    return 0.5 if shape[0] * shape[1] < 1 << 18 else 2.0


def kept(name, wanted):
    return not wanted or any(w in name for w in wanted)


def run(cases, wanted):
    rng = np.random.default_rng(0)
    for label, call, shapes, dtypes, peers in cases:
        for dtype in dtypes:
            for shape in shapes:
                a = random_matrix(shape, dtype, rng)
                t = veldra.asarray(a)
                for peer_name, peer in peers:
                    name = f"{label} {shape[0]}x{shape[1]} {dtype} vs {peer_name}"
                    if kept(name, wanted):
                        compare(name, lambda: call(t), lambda: peer(a), budget_for(shape))


def lstsq_cases(wanted):
    # A well-conditioned matrix takes the QR route; one of rank n/2 fails the
    # condition test and takes the SVD route.
    rng = np.random.default_rng(1)
    m, n = LSTSQ
    well = rng.standard_normal((m, n))
    deficient = rng.standard_normal((m, n // 2)) @ rng.standard_normal((n // 2, n))
    for route, a in [("QR route", well), ("SVD route", deficient)]:
        t = veldra.asarray(a)
        for columns in LSTSQ_COLUMNS:
            b = rng.standard_normal((m, columns))
            tb = veldra.asarray(b)
            name = f"lstsq {m}x{n} b={columns} {route} vs numpy lstsq"
            if kept(name, wanted):
                compare(name, lambda: veldra.lstsq(t, tb), lambda: np.linalg.lstsq(a, b, rcond=None),
                        budget_for(LSTSQ))


if __name__ == "__main__":
    path, threads, wanted = parse_options(sys.argv[1:])
    configure(path, threads)
    print_header("svd")
    run(CASES, wanted)
    lstsq_cases(wanted)
