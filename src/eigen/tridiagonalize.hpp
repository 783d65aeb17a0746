#pragma once
// Householder reduction of a real symmetric or complex Hermitian matrix, given
// by its lower triangle, to a real symmetric tridiagonal T(d, e).
//
// Step i (1 <= i <= n-1) reflects coordinates i..n-1 with H_i = I - 2 v_i v_i^H
// (v_i^T for float64) to annihilate column i-1 below its sub-diagonal. Steps
// are grouped in panels of 32; a panel's two-sided update of the trailing
// matrix is deferred to one matrix product of inner dimension 2w (w the
// panel's steps), and within the panel each step corrects the one column and
// the one product it needs.
//
// With Q = H_1 ... H_{n-2} (an empty reflector counts as I) the matrix
// T_c = Q^H A Q is tridiagonal with sub-diagonal b_c = T_c[c+1][c]. Then
//   d[c] = T_c[c][c] (real part), e[c] = b_c (float64, with its sign) or
//   |b_c| (complex128), e[n-1] = 0,
// and, with D = diag(phases), T(d, e) = D T_c D^H: an eigenvector z of
// T(d, e) gives the eigenvector Q D^H z of A. For float64 every phase is 1.
//
// Results depend on the kernel path but not on the thread count: the only
// parallel work is inside the Hermitian product and the matrix product, both
// of which fix their summation order.

#include <complex>
#include <cstddef>

#include "core/tensor.hpp"
#include "factor/householder.hpp"

namespace veldra::detail {

template <class T>
struct tridiagonal_reduction {
    // n entries; entry i (1 <= i <= n-2) is empty (step i had nothing to
    // annihilate) or the unit vector v_i of length n-i. Entries 0 and n-1
    // are always empty.
    reflector_list<T> reflectors;
    // n unit-modulus values: phi_0 = 1, phi_{c+1} = phi_c conj(phase_of(b_c)).
    buffer<T> phases;
};

// Reduces the row-major n x n matrix A (only its lower triangle is read; it is
// overwritten as workspace) and writes d and e, which must already hold n
// elements each. A must be finite. For n = 0 nothing is written and the
// reduction is empty.
template <class T>
tridiagonal_reduction<T> tridiagonalize(buffer<T>& A, std::size_t n, buffer<double>& d, buffer<double>& e);

extern template tridiagonal_reduction<double> tridiagonalize<double>(buffer<double>&, std::size_t, buffer<double>&,
                                                                     buffer<double>&);
extern template tridiagonal_reduction<std::complex<double>> tridiagonalize<std::complex<double>>(
    buffer<std::complex<double>>&, std::size_t, buffer<double>&, buffer<double>&);

}  // namespace veldra::detail
