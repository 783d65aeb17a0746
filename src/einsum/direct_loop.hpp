#pragma once
// The einsum evaluation of last resort: a serial nested loop over the output
// labels and the summed labels that multiplies one element of every operand
// per term. It evaluates every validated spec: diagonals and traces (a label
// repeated in one operand walks its diagonal), labels private to one operand,
// rank-0 operands, empty extents.
//
// Each output element is the sum over all combinations of the summed labels
// (ascending label order, the last label fastest) of the product of the
// operands' elements in operand order: ((1·x0)·x1)·… added to +0 one term at a
// time, each step rounded; complex products by the library's complex product
// rule, never conjugated. Elements come out in row-major order of the output.
// An extent of 0 anywhere ends the call at once: an empty result, or zeros
// when only a summed extent is 0. Runs on the calling thread only; it reads
// the operands and writes nothing but its result.

#include <vector>

#include "core/tensor.hpp"
#include "einsum/spec.hpp"

namespace veldra::detail {

// The result of the validated spec over the operands (shapes as validated);
// dimension_error "dimension product overflows std::size_t" when the output
// element count or the number of outer summed combinations exceeds 64 bits.
template <class T>
tensor<T> direct_loop(einsum_spec const& spec, std::vector<tensor<T> const*> const& operands);

}  // namespace veldra::detail
