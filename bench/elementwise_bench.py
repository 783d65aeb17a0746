"""Element-wise work against NumPy: arithmetic, power and reductions;
constructors, reshape, strided take and unary functions.

Every case runs veldra and NumPy on the same data in this process and prints
one line ending in speedup=X.XX (NumPy's time over veldra's). NumPy runs its
element-wise loops and reductions on one thread, like veldra here.

    env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 bench/elementwise_bench.py [word ...]

Words select the cases whose names contain one of them. NumPy's reshape and
slicing return views; veldra's return new tensors, so the NumPy side copies its
view to do the same work.
"""

import sys

import numpy as np

from harness import compare, print_header

import veldra
from veldra import _veldra

RNG = np.random.default_rng(1)


def tensor_of(array):
    return veldra.asarray(array)


def uniform(*shape):
    return RNG.uniform(0.5, 1.5, size=shape)


def complex_uniform(*shape):
    return uniform(*shape) + 1j * uniform(*shape)


def binary(op, numpy_op, make_a, make_b):
    def build():
        a, b = make_a(), make_b()
        ta, tb = tensor_of(a), tensor_of(b)
        return lambda: _veldra._binary(op, ta, tb), lambda: numpy_op(a, b)
    return build


def reshape_case():
    flat, flat_np = _veldra._arange(0.0, 1e7, 1.0), np.arange(0.0, 1e7, 1.0)
    return (lambda: _veldra._reshape(flat, (1000, 10000)), lambda: flat_np.reshape(1000, 10000).copy())


def take_case():
    square = _veldra._reshape(_veldra._arange(0.0, 16e6, 1.0), (4000, 4000))
    square_np = np.arange(0.0, 16e6, 1.0).reshape(4000, 4000)
    return (lambda: _veldra._take(square, [0, 0], [2, 3], [2000, 1334], [1, 1]),
            lambda: square_np[::2, ::3].copy())


def unary(name):
    def build():
        samples, samples_np = _veldra._linspace(0.01, 10.0, 10**6), np.linspace(0.01, 10.0, 10**6)
        return lambda: _veldra._unary(name, samples), lambda: getattr(np, name)(samples_np)
    return build


def reduction(op, numpy_op, make_a, axis):
    def build():
        a = make_a()
        t = tensor_of(a)
        return lambda: _veldra._reduce(op, t, axis), lambda: numpy_op(a)
    return build


# (name, builder): a builder makes the operands only when its case is selected
# and returns the veldra call and the NumPy call.
CASES = [
    ("add 1e7 float64", binary("+", np.add, lambda: uniform(10**7), lambda: uniform(10**7))),
    ("add (2000,2000)+(2000,)", binary("+", np.add, lambda: uniform(2000, 2000), lambda: uniform(2000))),
    ("add (2000,1)+(1,2000)", binary("+", np.add, lambda: uniform(2000, 1), lambda: uniform(1, 2000))),
    ("multiply 1e6 complex128", binary("*", np.multiply, lambda: complex_uniform(10**6),
                                       lambda: complex_uniform(10**6))),
    ("power 1e7 exponent 2", binary("^", np.power, lambda: uniform(10**7), lambda: np.array(2.0))),
    ("power 1e7 exponent 2.7", binary("^", np.power, lambda: uniform(10**7), lambda: np.array(2.7))),
    ("sum 1e7", reduction("sum", np.sum, lambda: uniform(10**7), -1)),
    ("max 1e7", reduction("max", np.max, lambda: uniform(10**7), -1)),
    ("sum (4000,4000) axis 0", reduction("sum", lambda a: a.sum(axis=0), lambda: uniform(4000, 4000), 0)),
    ("sum (4000,4000) axis 1", reduction("sum", lambda a: a.sum(axis=1), lambda: uniform(4000, 4000), 1)),
    ("_full 10^7 float64", lambda: (lambda: _veldra._full((10**7,), 2.5, False), lambda: np.full(10**7, 2.5))),
    ("_arange 10^7", lambda: (lambda: _veldra._arange(0.0, 1e7, 1.0), lambda: np.arange(0.0, 1e7, 1.0))),
    ("_eye 4000 float64", lambda: (lambda: _veldra._eye(4000, False), lambda: np.eye(4000))),
    ("_reshape 10^7 to (1000, 10000)", reshape_case),
    ("_take a[::2, ::3] of (4000, 4000)", take_case),
    ("_unary exp 10^6 float64", unary("exp")),
    ("_unary sqrt 10^6 float64", unary("sqrt")),
    ("_unary abs 10^6 float64", unary("abs")),
]


def main(words):
    for name, build in CASES:
        if words and not any(word in name for word in words):
            continue
        veldra_call, numpy_call = build()
        compare(name, veldra_call, numpy_call)


if __name__ == "__main__":
    print_header("elementwise")
    main(sys.argv[1:])
