"""Element-wise arithmetic, power and reductions: veldra against NumPy.

Every case runs veldra and NumPy on the same data in this process and prints
one line ending in speedup=X.XX (NumPy's time over veldra's). NumPy runs its
element-wise loops and reductions on one thread, like veldra here.

    env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 bench/elementwise_bench.py [word ...]

Words select the cases whose names contain one of them.
"""

import sys

import numpy as np

from harness import compare

from veldra import Tensor, _veldra

RNG = np.random.default_rng(1)


def tensor_of(array):
    dtype = "complex128" if np.iscomplexobj(array) else "float64"
    return Tensor(array.ravel().tolist(), array.shape, dtype)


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
]


def main(words):
    for name, build in CASES:
        if words and not any(word in name for word in words):
            continue
        veldra_call, numpy_call = build()
        compare(name, veldra_call, numpy_call)


if __name__ == "__main__":
    main(sys.argv[1:])
