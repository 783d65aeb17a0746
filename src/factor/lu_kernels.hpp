#pragma once
// The level-1 steps LU and its solves are built from, each choosing its kernel
// by the path code in force at the call: the column update dst −= a·src and the
// multi-row update row −= Σₚ coef[p]·B[p·ldb + ·], for float64 and complex128,
// and the negated block copy that lets gemm's C += A·B subtract.

#include <complex>
#include <cstddef>

#include "kernels/gemm_path.hpp"
#include "kernels/vector_kernels.hpp"

namespace veldra::detail {

inline double* parts_of(std::complex<double>* p) { return reinterpret_cast<double*>(p); }
inline double const* parts_of(std::complex<double> const* p) { return reinterpret_cast<double const*>(p); }

// dst[0 … len) −= a·src[0 … len); the portable path rounds each product
// before subtracting it.
inline void subtract_scaled(double* dst, double const* src, double a, std::size_t len) {
    switch (gemm_path_current()) {
    case 2: avx512_scaled_add(dst, src, -a, len); return;
    case 1: avx2_scaled_add(dst, src, -a, len); return;
    default:
        for (std::size_t i = 0; i < len; ++i) dst[i] = dst[i] - src[i] * a;
    }
}

inline void subtract_scaled(std::complex<double>* dst, std::complex<double> const* src, std::complex<double> a,
                            std::size_t len) {
    switch (gemm_path_current()) {
    case 2: avx512_subtract_complex_products(parts_of(dst), parts_of(&a), parts_of(src), 0, 1, len); return;
    case 1: avx2_subtract_complex_products(parts_of(dst), parts_of(&a), parts_of(src), 0, 1, len); return;
    default:
        for (std::size_t i = 0; i < len; ++i) dst[i] -= a * src[i];
    }
}

// row[j] −= Σ over p < k of coef[p]·B[p·ldb + j] for j < n, terms in p order.
inline void subtract_row_products(double* row, double const* coef, double const* B, std::size_t ldb, std::size_t k,
                                  std::size_t n) {
    switch (gemm_path_current()) {
    case 2: avx512_subtract_products(row, coef, B, ldb, k, n); return;
    case 1: avx2_subtract_products(row, coef, B, ldb, k, n); return;
    default: subtract_products<double>(row, coef, B, ldb, k, n);
    }
}

inline void subtract_row_products(std::complex<double>* row, std::complex<double> const* coef,
                                  std::complex<double> const* B, std::size_t ldb, std::size_t k, std::size_t n) {
    switch (gemm_path_current()) {
    case 2: avx512_subtract_complex_products(parts_of(row), parts_of(coef), parts_of(B), ldb, k, n); return;
    case 1: avx2_subtract_complex_products(parts_of(row), parts_of(coef), parts_of(B), ldb, k, n); return;
    default:
        for (std::size_t p = 0; p < k; ++p) {
            std::complex<double> const c = coef[p];
            std::complex<double> const* b = B + p * ldb;
            for (std::size_t j = 0; j < n; ++j) row[j] -= c * b[j];
        }
    }
}

// dst (rows × cols, row-major, packed) = −src (leading dimension lds). Negation
// flips the sign bit of each part, so zeros change sign too.
template <class T>
void copy_negated(T const* src, std::size_t lds, std::size_t rows, std::size_t cols, T* dst) {
    for (std::size_t i = 0; i < rows; ++i) {
        T const* s = src + i * lds;
        T* d = dst + i * cols;
        for (std::size_t j = 0; j < cols; ++j) d[j] = -s[j];
    }
}

}  // namespace veldra::detail
