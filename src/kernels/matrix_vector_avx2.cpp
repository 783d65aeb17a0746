// AVX2 row kernels of the symmetric and Hermitian products (path 1). Compiled
// with -mavx2 -mfma; called only while path 1 is in force.

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "kernels/lane_sums_avx2.hpp"
#include "kernels/matrix_vector.hpp"
#include "kernels/vector_kernels.hpp"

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
    return avx2_hermitian_row_from(row, x, x_re, x_im, y, r, 0, hermitian_lane_sums{});
}

std::complex<double> avx2_hermitian_row_from(double const* row, double const* x, double x_re, double x_im, double* y,
                                             std::size_t r, std::size_t c0, hermitian_lane_sums const& start) {
    // Lanes of P: (rho*x.re, iota*x.im) per element; of Q: (iota*x.re, rho*x.im).
    __m256d const a_alternating = _mm256_setr_pd(x_re, -x_re, x_re, -x_re);
    __m256d const b = _mm256_set1_pd(x_im);
    __m256d P = _mm256_load_pd(start.p), Q = _mm256_load_pd(start.q);
    std::size_t const pairs_end = r - r % 2;
    for (std::size_t j = c0; j < pairs_end; j += 2) {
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

std::size_t avx2_hermitian_rows(double const* A_r, std::size_t lda, double const* x, double* y, std::size_t r,
                                hermitian_lane_sums (&sums)[4]) {
    std::size_t const c0 = r - r % 2;
    double const* row[4];
    __m256d a_alternating[4], b[4], P[4], Q[4];
    for (std::size_t k = 0; k < 4; ++k) {
        row[k] = A_r + 2 * k * lda;
        double const x_re = x[2 * (r + k)], x_im = x[2 * (r + k) + 1];
        a_alternating[k] = _mm256_setr_pd(x_re, -x_re, x_re, -x_re);
        b[k] = _mm256_set1_pd(x_im);
        P[k] = _mm256_setzero_pd();
        Q[k] = _mm256_setzero_pd();
    }
    for (std::size_t j = 0; j < c0; j += 2) {
        __m256d const xj = _mm256_loadu_pd(x + 2 * j);
        __m256d v = _mm256_loadu_pd(y + 2 * j);
#pragma GCC unroll 4
        for (std::size_t k = 0; k < 4; ++k) {
            __m256d const a = _mm256_loadu_pd(row[k] + 2 * j);
            __m256d const swapped = _mm256_permute_pd(a, 0b0101);
            P[k] = _mm256_fmadd_pd(a, xj, P[k]);
            Q[k] = _mm256_fmadd_pd(swapped, xj, Q[k]);
            v = _mm256_fmadd_pd(a_alternating[k], a, v);
            v = _mm256_fmadd_pd(b[k], swapped, v);
        }
        _mm256_storeu_pd(y + 2 * j, v);
    }
    for (std::size_t k = 0; k < 4; ++k) {
        _mm256_store_pd(sums[k].p, P[k]);
        _mm256_store_pd(sums[k].q, Q[k]);
    }
    return c0;
}

void avx2_row_dots(double const* A, std::size_t lda, std::size_t nrows, double const* x, std::size_t n,
                   double* out) {
    std::size_t const m = n - n % 16;
    std::size_t r = 0;
    // Three rows per pass over x: each x block loaded once serves three rows,
    // and the twelve accumulators with the x block fill the sixteen registers.
    for (; r + 3 <= nrows; r += 3) {
        double const* row[3];
        __m256d s[3][4];
        for (std::size_t k = 0; k < 3; ++k) {
            row[k] = A + (r + k) * lda;
            for (std::size_t q = 0; q < 4; ++q) s[k][q] = _mm256_setzero_pd();
        }
        for (std::size_t i = 0; i < m; i += 16) {
#pragma GCC unroll 4
            for (std::size_t q = 0; q < 4; ++q) {
                __m256d const xq = _mm256_loadu_pd(x + i + 4 * q);
#pragma GCC unroll 3
                for (std::size_t k = 0; k < 3; ++k)
                    s[k][q] = _mm256_fmadd_pd(_mm256_loadu_pd(row[k] + i + 4 * q), xq, s[k][q]);
            }
        }
        for (std::size_t k = 0; k < 3; ++k)
            out[r + k] = finish_avx2_dot(s[k][0], s[k][1], s[k][2], s[k][3], row[k], x, m, n);
    }
    for (; r < nrows; ++r) out[r] = avx2_dot(A + r * lda, x, n);
}

namespace {

// Rows of the complex row sums per pass: four vectors of two rows each.
constexpr std::size_t complex_pass_rows = 8;

// Element j of two rows, one row per 128-bit lane.
__m256d column_of_two(double const* const* row, std::size_t j) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(row[0] + 2 * j)), _mm_loadu_pd(row[1] + 2 * j), 1);
}

