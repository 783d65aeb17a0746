#pragma once
// The element loops whose scalar form is held back by a library call per
// element: the fused multiply-add of a range and the square root (whose
// scalar form keeps a branch for errno). The AVX2 forms give the same bits as
// the portable loops, since fma and sqrt are correctly rounded either way, so
// the choice between them is only one of speed; the kernel sets pick them, so
// capping the path to the portable one also turns them off.

#include <cstddef>

namespace veldra::detail {

// out[i] = fma(delta, i, start) for i = 0 … n − 1.
void portable_fma_ramp(double* out, std::size_t n, double delta, double start);
void avx2_fma_ramp(double* out, std::size_t n, double delta, double start);

// out[i] = sqrt(in[i]) for i = 0 … n − 1.
void portable_sqrt(double const* in, double* out, std::size_t n);
void avx2_sqrt(double const* in, double* out, std::size_t n);

}  // namespace veldra::detail
