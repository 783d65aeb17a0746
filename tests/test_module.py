"""Module start-up: attributes, registration order, docstrings, error type."""

import subprocess
import textwrap

import pytest

import veldra
from veldra import _veldra
from child_support import run_child
from conftest import SANITIZED

FUNCTIONS = [
    "_set_num_threads", "get_num_threads", "_limit_gemm_path", "_gemm_path", "_amx_probed",
    "solve", "inverse", "lstsq", "cholesky", "qr", "eigh", "eigvalsh", "matrix_rank", "pinv", "svd",
    "determinant", "_take", "_binary", "_negate", "_equal", "_unary", "_reduce", "_reshape",
    "_full", "_eye", "_arange", "_linspace", "slogdet", "_set_matmul_fallback", "einsum", "asarray",
]

DOCSTRINGS = {
    "_set_num_threads": "_set_num_threads(n)\nCap the threads a kernel uses at n (see veldra.set_num_threads).",
    "get_num_threads": "get_num_threads() -> int\nThe threads a kernel may use.",
    "lstsq": "lstsq(a, b) -> (x, residuals, rank, s)\nThe minimum-norm least-squares solution of a @ x \u2248 b "
             "with its residual sums of squares, the rank and the singular values of a, as numpy.linalg.lstsq "
             "(SVD; a rank-2; b rank-1, or rank-2 with one right-hand side per column).",
    "cholesky": "cholesky(a) -> Tensor\nThe lower factor L of A = L L\u1d34 (Hermitian positive-definite).",
    "pinv": "pinv(a) -> Tensor\nThe Moore\u2013Penrose pseudo-inverse of an m\u00d7n matrix, as numpy.linalg.pinv.",
    "slogdet": "slogdet(a) -> (sign, logabsdet)\nThe sign and the natural log of |det(a)|, as "
               "numpy.linalg.slogdet; it\ndoes not underflow or overflow where determinant(a) does.",
    "asarray": "asarray(obj, dtype=None) -> Tensor\nA Tensor (converted if dtype differs), or a copy of a "
               "C-contiguous array via\n__array_interface__. dtype is honoured: real->complex128 widens (zero "
               "imaginary\npart); complex128->float64 is refused.",
}


def test_module_has_exactly_error_tensor_and_the_functions():
    names = {n for n in dir(_veldra) if not (n.startswith("__") and n.endswith("__"))}
    assert names == set(FUNCTIONS) | {"error", "Tensor"}
    assert _veldra.__doc__ is None


def test_functions_are_registered_in_table_order():
    order = [n for n in _veldra.__dict__ if n in FUNCTIONS]
    assert order == FUNCTIONS


@pytest.mark.parametrize("name", sorted(DOCSTRINGS))
def test_docstrings_are_exact(name):
    assert getattr(_veldra, name).__doc__ == DOCSTRINGS[name]


def test_every_function_has_signature_line_and_description():
    for name in FUNCTIONS:
        first, _, rest = getattr(_veldra, name).__doc__.partition("\n")
        assert first.startswith(name + "(") and rest


def test_error_type():
    assert issubclass(veldra.error, Exception)
    assert veldra.error.__name__ == "error"
    assert veldra.error.__module__ == "veldra"
    assert _veldra.error is veldra.error


def test_tensor_class_has_no_docstring_and_cannot_be_subclassed():
    assert _veldra.Tensor.__doc__ is None
    with pytest.raises(TypeError):
        type("Sub", (_veldra.Tensor,), {})


def test_calling_conventions():
    t = veldra.Tensor([1.0])
    with pytest.raises(TypeError):
        _veldra.solve(a=t, b=t)
    with pytest.raises(TypeError):
        _veldra._set_matmul_fallback()
    with pytest.raises(TypeError):
        t.tolist(1)


@pytest.mark.skipif(SANITIZED, reason="the sanitizers add exported symbols and constructors of their own")
def test_only_pyinit_is_exported_and_no_global_constructors():
    path = _veldra.__file__
    assert path.endswith(".abi3.so")
    symbols = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True, check=True)
    assert [line.split()[-1] for line in symbols.stdout.splitlines()] == ["PyInit__veldra"]
    sections = subprocess.run(["readelf", "-S", "-W", path], capture_output=True, text=True, check=True).stdout
    assert ".ctors" not in sections
    for line in sections.splitlines():
        if ".init_array" in line:
            # Only the C runtime's own frame_dummy entry: one pointer.
            size = int(line.split(".init_array")[1].split()[3], 16)
            assert size <= 8


def test_second_initialisation_makes_new_module_and_error_keeps_tensor():
    # Run in a child process: a second initialisation replaces the kept error type.
    script = textwrap.dedent("""
        import ctypes
        import veldra
        from veldra import _veldra as first
        init = ctypes.PyDLL(first.__file__).PyInit__veldra
        init.restype = ctypes.py_object
        second = init()
        assert second is not first
        assert second.error is not first.error
        assert second.Tensor is first.Tensor
        assert second.solve.__doc__ == first.solve.__doc__
        try:
            first.Tensor(5)
        except second.error as e:
            assert str(e) == "Tensor: data has no length to infer a shape from"
        else:
            raise AssertionError("no error")
        t = second.Tensor([1, 2], (2,))
        assert t.tolist() == [1.0, 2.0]
        print("ok")
    """)
    result = run_child(script)
    assert result.stdout.strip() == "ok", result.stderr
