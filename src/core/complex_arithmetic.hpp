#pragma once
// The scalar steps every algorithm over float64 and complex128 shares, written
// once so that one algorithm serves both element types and every caller
// rounds alike: the conjugate, real part, squared modulus and modulus, the
// library's complex product, and the dot products built on it. On float64 each
// step is the plain operation (the conjugate and real part are the identity).

#include <cmath>
#include <complex>
#include <cstddef>

namespace veldra {

using complex = std::complex<double>;

}  // namespace veldra

namespace veldra::detail {

inline double conjugate(double x) { return x; }
inline complex conjugate(complex const& x) { return std::conj(x); }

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

inline double real_part(double x) { return x; }
inline double real_part(complex const& x) { return x.real(); }

// re² + im², each square rounded on its own, no fused multiply-add.
inline double squared_modulus(double x) { return x * x; }
inline double squared_modulus(complex const& x) { return x.real() * x.real() + x.imag() * x.imag(); }

// |x|; for complex128 the run-time's std::abs, which avoids overflow.
inline double modulus(double x) { return std::fabs(x); }
inline double modulus(complex const& x) { return std::abs(x); }

// The IEC 60559 product of the run-time support, which recovers infinities
// that the plain formula turns into NaN + NaN i.
complex recovered_product(complex const& x, complex const& y);

// (a + bi)(c + di) = (ac - bd) + (ad + bc)i with each product rounded on its
// own and no fused multiply-add; only when both parts come out NaN is the
// product recomputed. A single NaN part is kept: the run-time's rule leaves it
// as it is too.
inline complex complex_product(complex const& x, complex const& y) {
    double const re = x.real() * y.real() - x.imag() * y.imag();
    double const im = x.real() * y.imag() + x.imag() * y.real();
    if (std::isnan(re) && std::isnan(im)) [[unlikely]]
        return recovered_product(x, y);
    return {re, im};
}

// The library's product for either element type.
inline double product(double x, double y) { return x * y; }
inline complex product(complex const& x, complex const& y) { return complex_product(x, y); }

// sum of x_i y_i for i = 0 .. n-1, serially in index order, each term by the
// complex product; the two parts are summed separately.
inline complex complex_dot(complex const* x, complex const* y, std::size_t n) {
    complex sum(0.0, 0.0);
    for (std::size_t i = 0; i < n; ++i) sum = sum + complex_product(x[i], y[i]);
    return sum;
}

// x^H y = sum of conj(x_i) y_i, serially in index order, with x read at
// x[i·x_stride]; float64 and complex128 alike.
template <class T>
T conjugated_dot(T const* x, std::size_t x_stride, T const* y, std::size_t n) {
    T sum = T(0);
    for (std::size_t i = 0; i < n; ++i) sum = sum + product(conjugate(x[i * x_stride]), y[i]);
    return sum;
}

}  // namespace veldra::detail
