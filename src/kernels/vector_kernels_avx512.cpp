// AVX-512F vector kernels with fused multiply-add (path 2): the algorithms of
// vector_kernels_simd.hpp on eight lanes. Compiled with -mavx512f -mavx2
// -mfma; called only where the processor has AVX-512F.

#include "kernels/lane_sums_avx512.hpp"
#include "kernels/vector_kernels.hpp"
#include "kernels/vector_kernels_simd.hpp"

namespace veldra::detail {

double avx512_dot(double const* x, double const* y, std::size_t n) { return simd::dot<avx512_lanes>(x, y, n); }

void avx512_scaled_add(double* y, double const* x, double alpha, std::size_t n) {
    simd::scaled_add<avx512_lanes>(y, x, alpha, n);
}

void avx512_subtract_products(double* row, double const* coef, double const* B, std::size_t ldb, std::size_t k,
                              std::size_t n) {
    simd::subtract_products<avx512_lanes>(row, coef, B, ldb, k, n);
}

void avx512_subtract_complex_products(double* row, double const* coef, double const* B, std::size_t ldb, std::size_t k,
                                      std::size_t n) {
    simd::subtract_complex_products<avx512_lanes>(row, coef, B, ldb, k, n);
}

}  // namespace veldra::detail
