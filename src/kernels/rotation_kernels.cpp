/*
 * Rotates pairs of rows element by element and returns, per element type, the step held by the
 * kernel set in force. The complex AVX-512 step chains two loops: the vector kernel reports how
 * many leading elements it finished, and the portable loop resumes there.
 */
#include "kernels/rotation_kernels.hpp"

#include "core/complex_arithmetic.hpp"
#include "kernels/kernel_set.hpp"

namespace veldra::detail {

void portable_rotate_rows(double const* x, double const* y, double* plus, double* minus, double c, double s,
                          std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        double const a = x[k];
        double const b = y[k];
        plus[k] = c * a + s * b;
        minus[k] = c * b - s * a;
    }
}

void portable_rotate_complex_rows(complex const* x, complex const* y, complex* plus, complex* minus, double c, double s,
                                  std::size_t n) {
    // The zero imaginary parts take part in the product: with c = 1 and a = 1 + inf i, the real
    // part is 1 - 0*inf = NaN, which scaling each part alone would miss.
    complex const cc(c, 0.0);
    complex const sc(s, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        complex const a = x[k];
        complex const b = y[k];
        plus[k] = cc * a + sc * b;
        minus[k] = cc * b - sc * a;
    }
}

void avx512_rotate_complex_step(complex const* x, complex const* y, complex* plus, complex* minus, double c, double s,
                                std::size_t n) {
    std::size_t const done = avx512_rotate_complex_rows(reinterpret_cast<double const*>(x),
                                                        reinterpret_cast<double const*>(y),
                                                        reinterpret_cast<double*>(plus),
                                                        reinterpret_cast<double*>(minus), c, s, n);
    // With n = 10, done is 8 without NaNs, or 4 if elements 4 to 7 meet one. That group was not
    // stored, so even in place its inputs are still intact here.
    portable_rotate_complex_rows(x + done, y + done, plus + done, minus + done, c, s, n - done);
}

template <>
rotation_step<double> rotation_kernel<double>() {
    return kernels_in_force().rotate_rows;
}

template <>
rotation_step<complex> rotation_kernel<complex>() {
    return kernels_in_force().rotate_complex_rows;
}

}  // namespace veldra::detail
