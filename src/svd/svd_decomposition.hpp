#pragma once
// The reduced singular value decomposition a = u diag(values) vh of an m x n
// matrix with m >= n, and the driver that computes it.
//
// factor scales a copy of the matrix by its largest entry modulus (1 for a
// zero or empty matrix), takes a thin QR when the matrix is tall or the method
// is Jacobi, and then either reduces the square working matrix to a real
// bidiagonal and solves that by QR iteration or divide and conquer, or runs
// one-sided Jacobi on the triangular factor. Q is applied once, as one matrix
// product with the n x n left basis.
//
// Callers guarantee m >= n (a wide matrix is factored as its adjoint, with the
// bases exchanged afterwards) and finite entries. Results are the same bit for
// bit for every thread count; convergence_error and allocation failures pass
// through, and the members are assigned only after the algorithm finished.

#include <complex>

#include "core/tensor.hpp"

namespace veldra {

enum class svd_method : int { bidiagonal_qr = 0, jacobi = 1, divide_and_conquer = 2 };

template <class T>
struct svd_decomposition {
    vector<double> values;  // n singular values, non-negative, descending
    matrix<T> u;            // m x n, the left singular vectors as columns
    matrix<T> vh;           // n x n, the right singular vectors conjugated, as rows (V^H)

    void factor(matrix<T> const& a, svd_method method);
};

extern template struct svd_decomposition<double>;
extern template struct svd_decomposition<std::complex<double>>;

}  // namespace veldra
