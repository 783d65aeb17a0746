// AVX2 row kernels of the matrix-vector, symmetric and Hermitian products
// (path 1). Compiled with -mavx2 -mfma; called only while path 1 is in force,
// except avx2_complex_row_sums, which path 2 uses too (its kernels are built
// with AVX2 as well).

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "kernels/lane_sums_avx2.hpp"
#include "kernels/matrix_vector.hpp"
#include "kernels/matrix_vector_simd.hpp"
#include "kernels/vector_kernels.hpp"

namespace veldra::detail {

namespace {

// Columns m … r − 1 of the one-row kernel, as avx2_dot ends: pairs of rounded
// products, a last odd element fused; every y update fused.
[[gnu::always_inline]] inline double symmetric_row_tail(double sum, double const* row, double const* x, double x_r,
                                                        double* y, std::size_t m, std::size_t r) {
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

}  // namespace

double avx2_symmetric_row(double const* row, double const* x, double x_r, double* y, std::size_t r) {
    return simd::symmetric_row<avx2_lanes, symmetric_row_tail>(row, x, x_r, y, r);
}

std::array<double, 4> avx2_symmetric_rows(double const* A_r, std::size_t lda, double const* x, double* y,
                                          std::size_t r) {
    return simd::symmetric_rows<avx2_lanes>(A_r, lda, x, y, r);
}

std::complex<double> avx2_hermitian_row(double const* row, double const* x, double x_re, double x_im, double* y,
                                        std::size_t r) {
    return avx2_hermitian_row_from(row, x, x_re, x_im, y, r, 0, hermitian_lane_sums{});
}

std::complex<double> avx2_hermitian_row_from(double const* row, double const* x, double x_re, double x_im, double* y,
                                             std::size_t r, std::size_t c0, hermitian_lane_sums const& start) {
    // Lanes of P: (rho*x.re, iota*x.im) per element; of Q: (iota*x.re, rho*x.im).
    __m256d P = _mm256_load_pd(start.p), Q = _mm256_load_pd(start.q);
    simd::hermitian_row_groups<avx2_lanes>(row, x, x_re, x_im, y, c0, r - r % 2, P, Q);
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
        for (std::size_t k = 0; k < 4; ++k)
            simd::hermitian_step<avx2_lanes>(_mm256_loadu_pd(row[k] + 2 * j), xj, a_alternating[k], b[k], P[k], Q[k],
                                             v);
        _mm256_storeu_pd(y + 2 * j, v);
    }
    for (std::size_t k = 0; k < 4; ++k) {
        _mm256_store_pd(sums[k].p, P[k]);
        _mm256_store_pd(sums[k].q, Q[k]);
    }
    return c0;
}

void avx2_row_dots(double const* A, std::size_t lda, std::size_t nrows, double const* x, std::size_t n, double* out) {
    // Three rows per pass over x: each x block loaded once serves three rows,
    // and the twelve accumulators with the x block fill the sixteen registers.
    simd::row_dots<avx2_lanes, 3, avx2_dot>(A, lda, nrows, x, n, out);
}

namespace {

// Rows of the complex row sums per pass: two vectors of four rows each.
constexpr std::size_t complex_pass_rows = 8;

// Parts of element j of four rows, one row per lane.
struct four_row_column {
    __m256d re, im;
};

// Element j of four rows, loaded two at a time and split.
four_row_column column_of_four(double const* const* row, std::size_t j) {
    __m256d const rows02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(row[0] + 2 * j)),
                                                _mm_loadu_pd(row[2] + 2 * j), 1);
    __m256d const rows13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(row[1] + 2 * j)),
                                                _mm_loadu_pd(row[3] + 2 * j), 1);
    return {_mm256_unpacklo_pd(rows02, rows13), _mm256_unpackhi_pd(rows02, rows13)};
}

// Elements j and j + 1 of four rows: a 4 x 4 transpose of the rows' pairs.
void columns_of_four(double const* const* row, std::size_t j, four_row_column& first, four_row_column& second) {
    __m256d const r0 = _mm256_loadu_pd(row[0] + 2 * j), r1 = _mm256_loadu_pd(row[1] + 2 * j);
    __m256d const r2 = _mm256_loadu_pd(row[2] + 2 * j), r3 = _mm256_loadu_pd(row[3] + 2 * j);
    __m256d const re01 = _mm256_unpacklo_pd(r0, r1), im01 = _mm256_unpackhi_pd(r0, r1);
    __m256d const re23 = _mm256_unpacklo_pd(r2, r3), im23 = _mm256_unpackhi_pd(r2, r3);
    first = {_mm256_permute2f128_pd(re01, re23, 0x20), _mm256_permute2f128_pd(im01, im23, 0x20)};
    second = {_mm256_permute2f128_pd(re01, re23, 0x31), _mm256_permute2f128_pd(im01, im23, 0x31)};
}

