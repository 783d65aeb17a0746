"""_full, _eye, _arange and _linspace: values, dtypes, shapes and refusals."""

import math
from fractions import Fraction

import numpy as np
import pytest

import veldra
from veldra import _veldra
from conftest import beyond_memory
from numpy_bridge import same_bits, to_numpy

LENGTH_ERROR = "cannot create std::vector larger than max_size()"
OVERFLOW = "dimension product overflows std::size_t"
FLOAT64_LIMIT = 2**60 - 1
COMPLEX_LIMIT = 2**59 - 1


@pytest.mark.parametrize("shape, value, as_complex", [
    ((), 2.5, False),
    ((2, 0), 1, True),
    ((2, 2), 3, True),
    ((3,), -0.0, False),
    ((2, 3, 4), 1.5 - 2j, True),
    ([5], 7, False),
    ((1, 1, 1, 1), float("nan"), False),
])
def test_full_matches_numpy(shape, value, as_complex):
    t = _veldra._full(shape, value, as_complex)
    dtype = np.complex128 if as_complex else np.float64
    assert t.dtype == ("complex128" if as_complex else "float64")
    assert same_bits(to_numpy(t), np.full(tuple(shape), value, dtype=dtype))


@pytest.mark.parametrize("args, error, message", [
    (((2,), 1j, False), TypeError, None),
    (((2,), "x", True), TypeError, None),
    # The shape is read before the value is looked at.
    (((3, -1), "x", False), veldra.error, "shape extents must be non-negative"),
    ((3, 0.0, False), TypeError, None),
    (((2, "a"), 0.0, False), TypeError, None),
    (((2**32, 2**32), 0.0, False), veldra.error, OVERFLOW),
    (((2**32, 2**32, 0), 0.0, False), veldra.error, OVERFLOW),
    (((FLOAT64_LIMIT + 1,), 0.0, False), veldra.error, LENGTH_ERROR),
    (((2**30, 2**30), 0.0, False), veldra.error, LENGTH_ERROR),
    (((COMPLEX_LIMIT + 1,), 0.0, True), veldra.error, LENGTH_ERROR),
    # Within the buffer limit but beyond any memory.
    pytest.param(((COMPLEX_LIMIT + 1,), 0.0, False), MemoryError, None, marks=beyond_memory),
    (((2,), 0.0), TypeError, None),
])
def test_full_refusals(args, error, message):
    with pytest.raises(error) as info:
        _veldra._full(*args)
    if message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize("n", [0, 1, 3, 7])
@pytest.mark.parametrize("as_complex", [False, True])
def test_eye_matches_numpy(n, as_complex):
    t = _veldra._eye(n, as_complex)
    dtype = np.complex128 if as_complex else np.float64
    assert t.shape == (n, n)
    assert same_bits(to_numpy(t), np.eye(n, dtype=dtype))


# The smallest n whose n·n exceeds the complex128 buffer limit; n·n is still
# within the float64 limit, so float64 gets as far as the allocation.
N_ABOVE_COMPLEX_LIMIT = math.isqrt(COMPLEX_LIMIT) + 1


@pytest.mark.parametrize("args, error, message", [
    ((-1, False), ValueError, "negative dimensions are not allowed"),
    ((-1, True), ValueError, "negative dimensions are not allowed"),
    ((2**32, False), veldra.error, OVERFLOW),
    ((2**30, False), veldra.error, LENGTH_ERROR),
    ((N_ABOVE_COMPLEX_LIMIT, True), veldra.error, LENGTH_ERROR),
    pytest.param((N_ABOVE_COMPLEX_LIMIT, False), MemoryError, None, marks=beyond_memory),
    ((2**63, False), OverflowError, None),
    ((2.0, False), TypeError, None),
])
def test_eye_refusals(args, error, message):
    with pytest.raises(error) as info:
        _veldra._eye(*args)
    if message is not None:
        assert str(info.value) == message


def arange_reference(start, stop, step):
    # Each element is the single rounding of delta·i + start, delta being the
    # step as it survives being added to start.
    count = max(math.ceil((stop - start) / step), 0)
    delta = (start + step) - start
    return np.array([float(Fraction(delta) * i + Fraction(start)) for i in range(count)], dtype=np.float64)


