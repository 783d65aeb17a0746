#pragma once
// x[0 … len) /= divisor by true division, for the column scaling of LU and
// the diagonal step of its back substitution. Division is exactly rounded, so
// the SIMD variants give the same bits as the element loop.

#include <complex>
#include <cstddef>

namespace veldra::detail {

void divide_elements(double* x, std::size_t len, double divisor);
// Complex128: the IEC 60559 complex division, element by element.
void divide_elements(std::complex<double>* x, std::size_t len, std::complex<double> divisor);

// Called only while their path is in force.
void avx2_divide_elements(double* x, std::size_t len, double divisor);
void avx512_divide_elements(double* x, std::size_t len, double divisor);

}  // namespace veldra::detail
