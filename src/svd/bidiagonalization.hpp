#pragma once
// Householder reduction of a square n x n matrix A to a real upper bidiagonal
// B, held as d (the diagonal, n entries) and e (e[k] = B[k][k+1] for
// k < n-1, e[n-1] written as 0), with A = P B Q^H (Q^T for float64) and P, Q
// unitary. Step i reflects column i below the diagonal away from the left and
// row i right of the superdiagonal away from the right; a step whose tail is
// already zero builds no reflection.
//
// Arguments of both reductions: A the n*n row-major working copy (finite;
// overwritten, not read by callers afterwards), d and e holding at least n
// elements (written by index), U and V replaced by the row-form bases
// U = P^T and V = Q^T when `vectors` is set and left untouched otherwise.
//
// bidiagonalize_unblocked applies every reflection as soon as it is built and
// then makes the new entry real and non-negative with a recorded unit factor:
// its d and e are non-negative. bidiagonalize (float64 only) hands orders
// below 128 to it; from 128 on it groups the reflections in panels of 32 steps
// whose effect on the trailing matrix is applied as one matrix product per
// panel, and returns d and e with the signs the reflections give them.
//
// record_bidiagonal_unblocked and record_bidiagonal (float64, blocked from
// order 128 on like bidiagonalize) run the same reduction and return what it
// recorded instead of forming the bases (see bidiagonal_bases.hpp).
//
// All are called on one thread; their loops run on the pool, and for one
// kernel path the results are the same bit for bit for every thread count.
// All scratch belongs to the call.

#include <complex>
#include <cstddef>

#include "core/tensor.hpp"
#include "svd/bidiagonal_bases.hpp"

namespace veldra::detail {

template <class T>
void bidiagonalize_unblocked(buffer<T>& A, std::size_t n, buffer<double>& d, buffer<double>& e, buffer<T>& U,
                             buffer<T>& V, bool vectors);

// Float64 only: complex matrices always take the unblocked reduction.
template <class T>
void bidiagonalize(buffer<T>& A, std::size_t n, buffer<double>& d, buffer<double>& e, buffer<T>& U, buffer<T>& V,
                   bool vectors);
template <>
void bidiagonalize<double>(buffer<double>& A, std::size_t n, buffer<double>& d, buffer<double>& e, buffer<double>& U,
                           buffer<double>& V, bool vectors);

template <class T>
bidiagonal_record<T> record_bidiagonal_unblocked(buffer<T>& A, std::size_t n, buffer<double>& d, buffer<double>& e);

bidiagonal_record<double> record_bidiagonal(buffer<double>& A, std::size_t n, buffer<double>& d, buffer<double>& e);

extern template bidiagonal_record<double> record_bidiagonal_unblocked<double>(buffer<double>&, std::size_t,
                                                                              buffer<double>&, buffer<double>&);
extern template bidiagonal_record<std::complex<double>> record_bidiagonal_unblocked<std::complex<double>>(
    buffer<std::complex<double>>&, std::size_t, buffer<double>&, buffer<double>&);
extern template void bidiagonalize_unblocked<double>(buffer<double>&, std::size_t, buffer<double>&, buffer<double>&,
                                                     buffer<double>&, buffer<double>&, bool);
extern template void bidiagonalize_unblocked<std::complex<double>>(buffer<std::complex<double>>&, std::size_t,
                                                                   buffer<double>&, buffer<double>&,
                                                                   buffer<std::complex<double>>&,
                                                                   buffer<std::complex<double>>&, bool);

}  // namespace veldra::detail
