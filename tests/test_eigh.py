"""eigh and eigvalsh: eigenpairs of real symmetric and complex Hermitian
matrices from their lower triangle, against NumPy (residual and orthogonality
ratios, eigenvalues), across the block sizes of the reduction, on structured
spectra, kernel paths, thread counts and two threads at once, and the
refusals in the order each entry checks them."""

import threading

import numpy as np
import pytest

import veldra
from veldra import Tensor

from factor_support import DTYPES, gemm_path, random_matrix, releases_interpreter_lock, thread_cap
from eigen_support import EPS, check_eigenpairs, decompose, hermitian
from numpy_bridge import same_bits, to_numpy, to_tensor

# The methods of eigh for both dtypes; Jacobi (float64 only, and stopping at
# a residual of its own) has its own tests in test_eigh_jacobi.py.
METHODS = ["tridiagonal_ql", "divide_and_conquer"]

# Panels of 32 reduction steps and basis blocks of 32 reflectors (33, 34, 65,
# 66), Hermitian-product and reordering blocks of 32 rows, rotation replay in
# 64-column strips, and a trailing product of more than 512 rows (545).
SIZES = [1, 2, 3, 31, 32, 33, 34, 64, 65, 66, 200, 545]


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("n", SIZES)
def test_eigenpairs_match_numpy(n, dtype, method):
    a = hermitian(n, dtype, seed=n)
    check_eigenpairs(a, *decompose(a, method))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("n", [1, 2, 33, 65, 200])
def test_eigvalsh_gives_the_values_of_eigh_bit_for_bit(n, dtype):
    # The QL iteration gives the same values with and without a basis, and
    # both sorts put them in the same ascending order.
    a = hermitian(n, dtype, seed=100 + n)
    values = to_numpy(veldra.eigvalsh(to_tensor(a)))
    assert same_bits(values, decompose(a)[0])
    assert np.abs(values - np.linalg.eigvalsh(a)).max() <= 10 * n * EPS * np.linalg.norm(a, 1)


def orthogonal(n, dtype, seed):
    return np.linalg.qr(random_matrix(n, n, dtype, seed))[0]


def with_spectrum(spectrum, dtype, seed):
    q = orthogonal(len(spectrum), dtype, seed)
    return (q * np.asarray(spectrum, dtype=float)) @ q.conj().T


def graded(n, dtype):
    # Entries falling by ten orders of magnitude from the first row to the last.
    g = np.logspace(0, -10, n)
    return hermitian(n, dtype, seed=5) * np.sqrt(np.outer(g, g))


STRUCTURED = {
    "clustered": lambda dtype: with_spectrum([1.0] * 20 + [2.0] * 20 + [-3.0] * 10 + [2.0 + 1e-14] * 3, dtype, 1),
    "graded": lambda dtype: graded(70, dtype),
    "diagonal": lambda dtype: np.diag(np.arange(40.0)[::-1] - 20),
    "zero": lambda dtype: np.zeros((37, 37), dtype),
    "tiny": lambda dtype: hermitian(50, dtype, seed=2) * 1e-300,
    "huge": lambda dtype: hermitian(50, dtype, seed=3) * 2.0**1000,
    "tridiagonal": lambda dtype: np.diag(np.full(45, 2.0)) - np.diag(np.ones(44), -1) - np.diag(np.ones(44), 1),
}


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("kind", STRUCTURED)
def test_structured_spectra(kind, dtype, method):
    a = STRUCTURED[kind](dtype).astype(dtype)
    values, vectors = decompose(a, method)
    assert np.all(np.isfinite(values)) and np.all(np.isfinite(vectors))
    check_eigenpairs(a, values, vectors)
    if kind == "zero":
        assert np.all(values == 0)
    if kind == "diagonal":
        assert np.array_equal(values, np.sort(a.diagonal().real))


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("dtype", DTYPES)
def test_scaled_input_decomposes_like_its_scaled_copy(dtype, method):
    # The work is done on entries of magnitude at most 1: a power-of-two
    # scale changes the values by exactly that factor and the vectors not at all.
    a = hermitian(40, dtype, seed=4)
    a[0, 0] = 1.0
    values, vectors = decompose(a, method)
    for scale in [2.0**-1000, 2.0**1000]:
        scaled_values, scaled_vectors = decompose(a * scale, method)
        assert same_bits(scaled_values, values * scale)
        assert same_bits(scaled_vectors, vectors)


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("dtype", DTYPES)
def test_only_the_lower_triangle_is_read(dtype, method):
    a = hermitian(70, dtype, seed=6)
    values, vectors = decompose(a, method)
    poisoned = a.copy()
    poisoned[np.triu_indices(70, 1)] = np.nan
    if dtype == "complex128":
        poisoned[np.diag_indices(70)] += complex(0, np.nan)
    assert same_bits(decompose(poisoned, method)[0], values)
    assert same_bits(decompose(poisoned, method)[1], vectors)
    assert same_bits(to_numpy(veldra.eigvalsh(to_tensor(poisoned))), to_numpy(veldra.eigvalsh(to_tensor(a))))


