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
//
// gemm_op is the same product on operands read through a form: as they are,
// transposed, or conjugate-transposed, each optionally negated. The form is
// applied while the operand is packed (or read, on the row-wise route), and
// only by sign flips and element moves, so gemm_op gives bit for bit what gemm
// gives on copies of op(A) and op(B) made first; it takes the route gemm takes
// for the same m, n and k. Callers that must cut a product into pieces ask
// gemm_cut_keeps_route whether the pieces keep the route of the whole.
// Example, C −= L·Vᴴ with L m×k and V stored n×k:
//   gemm_op<T>(m, n, k, {L, ldl, operand_form::as_is, true},
//              {V, ldv, operand_form::conjugate_transposed}, C, ldc);

#include <cstddef>

#include "core/tensor.hpp"
#include "kernels/gemm_operand.hpp"
#include "kernels/gemm_route.hpp"

namespace veldra {

namespace detail {

// C += op(A)·op(B) with op(A) m×k and op(B) k×n; the contract of gemm with
// op(A) and op(B) in place of A and B. No element the operands read may be an
// element of C (they may interleave, as rows of one array do).
template <class T>
void gemm_op(std::size_t m, std::size_t n, std::size_t k, gemm_operand<T> const& A, gemm_operand<T> const& B, T* C,
             std::size_t ldc);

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

extern template void gemm_op<double>(std::size_t, std::size_t, std::size_t, gemm_operand<double> const&,
                                     gemm_operand<double> const&, double*, std::size_t);
extern template void gemm_op<std::complex<double>>(std::size_t, std::size_t, std::size_t,
                                                   gemm_operand<std::complex<double>> const&,
                                                   gemm_operand<std::complex<double>> const&, std::complex<double>*,
                                                   std::size_t);
extern template void gemm<double>(std::size_t, std::size_t, std::size_t, double const*, std::size_t, double const*,
                                  std::size_t, double*, std::size_t);
extern template void gemm<std::complex<double>>(std::size_t, std::size_t, std::size_t, std::complex<double> const*,
                                                std::size_t, std::complex<double> const*, std::size_t,
                                                std::complex<double>*, std::size_t);
extern template void gemm_rows<double>(std::size_t, std::size_t, std::size_t, double const*, std::size_t, double const*,
                                       std::size_t, double*, std::size_t);
extern template void gemm_rows<std::complex<double>>(std::size_t, std::size_t, std::size_t, std::complex<double> const*,
                                                     std::size_t, std::complex<double> const*, std::size_t,
                                                     std::complex<double>*, std::size_t);

}  // namespace detail

// A new matrix holding a·b; throws dimension_error when a.cols != b.rows.
template <class T>
matrix<T> operator*(matrix<T> const& a, matrix<T> const& b);

extern template matrix<double> operator*(matrix<double> const&, matrix<double> const&);
extern template matrix<std::complex<double>> operator*(matrix<std::complex<double>> const&,
                                                       matrix<std::complex<double>> const&);

}  // namespace veldra
