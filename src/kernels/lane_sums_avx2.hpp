#pragma once
// Lane reductions shared by the AVX2 kernels; include only from *_avx2.cpp
// files, which are compiled with -mavx2 -mfma.

#include <immintrin.h>

namespace veldra::detail {

// (v[0] + v[1]) + (v[2] + v[3])
inline double pairwise_sum(__m256d v) {
    alignas(32) double lane[4];
    _mm256_store_pd(lane, v);
    return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

}  // namespace veldra::detail
