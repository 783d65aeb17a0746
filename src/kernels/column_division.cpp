/*
 * Divides a column in place by one divisor: real columns go through the kernel set in force, while
 * complex ones and the portable kernel run an element loop.
 */
#include "kernels/column_division.hpp"

#include "kernels/kernel_set.hpp"

namespace veldra::detail {

void portable_divide_elements(double* x, std::size_t len, double divisor) {
    for (std::size_t i = 0; i < len; ++i) x[i] = x[i] / divisor;
}

void divide_elements(double* x, std::size_t len, double divisor) {
    kernels_in_force().divide_elements(x, len, divisor);
}

void divide_elements(std::complex<double>* x, std::size_t len, std::complex<double> divisor) {
    for (std::size_t i = 0; i < len; ++i) x[i] = x[i] / divisor;
}

}  // namespace veldra::detail
