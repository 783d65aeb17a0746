#pragma once
// The plane rotation of two columns of a row-major matrix, as both
// divide-and-conquer steps of the SVD apply it to their bases: column a
// becomes c a + s b and column b becomes c b - s a, row by row.

#include <cstddef>

#include "core/tensor.hpp"

namespace veldra::detail {

inline void rotate_columns(buffer<double>& X, std::size_t rows, std::size_t ld, std::size_t a, std::size_t b, double c,
                           double s) {
    for (std::size_t r = 0; r < rows; ++r) {
        double const xa = X[r * ld + a];
        double const xb = X[r * ld + b];
        X[r * ld + a] = c * xa + s * xb;
        X[r * ld + b] = c * xb - s * xa;
    }
}

}  // namespace veldra::detail
