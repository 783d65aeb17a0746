#pragma once
// The element functions of the arithmetic operators and the element-wise power.
// Every one of them runs through the broadcasting engine.

#include <cmath>
#include <complex>

#include "core/tensor.hpp"

namespace veldra {

namespace detail {

// The IEC 60559 product of the run-time support, which recovers infinities
// that the plain formula turns into NaN + NaN i.
std::complex<double> recovered_product(std::complex<double> const& x, std::complex<double> const& y);

// (a + bi)(c + di) = (ac - bd) + (ad + bc)i with each product rounded on its
// own; only when both parts come out NaN is the product recomputed.
inline std::complex<double> complex_product(std::complex<double> const& x, std::complex<double> const& y) {
    double const re = x.real() * y.real() - x.imag() * y.imag();
    double const im = x.real() * y.imag() + x.imag() * y.real();
    if (std::isnan(re) && std::isnan(im)) [[unlikely]]
        return recovered_product(x, y);
    return {re, im};
}

struct plus {
    template <class T>
    T operator()(T const& x, T const& y) const {
        return x + y;
    }
};

struct minus {
    template <class T>
    T operator()(T const& x, T const& y) const {
        return x - y;
    }
};

struct times {
    double operator()(double x, double y) const { return x * y; }
    std::complex<double> operator()(std::complex<double> const& x, std::complex<double> const& y) const {
        return complex_product(x, y);
    }
};

// Float64 IEEE division; complex128 the IEC 60559 complex division of the
// run-time support, for every element.
struct divides {
    template <class T>
    T operator()(T const& x, T const& y) const {
        return x / y;
    }
};

}  // namespace detail

// The element-wise power a ^ b with broadcasting. A single-element exponent
// equal to 2, 0.5 or -1 (a complex one with a zero imaginary part) is computed
// directly: x*x, the square root, or 1/x.
template <class T>
tensor<T> pow(tensor<T> const& a, tensor<T> const& b);

extern template tensor<double> pow(tensor<double> const&, tensor<double> const&);
extern template tensor<std::complex<double>> pow(tensor<std::complex<double>> const&,
                                                 tensor<std::complex<double>> const&);

}  // namespace veldra
