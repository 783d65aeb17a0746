// The 6x8 float64 tile with AVX2. The whole C tile stays in 12 of the 16
// vector registers (ymm0-ymm11: columns 0-3 and 4-7 of rows 0-5) for the
// depth block; each depth step loads one row of packed B into ymm12/ymm13 and,
// per row, broadcasts one value of packed A into ymm14 or ymm15 and updates the
// row's two accumulators with fused multiply-adds, accumulator = a·b +
// accumulator, rounded once. The kernel is one asm block so that the
// accumulators keep fixed registers with no moves between steps; the depth
// loop runs four steps per pass, addressing the four B rows from one pointer.

#include <immintrin.h>

#include "kernels/tile_edge.hpp"
#include "kernels/tile_kernels.hpp"

namespace veldra::detail {

namespace {

constexpr std::size_t mr = avx2_tile_kernel::mr;
constexpr std::size_t nr = avx2_tile_kernel::nr;

}  // namespace

// clang-format off
#define VELDRA_LOAD_ROW(lo, hi)           \
    "vmovupd (%[in]), %%ymm" #lo "\n\t"   \
    "vmovupd 32(%[in]), %%ymm" #hi "\n\t" \
    "add %[ldc], %[in]\n\t"
#define VELDRA_STORE_ROW(lo, hi)           \
    "vmovupd %%ymm" #lo ", (%[out])\n\t"   \
    "vmovupd %%ymm" #hi ", 32(%[out])\n\t" \
    "add %[ldc], %[out]\n\t"
#define VELDRA_ALL_ROWS(op) op(0, 1) op(2, 3) op(4, 5) op(6, 7) op(8, 9) op(10, 11)
// Row i of depth step s: A's value sits 48·s + 8·i bytes into the pass.
#define VELDRA_UPDATE_ROW(offset, broadcast, lo, hi)               \
    "vbroadcastsd " #offset "(%[a]), %%ymm" #broadcast "\n\t"      \
    "vfmadd231pd %%ymm12, %%ymm" #broadcast ", %%ymm" #lo "\n\t"   \
    "vfmadd231pd %%ymm13, %%ymm" #broadcast ", %%ymm" #hi "\n\t"
// Depth step s of a pass, its B row at b plus the index part `row`.
#define VELDRA_DEPTH_STEP(row, s)                                                                    \
    "vmovupd (%[b]" row "), %%ymm12\n\t"                                                             \
    "vmovupd 32(%[b]" row "), %%ymm13\n\t"                                                           \
    VELDRA_UPDATE_ROW(48 * s + 0, 14, 0, 1) VELDRA_UPDATE_ROW(48 * s + 8, 15, 2, 3)                  \
    VELDRA_UPDATE_ROW(48 * s + 16, 14, 4, 5) VELDRA_UPDATE_ROW(48 * s + 24, 15, 6, 7)                \
    VELDRA_UPDATE_ROW(48 * s + 32, 14, 8, 9) VELDRA_UPDATE_ROW(48 * s + 40, 15, 10, 11)
// clang-format on

void avx2_full_tile_f64(std::size_t kc, double const* a, double const* b, std::size_t ldb, double* c, std::size_t ldc) {
    std::size_t const ldb_bytes = ldb * sizeof(double);
    std::size_t const ldb3_bytes = 3 * ldb_bytes;
    std::size_t const ldc_bytes = ldc * sizeof(double);
    std::size_t passes = kc / 4;
    std::size_t rest = kc % 4;
    // Separate row pointers for loading and storing C: both are modified, so
    // neither may share a register with an input.
    double* in = c;
    double* out = c;
    // Passes of four depth steps, then the last kc % 4 steps one at a time.
    asm volatile(
        VELDRA_ALL_ROWS(VELDRA_LOAD_ROW)
        "test %[passes], %[passes]\n\t"
        "jz 2f\n\t"
        "1:\n\t"
        VELDRA_DEPTH_STEP("", 0)
        VELDRA_DEPTH_STEP(",%[ldb]", 1)
        VELDRA_DEPTH_STEP(",%[ldb],2", 2)
        VELDRA_DEPTH_STEP(",%[ldb3]", 3)
        "add $192, %[a]\n\t"
        "lea (%[b],%[ldb],4), %[b]\n\t"
        "dec %[passes]\n\t"
        "jnz 1b\n\t"
        "2:\n\t"
        "test %[rest], %[rest]\n\t"
        "jz 4f\n\t"
        "3:\n\t"
        VELDRA_DEPTH_STEP("", 0)
        "add $48, %[a]\n\t"
        "add %[ldb], %[b]\n\t"
        "dec %[rest]\n\t"
        "jnz 3b\n\t"
        "4:\n\t"
        VELDRA_ALL_ROWS(VELDRA_STORE_ROW)
        : [passes] "+r"(passes), [rest] "+r"(rest), [a] "+r"(a), [b] "+r"(b), [in] "+r"(in), [out] "+r"(out)
        : [ldb] "r"(ldb_bytes), [ldb3] "r"(ldb3_bytes), [ldc] "r"(ldc_bytes)
        : "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
          "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

#undef VELDRA_DEPTH_STEP
#undef VELDRA_UPDATE_ROW
#undef VELDRA_ALL_ROWS
#undef VELDRA_STORE_ROW
#undef VELDRA_LOAD_ROW

void avx2_tile_f64(std::size_t kc, double const* a, double const* b, std::size_t ldb, double* c, std::size_t ldc,
                   std::size_t rows, std::size_t cols) {
    through_edge<mr, nr>(c, ldc, rows, cols,
                         [=](double* tile, std::size_t stride) { avx2_full_tile_f64(kc, a, b, ldb, tile, stride); });
}

}  // namespace veldra::detail
