#pragma once
// Transposing copies, the library's one way to move a block between row-major
// and column-major layouts: dst[j·ldd + i] = f(src[i·lds + j]) for i < rows,
// j < cols, where f (the identity by default) may conjugate or negate each
// value on its way, or convert it when the two element types differ. The copy
// goes through 8 × 8 tiles, which keeps both the reads and the writes on a few
// cache lines at a time.
//
// Every form writes each destination value exactly once from its source
// value, so the result does not depend on the form, the path or the thread
// count. Source and destination must not overlap.
//
// - transpose_into: serial, on the calling thread.
// - parallel_transpose_into: bands of transpose_band source rows spread over
//   the pool; each band writes its own destination columns.
// - parallel_transpose_rows_into: the same on a list of source rows.
// - transpose_block: float64 blocks through the register transposes of the
//   path in force (8 × 8 on path 2, 4 × 4 on path 1); complex128 and path 0
//   take transpose_into.

#include <algorithm>
#include <complex>
#include <cstddef>

#include "parallel/parallel_for.hpp"

namespace veldra::detail {

inline constexpr std::size_t transpose_tile = 8;
inline constexpr std::size_t transpose_band = 32;

namespace transpose_detail {

// dst[j·ldd + i] = f(row_of(i)[j]) for first <= i < last, j < cols, tile by tile.
template <class RowOf, class D, class F>
void tiled(RowOf const& row_of, std::size_t first, std::size_t last, std::size_t cols, D* dst, std::size_t ldd,
           F const& f) {
    // An empty block copies nothing; without this return the row loop would
    // still step through every row of a matrix that has no columns.
    if (first >= last || cols == 0) return;
    for (std::size_t i0 = first; i0 < last; i0 += transpose_tile) {
        std::size_t const i1 = std::min(i0 + transpose_tile, last);
        for (std::size_t j0 = 0; j0 < cols; j0 += transpose_tile) {
            std::size_t const j1 = std::min(j0 + transpose_tile, cols);
            for (std::size_t j = j0; j < j1; ++j)
                for (std::size_t i = i0; i < i1; ++i) dst[j * ldd + i] = f(row_of(i)[j]);
        }
    }
}

// The same over bands of transpose_band rows on the pool.
template <class RowOf, class D, class F>
void parallel_tiled(RowOf const& row_of, std::size_t rows, std::size_t cols, D* dst, std::size_t ldd, F const& f) {
    parallel_for(blocks_of(rows, transpose_band), transpose_band * cols, [&](std::size_t b) {
        std::size_t const r0 = b * transpose_band;
        tiled(row_of, r0, std::min(rows, r0 + transpose_band), cols, dst, ldd, f);
    });
}

}  // namespace transpose_detail

template <class S, class D, class F>
void transpose_into(S const* src, std::size_t lds, std::size_t rows, std::size_t cols, D* dst, std::size_t ldd,
                    F const& f) {
    transpose_detail::tiled([=](std::size_t i) { return src + i * lds; }, 0, rows, cols, dst, ldd, f);
}

template <class T>
void transpose_into(T const* src, std::size_t lds, std::size_t rows, std::size_t cols, T* dst, std::size_t ldd) {
    transpose_into(src, lds, rows, cols, dst, ldd, [](T const& x) { return x; });
}

template <class S, class D, class F>
void parallel_transpose_into(S const* src, std::size_t lds, std::size_t rows, std::size_t cols, D* dst, std::size_t ldd,
                             F const& f) {
    transpose_detail::parallel_tiled([=](std::size_t i) { return src + i * lds; }, rows, cols, dst, ldd, f);
}

template <class T>
void parallel_transpose_into(T const* src, std::size_t lds, std::size_t rows, std::size_t cols, T* dst,
                             std::size_t ldd) {
    parallel_transpose_into(src, lds, rows, cols, dst, ldd, [](T const& x) { return x; });
}

// The parallel form on a list of source rows: dst[j·ldd + i] =
// src[rows[i]·lds + j] for i < count, j < cols (a gather of rows turned into
// columns).
template <class T>
void parallel_transpose_rows_into(T const* src, std::size_t lds, std::size_t const* rows, std::size_t count,
                                  std::size_t cols, T* dst, std::size_t ldd) {
    transpose_detail::parallel_tiled([=](std::size_t i) { return src + rows[i] * lds; }, count, cols, dst, ldd,
                                     [](T const& x) { return x; });
}

void transpose_block(double const* src, std::size_t lds, std::size_t rows, std::size_t cols, double* dst,
                     std::size_t ldd);
void transpose_block(std::complex<double> const* src, std::size_t lds, std::size_t rows, std::size_t cols,
                     std::complex<double>* dst, std::size_t ldd);

// The register transposes behind transpose_block, each for its own path.
void avx512_transpose(double const* src, std::size_t lds, std::size_t rows, std::size_t cols, double* dst,
                      std::size_t ldd);
void avx2_transpose(double const* src, std::size_t lds, std::size_t rows, std::size_t cols, double* dst,
                    std::size_t ldd);

}  // namespace veldra::detail
