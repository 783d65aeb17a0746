#pragma once
// The complex product on the SIMD paths, C += A·B as one float64 product of
// twice the width and depth. Per block, C, A and B are copied into split real
// arrays: Cs rows hold [Re C | Im C], As rows [Re A | −Im A], and Bs rows
// p and kc+p hold [Re B | Im B] and [Im B | −Re B]; then As·Bs gives
// [Re A·B | Im A·B], added into Cs by the float64 product of the path in force,
// and Cs is copied back into C.

#include <complex>
#include <cstddef>

namespace veldra::detail {

// Called by gemm for complex products that pass its packed-size rule on paths
// 1 and 2; only the std::complex<double> instance exists.
template <class T>
void gemm_split(std::size_t m, std::size_t n, std::size_t k, T const* A, std::size_t lda, T const* B,
                std::size_t ldb, T* C, std::size_t ldc);

template <>
void gemm_split<std::complex<double>>(std::size_t m, std::size_t n, std::size_t k, std::complex<double> const* A,
                                      std::size_t lda, std::complex<double> const* B, std::size_t ldb,
                                      std::complex<double>* C, std::size_t ldc);

}  // namespace veldra::detail
