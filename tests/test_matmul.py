"""The Tensor product `a @ b` against numpy.matmul, its return types, and the
hand-over of every other case to the fallback that veldra/__init__.py installs."""

import gc
import weakref

import numpy as np
import pytest

import veldra
from veldra import Tensor, _veldra

from child_support import run_child
from factor_support import DTYPES, random_array

EPS = np.finfo(np.float64).eps


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("left, right", [
    ((5,), (5,)), ((4,), (4, 3)), ((4,), (4, 300)), ((3, 4), (4,)), ((1, 4), (4,)), ((3, 4), (4, 5)),
    ((1, 1), (1, 1)), ((64, 65), (65, 63)), ((3, 0), (0, 5)), ((0, 4), (4, 2)), ((2, 0), (0,)),
])
def test_matches_numpy_matmul(left, right, dtype):
    a, b = random_array(left, dtype, 1), random_array(right, dtype, 2)
    result = veldra.asarray(a) @ veldra.asarray(b)
    expected = a @ b
    if len(left) == 1 and len(right) == 1:
        assert type(result) is (complex if dtype == "complex128" else float)
    else:
        assert isinstance(result, Tensor)
        result = np.asarray(result)
        assert result.shape == expected.shape and result.dtype == np.dtype(dtype)
    bound = 16 * EPS * (left[-1] + 2) * (np.abs(a) @ np.abs(b))
    assert np.all(np.abs(result - expected) <= bound)


def test_empty_vectors_give_zero():
    assert Tensor([], (0,)) @ Tensor([], (0,)) == 0.0
    product = Tensor([], (0,), "complex128") @ Tensor([], (0,), "complex128")
    assert type(product) is complex and product == 0


def test_einsum_keeps_rank_zero_where_matmul_gives_a_number():
    x = Tensor([1.0, 2.0])
    assert isinstance(veldra.einsum("i,i->", x, x), Tensor)
    assert (x @ x) == 5.0


def test_inner_extent_mismatch():
    with pytest.raises(veldra.error, match="^einsum: inconsistent extent for a repeated label$"):
        Tensor([0.0] * 6, (2, 3)) @ Tensor([0.0] * 20, (4, 5))


@pytest.fixture
def recording_fallback():
    calls = []

    def record(a, b):
        calls.append((a, b))
        return "fallback"

    _veldra._set_matmul_fallback(record)
    yield calls
    _veldra._set_matmul_fallback(veldra._matmul_fallback)


def test_cases_not_taken_go_to_the_fallback(recording_fallback):
    m = Tensor([1.0, 2.0, 3.0, 4.0], (2, 2))
    others = [Tensor([1.0] * 8, (2, 2, 2)), Tensor([2.0], ()), Tensor([1, 2], (2,), "complex128"), [1.0, 2.0],
              np.ones(2)]
    for other in others:
        assert m @ other == "fallback"
    assert Tensor([1.0] * 8, (2, 2, 2)) @ m == "fallback"
    assert [b for _, b in recording_fallback][:len(others)] == others
    assert all(a is m for a, _ in recording_fallback[:len(others)])


def test_package_fallback_defers_to_python_protocol():
    with pytest.raises(TypeError, match="unsupported operand"):
        Tensor([1.0]) @ [1.0]


def test_replaced_fallback_is_released():
    def first(a, b):
        return "first"

    def second(a, b):
        return "second"

    gone = weakref.ref(first)
    try:
        _veldra._set_matmul_fallback(first)
        _veldra._set_matmul_fallback(second)
        del first
        gc.collect()
        assert gone() is None
        assert Tensor([1.0]) @ 5 == "second"
    finally:
        _veldra._set_matmul_fallback(veldra._matmul_fallback)


def test_fallback_may_replace_itself_during_its_call():
    class Once:
        def __call__(self, a, b):
            # Drops the module's reference to this object while it runs.
            _veldra._set_matmul_fallback(veldra._matmul_fallback)
            return ("once", self.__class__.__name__)

    once = Once()
    gone = weakref.ref(once)
    _veldra._set_matmul_fallback(once)
    del once
    assert Tensor([1.0]) @ 5 == ("once", "Once")
    gc.collect()
    assert gone() is None
    with pytest.raises(TypeError):
        Tensor([1.0]) @ 5


NO_FALLBACK_PROBE = r"""
import importlib.util, sys
spec = importlib.util.spec_from_file_location("_veldra", sys.argv[1])
module = importlib.util.module_from_spec(spec)
spec.loader.exec_module(module)
m = module.Tensor([1.0, 2.0])
try:
    m._matmul([1.0])
except module.error as e:
    print(e)
print(m._matmul(m))
"""


def test_without_a_fallback_the_case_is_refused():
    # The bare module, loaded without the package layer that installs the fallback.
    path = _veldra.__file__
    result = run_child(NO_FALLBACK_PROBE, path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["Tensor._matmul: veldra/__init__.py set no fallback", "5.0"]
