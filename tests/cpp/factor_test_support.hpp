#pragma once
// Random data, slow dense references and comparisons shared by the tests of
// the factorization toolkit.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstring>
#include <random>

#include "core/tensor.hpp"
#include "kernels/gemm_path.hpp"
#include "parallel/parallel_for.hpp"
#include "test_support.hpp"

namespace factor_test {

using cplx = std::complex<double>;
template <class T>
using buffer = veldra::buffer<T>;

inline double conj_of(double x) { return x; }
inline cplx conj_of(cplx x) { return std::conj(x); }

template <class T>
T random_value(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    if constexpr (std::is_same_v<T, double>) {
        return u(rng);
    } else {
        double const re = u(rng);
        return cplx(re, u(rng));
    }
}

template <class T>
buffer<T> random_buffer(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    buffer<T> b(n);
    for (T& x : b) x = random_value<T>(rng);
    return b;
}

// The n x n identity, row-major.
template <class T = double>
buffer<T> identity(std::size_t n) {
    buffer<T> id(n * n, T(0));
    for (std::size_t i = 0; i < n; ++i) id[i * n + i] = T(1);
    return id;
}

// C = A B for row-major A (m x k) and B (k x n), plain loops.
template <class T>
buffer<T> multiply(buffer<T> const& a, buffer<T> const& b, std::size_t m, std::size_t k, std::size_t n) {
    buffer<T> c(m * n, T(0));
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t p = 0; p < k; ++p)
            for (std::size_t j = 0; j < n; ++j) c[i * n + j] += a[i * k + p] * b[p * n + j];
    return c;
}

// The conjugate transpose of a row-major m x n matrix.
template <class T>
buffer<T> adjoint(buffer<T> const& a, std::size_t m, std::size_t n) {
    buffer<T> t(n * m);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) t[j * m + i] = conj_of(a[i * n + j]);
    return t;
}

// The dense m x m matrix I - 2 v v^H with v acting on coordinates from `at`.
template <class T>
buffer<T> dense_reflector(buffer<T> const& v, std::size_t m, std::size_t at) {
    buffer<T> h(m * m, T(0));
    for (std::size_t i = 0; i < m; ++i) h[i * m + i] = T(1);
    for (std::size_t i = 0; i < v.size(); ++i)
        for (std::size_t j = 0; j < v.size(); ++j) h[(at + i) * m + at + j] -= T(2) * v[i] * conj_of(v[j]);
    return h;
}

using test_support::norm_of;

template <class T>
double max_difference(buffer<T> const& a, buffer<T> const& b) {
    EXPECT_EQ(a.size(), b.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

template <class T>
bool bitwise_equal(buffer<T> const& a, buffer<T> const& b) {
    if (a.size() != b.size()) return false;
    return a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

using test_support::with_thread_cap;

// Runs f once under each kernel path cap (portable, AVX2, best), restoring
// the cap afterwards.
template <class F>
void for_each_path(F&& f) {
    for (std::uint8_t limit : {0, 1, 3}) {
        SCOPED_TRACE("path cap " + std::to_string(limit));
        test_support::with_path_cap(limit, f);
    }
}

}  // namespace factor_test
