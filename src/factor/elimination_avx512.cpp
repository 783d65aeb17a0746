#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "factor/elimination.hpp"

namespace veldra::detail {

namespace {

// The lowest row among the lanes' largest magnitudes.
pivot_candidate merge_lanes(__m512d lane_max, __m512i lane_row) {
    alignas(64) double maxima[8];
    alignas(64) std::uint64_t rows[8];
    _mm512_store_pd(maxima, lane_max);
    _mm512_store_si512(rows, lane_row);
    pivot_candidate best{rows[0], maxima[0]};
    for (int l = 1; l < 8; ++l)
        if (maxima[l] > best.magnitude || (maxima[l] == best.magnitude && rows[l] < best.row)) best = {rows[l], maxima[l]};
    return best;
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
    // Full chunks with plain loads and stores (a masked store cannot forward
    // to the next step's loads of the same rows), then the tail under a mask.
    auto const chunk = [&](std::size_t r, __mmask8 lanes) {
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
    };
    std::size_t r = k + 1;
    for (; r + 8 <= h; r += 8) chunk(r, 0xff);
    if (r < h) chunk(r, static_cast<__mmask8>((1u << (h - r)) - 1));
    if (!search) return {k, 0.0};
    // A NaN in the first row stays the candidate, as in a plain walk.
    double const first = std::fabs(next[k + 1]);
    if (std::isnan(first)) return {k + 1, first};
    return merge_lanes(lane_max, lane_row);
}

}  // namespace veldra::detail
