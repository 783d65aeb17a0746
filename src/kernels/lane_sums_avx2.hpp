#pragma once
// Lane reductions shared by the AVX2 kernels, and their lane type for the
// algorithms written once over both instruction sets; include only from
// *_avx2.cpp files, which are compiled with -mavx2 -mfma.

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

// Four float64 lanes: each operation is the one AVX2 instruction named.
struct avx2_lanes {
    using vector = __m256d;
    static constexpr std::size_t width = 4;

    [[gnu::always_inline]] static vector zero() { return _mm256_setzero_pd(); }
    [[gnu::always_inline]] static vector load(double const* p) { return _mm256_loadu_pd(p); }
    [[gnu::always_inline]] static void store(double* p, vector v) { _mm256_storeu_pd(p, v); }
    [[gnu::always_inline]] static vector broadcast(double v) { return _mm256_set1_pd(v); }
    // (v, −v, v, −v)
    [[gnu::always_inline]] static vector alternating(double v) { return _mm256_setr_pd(v, -v, v, -v); }
    // a·b + c and −(a·b) + c, each rounded once
    [[gnu::always_inline]] static vector fmadd(vector a, vector b, vector c) { return _mm256_fmadd_pd(a, b, c); }
    [[gnu::always_inline]] static vector fnmadd(vector a, vector b, vector c) { return _mm256_fnmadd_pd(a, b, c); }
    // The two parts of each interleaved complex element exchanged.
    [[gnu::always_inline]] static vector swap_parts(vector v) { return _mm256_permute_pd(v, 0b0101); }
    // The sum of the lanes, pairwise_sum.
    [[gnu::always_inline]] static double sum(vector v) { return pairwise_sum(v); }
    // The end of the dot product, finish_avx2_dot.
    [[gnu::always_inline]] static double finish_dot(vector a0, vector a1, vector a2, vector a3, double const* x,
                                                    double const* y, std::size_t m, std::size_t n) {
        return finish_avx2_dot(a0, a1, a2, a3, x, y, m, n);
    }
};

}  // namespace veldra::detail
