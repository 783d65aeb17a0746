"""_unary, _negate and _equal: values against NumPy, signed zeros, NaNs, refusals."""

import struct

import numpy as np
import pytest

import veldra
from veldra import Tensor, _veldra
from elementwise_helpers import same_bits, tensor, to_numpy

FUNCTIONS = ["exp", "log", "sqrt", "sin", "cos", "tan", "tanh", "abs"]
NUMPY = {"exp": np.exp, "log": np.log, "sqrt": np.sqrt, "sin": np.sin, "cos": np.cos,
         "tan": np.tan, "tanh": np.tanh, "abs": np.abs}

rng = np.random.default_rng(11)
REALS = np.concatenate([rng.uniform(0.01, 20.0, 40), rng.uniform(-20.0, -0.01, 40),
                        [1.0, 0.5, 3.0, 1e-300, 700.0, -700.0]]).reshape(2, 43)
COMPLEXES = (rng.uniform(-5, 5, 36) + 1j * rng.uniform(-5, 5, 36)).reshape(2, 3, 6)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_float64_functions_match_numpy(name):
    values = REALS if name not in ("log", "sqrt") else np.abs(REALS)
    got = _veldra._unary(name, tensor(values))
    assert got.dtype == "float64" and got.shape == values.shape
    np.testing.assert_allclose(to_numpy(got), NUMPY[name](values), rtol=1e-15, atol=0)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_complex128_functions_match_numpy(name):
    got = _veldra._unary(name, tensor(COMPLEXES))
    assert got.dtype == ("float64" if name == "abs" else "complex128")
    assert got.shape == COMPLEXES.shape
    np.testing.assert_allclose(to_numpy(got), NUMPY[name](COMPLEXES), rtol=1e-15, atol=0)


NEGATIVE_NAN = struct.unpack("<d", struct.pack("<Q", 0xFFF8_0000_0000_1234))[0]
POSITIVE_NAN = struct.unpack("<d", struct.pack("<Q", 0x7FF8_0000_0000_1234))[0]
INF = float("inf")


@pytest.mark.parametrize("name, values, expected", [
    ("log", [0.0, -1.0, 1.0, INF], [-INF, np.nan, 0.0, INF]),
    ("sqrt", [-4.0, -0.0, 0.0, 4.0, INF, 5e-324], [np.nan, -0.0, 0.0, 2.0, INF, np.sqrt(5e-324)]),
    ("abs", [-0.0, -INF, -2.5, NEGATIVE_NAN], [0.0, INF, 2.5, POSITIVE_NAN]),
    ("exp", [-INF, 0.0, 710.0], [0.0, 1.0, INF]),
    ("tanh", [-0.0, INF, -INF], [-0.0, 1.0, -1.0]),
    ("sin", [-0.0, INF], [-0.0, np.nan]),
])
def test_float64_special_values(name, values, expected):
    got = to_numpy(_veldra._unary(name, tensor(np.array(values))))
    expected = np.array(expected)
    finite = ~np.isnan(expected)
    assert np.isnan(got[~finite]).all()
    # Bit comparison keeps the sign of zeros apart, and the cleared sign of abs(NaN).
    assert same_bits(got[finite], expected[finite])
    if name == "abs":
        assert same_bits(got, expected)


@pytest.mark.parametrize("name, value, expected", [
    ("sqrt", -1 + 0j, 1j),
    ("sqrt", complex(-4, -0.0), complex(0.0, -2.0)),
    ("abs", 3 + 4j, 5.0),
    ("exp", 0j, 1 + 0j),
    ("log", -1 + 0j, np.pi * 1j),
])
def test_complex128_special_values(name, value, expected):
    got = to_numpy(_veldra._unary(name, tensor(np.array([value]))))
    assert got.dtype == np.asarray(expected).dtype
    assert same_bits(got, np.array([expected]))


