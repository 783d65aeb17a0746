#pragma once
// x[0 … len) /= divisor by true division, for the column scaling of LU and
// the diagonal step of its back substitution. Division is exactly rounded, so
// the SIMD variants give the same bits as the element loop.

#include <complex>
#include <cstddef>

#include "kernels/kernel_set.hpp"

namespace veldra::detail {

// By the kernel set given, or that of the path in force.
void divide_elements(double* x, std::size_t len, double divisor);
inline void divide_elements(kernel_set const& kernels, double* x, std::size_t len, double divisor) {
    kernels.divide_elements(x, len, divisor);
}
// Complex128: the IEC 60559 complex division, element by element, on every path.
void divide_elements(std::complex<double>* x, std::size_t len, std::complex<double> divisor);
inline void divide_elements(kernel_set const&, std::complex<double>* x, std::size_t len, std::complex<double> divisor) {
    divide_elements(x, len, divisor);
}

// The kernels of the sets; avx2_/avx512_ only where the processor has them.
void portable_divide_elements(double* x, std::size_t len, double divisor);
void avx2_divide_elements(double* x, std::size_t len, double divisor);
void avx512_divide_elements(double* x, std::size_t len, double divisor);

}  // namespace veldra::detail
