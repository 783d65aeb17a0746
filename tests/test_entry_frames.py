"""Argument conversion and checks of the entries, in the order each entry checks them."""

import numpy as np
import pytest

import veldra
from veldra import Tensor, _veldra

M = Tensor([1.0, 2.0, 3.0, 4.0], (2, 2))
V = Tensor([1.0, 2.0])
C = Tensor([1, 2, 3, 4], (2, 2), "complex128")
ONE = Tensor([1.0], (1, 1))
CUBE = Tensor([1.0] * 8, (2, 2, 2))


def uninitialised():
    return Tensor.__new__(Tensor)


@pytest.mark.parametrize("call, message", [
    (lambda: _veldra.get_num_threads(1), "expected 0 argument(s), got 1"),
    (lambda: _veldra._set_num_threads(), "expected 1 argument(s), got 0"),
    (lambda: _veldra._set_num_threads(-1), "int out of range"),
    (lambda: _veldra._set_num_threads(2**64), "int out of range"),
    (lambda: _veldra._set_num_threads(2.0), "expected int, got float"),
    (lambda: _veldra._limit_gemm_path(2**31), "int out of range"),
    (lambda: _veldra._limit_gemm_path(-(2**31) - 1), "int out of range"),
    (lambda: _veldra._limit_gemm_path(2**70), "int out of range"),
    (lambda: _veldra._limit_gemm_path(2.0), "expected int, got float"),
    (lambda: _veldra._limit_gemm_path("2"), "expected int, got str"),
    (lambda: _veldra._limit_gemm_path(), "expected 1 argument(s), got 0"),
    (lambda: _veldra._limit_gemm_path(1, 2), "expected 1 argument(s), got 2"),
    (lambda: _veldra._gemm_path(1), "expected 0 argument(s), got 1"),
    (lambda: _veldra._amx_probed(None), "expected 0 argument(s), got 1"),
    (lambda: _veldra.cholesky(), "expected 1 argument(s), got 0"),
    (lambda: _veldra.cholesky(ONE, 2), "expected 1 argument(s), got 2"),
    (lambda: _veldra.cholesky([[1.0]]), "expected a veldra.Tensor"),
    (lambda: _veldra.cholesky(uninitialised()), "uninitialized veldra.Tensor"),
    (lambda: _veldra.qr(), "expected 1 argument(s), got 0"),
    (lambda: _veldra.qr(ONE, ONE), "expected 1 argument(s), got 2"),
    (lambda: _veldra.qr(np.eye(2)), "expected a veldra.Tensor"),
    (lambda: _veldra.qr(uninitialised()), "uninitialized veldra.Tensor"),
    (lambda: _veldra.eigh(ONE), "expected 2 argument(s), got 1"),
    (lambda: _veldra.eigvalsh(), "expected 1 argument(s), got 0"),
    (lambda: _veldra.eigh(np.eye(2), "tridiagonal_ql"), "expected a veldra.Tensor"),
    (lambda: _veldra.eigvalsh(uninitialised()), "uninitialized veldra.Tensor"),
    (lambda: _veldra.svd(ONE), "expected 2 argument(s), got 1"),
    (lambda: _veldra.svd(np.eye(2), 3), "expected str, got int"),
    (lambda: _veldra.svd(np.eye(2), "jacobi"), "expected a veldra.Tensor"),
    (lambda: _veldra.matrix_rank(), "expected 1 argument(s), got 0"),
    (lambda: _veldra.matrix_rank(uninitialised()), "uninitialized veldra.Tensor"),
    (lambda: _veldra.eigh(5, 7), "expected str, got int"),
    (lambda: _veldra.eigh(5, "jacobi"), "expected a veldra.Tensor"),
    (lambda: _veldra.svd(M, None), "expected str, got NoneType"),
    (lambda: _veldra.solve(M, [1.0]), "expected a veldra.Tensor"),
    (lambda: _veldra.solve(5, uninitialised()), "uninitialized veldra.Tensor"),
    (lambda: _veldra.solve(M), "expected 2 argument(s), got 1"),
    (lambda: _veldra.solve(M, V, V), "expected 2 argument(s), got 3"),
    (lambda: _veldra.lstsq(M, 3), "expected a veldra.Tensor"),
    (lambda: _veldra.pinv(), "expected 1 argument(s), got 0"),
])
def test_conversion_failures_are_type_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_no_overflow_error_is_left_pending():
    with pytest.raises(TypeError):
        _veldra._set_num_threads(-1)
    # A pending error would surface on the next call's success path.
    assert Tensor([1.0]).tolist() == [1.0]


