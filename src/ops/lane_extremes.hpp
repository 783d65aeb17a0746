#pragma once
// AVX2 form of the lane step of the contiguous maximum and minimum: the eight
// lanes in two registers, updated by packed selects with their eight NaN
// flags, giving the same lanes as the portable loop. Used while the kernel
// path in force allows AVX2, so capping the path also turns it off.

#include <cstddef>
#include <functional>

namespace veldra::detail {

// The extreme of lane k = 0 ... 7 over x[k], x[k + 8], ... for `groups`
// complete groups of eight, the first among equal values staying, stored in
// lane[k]. Returns whether any of the elements is NaN.
template <class Better>
bool avx2_lane_extremes(double const* x, std::size_t groups, Better const& better, double* lane);

extern template bool avx2_lane_extremes(double const*, std::size_t, std::greater<double> const&, double*);
extern template bool avx2_lane_extremes(double const*, std::size_t, std::less<double> const&, double*);

}  // namespace veldra::detail
