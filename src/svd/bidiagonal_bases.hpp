#pragma once
// The two bases of a bidiagonal reduction A = P B Q^H (Q^T for float64),
// formed explicitly or applied to a block of vectors, from what the reduction
// recorded: its left reflectors
// H_i = I - 2 v_i v_i^H (entry i acting on coordinates i .. n-1), its right
// reflectors G_i = I - 2 w_i w_i^H (entry i acting on coordinates
// i+1 .. n-1, entry n-1 always empty), the left phases sigma and the right
// phases tau (unit factors; all 1 from the blocked reduction):
//     P = H_0 ... H_{n-1} conj(diag(sigma))
//     Q = G_0 ... G_{n-2} diag(1, tau_0, ..., tau_{n-2})
// An empty entry counts as the identity.
//
// The bases come back in row form: U = P^T and V = Q^T, n x n row-major,
// row k the k-th basis vector (a plain transpose also for complex128, so
// A = U^T B conj(V)). The reflections are applied last to first, each only to
// the rows from its first coordinate down, which is exact because those rows
// are the only ones not yet zero in the columns it changes. Up to order 63 one
// reflection at a time, serially; from order 64 in compact-WY blocks of 32,
// whose products run on the pool with a result independent of the thread
// count.

#include <complex>
#include <cstddef>

#include "core/tensor.hpp"
#include "factor/householder.hpp"

namespace veldra::detail {

// What a reduction of order n records: the left and right reflector lists (n
// entries each) and the left and right phases (n unit factors each), which
// define P and Q as above.
template <class T>
struct bidiagonal_record {
    reflector_list<T> left;
    reflector_list<T> right;
    buffer<T> sigma;
    buffer<T> tau;
};

// U and V are replaced by n*n elements each (empty for n = 0). The right list
// is consumed.
template <class T>
void form_bidiagonal_bases(reflector_list<T> const& left, reflector_list<T> right, buffer<T> const& sigma,
                           buffer<T> const& tau, std::size_t n, buffer<T>& U, buffer<T>& V);

// Y (n x c, row stride c) := P^H Y, and Z (n x c) := Q Z, without forming
// either basis: the reflectors go in compact-WY blocks of 32 starting on
// multiples of 32, P^H = diag(sigma) H_{n-1} ... H_0 taking its blocks first
// to last and Q = G_0 ... G_{n-2} diag(1, tau) last to first. The products
// run on the pool with a result independent of the thread count.
template <class T>
void apply_left_adjoint(bidiagonal_record<T> const& record, std::size_t n, buffer<T>& Y, std::size_t c);
template <class T>
void apply_right(bidiagonal_record<T> const& record, std::size_t n, buffer<T>& Z, std::size_t c);

extern template void form_bidiagonal_bases<double>(reflector_list<double> const&, reflector_list<double>,
                                                   buffer<double> const&, buffer<double> const&, std::size_t,
                                                   buffer<double>&, buffer<double>&);
extern template void form_bidiagonal_bases<std::complex<double>>(reflector_list<std::complex<double>> const&,
                                                                 reflector_list<std::complex<double>>,
                                                                 buffer<std::complex<double>> const&,
                                                                 buffer<std::complex<double>> const&, std::size_t,
                                                                 buffer<std::complex<double>>&,
                                                                 buffer<std::complex<double>>&);

extern template void apply_left_adjoint<double>(bidiagonal_record<double> const&, std::size_t, buffer<double>&,
                                                std::size_t);
extern template void apply_left_adjoint<std::complex<double>>(bidiagonal_record<std::complex<double>> const&,
                                                              std::size_t, buffer<std::complex<double>>&, std::size_t);
extern template void apply_right<double>(bidiagonal_record<double> const&, std::size_t, buffer<double>&, std::size_t);
extern template void apply_right<std::complex<double>>(bidiagonal_record<std::complex<double>> const&, std::size_t,
                                                       buffer<std::complex<double>>&, std::size_t);

}  // namespace veldra::detail
