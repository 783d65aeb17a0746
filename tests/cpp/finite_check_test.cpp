/*
 * Checks that the pooled scan for infinite and NaN entries rejects a matrix holding one bad value
 * and accepts finite or empty ones, writing the value straight into the matrix storage.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "core/errors.hpp"
#include "kernels/finite_check.hpp"
#include "test_support.hpp"

using namespace veldra;
using cplx = std::complex<double>;

// Large enough that the scan runs in many blocks on the pool; the non-finite
// value sits in each block position in turn (first, middle, last value).
TEST(FiniteCheckThreads, FindsANonFiniteValueInAnyBlock) {
    std::size_t const n = 700;
    for (std::size_t at : {std::size_t{0}, n * n / 2, n * n - 1}) {
        for (double bad : {double(INFINITY), -double(INFINITY), std::nan("")}) {
            // Built anew for each case, so no earlier bad value remains and the first scan must
            // pass.
            matrix<double> m(n, n, buffer<double>(n * n, 1.5));
            EXPECT_NO_THROW(detail::require_finite_on_pool(m, "LU decomposition"));
            m.data[at] = bad;
            EXPECT_EQ(test_support::message_of([&] { detail::require_finite_on_pool(m, "LU decomposition"); }),
                      "LU decomposition: the matrix holds an infinite or NaN entry");
        }
    }
}

TEST(FiniteCheckThreads, ReadsBothPartsOfComplexValuesAndPassesEmptyMatrices) {
    std::size_t const n = 500;
    matrix<cplx> m(n, n, buffer<cplx>(n * n, cplx(1, -1)));
    EXPECT_NO_THROW(detail::require_finite_on_pool(m, "QR decomposition"));
    // The real part stays finite, so a scan that read only real parts would miss this entry.
    m.data[n * n - 1] = cplx(0, std::nan(""));
    EXPECT_THROW(detail::require_finite_on_pool(m, "QR decomposition"), non_finite_error);
    EXPECT_NO_THROW(detail::require_finite_on_pool(matrix<cplx>(0, 7, {}), "QR decomposition"));
}
