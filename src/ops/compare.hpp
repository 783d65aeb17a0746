#pragma once
// Element-wise equality of two tensors' data, shapes aside.

#include <complex>

#include "core/tensor.hpp"

namespace veldra {

// True when a and b hold as many elements and each pair compares equal as
// IEEE numbers (complex: both parts), so 0 equals -0 and a NaN equals nothing.
// Stops at the first difference.
template <class T>
bool elements_equal(tensor<T> const& a, tensor<T> const& b);

extern template bool elements_equal<double>(tensor<double> const&, tensor<double> const&);
extern template bool elements_equal<std::complex<double>>(tensor<std::complex<double>> const&,
                                                          tensor<std::complex<double>> const&);

}  // namespace veldra
