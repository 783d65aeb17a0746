#pragma once
// What the factorizations' row updates share: the path-dispatched scaled
// updates of kernels/scaled_updates.hpp, plus a conjugate that is the identity
// on float64 so that one algorithm serves both element types.

#include <complex>
#include <cstddef>

#include "kernels/scaled_updates.hpp"

namespace veldra::detail {

inline double conjugate(double x) { return x; }
inline std::complex<double> conjugate(std::complex<double> const& x) { return std::conj(x); }

// Conjugation and negation as plain functions, for std::transform and the
// transposing copies.
template <class T>
T conjugated(T const& x) {
    return conjugate(x);
}

template <class T>
T negated(T const& x) {
    return -x;
}

}  // namespace veldra::detail
