#pragma once
// Singular values without any singular vectors. singular_values takes any
// m x n matrix and returns its min(m, n) values, non-negative and descending:
// it scales a tall copy (the adjoint of a wide matrix, which has the same
// values) by its largest entry modulus, keeps only R of a Householder QR when
// the copy is not square, reduces the square matrix to a real bidiagonal
// without bases and runs the QR iteration on it with no bases either. It
// refuses an infinite or NaN entry with non_finite_error "singular values:
// the matrix holds an infinite or NaN entry"; convergence_error passes through.
//
// square_singular_values is the core on a k x k working matrix (consumed),
// for callers that hold one already: a square matrix scaled to a largest
// modulus of 1, or the triangular factor of a QR.

#include <complex>
#include <cstddef>

#include "core/tensor.hpp"

namespace veldra {

template <class T>
vector<double> singular_values(matrix<T> const& a);

extern template vector<double> singular_values(matrix<double> const&);
extern template vector<double> singular_values(matrix<std::complex<double>> const&);

namespace detail {

template <class T>
buffer<double> square_singular_values(buffer<T> w, std::size_t k);

extern template buffer<double> square_singular_values(buffer<double>, std::size_t);
extern template buffer<double> square_singular_values(buffer<std::complex<double>>, std::size_t);

}  // namespace detail

}  // namespace veldra
