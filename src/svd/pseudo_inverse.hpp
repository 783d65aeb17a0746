#pragma once
// The Moore-Penrose pseudo-inverse of an m x n matrix from its
// divide-and-conquer SVD: V_r diag(1/s_r) U_r^H over the r singular values
// above the shared rank cutoff, so a rank-deficient or zero matrix is no
// failure (a zero matrix gives the zero n x m matrix).
//
// Failures: non_finite_error "pinv: the matrix holds an infinite or NaN
// entry" before any work; the SVD's convergence errors; allocation failures.
// The result is the same for every thread count.

#include "core/tensor.hpp"

namespace veldra {

template <class T>
matrix<T> pinv(matrix<T> const& a);

}  // namespace veldra
