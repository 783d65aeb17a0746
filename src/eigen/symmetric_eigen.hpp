#pragma once
// Eigendecompositions of real symmetric and complex Hermitian matrices, of
// which only the lower triangle (diagonal included; for complex input the
// real part of the diagonal) is read.
//
// Every method works on a copy divided by the largest magnitude of the lower
// triangle (1 for a zero matrix) and multiplies the eigenvalues back. The
// eigenvalues come out ascending (an unstable sort: equal values keep no
// particular order) and column i of the vectors is the unit eigenvector of
// values[i]. Results depend on the kernel path, not on the thread count.
//
// Errors, in this order: for complex input the Jacobi method
// (std::invalid_argument); a matrix that is not square (dimension_error); an
// infinite or NaN entry in the lower triangle (non_finite_error); a solver
// that does not converge (convergence_error).

#include <complex>
#include <cstddef>

#include "core/tensor.hpp"

namespace veldra {

// The values are those of the method names of eigh.
enum class eigen_method { tridiagonal_ql = 0, jacobi = 1, divide_and_conquer = 2 };

struct symmetric_eigen {
    std::size_t n;
    vector<double> values;
    matrix<double> vectors;

    symmetric_eigen(matrix<double> const& a, eigen_method method);

    // Replaces values and vectors with the n values of d ascending and the
    // matching rows of rows (n x n, row-major, eigenvectors in its rows) as
    // columns.
    void extract_sorted(buffer<double> const& d, buffer<double> const& rows);
};

struct hermitian_eigen {
    std::size_t n;
    vector<double> values;
    matrix<std::complex<double>> vectors;

    hermitian_eigen(matrix<std::complex<double>> const& a, eigen_method method);
};

// The eigenvalues alone, ascending; no basis is formed.
template <class T>
vector<double> symmetric_eigenvalues(matrix<T> const& a);

extern template vector<double> symmetric_eigenvalues<double>(matrix<double> const&);
extern template vector<double> symmetric_eigenvalues<std::complex<double>>(matrix<std::complex<double>> const&);

}  // namespace veldra
