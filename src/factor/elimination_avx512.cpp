#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "factor/elimination.hpp"

namespace veldra::detail {

namespace {

// The lowest row among the lanes' largest magnitudes.
pivot_candidate merge_lanes(__m512d lane_max, __m512i lane_row) {
    double const largest = _mm512_reduce_max_pd(lane_max);
    __mmask8 const holders = _mm512_cmp_pd_mask(lane_max, _mm512_set1_pd(largest), _CMP_EQ_OQ);
    __m512i const rows = _mm512_mask_mov_epi64(_mm512_set1_epi64(-1), holders, lane_row);
    return {static_cast<std::size_t>(_mm512_reduce_min_epu64(rows)), largest};
}

}  // namespace

pivot_candidate avx512_eliminate(double* b, std::size_t h, std::size_t k, std::size_t c1) {
    double* const column = b + k * h;
    __m512d const pivot = _mm512_set1_pd(column[k]);
    bool const search = k + 1 < c1;
    double* const next = b + (k + 1) * h;
    // Lanes start below every magnitude, so each takes its first non-NaN entry.
    __m512d lane_max = _mm512_set1_pd(-1.0);
    __m512i lane_row = _mm512_setzero_si512();
    __m512i row = _mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(k + 1)),
                                   _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
    __m512i const step = _mm512_set1_epi64(8);
    for (std::size_t r = k + 1; r < h; r += 8) {
        std::size_t const count = h - r < 8 ? h - r : 8;
        __mmask8 const lanes = static_cast<__mmask8>((1u << count) - 1);
        __m512d const l = _mm512_div_pd(_mm512_maskz_loadu_pd(lanes, column + r), pivot);
        _mm512_mask_storeu_pd(column + r, lanes, l);
        for (std::size_t j = k + 1; j < c1; ++j) {
            double* const target = b + j * h + r;
            __m512d const a = _mm512_set1_pd(-b[j * h + k]);
            _mm512_mask_storeu_pd(target, lanes, _mm512_fmadd_pd(a, l, _mm512_maskz_loadu_pd(lanes, target)));
        }
        if (search) {
            __m512d const m = _mm512_abs_pd(_mm512_maskz_loadu_pd(lanes, next + r));
            __mmask8 const greater = _mm512_mask_cmp_pd_mask(lanes, m, lane_max, _CMP_GT_OQ);
            lane_max = _mm512_mask_mov_pd(lane_max, greater, m);
            lane_row = _mm512_mask_mov_epi64(lane_row, greater, row);
        }
        row = _mm512_add_epi64(row, step);
    }
    if (!search) return {k, 0.0};
    // A NaN in the first row stays the candidate, as in a plain walk.
    double const first = std::fabs(next[k + 1]);
    if (std::isnan(first)) return {k + 1, first};
    return merge_lanes(lane_max, lane_row);
}

}  // namespace veldra::detail
