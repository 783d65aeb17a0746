#pragma once
// The conjugate transpose of a matrix (the plain transpose for float64). The
// SVD entry forms Vh and the adjoint of a wide input with it; least squares
// and the pseudo-inverse factor wide inputs through it too. A complex entry's
// imaginary part changes sign, so +0 becomes -0 and applying it twice gives
// the input back bit for bit. Serial; fails only by allocation.

#include <complex>

#include "core/tensor.hpp"

namespace veldra::detail {

template <class T>
matrix<T> adjoint(matrix<T> const& a);

extern template matrix<double> adjoint(matrix<double> const&);
extern template matrix<std::complex<double>> adjoint(matrix<std::complex<double>> const&);

}  // namespace veldra::detail
