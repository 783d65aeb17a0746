#pragma once
// The inner step of the rotation replay: one plane rotation of two row
// segments, new_x = c x + s y and new_y = c y - s x, each product rounded
// before it is added (never fused), so that every path gives the same bits.
//
// The float64 loop is written once below and compiled per instruction set
// (portable, AVX2, AVX-512F) by the files that include this header. The SIMD
// complex kernels are written with intrinsics (left to itself the compiler
// fuses the interleaved products into multiply-add-subtract instructions)
// and hand their last elements to the portable one. Outputs never overlap
// inputs.

#include <complex>
#include <cstddef>

namespace veldra::detail {

// Float64 segments of w elements.
using real_rotation_kernel = void (*)(double c, double s, double const* x, double const* y, double* new_x,
                                      double* new_y, std::size_t w);
void portable_rotate_rows(double c, double s, double const* x, double const* y, double* new_x, double* new_y,
                          std::size_t w);
void avx2_rotate_rows(double c, double s, double const* x, double const* y, double* new_x, double* new_y,
                      std::size_t w);
void avx512_rotate_rows(double c, double s, double const* x, double const* y, double* new_x, double* new_y,
                        std::size_t w);

// Complex128 segments of w elements rotated by c + 0i and s + 0i under the
// plain product formula (c xr - 0 xi, c xi + 0 xr). That is the complex
// product rule itself as long as no product comes out NaN in both parts,
// which needs an infinite or NaN input; the kernels return false when some
// input is not finite, and the caller then redoes the rotation by the rule.
// Written as c v + z v' per part, v' the other part of the same element and
// z = -0 for real parts, +0 for imaginary ones: c xr - 0 xi is c xr + (-0) xi
// exactly.
using complex_rotation_kernel = bool (*)(double c, double s, std::complex<double> const* x,
                                         std::complex<double> const* y, std::complex<double>* new_x,
                                         std::complex<double>* new_y, std::size_t w);
bool portable_rotate_complex_rows(double c, double s, std::complex<double> const* x, std::complex<double> const* y,
                                  std::complex<double>* new_x, std::complex<double>* new_y, std::size_t w);
bool avx2_rotate_complex_rows(double c, double s, std::complex<double> const* x, std::complex<double> const* y,
                              std::complex<double>* new_x, std::complex<double>* new_y, std::size_t w);
bool avx512_rotate_complex_rows(double c, double s, std::complex<double> const* x, std::complex<double> const* y,
                                std::complex<double>* new_x, std::complex<double>* new_y, std::size_t w);

namespace rotation_loops {
// Internal linkage: each including file keeps its own copy, compiled for its
// own instruction set, and none can stand in for another at link time.
namespace {

inline void rotate_rows(double c, double s, double const* __restrict x, double const* __restrict y,
                        double* __restrict new_x, double* __restrict new_y, std::size_t w) {
    for (std::size_t k = 0; k < w; ++k) {
        double const xk = x[k];
        double const yk = y[k];
        new_x[k] = c * xk + s * yk;
        new_y[k] = c * yk - s * xk;
    }
}

}  // namespace
}  // namespace rotation_loops

}  // namespace veldra::detail
