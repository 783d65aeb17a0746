#pragma once
// Eigenpairs of a real symmetric matrix by cyclic Jacobi rotations on the
// full matrix, without a tridiagonal reduction: small eigenvalues of graded
// matrices come out with high relative accuracy.
//
// Serial and deterministic: the pairs are visited row-cyclically, every
// product is rounded before it is added (never fused), and the sums run in
// row-major order. A sweep ends the iteration once the off-diagonal norm is
// at most 1e-12 times the norm of the scaled input; at most 60 sweeps run,
// then veldra::convergence_error "symmetric eigendecomposition: Jacobi did
// not converge within its sweeps" is thrown.

#include <cstddef>

#include "core/tensor.hpp"

namespace veldra::detail {

// Eigenvalues in the order of the final diagonal, and the n x n row-major
// matrix whose row j is the unit eigenvector of values[j].
struct jacobi_eigenpairs {
    buffer<double> values;
    buffer<double> vectors;
};

// Reads the lower triangle of the square a (n x n), works on it divided by
// the scale h > 0, and multiplies the eigenvalues back by h.
jacobi_eigenpairs cyclic_jacobi(matrix<double> const& a, double h);

}  // namespace veldra::detail
