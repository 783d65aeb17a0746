#include <immintrin.h>

#include "kernels/lane_extremes.hpp"

namespace veldra::detail {

namespace {

// Groups of eight held in flight at once, each set of lanes its own chain.
constexpr std::size_t lane_sets = 4;

// v when it is strictly better than the lane, else the lane: the packed
// maximum and minimum return their second operand on equality and NaN.
__m256d keep_better(std::greater<double> const&, __m256d v, __m256d lane) { return _mm256_max_pd(v, lane); }
__m256d keep_better(std::less<double> const&, __m256d v, __m256d lane) { return _mm256_min_pd(v, lane); }

__m256d nan_in_either(__m256d u, __m256d v) { return _mm256_cmp_pd(u, v, _CMP_UNORD_Q); }

// Equal lanes whose sign bits differ: a zero of each sign.
bool signed_zero_tie(__m256d u, __m256d v) {
    __m256d const equal = _mm256_cmp_pd(u, v, _CMP_EQ_OQ);
    return _mm256_movemask_pd(_mm256_and_pd(equal, _mm256_xor_pd(u, v))) != 0;
}

// The lanes in one chain, groups in order.
template <class Better>
bool single_chain(double const* x, std::size_t groups, Better const& better, double* lane) {
    __m256d low = _mm256_loadu_pd(x);
    __m256d high = _mm256_loadu_pd(x + 4);
    __m256d nan = _mm256_setzero_pd();
    for (std::size_t g = 0; g < groups * 8; g += 8) {
        __m256d const v_low = _mm256_loadu_pd(x + g);
        __m256d const v_high = _mm256_loadu_pd(x + g + 4);
        nan = _mm256_or_pd(nan, nan_in_either(v_low, v_high));
        low = keep_better(better, v_low, low);
        high = keep_better(better, v_high, high);
    }
    _mm256_storeu_pd(lane, low);
    _mm256_storeu_pd(lane + 4, high);
    return _mm256_movemask_pd(nan) != 0;
}

}  // namespace

// The groups are dealt round-robin to lane_sets chains, which hide the
// latency of the packed selects, and the chains are merged lane by lane. Each
// chain keeps the first of equal values among its own groups, and equal values
// are identical except for zeros of both signs: only when two chains end on
// such a pair can the merge not tell which came first, and then the lanes are
// taken from a single chain instead.
template <class Better>
bool avx2_lane_extremes(double const* x, std::size_t groups, Better const& better, double* lane) {
    if (groups < lane_sets) return single_chain(x, groups, better, lane);
    __m256d low[lane_sets];
    __m256d high[lane_sets];
    for (std::size_t s = 0; s < lane_sets; ++s) {
        low[s] = _mm256_loadu_pd(x + 8 * s);
        high[s] = _mm256_loadu_pd(x + 8 * s + 4);
    }
    __m256d nan = _mm256_setzero_pd();
    std::size_t const end = groups * 8;
    std::size_t g = 0;
    for (; g + 8 * lane_sets <= end; g += 8 * lane_sets) {
        for (std::size_t s = 0; s < lane_sets; ++s) {
            __m256d const v_low = _mm256_loadu_pd(x + g + 8 * s);
            __m256d const v_high = _mm256_loadu_pd(x + g + 8 * s + 4);
            nan = _mm256_or_pd(nan, nan_in_either(v_low, v_high));
            low[s] = keep_better(better, v_low, low[s]);
            high[s] = keep_better(better, v_high, high[s]);
        }
    }
    for (; g < end; g += 8) {
        __m256d const v_low = _mm256_loadu_pd(x + g);
        __m256d const v_high = _mm256_loadu_pd(x + g + 4);
        nan = _mm256_or_pd(nan, nan_in_either(v_low, v_high));
        low[0] = keep_better(better, v_low, low[0]);
        high[0] = keep_better(better, v_high, high[0]);
    }
    bool const nan_seen = _mm256_movemask_pd(nan) != 0;
    for (std::size_t s = 1; s < lane_sets; ++s) {
        if (!nan_seen && (signed_zero_tie(low[s], low[0]) || signed_zero_tie(high[s], high[0])))
            return single_chain(x, groups, better, lane);
        low[0] = keep_better(better, low[s], low[0]);
        high[0] = keep_better(better, high[s], high[0]);
    }
    _mm256_storeu_pd(lane, low[0]);
    _mm256_storeu_pd(lane + 4, high[0]);
    return nan_seen;
}

template bool avx2_lane_extremes(double const*, std::size_t, std::greater<double> const&, double*);
template bool avx2_lane_extremes(double const*, std::size_t, std::less<double> const&, double*);

}  // namespace veldra::detail
