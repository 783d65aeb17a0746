"""Element-wise arithmetic, power and reductions: veldra against NumPy.

Every case runs veldra and NumPy on the same data in this process and prints
one line ending in speedup=X.XX (NumPy's time over veldra's). NumPy runs its
element-wise loops and reductions on one thread, like veldra here.

    env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 bench/elementwise_bench.py [filter]
"""

import sys

import numpy as np

from harness import compare

from veldra import Tensor, _veldra

RNG = np.random.default_rng(1)


def tensor_of(array):
    dtype = "complex128" if np.iscomplexobj(array) else "float64"
    return Tensor(array.ravel().tolist(), array.shape, dtype)


def binary_case(name, op, numpy_op, a, b):
    ta, tb = tensor_of(a), tensor_of(b)
    return name, lambda: _veldra._binary(op, ta, tb), lambda: numpy_op(a, b)


def reduce_case(name, op, numpy_op, a, axis):
    t = tensor_of(a)
    return name, lambda: _veldra._reduce(op, t, axis), lambda: numpy_op(a)


def uniform(*shape):
    return RNG.uniform(0.5, 1.5, size=shape)


# Each entry builds its operands only when it is selected.
CASES = [
    ("add 1e7 float64", lambda: binary_case("add 1e7 float64", "+", np.add, uniform(10**7), uniform(10**7))),
    ("add (2000,2000)+(2000,)", lambda: binary_case("add (2000,2000)+(2000,)", "+", np.add,
                                                    uniform(2000, 2000), uniform(2000))),
    ("add (2000,1)+(1,2000)", lambda: binary_case("add (2000,1)+(1,2000)", "+", np.add,
                                                  uniform(2000, 1), uniform(1, 2000))),
    ("multiply 1e6 complex128", lambda: binary_case("multiply 1e6 complex128", "*", np.multiply,
                                                    uniform(10**6) + 1j * uniform(10**6),
                                                    uniform(10**6) + 1j * uniform(10**6))),
    ("power 1e7 exponent 2", lambda: binary_case("power 1e7 exponent 2", "^", np.power,
                                                 uniform(10**7), np.array(2.0))),
    ("power 1e7 exponent 2.7", lambda: binary_case("power 1e7 exponent 2.7", "^", np.power,
                                                   uniform(10**7), np.array(2.7))),
    ("sum 1e7", lambda: reduce_case("sum 1e7", "sum", np.sum, uniform(10**7), -1)),
    ("max 1e7", lambda: reduce_case("max 1e7", "max", np.max, uniform(10**7), -1)),
    ("sum (4000,4000) axis 0", lambda: reduce_case("sum (4000,4000) axis 0", "sum",
                                                   lambda a: a.sum(axis=0), uniform(4000, 4000), 0)),
    ("sum (4000,4000) axis 1", lambda: reduce_case("sum (4000,4000) axis 1", "sum",
                                                   lambda a: a.sum(axis=1), uniform(4000, 4000), 1)),
]


def main(argv):
    selected = [build for name, build in CASES if not argv or any(word in name for word in argv)]
    for build in selected:
        name, veldra_call, numpy_call = build()
        compare(name, veldra_call, numpy_call)


if __name__ == "__main__":
    main(sys.argv[1:])
