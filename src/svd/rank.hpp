#pragma once
// The numerical rank of an m x n matrix from its singular values: the count
// of values greater than (s_max 2^-52) max(m, n), s_max the largest value (0
// when there is none). The comparison is strict, so a zero matrix has rank 0
// and a NaN value never counts. matrix_rank reports this count; least squares
// and the pseudo-inverse keep exactly these values and drop the rest.

#include <algorithm>
#include <cstddef>

#include "core/tensor.hpp"
#include "svd/singular_values.hpp"

namespace veldra::detail {

inline double rank_cutoff(buffer<double> const& values, std::size_t m, std::size_t n) {
    double largest = 0.0;
    for (double s : values) largest = std::max(largest, s);
    return (largest * 0x1p-52) * static_cast<double>(std::max(m, n));
}

inline std::size_t numerical_rank(buffer<double> const& values, std::size_t m, std::size_t n) {
    double const cutoff = rank_cutoff(values, m, n);
    return static_cast<std::size_t>(std::count_if(values.begin(), values.end(), [&](double s) { return s > cutoff; }));
}

}  // namespace veldra::detail

namespace veldra {

// The numerical rank of a, from its singular values (which refuse an
// infinite or NaN entry).
template <class T>
std::size_t numerical_rank(matrix<T> const& a) {
    return detail::numerical_rank(singular_values(a).data, a.rows, a.cols);
}

}  // namespace veldra
