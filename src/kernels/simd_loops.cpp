/*
 * Scalar loops for a fused ramp and a square root, one library call per element.
 */
#include "kernels/simd_loops.hpp"

#include <cmath>

namespace veldra::detail {

void portable_fma_ramp(double* out, std::size_t n, double delta, double start) {
    // Each element is computed from its own index, so rounding errors do not accumulate along the
    // ramp.
    for (std::size_t i = 0; i < n; ++i) out[i] = std::fma(delta, static_cast<double>(i), start);
}

void portable_sqrt(double const* in, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::sqrt(in[i]);
}

}  // namespace veldra::detail
