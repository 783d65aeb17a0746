// AVX2 vector kernels with fused multiply-add (path 1). Compiled with -mavx2
// -mfma; called only while path 1 is in force.

#include <immintrin.h>

#include <cmath>

#include "kernels/lane_sums_avx2.hpp"
#include "kernels/vector_kernels.hpp"

namespace veldra::detail {

namespace {

// One complex step on two interleaved elements: r -= c*b, as
// re = fma(c.im, b.im, fma(-c.re, b.re, re)), im = fma(-c.im, b.re, fma(-c.re, b.im, im)).
__m256d subtract_complex_step(__m256d r, __m256d c_re, __m256d c_im_alternating, __m256d b) {
    // Both parts lose c.re times the matching part of b here; the cross terms with c.im follow in
    // the next step.
    r = _mm256_fnmadd_pd(c_re, b, r);
    // The permute swaps the parts of each element to (b.im, b.re), and the multiplier holds (c.im,
    // -c.im), so one fmadd adds to re and subtracts from im. With r = 0, c = 1+2i and b = 3+4i,
    // the first step gives (-3, -4) and this one (-3+8, -4-6) = (5, -10), which is -c*b.
    return _mm256_fmadd_pd(c_im_alternating, _mm256_permute_pd(b, 0b0101), r);
}

// setr places its first argument in the lowest lane, so real positions get +v and imaginary
// positions -v.
__m256d alternating(double v) { return _mm256_setr_pd(v, -v, v, -v); }

}  // namespace

double avx2_dot(double const* x, double const* y, std::size_t n) {
    // For n = 37, m is 32: two passes of 16, with 5 elements left for finish_avx2_dot.
    std::size_t const m = n - n % 16;
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
    // Four separate accumulators let the fused additions overlap instead of each waiting for the
    // one before. How elements map to lanes is part of the rounding order, so changing the unroll
    // can change result bits.
    for (std::size_t i = 0; i < m; i += 16) {
        a0 = _mm256_fmadd_pd(_mm256_loadu_pd(x + i), _mm256_loadu_pd(y + i), a0);
        a1 = _mm256_fmadd_pd(_mm256_loadu_pd(x + i + 4), _mm256_loadu_pd(y + i + 4), a1);
        a2 = _mm256_fmadd_pd(_mm256_loadu_pd(x + i + 8), _mm256_loadu_pd(y + i + 8), a2);
        a3 = _mm256_fmadd_pd(_mm256_loadu_pd(x + i + 12), _mm256_loadu_pd(y + i + 12), a3);
    }
    return finish_avx2_dot(a0, a1, a2, a3, x, y, m, n);
}

void avx2_scaled_add(double* y, double const* x, double alpha, std::size_t n) {
    __m256d const a = _mm256_set1_pd(alpha);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256d const y0 = _mm256_fmadd_pd(a, _mm256_loadu_pd(x + i), _mm256_loadu_pd(y + i));
        __m256d const y1 = _mm256_fmadd_pd(a, _mm256_loadu_pd(x + i + 4), _mm256_loadu_pd(y + i + 4));
        __m256d const y2 = _mm256_fmadd_pd(a, _mm256_loadu_pd(x + i + 8), _mm256_loadu_pd(y + i + 8));
        __m256d const y3 = _mm256_fmadd_pd(a, _mm256_loadu_pd(x + i + 12), _mm256_loadu_pd(y + i + 12));
        _mm256_storeu_pd(y + i, y0);
        _mm256_storeu_pd(y + i + 4, y1);
        _mm256_storeu_pd(y + i + 8, y2);
        _mm256_storeu_pd(y + i + 12, y3);
    }
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd(y + i, _mm256_fmadd_pd(a, _mm256_loadu_pd(x + i), _mm256_loadu_pd(y + i)));
    // std::fma rounds once, like the vector instruction, so an element gets the same value whether
    // it falls in a full register or in this tail.
    for (; i < n; ++i) y[i] = std::fma(alpha, x[i], y[i]);
}

