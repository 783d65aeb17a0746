// The rotation step of the replay for AVX-512F (path 2); called only while
// that path is in force. Built with -mavx512f -mavx2 -mfma and without contraction, so
// its results equal the portable step's bit for bit.

#include <immintrin.h>

#include "factor/rotation_kernels.hpp"

namespace veldra::detail {

void avx512_rotate_rows(double c, double s, double const* x, double const* y, double* new_x, double* new_y,
                        std::size_t w) {
    rotation_loops::rotate_rows(c, s, x, y, new_x, new_y, w);
}

// Rotates two complex rows with the short product formula and returns false if a vector step met
// an infinite or NaN element or the tail call returned false. The outputs have been written by
// then in either case.
bool avx512_rotate_complex_rows(double c, double s, std::complex<double> const* x, std::complex<double> const* y,
                                std::complex<double>* new_x, std::complex<double>* new_y, std::size_t w) {
    double* const nx = reinterpret_cast<double*>(new_x);
    double* const ny = reinterpret_cast<double*>(new_y);
    double const* const xp = reinterpret_cast<double const*>(x);
    double const* const yp = reinterpret_cast<double const*>(y);
    __m512d const vc = _mm512_set1_pd(c);
    __m512d const vs = _mm512_set1_pd(s);
    __m512d const z = _mm512_set_pd(0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0);
    __mmask8 not_finite = 0;
    // Counted in doubles, two per element: w = 7 gives 14, of which 8 go through the vector loop,
    // so done is 4 and 3 elements remain for the tail.
    std::size_t const whole = 2 * w - (2 * w) % 8;
    for (std::size_t p = 0; p < whole; p += 8) {
        // Both rows are loaded before either store, so the outputs may be the same rows as the
        // inputs.
        __m512d const vx = _mm512_loadu_pd(xp + p);
        __m512d const vy = _mm512_loadu_pd(yp + p);
        __m512d const zx = _mm512_mul_pd(z, _mm512_shuffle_pd(vx, vx, 0x55));
        __m512d const zy = _mm512_mul_pd(z, _mm512_shuffle_pd(vy, vy, 0x55));
        __m512d const cx = _mm512_add_pd(_mm512_mul_pd(vc, vx), zx);
        __m512d const sy = _mm512_add_pd(_mm512_mul_pd(vs, vy), zy);
        __m512d const cy = _mm512_add_pd(_mm512_mul_pd(vc, vy), zy);
        __m512d const sx = _mm512_add_pd(_mm512_mul_pd(vs, vx), zx);
        _mm512_storeu_pd(nx + p, _mm512_add_pd(cx, sy));
        _mm512_storeu_pd(ny + p, _mm512_sub_pd(cy, sx));
        // The flags are gathered without leaving the loop, so the check costs no branch per step.
        not_finite |= _mm512_cmp_pd_mask(zx, zy, _CMP_UNORD_Q);
    }
    std::size_t const done = whole / 2;
    // Called before the return expression, so the tail is processed even when not_finite is
    // already set.
    bool const tail_finite =
        portable_rotate_complex_rows(c, s, x + done, y + done, new_x + done, new_y + done, w - done);
    return not_finite == 0 && tail_finite;
}

}  // namespace veldra::detail
