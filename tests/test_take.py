"""Reshape, the strided take and Tensor.__getitem__ against NumPy."""

import numpy as np
import pytest

import veldra
from veldra import Tensor, _veldra
from elementwise_helpers import same_bits, tensor, to_numpy

INT64_MAX = 2**63 - 1
INT64_MIN = -2**63


def source(shape, dtype):
    values = np.arange(np.prod(shape, dtype=int), dtype=np.float64).reshape(shape)
    if dtype == "complex128":
        values = values - 0.5j * values[::-1].reshape(shape) if values.ndim else values + 2j
    return values


class Index:
    """Builds index expressions with subscription syntax: Index[1:5:2, ::-1]."""

    def __class_getitem__(cls, index):
        return index


INDEX_TABLE = [
    ((4, 6), Index[1:5:2, ::-1]),
    ((4, 6), Index[::2, ::3]),
    ((4, 6), Index[-1]),
    ((4, 6), Index[2, 3]),
    ((4, 6), Index[-4, -6]),
    ((4, 6), Index[:, -1]),
    ((4, 6), Index[::-1, ::-1]),
    ((4, 6), Index[5:1:-2, 1]),
    ((4, 6), Index[100:]),
    ((4, 6), Index[0, 0:0]),
    ((4, 6), Index[3:1]),
    ((4, 6), Index[-100:100, -7:3]),
    ((4, 6), Index[1:2:10**30]),
    ((4, 6), Index[::10**30, ::-10**30]),
    ((4, 6), Index[()]),
    ((4, 6), Index[1]),
    ((4, 6), Index[np.int64(-2), ::4]),
    ((3, 4, 5), Index[1, ::-2, 1:4]),
    ((3, 4, 5), Index[:, 2]),
    ((3, 4, 5), Index[::-1, :, ::-3]),
    ((3, 4, 5), Index[-1, -1, -1]),
    ((3, 4, 5), Index[0:0, 1, 2]),
    ((7,), Index[::3]),
    ((7,), Index[-3::-2]),
    ((7,), Index[6]),
    ((7,), Index[7:]),
    ((), Index[()]),
    ((2, 0, 3), Index[1, :, ::-1]),
    ((2, 0, 3), Index[:, :, 2]),
]


@pytest.mark.parametrize("dtype", ["float64", "complex128"])
@pytest.mark.parametrize("shape, index", INDEX_TABLE)
def test_getitem_agrees_with_numpy_slicing(shape, index, dtype):
    expected = source(shape, dtype)[index]
    got = tensor(source(shape, dtype))[index]
    if isinstance(got, Tensor):
        assert got.dtype == dtype
        assert same_bits(to_numpy(got), expected)
    else:
        assert type(got) is (complex if dtype == "complex128" else float)
        assert got == expected.item()


@pytest.mark.parametrize("shape, index, error", [
    ((4, 6), Index[4], IndexError),
    ((4, 6), Index[-5], IndexError),
    ((4, 6), Index[0, 6], IndexError),
    ((4, 6), Index[0, 0, 0], IndexError),
    ((7,), Index[2**70], IndexError),
    ((), Index[0], IndexError),
    ((2, 0), Index[0, 0], IndexError),
    ((4, 6), Index[1.0], TypeError),
    ((4, 6), Index["a"], TypeError),
    ((4, 6), Index[True], TypeError),
    ((4, 6), Index[None], TypeError),
    ((4, 6), Index[::0], ValueError),
])
def test_getitem_refusals(shape, index, error):
    with pytest.raises(error):
        tensor(source(shape, "float64"))[index]


A = tensor(np.arange(6.0).reshape(2, 3))


@pytest.mark.parametrize("starts, steps, counts, keep, expected", [
    ([0, 2], [1, -1], [2, 3], [1, 1], [[2.0, 1.0, 0.0], [5.0, 4.0, 3.0]]),
    ([1, 0], [0, 2], [1, 2], [0, 1], [3.0, 5.0]),
    ([1, 2], [0, 0], [1, 1], [0, 0], 5.0),
    # A count of 0 selects nothing and accepts any start and step.
    ([0, 99], [1, INT64_MAX], [2, 0], [1, 1], np.zeros((2, 0))),
    ([0, 0], [1, 1], [2, 0], [1, True], np.zeros((2, 0))),
    # A step of 0 repeats one element.
    ([0, 1], [1, 0], [1, 4], [0, 1], [1.0, 1.0, 1.0, 1.0]),
    # A single index never moves, whatever its step.
    ([1, 2], [INT64_MIN, INT64_MAX], [1, 1], [1, 1], [[5.0]]),
    # A kept count of 0 gives an empty result even beside a dropped count of 2.
    ([0, 0], [1, 1], [2, 0], [0, 1], np.zeros((0,))),
    ([0, 0], [1, 1], [2, 3], [-7, 1], [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]),
])
def test_take_cases(starts, steps, counts, keep, expected):
    got = _veldra._take(A, starts, steps, counts, keep)
    if isinstance(expected, float):
        assert type(got) is float and got == expected
    else:
        assert same_bits(to_numpy(got), np.asarray(expected, dtype=np.float64))


def test_take_of_rank_zero_and_complex_sources():
    assert _veldra._take(Tensor([2.5], ()), [], [], [], []) == 2.5
    z = _veldra._take(Tensor([3 - 1j], (), "complex128"), (), (), (), ())
    assert type(z) is complex and z == 3 - 1j
    c = tensor(np.array([[1 + 2j, 3 - 4j], [5j, -6.0 + 0j]]))
    assert _veldra._take(c, [1, 0], [0, 1], [1, 2], [0, 1]).tolist() == [5j, -6 + 0j]
    assert _veldra._take(c, [0, 1], [1, 1], [1, 1], [0, 0]) == 3 - 4j


