#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "factor/qr.hpp"
#include "factor_test_support.hpp"
#include "svd/one_sided_jacobi.hpp"
#include "test_support.hpp"

using veldra::detail::one_sided_jacobi;
using namespace factor_test;

namespace {

constexpr char const* no_convergence = "SVD: one-sided Jacobi did not converge within its sweeps";

template <class T>
buffer<T> column_of(buffer<T> const& a, std::size_t n, std::size_t c) {
    buffer<T> x(n);
    for (std::size_t r = 0; r < n; ++r) x[r] = a[r * n + c];
    return x;
}

template <class T>
T column_product(buffer<T> const& a, std::size_t n, std::size_t p, std::size_t q) {
    T sum = T(0);
    for (std::size_t r = 0; r < n; ++r) sum += conj_of(a[r * n + p]) * a[r * n + q];
    return sum;
}

// Every column multiplied by the power of two that brings its largest
// modulus into [1/2, 1): products of columns of any lengths can then be
// compared with their lengths without overflow or underflow.
template <class T>
buffer<T> columns_at_unit_scale(buffer<T> a, std::size_t n) {
    for (std::size_t c = 0; c < n; ++c) {
        double largest = 0.0;
        for (std::size_t r = 0; r < n; ++r) largest = std::max(largest, std::abs(a[r * n + c]));
        if (largest == 0.0) continue;
        int exponent = 0;
        std::frexp(largest, &exponent);
        for (std::size_t r = 0; r < n; ++r) a[r * n + c] *= std::ldexp(1.0, -exponent);
    }
    return a;
}

// After the call: A = A_in V, V unitary, and the columns of A pairwise
// orthogonal relative to their lengths, except for columns no longer than the
// returned bound.
template <class T>
void check_orthogonalised(buffer<T> const& a_in, std::size_t n) {
    buffer<T> a = a_in;
    buffer<T> v = identity<T>(n);
    double const negligible = one_sided_jacobi(a, v, n, 60);
    double const tolerance = 4.0 * n * 0x1p-52;
    EXPECT_LE(max_difference(multiply(a_in, v, n, n, n), a), tolerance);
    EXPECT_LE(max_difference(multiply(adjoint(v, n, n), v, n, n, n), identity<T>(n)), tolerance);
    buffer<T> const unit = columns_at_unit_scale(a, n);
    auto const length = [&](std::size_t c) { return std::sqrt(std::abs(column_product(unit, n, c, c))); };
    for (std::size_t p = 0; p < n; ++p)
        for (std::size_t q = p + 1; q < n; ++q) {
            if (norm_of(column_of(a, n, p)) <= negligible || norm_of(column_of(a, n, q)) <= negligible) continue;
            EXPECT_LE(std::abs(column_product(unit, n, p, q)), tolerance * length(p) * length(q)) << p << ", " << q;
        }
}

template <class T>
void expect_random_matrices_orthogonalised() {
    for (std::size_t n : {2u, 3u, 7u, 16u, 40u}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        check_orthogonalised(random_buffer<T>(n * n, 20 + n), n);
    }
}

}  // namespace

TEST(OneSidedJacobi, RandomMatricesFloat64) { expect_random_matrices_orthogonalised<double>(); }
TEST(OneSidedJacobi, RandomMatricesComplex128) { expect_random_matrices_orthogonalised<cplx>(); }

TEST(OneSidedJacobi, OrdersBelowTwoAndOrthogonalColumnsAreLeftAlone) {
    buffer<double> a = {-3.0}, v = {1.0};
    one_sided_jacobi(a, v, 1, 0);
    EXPECT_EQ(a, (buffer<double>{-3.0}));
    EXPECT_EQ(v, (buffer<double>{1.0}));
    // A diagonal matrix rotates nothing in its first sweep, so even a limit
    // of 1 converges and both matrices come back bit for bit.
    buffer<cplx> const diagonal = {cplx(2, 1), 0, 0, 0, cplx(0, -5), 0, 0, 0, 0.5};
    buffer<cplx> d = diagonal, w = identity<cplx>(3);
    one_sided_jacobi(d, w, 3, 1);
    EXPECT_TRUE(bitwise_equal(d, diagonal));
    EXPECT_TRUE(bitwise_equal(w, identity<cplx>(3)));
}

TEST(OneSidedJacobi, EqualNormsRotateByAQuarterTurn) {
    // Columns (0.6, 0.8) and (0.8, 0.6) have bit-equal squared norms: zeta =
    // 0, t = 1, c = s = 1/sqrt(2).
    buffer<double> a = {0.6, 0.8, 0.8, 0.6}, v = identity<double>(2);
    one_sided_jacobi(a, v, 2, 60);
    double const c = 1.0 / std::sqrt(2.0);
    EXPECT_EQ(v, (buffer<double>{c, c, -c, c}));
}

