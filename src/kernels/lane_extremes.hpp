#pragma once
// The lane step of the contiguous maximum and minimum: portably in pairs of
// lanes, NaNs counted per pair; in AVX2 and AVX-512 the eight lanes in two
// registers or one, updated by packed selects with their eight NaN flags,
// giving the same lanes as the portable loop. The kernel sets pick them, so
// capping the path also turns the SIMD forms off.

#include <cstddef>
#include <functional>

namespace veldra::detail {

// The extreme of lane k = 0 ... 7 over x[k], x[k + 8], ... for `groups`
// complete groups of eight, the first among equal values staying, stored in
// lane[k]. Returns whether any of the elements is NaN. The same for both.
template <class Better>
bool portable_lane_extremes(double const* x, std::size_t groups, Better const& better, double* lane);

template <class Better>
bool avx2_lane_extremes(double const* x, std::size_t groups, Better const& better, double* lane);

template <class Better>
bool avx512_lane_extremes(double const* x, std::size_t groups, Better const& better, double* lane);

extern template bool portable_lane_extremes(double const*, std::size_t, std::greater<double> const&, double*);
extern template bool portable_lane_extremes(double const*, std::size_t, std::less<double> const&, double*);
extern template bool avx2_lane_extremes(double const*, std::size_t, std::greater<double> const&, double*);
extern template bool avx2_lane_extremes(double const*, std::size_t, std::less<double> const&, double*);
extern template bool avx512_lane_extremes(double const*, std::size_t, std::greater<double> const&, double*);
extern template bool avx512_lane_extremes(double const*, std::size_t, std::less<double> const&, double*);

}  // namespace veldra::detail
