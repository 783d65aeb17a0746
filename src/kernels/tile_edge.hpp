#pragma once
// Edge tiles for the SIMD tile kernels: a tile with fewer than MR rows or NR
// columns is copied into a zero-filled MR x NR scratch, computed whole, and its
// rows x cols part copied back, so each kernel only ever computes full tiles.
// The scratch's extra rows and columns come from zero padding and are dropped.
//
// Plain loops only: this header is included by files built for other
// instruction sets, which must not emit shared library code.

#include <cstddef>

namespace veldra::detail {

// The partial-tile path of through_edge, kept out of line so that the full
// tile's test and call inline into the tile operation.
template <std::size_t MR, std::size_t NR, class F>
[[gnu::noinline]] void through_scratch(double* c, std::size_t ldc, std::size_t rows, std::size_t cols, F const& f) {
    double scratch[MR * NR];
    for (std::size_t e = 0; e < MR * NR; ++e) scratch[e] = 0.0;
    if (rows == 0 || cols == 0) return;
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) scratch[i * NR + j] = c[i * ldc + j];
    f(scratch, NR);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) c[i * ldc + j] = scratch[i * NR + j];
}

// f(tile, row_stride) updates a whole MR x NR tile; through_edge applies it to
// the top-left rows x cols part of the C tile at c. Rows or cols zero leaves C
// untouched.
template <std::size_t MR, std::size_t NR, class F>
inline void through_edge(double* c, std::size_t ldc, std::size_t rows, std::size_t cols, F const& f) {
    if (rows == MR && cols == NR)
        f(c, ldc);
    else
        through_scratch<MR, NR>(c, ldc, rows, cols, f);
}

}  // namespace veldra::detail