def test_sub_diagonal_swamped_by_the_gap_stays_finite():
    # 2^-52 times the running maximum 1e-310 underflows to zero, so the QL
    # iteration would take a step whose shift ratio overflows.
    a = np.array([[0.0, 0.0], [1e-310, 1.0]])
    assert to_numpy(veldra.eigvalsh(to_tensor(a))).tolist() == [0.0, 1.0]
    values, vectors = decompose(a)
    assert values.tolist() == [0.0, 1.0] and vectors.tolist() == [[1.0, 0.0], [0.0, 1.0]]


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("dtype", DTYPES)
def test_empty_and_one_by_one(dtype, method):
    values, vectors = veldra.eigh(Tensor([], (0, 0), dtype), method)
    assert values.shape == (0,) and values.dtype == "float64"
    assert vectors.shape == (0, 0) and vectors.dtype == dtype
    empty = veldra.eigvalsh(Tensor([], (0, 0), dtype))
    assert empty.shape == (0,) and empty.dtype == "float64"

    values, vectors = decompose(np.array([[-2.5]], dtype), method)
    assert values.tolist() == [-2.5] and vectors.tolist() == [[1.0]]


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("dtype", DTYPES)
def test_results_do_not_depend_on_thread_count_or_change_the_input(dtype, method):
    # 300 x 300 is above the lock-release threshold of 4095 elements.
    t = to_tensor(hermitian(300, dtype, seed=7))
    before = t.tolist()
    expected = [r.tolist() for r in veldra.eigh(t, method)] + [veldra.eigvalsh(t).tolist()]
    for cap in [1, 2, 3]:
        with thread_cap(cap):
            got = [r.tolist() for r in veldra.eigh(t, method)] + [veldra.eigvalsh(t).tolist()]
        assert got == expected
    assert t.tolist() == before


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("path", [0, 1, 2])
def test_every_kernel_path(path, dtype, method):
    a = hermitian(150, dtype, seed=8)
    t = to_tensor(a)
    with gemm_path(path):
        with thread_cap(1):
            serial_values, serial_vectors = [r.tolist() for r in veldra.eigh(t, method)]
        values, vectors = veldra.eigh(t, method)
        assert values.tolist() == serial_values and vectors.tolist() == serial_vectors
        check_eigenpairs(a, to_numpy(values), to_numpy(vectors))


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("dtype", DTYPES)
def test_two_threads_decompose_at_once(dtype, method):
    # Each decomposition owns its scratch (the divide and conquer its merge
    # workspace): calls side by side give what one call gives alone.
    t = to_tensor(hermitian(400, dtype, seed=9))
    expected = [r.tolist() for r in veldra.eigh(t, method)]
    expected_values = veldra.eigvalsh(t).tolist()
    results = [None] * 4

    def work(i):
        if i % 2:
            results[i] = veldra.eigvalsh(t).tolist()
        else:
            results[i] = [r.tolist() for r in veldra.eigh(t, method)]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [expected, expected_values, expected, expected_values]


