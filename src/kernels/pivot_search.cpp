/*
 * Keeps a running maximum and its index in each of eight lanes, then folds the lanes into the
 * caller's candidate.
 */
#include "kernels/pivot_search.hpp"

#include <cmath>

namespace veldra::detail {

std::size_t portable_largest_magnitude(double const* p, std::size_t len, double& max, std::size_t& index) {
    std::size_t const covered = lanes_covered(len);
    if (covered == 1) return 1;
    double lane_max[8];
    std::size_t lane_index[8];
    for (int l = 0; l < 8; ++l) {
        lane_max[l] = max;
        lane_index[l] = 0;
    }
    for (std::size_t base = 1; base < covered; base += 8) {
        for (int l = 0; l < 8; ++l) {
            double const m = std::fabs(p[base + l]);
            if (m > lane_max[l]) {
                lane_max[l] = m;
                lane_index[l] = base + l;
            }
        }
    }
    for (int l = 0; l < 8; ++l) {
        // Lanes are not in index order: with equal maxima at index 9 (lane 0) and index 4 (lane
        // 3), the tie test replaces 9 by 4.
        if (lane_max[l] > max || (lane_max[l] == max && lane_index[l] < index)) {
            max = lane_max[l];
            index = lane_index[l];
        }
    }
    return covered;
}

}  // namespace veldra::detail
