#pragma once
// Lane reductions shared by the AVX-512F kernels; include only from
// *_avx512.cpp files, which are compiled with -mavx512f -mavx2 -mfma.

#include <immintrin.h>

#include <cmath>
#include <cstddef>

namespace veldra::detail {

// ((v[0] + v[4]) + (v[2] + v[6])) + ((v[1] + v[5]) + (v[3] + v[7]))
inline double folded_sum(__m512d v) {
    alignas(64) double lane[8];
    _mm512_store_pd(lane, v);
    return ((lane[0] + lane[4]) + (lane[2] + lane[6])) + ((lane[1] + lane[5]) + (lane[3] + lane[7]));
}

// The end of avx512_dot(x, y, n) once its four accumulators have taken the
// blocks of 32 below m = n - n % 32: the accumulators summed to +0 in order,
// then groups of eight and one of four as rounded products, the last at most
// three elements fused.
inline double finish_avx512_dot(__m512d a0, __m512d a1, __m512d a2, __m512d a3, double const* x, double const* y,
                                std::size_t m, std::size_t n) {
    // The + 0 turns a -0 sum into +0.
    double r = (((folded_sum(a0) + 0.0) + folded_sum(a1)) + folded_sum(a2)) + folded_sum(a3);
    std::size_t const tail = n - m;
    std::size_t const rounded_end = m + (tail - tail % 8) + (tail % 8 >= 4 ? 4 : 0);
    for (std::size_t i = m; i < rounded_end; ++i) r = r + x[i] * y[i];
    for (std::size_t i = rounded_end; i < n; ++i) r = std::fma(x[i], y[i], r);
    return r;
}

}  // namespace veldra::detail
