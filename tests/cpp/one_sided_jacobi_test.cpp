#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "factor_test_support.hpp"
#include "svd/one_sided_jacobi.hpp"
#include "test_support.hpp"

using veldra::detail::one_sided_jacobi;
using namespace factor_test;

namespace {

constexpr char const* no_convergence = "SVD: one-sided Jacobi did not converge within its sweeps";

template <class T>
T column_product(buffer<T> const& a, std::size_t n, std::size_t p, std::size_t q) {
    T sum = T(0);
    for (std::size_t r = 0; r < n; ++r) sum += conj_of(a[r * n + p]) * a[r * n + q];
    return sum;
}

// After the call: A = A_in V, V unitary, and the columns of A pairwise
// orthogonal relative to their lengths.
template <class T>
void check_orthogonalised(buffer<T> const& a_in, std::size_t n) {
    buffer<T> a = a_in;
    buffer<T> v = identity<T>(n);
    one_sided_jacobi(a, v, n, 60);
    double const tolerance = 4.0 * n * 0x1p-52;
    EXPECT_LE(max_difference(multiply(a_in, v, n, n, n), a), tolerance);
    EXPECT_LE(max_difference(multiply(adjoint(v, n, n), v, n, n, n), identity<T>(n)), tolerance);
    for (std::size_t p = 0; p < n; ++p)
        for (std::size_t q = p + 1; q < n; ++q) {
            double const lengths = std::sqrt(std::abs(column_product(a, n, p, p) * column_product(a, n, q, q)));
            EXPECT_LE(std::abs(column_product(a, n, p, q)), tolerance * lengths) << p << ", " << q;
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
