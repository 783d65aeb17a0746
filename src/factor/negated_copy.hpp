#pragma once
// The negated block copy that lets gemm's C += A·B subtract a product.

#include <cstddef>

namespace veldra::detail {

// dst (rows × cols, row-major, packed) = −src (leading dimension lds).
// Negation flips the sign bit of each part, so zeros change sign too.
template <class T>
void copy_negated(T const* src, std::size_t lds, std::size_t rows, std::size_t cols, T* dst) {
    for (std::size_t i = 0; i < rows; ++i) {
        T const* s = src + i * lds;
        T* d = dst + i * cols;
        for (std::size_t j = 0; j < cols; ++j) d[j] = -s[j];
    }
}

}  // namespace veldra::detail
