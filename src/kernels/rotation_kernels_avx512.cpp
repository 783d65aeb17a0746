// AVX-512F rotation steps (path 2): rounded products, no fused multiply-add.
// Compiled with -mavx512f -mavx2 -mfma; called only while path 2 is in force.

#include <immintrin.h>

#include "kernels/rotation_kernels.hpp"

namespace veldra::detail {

void avx512_rotate_rows(double const* x, double const* y, double* plus, double* minus, double c, double s,
                        std::size_t n) {
    __m512d const vc = _mm512_set1_pd(c);
    __m512d const vs = _mm512_set1_pd(s);
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m512d const a = _mm512_loadu_pd(x + k);
        __m512d const b = _mm512_loadu_pd(y + k);
        __m512d const p = _mm512_add_pd(_mm512_mul_pd(vc, a), _mm512_mul_pd(vs, b));
        __m512d const m = _mm512_sub_pd(_mm512_mul_pd(vc, b), _mm512_mul_pd(vs, a));
        _mm512_storeu_pd(plus + k, p);
        _mm512_storeu_pd(minus + k, m);
    }
    if (k < n) {
        __mmask8 const tail = static_cast<__mmask8>((1u << (n - k)) - 1u);
        __m512d const a = _mm512_maskz_loadu_pd(tail, x + k);
        __m512d const b = _mm512_maskz_loadu_pd(tail, y + k);
        __m512d const p = _mm512_add_pd(_mm512_mul_pd(vc, a), _mm512_mul_pd(vs, b));
        __m512d const m = _mm512_sub_pd(_mm512_mul_pd(vc, b), _mm512_mul_pd(vs, a));
        _mm512_mask_storeu_pd(plus + k, tail, p);
        _mm512_mask_storeu_pd(minus + k, tail, m);
    }
}

namespace {

// (r + 0i) z on four interleaved elements, as the complex product rule
// computes it: re = r*re(z) - 0*im(z), im = r*im(z) + 0*re(z).
__m512d real_times(__m512d r, __m512d zero_with_sign, __m512d z) {
    __m512d const direct = _mm512_mul_pd(r, z);
    __m512d const crossed = _mm512_mul_pd(zero_with_sign, _mm512_shuffle_pd(z, z, 0x55));
    return _mm512_add_pd(direct, crossed);
}

}  // namespace

std::size_t avx512_rotate_complex_rows(double const* x, double const* y, double* plus, double* minus, double c,
                                       double s, std::size_t n) {
    // The crossed term is subtracted from the real parts: adding -0*im(z) is
    // the same operation bit for bit.
    __m512d const vc = _mm512_set1_pd(c);
    __m512d const vs = _mm512_set1_pd(s);
    __m512d const signed_zero = _mm512_setr_pd(-0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0);
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        __m512d const a = _mm512_loadu_pd(x + 2 * k);
        __m512d const b = _mm512_loadu_pd(y + 2 * k);
        __m512d const ca = real_times(vc, signed_zero, a), sb = real_times(vs, signed_zero, b);
        __m512d const cb = real_times(vc, signed_zero, b), sa = real_times(vs, signed_zero, a);
        // A product with both parts NaN needs the run-time's recovery: the
        // caller takes these elements and the rest by the scalar rule.
        __mmask8 const nan = _mm512_cmp_pd_mask(ca, ca, _CMP_UNORD_Q) | _mm512_cmp_pd_mask(sb, sb, _CMP_UNORD_Q) |
                             _mm512_cmp_pd_mask(cb, cb, _CMP_UNORD_Q) | _mm512_cmp_pd_mask(sa, sa, _CMP_UNORD_Q);
        if (nan != 0) break;
        _mm512_storeu_pd(plus + 2 * k, _mm512_add_pd(ca, sb));
        _mm512_storeu_pd(minus + 2 * k, _mm512_sub_pd(cb, sa));
    }
    return k;
}

}  // namespace veldra::detail
