// The 6x8 float64 tile with AVX2: the whole C tile stays in 12 of the 16
// vector registers for the depth block; each depth step loads one row of packed
// B (two vectors) and, per row, broadcasts one value of packed A into two fused
// multiply-adds.

#include <immintrin.h>

#include "kernels/tile_edge.hpp"
#include "kernels/tile_kernels.hpp"

namespace veldra::detail {

namespace {

constexpr std::size_t mr = avx2_tile_kernel::mr;
constexpr std::size_t nr = avx2_tile_kernel::nr;

struct tile_registers {
    __m256d lo[mr];  // columns 0-3 of each row
    __m256d hi[mr];  // columns 4-7
};

__attribute__((always_inline)) inline void depth_step(tile_registers& t, double const* a, double const* b) {
    __m256d const b_lo = _mm256_loadu_pd(b);
    __m256d const b_hi = _mm256_loadu_pd(b + 4);
#pragma GCC unroll 6
    for (std::size_t i = 0; i < mr; ++i) {
        __m256d const ai = _mm256_set1_pd(a[i]);
        t.lo[i] = _mm256_fmadd_pd(ai, b_lo, t.lo[i]);
        t.hi[i] = _mm256_fmadd_pd(ai, b_hi, t.hi[i]);
    }
}

}  // namespace

void avx2_full_tile_f64(std::size_t kc, double const* a, double const* b, std::size_t ldb, double* c,
                        std::size_t ldc) {
    tile_registers t;
#pragma GCC unroll 6
    for (std::size_t i = 0; i < mr; ++i) {
        t.lo[i] = _mm256_loadu_pd(c + i * ldc);
        t.hi[i] = _mm256_loadu_pd(c + i * ldc + 4);
    }
    std::size_t p = 0;
    if (kc % 2 == 1) {
        depth_step(t, a, b);
        p = 1;
    }
    for (; p < kc; p += 2) {
        depth_step(t, a + p * mr, b + p * ldb);
        depth_step(t, a + (p + 1) * mr, b + (p + 1) * ldb);
    }
#pragma GCC unroll 6
    for (std::size_t i = 0; i < mr; ++i) {
        _mm256_storeu_pd(c + i * ldc, t.lo[i]);
        _mm256_storeu_pd(c + i * ldc + 4, t.hi[i]);
    }
}

void avx2_tile_f64(std::size_t kc, double const* a, double const* b, std::size_t ldb, double* c, std::size_t ldc,
                     std::size_t rows, std::size_t cols) {
    through_edge<mr, nr>(c, ldc, rows, cols,
                       [&](double* tile, std::size_t stride) { avx2_full_tile_f64(kc, a, b, ldb, tile, stride); });
}

}  // namespace veldra::detail
