#pragma once
// Reductions to sums, means, maxima and minima, over a whole run of elements or
// along one axis. Sums add in a fixed pairwise order that depends only on the
// element count, so every result is reproducible bit for bit. A NaN among the
// elements of one maximum or minimum makes it the default quiet NaN.

#include <complex>
#include <cstddef>
#include <functional>
#include <vector>

#include "core/tensor.hpp"

namespace veldra::detail {

// A row-major shape seen as outer x extent x inner around one axis: element
// (o, e, k) lies at flat index (o * extent + e) * inner + k.
struct axis_walk {
    std::size_t outer;
    std::size_t extent;
    std::size_t inner;
};

// The split of shape at axis, or dimension_error when axis >= rank.
axis_walk walk_along(std::vector<std::size_t> const& shape, std::size_t axis);

// x[0] + x[step] + ... + x[(n - 1) * step]: runs of up to 128 elements are
// summed by eight interleaved accumulators, longer runs are halved at a
// multiple of 8. Complex sums add both parts in the same order.
template <class T>
T pairwise_sum(T const* x, std::size_t n, std::size_t step);

// A sum divided by the element count: float64 true division, complex128 the
// IEC 60559 complex division by (count, 0). A count of 0 gives NaN.
double mean_from_sum(double sum, std::size_t count);
std::complex<double> mean_from_sum(std::complex<double> const& sum, std::size_t count);

// The pairwise sums along an axis, out[o * inner + k]; divided by the extent
// when mean is set. Adjacent runs are summed together a block of columns at a
// time, in the same order as pairwise_sum, so memory is read row by row.
template <class T>
tensor<T> sums_along(tensor<T> const& t, std::size_t axis, bool mean);

// The maximum (std::greater) or minimum (std::less) of n >= 1 contiguous
// elements, with eight interleaved lanes.
template <class T, class Better>
T contiguous_extreme(T const* x, std::size_t n, Better const& better);

// The maximum or minimum of all elements of t; dimension_error when t is empty.
template <class T, class Better>
T extreme_of(tensor<T> const& t, Better const& better);

// The maxima or minima along an axis; dimension_error for an axis of extent 0.
template <class T, class Better>
tensor<T> extremes_along(tensor<T> const& t, std::size_t axis, Better const& better);

extern template double pairwise_sum(double const*, std::size_t, std::size_t);
extern template std::complex<double> pairwise_sum(std::complex<double> const*, std::size_t, std::size_t);
extern template tensor<double> sums_along(tensor<double> const&, std::size_t, bool);
extern template tensor<std::complex<double>> sums_along(tensor<std::complex<double>> const&, std::size_t, bool);
extern template double contiguous_extreme(double const*, std::size_t, std::greater<double> const&);
extern template double contiguous_extreme(double const*, std::size_t, std::less<double> const&);
extern template double extreme_of(tensor<double> const&, std::greater<double> const&);
extern template double extreme_of(tensor<double> const&, std::less<double> const&);
extern template tensor<double> extremes_along(tensor<double> const&, std::size_t, std::greater<double> const&);
extern template tensor<double> extremes_along(tensor<double> const&, std::size_t, std::less<double> const&);

}  // namespace veldra::detail
