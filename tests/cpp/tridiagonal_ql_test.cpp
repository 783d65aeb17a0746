// The implicit QL iteration on known tridiagonals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/errors.hpp"
#include "eigen/tridiagonal_ql.hpp"
#include "factor_test_support.hpp"
#include "kernels/iteration_budget.hpp"
#include "test_support.hpp"

using namespace veldra::detail;
using namespace factor_test;

namespace {

// The tridiagonal with diagonal 2 and off-diagonal -1: eigenvalues
// 2 - 2 cos(k pi / (n + 1)), k = 1..n.
struct tridiagonal {
    buffer<double> d, e;
};

tridiagonal second_difference(std::size_t n) {
    tridiagonal t{buffer<double>(n, 2.0), buffer<double>(n, -1.0)};
    t.e[n - 1] = 0.0;
    return t;
}

// |T z_k - d_k z_k| and |Z Z^T - I| for the rows z_k of z.
void expect_eigenpairs(tridiagonal const& t, buffer<double> const& d, buffer<double> const& z, std::size_t n,
                       double tolerance) {
    for (std::size_t k = 0; k < n; ++k) {
        double const* v = z.data() + k * n;
        for (std::size_t i = 0; i < n; ++i) {
            double tv = t.d[i] * v[i];
            if (i > 0) tv += t.e[i - 1] * v[i - 1];
            if (i + 1 < n) tv += t.e[i] * v[i + 1];
            EXPECT_NEAR(tv, d[k] * v[i], tolerance);
        }
    }
    buffer<double> zt(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) zt[j * n + i] = z[i * n + j];
    EXPECT_LT(max_difference(multiply(z, zt, n, n, n), identity<double>(n)), tolerance);
}

}  // namespace

TEST(TridiagonalQl, SecondDifferenceMatrixGivesItsKnownSpectrum) {
    for (std::size_t n : {2, 3, 10, 100}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        tridiagonal const t = second_difference(n);
        buffer<double> d = t.d, e = t.e, z = identity<double>(n);
        tridiagonal_ql<double>(d, e, z, n, veldra::detail::shifted_iteration_budget(n));
        EXPECT_TRUE(std::all_of(e.begin(), e.end(), [](double x) { return x == 0.0; }));
        buffer<double> sorted = d;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t k = 0; k < n; ++k)
            EXPECT_NEAR(sorted[k], 2.0 - 2.0 * std::cos((k + 1) * std::numbers::pi / (n + 1)), 1e-14);
        expect_eigenpairs(t, d, z, n, 1e-13);
    }
}

TEST(TridiagonalQl, GradedAndClusteredTridiagonalsGiveOrthonormalEigenvectors) {
    // A graded diagonal over 40 orders of magnitude, and a Wilkinson matrix
    // (W21+) whose largest eigenvalues come in nearly equal pairs.
    std::size_t const n = 21;
    tridiagonal graded{buffer<double>(n), buffer<double>(n)};
    tridiagonal wilkinson{buffer<double>(n), buffer<double>(n, 1.0)};
    for (std::size_t i = 0; i < n; ++i) {
        graded.d[i] = std::pow(10.0, -2.0 * i);
        graded.e[i] = 0.5 * std::pow(10.0, -2.0 * i - 1);
        wilkinson.d[i] = std::fabs(10.0 - double(i));
    }
    graded.e[n - 1] = wilkinson.e[n - 1] = 0.0;
    for (tridiagonal const* t : {&graded, &wilkinson}) {
        buffer<double> d = t->d, e = t->e, z = identity<double>(n);
        tridiagonal_ql<double>(d, e, z, n, veldra::detail::shifted_iteration_budget(n));
        expect_eigenpairs(*t, d, z, n, 1e-14);
    }
}