@pytest.mark.parametrize("n, releases", [(63, False), (64, True)])
def test_operands_above_4095_elements_release_the_interpreter_lock(n, releases):
    t = to_tensor(hermitian(n, "float64", seed=10))
    assert releases_interpreter_lock(lambda: veldra.eigh(t, "tridiagonal_ql")) == releases


NOT_SQUARE = {"float64": "symmetric eigendecomposition requires a square matrix",
              "complex128": "Hermitian eigendecomposition requires a square matrix"}
NON_FINITE = {"float64": "symmetric eigendecomposition: the matrix holds an infinite or NaN entry",
              "complex128": "Hermitian eigendecomposition: the matrix holds an infinite or NaN entry"}
JACOBI_COMPLEX = "Hermitian eigendecomposition: the Jacobi method is for real symmetric matrices"
VALUES_NOT_SQUARE = "symmetric eigenvalues require a square matrix"
VALUES_NON_FINITE = "symmetric eigenvalues: the matrix holds an infinite or NaN entry"


def lower_with(dtype, i, j, value):
    a = np.eye(3, dtype=dtype)
    a[i, j] = value
    return a


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("method", ["tridiagonal_ql", "jacobi", "divide_and_conquer"])
def test_eigh_refusals_in_order(method, dtype):
    jacobi_complex = method == "jacobi" and dtype == "complex128"
    cases = [
        # A matrix that is neither square nor finite fails the square test.
        (np.full((2, 3), np.nan, dtype), JACOBI_COMPLEX if jacobi_complex else NOT_SQUARE[dtype]),
        (lower_with(dtype, 2, 0, np.inf), JACOBI_COMPLEX if jacobi_complex else NON_FINITE[dtype]),
        (lower_with(dtype, 1, 1, np.nan), JACOBI_COMPLEX if jacobi_complex else NON_FINITE[dtype]),
    ]
    if dtype == "complex128":
        cases.append((lower_with(dtype, 1, 0, complex(0, np.nan)),
                      JACOBI_COMPLEX if jacobi_complex else NON_FINITE[dtype]))
    for a, message in cases:
        with pytest.raises(veldra.error) as info:
            veldra.eigh(to_tensor(a), method)
        assert str(info.value) == message


@pytest.mark.parametrize("dtype", DTYPES)
def test_large_lower_triangle_is_scanned_whole(dtype):
    # Large enough that the scan and the scaled copy run in row bands on the
    # pool: a non-finite entry in the last band is found, one above the
    # diagonal is ignored, and the largest entry, in a band of its own, scales.
    n = 500
    a = hermitian(n, dtype, seed=11)
    a[n - 2, 3] = 7.0 if dtype == "float64" else complex(4.2, -5.6)
    a[3, n - 2] = np.conj(a[n - 2, 3])
    values = to_numpy(veldra.eigvalsh(to_tensor(a)))
    reference = np.linalg.eigvalsh(a)
    assert np.max(np.abs(values - reference)) < 1e-12 * np.max(np.abs(reference))
    poisoned = a.copy()
    poisoned[0, n - 1] = np.nan
    assert same_bits(to_numpy(veldra.eigvalsh(to_tensor(poisoned))), values)
    for entry in [np.inf, np.nan]:
        bad = a.copy()
        bad[n - 1, n - 3] = entry
        with pytest.raises(veldra.error) as info:
            veldra.eigvalsh(to_tensor(bad))
        assert str(info.value) == VALUES_NON_FINITE


@pytest.mark.parametrize("dtype", DTYPES)
def test_eigvalsh_refusals(dtype):
    for a, message in [(np.full((3, 2), np.nan, dtype), VALUES_NOT_SQUARE),
                       (lower_with(dtype, 2, 1, -np.inf), VALUES_NON_FINITE),
                       (lower_with(dtype, 0, 0, np.nan), VALUES_NON_FINITE)]:
        with pytest.raises(veldra.error) as info:
            veldra.eigvalsh(to_tensor(a))
        assert str(info.value) == message
