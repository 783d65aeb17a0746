"""Sums, means, maxima and minima over all elements or along one axis."""

import math

import numpy as np
import pytest

import veldra
from veldra import _veldra
from numpy_bridge import to_numpy, to_tensor

RNG = np.random.default_rng(7)

ZERO_SIZE = "a zero-size reduction to a maximum or a minimum has no identity"


def bits(x):
    return np.float64(x).view(np.uint64)


def reduce(op, a, axis):
    result = _veldra._reduce(op, to_tensor(a), axis)
    return to_numpy(result) if isinstance(result, veldra.Tensor) else result


def scattered(shape):
    # Magnitudes spread over many binades, so that the order of additions
    # shows in the rounded sums.
    return RNG.standard_normal(shape) * np.exp2(RNG.integers(-20, 20, size=shape))


def blocked_pairwise_sum(x):
    """The fixed summation order: eight accumulators per run of up to 128
    elements, longer runs halved at a multiple of 8."""
    n = len(x)
    if n > 128:
        m = n // 2 - (n // 2) % 8
        return blocked_pairwise_sum(x[:m]) + blocked_pairwise_sum(x[m:])
    if n < 8:
        s = 0.0
        for v in x:
            s += v
        return s
    acc = [float(v) for v in x[:8]]
    g = 8
    while g + 8 <= n:
        for k in range(8):
            acc[k] += x[g + k]
        g += 8
    s = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]))
    for v in x[g:]:
        s += v
    return s


class TestWholeTensor:
    @pytest.mark.parametrize("n", [0, 1, 7, 8, 9, 127, 128, 129, 136, 256, 1000, 5000])
    def test_sum_follows_the_fixed_order_exactly(self, n):
        x = scattered(n)
        expected = blocked_pairwise_sum(list(x))
        assert bits(reduce("sum", x, -1)) == bits(expected)
        mean = reduce("mean", x, -1)
        if n:
            assert bits(mean) == bits(expected / n)
        else:
            assert math.isnan(mean)

    def test_sum_of_a_rank_3_tensor_runs_in_row_major_order(self):
        x = scattered((5, 7, 11))
        assert bits(reduce("sum", x, -1)) == bits(blocked_pairwise_sum(list(x.ravel())))

    def test_exact_examples(self):
        assert reduce("sum", np.full(10, 0.1), -1) == 1.0
        assert bits(reduce("sum", np.full(7, -0.0), -1)) == bits(0.0)
        assert bits(reduce("sum", np.full(8, -0.0), -1)) == bits(-0.0)
        assert math.isnan(reduce("sum", np.array([1.0, np.inf, -np.inf]), -1))
        assert reduce("sum", np.array([1e308, 1e308]), -1) == np.inf

    def test_any_negative_axis_means_all_elements(self):
        x = scattered((3, 4))
        for axis in (-1, -2, -5, -(2 ** 62)):
            assert reduce("sum", x, axis) == reduce("sum", x, -1)

    def test_empty_tensor(self):
        assert bits(reduce("sum", np.zeros(0), -1)) == bits(0.0)
        assert math.isnan(reduce("mean", np.zeros((2, 0)), -1))
        for op in ("max", "min"):
            with pytest.raises(veldra.error, match=f"^{ZERO_SIZE}$"):
                reduce(op, np.zeros((0, 3)), -1)

    def test_complex_sum_and_mean(self):
        z = scattered(300) + 1j * scattered(300)
        total = reduce("sum", z, -1)
        assert isinstance(total, complex)
        assert bits(total.real) == bits(blocked_pairwise_sum(list(z.real)))
        assert bits(total.imag) == bits(blocked_pairwise_sum(list(z.imag)))
        assert reduce("mean", np.array([1 + 1j, 3 + 3j]), -1) == 2 + 2j
        empty_mean = reduce("mean", np.zeros(0, complex), -1)
        assert math.isnan(empty_mean.real) and math.isnan(empty_mean.imag)

    @pytest.mark.parametrize("n", [1, 5, 8, 9, 16, 100, 1001])
    def test_max_and_min_match_numpy(self, n):
        x = RNG.standard_normal(n)
        assert reduce("max", x, -1) == x.max()
        assert reduce("min", x, -1) == x.min()
        assert isinstance(reduce("max", x, -1), float)

    @pytest.mark.parametrize("n, at", [(3, 1), (8, 7), (9, 8), (100, 0), (100, 57)])
    def test_any_nan_gives_the_default_quiet_nan(self, n, at):
        x = RNG.standard_normal(n)
        x[at] = -np.nan
        for op in ("max", "min"):
            assert bits(reduce(op, x, -1)) == 0x7FF8000000000000

    def test_equal_zeros_keep_the_first(self):
        assert bits(reduce("max", np.array([-0.0, 0.0]), -1)) == bits(-0.0)
        assert bits(reduce("min", np.array([0.0, -0.0]), -1)) == bits(0.0)

    def test_max_of_complex_is_a_type_error(self):
        for op in ("max", "min"):
            for axis in (-1, 0):
                with pytest.raises(TypeError, match="^max and min take a float64 tensor: complex128 has no order$"):
                    reduce(op, np.array([1 + 1j, 3 + 3j]), axis)


