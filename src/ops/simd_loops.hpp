#pragma once
// AVX2 versions of the element loops whose scalar form is held back by a
// library call per element: the fused multiply-add of a range and the square
// root (whose scalar form keeps a branch for errno). Both give the same bits
// as the scalar loops, since fma and sqrt are correctly rounded either way, so
// the choice between them is only one of speed. They follow the process-wide
// kernel path, so capping it to the portable path also turns them off.

#include <cstddef>

#include "kernels/gemm_path.hpp"

namespace veldra::detail {

// True when the kernel path in force allows AVX2 with FMA.
inline bool simd_loops_available() { return gemm_path_current() != gemm_path_portable; }

// out[i] = fma(delta, i, start) for i = 0 … n − 1.
void avx2_fma_ramp(double* out, std::size_t n, double delta, double start);

// out[i] = sqrt(in[i]) for i = 0 … n − 1.
void avx2_sqrt(double const* in, double* out, std::size_t n);

}  // namespace veldra::detail
