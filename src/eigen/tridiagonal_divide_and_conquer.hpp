#pragma once
// All eigenpairs of the real symmetric tridiagonal T(d, e) that a Householder
// reduction leaves, carried back to the reduced matrix's coordinates.
//
// Orders up to 32 go straight to the implicit QL iteration on the reduction's
// basis. Larger ones are torn recursively into halves by a rank-one
// correction, the halves solved (by QL at 32 rows or fewer) and merged through
// the secular equation (eigen/rank_one_merge.hpp); every block is first
// brought to a largest entry in [0.5, 1) by an exact power-of-two rescaling of
// each entry. The tridiagonal's eigenvectors then receive the phases (complex
// input) and the reduction's reflectors in blocks of 32.
//
// The recursion is depth first and serial; the merges and the back-transform
// run their loops on the pool, and the result does not depend on the thread
// count. All merges of one call share one workspace, made and dropped by the
// call.

#include <complex>
#include <cstddef>

#include "core/tensor.hpp"
#include "eigen/rank_one_merge.hpp"
#include "eigen/tridiagonalize.hpp"

namespace veldra::detail {

// d: the n diagonal entries in, the n eigenvalues out; e: the sub-diagonal
// (e[i] = T[i+1][i]; for n <= 32 the QL iteration works on it in place,
// otherwise it is not changed). Returns the n x n row-major Z whose row i is
// the eigenvector of the reduced matrix for d[i]; for n > 32 the eigenvalues
// come out ascending, for n <= 32 in the order QL leaves them. Throws
// veldra::convergence_error when a QL iteration or a secular root does not
// converge.
template <class T>
buffer<T> tridiagonal_divide_and_conquer(buffer<double>& d, buffer<double>& e,
                                         tridiagonal_reduction<T> const& reduction, std::size_t n);

// One block of the recursion: d (n entries in, eigenvalues ascending out), e
// its sub-diagonal (entries 0 .. n-2 read), S the block's n x n window
// (leading dimension ld, zero on entry), whose column i becomes the unit
// eigenvector for the returned d[i].
void divide_block(double* d, double const* e, std::size_t n, double* S, std::size_t ld, merge_workspace& workspace);

extern template buffer<double> tridiagonal_divide_and_conquer<double>(buffer<double>&, buffer<double>&,
                                                                      tridiagonal_reduction<double> const&,
                                                                      std::size_t);
extern template buffer<std::complex<double>> tridiagonal_divide_and_conquer<std::complex<double>>(
    buffer<double>&, buffer<double>&, tridiagonal_reduction<std::complex<double>> const&, std::size_t);

}  // namespace veldra::detail
