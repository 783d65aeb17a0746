"""Element-wise + - * / and power with broadcasting, checked against NumPy."""

import math

import numpy as np
import pytest

import veldra
from veldra import _veldra
from numpy_bridge import to_numpy, to_tensor

RNG = np.random.default_rng(20261219)

BROADCAST_SHAPES = [
    ((2, 3), (3,)),
    ((2, 1), (1, 3)),
    ((3, 1), (3, 1)),
    ((3,), (1, 3)),
    ((), (2, 2)),
    ((2, 2), ()),
    ((), ()),
    ((4, 1), ()),
    ((2, 3, 4), (3, 1)),
    ((3, 1), (2, 3, 4)),
    ((1, 5), (4, 1, 1)),
    ((2, 1, 3, 1), (4, 1, 2)),
    ((0, 3), (1, 3)),
    ((0, 3), (3,)),
    ((7,), (7,)),
]


def random_array(shape, dtype):
    if dtype == "complex128":
        return RNG.standard_normal(shape) + 1j * RNG.standard_normal(shape)
    return RNG.standard_normal(shape)


def binary(op, a, b):
    return to_numpy(_veldra._binary(op, to_tensor(a), to_tensor(b)))


@pytest.mark.parametrize("shape_a, shape_b", BROADCAST_SHAPES)
@pytest.mark.parametrize("dtype", ["float64", "complex128"])
def test_add_subtract_match_numpy_exactly(shape_a, shape_b, dtype):
    a, b = random_array(shape_a, dtype), random_array(shape_b, dtype)
    for op, expected in (("+", a + b), ("-", a - b)):
        result = binary(op, a, b)
        assert result.shape == expected.shape
        np.testing.assert_array_equal(result, expected)


@pytest.mark.parametrize("shape_a, shape_b", BROADCAST_SHAPES)
def test_float64_product_and_quotient_match_numpy_exactly(shape_a, shape_b):
    a, b = random_array(shape_a, "float64"), random_array(shape_b, "float64")
    np.testing.assert_array_equal(binary("*", a, b), a * b)
    np.testing.assert_array_equal(binary("/", a, b), a / b)


@pytest.mark.parametrize("shape_a, shape_b", BROADCAST_SHAPES)
def test_complex_product_and_quotient(shape_a, shape_b):
    a, b = random_array(shape_a, "complex128"), random_array(shape_b, "complex128")
    product = binary("*", a, b)
    # The plain formula, each product rounded on its own, is exactly what
    # Python's complex multiplication computes for finite operands.
    plain = np.vectorize(lambda x, y: complex(x) * complex(y), otypes=[np.complex128])(a, b)
    np.testing.assert_array_equal(product, plain.reshape(product.shape))
    np.testing.assert_allclose(binary("/", a, b), a / b, rtol=1e-15, atol=0)


def test_rows_of_a_matrix_meet_one_vector():
    a = np.arange(6.0).reshape(2, 3)
    np.testing.assert_array_equal(binary("+", a, np.array([10.0, 20.0, 30.0])),
                                  [[10.0, 21.0, 32.0], [13.0, 24.0, 35.0]])


@pytest.mark.parametrize("shape_a, shape_b", [
    ((2, 3), (2,)), ((0,), (3,)), ((3,), (0,)), ((2, 3), (3, 2)), ((2, 3), (4,)), ((2, 1, 3), (4, 2)),
])
def test_shapes_that_do_not_broadcast_name_both_shapes(shape_a, shape_b):
    def text(shape):
        return "(" + ", ".join(str(e) for e in shape) + (",)" if len(shape) == 1 else ")")

    message = f"operands could not be broadcast together with shapes {text(shape_a)} {text(shape_b)}"
    for op in "+-*/^":
        with pytest.raises(veldra.error) as caught:
            _veldra._binary(op, to_tensor(np.zeros(shape_a)), to_tensor(np.zeros(shape_b)))
        assert str(caught.value) == message


