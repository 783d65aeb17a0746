#pragma once
// Tensors made from scalars and a shape alone: one value everywhere, the
// identity, a stepped range and evenly spaced samples.

#include <complex>
#include <cstddef>
#include <vector>

#include "core/tensor.hpp"

namespace veldra {

// A tensor of `shape` holding `value` in every element; an empty shape gives
// one element. Throws dimension_error when the extents overflow and the
// standard length error above the element-buffer limit.
template <class T>
tensor<T> full(std::vector<std::size_t> shape, T value);

// The n×n identity.
template <class T>
tensor<T> eye(std::size_t n);

// start, start + step, ... below stop (above it for a negative step); each
// element is the fused multiply-add of the step as it survives being added to
// start, the element index and start.
tensor<double> arange(double start, double stop, double step);

// num samples from start to stop, both included; the last one is stop exactly.
tensor<double> linspace(double start, double stop, std::size_t num);

extern template tensor<double> full<double>(std::vector<std::size_t>, double);
extern template tensor<std::complex<double>> full<std::complex<double>>(std::vector<std::size_t>, std::complex<double>);
extern template tensor<double> eye<double>(std::size_t);
extern template tensor<std::complex<double>> eye<std::complex<double>>(std::size_t);

}  // namespace veldra
