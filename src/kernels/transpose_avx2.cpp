#include <immintrin.h>

#include "kernels/transpose.hpp"

namespace veldra::detail {

namespace {

// The 4 × 4 block at src (row stride lds) transposed into dst (row stride ldd).
void transpose_4x4(double const* src, std::size_t lds, double* dst, std::size_t ldd) {
    __m256d const r0 = _mm256_loadu_pd(src);
    __m256d const r1 = _mm256_loadu_pd(src + lds);
    __m256d const r2 = _mm256_loadu_pd(src + 2 * lds);
    __m256d const r3 = _mm256_loadu_pd(src + 3 * lds);
    // Pairs of rows interleaved element by element, then 128-bit halves exchanged.
    __m256d const t0 = _mm256_unpacklo_pd(r0, r1);  // r0[0] r1[0] r0[2] r1[2]
    __m256d const t1 = _mm256_unpackhi_pd(r0, r1);  // r0[1] r1[1] r0[3] r1[3]
    __m256d const t2 = _mm256_unpacklo_pd(r2, r3);
    __m256d const t3 = _mm256_unpackhi_pd(r2, r3);
    _mm256_storeu_pd(dst, _mm256_permute2f128_pd(t0, t2, 0x20));
    _mm256_storeu_pd(dst + ldd, _mm256_permute2f128_pd(t1, t3, 0x20));
    _mm256_storeu_pd(dst + 2 * ldd, _mm256_permute2f128_pd(t0, t2, 0x31));
    _mm256_storeu_pd(dst + 3 * ldd, _mm256_permute2f128_pd(t1, t3, 0x31));
}

}  // namespace

void avx2_transpose(double const* src, std::size_t lds, std::size_t rows, std::size_t cols, double* dst,
                    std::size_t ldd) {
    std::size_t const full_rows = rows / 4 * 4;
    std::size_t const full_cols = cols / 4 * 4;
    for (std::size_t r = 0; r < full_rows; r += 4) {
        for (std::size_t c = 0; c < full_cols; c += 4) transpose_4x4(src + r * lds + c, lds, dst + c * ldd + r, ldd);
        for (std::size_t c = full_cols; c < cols; ++c)
            for (std::size_t g = 0; g < 4; ++g) dst[c * ldd + r + g] = src[(r + g) * lds + c];
    }
    for (std::size_t r = full_rows; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) dst[c * ldd + r] = src[r * lds + c];
}

}  // namespace veldra::detail