@pytest.mark.parametrize("op", ["**", "", "%", "add", "+ ", "x"])
@pytest.mark.parametrize("a, b", [(np.ones(2), np.ones(2)), (1.0, np.ones(2)), (np.ones(2), "b")])
def test_unknown_operators_are_refused_before_the_operands(op, a, b):
    a = to_tensor(a) if isinstance(a, np.ndarray) else a
    b = to_tensor(b) if isinstance(b, np.ndarray) else b
    with pytest.raises(ValueError, match=r"^_binary: op is one of \+ - \* / \^ \(power\)$"):
        _veldra._binary(op, a, b)


@pytest.mark.parametrize("a, b, message", [
    (1.0, "t", "expected a veldra.Tensor"),
    ("t", [1.0], "expected a veldra.Tensor"),
    ("t", None, "expected a veldra.Tensor"),
    ("blank", "t", "uninitialized veldra.Tensor"),
    ("t", "blank", "uninitialized veldra.Tensor"),
    # The left operand is unwrapped first.
    (1.0, "blank", "expected a veldra.Tensor"),
    ("blank", 1.0, "uninitialized veldra.Tensor"),
])
def test_operands_must_be_initialised_tensors(a, b, message):
    named = {"t": to_tensor(np.ones(2)), "blank": veldra.Tensor.__new__(veldra.Tensor)}

    def operand(x):
        return named[x] if isinstance(x, str) else x

    with pytest.raises(veldra.error, match=f"^{message}$"):
        _veldra._binary("+", operand(a), operand(b))


@pytest.mark.parametrize("op", list("+-*/^"))
def test_mixed_dtypes_are_refused_for_every_operator(op):
    real, cplx = to_tensor(np.ones(3)), to_tensor(np.ones(3) + 1j)
    for a, b in ((real, cplx), (cplx, real)):
        with pytest.raises(veldra.error, match="^element-wise operands must share one dtype$"):
            _veldra._binary(op, a, b)


def test_argument_parser_refusals():
    t = to_tensor(np.ones(2))
    with pytest.raises(TypeError):
        _veldra._binary("+", t)
    with pytest.raises(TypeError):
        _veldra._binary(1, t, t)


def test_division_by_zero_gives_ieee_values_without_error():
    with np.errstate(divide="ignore", invalid="ignore"):
        a = np.array([1.0, -1.0, 0.0, -0.0, np.inf])
        b = np.array([0.0, 0.0, 0.0, -0.0, -0.0])
        result = binary("/", a, b)
        expected = a / b
    np.testing.assert_array_equal(result, expected)
    assert np.array_equal(np.signbit(result), np.signbit(expected))


def test_non_finite_operands_match_numpy():
    values = np.array([0.0, -0.0, 1.5, -2.0, np.inf, -np.inf, np.nan])
    a, b = np.meshgrid(values, values)
    with np.errstate(all="ignore"):
        for op, expected in (("+", a + b), ("-", a - b), ("*", a * b), ("/", a / b)):
            result = binary(op, a, b)
            np.testing.assert_array_equal(result, expected)
            assert np.array_equal(np.signbit(result), np.signbit(expected)), op


def test_empty_operands_give_an_empty_result_of_their_dtype():
    for dtype in ("float64", "complex128"):
        t = _veldra._binary("*", to_tensor(random_array((0, 3), dtype)), to_tensor(random_array((3,), dtype)))
        assert t.shape == (0, 3) and t.dtype == dtype and t.size == 0


def bits(x):
    return np.float64(x).view(np.uint64)


