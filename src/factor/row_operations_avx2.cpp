// The rotation step of the replay for AVX2 (path 1); called only while
// that path is in force. Built with -mavx2 -mfma and without contraction, so
// its results equal the portable step's bit for bit.

#include <immintrin.h>

#include "factor/rotation_kernels.hpp"

namespace veldra::detail {

void avx2_rotate_rows(double c, double s, double const* x, double const* y, double* new_x, double* new_y,
                      std::size_t w) {
    rotation_loops::rotate_rows(c, s, x, y, new_x, new_y, w);
}

bool avx2_rotate_complex_rows(double c, double s, std::complex<double> const* x, std::complex<double> const* y,
                              std::complex<double>* new_x, std::complex<double>* new_y, std::size_t w) {
    double* const nx = reinterpret_cast<double*>(new_x);
    double* const ny = reinterpret_cast<double*>(new_y);
    double const* const xp = reinterpret_cast<double const*>(x);
    double const* const yp = reinterpret_cast<double const*>(y);
    __m256d const vc = _mm256_set1_pd(c);
    __m256d const vs = _mm256_set1_pd(s);
    __m256d const z = _mm256_set_pd(0.0, -0.0, 0.0, -0.0);
    __m256d not_finite = _mm256_setzero_pd();
    std::size_t const whole = 2 * w - (2 * w) % 4;
    for (std::size_t p = 0; p < whole; p += 4) {
        __m256d const vx = _mm256_loadu_pd(xp + p);
        __m256d const vy = _mm256_loadu_pd(yp + p);
        __m256d const zx = _mm256_mul_pd(z, _mm256_permute_pd(vx, 0x5));
        __m256d const zy = _mm256_mul_pd(z, _mm256_permute_pd(vy, 0x5));
        __m256d const cx = _mm256_add_pd(_mm256_mul_pd(vc, vx), zx);
        __m256d const sy = _mm256_add_pd(_mm256_mul_pd(vs, vy), zy);
        __m256d const cy = _mm256_add_pd(_mm256_mul_pd(vc, vy), zy);
        __m256d const sx = _mm256_add_pd(_mm256_mul_pd(vs, vx), zx);
        _mm256_storeu_pd(nx + p, _mm256_add_pd(cx, sy));
        _mm256_storeu_pd(ny + p, _mm256_sub_pd(cy, sx));
        not_finite = _mm256_or_pd(not_finite, _mm256_cmp_pd(zx, zy, _CMP_UNORD_Q));
    }
    std::size_t const done = whole / 2;
    bool const tail_finite =
        portable_rotate_complex_rows(c, s, x + done, y + done, new_x + done, new_y + done, w - done);
    return _mm256_movemask_pd(not_finite) == 0 && tail_finite;
}

}  // namespace veldra::detail
