#pragma once
// The finiteness check of a whole input matrix, spread over the pool: the same
// scan as detail::require_finite, cut into blocks, so that a large matrix is
// not read by one thread before a parallel decomposition.
//
// Who calls it: the function that takes the caller's matrix into the library
// (the LU and Cholesky constructors, least squares, the pseudo-inverse, the
// singular values, reduced_qr and singular_value_decomposition), once, before
// the matrix is copied, scaled or factored. Everything below such a function
// takes finite input as given and never scans again.

#include "core/tensor.hpp"

namespace veldra::detail {

// Throws non_finite_error "<what>: the matrix holds an infinite or NaN entry"
// when any value of m (either part of a complex one) is infinite or NaN.
template <class T>
void require_finite_on_pool(matrix<T> const& m, char const* what);

}  // namespace veldra::detail
