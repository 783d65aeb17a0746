"""The kernel path controls: _limit_gemm_path, _gemm_path, _amx_probed and
veldra.limit_gemm_path."""

import pytest

import veldra
from veldra import _veldra


@pytest.fixture
def best_path():
    # The default cap; restored after each test whatever it set.
    best = _veldra._limit_gemm_path(3)
    yield best
    _veldra._limit_gemm_path(3)


def test_default_is_the_best_supported_path(best_path):
    assert best_path in (0, 1, 2)
    assert _veldra._gemm_path() == best_path


@pytest.mark.parametrize("code", [-5, -1, 0, 1, 2, 3, 7, 2**31 - 1, -(2**31)])
def test_limit_clamps_and_reports_the_path_in_force(best_path, code):
    if code <= 0:
        want = 0
    elif code == 1:
        want = min(best_path, 1)
    else:
        want = best_path
    assert _veldra._limit_gemm_path(code) == want
    assert _veldra._gemm_path() == want


def test_lower_cap_takes_effect_and_three_restores(best_path):
    assert _veldra._limit_gemm_path(0) == 0
    assert _veldra._gemm_path() == 0
    assert _veldra._limit_gemm_path(3) == best_path
    assert _veldra._gemm_path() == best_path


def test_refused_limit_leaves_the_cap_unchanged(best_path):
    _veldra._limit_gemm_path(0)
    with pytest.raises(TypeError):
        _veldra._limit_gemm_path(2**31)
    assert _veldra._gemm_path() == 0


def test_bool_is_an_int(best_path):
    assert _veldra._limit_gemm_path(True) == min(best_path, 1)
    assert _veldra._limit_gemm_path(False) == 0


def test_amx_is_never_probed():
    assert _veldra._amx_probed() is False


def test_package_function_wraps_the_entry(best_path):
    assert veldra.limit_gemm_path(0) == 0
    assert _veldra._gemm_path() == 0
    assert veldra.limit_gemm_path(5) == best_path


def test_docstrings():
    assert _veldra._limit_gemm_path.__doc__ == (
        "_limit_gemm_path(code) -> int\nThe path code now in use (see veldra.limit_gemm_path).")
    assert _veldra._gemm_path.__doc__ == "_gemm_path() -> int\nThe path code float64 matrix products take."
    assert _veldra._amx_probed.__doc__ == (
        "_amx_probed() -> bool\nWhether the AMX's self-test has run in this process.")