class TestPower:
    def power(self, a, b):
        return binary("^", np.asarray(a), np.asarray(b))

    @pytest.mark.parametrize("shape_a, shape_b", BROADCAST_SHAPES)
    def test_general_exponents_broadcast_like_numpy(self, shape_a, shape_b):
        a = np.abs(random_array(shape_a, "float64")) + 0.5
        b = random_array(shape_b, "float64") * 3
        np.testing.assert_allclose(self.power(a, b), a ** b, rtol=1e-15, atol=0)

    @pytest.mark.parametrize("exponent_shape", [(), (1,), (1, 1)])
    def test_square_of_any_base(self, exponent_shape):
        a = random_array((3, 4), "float64")
        result = self.power(a, np.full(exponent_shape, 2.0))
        assert result.shape == (3, 4)
        np.testing.assert_array_equal(result, a * a)

    def test_exponent_of_higher_rank_takes_the_general_path_and_broadcasts(self):
        a = np.array([[-0.0, 4.0], [2.0, 3.0]])
        result = self.power(a, np.full((1, 1, 1), 0.5))
        assert result.shape == (1, 2, 2)
        # The general power gives +0 for -0 where the square root gives -0.
        assert bits(result[0, 0, 0]) == bits(0.0)
        np.testing.assert_array_equal(result[0, 0, 1:], [2.0])

    def test_square_root_exponent_keeps_ieee_square_root_rules(self):
        result = self.power([-0.0, -np.inf, -4.0, 9.0, np.inf], 0.5)
        assert bits(result[0]) == bits(-0.0)
        assert math.isnan(result[1]) and math.isnan(result[2])
        assert list(result[3:]) == [3.0, np.inf]

    def test_reciprocal_exponent(self):
        result = self.power([-0.0, 0.0, 4.0, -8.0], -1.0)
        assert list(result) == [-np.inf, np.inf, 0.25, -0.125]

    def test_exponent_tensors_of_several_elements_take_the_general_path(self):
        result = self.power([-0.0, -np.inf], [0.5, 0.5])
        assert bits(result[0]) == bits(0.0) and result[1] == np.inf

    def test_other_single_exponents_use_the_power_function(self):
        a = np.array([0.5, 2.0, 10.0])
        for e in (3.0, -2.0, 0.0, 1.0, np.nan):
            np.testing.assert_array_equal(self.power(a, e), [math.pow(x, e) for x in a])

    def test_complex_square_is_the_plain_formula(self):
        z = np.array([1 + 1j, 3 - 2j, -0.5 + 4j])
        for exponent in (2 + 0j, complex(2.0, -0.0)):
            result = self.power(z, exponent)
            expected = [complex(x.real * x.real - x.imag * x.imag, x.real * x.imag + x.real * x.imag) for x in z]
            assert list(result) == expected
        assert self.power([1 + 1j], 2 + 0j)[0] == 2j

    def test_complex_exponent_with_imaginary_part_takes_the_general_path(self):
        result = self.power([1 + 1j], complex(2, 1e-300))[0]
        assert result != 2j
        assert abs(result - 2j) < 1e-15

    def test_complex_reciprocal_and_square_root(self):
        z = np.array([3 + 4j, -1 + 0j, 2j])
        np.testing.assert_allclose(self.power(z, -1 + 0j), 1 / z, rtol=1e-15)
        np.testing.assert_allclose(self.power(z, 0.5 + 0j), np.sqrt(z), rtol=1e-15)
        zero = self.power([0j], -1 + 0j)[0]
        assert zero.real == np.inf

    def test_complex_general_power_matches_numpy(self):
        z = random_array((5,), "complex128")
        w = random_array((5,), "complex128")
        np.testing.assert_allclose(self.power(z, w), z ** w, rtol=1e-13)


def test_complex_product_recovers_infinities():
    result = binary("*", np.array([complex(np.inf, np.nan), 1 + 2j]), np.array([1 + 0j, 3 + 4j]))
    assert result[0].real == np.inf and math.isnan(result[0].imag)
    assert result[1] == -5 + 10j
    # Broadcast rows take the same recovery.
    row = binary("*", np.array([[complex(np.nan, np.inf)]]), np.full((1, 600), 1 + 0j))
    assert np.all(np.isnan(row.real)) and np.all(row.imag == np.inf)
