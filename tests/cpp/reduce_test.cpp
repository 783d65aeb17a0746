/*
 * Checks sums, means, maxima and minima, over single runs and along a tensor axis, against plain
 * reference loops. The order of additions and of comparisons is treated as part of the result, so
 * many checks compare bit patterns rather than values. Generated data goes both to the reduction
 * and, through a strided copy, to a reference that works on a contiguous run. For a tensor,
 * walk_along supplies the outer, extent and inner counts that locate each run in the flat data.
 * The remaining tests fix the edge cases: signed zeros, NaNs, empty extents, overflowing shapes
 * and the text of the errors.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "core/checks.hpp"
#include "core/errors.hpp"
#include "core/tensor.hpp"
#include "kernels/gemm_path.hpp"
#include "ops/reduce.hpp"
#include "test_support.hpp"

using namespace veldra;
using namespace veldra::detail;
using shape_t = std::vector<std::size_t>;
using cplx = std::complex<double>;

using test_support::message_of;

namespace {

// Comparing bits separates -0.0 from 0.0, which == treats as equal, and lets a NaN match itself,
// which == never does.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Values of widely different magnitudes and both signs, so that any change in
// the order of additions changes the rounded sum.
buffer<double> scattered(std::size_t n, unsigned seed) {
    // The seed fixes the generator, so a failure repeats on the next run. The tests derive their
    // expected results from the same buffer and need no particular values.
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    buffer<double> v(n);
    for (double& x : v) x = std::ldexp(mantissa(gen), exponent(gen));
    return v;
}

// The blocked pairwise order written out on a copy of the run: the oracle for
// the order of additions.
double reference_sum(std::vector<double> const& x) {
    std::size_t const n = x.size();
    if (n > 128) {
        // The left half is rounded down to a multiple of 8, so the eight-lane grouping stays
        // aligned across the split. For n = 300, n / 2 is 150 and m is 144, leaving 156 on the
        // right; both exceed 128 and split again, into 72 + 72 and 72 + 84.
        std::size_t const m = n / 2 - (n / 2) % 8;
        return reference_sum({x.begin(), x.begin() + static_cast<std::ptrdiff_t>(m)}) +
               reference_sum({x.begin() + static_cast<std::ptrdiff_t>(m), x.end()});
    }
    double s = 0.0;
    // Short runs start from +0.0, so an empty run gives +0.0 and a run of -0.0 also ends as +0.0.
    // From eight elements on, the lanes start from the elements themselves and a sum of negative
    // zeros stays -0.0.
    if (n < 8) {
        for (double v : x) s += v;
        return s;
    }
    double a[8];
    for (int k = 0; k < 8; ++k) a[k] = x[k];
    std::size_t g = 8;
    for (; g + 8 <= n; g += 8)
        for (int k = 0; k < 8; ++k) a[k] += x[g + k];
    // The lanes are folded as a balanced tree, and the up to seven leftover elements are then
    // added one at a time to the folded sum. Another bracketing, or adding the tail into the
    // lanes, could round differently and break the bit comparison.
    s = ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]));
    for (; g < n; ++g) s += x[g];
    return s;
}

// The caller must keep start + (n - 1) * step inside v, as the index is not checked. With n = 0
// nothing is read.
std::vector<double> strided_copy(buffer<double> const& v, std::size_t start, std::size_t n, std::size_t step) {
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = v[start + i * step];
    return out;
}

// The eight-lane maximum or minimum written out element by element: lanes
// over the complete groups, folded in lane order, then the tail lanes.
template <class Better>
double reference_extreme(buffer<double> const& x, Better better) {
    // The run must not be empty, since x[0] seeds the result.
    std::size_t const n = x.size();
    double best = x[0];
    bool nan = false;
    std::size_t start = 0;
    if (n >= 8) {
        double lane[8];
        for (std::size_t k = 0; k < 8; ++k) lane[k] = x[k];
        // The scan begins again at group 0 although the lanes were loaded from it, so that a NaN
        // among the first eight elements is noticed. Comparing an element with itself changes
        // nothing under a strict comparison.
        for (std::size_t g = 0; g + 8 <= n; g += 8)
            for (std::size_t k = 0; k < 8; ++k) {
                nan |= std::isnan(x[g + k]);
                if (better(x[g + k], lane[k])) lane[k] = x[g + k];
            }
        // A strict comparison keeps the value already held on a tie, so among equal zeros of
        // different sign the lowest lane wins, not necessarily the lowest index.
        for (double v : lane)
            if (better(v, best)) best = v;
        start = n / 8 * 8;
    }
    // Tail lanes start from the folded best, so a leftover element replaces it only by being
    // strictly better. For n = 17 the groups end at 16 and x[16] goes to tail lane 0. For n < 8
    // the whole run is tail and best is still x[0].
    double tail[8];
    std::fill(tail, tail + 8, best);
    for (std::size_t i = start; i < n; ++i) {
        nan |= std::isnan(x[i]);
        if (better(x[i], tail[i % 8])) tail[i % 8] = x[i];
    }
    // NaN has to be tracked apart from the comparisons: each comparison with NaN is false, so the
    // lanes alone would skip it or keep it depending on its position.
    if (nan) return std::numeric_limits<double>::quiet_NaN();
    for (double v : tail)
        if (better(v, best)) best = v;
    return best;
}

// The sign bit and a nonzero payload make this differ from quiet_nan_bits, so a reduction that
// merely passed the input NaN through would fail the bit checks.
double nan_with_payload() { return std::bit_cast<double>(std::uint64_t{0xFFF0000000000123ULL}); }

std::uint64_t const quiet_nan_bits = 0x7FF8000000000000ULL;

}  // namespace

TEST(WalkAlong, SplitsAShapeAroundAnAxis) {
    struct row {
        shape_t shape;
        std::size_t axis, outer, extent, inner;
    };
    // Outer is the product of the extents before the axis and inner the product of those after it;
    // an empty product is 1. For {2, 3, 4} and axis 1 that gives 2, 3 and 4. A zero after the
    // axis, as in {3, 0}, makes inner 0 but leaves extent at 3.
    for (row const& c : {row{{2, 3, 4}, 0, 1, 2, 12}, row{{2, 3, 4}, 1, 2, 3, 4}, row{{2, 3, 4}, 2, 6, 4, 1},
                         row{{5}, 0, 1, 5, 1}, row{{3, 0}, 0, 1, 3, 0}}) {
        axis_walk const w = walk_along(c.shape, c.axis);
        EXPECT_EQ(w.outer, c.outer);
        EXPECT_EQ(w.extent, c.extent);
        EXPECT_EQ(w.inner, c.inner);
    }
    EXPECT_EQ(message_of([] { walk_along({2, 3}, 2); }), "axis 2 is out of bounds for a tensor of rank 2");
    EXPECT_EQ(message_of([] { walk_along({}, 0); }), "axis 0 is out of bounds for a tensor of rank 0");
}

TEST(PairwiseSum, FollowsTheBlockedOrderForEveryCountAndStep) {
    // The buffer covers the largest count at the largest step: index 1099 * 3 = 3297 is the last
    // one read. The counts lie on and around 8, 128 and 256, where the reference changes its path.
    buffer<double> const v = scattered(3 * 1100, 7);
    for (std::size_t step : {1u, 3u})
        for (std::size_t n :
             {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 127u, 128u, 129u, 136u, 255u, 256u, 257u, 1000u, 1100u})
            EXPECT_EQ(bits(pairwise_sum(v.data(), n, step)), bits(reference_sum(strided_copy(v, 0, n, step))))
                << "n=" << n << " step=" << step;
}

TEST(PairwiseSum, SignedZerosAndExactDecimals) {
    buffer<double> const seven(7, -0.0), eight(8, -0.0);
    EXPECT_EQ(bits(pairwise_sum(seven.data(), 7, 1)), bits(0.0));
    EXPECT_EQ(bits(pairwise_sum(eight.data(), 8, 1)), bits(-0.0));
    // The element type is spelled out because nullptr gives nothing to deduce it from. A count of
    // zero must yield +0.0 without reading the pointer.
    EXPECT_EQ(bits(pairwise_sum<double>(nullptr, 0, 1)), bits(0.0));
    buffer<double> const tenths(10, 0.1);
    // The order makes this exact: eight lanes of 0.1 double to 0.2, 0.4 and 0.8, then the two
    // leftovers give 0.9 and 1.0. Adding from left to right would end just below 1.0.
    EXPECT_EQ(pairwise_sum(tenths.data(), 10, 1), 1.0);
}

TEST(PairwiseSum, ComplexAddsBothPartsInTheSameOrder) {
    buffer<double> const re = scattered(300, 11), im = scattered(300, 12);
    buffer<cplx> z(300);
    for (std::size_t i = 0; i < 300; ++i) z[i] = {re[i], im[i]};
    for (std::size_t n : {5u, 9u, 129u, 300u}) {
        // Complex addition works on each part separately, so each part must equal the real sum of
        // that part taken in the same order.
        cplx const s = pairwise_sum(z.data(), n, 1);
        EXPECT_EQ(bits(s.real()), bits(reference_sum(strided_copy(re, 0, n, 1))));
        EXPECT_EQ(bits(s.imag()), bits(reference_sum(strided_copy(im, 0, n, 1))));
    }
}

TEST(SumsAlong, EveryAxisMatchesTheStridedPairwiseSum) {
    // Extents around the block and halving limits, inner widths around the
    // width of one column block.
    for (shape_t const& shape :
         {shape_t{7, 3}, shape_t{9, 2}, shape_t{20, 300}, shape_t{27, 9}, shape_t{129, 5}, shape_t{300, 513},
          shape_t{130, 1030}, shape_t{3, 257, 4}, shape_t{2, 5, 3, 7}, shape_t{1000, 1}}) {
        std::size_t n = 1;
        for (std::size_t e : shape) n *= e;
        tensor<double> const t(shape, scattered(n, static_cast<unsigned>(n)));
        for (std::size_t axis = 0; axis < shape.size(); ++axis) {
            axis_walk const w = walk_along(shape, axis);
            tensor<double> const sums = sums_along(t, axis, false);
            tensor<double> const means = sums_along(t, axis, true);
            ASSERT_EQ(sums.data.size(), w.outer * w.inner);
            for (std::size_t o = 0; o < w.outer; ++o)
                for (std::size_t k = 0; k < w.inner; ++k) {
                    // Run (o, k) starts at o * extent * inner + k and steps by inner. For {2, 5,
                    // 3, 7} and axis 1, inner is 21, so run (1, 4) starts at 109 and reads every
                    // 21st element.
                    double const expected = reference_sum(
                        strided_copy(t.data, o * w.extent * w.inner + k, w.extent, w.inner));
                    ASSERT_EQ(bits(sums.data[o * w.inner + k]), bits(expected))
                        << shape_text(shape) << " axis " << axis << " at " << o << "," << k;
                    // The mean is the finished sum divided once by the extent; scaling the terms
                    // first would round differently.
                    ASSERT_EQ(bits(means.data[o * w.inner + k]), bits(expected / static_cast<double>(w.extent)));
                }
        }
    }
}

TEST(SumsAlong, ComplexColumnsMatchThePartSums) {
    // With 140 rows each column is longer than 128 and splits once, into 64 and 76.
    std::size_t const rows = 140, cols = 600;
    buffer<double> const re = scattered(rows * cols, 3), im = scattered(rows * cols, 4);
    buffer<cplx> z(rows * cols);
    for (std::size_t i = 0; i < z.size(); ++i) z[i] = {re[i], im[i]};
    tensor<cplx> const t({rows, cols}, std::move(z));
    tensor<cplx> const sums = sums_along(t, 0, false);
    for (std::size_t k = 0; k < cols; ++k) {
        ASSERT_EQ(bits(sums.data[k].real()), bits(reference_sum(strided_copy(re, k, rows, cols))));
        ASSERT_EQ(bits(sums.data[k].imag()), bits(reference_sum(strided_copy(im, k, rows, cols))));
    }
}

TEST(SumsAlong, EmptyExtentsAndShapes) {
    // Reducing the empty axis leaves two sums over nothing, each 0.0, whose means are 0 / 0 and so
    // NaN. Reducing the other axis leaves no outputs at all.
    tensor<double> const t({2, 0}, {});
    auto const sums = sums_along(t, 1, false);
    EXPECT_EQ(sums.shape, (shape_t{2}));
    EXPECT_EQ(sums.data, (buffer<double>{0.0, 0.0}));
    auto const means = sums_along(t, 1, true);
    EXPECT_TRUE(std::isnan(means.data[0]) && std::isnan(means.data[1]));
    auto const across = sums_along(t, 0, false);
    EXPECT_EQ(across.shape, (shape_t{0}));
    EXPECT_TRUE(across.data.empty());

    tensor<cplx> const z({3, 0, 2}, {});
    auto const zmeans = sums_along(z, 1, true);
    EXPECT_EQ(zmeans.shape, (shape_t{3, 2}));
    for (cplx const& v : zmeans.data) EXPECT_TRUE(std::isnan(v.real()) && std::isnan(v.imag()));

    std::size_t const big = std::size_t{1} << 40;
    // The tensor holds no elements, but removing the middle axis would ask for 2^80 outputs. That
    // product wraps to 0 in 64 bits and would pass for an empty result if it went unchecked.
    tensor<double> const huge({big, 0, big}, {});
    EXPECT_EQ(message_of([&] { sums_along(huge, 1, false); }), "dimension product overflows std::size_t");
    // An empty tensor whose other extents multiply past 64 bits, to a
    // product that wraps to 2^41 + 1 rather than to 0.
    std::size_t const odd = big + 1;
    tensor<double> const wrapping({odd, odd, 0}, {});
    EXPECT_EQ(message_of([&] { sums_along(wrapping, 2, true); }), "dimension product overflows std::size_t");
    // For the same shape the extremes report the empty axis rather than the overflow, so the
    // refusal takes precedence.
    EXPECT_EQ(message_of([&] { extremes_along(wrapping, 2, std::less<double>{}); }),
              "a zero-size reduction to a maximum or a minimum has no identity");
}

TEST(SumsAlong, RankOneGivesRankZero) {
    tensor<double> const t({4}, buffer<double>{1, 2, 3, 4});
    auto const s = sums_along(t, 0, false);
    // Removing the sole axis leaves an empty shape, which still stands for one element.
    EXPECT_TRUE(s.shape.empty());
    EXPECT_EQ(s.data, (buffer<double>{10.0}));
}

TEST(ContiguousExtreme, MatchesAScanForEveryCountAndNaNPosition) {
    buffer<double> const v = scattered(100, 5);
    for (std::size_t n = 1; n <= 100; ++n) {
        double hi = v[0], lo = v[0];
        for (std::size_t i = 1; i < n; ++i) hi = std::max(hi, v[i]), lo = std::min(lo, v[i]);
        EXPECT_EQ(contiguous_extreme(v.data(), n, std::greater<double>{}), hi) << n;
        EXPECT_EQ(contiguous_extreme(v.data(), n, std::less<double>{}), lo) << n;
    }
    // The counts put the NaN in a run without a full group, in a first or later group, and in the
    // tail, as with n = 9 and position 8.
    for (std::size_t n : {1u, 3u, 8u, 9u, 17u, 64u})
        for (std::size_t at = 0; at < n; ++at) {
            buffer<double> w(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
            w[at] = nan_with_payload();
            EXPECT_EQ(bits(contiguous_extreme(w.data(), n, std::greater<double>{})), quiet_nan_bits) << n << " " << at;
            EXPECT_EQ(bits(contiguous_extreme(w.data(), n, std::less<double>{})), quiet_nan_bits) << n << " " << at;
        }
}

TEST(ContiguousExtreme, EqualValuesKeepTheFirstInLaneOrder) {
    struct row {
        buffer<double> x;
        double max, min;
    };
    // Zeros of either sign tie, so the first row keeps its leading -0.0 for both maximum and
    // minimum. In the nine-element row the last +0.0 falls in the tail and must not displace the
    // -0.0 held from lane 0.
    for (row const& c :
         {row{{-0.0, 0.0}, -0.0, -0.0}, row{{0.0, -0.0}, 0.0, 0.0},
          row{{-0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, -0.0, -0.0},
          row{{1.0, -std::numeric_limits<double>::infinity(), 7.0}, 7.0, -std::numeric_limits<double>::infinity()}}) {
        EXPECT_EQ(bits(contiguous_extreme(c.x.data(), c.x.size(), std::greater<double>{})), bits(c.max));
        EXPECT_EQ(bits(contiguous_extreme(c.x.data(), c.x.size(), std::less<double>{})), bits(c.min));
    }
}

TEST(ContiguousExtreme, EveryPathMatchesTheLaneOrderBitForBit) {
    // Signed zeros at the extreme, ties and NaNs, in runs that end in every
    // phase of the groups of eight and of the interleaved chains.
    std::mt19937_64 gen(42);
    std::uniform_int_distribution<int> pick(0, 9);
    for (std::size_t n : {1u, 7u, 8u, 31u, 32u, 33u, 64u, 100u, 257u, 1000u})
        for (int round = 0; round < 40; ++round) {
            buffer<double> x(n);
            for (double& v : x) {
                int const p = pick(gen);
                v = p < 3 ? 0.0 : p < 6 ? -0.0 : p < 8 ? -1.0 : 1.0;
            }
            // Rounds 9, 19, 29 and 39 get one NaN at a random position; the other rounds test ties
            // without it.
            if (round % 10 == 9) x[gen() % n] = nan_with_payload();
            // The reference does not depend on the cap, so agreement under each of the three caps
            // also means that they agree with one another.
            for (std::uint8_t cap : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{3}})
                test_support::with_path_cap(cap, [&] {
                    EXPECT_EQ(bits(contiguous_extreme(x.data(), n, std::greater<double>{})),
                              bits(reference_extreme(x, std::greater<double>{})))
                        << "n=" << n << " round " << round << " cap " << int(cap);
                    EXPECT_EQ(bits(contiguous_extreme(x.data(), n, std::less<double>{})),
                              bits(reference_extreme(x, std::less<double>{})))
                        << "n=" << n << " round " << round << " cap " << int(cap);
                });
        }
}

TEST(ContiguousExtreme, AZeroOfEachSignInDifferentGroupsKeepsTheEarlierOne) {
    // Lane 0 meets +0 in group 2 before -0 in group 5.
    buffer<double> below(64, -1.0), above(64, 1.0);
    // Indices 16 and 40 are both lane 0, so the order of groups alone decides between the zeros.
    // The second buffer mirrors the signs for the minimum.
    below[16] = 0.0, below[40] = -0.0;
    above[16] = -0.0, above[40] = 0.0;
    for (std::uint8_t cap : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{3}})
        test_support::with_path_cap(cap, [&] {
            EXPECT_EQ(bits(contiguous_extreme(below.data(), 64, std::greater<double>{})), bits(0.0));
            EXPECT_EQ(bits(contiguous_extreme(above.data(), 64, std::less<double>{})), bits(-0.0));
        });
}

TEST(ExtremeOf, RefusesAnEmptyTensor) {
    tensor<double> const empty({0}, {});
    EXPECT_EQ(message_of([&] { extreme_of(empty, std::greater<double>{}); }),
              "a zero-size reduction to a maximum or a minimum has no identity");
    // A rank-zero tensor has no extents but one element, so it is not empty and its extreme is
    // that element.
    tensor<double> const scalar({}, buffer<double>{-3.5});
    EXPECT_EQ(extreme_of(scalar, std::less<double>{}), -3.5);
}

TEST(ExtremesAlong, ColumnsAndRowsMatchAScan) {
    for (shape_t const& shape : {shape_t{3, 2}, shape_t{9, 17}, shape_t{4, 3, 5}, shape_t{2, 1, 3}, shape_t{1, 6}}) {
        std::size_t n = 1;
        for (std::size_t e : shape) n *= e;
        tensor<double> const t(shape, scattered(n, 9));
        for (std::size_t axis = 0; axis < shape.size(); ++axis) {
            axis_walk const w = walk_along(shape, axis);
            auto const hi = extremes_along(t, axis, std::greater<double>{});
            auto const lo = extremes_along(t, axis, std::less<double>{});
            for (std::size_t o = 0; o < w.outer; ++o)
                for (std::size_t k = 0; k < w.inner; ++k) {
                    std::vector<double> const run = strided_copy(t.data, o * w.extent * w.inner + k, w.extent, w.inner);
                    EXPECT_EQ(hi.data[o * w.inner + k], *std::max_element(run.begin(), run.end()));
                    EXPECT_EQ(lo.data[o * w.inner + k], *std::min_element(run.begin(), run.end()));
                }
        }
    }
}

TEST(ExtremesAlong, NaNSpoilsOnlyItsOwnColumn) {
    tensor<double> const t({3, 3}, buffer<double>{1, 2, 3, 4, nan_with_payload(), 6, 7, 8, -9});
    // Along axis 0 the middle column holds 2, NaN and 8; along axis 1 the middle row holds 4, NaN
    // and 6. Their neighbours keep ordinary results, and the NaN comes back in its standard form
    // without the payload.
    auto const hi = extremes_along(t, 0, std::greater<double>{});
    EXPECT_EQ(hi.data[0], 7.0);
    EXPECT_EQ(bits(hi.data[1]), quiet_nan_bits);
    EXPECT_EQ(hi.data[2], 6.0);
    auto const lo = extremes_along(t, 1, std::less<double>{});
    EXPECT_EQ(lo.data[0], 1.0);
    EXPECT_EQ(bits(lo.data[1]), quiet_nan_bits);
    EXPECT_EQ(lo.data[2], -9.0);
    tensor<double> const zeros({2, 2}, buffer<double>{-0.0, 0.0, 0.0, -0.0});
    // Each column holds both zeros, and the one in the earlier row is kept: -0.0 for column 0 and
    // +0.0 for column 1.
    auto const first = extremes_along(zeros, 0, std::greater<double>{});
    EXPECT_EQ(bits(first.data[0]), bits(-0.0));
    EXPECT_EQ(bits(first.data[1]), bits(0.0));
}

TEST(ExtremesAlong, EmptyExtentRefusedEmptyOutputsReturnedAtOnce) {
    std::string const refusal = "a zero-size reduction to a maximum or a minimum has no identity";
    // What counts is the extent being reduced: {2, 0} along axis 1 would need two outputs with no
    // element to take them from.
    EXPECT_EQ(message_of([] { extremes_along(tensor<double>({2, 0}, {}), 1, std::greater<double>{}); }), refusal);
    EXPECT_EQ(message_of([] { extremes_along(tensor<double>({0, 3}, {}), 0, std::greater<double>{}); }), refusal);
    EXPECT_EQ(message_of([] { extremes_along(tensor<double>({3, 0, 2}, {}), 1, std::less<double>{}); }), refusal);
    struct row {
        shape_t shape;
        std::size_t axis;
        shape_t expected;
    };
    // Here the reduced extent is nonzero and another one is 0, so there are no outputs to fill.
    // The result is an empty tensor with the axis removed, such as {2, 0} from {2, 3, 0} along
    // axis 1.
    for (row const& c :
         {row{{3, 0}, 0, {0}}, row{{0, 3}, 1, {0}}, row{{2, 3, 0}, 1, {2, 0}}, row{{0, 3, 4}, 2, {0, 3}}}) {
        auto const r = extremes_along(tensor<double>(c.shape, {}), c.axis, std::greater<double>{});
        EXPECT_EQ(r.shape, c.expected);
        EXPECT_TRUE(r.data.empty());
    }
}
