#pragma once
// Transposed copies between A's rows and the column-major panel of LU.

#include <cstddef>

namespace veldra::detail {

// dst (cols × rows, leading dimension ldd) = src (rows × cols, leading
// dimension lds) transposed, in 8 × 8 (path 2 only) or 4 × 4 (paths 1 and 2)
// register blocks.
void avx512_transpose(double const* src, std::size_t lds, std::size_t rows, std::size_t cols, double* dst,
                      std::size_t ldd);
void avx2_transpose(double const* src, std::size_t lds, std::size_t rows, std::size_t cols, double* dst,
                    std::size_t ldd);

}  // namespace veldra::detail
