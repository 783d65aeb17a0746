#pragma once
// The complex product on the SIMD paths, C += op(A)·op(B) as float64 products
// of twice the width and depth: in column blocks of 512 and depth blocks of
// 256 (gemm_split_columns, gemm_split_depth), the real part of an element
// takes Re op(A)·Re op(B) then (−Im op(A))·Im op(B) over the block, the
// imaginary part Re op(A)·Im op(B) then (−Im op(A))·(−Re op(B)). A block whose
// real product (m × 2·width × 2·depth) passes gemm's packed-size rule is added
// by the packed product with its operands split while packed and fused steps;
// the others row by row, each product rounded before it is added. C is
// updated in place.

#include <complex>
#include <cstddef>

#include "kernels/gemm_operand.hpp"

namespace veldra::detail {

// The packed split product of one tile policy (gemm_split_packed<Kernel>).
using split_tile_product = void (*)(std::size_t m, std::size_t n, std::size_t first, std::size_t k,
                                    gemm_operand<std::complex<double>> const& A,
                                    gemm_operand<std::complex<double>> const& B, std::complex<double>* C,
                                    std::size_t ldc);

// The complex packed route of the SIMD kernel sets, for complex products that
// pass gemm's packed-size rule; the packed blocks go to product.
void gemm_split(split_tile_product product, std::size_t m, std::size_t n, std::size_t k,
                gemm_operand<std::complex<double>> const& A, gemm_operand<std::complex<double>> const& B,
                std::complex<double>* C, std::size_t ldc);

}  // namespace veldra::detail
