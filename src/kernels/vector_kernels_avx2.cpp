// AVX2 vector kernels with fused multiply-add (path 1): the algorithms of
// vector_kernels_simd.hpp on four lanes. Compiled with -mavx2 -mfma; called
// only where the processor has AVX2 and FMA.

#include "kernels/lane_sums_avx2.hpp"
#include "kernels/vector_kernels.hpp"
#include "kernels/vector_kernels_simd.hpp"

namespace veldra::detail {

double avx2_dot(double const* x, double const* y, std::size_t n) { return simd::dot<avx2_lanes>(x, y, n); }

void avx2_scaled_add(double* y, double const* x, double alpha, std::size_t n) {
    simd::scaled_add<avx2_lanes>(y, x, alpha, n);
}

void avx2_subtract_products(double* row, double const* coef, double const* B, std::size_t ldb, std::size_t k,
                            std::size_t n) {
    simd::subtract_products<avx2_lanes>(row, coef, B, ldb, k, n);
}

void avx2_subtract_complex_products(double* row, double const* coef, double const* B, std::size_t ldb, std::size_t k,
                                    std::size_t n) {
    simd::subtract_complex_products<avx2_lanes>(row, coef, B, ldb, k, n);
}

}  // namespace veldra::detail
