// AVX-512F row kernels of the matrix-vector, symmetric and Hermitian products (path 2).
// Compiled with -mavx512f -mavx2 -mfma; called only while path 2 is in force.

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "kernels/lane_sums_avx512.hpp"
#include "kernels/matrix_vector.hpp"
#include "kernels/matrix_vector_simd.hpp"
#include "kernels/vector_kernels.hpp"

namespace veldra::detail {

namespace {

// Columns m … r − 1 of the one-row kernel, as avx512_dot ends: groups of
// eight and one group of four as rounded products, the last at most three
// fused. The y updates are fused, except for the group of four, which adds
// rounded products.
[[gnu::always_inline]] inline double symmetric_row_tail(double sum, double const* row, double const* x, double x_r,
                                                        double* y, std::size_t m, std::size_t r) {
    std::size_t const tail = r - m;
    std::size_t const eights_end = m + (tail - tail % 8);
    std::size_t const four_end = eights_end + (tail % 8 >= 4 ? 4 : 0);
    for (std::size_t i = m; i < eights_end; ++i) {
        sum = sum + row[i] * x[i];
        y[i] = std::fma(x_r, row[i], y[i]);
    }
    for (std::size_t i = eights_end; i < four_end; ++i) {
        sum = sum + row[i] * x[i];
        y[i] = y[i] + x_r * row[i];
    }
    for (std::size_t i = four_end; i < r; ++i) {
        sum = std::fma(row[i], x[i], sum);
        y[i] = std::fma(x_r, row[i], y[i]);
    }
    return sum;
}

}  // namespace

double avx512_symmetric_row(double const* row, double const* x, double x_r, double* y, std::size_t r) {
    return simd::symmetric_row<avx512_lanes, symmetric_row_tail>(row, x, x_r, y, r);
}

std::array<double, 4> avx512_symmetric_rows(double const* A_r, std::size_t lda, double const* x, double* y,
                                            std::size_t r) {
    return simd::symmetric_rows<avx512_lanes>(A_r, lda, x, y, r);
}

std::complex<double> avx512_hermitian_row(double const* row, double const* x, double x_re, double x_im, double* y,
                                          std::size_t r) {
    return avx512_hermitian_row_from(row, x, x_re, x_im, y, r, 0, hermitian_lane_sums{});
}

std::complex<double> avx512_hermitian_row_from(double const* row, double const* x, double x_re, double x_im, double* y,
                                               std::size_t r, std::size_t c0, hermitian_lane_sums const& start) {
    // Lanes of P: (rho*x.re, iota*x.im) per element; of Q: (iota*x.re, rho*x.im).
    __m512d P = _mm512_load_pd(start.p), Q = _mm512_load_pd(start.q);
    std::size_t const groups_end = r - r % 4;
    simd::hermitian_row_groups<avx512_lanes>(row, x, x_re, x_im, y, c0, groups_end, P, Q);
    alignas(64) double p[8], q[8];
    _mm512_store_pd(p, P);
    _mm512_store_pd(q, Q);
    double re = 0.0;
    double im = 0.0;
    for (int position = 0; position < 4; ++position) {
        re = re + (p[2 * position] - p[2 * position + 1]);
        im = im + (q[2 * position + 1] + q[2 * position]);
    }
    // The remaining elements add (x.re*rho - x.im*iota, x.re*iota + x.im*rho)
    // from rounded products. Written with explicit multiplies and an addsub so
    // that the compiler cannot fuse them into a multiply-addsub.
    __m128d sum = _mm_setr_pd(re, im);
    for (std::size_t j = groups_end; j < r; ++j) {
        __m128d const element = _mm_loadu_pd(row + 2 * j);  // (rho, iota)
        __m128d const by_re = _mm_mul_pd(_mm_set1_pd(x[2 * j]), element);
        __m128d const by_im = _mm_mul_pd(_mm_set1_pd(x[2 * j + 1]), _mm_shuffle_pd(element, element, 0b01));
        sum = _mm_add_pd(sum, _mm_addsub_pd(by_re, by_im));
        double const rho = row[2 * j], iota = row[2 * j + 1];
        y[2 * j] = std::fma(x_im, iota, std::fma(x_re, rho, y[2 * j]));
        y[2 * j + 1] = std::fma(x_im, rho, std::fma(-x_re, iota, y[2 * j + 1]));
    }
    alignas(16) double parts[2];
    _mm_store_pd(parts, sum);
    return {parts[0], parts[1]};
}

std::size_t avx512_hermitian_rows(double const* A_r, std::size_t lda, double const* x, double* y, std::size_t r,
                                  hermitian_lane_sums (&sums)[4]) {
    std::size_t const c0 = r - r % 4;
    // Each row is read in 64-byte aligned blocks, and its groups of four
    // elements are taken from two neighbouring blocks by a permutation, so
    // that no load of the matrix splits a cache line. The blocks reach at
    // most seven doubles before a row (within the previous row, as r >= 4
    // whenever c0 > 0) and past column c0 (within the row); those lanes are
    // never used.
    double const* block[4];
    __m512i shift[4];
    __m512d next[4], a_alternating[4], b[4], P[4], Q[4];
    for (std::size_t k = 0; k < 4; ++k) {
        double const* const row = A_r + 2 * k * lda;
        auto const offset = static_cast<long long>(reinterpret_cast<std::uintptr_t>(row) / sizeof(double) % 8);
        block[k] = row - offset;
        shift[k] = _mm512_add_epi64(_mm512_set1_epi64(offset), _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
        if (c0 > 0) next[k] = _mm512_load_pd(block[k]);
        double const x_re = x[2 * (r + k)], x_im = x[2 * (r + k) + 1];
        a_alternating[k] = _mm512_setr_pd(x_re, -x_re, x_re, -x_re, x_re, -x_re, x_re, -x_re);
        b[k] = _mm512_set1_pd(x_im);
        P[k] = _mm512_setzero_pd();
        Q[k] = _mm512_setzero_pd();
    }
    for (std::size_t j = 0; j < c0; j += 4) {
        __m512d const xj = _mm512_loadu_pd(x + 2 * j);
        __m512d v = _mm512_loadu_pd(y + 2 * j);
#pragma GCC unroll 4
        for (std::size_t k = 0; k < 4; ++k) {
            __m512d const current = next[k];
            next[k] = _mm512_load_pd(block[k] + 2 * j + 8);
            __m512d const a = _mm512_permutex2var_pd(current, shift[k], next[k]);
            simd::hermitian_step<avx512_lanes>(a, xj, a_alternating[k], b[k], P[k], Q[k], v);
        }
        _mm512_storeu_pd(y + 2 * j, v);
    }
    for (std::size_t k = 0; k < 4; ++k) {
        _mm512_store_pd(sums[k].p, P[k]);
        _mm512_store_pd(sums[k].q, Q[k]);
    }
    return c0;
}

void avx512_row_dots(double const* A, std::size_t lda, std::size_t nrows, double const* x, std::size_t n, double* out) {
    // Four rows per pass over x.
    simd::row_dots<avx512_lanes, 4, avx512_dot>(A, lda, nrows, x, n, out);
}

}  // namespace veldra::detail
