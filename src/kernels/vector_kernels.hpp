#pragma once
// Level-1 kernels of the factorizations and solvers: dot products, the guarded
// Euclidean norm, the scaled add y += alpha*x and the multi-row update
// row -= sum_p coef[p]*B[p].
//
// Every kernel fixes the order of its floating-point operations, so for one
// kernel path and one length a result is the same bit for bit on every call and
// for every thread count. The portable kernels never fuse a multiply-add; the
// AVX2 (avx2_*) and AVX-512F (avx512_*) kernels fuse where their comments say.
// A caller may call an avx2_/avx512_ kernel only while the processor has its
// instructions; kernel_set.hpp groups the kernels of each path. dot_product,
// unconjugated_dot, chunked_dot and scaled_norm take the kernels of the path
// in force at each call.
//
// Complex kernels take double pointers to interleaved (real, imaginary) arrays;
// their lengths and strides count complex elements. Outputs must not overlap
// inputs; no alignment beyond the element type's is required.

#include <cmath>
#include <complex>
#include <cstddef>

#include "core/complex_arithmetic.hpp"

namespace veldra::detail {

// Portable dot product: eight lane sums over blocks of 8 (lane l takes element
// 8b + l, product rounded then added), the lanes added to +0 in order, then the
// remaining elements one by one.
template <class T>
T dot_product(T const* x, T const* y, std::size_t n);
template <>
double dot_product<double>(double const* x, double const* y, std::size_t n);

// AVX2: four 4-lane fused accumulators over blocks of 16; tail of rounded
// products, except a last odd element, which is fused.
double avx2_dot(double const* x, double const* y, std::size_t n);

// AVX-512F: four 8-lane fused accumulators over blocks of 32; tail groups of 8
// and one group of 4 as rounded products, the last at most 3 elements fused.
double avx512_dot(double const* x, double const* y, std::size_t n);

// The dot product of the path in force: avx512_dot, avx2_dot or dot_product<double>.
double dot_product(double const* x, double const* y, std::size_t n);

// Unconjugated sum of x[i]*y[i] in one piece: the path's dot_product for
// float64, complex_dot (serial, in index order) for complex128.
inline double unconjugated_dot(double const* x, double const* y, std::size_t n) { return dot_product(x, y, n); }
inline complex unconjugated_dot(complex const* x, complex const* y, std::size_t n) { return complex_dot(x, y, n); }

// The fixed chunk of chunked_dot: longer vectors are split at its multiples.
inline constexpr std::size_t dot_chunk_length = 16384;

// Unconjugated sum of x[i]*y[i]. Up to 16384 elements one dot product; longer
// vectors are cut into fixed 16384-element chunks summed in parallel, one
// partial per chunk, the partials added in chunk order, so the result does not
// depend on the thread count. The complex version ignores the path code.
template <class T>
T chunked_dot(T const* x, T const* y, std::size_t n);

// Euclidean norm that neither overflows nor underflows for finite input: the
// path's sum of squares when it lies in [2^-900, 2^900], else the sum of
// squares scaled by the largest magnitude.
double scaled_norm(double const* x, std::size_t n);
double scaled_norm(std::complex<double> const* x, std::size_t n);

// y[i] = fma(alpha, x[i], y[i]) for i < n; portable: y[i] + alpha*x[i],
// product rounded.
void portable_scaled_add(double* y, double const* x, double alpha, std::size_t n);
void avx2_scaled_add(double* y, double const* x, double alpha, std::size_t n);
void avx512_scaled_add(double* y, double const* x, double alpha, std::size_t n);

// row[j] -= sum over p < k of coef[p]*B[p*ldb + j] for j < n, the terms in
// increasing p. Portable: product rounded then subtracted; SIMD: fma(-coef, B, row).
// A block of the row stays in registers for all k coefficients.
template <class T>
void subtract_products(T* row, T const* coef, T const* B, std::size_t ldb, std::size_t k, std::size_t n);
template <>
void subtract_products<double>(double* row, double const* coef, double const* B, std::size_t ldb, std::size_t k,
                               std::size_t n);
void avx2_subtract_products(double* row, double const* coef, double const* B, std::size_t ldb, std::size_t k,
                            std::size_t n);
void avx512_subtract_products(double* row, double const* coef, double const* B, std::size_t ldb, std::size_t k,
                              std::size_t n);

// The same update on interleaved complex128 data, each step
// re = fma(c.im, b.im, fma(-c.re, b.re, re)), im = fma(-c.im, b.re, fma(-c.re, b.im, im)).
// With ldb 0 and k 1 it is the complex scaled subtract row[j] -= coef[0]*B[j].
// Portable: row[j] -= c*b by the complex product of std::complex, term by term
// in ascending p, each over the whole row.
void portable_subtract_complex_products(double* row, double const* coef, double const* B, std::size_t ldb,
                                        std::size_t k, std::size_t n);
void avx2_subtract_complex_products(double* row, double const* coef, double const* B, std::size_t ldb, std::size_t k,
                                    std::size_t n);
void avx512_subtract_complex_products(double* row, double const* coef, double const* B, std::size_t ldb, std::size_t k,
                                      std::size_t n);

}  // namespace veldra::detail