class TestAlongAxis:
    @pytest.mark.parametrize("shape", [(3, 2), (9, 17), (130, 3), (300, 600), (4, 3, 5), (2, 140, 1), (1000,)])
    def test_sums_follow_the_fixed_order_on_every_axis(self, shape):
        x = scattered(shape)
        for axis in range(len(shape)):
            result = reduce("sum", x, axis)
            moved = np.moveaxis(x, axis, -1)
            expected = np.array([blocked_pairwise_sum(list(run)) for run in moved.reshape(-1, shape[axis])])
            expected = expected.reshape(moved.shape[:-1])
            assert result.shape == expected.shape
            assert np.array_equal(result.view(np.uint64), expected.view(np.uint64)), (shape, axis)
            means = reduce("mean", x, axis)
            assert np.array_equal(means.view(np.uint64), (expected / shape[axis]).view(np.uint64))

    @pytest.mark.parametrize("shape", [(3, 2), (9, 17), (4, 3, 5), (2, 1, 3), (1, 6)])
    def test_extremes_match_numpy(self, shape):
        x = RNG.standard_normal(shape)
        for axis in range(len(shape)):
            np.testing.assert_array_equal(reduce("max", x, axis), x.max(axis=axis))
            np.testing.assert_array_equal(reduce("min", x, axis), x.min(axis=axis))

    def test_nan_spoils_only_its_own_column_or_row(self):
        x = np.arange(6.0).reshape(3, 2)
        x[1, 0] = np.nan
        columns = reduce("max", x, 0)
        assert bits(columns[0]) == 0x7FF8000000000000 and columns[1] == 5.0
        rows = reduce("min", x, 1)
        assert rows[0] == 0.0 and bits(rows[1]) == 0x7FF8000000000000 and rows[2] == 4.0

    def test_complex_sums_along_an_axis(self):
        z = scattered((140, 7)) + 1j * scattered((140, 7))
        result = reduce("sum", z, 0)
        for k in range(7):
            assert bits(result[k].real) == bits(blocked_pairwise_sum(list(z[:, k].real)))
            assert bits(result[k].imag) == bits(blocked_pairwise_sum(list(z[:, k].imag)))
        np.testing.assert_allclose(reduce("mean", z, 1), z.mean(axis=1), rtol=1e-14)

    def test_rank_1_gives_a_rank_0_tensor(self):
        t = _veldra._reduce("sum", to_tensor(np.array([1.0, 2.0, 3.0])), 0)
        assert isinstance(t, veldra.Tensor) and t.shape == () and t.tolist() == 6.0
        m = _veldra._reduce("max", to_tensor(np.array([1.0, 5.0, 3.0])), 0)
        assert m.shape == () and m.tolist() == 5.0

    @pytest.mark.parametrize("op", ["sum", "mean", "max", "min"])
    def test_axis_out_of_bounds(self, op):
        with pytest.raises(veldra.error, match="^axis 2 is out of bounds for a tensor of rank 2$"):
            reduce(op, np.ones((2, 3)), 2)
        with pytest.raises(veldra.error, match="^axis 0 is out of bounds for a tensor of rank 0$"):
            reduce(op, np.ones(()), 0)

    def test_empty_extents(self):
        assert list(reduce("sum", np.zeros((2, 0)), 1)) == [0.0, 0.0]
        assert np.all(np.isnan(reduce("mean", np.zeros((2, 0)), 1)))
        for shape, axis in (((2, 0), 1), ((0, 3), 0), ((3, 0, 2), 1)):
            with pytest.raises(veldra.error, match=f"^{ZERO_SIZE}$"):
                reduce("max", np.zeros(shape), axis)
        for shape, axis, expected in (((0, 3), 1, (0,)), ((3, 0), 0, (0,)), ((2, 3, 0), 1, (2, 0)),
                                      ((2 ** 40 + 1, 2 ** 40 + 1, 0), 0, (2 ** 40 + 1, 0))):
            for op in ("max", "min", "sum", "mean"):
                t = _veldra._reduce(op, veldra.Tensor([], shape), axis)
                assert t.shape == expected and t.size == 0

    def test_outputs_that_overflow_a_count_are_refused(self):
        # The extents besides the axis multiply past 64 bits.
        huge = veldra.Tensor([], (2 ** 40 + 1, 2 ** 40 + 1, 0))
        for op in ("sum", "mean"):
            with pytest.raises(veldra.error, match="^dimension product overflows std::size_t$"):
                _veldra._reduce(op, huge, 2)
        with pytest.raises(veldra.error, match=f"^{ZERO_SIZE}$"):
            _veldra._reduce("max", huge, 2)


class TestRefusals:
    def test_unknown_operator_after_the_tensor_check(self):
        t = to_tensor(np.ones(3))
        for op in ("avg", "", "sums", "Sum", "me"):
            with pytest.raises(ValueError, match="^_reduce: op is sum, mean, max or min$"):
                _veldra._reduce(op, t, -1)
        with pytest.raises(veldra.error, match="^expected a veldra.Tensor$"):
            _veldra._reduce("avg", 1.0, -1)
        with pytest.raises(veldra.error, match="^uninitialized veldra.Tensor$"):
            _veldra._reduce("avg", veldra.Tensor.__new__(veldra.Tensor), -1)

    def test_operator_is_checked_before_the_dtype_and_the_axis(self):
        z = to_tensor(np.ones(3, complex))
        with pytest.raises(ValueError):
            _veldra._reduce("avg", z, 5)
        with pytest.raises(TypeError, match="complex128 has no order"):
            _veldra._reduce("max", z, 5)

    def test_argument_parser_refusals(self):
        t = to_tensor(np.ones(3))
        with pytest.raises(TypeError):
            _veldra._reduce("sum", t)
        with pytest.raises(TypeError):
            _veldra._reduce("sum", t, 1.5)
        with pytest.raises(TypeError):
            _veldra._reduce("sum", t, "0")
