"""cholesky and qr against NumPy and SciPy on the same matrices, one line per
case and peer, ending in speedup=X.XX (the peer's time over veldra's)."""

import numpy as np
import scipy.linalg

from harness import compare, print_header

import veldra

SQUARE = [16, 64, 256, 1024, 2048]
TALL = [(8192, 512)]


def budget_for(elements):
    return 0.5 if elements < 1 << 20 else 2.0


def cholesky_cases(rng):
    for n in SQUARE:
        b = rng.standard_normal((n, n))
        a = b @ b.T / n + np.eye(n)
        t = veldra.asarray(a)
        budget = budget_for(n * n)
        compare(f"cholesky n={n} vs numpy", lambda: veldra.cholesky(t), lambda: np.linalg.cholesky(a), budget)
        compare(f"cholesky n={n} vs scipy", lambda: veldra.cholesky(t),
                lambda: scipy.linalg.cholesky(a, lower=True), budget)


def qr_cases(rng):
    for m, n in [(n, n) for n in SQUARE] + TALL:
        a = rng.standard_normal((m, n))
        t = veldra.asarray(a)
        budget = budget_for(m * n)
        compare(f"qr {m}x{n} vs numpy", lambda: veldra.qr(t), lambda: np.linalg.qr(a), budget)
        compare(f"qr {m}x{n} vs scipy economic", lambda: veldra.qr(t),
                lambda: scipy.linalg.qr(a, mode="economic"), budget)


if __name__ == "__main__":
    print_header("factor")
    rng = np.random.default_rng(0)
    cholesky_cases(rng)
    qr_cases(rng)
