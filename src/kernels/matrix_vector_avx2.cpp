// AVX2 row kernels of the symmetric and Hermitian products (path 1). Compiled
// with -mavx2 -mfma; called only while path 1 is in force.

#include <immintrin.h>

#include <cmath>

#include "kernels/lane_sums_avx2.hpp"
#include "kernels/matrix_vector.hpp"

namespace veldra::detail {

namespace {

// y[j..j+4) = fma(x_r, row[j..j+4), y[j..j+4)); returns the row values.
__m256d mirror_four(double const* row, __m256d x_r, double* y) {
    __m256d const a = _mm256_loadu_pd(row);
    _mm256_storeu_pd(y, _mm256_fmadd_pd(x_r, a, _mm256_loadu_pd(y)));
    return a;
}

}  // namespace

// The accumulators, reduction and tail of avx2_dot, with every y update fused.
double avx2_symmetric_row(double const* row, double const* x, double x_r, double* y, std::size_t r) {
    __m256d const xr = _mm256_set1_pd(x_r);
    std::size_t const m = r - r % 16;
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
    for (std::size_t i = 0; i < m; i += 16) {
        a0 = _mm256_fmadd_pd(mirror_four(row + i, xr, y + i), _mm256_loadu_pd(x + i), a0);
        a1 = _mm256_fmadd_pd(mirror_four(row + i + 4, xr, y + i + 4), _mm256_loadu_pd(x + i + 4), a1);
        a2 = _mm256_fmadd_pd(mirror_four(row + i + 8, xr, y + i + 8), _mm256_loadu_pd(x + i + 8), a2);
        a3 = _mm256_fmadd_pd(mirror_four(row + i + 12, xr, y + i + 12), _mm256_loadu_pd(x + i + 12), a3);
    }
    double sum = (((pairwise_sum(a0) + 0.0) + pairwise_sum(a1)) + pairwise_sum(a2)) + pairwise_sum(a3);
    std::size_t const tail = r - m;
    std::size_t const rounded_end = m + (tail - tail % 2);
    for (std::size_t i = m; i < rounded_end; ++i) {
        sum = sum + row[i] * x[i];
        y[i] = std::fma(x_r, row[i], y[i]);
    }
    if (tail % 2 != 0) {
        sum = std::fma(row[r - 1], x[r - 1], sum);
        y[r - 1] = std::fma(x_r, row[r - 1], y[r - 1]);
    }
    return sum;
}

std::array<double, 4> avx2_symmetric_rows(double const* A_r, std::size_t lda, double const* x, double* y,
                                          std::size_t r) {
    double const* const row0 = A_r;
    double const* const row1 = A_r + lda;
    double const* const row2 = A_r + 2 * lda;
    double const* const row3 = A_r + 3 * lda;
    __m256d const x0 = _mm256_set1_pd(x[r]), x1 = _mm256_set1_pd(x[r + 1]);
    __m256d const x2 = _mm256_set1_pd(x[r + 2]), x3 = _mm256_set1_pd(x[r + 3]);
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), s2 = _mm256_setzero_pd(), s3 = _mm256_setzero_pd();
    std::size_t const c0 = r - r % 4;
    for (std::size_t j = 0; j < c0; j += 4) {
        __m256d const a0 = _mm256_loadu_pd(row0 + j), a1 = _mm256_loadu_pd(row1 + j);
        __m256d const a2 = _mm256_loadu_pd(row2 + j), a3 = _mm256_loadu_pd(row3 + j);
        __m256d v = _mm256_loadu_pd(y + j);
        v = _mm256_fmadd_pd(x0, a0, v);
        v = _mm256_fmadd_pd(x1, a1, v);
        v = _mm256_fmadd_pd(x2, a2, v);
        v = _mm256_fmadd_pd(x3, a3, v);
        _mm256_storeu_pd(y + j, v);
        __m256d const xj = _mm256_loadu_pd(x + j);
        s0 = _mm256_fmadd_pd(a0, xj, s0);
        s1 = _mm256_fmadd_pd(a1, xj, s1);
        s2 = _mm256_fmadd_pd(a2, xj, s2);
        s3 = _mm256_fmadd_pd(a3, xj, s3);
    }
    std::array<double, 4> const partial = {pairwise_sum(s0), pairwise_sum(s1), pairwise_sum(s2), pairwise_sum(s3)};
    return symmetric_rows_tail<double>(A_r, lda, x, y, r, c0, partial);
}

std::complex<double> avx2_hermitian_row(double const* row, double const* x, double x_re, double x_im, double* y,
                                        std::size_t r) {
    // Lanes of P: (rho*x.re, iota*x.im) per element; of Q: (iota*x.re, rho*x.im).
    __m256d const a_alternating = _mm256_setr_pd(x_re, -x_re, x_re, -x_re);
    __m256d const b = _mm256_set1_pd(x_im);
    __m256d P = _mm256_setzero_pd(), Q = _mm256_setzero_pd();
    std::size_t const pairs_end = r - r % 2;
    for (std::size_t j = 0; j < pairs_end; j += 2) {
        __m256d const a = _mm256_loadu_pd(row + 2 * j);
        __m256d const swapped = _mm256_permute_pd(a, 0b0101);
        __m256d const xj = _mm256_loadu_pd(x + 2 * j);
        P = _mm256_fmadd_pd(a, xj, P);
        Q = _mm256_fmadd_pd(swapped, xj, Q);
        __m256d v = _mm256_loadu_pd(y + 2 * j);
        v = _mm256_fmadd_pd(a_alternating, a, v);
        v = _mm256_fmadd_pd(b, swapped, v);
        _mm256_storeu_pd(y + 2 * j, v);
    }
    alignas(32) double p[4], q[4];
    _mm256_store_pd(p, P);
    _mm256_store_pd(q, Q);
    double re = (p[0] - p[1]) + (p[2] - p[3]);
    double im = (q[1] + q[0]) + (q[3] + q[2]);
    if (r % 2 != 0) {
        std::size_t const j = r - 1;
        double const rho = row[2 * j], iota = row[2 * j + 1];
        double const xr = x[2 * j], xi = x[2 * j + 1];
        re = re + std::fma(rho, xr, -(xi * iota));
        im = im + std::fma(iota, xr, xi * rho);
        y[2 * j] = std::fma(x_im, iota, std::fma(x_re, rho, y[2 * j]));
        y[2 * j + 1] = std::fma(x_im, rho, std::fma(-x_re, iota, y[2 * j + 1]));
    }
    return {re, im};
}

}  // namespace veldra::detail
