#pragma once
// Dense references and eigenpair checks shared by the eigensolver tests.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>

#include "core/tensor.hpp"
#include "factor_test_support.hpp"

namespace eigen_test {

using veldra::buffer;

inline buffer<double> identity(std::size_t n) {
    buffer<double> q(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) q[i * n + i] = 1.0;
    return q;
}

inline buffer<double> transposed(buffer<double> const& a, std::size_t n) {
    buffer<double> t(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) t[j * n + i] = a[i * n + j];
    return t;
}

// A dense orthogonal matrix: the product of a few random reflectors.
inline buffer<double> random_orthogonal(std::size_t n, std::uint64_t seed) {
    buffer<double> q = identity(n);
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g;
    for (int reflector = 0; reflector < 3; ++reflector) {
        buffer<double> v(n);
        double norm = 0.0;
        for (double& x : v) {
            x = g(rng);
            norm += x * x;
        }
        if (norm == 0.0) continue;
        for (std::size_t r = 0; r < n; ++r) {
            double dot = 0.0;
            for (std::size_t j = 0; j < n; ++j) dot += q[r * n + j] * v[j];
            for (std::size_t j = 0; j < n; ++j) q[r * n + j] -= 2.0 * dot / norm * v[j];
        }
    }
    return q;
}

// The largest column sum of magnitudes of an n x n matrix.
inline double one_norm(buffer<double> const& a, std::size_t n) {
    double largest = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += std::fabs(a[i * n + j]);
        largest = std::max(largest, sum);
    }
    return largest;
}

// The Frobenius norm, scaled so that no square overflows.
inline double frobenius(buffer<double> const& a) {
    double largest = 0.0;
    for (double x : a) largest = std::max(largest, std::fabs(x));
    if (largest == 0.0) return 0.0;
    double s = 0.0;
    for (double x : a) s += (x / largest) * (x / largest);
    return largest * std::sqrt(s);
}

// Column i of `vectors` (n x n, row-major) is a unit eigenvector of the
// symmetric a for values[i]: every entry finite, ||V^T V - I|| / (n eps)
// below `ratio`, and ||A V - V diag(values)|| / (n eps ||A||) below `ratio`
// (1-norms). A solver that stops once its off-diagonal part is at most
// `converged_to` ||A||_F relative is allowed that much more residual.
inline void expect_eigenpairs(buffer<double> const& a, buffer<double> const& values, buffer<double> const& vectors,
                              std::size_t n, double ratio, double converged_to = 0.0) {
    for (double x : values) ASSERT_TRUE(std::isfinite(x));
    for (double x : vectors) ASSERT_TRUE(std::isfinite(x));
    constexpr double eps = 0x1p-52;
    double const size = static_cast<double>(n);
    buffer<double> residual = factor_test::multiply(a, vectors, n, n, n);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t i = 0; i < n; ++i) residual[r * n + i] -= vectors[r * n + i] * values[i];
    double const allowed = ratio * size * eps * one_norm(a, n) + std::sqrt(size) * converged_to * frobenius(a);
    EXPECT_LE(one_norm(residual, n), allowed);
    buffer<double> gram = factor_test::multiply(transposed(vectors, n), vectors, n, n, n);
    for (std::size_t i = 0; i < n; ++i) gram[i * n + i] -= 1.0;
    EXPECT_LT(one_norm(gram, n) / (size * eps), ratio);
}

}  // namespace eigen_test
