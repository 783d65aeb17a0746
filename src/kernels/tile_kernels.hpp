#pragma once
// The tile policies of the packed matrix product: each names its tile of C
// (MR x NR), its blocking constants and the tile operation that adds one packed
// row panel of A (MR rows, kc deep, depth-major) times one packed column panel
// of B (kc rows of NR values, row stride ldb) into the top-left rows x cols part
// of a C tile, each element receiving its kc terms in increasing depth order.
//
// The AVX-512F and AVX2 tiles live in files compiled for their instruction set
// and run only when the path code allows them.

#include <array>
#include <complex>
#include <cstddef>

namespace veldra::detail {

// Depth of one block of the packed product, on every policy.
inline constexpr std::size_t gemm_kc = 256;

// Column panels per column group: one packing task and one compute task
// cover a whole group.
inline constexpr std::size_t gemm_group_panels = 4;

// Full 12x16 and 6x8 float64 tiles, updated in place with fused multiply-adds.
void avx512_full_tile_f64(std::size_t kc, double const* a, double const* b, std::size_t ldb, double* c,
                          std::size_t ldc);
void avx2_full_tile_f64(std::size_t kc, double const* a, double const* b, std::size_t ldb, double* c, std::size_t ldc);

// Any tile of at most 12x16 (6x8): full tiles in place, edge tiles through a
// zero-filled scratch.
void avx512_tile_f64(std::size_t kc, double const* a, double const* b, std::size_t ldb, double* c, std::size_t ldc,
                     std::size_t rows, std::size_t cols);
void avx2_tile_f64(std::size_t kc, double const* a, double const* b, std::size_t ldb, double* c, std::size_t ldc,
                   std::size_t rows, std::size_t cols);

// The portable tile geometry: 4 rows, 12 float64 or 6 complex128 columns.
inline constexpr std::size_t gemm_mr = 4;
template <class T>
inline constexpr std::size_t gemm_nr = 12;
template <>
inline constexpr std::size_t gemm_nr<std::complex<double>> = 6;

// acc (row-major 4x12) += a·b over kc depth steps; each product rounded, then
// the sum rounded.
template <class T>
void gemm_kernel(std::size_t kc, T const* a, T const* b, std::size_t ldb, std::array<T, gemm_mr * gemm_nr<T>>& acc);
template <>
void gemm_kernel<double>(std::size_t kc, double const* a, double const* b, std::size_t ldb,
                         std::array<double, gemm_mr * gemm_nr<double>>& acc);

struct avx512_tile_kernel {
    using value_type = double;
    static constexpr std::size_t mr = 12;
    static constexpr std::size_t nr = 16;
    static constexpr std::size_t nc = 2048;
    static constexpr std::size_t row_panels = 8;  // the largest row block, in row panels
    static void tile(std::size_t kc, double const* a, double const* b, std::size_t ldb, double* c, std::size_t ldc,
                     std::size_t rows, std::size_t cols) {
        avx512_tile_f64(kc, a, b, ldb, c, ldc, rows, cols);
    }
};

struct avx2_tile_kernel {
    using value_type = double;
    static constexpr std::size_t mr = 6;
    static constexpr std::size_t nr = 8;
    static constexpr std::size_t nc = 1024;
    static constexpr std::size_t row_panels = 12;
    static void tile(std::size_t kc, double const* a, double const* b, std::size_t ldb, double* c, std::size_t ldc,
                     std::size_t rows, std::size_t cols) {
        avx2_tile_f64(kc, a, b, ldb, c, ldc, rows, cols);
    }
};

template <class T>
struct vector_tile_kernel;

template <>
struct vector_tile_kernel<double> {
    using value_type = double;
    static constexpr std::size_t mr = gemm_mr;
    static constexpr std::size_t nr = gemm_nr<double>;
    static constexpr std::size_t nc = 1536;
    static constexpr std::size_t row_panels = 16;
    static void tile(std::size_t kc, double const* a, double const* b, std::size_t ldb, double* c, std::size_t ldc,
                     std::size_t rows, std::size_t cols);
};

template <>
struct vector_tile_kernel<std::complex<double>> {
    using value_type = std::complex<double>;
    static constexpr std::size_t mr = gemm_mr;
    static constexpr std::size_t nr = gemm_nr<std::complex<double>>;
    static constexpr std::size_t nc = 768;
    static constexpr std::size_t row_panels = 16;
    static void tile(std::size_t kc, std::complex<double> const* a, std::complex<double> const* b, std::size_t ldb,
                     std::complex<double>* c, std::size_t ldc, std::size_t rows, std::size_t cols);
};

}  // namespace veldra::detail