OUT_OF_AXIS = "_take: a range leaves its axis"
SIZE_MISMATCH = "tensor: data size does not match the shape"


@pytest.mark.parametrize("starts, steps, counts, keep, error, message", [
    ([0], [1], [2], [1], veldra.error, "_take: one range per axis"),
    ([0, 0], [1, 1], [2, 3], [1, 1, 1], veldra.error, "_take: one range per axis"),
    ([0, 0, 0], [1, 1], [2, 3], [1, 1], veldra.error, "_take: one range per axis"),
    ([0, 1], [1, 1], [2, 3], [1, 1], IndexError, OUT_OF_AXIS),
    ([-1, 0], [1, 1], [1, 3], [1, 1], IndexError, OUT_OF_AXIS),
    ([0, 3], [1, 1], [1, 1], [1, 1], IndexError, OUT_OF_AXIS),
    ([0, 0], [1, 1], [-1, 3], [1, 1], IndexError, OUT_OF_AXIS),
    ([0, 1], [1, -1], [2, 3], [1, 1], IndexError, OUT_OF_AXIS),
    # Steps whose last index wraps 64 bits back into the axis.
    ([0, 0], [1, INT64_MAX], [1, 3], [1, 1], IndexError, OUT_OF_AXIS),
    ([0, 1], [1, INT64_MIN], [1, 2], [1, 1], IndexError, OUT_OF_AXIS),
    ([0, 0], [1, 2**62], [1, 5], [1, 1], IndexError, OUT_OF_AXIS),
    ([0, 2], [1, 2**62], [1, 3], [1, 1], IndexError, OUT_OF_AXIS),
    ([0, 0], [1, 1], [1, INT64_MAX], [1, 1], IndexError, OUT_OF_AXIS),
    # The first bad axis stops the check, whatever follows.
    ([5, 0], [1, 1], [1, -1], [1, 1], IndexError, OUT_OF_AXIS),
    ([0, 0], [1, 1], [2, 2**63], [1, 1], OverflowError, None),
    ([0, 0], [1, 1.5], [2, 3], [1, 1], TypeError, None),
    ([0, 0], [1, 1], 5, [1, 1], TypeError, None),
    # Dropped axes must select exactly one index, unless a kept one selects none.
    ([0, 0], [1, 1], [2, 3], [0, 1], veldra.error, SIZE_MISMATCH),
    ([0, 0], [1, 1], [0, 3], [0, 1], veldra.error, SIZE_MISMATCH),
    # No kept axis and nothing gathered: no element to return.
    ([0, 0], [1, 1], [1, 0], [0, 0], veldra.error, SIZE_MISMATCH),
    ([0, 0], [0, 0], [2**40, 2**40], [1, 1], veldra.error, "dimension product overflows std::size_t"),
    ([0, 0], [0, 0], [2**30, 2**31], [1, 1], veldra.error, "vector::reserve"),
    # The buffer limit is reported before the mismatch of a dropped axis.
    ([0, 0], [0, 0], [2, 2**62], [0, 1], veldra.error, "vector::reserve"),
])
def test_take_refusals(starts, steps, counts, keep, error, message):
    with pytest.raises(error) as info:
        _veldra._take(A, starts, steps, counts, keep)
    if message is not None:
        assert str(info.value) == message


def test_take_of_an_empty_source_with_nothing_kept():
    empty = Tensor([], (0,))
    with pytest.raises(veldra.error, match="^tensor: data size does not match the shape$"):
        _veldra._take(empty, [0], [1], [0], [0])
    assert _veldra._take(empty, [0], [1], [0], [1]).shape == (0,)


def test_take_and_reshape_refuse_non_tensors():
    for call in (lambda: _veldra._take([1.0], [0], [1], [1], [1]),
                 lambda: _veldra._reshape(5, (1,)),
                 lambda: _veldra._reshape(3, (-1,))):
        with pytest.raises(veldra.error, match="^expected a veldra.Tensor$"):
            call()
    with pytest.raises(veldra.error, match="^uninitialized veldra.Tensor$"):
        _veldra._take(Tensor.__new__(Tensor), [], [], [], [])


@pytest.mark.parametrize("dtype", ["float64", "complex128"])
@pytest.mark.parametrize("shape, new_shape", [
    ((2, 3), (3, 2)),
    ((2, 3), (6,)),
    ((2, 3), [1, 6]),
    ((2, 3), (1, 2, 1, 3)),
    ((), (1, 1)),
    ((1, 1), ()),
    ((5, 0), (0, 5)),
    ((5, 0), (0, 2**40)),
])
def test_reshape_keeps_the_element_order(shape, new_shape, dtype):
    values = source(shape, dtype)
    got = _veldra._reshape(tensor(values), new_shape)
    assert got.dtype == dtype and got.shape == tuple(new_shape)
    assert same_bits(to_numpy(got), values.reshape(tuple(new_shape)))


@pytest.mark.parametrize("new_shape, error, message", [
    ((4,), veldra.error, "cannot reshape a tensor of size 6 into shape (4,)"),
    ((), veldra.error, "cannot reshape a tensor of size 6 into shape ()"),
    ((3, 3), veldra.error, "cannot reshape a tensor of size 6 into shape (3, 3)"),
    ((2**32, 2**32, 0), veldra.error, "dimension product overflows std::size_t"),
    ((-6,), veldra.error, "shape extents must be non-negative"),
    (6, TypeError, None),
    (("6",), TypeError, None),
])
def test_reshape_refusals(new_shape, error, message):
    with pytest.raises(error) as info:
        _veldra._reshape(A, new_shape)
    if message is not None:
        assert str(info.value) == message