@pytest.mark.parametrize("start, stop, step, count", [
    (0, 10, 3, 4),
    (1, 0, 1, 0),
    (0, 0, 1, 0),
    (0, 1, -0.25, 0),
    (0, 1, 0.1, 10),
    (1e16, 1e16 + 8, 1, 8),
    (10, 0, -1.5, 7),
    (-3.5, 2.25, 0.7, 9),
    (0.1, 1000.3, 0.3, 3334),
    (-2.0**53, -2.0**53 + 3, 1, 3),
])
def test_arange_is_the_fused_ramp(start, stop, step, count):
    t = _veldra._arange(start, stop, step)
    assert t.dtype == "float64" and t.shape == (count,)
    assert same_bits(to_numpy(t), arange_reference(start, stop, step))


def test_arange_fuses_where_plain_arithmetic_would_round_twice():
    # With delta = 0.30000000000000004, 7·delta + 0.1 rounds twice to
    # 2.2000000000000006 but once to 2.2.
    x = to_numpy(_veldra._arange(0.1, 6, 0.3))
    assert (x[7], x[13]) == (2.2, 4.000000000000001)
    # delta = (1e16 + 1) - 1e16 = 0: every element is start.
    assert to_numpy(_veldra._arange(1e16, 1e16 + 8, 1)).tolist() == [1e16] * 8


INF, NAN, BIG = float("inf"), float("nan"), 1.7976931348623157e308


@pytest.mark.parametrize("args, error, message", [
    ((0, 1, 0), veldra.error, "arange needs finite bounds and a finite, non-zero step"),
    ((0, 1, -0.0), veldra.error, "arange needs finite bounds and a finite, non-zero step"),
    ((0, 1, INF), veldra.error, "arange needs finite bounds and a finite, non-zero step"),
    ((0, 1, NAN), veldra.error, "arange needs finite bounds and a finite, non-zero step"),
    ((0, INF, 1), veldra.error, "arange needs finite bounds and a finite, non-zero step"),
    ((-INF, 0, 1), veldra.error, "arange needs finite bounds and a finite, non-zero step"),
    ((NAN, 0, 1), veldra.error, "arange needs finite bounds and a finite, non-zero step"),
    ((-BIG, BIG, 1), veldra.error, LENGTH_ERROR),
    ((0, 2.0**60, 1), veldra.error, LENGTH_ERROR),
    pytest.param((0, 2.0**59, 1), MemoryError, None, marks=beyond_memory),
    ((0, 1), TypeError, None),
    (("0", 1, 1), TypeError, None),
])
def test_arange_refusals(args, error, message):
    with pytest.raises(error) as info:
        _veldra._arange(*args)
    if message is not None:
        assert str(info.value) == message


def linspace_reference(start, stop, num):
    # start + (i·spacing), the product rounded on its own; stop exactly last.
    spacing = (stop - start) / (num - 1) if num >= 2 else 0.0
    values = [start + i * spacing for i in range(num)]
    if num >= 2:
        values[-1] = stop
    return np.array(values, dtype=np.float64)


@pytest.mark.parametrize("start, stop, num", [
    (0, 1, 1),
    (0, 1, 0),
    (0, 1, 5),
    (0.1, 0.7, 7),
    (1, -2, 4),
    (-1e300, 1e300, 3),
    (0, NAN, 3),
    (0, INF, 3),
    (0.3, 0.9, 1001),
])
def test_linspace_matches_the_unfused_formula(start, stop, num):
    t = _veldra._linspace(start, stop, num)
    assert t.dtype == "float64" and t.shape == (num,)
    got = to_numpy(t)
    assert same_bits(got, linspace_reference(start, stop, num))
    if num >= 2:
        assert got[-1] == stop or math.isnan(stop)


def test_linspace_of_nan_bounds_is_all_nan():
    assert np.isnan(to_numpy(_veldra._linspace(0, NAN, 3))).all()


@pytest.mark.parametrize("args, error, message", [
    ((0, 1, -1), ValueError, "linspace: the number of samples must be non-negative"),
    ((0, 1, 2**60), veldra.error, LENGTH_ERROR),
    pytest.param((0, 1, 2**59), MemoryError, None, marks=beyond_memory),
    ((0, 1, 2.0), TypeError, None),
    ((0, 1), TypeError, None),
])
def test_linspace_refusals(args, error, message):
    with pytest.raises(error) as info:
        _veldra._linspace(*args)
    if message is not None:
        assert str(info.value) == message
