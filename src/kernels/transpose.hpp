#pragma once
// Tiled transposing copies: the factorizations copy panels between row-major
// and column-major layouts and form conjugated or negated transposes of
// reflector matrices. Going through 8 x 8 tiles keeps both the reads and the
// writes on a few cache lines at a time.

#include <algorithm>
#include <cstddef>

namespace veldra::detail {

inline constexpr std::size_t transpose_tile = 8;

// dst[j*ldd + i] = f(src[i*lds + j]) for i < rows, j < cols.
template <class T, class F>
void transpose_into(T const* src, std::size_t lds, std::size_t rows, std::size_t cols, T* dst, std::size_t ldd,
                    F const& f) {
    // An empty block copies nothing; without this return the row loop would
    // still step through every row of a matrix that has no columns.
    if (rows == 0 || cols == 0) return;
    for (std::size_t i0 = 0; i0 < rows; i0 += transpose_tile) {
        std::size_t const i1 = std::min(i0 + transpose_tile, rows);
        for (std::size_t j0 = 0; j0 < cols; j0 += transpose_tile) {
            std::size_t const j1 = std::min(j0 + transpose_tile, cols);
            for (std::size_t j = j0; j < j1; ++j)
                for (std::size_t i = i0; i < i1; ++i) dst[j * ldd + i] = f(src[i * lds + j]);
        }
    }
}

template <class T>
void transpose_into(T const* src, std::size_t lds, std::size_t rows, std::size_t cols, T* dst, std::size_t ldd) {
    transpose_into(src, lds, rows, cols, dst, ldd, [](T const& x) { return x; });
}

}  // namespace veldra::detail
