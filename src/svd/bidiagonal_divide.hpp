#pragma once
// The singular value decomposition of a real upper bidiagonal matrix by
// divide and conquer, and its application to the bases of the bidiagonal
// reduction.
//
// bidiagonal_divide solves the n x (n + sqre) bidiagonal (d, e) (sqre 0 or 1;
// e[j] = B[j][j+1] for j < n - 1 + sqre, so with sqre = 1 the last entry lies
// in the extra column). Each subproblem is first scaled by an exact power of
// two, entry by entry, so that its largest entry lies in [0.5, 1); one of at
// most 32 rows is solved by the bidiagonal QR iteration, a larger one is split
// at its middle row into an upper part with one extra column and a lower part,
// both solved recursively and joined by the arrow merge. It returns the values
// ascending, U (n x n) and V (m x m) row-major with column j the left and right
// singular vectors of values[j]; with sqre = 1 V's column n spans the null
// space of B. The recursion is serial and depth-first; the parallel work is in
// the merges and products, so the result is the same for every thread count.
// All merges of one call share one workspace, made and dropped by the call.
//
// bidiagonal_divide_and_conquer is the SVD driver's entry: (d, e) of order n
// with row-form bases U and V (row k the k-th basis vector, element type T);
// d becomes the singular values descending and the rows of U and V the
// matching singular vectors, folded in by real matrix products. e is only read.
//
// Failures pass through: convergence_error from a leaf ("SVD: the bidiagonal
// QR iteration did not converge within its steps") or a merge ("the secular
// equation did not converge"), and allocation failures.

#include <complex>
#include <cstddef>

#include "core/tensor.hpp"

namespace veldra::detail {

// Leaves of at most this many rows are solved by the QR iteration.
inline constexpr std::size_t divide_leaf_rows = 32;

void bidiagonal_divide(double const* d, double const* e, std::size_t n, std::size_t sqre, buffer<double>& values,
                       buffer<double>& U, buffer<double>& V);

template <class T>
void bidiagonal_divide_and_conquer(buffer<double>& d, buffer<double> const& e, buffer<T>& U, buffer<T>& V,
                                   std::size_t n);

// X := Q X for the real n x n Q and row-major n x n X; a complex X is
// multiplied part by part, with real products only.
void multiply_real_left(buffer<double> const& Q, buffer<double>& X, std::size_t n);
void multiply_real_left(buffer<double> const& Q, buffer<std::complex<double>>& X, std::size_t n);

extern template void bidiagonal_divide_and_conquer<double>(buffer<double>&, buffer<double> const&, buffer<double>&,
                                                           buffer<double>&, std::size_t);
extern template void bidiagonal_divide_and_conquer<std::complex<double>>(buffer<double>&, buffer<double> const&,
                                                                         buffer<std::complex<double>>&,
                                                                         buffer<std::complex<double>>&, std::size_t);

}  // namespace veldra::detail
