#pragma once
// Blocked Householder QR of an m-by-n matrix in panels of 32 columns: each
// panel is factored column by column on a contiguous copy, its reflectors are
// gathered into one compact-WY block and the block is applied to the trailing
// columns with three matrix products.

#include <complex>
#include <cstddef>
#include <vector>

#include "core/tensor.hpp"
#include "factor/householder.hpp"

namespace veldra::detail {

// R (k x n, row-major, zeros left of the diagonal, k = min(m, n)) and the
// reflector blocks that represent Q = H_0 H_1 ... H_k-1 implicitly: block b
// holds reflectors 32b .. min(32b + 32, k) - 1.
template <class T>
struct qr_reflections {
    buffer<T> r;
    std::vector<reflector_block<T>> blocks;
};

// The reduced factors: Q (m x k) with orthonormal columns and R (k x n) upper
// trapezoidal with a real non-negative diagonal, Q R = A.
template <class T>
struct thin_qr {
    buffer<T> q;
    buffer<T> r;
};

// Unblocked Householder QR of rows start .. m - 1, columns start .. end - 1 of
// A (row stride lda). Entry i of list receives the reflector of column i, or
// stays empty when that column is exactly zero from row i down.
template <class T>
void factor_qr_panel(buffer<T>& A, std::size_t m, std::size_t lda, reflector_list<T>& list, std::size_t start,
                     std::size_t end);

// Factors the row-major m x n matrix A (moved in and overwritten). Finiteness
// is the caller's to check.
template <class T>
qr_reflections<T> householder_reflect(buffer<T> A, std::size_t m, std::size_t n);

// The explicit reduced factors of the row-major m x n matrix A.
template <class T>
thin_qr<T> householder_qr(buffer<T> A, std::size_t m, std::size_t n);

}  // namespace veldra::detail

namespace veldra {

// The reduced factors of an m x n matrix, k = min(m, n): q (m x k) with
// orthonormal columns and r (k x n) upper trapezoidal with a real
// non-negative diagonal, q r = a.
template <class T>
struct qr_factors {
    matrix<T> q;
    matrix<T> r;
};

// Refuses an infinite or NaN entry with non_finite_error "QR decomposition:
// the matrix holds an infinite or NaN entry", then factors a (consumed).
template <class T>
qr_factors<T> reduced_qr(matrix<T> a);

}  // namespace veldra
