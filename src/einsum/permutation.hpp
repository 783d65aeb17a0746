#pragma once
// Re-laying a row-major array from one order of its labelled axes to another.
// An axis order is a string of one-character labels, first label outermost;
// the result holds at target index (i0, …, in-1) the source element whose axis
// bearing the k-th target label has index ik. Elements are moved as they are
// (never conjugated) and every result element is written exactly once.
//
// Two labels: a transpose in 32×32 tiles, its blocks of 32 source rows spread
// over the worker pool (each block writes only its own rows' elements). Any
// other count: a serial odometer over the outer target axes copying one
// innermost row per step, contiguously when the innermost axis keeps stride 1.
//
// Callers pass a target that is a rearrangement of the source labels with
// every label once, at least one label, and a source whose length is the
// product of its labels' extents; an empty source returns at once.

#include <cstddef>
#include <map>
#include <string>

#include "core/tensor.hpp"

namespace veldra::detail {

template <class T>
buffer<T> permuted(buffer<T> const& source, std::string const& from, std::string const& to,
                   std::map<char, std::size_t> const& extents);

}  // namespace veldra::detail