// sum + a*x by the plain rule on two lanes (rows) of (re, im) pairs:
// (a.re*x.re + (-(a.im*x.im)), a.im*x.re + a.re*x.im), each product rounded.
// Adding the negated product is the subtraction exactly.
__m256d add_plain_product(__m256d sum, __m256d a, __m256d x_re, __m256d x_im_alternating) {
    __m256d const by_re = _mm256_mul_pd(a, x_re);
    __m256d const by_im = _mm256_mul_pd(_mm256_permute_pd(a, 0b0101), x_im_alternating);
    return _mm256_add_pd(sum, _mm256_add_pd(by_re, by_im));
}

// Rows row[0..8) summed in full, written to out[0..16) as (re, im) pairs.
void complex_pass(double const* const* row, double const* x, std::size_t n, double* out) {
    __m256d const negate_even = _mm256_setr_pd(-0.0, 0.0, -0.0, 0.0);
    __m256d s[4];
    for (auto& v : s) v = _mm256_setzero_pd();
    std::size_t j = 0;
    for (; j + 2 <= n; j += 2) {
        __m256d const x_re0 = _mm256_set1_pd(x[2 * j]), x_re1 = _mm256_set1_pd(x[2 * j + 2]);
        __m256d const x_im0 = _mm256_xor_pd(_mm256_set1_pd(x[2 * j + 1]), negate_even);
        __m256d const x_im1 = _mm256_xor_pd(_mm256_set1_pd(x[2 * j + 3]), negate_even);
#pragma GCC unroll 4
        for (std::size_t g = 0; g < 4; ++g) {
            // Two elements of two rows, turned so that each vector holds one
            // element of both rows.
            __m256d const r0 = _mm256_loadu_pd(row[2 * g] + 2 * j), r1 = _mm256_loadu_pd(row[2 * g + 1] + 2 * j);
            s[g] = add_plain_product(s[g], _mm256_permute2f128_pd(r0, r1, 0x20), x_re0, x_im0);
            s[g] = add_plain_product(s[g], _mm256_permute2f128_pd(r0, r1, 0x31), x_re1, x_im1);
        }
    }
    if (j < n) {
        __m256d const x_re = _mm256_set1_pd(x[2 * j]);
        __m256d const x_im = _mm256_xor_pd(_mm256_set1_pd(x[2 * j + 1]), negate_even);
        for (std::size_t g = 0; g < 4; ++g) s[g] = add_plain_product(s[g], column_of_two(row + 2 * g, j), x_re, x_im);
    }
    for (std::size_t g = 0; g < 4; ++g) _mm256_storeu_pd(out + 4 * g, s[g]);
}

}  // namespace

void avx2_complex_row_sums(double const* A, std::size_t lda, std::size_t nrows, double const* x, std::size_t n,
                           double* out) {
    if (nrows < complex_pass_rows) return complex_row_sums(A, lda, nrows, x, n, out);
    // The last pass may start before the previous one ended: a row summed
    // twice gets the same value twice.
    for (std::size_t r = 0; r < nrows; r += complex_pass_rows) {
        std::size_t const first = std::min(r, nrows - complex_pass_rows);
        double const* row[complex_pass_rows];
        for (std::size_t k = 0; k < complex_pass_rows; ++k) row[k] = A + 2 * (first + k) * lda;
        complex_pass(row, x, n, out + 2 * first);
    }
}

}  // namespace veldra::detail