@pytest.mark.parametrize("shape", [(0, 3), (), (1,)])
@pytest.mark.parametrize("dtype", ["float64", "complex128"])
def test_results_keep_the_shape(shape, dtype):
    a = tensor(np.full(shape, 2.0, dtype=np.complex128 if dtype == "complex128" else np.float64))
    for name in FUNCTIONS:
        got = _veldra._unary(name, a)
        assert got.shape == shape
        assert got.dtype == ("float64" if name == "abs" else dtype)
    negated = _veldra._negate(a)
    assert negated.shape == shape and negated.dtype == dtype


@pytest.mark.parametrize("name", ["Exp", "ln", "sqrt ", "", "tanhh", "ab", "sqr\u00e9"])
def test_unknown_names(name):
    with pytest.raises(ValueError) as info:
        _veldra._unary(name, tensor([1.0]))
    assert str(info.value) == "_unary: name is exp, log, sqrt, sin, cos, tan, tanh or abs"


@pytest.mark.parametrize("call, error, message", [
    # The tensor is unwrapped before the name is looked at.
    (lambda: _veldra._unary("foo", 1.0), veldra.error, "expected a veldra.Tensor"),
    (lambda: _veldra._unary("exp", Tensor.__new__(Tensor)), veldra.error, "uninitialized veldra.Tensor"),
    (lambda: _veldra._unary(3, tensor([1.0])), TypeError, None),
    (lambda: _veldra._unary("exp"), TypeError, None),
    (lambda: _veldra._negate([1.0]), veldra.error, "expected a veldra.Tensor"),
    (lambda: _veldra._negate(), TypeError, None),
    (lambda: _veldra._equal(tensor([1.0]), 1.0), veldra.error, "expected a veldra.Tensor"),
    (lambda: _veldra._equal(Tensor.__new__(Tensor), 1.0), veldra.error, "uninitialized veldra.Tensor"),
    (lambda: _veldra._equal(tensor([1.0]), tensor([1.0 + 0j])), veldra.error,
     "_equal: the tensors differ in dtype or size"),
    (lambda: _veldra._equal(tensor([1.0, 2.0]), tensor([1.0, 2.0, 3.0])), veldra.error,
     "_equal: the tensors differ in dtype or size"),
])
def test_argument_refusals(call, error, message):
    with pytest.raises(error) as info:
        call()
    if message is not None:
        assert str(info.value) == message


def test_negate_is_a_sign_flip():
    values = np.array([0.0, -0.0, INF, -2.5, NEGATIVE_NAN, POSITIVE_NAN])
    flipped = np.array([-0.0, 0.0, -INF, 2.5, POSITIVE_NAN, NEGATIVE_NAN])
    assert same_bits(to_numpy(_veldra._negate(tensor(values))), flipped)
    z = np.array([1 - 2j, complex(0.0, -0.0)])
    assert same_bits(to_numpy(_veldra._negate(tensor(z))), np.array([-1 + 2j, complex(-0.0, 0.0)]))


@pytest.mark.parametrize("a, b, expected", [
    (tensor([1.0, np.nan]), tensor([1.0, np.nan]), False),
    (tensor([0.0]), tensor([-0.0]), True),
    (Tensor([], (0,)), Tensor([], (2, 0)), True),
    (tensor(np.arange(6.0).reshape(2, 3)), tensor(np.arange(6.0)), True),
    (tensor(np.arange(6.0).reshape(2, 3)), tensor(np.arange(6.0).reshape(3, 2)), True),
    (tensor([1.0, 2.0, 3.0]), tensor([1.0, 2.0, 4.0]), False),
    (tensor([1 + 0j]), tensor([complex(1, -0.0)]), True),
    (tensor([complex(1, np.nan)]), tensor([complex(1, np.nan)]), False),
    (tensor([1 + 2j]), tensor([1 - 2j]), False),
    (tensor([1 + 2j]), tensor([2 + 2j]), False),
    (Tensor([3.0], ()), Tensor([3.0], (1,)), True),
])
def test_equal(a, b, expected):
    assert _veldra._equal(a, b) is expected
    assert _veldra._equal(b, a) is expected
