#include "kernels/gemm.hpp"

#include <algorithm>
#include <complex>

#include "core/checks.hpp"
#include "core/errors.hpp"

namespace veldra {

namespace detail {

namespace {

// One row of C += A·B: the depth loop outside, so that each element of the row
// receives its terms in increasing depth, and the inner loop over contiguous
// elements of B and C.
template <class T>
void gemm_row(std::size_t i, std::size_t n, std::size_t k, T const* A, std::size_t lda, T const* B, std::size_t ldb,
              T* C, std::size_t ldc) {
    T* c = C + i * ldc;
    for (std::size_t p = 0; p < k; ++p) {
        T const a = A[i * lda + p];
        T const* b = B + p * ldb;
        for (std::size_t j = 0; j < n; ++j) c[j] += a * b[j];
    }
}

}  // namespace

template <class T>
void gemm_rows(std::size_t m, std::size_t n, std::size_t k, T const* A, std::size_t lda, T const* B, std::size_t ldb,
               T* C, std::size_t ldc) {
    if (k == 0) return;
    for (std::size_t i = 0; i < m; ++i) gemm_row(i, n, k, A, lda, B, ldb, C, ldc);
}

template <class T>
void gemm(std::size_t m, std::size_t n, std::size_t k, T const* A, std::size_t lda, T const* B, std::size_t ldb, T* C,
          std::size_t ldc) {
    gemm_rows(m, n, k, A, lda, B, ldb, C, ldc);
}

template void gemm<double>(std::size_t, std::size_t, std::size_t, double const*, std::size_t, double const*,
                           std::size_t, double*, std::size_t);
template void gemm<std::complex<double>>(std::size_t, std::size_t, std::size_t, std::complex<double> const*,
                                         std::size_t, std::complex<double> const*, std::size_t, std::complex<double>*,
                                         std::size_t);
template void gemm_rows<double>(std::size_t, std::size_t, std::size_t, double const*, std::size_t, double const*,
                                std::size_t, double*, std::size_t);
template void gemm_rows<std::complex<double>>(std::size_t, std::size_t, std::size_t, std::complex<double> const*,
                                              std::size_t, std::complex<double> const*, std::size_t,
                                              std::complex<double>*, std::size_t);

}  // namespace detail

template <class T>
matrix<T> operator*(matrix<T> const& a, matrix<T> const& b) {
    if (a.cols != b.rows) throw dimension_error("matrix\u2013matrix product: inner dimensions differ");
    buffer<T> result(detail::checked_mul(a.rows, b.cols));
    std::fill(result.begin(), result.end(), T{});
    if (!result.empty() && a.cols > 0)
        detail::gemm(a.rows, b.cols, a.cols, a.data.data(), a.cols, b.data.data(), b.cols, result.data(), b.cols);
    return matrix<T>(a.rows, b.cols, std::move(result));
}

template matrix<double> operator*(matrix<double> const&, matrix<double> const&);
template matrix<std::complex<double>> operator*(matrix<std::complex<double>> const&,
                                                matrix<std::complex<double>> const&);

}  // namespace veldra
