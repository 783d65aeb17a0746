// AVX2 rotation step (path 1): rounded products, no fused multiply-add.
// Compiled with -mavx2 -mfma; called only while path 1 or 2 is in force.

#include <immintrin.h>

#include "kernels/rotation_kernels.hpp"

namespace veldra::detail {

void avx2_rotate_rows(double const* x, double const* y, double* plus, double* minus, double c, double s,
                      std::size_t n) {
    __m256d const vc = _mm256_set1_pd(c);
    __m256d const vs = _mm256_set1_pd(s);
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        __m256d const a = _mm256_loadu_pd(x + k);
        __m256d const b = _mm256_loadu_pd(y + k);
        __m256d const p = _mm256_add_pd(_mm256_mul_pd(vc, a), _mm256_mul_pd(vs, b));
        __m256d const m = _mm256_sub_pd(_mm256_mul_pd(vc, b), _mm256_mul_pd(vs, a));
        _mm256_storeu_pd(plus + k, p);
        _mm256_storeu_pd(minus + k, m);
    }
    for (; k < n; ++k) {
        double const a = x[k];
        double const b = y[k];
        plus[k] = c * a + s * b;
        minus[k] = c * b - s * a;
    }
}

}  // namespace veldra::detail
