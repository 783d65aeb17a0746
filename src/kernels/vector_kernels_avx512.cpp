// AVX-512F vector kernels with fused multiply-add (path 2). Compiled with
// -mavx512f -mavx2 -mfma; called only while path 2 is in force.

#include <immintrin.h>

#include <cmath>

#include "kernels/lane_sums_avx512.hpp"
#include "kernels/vector_kernels.hpp"

namespace veldra::detail {

namespace {

// One complex step on four interleaved elements: r -= c*b, as
// re = fma(c.im, b.im, fma(-c.re, b.re, re)), im = fma(-c.im, b.re, fma(-c.re, b.im, im)).
__m512d subtract_complex_step(__m512d r, __m512d c_re, __m512d c_im_alternating, __m512d b) {
    r = _mm512_fnmadd_pd(c_re, b, r);
    // Each bit of 0x55 picks a lane from its 128-bit pair: set bits in even positions take the
    // imaginary part, clear bits in odd positions the real part, so with b as both operands every
    // element becomes (b.im, b.re). Times (c.im, -c.im) this adds c.im*b.im to re and subtracts
    // c.im*b.re from im.
    return _mm512_fmadd_pd(c_im_alternating, _mm512_shuffle_pd(b, b, 0x55), r);
}

// Real parts sit in even lanes and need +c.im, imaginary parts in odd lanes and need -c.im;
// putting the sign here spares a separate subtraction for the imaginary lanes.
__m512d alternating(double v) { return _mm512_setr_pd(v, -v, v, -v, v, -v, v, -v); }

}  // namespace

double avx512_dot(double const* x, double const* y, std::size_t n) {
    // For n = 75, m is 64 and finish_avx512_dot receives the last 11 elements, a group of 8 and
    // then 3 more.
    std::size_t const m = n - n % 32;
    __m512d a0 = _mm512_setzero_pd(), a1 = _mm512_setzero_pd(), a2 = _mm512_setzero_pd(), a3 = _mm512_setzero_pd();
    // a0 to a3 take consecutive groups of 8, so in block b lane l of a2 adds element 32b + 16 + l.
    // This differs from the AVX2 split, and the two paths can therefore differ in the last bits.
    for (std::size_t i = 0; i < m; i += 32) {
        a0 = _mm512_fmadd_pd(_mm512_loadu_pd(x + i), _mm512_loadu_pd(y + i), a0);
        a1 = _mm512_fmadd_pd(_mm512_loadu_pd(x + i + 8), _mm512_loadu_pd(y + i + 8), a1);
        a2 = _mm512_fmadd_pd(_mm512_loadu_pd(x + i + 16), _mm512_loadu_pd(y + i + 16), a2);
        a3 = _mm512_fmadd_pd(_mm512_loadu_pd(x + i + 24), _mm512_loadu_pd(y + i + 24), a3);
    }
    return finish_avx512_dot(a0, a1, a2, a3, x, y, m, n);
}

void avx512_scaled_add(double* y, double const* x, double alpha, std::size_t n) {
    __m512d const a = _mm512_set1_pd(alpha);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m512d const y0 = _mm512_fmadd_pd(a, _mm512_loadu_pd(x + i), _mm512_loadu_pd(y + i));
        __m512d const y1 = _mm512_fmadd_pd(a, _mm512_loadu_pd(x + i + 8), _mm512_loadu_pd(y + i + 8));
        __m512d const y2 = _mm512_fmadd_pd(a, _mm512_loadu_pd(x + i + 16), _mm512_loadu_pd(y + i + 16));
        __m512d const y3 = _mm512_fmadd_pd(a, _mm512_loadu_pd(x + i + 24), _mm512_loadu_pd(y + i + 24));
        _mm512_storeu_pd(y + i, y0);
        _mm512_storeu_pd(y + i + 8, y1);
        _mm512_storeu_pd(y + i + 16, y2);
        _mm512_storeu_pd(y + i + 24, y3);
    }
    // Up to three passes, then at most 7 scalar elements; full registers are used only while 8
    // elements remain, so nothing past n is read or written.
    for (; i + 8 <= n; i += 8)
        _mm512_storeu_pd(y + i, _mm512_fmadd_pd(a, _mm512_loadu_pd(x + i), _mm512_loadu_pd(y + i)));
    for (; i < n; ++i) y[i] = std::fma(alpha, x[i], y[i]);
}

