#pragma once
// Eigenvalues, and optionally eigenvectors, of a real symmetric tridiagonal
// matrix by the implicitly shifted QL iteration.
//
// d holds the diagonal and e the sub-diagonal (e[i] = T[i+1][i], e[n-1] = 0).
// On return d holds the eigenvalues in the order the iteration leaves them
// (not sorted) and e is zero. z is either empty (eigenvalues only: nothing is
// recorded) or an n x n row-major basis whose rows the eigenvectors are
// expressed in; every plane rotation is recorded and the whole list is
// replayed once on the rows of z at the end, so that row k of z becomes the
// unit eigenvector of d[k]. The iteration itself is real for both element
// types and never fuses a multiply-add, so the eigenvalues are the same bit
// for bit with or without z, whatever its type, on every kernel path and for
// every thread count.
//
// At most max_steps shifted steps are taken over the whole call (callers pass
// shifted_iteration_budget(n)); one more throws convergence_error, leaving z
// unchanged.

#include <complex>
#include <cstddef>

#include "core/tensor.hpp"

namespace veldra::detail {

template <class T>
void tridiagonal_ql(buffer<double>& d, buffer<double>& e, buffer<T>& z, std::size_t n, std::size_t max_steps);

extern template void tridiagonal_ql<double>(buffer<double>&, buffer<double>&, buffer<double>&, std::size_t,
                                            std::size_t);
extern template void tridiagonal_ql<std::complex<double>>(buffer<double>&, buffer<double>&,
                                                          buffer<std::complex<double>>&, std::size_t, std::size_t);

}  // namespace veldra::detail
