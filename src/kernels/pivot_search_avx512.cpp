/*
 * Holds the eight running maxima in one register and their indices in another as 64-bit integers.
 * Each comparison yields a bit mask that updates both; the lanes are then stored and folded into
 * the caller's candidate.
 */
#include <immintrin.h>

#include "kernels/pivot_search.hpp"

namespace veldra::detail {

std::size_t avx512_largest_magnitude(double const* p, std::size_t len, double& max, std::size_t& index) {
    std::size_t const covered = lanes_covered(len);
    if (covered == 1) return 1;
    __m512i const step = _mm512_set1_epi64(8);
    __m512d lane_max = _mm512_set1_pd(max);
    __m512i lane_index = _mm512_setzero_si512();
    __m512i position = _mm512_setr_epi64(1, 2, 3, 4, 5, 6, 7, 8);
    for (std::size_t base = 1; base < covered; base += 8) {
        __m512d const m = _mm512_abs_pd(_mm512_loadu_pd(p + base));
        // False for a NaN and for an equal magnitude, so a lane keeps its earliest maximum.
        __mmask8 const greater = _mm512_cmp_pd_mask(m, lane_max, _CMP_GT_OQ);
        lane_max = _mm512_mask_mov_pd(lane_max, greater, m);
        lane_index = _mm512_mask_mov_epi64(lane_index, greater, position);
        // Advances whether or not a lane changed: lane 0 goes 1, 9, 17, in step with base.
        position = _mm512_add_epi64(position, step);
    }
    alignas(64) double maxima[8];
    alignas(64) std::uint64_t indices[8];
    _mm512_store_pd(maxima, lane_max);
    _mm512_store_si512(indices, lane_index);
    for (int l = 0; l < 8; ++l) {
        if (maxima[l] > max || (maxima[l] == max && indices[l] < index)) {
            max = maxima[l];
            index = indices[l];
        }
    }
    return covered;
}

}  // namespace veldra::detail
