/*
 * Checks adjoint and numerical_rank against exact results, with no tolerance; the rank cases lie
 * below, on and above the cutoff.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "factor_test_support.hpp"
#include "svd/adjoint.hpp"
#include "svd/rank.hpp"

using veldra::matrix;
using veldra::detail::adjoint;
using veldra::detail::numerical_rank;
using namespace factor_test;

TEST(Adjoint, ConjugatesAndTransposesAndUndoesItselfBitForBit) {
    matrix<cplx> const row(1, 3, {cplx(1, 2), cplx(-3, 0.0), cplx(0, -4)});
    matrix<cplx> const column = adjoint(row);
    EXPECT_EQ(column.rows, 3u);
    EXPECT_EQ(column.cols, 1u);
    EXPECT_EQ(column.data, (buffer<cplx>{cplx(1, -2), cplx(-3, -0.0), cplx(0, 4)}));
    // The comparison above treats -0.0 and 0.0 as equal, so only the sign bit shows that the zero
    // imaginary part was negated.
    EXPECT_TRUE(std::signbit(column.data[1].imag()));
    EXPECT_TRUE(bitwise_equal(adjoint(column).data, row.data));

    matrix<double> const a(17, 9, random_buffer<double>(17 * 9, 1));
    matrix<double> const t = adjoint(a);
    for (std::size_t i = 0; i < 17; ++i)
        for (std::size_t j = 0; j < 9; ++j) EXPECT_EQ(t(j, i), a(i, j));
    // An empty matrix still exchanges its dimensions, 0 x 4 becoming 4 x 0.
    EXPECT_EQ(adjoint(matrix<double>(0, 4, {})).rows, 4u);
}

TEST(RankCutoff, CountsValuesAboveTheScaledLargest) {
    struct rank_case {
        buffer<double> values;
        std::size_t m, n, rank;
    };
    for (rank_case const& c : {
             // No values give a largest value and cutoff of 0, hence rank 0. In the last case NaN
             // neither replaces the largest value 1 nor passes the strict comparison, leaving 1
             // and 0.5 counted.
             rank_case{{}, 0, 5, 0},
             rank_case{{0.0, 0.0}, 2, 3, 0},
             rank_case{{1.0, 0x1p-60}, 2, 2, 1},
             rank_case{{1.0, 0x1p-51}, 2, 2, 1},  // equal to the cutoff: not counted
             rank_case{{1.0, 0x1p-50}, 2, 2, 2},
             rank_case{{4.0, 0x1p-49}, 3, 2, 1},  // cutoff 4 * 2^-52 * 3 = 3 * 2^-50
             rank_case{{1.0, std::nan(""), 0.5}, 3, 3, 2},
         }) {
        EXPECT_EQ(numerical_rank(c.values, c.m, c.n), c.rank);
    }
}
