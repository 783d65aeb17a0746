#pragma once
// Lane reductions shared by the AVX-512F kernels; include only from
// *_avx512.cpp files, which are compiled with -mavx512f -mavx2 -mfma.

#include <immintrin.h>

namespace veldra::detail {

// ((v[0] + v[4]) + (v[2] + v[6])) + ((v[1] + v[5]) + (v[3] + v[7]))
inline double folded_sum(__m512d v) {
    alignas(64) double lane[8];
    _mm512_store_pd(lane, v);
    return ((lane[0] + lane[4]) + (lane[2] + lane[6])) + ((lane[1] + lane[5]) + (lane[3] + lane[7]));
}

}  // namespace veldra::detail
