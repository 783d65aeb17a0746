"""svd by divide and conquer, lstsq and pinv against NumPy and SciPy on the
same matrices, one line per case and peer, ending in speedup=X.XX (the peer's
time over veldra's)."""

import numpy as np
import scipy.linalg

from harness import compare, print_header

import veldra


def budget_for(elements):
    return 0.5 if elements < 1 << 20 else 2.0


def random_array(rng, shape, dtype):
    a = rng.standard_normal(shape)
    return a + 1j * rng.standard_normal(shape) if dtype == "complex128" else a


def divide_and_conquer_cases(rng):
    shapes = [((n, n), "float64") for n in [64, 256, 1024, 2048]]
    shapes += [((n, n), "complex128") for n in [64, 256, 1024]]
    shapes += [((4096, 512), "float64")]
    for (m, n), dtype in shapes:
        a = random_array(rng, (m, n), dtype)
        t = veldra.asarray(a)
        budget = budget_for(m * n)
        name = f"svd divide_and_conquer {m}x{n} {dtype}"
        compare(f"{name} vs scipy gesdd", lambda: veldra.svd(t, "divide_and_conquer"),
                lambda: scipy.linalg.svd(a, full_matrices=False, lapack_driver="gesdd"), budget)
        compare(f"{name} vs numpy", lambda: veldra.svd(t, "divide_and_conquer"),
                lambda: np.linalg.svd(a, full_matrices=False), budget)


def lstsq_cases(rng):
    m, n = 4096, 512
    well = rng.standard_normal((m, n))
    # Rank n/2: the condition test fails and the SVD route answers.
    deficient = rng.standard_normal((m, n // 2)) @ rng.standard_normal((n // 2, n))
    for route, a in [("QR route", well), ("SVD route", deficient)]:
        t = veldra.asarray(a)
        for columns in [1, 64]:
            b = rng.standard_normal((m, columns))
            tb = veldra.asarray(b)
            compare(f"lstsq {m}x{n} b={columns} {route} vs numpy", lambda: veldra.lstsq(t, tb),
                    lambda: np.linalg.lstsq(a, b, rcond=None), 2.0)


def pinv_cases(rng):
    for n in [256, 1024]:
        a = rng.standard_normal((n, n))
        t = veldra.asarray(a)
        compare(f"pinv n={n} vs numpy", lambda: veldra.pinv(t), lambda: np.linalg.pinv(a), budget_for(n * n))


if __name__ == "__main__":
    print_header("svd")
    rng = np.random.default_rng(0)
    divide_and_conquer_cases(rng)
    lstsq_cases(rng)
    pinv_cases(rng)
