/*
 * Factors the same matrix under two thread caps and requires identical bits, then multiplies the
 * factor by its adjoint to recover the input. Real and complex elements share one template.
 */
#include <gtest/gtest.h>

#include <string>

#include "factor/cholesky.hpp"
#include "factor_test_support.hpp"

using namespace factor_test;

namespace {

// B B^H / n + I, Hermitian positive definite.
template <class T>
veldra::matrix<T> positive_definite(std::size_t n, std::uint64_t seed) {
    // B B^H has no negative eigenvalues, so adding the identity keeps them at 1 or above, up to
    // rounding.
    buffer<T> const b = random_buffer<T>(n * n, seed);
    buffer<T> a = multiply(b, adjoint(b, n, n), n, n, n);
    for (std::size_t i = 0; i < n * n; ++i) a[i] = a[i] / T(double(n));
    for (std::size_t i = 0; i < n; ++i) a[i * n + i] += T(1.0);
    return veldra::matrix<T>(n, n, std::move(a));
}

template <class T>
void expect_factor_independent_of_threads() {
    // 520 rows: blocks of 64 with trailing strips long enough to be cut.
    for (std::size_t n : {130u, 520u}) {
        SCOPED_TRACE(std::to_string(n));
        veldra::matrix<T> const a = positive_definite<T>(n, n);
        buffer<T> serial, parallel;
        // Factors a copy, since a is needed again for the second run and the final comparison.
        with_thread_cap(1, [&] { serial = veldra::cholesky_decomposition<T>(veldra::matrix<T>(a)).data; });
        with_thread_cap(0, [&] { parallel = veldra::cholesky_decomposition<T>(veldra::matrix<T>(a)).data; });
        EXPECT_TRUE(bitwise_equal(serial, parallel));
        // Uses the full square buffer, so stray values above the diagonal would spoil the product
        // too.
        buffer<T> const product = multiply(parallel, adjoint(parallel, n, n), n, n, n);
        EXPECT_LT(max_difference(product, a.data), 1e-12);
    }
}

}  // namespace

TEST(CholeskyThreads, ResultDoesNotDependOnThreadCountFloat64) { expect_factor_independent_of_threads<double>(); }
TEST(CholeskyThreads, ResultDoesNotDependOnThreadCountComplex128) { expect_factor_independent_of_threads<cplx>(); }
