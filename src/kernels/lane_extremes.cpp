// The portable lane step of the contiguous maximum and minimum.

#include "kernels/lane_extremes.hpp"

#include "kernels/lane_pairs.hpp"

namespace veldra::detail {

namespace {

constexpr std::size_t lanes = 8;

}  // namespace

// The extreme of each of the eight lanes over `groups` complete groups of
// eight, lane k taking x[k], x[k + 8], ... in order, so that among equal
// values the first stays. Returns whether any element is NaN. NaNs are
// counted (each compare gives -1) rather than or-ed into the flags, a form the
// compiler keeps in vector registers.
template <class Better>
bool portable_lane_extremes(double const* x, std::size_t groups, Better const& better, double* lane) {
    double_pair pair[lanes / 2];
    pair_mask nan[lanes / 2] = {};
    for (std::size_t j = 0; j < lanes / 2; ++j) pair[j] = load_pair(x + 2 * j);
    for (std::size_t g = 0; g < groups * lanes; g += lanes)
        for (std::size_t j = 0; j < lanes / 2; ++j) {
            double_pair const v = load_pair(x + g + 2 * j);
            nan[j] += v != v;
            pair[j] = better_pair(better, v, pair[j]) ? v : pair[j];
        }
    for (std::size_t k = 0; k < lanes; ++k) lane[k] = pair[k / 2][k % 2];
    pair_mask const any = nan[0] | nan[1] | nan[2] | nan[3];
    return (any[0] | any[1]) != 0;
}

template bool portable_lane_extremes(double const*, std::size_t, std::greater<double> const&, double*);
template bool portable_lane_extremes(double const*, std::size_t, std::less<double> const&, double*);

}  // namespace veldra::detail
