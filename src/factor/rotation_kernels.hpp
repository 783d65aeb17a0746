#pragma once
// SIMD kernels of the rotation replay: a chain of plane rotations in which
// each rotation shares one row with the previous one, replayed column block
// by column block with the shared row held in a register.
//
// Per element, backward chains (each next rotation's j is the previous one's
// i) run carried = A[j0]; for each rotation x = A[i], y = carried:
// A[j] = c y - s x, carried = c x + s y; finally A[i_last] = carried. Forward
// chains (each next i is the previous j) run carried = A[i0]; x = carried,
// y = A[j]: A[i] = c x + s y, carried = c y - s x; finally A[j_last] =
// carried. Each product is rounded before it is added (never fused), so the
// kernels give the bits of the portable replay.
//
// Complex rows are rotated by c + 0i and s + 0i under the plain product
// formula (c xr - 0 xi, c xi + 0 xr), written as c v + z v' per part (v' the
// other part of the element, z = -0 for real parts and +0 for imaginary
// ones). That is the complex product rule itself unless an input is infinite
// or NaN (or c or s is); from the first rotation where that happens the rest
// of the chain on those columns runs by the rule, in
// rotate_complex_chain_by_rule.
//
// The kernels take whole blocks, several registers wide so that the carried
// row's dependences overlap: w a multiple of 64 float64 or 16 complex elements
// (AVX-512F, path 2), 16 or 4 (AVX2, path 1). They are called only while
// their path is in force.

#include <complex>
#include <cstddef>

#include "factor/row_operations.hpp"

namespace veldra::detail {

void avx2_rotate_chain(row_operation const* chain, std::size_t length, bool backward, double* a, std::size_t ncols,
                       std::size_t col0, std::size_t w);
void avx512_rotate_chain(row_operation const* chain, std::size_t length, bool backward, double* a,
                         std::size_t ncols, std::size_t col0, std::size_t w);
void avx2_rotate_complex_chain(row_operation const* chain, std::size_t length, bool backward,
                               std::complex<double>* a, std::size_t ncols, std::size_t col0, std::size_t w);
void avx512_rotate_complex_chain(row_operation const* chain, std::size_t length, bool backward,
                                 std::complex<double>* a, std::size_t ncols, std::size_t col0, std::size_t w);

// The rest of a chain on w columns from col0, the carried row given (w
// values), by the complex product rule; writes the final carried row back.
void rotate_complex_chain_by_rule(row_operation const* chain, std::size_t length, bool backward,
                                  std::complex<double> const* carried, std::complex<double>* a, std::size_t ncols,
                                  std::size_t col0, std::size_t w);

}  // namespace veldra::detail
