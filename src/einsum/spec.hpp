#pragma once
// Reading an einsum spec against its operands: whitespace removal, the
// implicit output, one subscript string per operand, the label extents, the
// output checks and the summed labels. Labels are single ASCII letters and are
// ordered by byte value ("A" to "Z" before "a" to "z"); the classification
// never consults the process locale.
//
// Errors are exceptions: einsum_error for a malformed spec or operands that do
// not fit it, dimension_error for a label met with two extents. The checks run
// in a fixed order, so one spec always reports the same error.

#include <complex>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "core/tensor.hpp"

namespace veldra::detail {

// A spec checked against its operands: what every evaluation route reads.
struct einsum_spec {
    std::vector<std::string> inputs;      // one subscript string per operand, as long as its rank
    std::string output;                   // the result's labels, distinct, each in some input
    std::map<char, std::size_t> extents;  // every input label to its one extent
    std::string summed;                   // labels absent from the output, ascending
};

// "A" to "Z" and "a" to "z", whatever the locale.
constexpr bool is_label(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Space, tab, line feed, vertical tab, form feed and carriage return, whatever the locale.
constexpr bool is_spec_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The input side split at its commas into subscript strings (empty ones
// included); einsum_error for a byte that is neither a label nor a comma.
std::vector<std::string> split_inputs(std::string const& input_side);

// The validated spec for the operands, of which only the shapes are read.
template <class T>
einsum_spec validate_spec(std::string const& spec, std::vector<tensor<T> const*> const& operands);

extern template einsum_spec validate_spec<double>(std::string const&, std::vector<tensor<double> const*> const&);
extern template einsum_spec validate_spec<std::complex<double>>(
    std::string const&, std::vector<tensor<std::complex<double>> const*> const&);

}  // namespace veldra::detail