@pytest.mark.parametrize("call, message", [
    (lambda: _veldra.eigh(V, "qr"), "unknown method 'qr'"),
    (lambda: _veldra.eigh(Tensor([1.0], (1,)), "QL"), "unknown method 'QL'"),
    (lambda: _veldra.eigh(Tensor([1.0], (1,)), "Jacobi"), "unknown method 'Jacobi'"),
    (lambda: _veldra.eigh(Tensor([1, 2], (2,), "complex128"), "jacobi"), "eigh expects a matrix (rank-2 tensor)"),
    (lambda: _veldra.eigvalsh(CUBE), "eigvalsh expects a matrix (rank-2 tensor)"),
    (lambda: _veldra.eigh(V, "jacobi"), "eigh expects a matrix (rank-2 tensor)"),
    (lambda: _veldra.eigvalsh(V), "eigvalsh expects a matrix (rank-2 tensor)"),
    (lambda: _veldra.svd(V, "lapack"), "unknown method 'lapack'"),
    (lambda: _veldra.svd(V, "jacobi"), "svd expects a matrix (rank-2 tensor)"),
    (lambda: veldra.svd(M, "QR"), "unknown method 'QR'"),
    (lambda: veldra.svd(M, "Jacobi"), "unknown method 'Jacobi'"),
    (lambda: veldra.svd(M, ""), "unknown method ''"),
    # The method is checked before the rank.
    (lambda: veldra.svd(CUBE, "qr"), "unknown method 'qr'"),
    (lambda: veldra.svd(Tensor([1.0, 1.0, 1.0]), "jacobi"), "svd expects a matrix (rank-2 tensor)"),
    (lambda: veldra.matrix_rank(Tensor([1.0, 1.0], (2, 1, 1))), "matrix_rank expects a matrix (rank-2 tensor)"),
    # A method name holding a NUL byte is quoted whole.
    (lambda: _veldra.eigh(M, "jacobi\0x"), "unknown method 'jacobi\0x'"),
    (lambda: _veldra.svd(M, "jacobi\0x"), "unknown method 'jacobi\0x'"),
    (lambda: _veldra.pinv(V), "pinv expects a matrix (rank-2 tensor)"),
    (lambda: _veldra.matrix_rank(V), "matrix_rank expects a matrix (rank-2 tensor)"),
    (lambda: _veldra.lstsq(V, V), "lstsq(a, b) needs a rank-2 a and a rank-1 or rank-2 b"),
    (lambda: _veldra.lstsq(M, Tensor([1.0], ())), "lstsq(a, b) needs a rank-2 a and a rank-1 or rank-2 b"),
    (lambda: _veldra.lstsq(M, C), "lstsq operands must share one dtype"),
    (lambda: _veldra.einsum("i"), "einsum(spec, *operands) needs a spec and \u22651 operand"),
    (lambda: _veldra.einsum("i", 5), "expected a veldra.Tensor"),
    (lambda: _veldra.einsum("i", uninitialised()), "uninitialized veldra.Tensor"),
    (lambda: _veldra.einsum("i,i", V, C), "einsum operands must share one dtype"),
    (lambda: uninitialised()._matmul(M), "uninitialized veldra.Tensor"),
    (lambda: M._matmul(uninitialised()), "uninitialized veldra.Tensor"),
])
def test_entry_checks_raise_veldra_error(call, message):
    with pytest.raises(veldra.error) as info:
        call()
    assert str(info.value) == message


def test_einsum_spec_must_be_a_str():
    with pytest.raises(TypeError):
        _veldra.einsum(5, V)


def test_matmul_hands_foreign_cases_to_the_fallback():
    seen = []

    def fallback(a, b):
        seen.append((a, b))
        return "fallback"

    try:
        _veldra._set_matmul_fallback(fallback)
        scalar = Tensor([2.0], ())
        assert M._matmul(5) == "fallback"
        assert M._matmul(C) == "fallback"
        assert M._matmul(scalar) == "fallback"
        assert [b for _, b in seen] == [5, C, scalar]
        assert all(a is M for a, _ in seen)
        assert _veldra._set_matmul_fallback(42) is None
        with pytest.raises(TypeError):
            M._matmul(5)  # 42 is stored and called
    finally:
        import importlib
        importlib.reload(veldra)


def test_package_fallback_gives_python_operator_protocol():
    with pytest.raises(TypeError, match="unsupported operand"):
        M @ 5

    class Right:
        def __rmatmul__(self, other):
            return "right"

    assert M @ Right() == "right"


def test_library_exceptions_reach_python_as_veldra_error():
    with pytest.raises(veldra.error, match="^tensor: data size does not match the shape$"):
        Tensor([1.0, 2.0, 3.0], (2, 2))
