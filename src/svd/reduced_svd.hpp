#pragma once
// The reduced SVD of a matrix of any shape, for every caller of the driver
// (the svd entry, least squares, the pseudo-inverse): a wide matrix is
// factored as its adjoint and each basis becomes the adjoint of the other, so
// that the driver always sees at least as many rows as columns. u is m x k,
// vh is k x n and values holds k = min(m, n) values, descending. The caller has refused
// non-finite entries already.

#include <complex>

#include "core/tensor.hpp"
#include "svd/svd_decomposition.hpp"

namespace veldra::detail {

template <class T>
svd_decomposition<T> reduced_svd(matrix<T> const& a, svd_method method);

extern template svd_decomposition<double> reduced_svd(matrix<double> const&, svd_method);
extern template svd_decomposition<std::complex<double>> reduced_svd(matrix<std::complex<double>> const&, svd_method);

}  // namespace veldra::detail

namespace veldra {

// The reduced SVD of any m x n matrix by the given method, as reduced_svd
// gives it, after refusing an infinite or NaN entry with non_finite_error
// "SVD: the matrix holds an infinite or NaN entry".
template <class T>
svd_decomposition<T> singular_value_decomposition(matrix<T> const& a, svd_method method);

extern template svd_decomposition<double> singular_value_decomposition(matrix<double> const&, svd_method);
extern template svd_decomposition<std::complex<double>> singular_value_decomposition(
    matrix<std::complex<double>> const&, svd_method);

}  // namespace veldra
