#pragma once
// Dense references and eigenpair checks shared by the eigensolver tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <random>
#include <vector>

#include "core/tensor.hpp"
#include "factor_test_support.hpp"
#include "test_support.hpp"

namespace eigen_test {

using veldra::buffer;

using factor_test::identity;

template <class T>
buffer<T> transposed(buffer<T> const& a, std::size_t n) {
    buffer<T> t(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) t[j * n + i] = a[i * n + j];
    return t;
}

// The dense symmetric tridiagonal with diagonal d and sub-diagonal e.
inline buffer<double> dense_tridiagonal(buffer<double> const& d, buffer<double> const& e, std::size_t n) {
    buffer<double> t(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        t[i * n + i] = d[i];
        if (i + 1 < n) t[(i + 1) * n + i] = t[i * n + i + 1] = e[i];
    }
    return t;
}

// `count` uniform random values in [lo, hi), ascending.
inline std::vector<double> ascending_random(std::size_t count, double lo, double hi, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<double> v(count);
    for (double& x : v) x = u(rng);
    std::sort(v.begin(), v.end());
    return v;
}

using test_support::random_orthogonal;

// The largest column sum of magnitudes of an n x n matrix.
template <class T>
double one_norm(buffer<T> const& a, std::size_t n) {
    double largest = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += std::abs(a[i * n + j]);
        largest = std::max(largest, sum);
    }
    return largest;
}

// Column i of `vectors` (n x n, row-major) is a unit eigenvector of the
// symmetric or Hermitian a for values[i]: every entry finite, ||V^H V - I|| / (n eps)
// below `ratio`, and ||A V - V diag(values)|| / (n eps ||A||) below `ratio`
// (1-norms). A solver that stops once its off-diagonal part is at most
// `converged_to` ||A||_F relative is allowed that much more residual.
template <class T>
void expect_eigenpairs(buffer<T> const& a, buffer<double> const& values, buffer<T> const& vectors, std::size_t n,
                       double ratio, double converged_to = 0.0) {
    for (double x : values) ASSERT_TRUE(std::isfinite(x));
    for (T x : vectors) ASSERT_TRUE(std::isfinite(std::abs(x)));
    constexpr double eps = 0x1p-52;
    double const size = static_cast<double>(n);
    buffer<T> residual = factor_test::multiply(a, vectors, n, n, n);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t i = 0; i < n; ++i) residual[r * n + i] -= vectors[r * n + i] * values[i];
    double const allowed = ratio * size * eps * one_norm(a, n) +
                           std::sqrt(size) * converged_to * test_support::norm_of(a);
    EXPECT_LE(one_norm(residual, n), allowed);
    buffer<T> gram = factor_test::multiply(factor_test::adjoint(vectors, n, n), vectors, n, n, n);
    for (std::size_t i = 0; i < n; ++i) gram[i * n + i] -= 1.0;
    EXPECT_LT(one_norm(gram, n) / (size * eps), ratio);
}

}  // namespace eigen_test
