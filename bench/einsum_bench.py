"""The Tensor product and Einstein summation: veldra against NumPy.

`a @ b` against NumPy's `@`; the two-operand products against numpy.matmul;
the planned chains against numpy.einsum(..., optimize=True) (without optimize
NumPy runs no BLAS); the one-operand and dot cases against numpy.einsum.

Run with OpenBLAS on its own kernels:
    env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 bench/einsum_bench.py
"""

import numpy as np

from harness import compare, print_header, random_array

import veldra

MATMUL_SIZES = [4, 16, 64, 256, 1024, 2048]


def budget_for(work):
    # Large cases repeat only a few times; small ones fill half a second.
    return 0.5 if work <= 1024**3 else 0.1


def bench_matmul():
    for dtype in ["float64", "complex128"]:
        for n in MATMUL_SIZES:
            a, b = random_array((n, n), dtype, 1), random_array((n, n), dtype, 2)
            va, vb = veldra.asarray(a), veldra.asarray(b)
            compare(f"a @ b {dtype} n={n}", lambda: va @ vb, lambda: a @ b, budget_for(n**3))


def bench_einsum(name, spec, arrays, peer):
    tensors = [veldra.asarray(a) for a in arrays]
    work = max(a.size for a in arrays) ** 1.5
    compare(name, lambda: veldra.einsum(spec, *tensors), lambda: peer(*arrays), budget_for(work))


def bench_products():
    n = 1024
    a, b = random_array((n, n), "float64", 3), random_array((n, n), "float64", 4)
    bench_einsum(f"einsum ij,jk->ik n={n} (numpy.matmul)", "ij,jk->ik", [a, b], np.matmul)
    x, y = random_array((64, 128, 128), "float64", 5), random_array((64, 128, 128), "float64", 6)
    bench_einsum("einsum bij,bjk->bik 64x128x128 (numpy.matmul)", "bij,bjk->bik", [x, y], np.matmul)


def bench_planned():
    n = 200
    chain = [random_array((n, n), "float64", 7 + k) for k in range(3)]
    bench_einsum(f"einsum ij,jk,kl->il n={n} (optimize=True)", "ij,jk,kl->il", chain,
                 lambda *ops: np.einsum("ij,jk,kl->il", *ops, optimize=True))
    e = 64
    p, q = random_array((e, e, e), "float64", 10), random_array((e, e, e), "float64", 11)
    bench_einsum(f"einsum abc,cbd->ad extents {e} (optimize=True)", "abc,cbd->ad", [p, q],
                 lambda *ops: np.einsum("abc,cbd->ad", *ops, optimize=True))


def bench_one_operand():
    n = 2048
    a = random_array((n, n), "float64", 12)
    bench_einsum(f"einsum ii-> n={n}", "ii->", [a], lambda m: np.einsum("ii->", m))
    # numpy.einsum returns a transposed view; the copy makes the same output.
    bench_einsum(f"einsum ij->ji n={n} (copy of numpy's view)", "ij->ji", [a],
                 lambda m: np.einsum("ij->ji", m).copy())
    bench_einsum(f"einsum ij->ji n={n} (numpy's view)", "ij->ji", [a], lambda m: np.einsum("ij->ji", m))
    x, y = random_array((10**6,), "float64", 13), random_array((10**6,), "float64", 14)
    bench_einsum("einsum i,i-> n=10^6", "i,i->", [x, y], lambda u, v: np.einsum("i,i->", u, v))


def main():
    bench_matmul()
    bench_products()
    bench_planned()
    bench_one_operand()


if __name__ == "__main__":
    print_header("einsum")
    main()
