#pragma once
// Singular values, and optionally singular vectors, of a real upper bidiagonal
// matrix B by implicitly shifted QR sweeps (Golub-Kahan), with zero-shift
// chases that remove an exactly negligible diagonal entry.
//
// B is given as (d, e): d[k] = B[k][k] and e[k] = B[k][k+1] for k < n - 1,
// e[n - 1] = 0; either sign is accepted. On return d holds the singular values,
// non-negative and descending, and e is zero.
//
// The bases u and v are n x n row-major arrays in row form (row k is the k-th
// left or right basis vector). The iteration never touches them while it runs:
// every rotation, sign change and exchange is recorded as a row operation and
// each basis receives its list once, at the end, by the parallel replay. The
// product u^T B v (rows read as basis vectors) is the same before and after,
// with B diagonal at the end. The iteration itself is serial scalar code with
// separate multiplications and additions, so the values are the same for every
// thread count and kernel path, with or without bases, for either basis type.

#include <complex>
#include <cstddef>

#include "core/tensor.hpp"

namespace veldra::detail {

// Runs the iteration on (d, e) of order n. Vectors are wanted exactly when v is
// not empty; then u and v both hold n * n elements. At most max_steps QR sweeps
// are made over the whole call (callers pass shifted_iteration_budget(n),
// kernels/iteration_budget.hpp); one more throws
// convergence_error "SVD: the bidiagonal QR iteration did not converge within
// its steps", leaving u and v as they came in.
template <class T>
void bidiagonal_qr(buffer<double>& d, buffer<double>& e, buffer<T>& u, buffer<T>& v, std::size_t n,
                   std::size_t max_steps);

extern template void bidiagonal_qr<double>(buffer<double>&, buffer<double>&, buffer<double>&, buffer<double>&,
                                           std::size_t, std::size_t);
extern template void bidiagonal_qr<std::complex<double>>(buffer<double>&, buffer<double>&,
                                                         buffer<std::complex<double>>&, buffer<std::complex<double>>&,
                                                         std::size_t, std::size_t);

}  // namespace veldra::detail
