#pragma once
// The scaled row updates y += alpha x, row -= sum_p coef[p] B[p] and y -= coef x
// on contiguous rows, each routed to the vector kernel of the path in force at
// the call. The portable forms round every product before adding it; the SIMD
// forms fuse, as the kernels in vector_kernels.hpp say.

#include <complex>
#include <cstddef>

#include "kernels/gemm_path.hpp"
#include "kernels/vector_kernels.hpp"

namespace veldra::detail {

// y += alpha x: fused on the SIMD paths; on the portable path each product is
// rounded and then added. A caller subtracting a x passes alpha = -a, which on
// the portable path is exactly y - round(a x).
inline void add_scaled(double* y, double const* x, double alpha, std::size_t n) {
    switch (gemm_path_current()) {
        case 2: avx512_scaled_add(y, x, alpha, n); return;
        case 1: avx2_scaled_add(y, x, alpha, n); return;
        default:
            for (std::size_t i = 0; i < n; ++i) y[i] = y[i] + alpha * x[i];
    }
}

// row -= sum over p < k of coef[p] B[p*ldb ...], the terms in ascending p:
// the multi-row update of the path in force (fused steps with -coef on the
// SIMD paths, rounded products subtracted on the portable path). With
// coef = -alpha it performs exactly the steps of k successive add_scaled calls.
inline void subtract_rows(double* row, double const* coef, double const* B, std::size_t ldb, std::size_t k,
                          std::size_t n) {
    switch (gemm_path_current()) {
        case 2: avx512_subtract_products(row, coef, B, ldb, k, n); return;
        case 1: avx2_subtract_products(row, coef, B, ldb, k, n); return;
        default: subtract_products<double>(row, coef, B, ldb, k, n);
    }
}

// The same on complex128 rows: the SIMD complex multi-row update, or on the
// portable path the complex product rule and the subtraction of both parts,
// term by term in ascending p.
inline void subtract_rows(std::complex<double>* row, std::complex<double> const* coef, std::complex<double> const* B,
                          std::size_t ldb, std::size_t k, std::size_t n) {
    auto* r = reinterpret_cast<double*>(row);
    auto const* c = reinterpret_cast<double const*>(coef);
    auto const* b = reinterpret_cast<double const*>(B);
    switch (gemm_path_current()) {
        case 2: avx512_subtract_complex_products(r, c, b, ldb, k, n); return;
        case 1: avx2_subtract_complex_products(r, c, b, ldb, k, n); return;
        default:
            for (std::size_t p = 0; p < k; ++p)
                for (std::size_t j = 0; j < n; ++j) row[j] -= coef[p] * B[p * ldb + j];
    }
}

// y -= coef x on complex128 rows: the SIMD complex multi-row update with one
// coefficient, or on the portable path the complex product rule followed by
// the subtraction of both parts.
inline void subtract_scaled(std::complex<double>* y, std::complex<double> const& coef, std::complex<double> const* x,
                            std::size_t n) {
    auto* row = reinterpret_cast<double*>(y);
    auto const* c = reinterpret_cast<double const*>(&coef);
    auto const* b = reinterpret_cast<double const*>(x);
    switch (gemm_path_current()) {
        case 2: avx512_subtract_complex_products(row, c, b, 0, 1, n); return;
        case 1: avx2_subtract_complex_products(row, c, b, 0, 1, n); return;
        default:
            for (std::size_t i = 0; i < n; ++i) y[i] -= coef * x[i];
    }
}

}  // namespace veldra::detail