TEST(TridiagonalQl, ValuesAreTheSameWithAndWithoutVectorsOfEitherType) {
    std::size_t const n = 60;
    buffer<double> const d0 = random_buffer<double>(n, 1);
    buffer<double> e0 = random_buffer<double>(n, 2);
    e0[n - 1] = 0.0;
    buffer<double> d_none = d0, e_none = e0, none;
    tridiagonal_ql<double>(d_none, e_none, none, n, veldra::detail::shifted_iteration_budget(n));
    EXPECT_TRUE(none.empty());
    buffer<double> d_real = d0, e_real = e0, z_real = identity<double>(n);
    tridiagonal_ql<double>(d_real, e_real, z_real, n, veldra::detail::shifted_iteration_budget(n));
    buffer<double> d_cplx = d0, e_cplx = e0;
    buffer<cplx> z_cplx = identity<cplx>(n);
    tridiagonal_ql<cplx>(d_cplx, e_cplx, z_cplx, n, veldra::detail::shifted_iteration_budget(n));
    EXPECT_TRUE(bitwise_equal(d_none, d_real));
    EXPECT_TRUE(bitwise_equal(d_none, d_cplx));
    for (std::size_t i = 0; i < n * n; ++i) {
        EXPECT_EQ(z_cplx[i].real(), z_real[i]);
        EXPECT_EQ(z_cplx[i].imag(), 0.0);
    }
}

// Cases decided by the deflation threshold alone, with a step budget of 0 so
// that any step taken would throw.
TEST(TridiagonalQl, DeflatedInputTakesNoStep) {
    struct deflated {
        char const* name;
        buffer<double> d, e;
    };
    deflated const cases[] = {
        {"order 1", {3.5}, {0.0}},
        {"diagonal", {3.0, -1.0, 2.0, 0.0}, {0.0, 0.0, 0.0, 0.0}},
        // 1e-5 is below 2^-52 (1e20 + 1e-5), the running maximum, though not
        // below its neighbour 1.
        {"relative to the running maximum", {1e20, 1.0}, {1e-5, 0.0}},
    };
    for (deflated const& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t const n = c.d.size();
        buffer<double> d = c.d, e = c.e, z = random_buffer<double>(n * n, 3);
        buffer<double> const z0 = z;
        tridiagonal_ql<double>(d, e, z, n, 0);
        EXPECT_EQ(d, c.d);
        EXPECT_TRUE(std::all_of(e.begin(), e.end(), [](double x) { return x == 0.0; }));
        EXPECT_TRUE(bitwise_equal(z, z0));
    }
    buffer<double> d, e, z;
    tridiagonal_ql<double>(d, e, z, 0, 0);
}

TEST(TridiagonalQl, StepBudgetIsCountedOverTheWholeCall) {
    // A 2 x 2 block converges in exactly one step (the last rotation's s2 = 0
    // makes e exact zero); two such blocks need two steps from one budget.
    buffer<double> d = {1.0, 2.0, 5.0, 7.0}, e = {0.5, 0.0, 3.0, 0.0}, values_only;
    tridiagonal_ql<double>(d, e, values_only, 4, 2);
    EXPECT_NEAR(d[0] + d[1], 3.0, 1e-15);
    EXPECT_NEAR(d[2] + d[3], 12.0, 1e-14);

    buffer<double> d1 = {1.0, 2.0, 5.0, 7.0}, e1 = {0.5, 0.0, 3.0, 0.0};
    buffer<double> z = identity<double>(4);
    EXPECT_EQ(test_support::message_of([&] { tridiagonal_ql<double>(d1, e1, z, 4, 1); }),
              "symmetric eigendecomposition: QL did not converge within its steps");
    EXPECT_EQ(z, identity<double>(4));
    EXPECT_THROW(tridiagonal_ql<double>(d1, e1, z, 4, 0), veldra::convergence_error);
}

TEST(TridiagonalQl, SubDiagonalSwampedByTheGapIsDeflatedNotOverflowed) {
    // The threshold 2^-52 (|0| + 1e-310) underflows to zero, so 1e-310 counts
    // as not converged, yet the shift ratio (1 - 0) / 2e-310 overflows: the
    // entry is negligible against the gap and is dropped instead of turning
    // the eigenvalues into inf and NaN.
    buffer<double> d = {0.0, 1.0}, e = {1e-310, 0.0}, z = identity<double>(2);
    tridiagonal_ql<double>(d, e, z, 2, 60);
    EXPECT_EQ(d, (buffer<double>{0.0, 1.0}));
    EXPECT_EQ(z, identity<double>(2));
}
