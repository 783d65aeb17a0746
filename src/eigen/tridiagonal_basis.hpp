#pragma once
// The basis a tridiagonal reduction leaves behind, in row form.
//
// tridiagonal_basis returns Z = conj(D) Q^T (Z[r][c] = conj(phi_r) Q[c][r]) for
// Q = H_1 ... H_{n-2} and D = diag(phases) of the reduction: row r is column r
// of Q, transposed without conjugation, times conj(phi_r). A solver that
// rotates the rows of Z as it diagonalises T(d, e) ends with the eigenvectors
// of the reduced matrix as rows. For float64 Z = Q^T.
//
// to_matrix_basis carries rows that are eigenvectors z of T(d, e), in
// tridiagonal coordinates, through the phases: row z^T becomes (D^H z)^T; the
// reflector blocks applied afterwards give (Q D^H z)^T.
//
// Both results depend on the kernel path but not on the thread count.

#include <complex>
#include <cstddef>

#include "core/tensor.hpp"
#include "eigen/tridiagonalize.hpp"

namespace veldra::detail {

// The n x n basis, row-major. The reflectors are applied in blocks of up to 32
// taken from the end, each on rows and columns b..n-1 only.
template <class T>
buffer<T> tridiagonal_basis(tridiagonal_reduction<T> const& reduction, std::size_t n);

// Z[i][c] *= conj(phi_c) for every row i of the row-major n x n matrix Z,
// rows in parallel.
template <class T>
void to_matrix_basis(tridiagonal_reduction<T> const& reduction, buffer<T>& Z, std::size_t n);

extern template buffer<double> tridiagonal_basis<double>(tridiagonal_reduction<double> const&, std::size_t);
extern template buffer<std::complex<double>> tridiagonal_basis<std::complex<double>>(
    tridiagonal_reduction<std::complex<double>> const&, std::size_t);
extern template void to_matrix_basis<std::complex<double>>(tridiagonal_reduction<std::complex<double>> const&,
                                                           buffer<std::complex<double>>&, std::size_t);

}  // namespace veldra::detail