TEST(OneSidedJacobi, ZeroColumnIsNeverRotated) {
    std::size_t const n = 6;
    buffer<cplx> a = random_buffer<cplx>(n * n, 30);
    for (std::size_t r = 0; r < n; ++r) a[r * n + 2] = 0.0;
    check_orthogonalised(a, n);
    buffer<cplx> v = identity<cplx>(n);
    one_sided_jacobi(a, v, n, 60);
    for (std::size_t r = 0; r < n; ++r) {
        EXPECT_EQ(a[r * n + 2], cplx(0.0));
        EXPECT_EQ(v[r * n + 2], cplx(r == 2 ? 1.0 : 0.0));
    }
}

TEST(OneSidedJacobi, ColumnsOfVeryDifferentLengthsConverge) {
    // alpha = 1e-340 underflows to 0 while gamma = 1e-170 does not: zeta =
    // 1e170, whose square overflows. The rotation must still be the tiny one
    // that makes the pair orthogonal, not the identity (which would repeat
    // until the sweeps run out).
    buffer<double> const a = {1e-170, 1.0, 0.0, 1.0};
    check_orthogonalised(a, 2);
    buffer<double> w = a, v = identity<double>(2);
    one_sided_jacobi(w, v, 2, 60);
    double const small = std::hypot(w[0], w[2]);
    EXPECT_NEAR(small, 1e-170 / std::sqrt(2.0), 1e-185);
}

TEST(OneSidedJacobi, ExhaustedSweepsThrow) {
    buffer<cplx> a = random_buffer<cplx>(25, 40), v = identity<cplx>(5);
    EXPECT_EQ(test_support::message_of([&] { one_sided_jacobi(a, v, 5, 1); }), no_convergence);
}

// The triangular factor of a matrix whose columns are all equal: one long
// column and columns of rounding noise, whose pair products carry as much
// rounding as value.
template <class T>
buffer<T> factor_of_equal_columns(buffer<T> const& column, std::size_t n) {
    buffer<T> a(n * n);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c) a[r * n + c] = column[r];
    return veldra::detail::householder_qr(std::move(a), n, n).r;
}

template <class T>
void expect_equal_columns_orthogonalised() {
    for_each_path([] {
        for (std::size_t n : {4u, 12u, 13u, 16u, 40u}) {
            SCOPED_TRACE("n = " + std::to_string(n));
            check_orthogonalised(factor_of_equal_columns(buffer<T>(n, T(1)), n), n);
            check_orthogonalised(factor_of_equal_columns(random_buffer<T>(n, 50 + n), n), n);
        }
    });
}

TEST(OneSidedJacobi, FactorsOfEqualColumnsConvergeFloat64) { expect_equal_columns_orthogonalised<double>(); }
TEST(OneSidedJacobi, FactorsOfEqualColumnsConvergeComplex128) { expect_equal_columns_orthogonalised<cplx>(); }

TEST(OneSidedJacobi, OnlyColumnsNegligibleNextToTheMatrixAreLeftAlone) {
    // A column 1e-310 long has a squared norm below the working range even
    // after scaling: it is left as it is, within the returned bound. At
    // 1e-295 the scaled squares are representable and the column is turned
    // orthogonal to the others, though its squared norm underflows unscaled.
    struct row {
        double length;
        bool left_alone;
    };
    for (row const& c : {row{1e-310, true}, row{1e-295, false}}) {
        SCOPED_TRACE(c.length);
        buffer<double> const a = {1.0, c.length, 0.25, 0.5, c.length, -1.0, 0.0, 0.0, 0.5};
        check_orthogonalised(a, 3);
        buffer<double> w = a, v = identity<double>(3);
        double const negligible = one_sided_jacobi(w, v, 3, 60);
        EXPECT_LT(negligible, 1e-300);
        EXPECT_EQ(norm_of(column_of(w, 3, 1)) <= negligible, c.left_alone);
        EXPECT_EQ(column_of(v, 3, 1) == column_of(identity<double>(3), 3, 1), c.left_alone);
    }
}

TEST(OneSidedJacobi, RotationParameterBeyondTheRangeConverges) {
    // Columns 2^1000 apart in length and nearly orthogonal: zeta = (beta -
    // alpha) / (2 g) overflows, and the tangent must be its limit 1 / (2 zeta),
    // not the 0 of a rotation that changes nothing.
    double const small = 0x1p-1000;
    check_orthogonalised(buffer<double>{1.0, small, 1.0, -small + 0x1p-1040}, 2);
}

TEST(OneSidedJacobi, SubnormalPairProductRotatesByAUnitPhase) {
    // Columns 1 and 2 sit 2^508 times below the largest entry; in the working
    // range their product 2^-1029 (1 + i) is subnormal, and its phase must
    // still be a unit for V to stay unitary.
    double const s = 0x1p-1000;
    buffer<cplx> const a = {1.0, 0.0, 0.0, 0.0, s, cplx(0x1p-1045, 0x1p-1045), 0.0, 0.0, s};
    check_orthogonalised(a, 3);
}
