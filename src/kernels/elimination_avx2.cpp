// The AVX2 one-pass elimination step and forward substitution of LU's panel:
// the AVX-512F steps with four-row chunks and blends in place of masks. Every
// element gets the same true division and fused multiply-adds as the column
// passes of path 1.

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "kernels/elimination.hpp"

namespace veldra::detail {

namespace {

// Rows per block of one elimination step.
constexpr std::size_t row_block = 256;

// The rows of a column are visited in chunks of four at fixed offsets from the
// column's start, so that every step loads exactly what the previous step
// stored. A chunk that begins above the first row to change is loaded and
// stored whole with its upper rows blended back unchanged; a chunk that runs
// past the column's end (into the next column) is masked.
struct chunk {
    std::size_t row;  // first row of the chunk, a multiple of four
    __m256i lanes;    // all bits set in the rows of the chunk that change
    bool whole;       // load and store all four rows
};

__m256i lanes_between(std::size_t first, std::size_t end) {
    __m256i const index = _mm256_setr_epi64x(0, 1, 2, 3);
    __m256i const low = _mm256_set1_epi64x(static_cast<long long>(first) - 1);
    __m256i const high = _mm256_set1_epi64x(static_cast<long long>(end));
    return _mm256_and_si256(_mm256_cmpgt_epi64(index, low), _mm256_cmpgt_epi64(high, index));
}

// f(chunk) for the chunks that cover rows r0 … r1 − 1 of a column of h rows.
template <class F>
void for_chunks(std::size_t r0, std::size_t r1, std::size_t h, F const& f) {
    for (std::size_t r = r0 / 4 * 4; r < r1; r += 4) {
        std::size_t const first = r < r0 ? r0 - r : 0;
        std::size_t const end = r + 4 > r1 ? r1 - r : 4;
        f(chunk{r, lanes_between(first, end), r + 4 <= h});
    }
}

__m256d load(double const* p, chunk const& c) {
    return c.whole ? _mm256_loadu_pd(p + c.row) : _mm256_maskload_pd(p + c.row, c.lanes);
}

// Stores the changing rows of v; whole chunks store the others as loaded.
void store(double* p, chunk const& c, __m256d loaded, __m256d v) {
    if (c.whole)
        _mm256_storeu_pd(p + c.row, _mm256_blendv_pd(loaded, v, _mm256_castsi256_pd(c.lanes)));
    else
        _mm256_maskstore_pd(p + c.row, c.lanes, v);
}

}  // namespace

pivot_candidate avx2_eliminate(double* b, std::size_t h, std::size_t k, std::size_t c1) {
    double* const column = b + k * h;
    __m256d const pivot = _mm256_set1_pd(column[k]);
    bool const search = k + 1 < c1;
    __m256d const magnitude_bits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    // Lanes start below every magnitude, so each takes its first non-NaN entry.
    __m256d lane_max = _mm256_set1_pd(-1.0);
    __m256i lane_row = _mm256_setzero_si256();
    __m256i const lane_offsets = _mm256_setr_epi64x(0, 1, 2, 3);
    for (std::size_t r0 = k + 1; r0 < h;) {
        std::size_t const r1 = h - r0 < row_block ? h : (r0 / 4 * 4) + row_block;
        for_chunks(r0, r1, h, [&](chunk const& c) {
            __m256d const v = load(column, c);
            store(column, c, v, _mm256_div_pd(v, pivot));
        });
        for (std::size_t j = k + 1; j < c1; ++j) {
            double* const target = b + j * h;
            __m256d const a = _mm256_set1_pd(-target[k]);
            bool const next = search && j == k + 1;
            for_chunks(r0, r1, h, [&](chunk const& c) {
                __m256d const t = load(target, c);
                __m256d const v = _mm256_fmadd_pd(a, load(column, c), t);
                store(target, c, t, v);
                if (next) {
                    __m256d const m = _mm256_and_pd(v, magnitude_bits);
                    __m256d const greater = _mm256_and_pd(_mm256_cmp_pd(m, lane_max, _CMP_GT_OQ),
                                                          _mm256_castsi256_pd(c.lanes));
                    __m256i const row = _mm256_add_epi64(_mm256_set1_epi64x(static_cast<long long>(c.row)),
                                                         lane_offsets);
                    lane_max = _mm256_blendv_pd(lane_max, m, greater);
                    lane_row = _mm256_castpd_si256(
                        _mm256_blendv_pd(_mm256_castsi256_pd(lane_row), _mm256_castsi256_pd(row), greater));
                }
            });
        }
        r0 = r1;
    }
    if (!search) return {k, 0.0};
    // A NaN in the first row stays the candidate, as in a plain walk.
    double const first = std::fabs(b[(k + 1) * h + k + 1]);
    if (std::isnan(first)) return {k + 1, first};
    alignas(32) double maxima[4];
    alignas(32) std::uint64_t rows[4];
    _mm256_store_pd(maxima, lane_max);
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows), lane_row);
    pivot_candidate best{rows[0], maxima[0]};
    for (int l = 1; l < 4; ++l)
        if (maxima[l] > best.magnitude || (maxima[l] == best.magnitude && rows[l] < best.row))
            best = {rows[l], maxima[l]};
    return best;
}

void avx2_unit_lower_solve(double* b, std::size_t h, std::size_t c0, std::size_t m, std::size_t j) {
    double* const target = b + j * h;
    for (std::size_t p = c0; p + 1 < m; ++p) {
        double const* const multipliers = b + p * h;
        __m256d const a = _mm256_set1_pd(-target[p]);
        for_chunks(p + 1, m, h, [&](chunk const& c) {
            __m256d const t = load(target, c);
            store(target, c, t, _mm256_fmadd_pd(a, load(multipliers, c), t));
        });
    }
}

}  // namespace veldra::detail
