"""A short tour of veldra next to NumPy, with timings."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "python"))

import numpy as np  # noqa: E402

import veldra  # noqa: E402


def timed(f, repeats=5):
    """The result of f and its best time over a few calls after a warm-up
    (the first call also starts the worker pool)."""
    result = f()
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - start)
    return result, best


def tensor_of(array):
    return veldra.asarray(array)


def as_numpy(t):
    return np.asarray(t)


def show(name, veldra_call, numpy_call, compare):
    ours, ours_time = timed(veldra_call)
    theirs, theirs_time = timed(numpy_call)
    print(f"{name:<28} veldra {ours_time * 1e3:8.2f} ms   numpy {theirs_time * 1e3:8.2f} ms   "
          f"agree: {compare(ours, theirs)}", flush=True)


def main():
    t = veldra.Tensor([1, 2, 3, 4, 5, 6], (2, 3))
    print("Tensor round trip:", t.shape, t.dtype, t.tolist())
    z = veldra.Tensor([1, 2j, 3 - 1j], dtype="complex128")
    print("complex128 round trip:", z.shape, z.dtype, z.tolist())

    rng = np.random.default_rng(0)
    n = 400
    a = rng.standard_normal((n, n)) + n * np.eye(n)
    b = rng.standard_normal(n)
    s = a + a.T
    p = s + 2 * n * np.eye(n)
    ta, tb, ts, tp = tensor_of(a), tensor_of(b), tensor_of(s), tensor_of(p)
    print(f"\nOn a {n}x{n} float64 matrix:")
    show("solve(a, b)", lambda: veldra.solve(ta, tb), lambda: np.linalg.solve(a, b),
         lambda x, y: np.allclose(as_numpy(x), y))
    show("inverse(a)", lambda: veldra.inverse(ta), lambda: np.linalg.inv(a),
         lambda x, y: np.allclose(as_numpy(x), y))
    show("cholesky(s + n I)", lambda: veldra.cholesky(tp), lambda: np.linalg.cholesky(p),
         lambda x, y: np.allclose(as_numpy(x), y))
    show("qr(a)", lambda: veldra.qr(ta), lambda: np.linalg.qr(a),
         lambda x, y: np.allclose(np.abs(as_numpy(x[1])), np.abs(y[1])))
    show("eigvalsh(s)", lambda: veldra.eigvalsh(ts), lambda: np.linalg.eigvalsh(s),
         lambda x, y: np.allclose(as_numpy(x), y))
    show("eigh(s, 'tridiagonal_ql')", lambda: veldra.eigh(ts, "tridiagonal_ql"), lambda: np.linalg.eigh(s),
         lambda x, y: np.allclose(as_numpy(x[0]), y[0])
         and np.allclose(s @ as_numpy(x[1]), as_numpy(x[1]) * as_numpy(x[0])))
    show("eigh(s, 'divide_and_conquer')", lambda: veldra.eigh(ts, "divide_and_conquer"), lambda: np.linalg.eigh(s),
         lambda x, y: np.allclose(as_numpy(x[0]), y[0])
         and np.allclose(s @ as_numpy(x[1]), as_numpy(x[1]) * as_numpy(x[0])))
    show("svd(a, 'bidiagonal_qr')", lambda: veldra.svd(ta, "bidiagonal_qr"),
         lambda: np.linalg.svd(a, full_matrices=False), lambda x, y: np.allclose(as_numpy(x[1]), y[1]))
    show("matrix_rank(a)", lambda: veldra.matrix_rank(ta), lambda: np.linalg.matrix_rank(a), lambda x, y: x == y)
    show("svd(a, 'divide_and_conquer')", lambda: veldra.svd(ta, "divide_and_conquer"),
         lambda: np.linalg.svd(a, full_matrices=False), lambda x, y: np.allclose(as_numpy(x[1]), y[1]))
    tall = rng.standard_normal((4 * n, n))
    rhs = rng.standard_normal((4 * n, 8))
    ttall, trhs = tensor_of(tall), tensor_of(rhs)
    show(f"lstsq({4 * n}x{n} a, b)", lambda: veldra.lstsq(ttall, trhs), lambda: np.linalg.lstsq(tall, rhs, rcond=None),
         lambda x, y: np.allclose(as_numpy(x[0]), y[0]) and x[2] == y[2])
    show("pinv(a)", lambda: veldra.pinv(ta), lambda: np.linalg.pinv(a), lambda x, y: np.allclose(as_numpy(x), y))
    show("a @ a", lambda: ta @ ta, lambda: a @ a, lambda x, y: np.allclose(as_numpy(x), y))
    show("a @ b", lambda: ta @ tb, lambda: a @ b, lambda x, y: np.allclose(as_numpy(x), y))
    # NumPy's einsum uses BLAS only when asked to plan.
    show("einsum('ij,jk->ik')", lambda: veldra.einsum("ij,jk->ik", ta, ta),
         lambda: np.einsum("ij,jk->ik", a, a, optimize=True), lambda x, y: np.allclose(as_numpy(x), y))
    show("einsum('ij,jk,k->i')", lambda: veldra.einsum("ij,jk,k->i", ta, ta, tb),
         lambda: np.einsum("ij,jk,k->i", a, a, b, optimize=True), lambda x, y: np.allclose(as_numpy(x), y))
    show("einsum('ii->', a)", lambda: veldra.einsum("ii->", ta), lambda: np.einsum("ii->", a),
         lambda x, y: np.allclose(as_numpy(x), y))
    # The Jacobi methods sweep until the whole matrix converges, and the
    # determinant of the larger matrix overflows: a smaller block for these.
    m = 100
    sm, am = s[:m, :m], a[:m, :m]
    tsm, tam = tensor_of(sm), tensor_of(am)
    print(f"\nOn a {m}x{m} float64 matrix:")
    show("determinant(a)", lambda: veldra.determinant(tam), lambda: np.linalg.det(am),
         lambda x, y: np.isclose(x, y))
    show("slogdet(a)", lambda: veldra.slogdet(tam), lambda: np.linalg.slogdet(am),
         lambda x, y: x[0] == y[0] and np.isclose(x[1], y[1]))
    show("eigh(s, 'jacobi')", lambda: veldra.eigh(tsm, "jacobi"), lambda: np.linalg.eigh(sm),
         lambda x, y: np.allclose(as_numpy(x[0]), y[0])
         and np.allclose(sm @ as_numpy(x[1]), as_numpy(x[1]) * as_numpy(x[0])))
    show("svd(a, 'jacobi')", lambda: veldra.svd(tam, "jacobi"),
         lambda: np.linalg.svd(am, full_matrices=False), lambda x, y: np.allclose(as_numpy(x[1]), y[1]))


if __name__ == "__main__":
    main()
