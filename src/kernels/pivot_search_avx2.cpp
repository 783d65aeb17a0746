/*
 * Runs the eight-lane scan in two registers of four doubles, then stores the lanes and folds them
 * one by one into the caller's candidate. One comparison mask per register updates the maxima and
 * their indices together.
 */
#include <immintrin.h>

#include "kernels/pivot_search.hpp"

namespace veldra::detail {

namespace {

// Register r holds lanes 4r to 4r + 3. Indices kept as doubles can be blended by the same mask as
// the maxima.
struct lane_pair {
    __m256d max[2];
    __m256d index[2];  // element indices held as doubles: exact below 2^53
};

}  // namespace

std::size_t avx2_largest_magnitude(double const* p, std::size_t len, double& max, std::size_t& index) {
    std::size_t const covered = lanes_covered(len);
    if (covered == 1) return 1;
    __m256d const magnitude_bits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    __m256d const step = _mm256_set1_pd(8.0);
    lane_pair lanes{{_mm256_set1_pd(max), _mm256_set1_pd(max)}, {_mm256_setzero_pd(), _mm256_setzero_pd()}};
    __m256d position[2] = {_mm256_setr_pd(1, 2, 3, 4), _mm256_setr_pd(5, 6, 7, 8)};
    for (std::size_t base = 1; base < covered; base += 8) {
        for (int r = 0; r < 2; ++r) {
            __m256d const m = _mm256_and_pd(_mm256_loadu_pd(p + base + 4 * r), magnitude_bits);
            // Ordered and strict: a NaN or an equal magnitude compares false, and the lane keeps
            // its earlier entry.
            __m256d const greater = _mm256_cmp_pd(m, lanes.max[r], _CMP_GT_OQ);
            lanes.max[r] = _mm256_blendv_pd(lanes.max[r], m, greater);
            lanes.index[r] = _mm256_blendv_pd(lanes.index[r], position[r], greater);
            position[r] = _mm256_add_pd(position[r], step);
        }
    }
    alignas(32) double lane_max[8];
    alignas(32) double lane_index[8];
    for (int r = 0; r < 2; ++r) {
        _mm256_store_pd(lane_max + 4 * r, lanes.max[r]);
        _mm256_store_pd(lane_index + 4 * r, lanes.index[r]);
    }
    for (int l = 0; l < 8; ++l) {
        auto const at = static_cast<std::size_t>(lane_index[l]);
        // A lane that never rose still holds the starting max with index 0, so it cannot displace
        // a candidate at index 0.
        if (lane_max[l] > max || (lane_max[l] == max && at < index)) {
            max = lane_max[l];
            index = at;
        }
    }
    return covered;
}

}  // namespace veldra::detail
