#pragma once
// Two-operand contractions as matrix products.
//
// contract_pair sorts the output labels into batch labels (in both operands),
// row labels (first operand only) and column labels (second only), takes the
// operands as P stacked M×K and K×N matrices (batch + row + summed and
// batch + summed + column; an operand in that order or with each batch's
// matrix stored transposed is read in place, any other is permuted into a
// copy), multiplies batch by batch, and permutes the product into the output
// order when it is not already in it. It declines (an empty optional, nothing
// computed) when an operand repeats a label or a summed label is missing from
// an operand; the caller then evaluates the pair another way.
//
// Per batch: with no free extent above 1 (M = N = 1) one dot product of the
// path in force (complex128: a plain unconjugated sum in index order);
// otherwise gemm into a zeroed block. Batches run over the worker pool, each
// writing only its own block, so results do not depend on the thread count.
//
// tile_gemm is the single product M×K times K×N into a zeroed result of a
// given shape. Sizes whose product exceeds 64 bits throw dimension_error
// "dimension product overflows std::size_t" before anything is allocated.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/tensor.hpp"

namespace veldra::detail {

template <class T>
std::optional<tensor<T>> contract_pair(std::string const& first_labels, tensor<T> const& first,
                                       std::string const& second_labels, tensor<T> const& second,
                                       std::string const& output, std::string const& summed,
                                       std::map<char, std::size_t> const& extents);

// A tensor of `shape` holding left (M×K) times right (K×N), row-major; zeros
// when K is 0. The shape must multiply to M·N.
template <class T>
tensor<T> tile_gemm(buffer<T> const& left, buffer<T> const& right, std::size_t M, std::size_t K, std::size_t N,
                    std::vector<std::size_t> shape);

}  // namespace veldra::detail
