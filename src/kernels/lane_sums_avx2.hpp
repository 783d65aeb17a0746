#pragma once
// Lane reductions shared by the AVX2 kernels; include only from *_avx2.cpp
// files, which are compiled with -mavx2 -mfma.

#include <immintrin.h>

#include <cmath>
#include <cstddef>

namespace veldra::detail {

// (v[0] + v[1]) + (v[2] + v[3])
inline double pairwise_sum(__m256d v) {
    alignas(32) double lane[4];
    _mm256_store_pd(lane, v);
    return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

// The end of avx2_dot(x, y, n) once its four accumulators have taken the
// blocks of 16 below m = n - n % 16: the accumulators summed to +0 in order,
// then groups of four and a pair as rounded products, a last odd element fused.
inline double finish_avx2_dot(__m256d a0, __m256d a1, __m256d a2, __m256d a3, double const* x, double const* y,
                              std::size_t m, std::size_t n) {
    // The + 0 turns a -0 sum into +0.
    double r = (((pairwise_sum(a0) + 0.0) + pairwise_sum(a1)) + pairwise_sum(a2)) + pairwise_sum(a3);
    std::size_t const tail = n - m;
    std::size_t const rounded_end = m + (tail - tail % 2);
    for (std::size_t i = m; i < rounded_end; ++i) r = r + x[i] * y[i];
    if (tail % 2 != 0) r = std::fma(x[n - 1], y[n - 1], r);
    return r;
}

}  // namespace veldra::detail
