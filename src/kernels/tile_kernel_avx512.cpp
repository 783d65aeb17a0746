// The 12x16 float64 tile with AVX-512F. The whole C tile stays in 24 of the 32
// vector registers (zmm0-zmm11 columns 0-7 of rows 0-11, zmm12-zmm23 columns
// 8-15) for the depth block; each depth step loads one row of packed B into
// zmm24/zmm25 and updates each row's two accumulators with fused multiply-adds
// whose memory operand broadcasts the row's value of packed A,
// accumulator = a·b + accumulator, rounded once. Folding the broadcast into the
// multiply-add saves one instruction per row and step and changes no value.
// The kernel is one asm block so that the accumulators keep fixed registers
// with no moves between steps.

#include <immintrin.h>

#include "kernels/tile_edge.hpp"
#include "kernels/tile_kernels.hpp"

namespace veldra::detail {

namespace {

constexpr std::size_t mr = avx512_tile_kernel::mr;
constexpr std::size_t nr = avx512_tile_kernel::nr;

}  // namespace

// clang-format off
#define VELDRA_LOAD_ROW(lo, hi)                  \
    "vmovupd (%[in]), %%zmm" #lo "\n\t"          \
    "vmovupd 64(%[in]), %%zmm" #hi "\n\t"        \
    "add %[ldc], %[in]\n\t"
#define VELDRA_STORE_ROW(lo, hi)                 \
    "vmovupd %%zmm" #lo ", (%[out])\n\t"         \
    "vmovupd %%zmm" #hi ", 64(%[out])\n\t"       \
    "add %[ldc], %[out]\n\t"
#define VELDRA_UPDATE_ROW(i, lo, hi)                                  \
    "vfmadd231pd " #i "*8(%[a])%{1to8%}, %%zmm24, %%zmm" #lo "\n\t"   \
    "vfmadd231pd " #i "*8(%[a])%{1to8%}, %%zmm25, %%zmm" #hi "\n\t"
#define VELDRA_DEPTH_STEP                                                                           \
    "vmovupd (%[b]), %%zmm24\n\t"                                                                   \
    "vmovupd 64(%[b]), %%zmm25\n\t"                                                                 \
    VELDRA_UPDATE_ROW(0, 0, 12) VELDRA_UPDATE_ROW(1, 1, 13) VELDRA_UPDATE_ROW(2, 2, 14)            \
    VELDRA_UPDATE_ROW(3, 3, 15) VELDRA_UPDATE_ROW(4, 4, 16) VELDRA_UPDATE_ROW(5, 5, 17)            \
    VELDRA_UPDATE_ROW(6, 6, 18) VELDRA_UPDATE_ROW(7, 7, 19) VELDRA_UPDATE_ROW(8, 8, 20)            \
    VELDRA_UPDATE_ROW(9, 9, 21) VELDRA_UPDATE_ROW(10, 10, 22) VELDRA_UPDATE_ROW(11, 11, 23)        \
    "add $96, %[a]\n\t"                                                                             \
    "add %[ldb], %[b]\n\t"
#define VELDRA_ALL_ROWS(op)                                                                          \
    op(0, 12) op(1, 13) op(2, 14) op(3, 15) op(4, 16) op(5, 17) op(6, 18) op(7, 19) op(8, 20) op(9, 21) \
        op(10, 22) op(11, 23)
// clang-format on

void avx512_full_tile_f64(std::size_t kc, double const* a, double const* b, std::size_t ldb, double* c,
                          std::size_t ldc) {
    std::size_t const ldb_bytes = ldb * sizeof(double);
    std::size_t const ldc_bytes = ldc * sizeof(double);
    // Separate row pointers for loading and storing C: both are modified, so
    // neither may share a register with an input.
    double* in = c;
    double* out = c;
    // An odd first step alone, then two depth steps per pass.
    asm volatile(
        VELDRA_ALL_ROWS(VELDRA_LOAD_ROW)
        "test $1, %[kc]\n\t"
        "jz 1f\n\t"
        VELDRA_DEPTH_STEP
        "1:\n\t"
        "shr $1, %[kc]\n\t"
        "jz 3f\n\t"
        "2:\n\t"
        VELDRA_DEPTH_STEP
        VELDRA_DEPTH_STEP
        "dec %[kc]\n\t"
        "jnz 2b\n\t"
        "3:\n\t"
        VELDRA_ALL_ROWS(VELDRA_STORE_ROW)
        : [kc] "+r"(kc), [a] "+r"(a), [b] "+r"(b), [in] "+r"(in), [out] "+r"(out)
        : [ldb] "r"(ldb_bytes), [ldc] "r"(ldc_bytes)
        : "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
          "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21",
          "xmm22", "xmm23", "xmm24", "xmm25");
}

#undef VELDRA_ALL_ROWS
#undef VELDRA_DEPTH_STEP
#undef VELDRA_UPDATE_ROW
#undef VELDRA_STORE_ROW
#undef VELDRA_LOAD_ROW

void avx512_tile_f64(std::size_t kc, double const* a, double const* b, std::size_t ldb, double* c, std::size_t ldc,
                     std::size_t rows, std::size_t cols) {
    through_edge<mr, nr>(c, ldc, rows, cols,
                         [&](double* tile, std::size_t stride) { avx512_full_tile_f64(kc, a, b, ldb, tile, stride); });
}

}  // namespace veldra::detail
