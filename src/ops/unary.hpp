#pragma once
// Element-wise functions of one tensor: the named mathematical functions and
// IEEE negation.

#include <complex>
#include <optional>
#include <string_view>

#include "core/tensor.hpp"

namespace veldra {

enum class unary_function { exp, log, sqrt, sin, cos, tan, tanh, abs };

// The function of an exact, case-sensitive name ("exp", "log", "sqrt", "sin",
// "cos", "tan", "tanh", "abs"), or nothing.
std::optional<unary_function> unary_function_named(std::string_view name);

// f of every element, in order, under a's shape; domain errors give NaN or
// infinities as the C library's real and complex functions do. "abs" is not
// taken here for complex tensors, whose magnitudes are float64: see magnitude.
tensor<double> apply_unary(unary_function f, tensor<double> const& a);
tensor<std::complex<double>> apply_unary(unary_function f, tensor<std::complex<double>> const& a);

// |x| with the sign bit cleared for float64, the modulus by cabs for complex.
tensor<double> magnitude(tensor<double> const& a);
tensor<double> magnitude(tensor<std::complex<double>> const& a);

// Every float64 value with its sign bit flipped (both parts of a complex one):
// 0 becomes -0, NaNs keep their payload.
template <class T>
tensor<T> operator-(tensor<T> const& a);

extern template tensor<double> operator-<double>(tensor<double> const&);
extern template tensor<std::complex<double>> operator-<std::complex<double>>(tensor<std::complex<double>> const&);

}  // namespace veldra
