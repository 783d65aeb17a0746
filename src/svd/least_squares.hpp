#pragma once
// Minimum-norm least-squares solutions of a x ~ b for an m x n matrix a and
// an m x c right-hand side b (one right-hand side per column), with the
// residual sums of squares, the rank of a and its singular values.
//
// Two routes. A clearly full-rank a takes the QR route: a (or a^H when it is
// wide) is scaled by an exact power of two, factored by Householder QR, and
// its triangular factor inverted in parallel column strips; the route is
// taken only when the estimate ||R||_F ||R^-1||_F of the condition number
// keeps max(m, n) 2^-52 kappa below 1/100, and the singular values then come
// from R alone. Any other a (ill-conditioned, rank-deficient) takes the SVD
// route on the same factorization: R (R^H for a wide a) is reduced to a
// bidiagonal whose divide-and-conquer SVD gives a's singular values, scaled
// back exactly, and the solution takes the singular pairs above the shared
// rank cutoff; the reduction's reflections, the bidiagonal's singular vectors
// and Q are applied to b or to the solution, and no basis is formed. A zero
// a, or one without rows, takes the divide-and-conquer SVD of a itself. Residuals are filled only for a tall a of full
// column rank (rank = n < m), else left empty, on either route.
//
// Failures: dimension_error "lstsq: right-hand side size differs from the
// matrix" when b's rows differ from a's, before anything else;
// non_finite_error "lstsq: the matrix holds an infinite or NaN entry" for a
// non-finite a (b is not tested: its NaNs flow into x and the residuals); the
// SVD's convergence errors. Results are the same for every thread count.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/tensor.hpp"
#include "factor/qr.hpp"
#include "svd/svd_decomposition.hpp"

namespace veldra {

template <class T>
struct least_squares_solution {
    matrix<T> x;               // n x c
    vector<double> residuals;  // c sums of squares, or empty
    std::uint64_t rank = 0;    // singular values above the cutoff
    vector<double> values;     // the min(m, n) singular values, descending
};

template <class T>
least_squares_solution<T> least_squares(matrix<T> const& a, matrix<T> const& b);

namespace detail {

// a scaled by 2^-exponent, exponent = ilogb of its largest entry modulus, and
// factored by Householder QR as the p x q matrix of lstsq_by_qr (a^H when a
// is wide): the factorization both routes start from.
template <class T>
struct scaled_factorization {
    qr_reflections<T> qr;
    int exponent = 0;
};

// The factorization of a, or empty for an a without rows or with only zeros.
template <class T>
std::optional<scaled_factorization<T>> factor_scaled(matrix<T> const& a);

// The QR route on f: the solution when R passes the condition test, else
// empty with f untouched; out as for lstsq_by_qr.
template <class T>
std::optional<matrix<T>> solve_by_qr(scaled_factorization<T>& f, matrix<T> const& a, matrix<T> const& b,
                                     std::pair<buffer<T>, int>* out);

// The SVD route's solution, singular values and rank.
template <class T>
struct svd_solution {
    matrix<T> x;
    vector<double> values;
    std::size_t rank = 0;
};

// The SVD route on f: the singular values of R (tall or square a) or of R^H
// (wide a) from the divide and conquer on its bidiagonal, scaled back by
// 2^exponent to a's, and the minimum-norm solution from the pairs above the
// rank cutoff, with Q^H applied to b before (tall) or Q to the solution after
// (wide).
template <class T>
svd_solution<T> lstsq_by_factored_svd(scaled_factorization<T> const& f, matrix<T> const& a, matrix<T> const& b);

// The QR route: the solution when a passes the condition test, else empty
// (out then untouched). On success out, when not null, receives R (q x q,
// q = min(m, n)) and the exponent e of the scaling 2^-e applied to a.
template <class T>
std::optional<matrix<T>> lstsq_by_qr(matrix<T> const& a, matrix<T> const& b, std::pair<buffer<T>, int>* out);

// The inverse of the n x n upper-triangular row-major r, upper triangular,
// computed in independent 64-column strips on the pool. A zero on r's diagonal
// gives infinite or NaN entries.
template <class T>
buffer<T> upper_inverse(buffer<T> const& r, std::size_t n);

// V_r diag(1/s_r) U_r^H b from the first `rank` singular triplets: v.rows x
// b.cols, zero for rank 0.
template <class T>
matrix<T> lstsq_from_svd(svd_decomposition<T> const& svd, std::size_t rank, matrix<T> const& b);

}  // namespace detail

}  // namespace veldra
