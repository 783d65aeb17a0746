#include <immintrin.h>

#include <cmath>

#include "kernels/simd_loops.hpp"

namespace veldra::detail {

void avx2_fma_ramp(double* out, std::size_t n, double delta, double start) {
    __m256d const d = _mm256_set1_pd(delta);
    __m256d const s = _mm256_set1_pd(start);
    __m256d const four = _mm256_set1_pd(4.0);
    // Indices are exact in float64 far beyond any buffer size, so stepping
    // them by 4.0 gives the same values as converting each i.
    __m256d index = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        _mm256_storeu_pd(out + i, _mm256_fmadd_pd(d, index, s));
        index = _mm256_add_pd(index, four);
    }
    for (; i < n; ++i) out[i] = std::fma(delta, static_cast<double>(i), start);
}

void avx2_sqrt(double const* in, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, _mm256_sqrt_pd(_mm256_loadu_pd(in + i)));
    for (; i < n; ++i) out[i] = std::sqrt(in[i]);
}

}  // namespace veldra::detail
