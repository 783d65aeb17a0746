#pragma once
// One-sided Jacobi orthogonalisation of the columns of a square matrix: cyclic
// plane rotations applied from the right to A, and the same rotations to V,
// until every pair of columns of A is orthogonal to working precision. The
// SVD's Jacobi method runs it on the triangular factor of a thin QR with V the
// identity; the column norms of A are then the singular values and V holds
// the right singular vectors as columns.
//
// The iteration works on A multiplied by a power of two that puts its largest
// column sums of squares below 2^1022, so that no sum overflows and only
// columns more than 2^1009 / n times shorter than the largest entry have
// squared norms too small to compute; such a column is negligible next to the
// matrix and is counted as converged, never rotated. The scaling is undone
// exactly before return.
//
// Pairs are visited row-cyclically, p = 0 .. n-2, q = p+1 .. n-1; a pair is
// rotated only when |a_p^H a_q| > ((n + 2) 2^-53) |a_p| |a_q|: 2^-52 of
// orthogonality plus the rounding bound n 2^-53 of the n-term sum that gives
// a_p^H a_q. Serial scalar code with separate multiplications and additions:
// the result is the same for every thread count and kernel path.

#include <complex>
#include <cstddef>

#include "core/tensor.hpp"

namespace veldra::detail {

// A and V are n x n row-major; on return A = A_in J and V = V_in J with J the
// product of the rotations. Returns a column norm at or below which a column
// of A may have been left alone as negligible (0 when nothing was): every
// pair of longer columns is orthogonal. Sweep number `limit` is the last that
// may still rotate; when it does, convergence_error "SVD: one-sided Jacobi did
// not converge within its sweeps" is thrown and A and V hold partial work.
template <class T>
double one_sided_jacobi(buffer<T>& A, buffer<T>& V, std::size_t n, std::size_t limit);

extern template double one_sided_jacobi<double>(buffer<double>&, buffer<double>&, std::size_t, std::size_t);
extern template double one_sided_jacobi<std::complex<double>>(buffer<std::complex<double>>&,
                                                              buffer<std::complex<double>>&, std::size_t, std::size_t);

}  // namespace veldra::detail
