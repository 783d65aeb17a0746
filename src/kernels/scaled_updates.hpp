#pragma once
// The scaled row updates y += alpha x, row -= sum_p coef[p] B[p] and y -= coef x
// on contiguous rows, each by the vector kernel of a kernel set: the one
// given, or the set of the path in force at the call. The portable forms
// round every product before adding it; the SIMD forms fuse, as the kernels
// in vector_kernels.hpp say.

#include <complex>
#include <cstddef>

#include "kernels/kernel_set.hpp"
#include "kernels/vector_kernels.hpp"

namespace veldra::detail {

// y += alpha x: fused on the SIMD paths; on the portable path each product is
// rounded and then added. A caller subtracting a x passes alpha = -a, which on
// the portable path is exactly y - round(a x).
inline void add_scaled(kernel_set const& kernels, double* y, double const* x, double alpha, std::size_t n) {
    kernels.scaled_add(y, x, alpha, n);
}

// row -= sum over p < k of coef[p] B[p*ldb ...], the terms in ascending p:
// the multi-row update of the set (fused steps with -coef on the SIMD paths,
// rounded products subtracted on the portable path). With coef = -alpha it
// performs exactly the steps of k successive add_scaled calls.
inline void subtract_rows(kernel_set const& kernels, double* row, double const* coef, double const* B, std::size_t ldb,
                          std::size_t k, std::size_t n) {
    kernels.subtract_products(row, coef, B, ldb, k, n);
}

// The same on complex128 rows: the SIMD complex multi-row update, or on the
// portable path the complex product rule and the subtraction of both parts,
// term by term in ascending p.
inline void subtract_rows(kernel_set const& kernels, std::complex<double>* row, std::complex<double> const* coef,
                          std::complex<double> const* B, std::size_t ldb, std::size_t k, std::size_t n) {
    kernels.subtract_complex_products(reinterpret_cast<double*>(row), reinterpret_cast<double const*>(coef),
                                      reinterpret_cast<double const*>(B), ldb, k, n);
}

// y -= coef x on complex128 rows: the complex multi-row update with one
// coefficient.
inline void subtract_scaled(kernel_set const& kernels, std::complex<double>* y, std::complex<double> const& coef,
                            std::complex<double> const* x, std::size_t n) {
    subtract_rows(kernels, y, &coef, x, 0, 1, n);
}

// The same updates by the set of the path in force.
inline void add_scaled(double* y, double const* x, double alpha, std::size_t n) {
    add_scaled(kernels_in_force(), y, x, alpha, n);
}

template <class T>
void subtract_rows(T* row, T const* coef, T const* B, std::size_t ldb, std::size_t k, std::size_t n) {
    subtract_rows(kernels_in_force(), row, coef, B, ldb, k, n);
}

inline void subtract_scaled(std::complex<double>* y, std::complex<double> const& coef, std::complex<double> const* x,
                            std::size_t n) {
    subtract_scaled(kernels_in_force(), y, coef, x, n);
}

}  // namespace veldra::detail
