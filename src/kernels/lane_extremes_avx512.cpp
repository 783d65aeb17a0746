#include <immintrin.h>

#include <cstdint>

#include "kernels/lane_extremes.hpp"

namespace veldra::detail {

namespace {

// Groups of eight held in flight at once, each group one register.
constexpr std::size_t lane_sets = 4;

// v when it is strictly better than the lane, else the lane: the packed
// maximum and minimum return their second operand on equality and NaN. (The
// all-lanes mask form spares the compiler's header an undefined register.)
__m512d keep_better(std::greater<double> const&, __m512d v, __m512d lane) {
    return _mm512_mask_max_pd(v, 0xFF, v, lane);
}
__m512d keep_better(std::less<double> const&, __m512d v, __m512d lane) { return _mm512_mask_min_pd(v, 0xFF, v, lane); }

// Equal lanes whose sign bits differ: a zero of each sign.
bool signed_zero_tie(__m512d u, __m512d v) {
    __mmask8 const equal = _mm512_cmp_pd_mask(u, v, _CMP_EQ_OQ);
    __m512i const differ = _mm512_xor_si512(_mm512_castpd_si512(u), _mm512_castpd_si512(v));
    return _mm512_mask_test_epi64_mask(equal, differ, _mm512_set1_epi64(INT64_MIN)) != 0;
}

template <class Better>
bool single_chain(double const* x, std::size_t groups, Better const& better, double* lane) {
    __m512d best = _mm512_loadu_pd(x);
    __mmask8 nan = 0;
    for (std::size_t g = 0; g < groups * 8; g += 8) {
        __m512d const v = _mm512_loadu_pd(x + g);
        nan |= _mm512_cmp_pd_mask(v, v, _CMP_UNORD_Q);
        best = keep_better(better, v, best);
    }
    _mm512_storeu_pd(lane, best);
    return nan != 0;
}

}  // namespace

// The AVX2 form's interleaved chains and exact merge, one register per group.
template <class Better>
bool avx512_lane_extremes(double const* x, std::size_t groups, Better const& better, double* lane) {
    if (groups < lane_sets) return single_chain(x, groups, better, lane);
    __m512d best[lane_sets];
    for (std::size_t s = 0; s < lane_sets; ++s) best[s] = _mm512_loadu_pd(x + 8 * s);
    __mmask8 nan = 0;
    std::size_t const end = groups * 8;
    std::size_t g = 0;
    for (; g + 8 * lane_sets <= end; g += 8 * lane_sets) {
        for (std::size_t s = 0; s < lane_sets; ++s) {
            __m512d const v = _mm512_loadu_pd(x + g + 8 * s);
            nan |= _mm512_cmp_pd_mask(v, v, _CMP_UNORD_Q);
            best[s] = keep_better(better, v, best[s]);
        }
    }
    for (; g < end; g += 8) {
        __m512d const v = _mm512_loadu_pd(x + g);
        nan |= _mm512_cmp_pd_mask(v, v, _CMP_UNORD_Q);
        best[0] = keep_better(better, v, best[0]);
    }
    for (std::size_t s = 1; s < lane_sets; ++s) {
        if (nan == 0 && signed_zero_tie(best[s], best[0])) return single_chain(x, groups, better, lane);
        best[0] = keep_better(better, best[s], best[0]);
    }
    _mm512_storeu_pd(lane, best[0]);
    return nan != 0;
}

template bool avx512_lane_extremes(double const*, std::size_t, std::greater<double> const&, double*);
template bool avx512_lane_extremes(double const*, std::size_t, std::less<double> const&, double*);

}  // namespace veldra::detail
