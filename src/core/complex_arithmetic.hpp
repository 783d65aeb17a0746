#pragma once
// The library's complex product, shared by the element-wise operators and the
// vector and matrix-vector kernels so that every one of them rounds alike.

#include <cmath>
#include <complex>

namespace veldra::detail {

// The IEC 60559 product of the run-time support, which recovers infinities
// that the plain formula turns into NaN + NaN i.
std::complex<double> recovered_product(std::complex<double> const& x, std::complex<double> const& y);

// (a + bi)(c + di) = (ac - bd) + (ad + bc)i with each product rounded on its
// own and no fused multiply-add; only when both parts come out NaN is the
// product recomputed. A single NaN part is kept: the run-time's rule leaves it
// as it is too.
inline std::complex<double> complex_product(std::complex<double> const& x, std::complex<double> const& y) {
    double const re = x.real() * y.real() - x.imag() * y.imag();
    double const im = x.real() * y.imag() + x.imag() * y.real();
    if (std::isnan(re) && std::isnan(im)) [[unlikely]]
        return recovered_product(x, y);
    return {re, im};
}

}  // namespace veldra::detail
