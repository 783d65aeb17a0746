"""The Tensor type: constructor, attributes, tolist and their refusals."""

import pytest

import veldra
from veldra import Tensor


@pytest.mark.parametrize("args, kwargs, shape, expected", [
    (([1, 2, 3],), {}, (3,), [1.0, 2.0, 3.0]),
    (([1, 2, 3, 4, 5, 6], (2, 3)), {}, (2, 3), [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]),
    (([7.5], ()), {}, (), 7.5),
    (([], (2, 0)), {}, (2, 0), [[], []]),
    (([], (0, 3)), {}, (0, 3), []),
    (([True, 2.5, 3], [3]), {}, (3,), [1.0, 2.5, 3.0]),
    (([1, 2j],), {"dtype": "complex128"}, (2,), [1 + 0j, 2j]),
    (([1, 2, 3, 4, 5, 6, 7, 8],), {"shape": (2, 2, 2)}, (2, 2, 2), [[[1.0, 2.0], [3.0, 4.0]], [[5.0, 6.0], [7.0, 8.0]]]),
])
def test_construction_and_attributes(args, kwargs, shape, expected):
    t = Tensor(*args, **kwargs)
    assert t.shape == shape
    assert t.ndim == len(shape)
    size = 1
    for extent in shape:
        size *= extent
    assert t.size == size
    assert t.dtype == kwargs.get("dtype", "float64")
    result = t.tolist()
    assert result == expected
    assert type(result) is type(expected)


def test_rank0_complex_tolist_is_a_bare_complex():
    value = Tensor([1 + 2j], (), "complex128").tolist()
    assert value == 1 + 2j and isinstance(value, complex)


@pytest.mark.parametrize("args, kwargs, message", [
    (([1, 2j],), {}, "Tensor: could not read the data buffer"),
    (([[1, 2], [3, 4]],), {}, "Tensor: could not read the data buffer"),
    (([1, 2], (3,)), {}, "tensor: data size does not match the shape"),
    (([1], (-1,)), {}, "Tensor: invalid shape"),
    (([1], (1.0,)), {}, "Tensor: invalid shape"),
    (([1], 5), {}, "Tensor: invalid shape"),
    (([1], (-1,), "int32"), {}, "Tensor: invalid shape"),
    (([1],), {"dtype": "Float64"}, "dtype must be 'float64' or 'complex128'"),
    (([1],), {"dtype": "float64\0"}, "dtype must be 'float64' or 'complex128'"),
    ((5,), {}, "Tensor: data has no length to infer a shape from"),
    ((5, (1,)), {}, "Tensor: could not read the data buffer"),
    (("12",), {}, "Tensor: could not read the data buffer"),
    (([], (2**32, 2**32)), {}, "dimension product overflows std::size_t"),
])
def test_constructor_refusals(args, kwargs, message):
    with pytest.raises(veldra.error) as info:
        Tensor(*args, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize("args, kwargs, message", [
    (([1],), {"dtype": 5}, "expected str, got int"),
    ((), {}, None),
    (([1], None, "float64", 4), {}, None),
    (([1],), {"colour": "red"}, None),
])
def test_constructor_type_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        Tensor(*args, **kwargs)
    if message is not None:
        assert str(info.value) == message
    else:
        assert "veldra.Tensor" in str(info.value)


def test_reinitialisation_is_refused_and_keeps_the_value():
    t = Tensor([1, 2])
    with pytest.raises(TypeError, match=r"^veldra.Tensor cannot be re-initialized$"):
        t.__init__([5, 6, 7])
    assert t.tolist() == [1.0, 2.0]


def test_reentrant_initialisation_keeps_the_first_value():
    # An element's __float__ initialises the Tensor being built: the value the
    # inner call set stays, and the outer call is refused (and frees its own).
    t = Tensor.__new__(Tensor)

    class Reentrant:
        def __float__(self):
            t.__init__([7.0, 8.0])
            return 1.0

    with pytest.raises(TypeError, match=r"^veldra.Tensor cannot be re-initialized$"):
        t.__init__([Reentrant()])
    assert t.tolist() == [7.0, 8.0]


def test_uninitialised_object():
    t = Tensor.__new__(Tensor)
    with pytest.raises(TypeError, match=r"^uninitialized veldra.Tensor$"):
        t.shape
    with pytest.raises(veldra.error, match=r"^uninitialized veldra.Tensor$"):
        t.tolist()
    t.__init__([4.0])
    assert t.tolist() == [4.0]


def test_attributes_are_read_only():
    t = Tensor([1.0])
    with pytest.raises(AttributeError):
        t.shape = (2,)


def test_tolist_of_very_large_rank_does_not_exhaust_the_stack():
    rank = 200_000
    value = Tensor([3.5], (1,) * rank).tolist()
    depth = 0
    while isinstance(value, list):
        assert len(value) == 1
        value = value[0]
        depth += 1
    assert depth == rank and value == 3.5


def test_tolist_row_major_order_with_empty_inner_axis():
    assert Tensor([], (2, 0, 3)).tolist() == [[], []]
    assert Tensor(list(range(6)), (3, 1, 2)).tolist() == [[[0.0, 1.0]], [[2.0, 3.0]], [[4.0, 5.0]]]
