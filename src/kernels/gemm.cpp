#include "kernels/gemm.hpp"

#include <complex>

#include "core/checks.hpp"
#include "core/errors.hpp"
#include "kernels/gemm_packed.hpp"
#include "kernels/gemm_path.hpp"
#include "kernels/gemm_split.hpp"
#include "kernels/tile_kernels.hpp"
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
        T const a = A[i * lda + p];
        T const* b = B + p * ldb;
        for (std::size_t j = 0; j < n; ++j) c[j] += a * b[j];
    }
}

// The packed route of each element type on the path in force.
void gemm_packed_route(std::size_t m, std::size_t n, std::size_t k, double const* A, std::size_t lda,
                       double const* B, std::size_t ldb, double* C, std::size_t ldc) {
    switch (gemm_path_current()) {
        case gemm_path_avx512:
            return gemm_packed<avx512_tile_kernel>(m, n, k, A, lda, B, ldb, C, ldc);
        case gemm_path_avx2:
            return gemm_packed<avx2_tile_kernel>(m, n, k, A, lda, B, ldb, C, ldc);
        default:
            return gemm_packed<vector_tile_kernel<double>>(m, n, k, A, lda, B, ldb, C, ldc);
    }
}

void gemm_packed_route(std::size_t m, std::size_t n, std::size_t k, std::complex<double> const* A,
                       std::size_t lda, std::complex<double> const* B, std::size_t ldb, std::complex<double>* C,
                       std::size_t ldc) {
    if (gemm_path_current() == gemm_path_portable)
        return gemm_packed<vector_tile_kernel<std::complex<double>>>(m, n, k, A, lda, B, ldb, C, ldc);
    gemm_split(m, n, k, A, lda, B, ldb, C, ldc);
}

}  // namespace

template <class T>
void gemm_rows(std::size_t m, std::size_t n, std::size_t k, T const* A, std::size_t lda, T const* B, std::size_t ldb,
               T* C, std::size_t ldc) {
    if (k == 0) return;
    parallel_for(m, n * k / 4, [&](std::size_t i) { gemm_row(i, n, k, A, lda, B, ldb, C, ldc); });
}

template <class T>
void gemm(std::size_t m, std::size_t n, std::size_t k, T const* A, std::size_t lda, T const* B, std::size_t ldb, T* C,
          std::size_t ldc) {
    if (gemm_takes_packed_route(m, n, k)) return gemm_packed_route(m, n, k, A, lda, B, ldb, C, ldc);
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
    detail::parallel_zero(result.data(), result.size());
    if (!result.empty() && a.cols > 0)
        detail::gemm(a.rows, b.cols, a.cols, a.data.data(), a.cols, b.data.data(), b.cols, result.data(), b.cols);
    return matrix<T>(a.rows, b.cols, std::move(result));
}

template matrix<double> operator*(matrix<double> const&, matrix<double> const&);
template matrix<std::complex<double>> operator*(matrix<std::complex<double>> const&,
                                                matrix<std::complex<double>> const&);

}  // namespace veldra
