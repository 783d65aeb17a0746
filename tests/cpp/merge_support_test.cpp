#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "factor_test_support.hpp"
#include "kernels/merge_support.hpp"

using namespace factor_test;
using namespace veldra::detail;

namespace {

struct exponent_case {
    std::string name;
    std::vector<double> d, e;
    std::size_t e_count;
    int exponent;
};

class MergeSupportExponent : public ::testing::TestWithParam<exponent_case> {};

TEST_P(MergeSupportExponent, IsTheExponentOfTheLargestCountedEntry) {
    exponent_case const& c = GetParam();
    EXPECT_EQ(exponent_of_largest(c.d.data(), c.d.size(), c.e.data(), c.e_count), c.exponent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeSupportExponent,
    ::testing::Values(exponent_case{"all_zero", {0.0, -0.0}, {0.0}, 1, 0},
                      exponent_case{"already_in_range", {0.5, -0.75}, {0.25}, 1, 0},
                      exponent_case{"negative_sub_diagonal_largest", {1.0}, {-6.0}, 1, 3},
                      exponent_case{"entries_past_the_count_are_not_read", {0.5}, {0.25, 1e300}, 1, 0},
                      exponent_case{"subnormal_block", {0x1p-1070, 0x1p-1073}, {}, 0, -1069},
                      exponent_case{"nan_never_counts", {std::nan(""), 2.0}, {}, 0, 2}),
    [](auto const& info) { return info.param.name; });

// A subnormal block scaled to [0.5, 1) and back is exact entry by entry,
// although 2^-p itself is not a double.
TEST(MergeSupport, PowerOfTwoScalingRoundTripsSubnormals) {
    buffer<double> const x{0x1p-1070, -0x1.8p-1071, 0x1p-1074, 0.0};
    int const p = exponent_of_largest(x.data(), x.size(), nullptr, 0);
    buffer<double> scaled(x.size()), back(x.size());
    scale_by_power_of_two(x.data(), x.size(), -p, scaled.data());
    EXPECT_EQ(scaled[0], 0.5);
    scale_by_power_of_two(scaled.data(), scaled.size(), p, back.data());
    EXPECT_TRUE(bitwise_equal(back, x));
}

TEST(MergeSupport, AscendingOrderCoversOnlyTheAskedRange) {
    double const values[] = {9.0, 3.0, -1.0, 7.0, 0.5};
    EXPECT_EQ(ascending_order(values, 1, 5), (std::vector<std::size_t>{2, 4, 1, 3}));
    EXPECT_EQ(ascending_order(values, 0, 5), (std::vector<std::size_t>{2, 4, 1, 3, 0}));
    EXPECT_TRUE(ascending_order(values, 3, 3).empty());
}

// The walk's decisions, position by position: which positions deflate as
// negligible, which join the next candidate, and what is kept.
struct walk_case {
    std::string name;
    std::vector<std::size_t> order;
    std::vector<std::size_t> negligible;  // positions for which negligible(e) holds
    std::vector<std::size_t> joining;     // candidates g that join the next candidate
    std::vector<std::size_t> kept, deflated;
};

class MergeSupportDeflation : public ::testing::TestWithParam<walk_case> {};

TEST_P(MergeSupportDeflation, KeepsAndDeflatesInWalkOrder) {
    walk_case const& c = GetParam();
    auto contains = [](std::vector<std::size_t> const& v, std::size_t x) {
        return std::find(v.begin(), v.end(), x) != v.end();
    };
    std::vector<std::pair<std::size_t, std::size_t>> joins_asked;
    deflation result;
    deflate_in_order(
        c.order, [&](std::size_t e) { return contains(c.negligible, e); },
        [&](std::size_t g, std::size_t e) {
            joins_asked.emplace_back(g, e);
            return contains(c.joining, g);
        },
        result);
    EXPECT_EQ(result.kept, c.kept);
    EXPECT_EQ(result.deflated, c.deflated);
    // Only consecutive non-negligible positions are ever offered a join.
    for (auto const& [g, e] : joins_asked) EXPECT_FALSE(contains(c.negligible, g) || contains(c.negligible, e));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeSupportDeflation,
    ::testing::Values(walk_case{"empty", {}, {}, {}, {}, {}}, walk_case{"all_kept", {2, 0, 1}, {}, {}, {2, 0, 1}, {}},
                      walk_case{"all_negligible", {1, 0}, {1, 0}, {}, {}, {1, 0}},
                      walk_case{"join_skips_a_negligible_neighbour", {3, 1, 0, 2}, {1}, {3}, {0, 2}, {1, 3}},
                      walk_case{"chain_of_joins_keeps_the_last", {0, 1, 2}, {}, {0, 1}, {2}, {0, 1}}),
    [](auto const& info) { return info.param.name; });

// The masked product against the plain product of the kept columns: equal
// where a block's columns may be non-zero, exactly zero elsewhere, with the
// basis's entries that the masks promise to be zero filled with NaN to show
// they are never read.
TEST(MergeSupport, MaskedBlockProductReadsOnlyTheColumnsThatReachABlock) {
    std::size_t const N = 7, width = 6, ldx = 8;
    std::vector<std::size_t> const kept{0, 2, 3, 5};
    std::vector<column_mask> const masks{1, 4, 2, 3, 4, 1};  // per column of X
    row_block const blocks[] = {{0, 3, 1}, {3, 3, 2}};       // row 6 lies in no block
    std::size_t const K = kept.size();
    buffer<double> X = random_buffer<double>(N * ldx, 5);
    buffer<double> const Y = random_buffer<double>(K * K, 6);
    for (row_block const block : blocks)
        for (std::size_t r = block.offset; r < block.offset + block.rows; ++r)
            for (std::size_t c = 0; c < width; ++c)
                if (!(masks[c] & block.mask)) X[r * ldx + c] = std::nan("");

    buffer<double> P(N * K, 1.0);
    block_product_workspace workspace;
    masked_block_product(X.data(), ldx, N, Y.data(), kept, masks, blocks, P.data(), workspace);
    for (row_block const block : blocks)
        for (std::size_t r = block.offset; r < block.offset + block.rows; ++r)
            for (std::size_t j = 0; j < K; ++j) {
                double expected = 0.0;
                for (std::size_t i = 0; i < K; ++i)
                    if (masks[kept[i]] & block.mask) expected += X[r * ldx + kept[i]] * Y[i * K + j];
                EXPECT_NEAR(P[r * K + j], expected, 1e-14) << r << " " << j;
            }
    for (std::size_t j = 0; j < K; ++j) EXPECT_EQ(P[6 * K + j], 0.0);
}

// Roots 0.2 and 0.9 and deflated positions 1 (value 0.5) and 3 (value -1)
// merge to -1, 0.2, 0.5, 0.9; the columns follow, and columns from n on stay.
TEST(MergeSupport, MergedColumnsFollowTheMergedValues) {
    buffer<double> d{7.0, 0.5, 7.0, -1.0};
    double const roots[] = {0.2, 0.9};
    std::vector<std::size_t> const deflated{1, 3};
    std::vector<std::size_t> const order = merged_ascending(d, roots, 2, deflated);
    EXPECT_TRUE(bitwise_equal(d, buffer<double>{-1.0, 0.2, 0.5, 0.9}));
    EXPECT_EQ(order, (std::vector<std::size_t>{3, 0, 2, 1}));

    std::size_t const rows = 2, n = 4, ld = 5;
    buffer<double> X{10, 11, 12, 13, 14,  //
                     20, 21, 22, 23, 24};
    buffer<double> const P{100, 101,  //
                           200, 201};
    workspace_buffer scratch;
    reorder_merged_columns(X.data(), ld, rows, n, P.data(), 2, order, deflated, scratch);
    EXPECT_TRUE(bitwise_equal(X, buffer<double>{13, 100, 11, 101, 14,  //
                                                23, 200, 21, 201, 24}));
}

TEST(MergeSupport, RecomputedWeightsMultiplyInOrderAndTakeTheSigns) {
    double const signs[] = {1.0, -2.0, 3.0};
    buffer<double> const zhat = recomputed_weights(
        3, signs, [](std::size_t i) { return double(i + 1); },
        [](std::size_t j, std::size_t i) { return j + i == 2 ? 4.0 : 1.0; });
    // q_0 = 1 * 4 (j = 2), q_1 = 2 * 1 * 1, q_2 = 3 * 4 (j = 0).
    EXPECT_TRUE(bitwise_equal(zhat, buffer<double>{2.0, -std::sqrt(2.0), std::sqrt(12.0)}));
}

}  // namespace
