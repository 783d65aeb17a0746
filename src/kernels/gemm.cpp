/*
 * Serves C += op(A)·op(B) by one of two routes: the packed kernels of the path in force, or a
 * plain loop over the rows of C run on the pool. The sizes pick the route. The row route reads its
 * operands in place, so transposed or negated ones are first written out to temporary copies. Both
 * routes add into C, and the matrix operator therefore zeroes its result before handing it over.
 */
#include "kernels/gemm.hpp"

#include <complex>

#include "core/checks.hpp"
#include "core/errors.hpp"
#include "kernels/kernel_set.hpp"
#include "kernels/operand_reader.hpp"
#include "parallel/parallel_for.hpp"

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
        // A zero here still runs the inner loop, so that 0 times an infinite entry of B reaches C
        // as NaN.
        T const a = A[i * lda + p];
        T const* b = B + p * ldb;
        for (std::size_t j = 0; j < n; ++j) c[j] += a * b[j];
    }
}

// The packed route of each element type by the kernel set of the path in force.
void gemm_packed_route(std::size_t m, std::size_t n, std::size_t k, gemm_operand<double> const& A,
                       gemm_operand<double> const& B, double* C, std::size_t ldc) {
    kernels_in_force().packed_product(m, n, k, A, B, C, ldc);
}

void gemm_packed_route(std::size_t m, std::size_t n, std::size_t k, gemm_operand<std::complex<double>> const& A,
                       gemm_operand<std::complex<double>> const& B, std::complex<double>* C, std::size_t ldc) {
    kernels_in_force().packed_complex_product(m, n, k, A, B, C, ldc);
}

// A rows x cols copy of op(x), for the row-wise route, which reads its
// operands in place.
template <class T>
buffer<T> copy_of(gemm_operand<T> const& x, std::size_t rows, std::size_t cols) {
    buffer<T> copy(rows * cols);
    // The reader's type carries the form and the sign, so the loops below are compiled for each
    // case instead of testing it per element.
    with_reader(x, [&](auto const& read) {
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < cols; ++c) copy[r * cols + c] = read(r, c);
    });
    return copy;
}

}  // namespace

template <class T>
void gemm_rows(std::size_t m, std::size_t n, std::size_t k, T const* A, std::size_t lda, T const* B, std::size_t ldb,
               T* C, std::size_t ldc) {
    if (k == 0) return;
    // Index i writes row i of C and nothing else, so rows need no locking and the thread count
    // cannot change a result. The second argument is the work of one row: n = 100 and k = 40 count
    // as 1000.
    parallel_for(m, n * k / 4, [&](std::size_t i) { gemm_row(i, n, k, A, lda, B, ldb, C, ldc); });
}

template <class T>
void gemm_op(std::size_t m, std::size_t n, std::size_t k, gemm_operand<T> const& A, gemm_operand<T> const& B, T* C,
             std::size_t ldc) {
    // Decided from the sizes before the forms are looked at, so an operand read transposed takes
    // the same route as a ready-made copy of it.
    if (gemm_takes_packed_route(m, n, k)) return gemm_packed_route(m, n, k, A, B, C, ldc);
    if (k == 0 || m == 0 || n == 0) return;
    if (A.plain() && B.plain()) return gemm_rows(m, n, k, A.data, A.ld, B.data, B.ld, C, ldc);
    // A plain operand gets an empty buffer that is never read, since the call below repeats the
    // same plain() tests. Both buffers must outlive that call.
    buffer<T> const a = A.plain() ? buffer<T>() : copy_of(A, m, k);
    buffer<T> const b = B.plain() ? buffer<T>() : copy_of(B, k, n);
    // Copies are stored without gaps, so their strides are the column counts of op(A) and op(B),
    // not the operands' own ld. A 5x3 array read transposed becomes a 3x5 copy with stride 5.
    gemm_rows(m, n, k, A.plain() ? A.data : a.data(), A.plain() ? A.ld : k, B.plain() ? B.data : b.data(),
              B.plain() ? B.ld : n, C, ldc);
}

template <class T>
void gemm(std::size_t m, std::size_t n, std::size_t k, T const* A, std::size_t lda, T const* B, std::size_t ldb, T* C,
          std::size_t ldc) {
    gemm_op<T>(m, n, k, {A, lda}, {B, ldb}, C, ldc);
}

// The templates are defined in this file alone and the header declares these instances extern, so
// a further element type needs an entry in both places.
template void gemm_op<double>(std::size_t, std::size_t, std::size_t, gemm_operand<double> const&,
                              gemm_operand<double> const&, double*, std::size_t);
template void gemm_op<std::complex<double>>(std::size_t, std::size_t, std::size_t,
                                            gemm_operand<std::complex<double>> const&,
                                            gemm_operand<std::complex<double>> const&, std::complex<double>*,
                                            std::size_t);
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
    // Besides clearing the way for the += of gemm, this is the whole answer when the inner
    // dimension is 0: 3x0 times 0x4 gives a 3x4 matrix of zeros.
    detail::parallel_zero(result.data(), result.size());
    if (!result.empty() && a.cols > 0)
        detail::gemm(a.rows, b.cols, a.cols, a.data.data(), a.cols, b.data.data(), b.cols, result.data(), b.cols);
    return matrix<T>(a.rows, b.cols, std::move(result));
}

template matrix<double> operator*(matrix<double> const&, matrix<double> const&);
template matrix<std::complex<double>> operator*(matrix<std::complex<double>> const&,
                                                matrix<std::complex<double>> const&);

}  // namespace veldra
