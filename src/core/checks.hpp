#pragma once
// Small shared checks run before computing: overflow-checked size products,
// the text form of a shape, finiteness tests and the phase of a complex number.

#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include "core/tensor.hpp"

namespace veldra::detail {

// a*b, or dimension_error "dimension product overflows std::size_t".
std::size_t checked_mul(std::size_t a, std::size_t b);

// A shape in Python tuple notation: (), (5,), (2, 3).
std::string shape_text(std::vector<std::size_t> const& shape);

// Whether any of the n doubles is infinite or NaN: one branch-free OR of
// exponent tests over the whole range, so the loop vectorises.
bool holds_non_finite(double const* values, std::size_t n);

// Refuse a matrix holding an infinite or NaN value (either part of a complex one).
void require_finite(matrix<double> const& m, char const* what);
void require_finite(matrix<std::complex<double>> const& m, char const* what);

// Refuse a square matrix whose lower triangle holds an infinite or NaN entry; a
// complex diagonal entry is tested by its real part alone.
template <class T>
void require_finite_lower(matrix<T> const& m, char const* what);

// z/|z|, exact for tiny z by rescaling first; the phase of 0 is 1.
std::complex<double> phase_of(std::complex<double> const& z);

// The message of non_finite_error for an operation name.
std::string non_finite_message(char const* what);

}  // namespace veldra::detail
