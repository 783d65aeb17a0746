#pragma once
// Einstein summation over float64 or complex128 tensors: einsum_impl
// validates the spec against the operands (spec.hpp) and evaluates it by the
// fastest route that fits, falling back to the direct loop (direct_loop.hpp)
// for whatever no faster route takes.
//
// One operand: a copy or an axis permutation when the output only reorders
// distinct labels. Two operands: in the matrix-product pattern (one summed
// label, last in the first operand and first in the second, the output the
// rest in order) a dot, matrix-vector, vector-matrix or matrix product on the
// operands in place; otherwise the batched pairwise contraction
// (pairwise.hpp). Three or more: each operand first reduced to the labels
// still needed, then pairwise steps in the planned order (planner.hpp), each
// a recursive call on a generated one- or two-operand spec.
//
// Every route fixes its order of operations independently of the thread
// count, so a result is the same bit for bit for every cap on one path.
// Everything made along the way belongs to the call; operands are only read.
// Throws einsum_error or dimension_error for a bad spec, std::bad_alloc when
// memory runs out.

#include <string>
#include <vector>

#include "core/tensor.hpp"

namespace veldra::detail {

template <class T>
tensor<T> einsum_impl(std::string const& spec, std::vector<tensor<T> const*> const& operands);

extern template tensor<double> einsum_impl<double>(std::string const&, std::vector<tensor<double> const*> const&);
extern template tensor<std::complex<double>> einsum_impl<std::complex<double>>(
    std::string const&, std::vector<tensor<std::complex<double>> const*> const&);

}  // namespace veldra::detail

namespace veldra {

// The entry to Einstein summation: einsum_impl on operands of one dtype.
template <class T>
tensor<T> einsum(std::string const& spec, std::vector<tensor<T> const*> const& operands) {
    return detail::einsum_impl<T>(spec, operands);
}

}  // namespace veldra
