#pragma once
// The factorizations' finiteness check of their whole input, spread over the
// pool: the same scan as detail::require_finite, cut into blocks, so that a
// large matrix is not read by one thread before the parallel factorization.

#include "core/tensor.hpp"

namespace veldra::detail {

// Throws non_finite_error "<what>: the matrix holds an infinite or NaN entry"
// when any value of m (either part of a complex one) is infinite or NaN.
template <class T>
void require_finite_on_pool(matrix<T> const& m, char const* what);

}  // namespace veldra::detail
