#pragma once
// The library's one general matrix product, C += A·B on row-major arrays with
// leading dimensions (element (i, j) of a matrix with row stride s is at
// i·s + j), for double and std::complex<double>. Complex operands are taken as
// they are, without conjugation. C must not overlap A or B; callers that want
// C = A·B zero C first.
//
// Every element of C receives its k terms in increasing depth order into its
// running value, whatever the blocking and the thread count, so a result is the
// same bit for bit for one path code and one size on every call.

#include <cstddef>

#include "core/tensor.hpp"

namespace veldra {

namespace detail {

// Chooses the route: the packed blocked product (or, for complex operands on
// the SIMD paths, the real split) for products of k >= 8 and at least about
// 512 multiply-adds; the row-wise product otherwise.
template <class T>
void gemm(std::size_t m, std::size_t n, std::size_t k, T const* A, std::size_t lda, T const* B, std::size_t ldb, T* C,
          std::size_t ldc);

// The row-wise product: each row of C accumulates its products in increasing
// depth, each product rounded before it is added (never fused).
template <class T>
void gemm_rows(std::size_t m, std::size_t n, std::size_t k, T const* A, std::size_t lda, T const* B, std::size_t ldb,
               T* C, std::size_t ldc);

// Whether gemm takes the packed route for a product of these sizes.
constexpr bool gemm_takes_packed_route(std::size_t m, std::size_t n, std::size_t k) {
    if (k < 8) return false;
    unsigned long long const cells = static_cast<unsigned long long>(m) * static_cast<unsigned long long>(n);
    return cells >= (k + 511) / k;
}

extern template void gemm<double>(std::size_t, std::size_t, std::size_t, double const*, std::size_t, double const*,
                                  std::size_t, double*, std::size_t);
extern template void gemm<std::complex<double>>(std::size_t, std::size_t, std::size_t, std::complex<double> const*,
                                                std::size_t, std::complex<double> const*, std::size_t,
                                                std::complex<double>*, std::size_t);
extern template void gemm_rows<double>(std::size_t, std::size_t, std::size_t, double const*, std::size_t,
                                       double const*, std::size_t, double*, std::size_t);
extern template void gemm_rows<std::complex<double>>(std::size_t, std::size_t, std::size_t,
                                                     std::complex<double> const*, std::size_t,
                                                     std::complex<double> const*, std::size_t, std::complex<double>*,
                                                     std::size_t);

}  // namespace detail

// A new matrix holding a·b; throws dimension_error when a.cols != b.rows.
template <class T>
matrix<T> operator*(matrix<T> const& a, matrix<T> const& b);

extern template matrix<double> operator*(matrix<double> const&, matrix<double> const&);
extern template matrix<std::complex<double>> operator*(matrix<std::complex<double>> const&,
                                                       matrix<std::complex<double>> const&);

}  // namespace veldra
