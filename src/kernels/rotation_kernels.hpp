#pragma once
// The inner step of replaying plane rotations on rows: for two rows x and y
// of n elements,
//     plus[k]  = c*x[k] + s*y[k]
//     minus[k] = c*y[k] - s*x[k]
// with real c and s, each product rounded before the sum (never fused), so
// every kernel path gives the same bits as the plain loop. Complex rows are
// scaled by the complex numbers c + 0i and s + 0i under the library's complex
// product rule (each product's parts rounded alone, the run-time's recovery
// when both parts come out NaN).
//
// plus and minus may each be x or y itself (element k of both inputs is read
// before element k of either output is written); they must not overlap the
// inputs otherwise. rotation_kernel() picks the kernel of the path in force
// when it is called; avx2_/avx512_ kernels run only where the processor has
// their instructions.

#include <complex>
#include <cstddef>

namespace veldra::detail {

template <class T>
using rotation_step = void (*)(T const* x, T const* y, T* plus, T* minus, double c, double s, std::size_t n);

template <class T>
rotation_step<T> rotation_kernel();
template <>
rotation_step<double> rotation_kernel<double>();
template <>
rotation_step<std::complex<double>> rotation_kernel<std::complex<double>>();

void portable_rotate_rows(double const* x, double const* y, double* plus, double* minus, double c, double s,
                          std::size_t n);
void portable_rotate_complex_rows(std::complex<double> const* x, std::complex<double> const* y,
                                  std::complex<double>* plus, std::complex<double>* minus, double c, double s,
                                  std::size_t n);
void avx2_rotate_rows(double const* x, double const* y, double* plus, double* minus, double c, double s, std::size_t n);
void avx512_rotate_rows(double const* x, double const* y, double* plus, double* minus, double c, double s,
                        std::size_t n);
// Interleaved complex rows of n elements (2n doubles): rotates a leading
// run of whole groups of four elements and returns its length, stopping
// before a group whose products meet a NaN; the caller finishes the rest.
std::size_t avx512_rotate_complex_rows(double const* x, double const* y, double* plus, double* minus, double c,
                                       double s, std::size_t n);
// The complex step of path 2: that leading run, then the portable step.
void avx512_rotate_complex_step(std::complex<double> const* x, std::complex<double> const* y,
                                std::complex<double>* plus, std::complex<double>* minus, double c, double s,
                                std::size_t n);

}  // namespace veldra::detail