// The plain-rule sums of four rows, one row per lane.
struct four_row_sums {
    __m256d re = _mm256_setzero_pd(), im = _mm256_setzero_pd();

    // sum += a*x with a.re*x.re - a.im*x.im and a.re*x.im + a.im*x.re, each
    // product rounded.
    void add(four_row_column const& a, double const* x) {
        __m256d const x_re = _mm256_broadcast_sd(x), x_im = _mm256_broadcast_sd(x + 1);
        re = _mm256_add_pd(re, _mm256_sub_pd(_mm256_mul_pd(a.re, x_re), _mm256_mul_pd(a.im, x_im)));
        im = _mm256_add_pd(im, _mm256_add_pd(_mm256_mul_pd(a.re, x_im), _mm256_mul_pd(a.im, x_re)));
    }

    // The four (re, im) pairs to out[0..8).
    void store(double* out) const {
        _mm256_storeu_pd(out, _mm256_permute2f128_pd(_mm256_unpacklo_pd(re, im), _mm256_unpackhi_pd(re, im), 0x20));
        _mm256_storeu_pd(out + 4, _mm256_permute2f128_pd(_mm256_unpacklo_pd(re, im), _mm256_unpackhi_pd(re, im), 0x31));
    }
};

// Rows row[0..8) summed in full, written to out[0..16) as (re, im) pairs.
void complex_pass(double const* const* row, double const* x, std::size_t n, double* out) {
    four_row_sums low, high;
    std::size_t j = 0;
    for (; j + 2 <= n; j += 2) {
        // One group of four rows after the other keeps the sixteen
        // registers enough for both groups' sums.
        four_row_column a0, a1;
        columns_of_four(row, j, a0, a1);
        low.add(a0, x + 2 * j);
        low.add(a1, x + 2 * j + 2);
        columns_of_four(row + 4, j, a0, a1);
        high.add(a0, x + 2 * j);
        high.add(a1, x + 2 * j + 2);
    }
    if (j < n) {
        low.add(column_of_four(row, j), x + 2 * j);
        high.add(column_of_four(row + 4, j), x + 2 * j);
    }
    low.store(out);
    high.store(out + 8);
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

std::size_t avx2_add_unit_products(double* y, double const* P, std::size_t n) {
    // 1*p is (1*p.re - 0*p.im, 1*p.im + 0*p.re), each product rounded; the
    // subtraction is the addition of the negated product.
    __m256d const ones = _mm256_set1_pd(1.0), signed_zeros = _mm256_setr_pd(-0.0, 0.0, -0.0, 0.0);
    auto const product = [&](__m256d p) {
        return _mm256_add_pd(_mm256_mul_pd(p, ones), _mm256_mul_pd(_mm256_permute_pd(p, 0b0101), signed_zeros));
    };
    std::size_t j = 0;
    for (; j + 2 <= n; j += 2) {
        __m256d const p = product(_mm256_loadu_pd(P + 2 * j));
        int const nan_parts = _mm256_movemask_pd(_mm256_cmp_pd(p, p, _CMP_UNORD_Q));
        if ((nan_parts & 0b0011) == 0b0011) return j;
        if ((nan_parts & 0b1100) == 0b1100) {
            _mm_storeu_pd(y + 2 * j, _mm_add_pd(_mm_loadu_pd(y + 2 * j), _mm256_castpd256_pd128(p)));
            return j + 1;
        }
        _mm256_storeu_pd(y + 2 * j, _mm256_add_pd(_mm256_loadu_pd(y + 2 * j), p));
    }
    if (j < n) {
        __m128d const p = _mm_loadu_pd(P + 2 * j);
        __m128d const unit = _mm_add_pd(_mm_mul_pd(p, _mm256_castpd256_pd128(ones)),
                                        _mm_mul_pd(_mm_shuffle_pd(p, p, 0b01), _mm256_castpd256_pd128(signed_zeros)));
        if (_mm_movemask_pd(_mm_cmp_pd(unit, unit, _CMP_UNORD_Q)) == 0b11) return j;
        _mm_storeu_pd(y + 2 * j, _mm_add_pd(_mm_loadu_pd(y + 2 * j), unit));
        ++j;
    }
    return j;
}

}  // namespace veldra::detail