// Column blocks of 64, 32, 8 and 1 each keep their part of the row in registers across all p: n =
// 110 is 64 + 32 + 8 and six single columns. B is thus read in vertical strips, k rows deep, not
// row by row.
void avx512_subtract_products(double* row, double const* coef, double const* B, std::size_t ldb, std::size_t k,
                              std::size_t n) {
    std::size_t j = 0;
    // Eight independent accumulators keep the fused multiply-add units busy
    // through their latency; each element's chain is the same at any width.
    for (; j + 64 <= n; j += 64) {
        __m512d r[8];
        for (int v = 0; v < 8; ++v) r[v] = _mm512_loadu_pd(row + j + 8 * v);
        for (std::size_t p = 0; p < k; ++p) {
            __m512d const c = _mm512_set1_pd(coef[p]);
            double const* b = B + p * ldb + j;
#pragma GCC unroll 8
            for (int v = 0; v < 8; ++v) r[v] = _mm512_fnmadd_pd(c, _mm512_loadu_pd(b + 8 * v), r[v]);
        }
        for (int v = 0; v < 8; ++v) _mm512_storeu_pd(row + j + 8 * v, r[v]);
    }
    for (; j + 32 <= n; j += 32) {
        __m512d r0 = _mm512_loadu_pd(row + j), r1 = _mm512_loadu_pd(row + j + 8);
        __m512d r2 = _mm512_loadu_pd(row + j + 16), r3 = _mm512_loadu_pd(row + j + 24);
        for (std::size_t p = 0; p < k; ++p) {
            __m512d const c = _mm512_set1_pd(coef[p]);
            double const* b = B + p * ldb + j;
            r0 = _mm512_fnmadd_pd(c, _mm512_loadu_pd(b), r0);
            r1 = _mm512_fnmadd_pd(c, _mm512_loadu_pd(b + 8), r1);
            r2 = _mm512_fnmadd_pd(c, _mm512_loadu_pd(b + 16), r2);
            r3 = _mm512_fnmadd_pd(c, _mm512_loadu_pd(b + 24), r3);
        }
        _mm512_storeu_pd(row + j, r0);
        _mm512_storeu_pd(row + j + 8, r1);
        _mm512_storeu_pd(row + j + 16, r2);
        _mm512_storeu_pd(row + j + 24, r3);
    }
    for (; j + 8 <= n; j += 8) {
        __m512d r = _mm512_loadu_pd(row + j);
        for (std::size_t p = 0; p < k; ++p) r = _mm512_fnmadd_pd(_mm512_set1_pd(coef[p]), _mm512_loadu_pd(B + p * ldb + j), r);
        _mm512_storeu_pd(row + j, r);
    }
    // At most 7 columns come here. The loop over p is the inner one, so each column takes its
    // terms in increasing p, as in the vector blocks.
    for (; j < n; ++j) {
        double r = row[j];
        for (std::size_t p = 0; p < k; ++p) r = std::fma(-coef[p], B[p * ldb + j], r);
        row[j] = r;
    }
}

// Same walk as the real update with complex counts: 32 elements fill eight registers of four. For
// n = 61 the blocks are 32, 16, three of 4 and one single element. With ldb 0 every p reads the
// same row of B.
void avx512_subtract_complex_products(double* row, double const* coef, double const* B, std::size_t ldb,
                                      std::size_t k, std::size_t n) {
    std::size_t j = 0;
    // Eight independent accumulators per pass, as in the real update.
    for (; j + 32 <= n; j += 32) {
        double* out = row + 2 * j;
        __m512d r[8];
        for (int v = 0; v < 8; ++v) r[v] = _mm512_loadu_pd(out + 8 * v);
        for (std::size_t p = 0; p < k; ++p) {
            __m512d const c_re = _mm512_set1_pd(coef[2 * p]);
            // c_re and c_im depend on p alone, so they are broadcast once and shared by all eight
            // registers.
            __m512d const c_im = alternating(coef[2 * p + 1]);
            double const* b = B + 2 * (p * ldb + j);
#pragma GCC unroll 8
            for (int v = 0; v < 8; ++v) r[v] = subtract_complex_step(r[v], c_re, c_im, _mm512_loadu_pd(b + 8 * v));
        }
        for (int v = 0; v < 8; ++v) _mm512_storeu_pd(out + 8 * v, r[v]);
    }
    for (; j + 16 <= n; j += 16) {
        double* out = row + 2 * j;
        __m512d r0 = _mm512_loadu_pd(out), r1 = _mm512_loadu_pd(out + 8);
        __m512d r2 = _mm512_loadu_pd(out + 16), r3 = _mm512_loadu_pd(out + 24);
        for (std::size_t p = 0; p < k; ++p) {
            __m512d const c_re = _mm512_set1_pd(coef[2 * p]);
            __m512d const c_im = alternating(coef[2 * p + 1]);
            double const* b = B + 2 * (p * ldb + j);
            r0 = subtract_complex_step(r0, c_re, c_im, _mm512_loadu_pd(b));
            r1 = subtract_complex_step(r1, c_re, c_im, _mm512_loadu_pd(b + 8));
            r2 = subtract_complex_step(r2, c_re, c_im, _mm512_loadu_pd(b + 16));
            r3 = subtract_complex_step(r3, c_re, c_im, _mm512_loadu_pd(b + 24));
        }
        _mm512_storeu_pd(out, r0);
        _mm512_storeu_pd(out + 8, r1);
        _mm512_storeu_pd(out + 16, r2);
        _mm512_storeu_pd(out + 24, r3);
    }
    for (; j + 4 <= n; j += 4) {
        __m512d r = _mm512_loadu_pd(row + 2 * j);
        for (std::size_t p = 0; p < k; ++p)
            r = subtract_complex_step(r, _mm512_set1_pd(coef[2 * p]), alternating(coef[2 * p + 1]),
                                      _mm512_loadu_pd(B + 2 * (p * ldb + j)));
        _mm512_storeu_pd(row + 2 * j, r);
    }
    // A register holds four complex elements here, so up to three can be left over, hence a loop.
    for (; j < n; ++j) {
        double re = row[2 * j];
        double im = row[2 * j + 1];
        for (std::size_t p = 0; p < k; ++p) {
            double const c_re = coef[2 * p];
            double const c_im = coef[2 * p + 1];
            double const b_re = B[2 * (p * ldb + j)];
            double const b_im = B[2 * (p * ldb + j) + 1];
            // re and im each take two nested fused steps, inner c.re and outer c.im, matching the
            // vector form so that an element's position in the row does not change how it is
            // rounded.
            re = std::fma(c_im, b_im, std::fma(-c_re, b_re, re));
            im = std::fma(-c_im, b_re, std::fma(-c_re, b_im, im));
        }
        row[2 * j] = re;
        row[2 * j + 1] = im;
    }
}

}  // namespace veldra::detail
