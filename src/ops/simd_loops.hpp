#pragma once
// AVX2 versions of the element loops whose scalar form is held back by a
// library call per element: the fused multiply-add of a range and the square
// root (whose scalar form keeps a branch for errno). Both give the same bits
// as the scalar loops, since fma and sqrt are correctly rounded either way, so
// the choice between them is only one of speed.

#include <cstddef>

namespace veldra::detail {

// True when the processor and the operating system support AVX2 and FMA.
bool simd_loops_available();

// out[i] = fma(delta, i, start) for i = 0 … n − 1.
void avx2_fma_ramp(double* out, std::size_t n, double delta, double start);

// out[i] = sqrt(in[i]) for i = 0 … n − 1.
void avx2_sqrt(double const* in, double* out, std::size_t n);

}  // namespace veldra::detail