// The row is cut into column blocks of 32, 16, 4 and 1, and each block runs through all k
// coefficients before the next starts. With n = 55 that is 32 + 16 + 4 and three single columns.
// If k is 0 the row is stored back unchanged.
void avx2_subtract_products(double* row, double const* coef, double const* B, std::size_t ldb, std::size_t k,
                            std::size_t n) {
    std::size_t j = 0;
    // Eight independent accumulators keep both fused multiply-add units busy
    // through their latency; each element's chain is the same at any width.
    for (; j + 32 <= n; j += 32) {
        __m256d r[8];
        for (int v = 0; v < 8; ++v) r[v] = _mm256_loadu_pd(row + j + 4 * v);
        for (std::size_t p = 0; p < k; ++p) {
            __m256d const c = _mm256_set1_pd(coef[p]);
            double const* b = B + p * ldb + j;
#pragma GCC unroll 8
            for (int v = 0; v < 8; ++v) r[v] = _mm256_fnmadd_pd(c, _mm256_loadu_pd(b + 4 * v), r[v]);
        }
        for (int v = 0; v < 8; ++v) _mm256_storeu_pd(row + j + 4 * v, r[v]);
    }
    // At most one pass, since fewer than 32 columns remain.
    for (; j + 16 <= n; j += 16) {
        __m256d r0 = _mm256_loadu_pd(row + j), r1 = _mm256_loadu_pd(row + j + 4);
        __m256d r2 = _mm256_loadu_pd(row + j + 8), r3 = _mm256_loadu_pd(row + j + 12);
        for (std::size_t p = 0; p < k; ++p) {
            __m256d const c = _mm256_set1_pd(coef[p]);
            double const* b = B + p * ldb + j;
            r0 = _mm256_fnmadd_pd(c, _mm256_loadu_pd(b), r0);
            r1 = _mm256_fnmadd_pd(c, _mm256_loadu_pd(b + 4), r1);
            r2 = _mm256_fnmadd_pd(c, _mm256_loadu_pd(b + 8), r2);
            r3 = _mm256_fnmadd_pd(c, _mm256_loadu_pd(b + 12), r3);
        }
        _mm256_storeu_pd(row + j, r0);
        _mm256_storeu_pd(row + j + 4, r1);
        _mm256_storeu_pd(row + j + 8, r2);
        _mm256_storeu_pd(row + j + 12, r3);
    }
    for (; j + 4 <= n; j += 4) {
        __m256d r = _mm256_loadu_pd(row + j);
        for (std::size_t p = 0; p < k; ++p) r = _mm256_fnmadd_pd(_mm256_set1_pd(coef[p]), _mm256_loadu_pd(B + p * ldb + j), r);
        _mm256_storeu_pd(row + j, r);
    }
    for (; j < n; ++j) {
        double r = row[j];
        // Negating the coefficient is exact, so this rounds just as fnmadd does in the vector
        // blocks.
        for (std::size_t p = 0; p < k; ++p) r = std::fma(-coef[p], B[p * ldb + j], r);
        row[j] = r;
    }
}

// j, n and ldb count complex elements, so every offset into the double arrays is doubled. Blocks
// hold 16, 8, 2 and 1 elements; a 256-bit register takes two.
void avx2_subtract_complex_products(double* row, double const* coef, double const* B, std::size_t ldb,
                                    std::size_t k, std::size_t n) {
    std::size_t j = 0;
    // Eight independent accumulators per pass, as in the real update.
    for (; j + 16 <= n; j += 16) {
        double* out = row + 2 * j;
        __m256d r[8];
        for (int v = 0; v < 8; ++v) r[v] = _mm256_loadu_pd(out + 4 * v);
        for (std::size_t p = 0; p < k; ++p) {
            __m256d const c_re = _mm256_set1_pd(coef[2 * p]);
            __m256d const c_im = alternating(coef[2 * p + 1]);
            // With p = 1, ldb = 10 and j = 16, b starts at double 52, the real part of element 26.
            double const* b = B + 2 * (p * ldb + j);
#pragma GCC unroll 8
            for (int v = 0; v < 8; ++v) r[v] = subtract_complex_step(r[v], c_re, c_im, _mm256_loadu_pd(b + 4 * v));
        }
        for (int v = 0; v < 8; ++v) _mm256_storeu_pd(out + 4 * v, r[v]);
    }
    for (; j + 8 <= n; j += 8) {
        double* out = row + 2 * j;
        __m256d r0 = _mm256_loadu_pd(out), r1 = _mm256_loadu_pd(out + 4);
        __m256d r2 = _mm256_loadu_pd(out + 8), r3 = _mm256_loadu_pd(out + 12);
        for (std::size_t p = 0; p < k; ++p) {
            __m256d const c_re = _mm256_set1_pd(coef[2 * p]);
            __m256d const c_im = alternating(coef[2 * p + 1]);
            double const* b = B + 2 * (p * ldb + j);
            r0 = subtract_complex_step(r0, c_re, c_im, _mm256_loadu_pd(b));
            r1 = subtract_complex_step(r1, c_re, c_im, _mm256_loadu_pd(b + 4));
            r2 = subtract_complex_step(r2, c_re, c_im, _mm256_loadu_pd(b + 8));
            r3 = subtract_complex_step(r3, c_re, c_im, _mm256_loadu_pd(b + 12));
        }
        _mm256_storeu_pd(out, r0);
        _mm256_storeu_pd(out + 4, r1);
        _mm256_storeu_pd(out + 8, r2);
        _mm256_storeu_pd(out + 12, r3);
    }
    for (; j + 2 <= n; j += 2) {
        __m256d r = _mm256_loadu_pd(row + 2 * j);
        for (std::size_t p = 0; p < k; ++p)
            r = subtract_complex_step(r, _mm256_set1_pd(coef[2 * p]), alternating(coef[2 * p + 1]),
                                      _mm256_loadu_pd(B + 2 * (p * ldb + j)));
        _mm256_storeu_pd(row + 2 * j, r);
    }
    // The two-element loop leaves at most one element, so a single test replaces a loop.
    if (j < n) {
        double re = row[2 * j];
        double im = row[2 * j + 1];
        for (std::size_t p = 0; p < k; ++p) {
            double const c_re = coef[2 * p];
            double const c_im = coef[2 * p + 1];
            double const b_re = B[2 * (p * ldb + j)];
            double const b_im = B[2 * (p * ldb + j) + 1];
            // The c.re product goes in first and the c.im product second, as in
            // subtract_complex_step; swapping them could round differently. Neither line reads the
            // part the other updates, so im may follow re.
            re = std::fma(c_im, b_im, std::fma(-c_re, b_re, re));
            im = std::fma(-c_im, b_re, std::fma(-c_re, b_im, im));
        }
        row[2 * j] = re;
        row[2 * j + 1] = im;
    }
}

}  // namespace veldra::detail
