#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "eigen/cyclic_jacobi.hpp"
#include "eigen_test_support.hpp"

using veldra::buffer;
using veldra::matrix;
using veldra::detail::cyclic_jacobi;
using veldra::detail::jacobi_eigenpairs;
using namespace eigen_test;

namespace {

buffer<double> random_symmetric(std::size_t n, std::uint64_t seed) {
    buffer<double> a = factor_test::random_buffer<double>(n * n, seed);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j) a[j * n + i] = a[i * n + j];
    return a;
}

// Q diag(values) Q^T for a random orthogonal Q.
buffer<double> with_spectrum(std::vector<double> const& values, std::uint64_t seed) {
    std::size_t const n = values.size();
    buffer<double> q = random_orthogonal(n, seed), scaled = q;
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t j = 0; j < n; ++j) scaled[r * n + j] *= values[j];
    return factor_test::multiply(scaled, transposed(q, n), n, n, n);
}

double largest_lower(buffer<double> const& a, std::size_t n) {
    double h = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) h = std::max(h, std::fabs(a[i * n + j]));
    return h == 0.0 ? 1.0 : h;
}

jacobi_eigenpairs solve(buffer<double> const& a, std::size_t n) {
    return cyclic_jacobi(matrix<double>(n, n, a), largest_lower(a, n));
}

// Cyclic Jacobi in extended precision on the same matrix: the eigenvalues of
// a graded matrix to far more digits than the routine under test can give.
std::vector<long double> extended_eigenvalues(buffer<double> const& input, std::size_t n) {
    std::vector<long double> a(input.begin(), input.end());
    for (int sweep = 0; sweep < 100; ++sweep) {
        long double off = 0;
        for (std::size_t p = 0; p < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q) off = std::max(off, std::fabs(a[p * n + q]));
        if (off == 0) break;
        for (std::size_t p = 0; p < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q) {
                long double const x = a[p * n + q];
                if (x == 0) continue;
                long double const theta = (a[q * n + q] - a[p * n + p]) / (2 * x);
                long double const t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                long double const c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (std::size_t k = 0; k < n; ++k) {
                    long double const y = a[k * n + p], z = a[k * n + q];
                    a[k * n + p] = c * y - s * z;
                    a[k * n + q] = s * y + c * z;
                }
                for (std::size_t k = 0; k < n; ++k) {
                    long double const y = a[p * n + k], z = a[q * n + k];
                    a[p * n + k] = c * y - s * z;
                    a[q * n + k] = s * y + c * z;
                }
            }
    }
    std::vector<long double> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = a[i * n + i];
    std::sort(values.begin(), values.end());
    return values;
}

struct jacobi_case {
    std::string name;
    std::size_t n;
    buffer<double> a;
};

std::vector<jacobi_case> jacobi_cases() {
    std::vector<jacobi_case> cases;
    for (std::size_t n : {2, 3, 5, 40, 200})
        cases.push_back({"random " + std::to_string(n), n, random_symmetric(n, n)});
    cases.push_back({"repeated eigenvalues", 7, with_spectrum({1, 1, 1, -2, -2, 0.5, 1}, 3)});
    cases.push_back({"zero", 4, buffer<double>(16, 0.0)});
    cases.push_back({"one by one", 1, {-3.5}});
    {
        buffer<double> big = random_symmetric(12, 4);
        for (double& x : big) x = std::ldexp(x, 1000);
        cases.push_back({"entries near 2^1000", 12, big});
    }
    return cases;
}

}  // namespace

// The sweeps stop once the off-diagonal norm is at most 1e-12 of the
// matrix's: the residual may carry that much, the orthogonality may not.
TEST(CyclicJacobi, EigenpairsOfSymmetricMatrices) {
    for (jacobi_case const& c : jacobi_cases()) {
        SCOPED_TRACE(c.name);
        jacobi_eigenpairs const r = solve(c.a, c.n);
        ASSERT_EQ(r.values.size(), c.n);
        // The vectors come as rows; the check reads them as columns.
        expect_eigenpairs(c.a, r.values, factor_test::adjoint(r.vectors, c.n, c.n), c.n, 10.0, 1e-12);
    }
}

// Only the lower triangle is read: NaN above the diagonal changes no bit.
TEST(CyclicJacobi, ReadsTheLowerTriangleOnly) {
    std::size_t const n = 9;
    buffer<double> const a = random_symmetric(n, 5);
    buffer<double> poisoned = a;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) poisoned[i * n + j] = std::nan("");
    jacobi_eigenpairs const clean = solve(a, n), dirty = solve(poisoned, n);
    EXPECT_TRUE(factor_test::bitwise_equal(clean.values, dirty.values));
    EXPECT_TRUE(factor_test::bitwise_equal(clean.vectors, dirty.vectors));
}

// A diagonal matrix needs no rotation: the values are the diagonal and the
// vectors the identity's rows.
TEST(CyclicJacobi, DiagonalNeedsNoRotation) {
    std::vector<double> const diagonal = {3.0, -1.0, 0.0, 2.5};
    buffer<double> a(16, 0.0);
    for (std::size_t i = 0; i < 4; ++i) a[i * 4 + i] = diagonal[i];
    jacobi_eigenpairs const r = solve(a, 4);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(r.values[i], diagonal[i]);
    EXPECT_TRUE(factor_test::bitwise_equal(r.vectors, identity(4)));
}

// A graded positive definite matrix D B D (D = diag(2^(-3i)), B well
// conditioned): its eigenvalues span 2^-100 and more, and every one of them,
// the smallest included, is found to high relative accuracy.
TEST(CyclicJacobi, GradedMatrixSmallEigenvaluesRelativelyAccurate) {
    std::size_t const n = 18;
    buffer<double> b = random_symmetric(n, 6);
    for (std::size_t i = 0; i < n; ++i) b[i * n + i] = 4.0 + std::fabs(b[i * n + i]);
    buffer<double> a(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) a[i * n + j] = std::ldexp(b[i * n + j], -3 * static_cast<int>(i + j));
    std::vector<long double> const exact = extended_eigenvalues(a, n);
    jacobi_eigenpairs const r = solve(a, n);
    std::vector<double> values(r.values.begin(), r.values.end());
    std::sort(values.begin(), values.end());
    ASSERT_LT(exact.front(), 1e-30L);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_LE(std::fabs(values[i] - exact[i]), 1e-12L * std::fabs(exact[i])) << "eigenvalue " << i;
}
