#pragma once
// Lane reductions shared by the AVX-512F kernels, and their lane type for the
// algorithms written once over both instruction sets; include only from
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

// Eight float64 lanes: each operation is the one AVX-512F instruction named.
struct avx512_lanes {
    using vector = __m512d;
    static constexpr std::size_t width = 8;

    [[gnu::always_inline]] static vector zero() { return _mm512_setzero_pd(); }
    [[gnu::always_inline]] static vector load(double const* p) { return _mm512_loadu_pd(p); }
    [[gnu::always_inline]] static void store(double* p, vector v) { _mm512_storeu_pd(p, v); }
    [[gnu::always_inline]] static vector broadcast(double v) { return _mm512_set1_pd(v); }
    // (v, −v, v, −v, v, −v, v, −v)
    [[gnu::always_inline]] static vector alternating(double v) { return _mm512_setr_pd(v, -v, v, -v, v, -v, v, -v); }
    // a·b + c and −(a·b) + c, each rounded once
    [[gnu::always_inline]] static vector fmadd(vector a, vector b, vector c) { return _mm512_fmadd_pd(a, b, c); }
    [[gnu::always_inline]] static vector fnmadd(vector a, vector b, vector c) { return _mm512_fnmadd_pd(a, b, c); }
    // The two parts of each interleaved complex element exchanged.
    [[gnu::always_inline]] static vector swap_parts(vector v) { return _mm512_shuffle_pd(v, v, 0x55); }
    // The sum of the lanes, folded_sum.
    [[gnu::always_inline]] static double sum(vector v) { return folded_sum(v); }
    // The end of the dot product, finish_avx512_dot.
    [[gnu::always_inline]] static double finish_dot(vector a0, vector a1, vector a2, vector a3, double const* x,
                                                    double const* y, std::size_t m, std::size_t n) {
        return finish_avx512_dot(a0, a1, a2, a3, x, y, m, n);
    }
};

}  // namespace veldra::detail
