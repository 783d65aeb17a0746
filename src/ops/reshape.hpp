#pragma once
// Copies of a tensor's elements into a new tensor: all of them under another
// shape, or a strided box of them with one arithmetic range per axis.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/tensor.hpp"

namespace veldra {

// The elements of t, in order, under `shape`. Throws dimension_error when the
// new extents overflow or do not multiply to t's element count.
template <class T>
tensor<T> reshape(tensor<T> const& t, std::vector<std::size_t> shape);

// One axis of a strided take: the indices start, start + step, ...,
// start + (count - 1)·step; an axis that is not kept is dropped from the result.
struct axis_range {
    std::int64_t start = 0;
    std::int64_t step = 1;
    std::int64_t count = 0;
    bool keep = true;
};

namespace detail {

// True when a range has a negative count, or a positive count with its first
// or last index outside [0, extent); the last index is computed with
// overflow checks, so a range whose arithmetic wraps is outside too.
bool range_leaves_axis(axis_range const& range, std::size_t extent);

}  // namespace detail

// The elements of t selected by one range per axis (ranges.size() equals t's
// rank and no range leaves its axis), in row-major order of the selection, under
// the counts of the kept axes. With no kept axis the result is rank 0 and holds
// the one selected element. A dropped axis must select exactly one index unless
// a kept axis selects none; otherwise the call throws dimension_error
// "tensor: data size does not match the shape" before gathering anything.
template <class T>
tensor<T> take(tensor<T> const& t, std::vector<axis_range> const& ranges);

extern template tensor<double> reshape<double>(tensor<double> const&, std::vector<std::size_t>);
extern template tensor<std::complex<double>> reshape<std::complex<double>>(tensor<std::complex<double>> const&,
                                                                           std::vector<std::size_t>);
extern template tensor<double> take<double>(tensor<double> const&, std::vector<axis_range> const&);
extern template tensor<std::complex<double>> take<std::complex<double>>(tensor<std::complex<double>> const&,
                                                                        std::vector<axis_range> const&);

}  // namespace veldra
