#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "kernels/elimination.hpp"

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
        if (maxima[l] > best.magnitude || (maxima[l] == best.magnitude && rows[l] < best.row))
            best = {rows[l], maxima[l]};
    return best;
}

// Rows per block of one elimination step.
constexpr std::size_t row_block = 256;

// The rows of a column are visited in chunks of eight at fixed offsets from
// the column's start, so that every step loads exactly what the previous step
// stored and the stores forward. A chunk that begins above the first row to
// change is loaded and stored whole, its upper lanes written back unchanged; a
// chunk that runs past the column's end (into the next column) is masked.
struct chunk {
    std::size_t row;  // first row of the chunk, a multiple of eight
    __mmask8 lanes;   // the rows of the chunk that change
    bool whole;       // load and store all eight rows
};

// f(chunk) for the chunks that cover rows r0 … r1 − 1 of a column of h rows.
template <class F>
void for_chunks(std::size_t r0, std::size_t r1, std::size_t h, F const& f) {
    for (std::size_t r = r0 / 8 * 8; r < r1; r += 8) {
        unsigned lanes = 0xff;
        if (r < r0) lanes &= ~((1u << (r0 - r)) - 1);
        if (r + 8 > r1) lanes &= (1u << (r1 - r)) - 1;
        f(chunk{r, static_cast<__mmask8>(lanes), r + 8 <= h});
    }
}

__m512d load(double const* p, chunk const& c) {
    return c.whole ? _mm512_loadu_pd(p + c.row) : _mm512_maskz_loadu_pd(c.lanes, p + c.row);
}

void store(double* p, chunk const& c, __m512d v) {
    if (c.whole)
        _mm512_storeu_pd(p + c.row, v);
    else
        _mm512_mask_storeu_pd(p + c.row, c.lanes, v);
}

}  // namespace

pivot_candidate avx512_eliminate(double* b, std::size_t h, std::size_t k, std::size_t c1) {
    double* const column = b + k * h;
    __m512d const pivot = _mm512_set1_pd(column[k]);
    bool const search = k + 1 < c1;
    // Lanes start below every magnitude, so each takes its first non-NaN entry.
    __m512d lane_max = _mm512_set1_pd(-1.0);
    __m512i lane_row = _mm512_setzero_si512();
    __m512i const lane_offsets = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
    // Rows go in blocks whose multipliers stay in L1 while every later column
    // is updated over the block; columns one at a time keep the accesses
    // sequential (columns a multiple of 4 KiB apart would fight over L1 sets).
    for (std::size_t r0 = k + 1; r0 < h;) {
        std::size_t const r1 = h - r0 < row_block ? h : (r0 / 8 * 8) + row_block;
        for_chunks(r0, r1, h, [&](chunk const& c) {
            __m512d const v = load(column, c);
            store(column, c, _mm512_mask_div_pd(v, c.lanes, v, pivot));
        });
        for (std::size_t j = k + 1; j < c1; ++j) {
            double* const target = b + j * h;
            __m512d const a = _mm512_set1_pd(-target[k]);
            bool const next = search && j == k + 1;
            for_chunks(r0, r1, h, [&](chunk const& c) {
                __m512d const v = _mm512_mask3_fmadd_pd(a, load(column, c), load(target, c), c.lanes);
                store(target, c, v);
                if (next) {
                    __m512d const m = _mm512_abs_pd(v);
                    __mmask8 const greater = _mm512_mask_cmp_pd_mask(c.lanes, m, lane_max, _CMP_GT_OQ);
                    __m512i const first_row = _mm512_set1_epi64(static_cast<long long>(c.row));
                    __m512i const row = _mm512_add_epi64(first_row, lane_offsets);
                    lane_max = _mm512_mask_mov_pd(lane_max, greater, m);
                    lane_row = _mm512_mask_mov_epi64(lane_row, greater, row);
                }
            });
        }
        r0 = r1;
    }
    if (!search) return {k, 0.0};
    // A NaN in the first row stays the candidate, as in a plain walk.
    double const first = std::fabs(b[(k + 1) * h + k + 1]);
    if (std::isnan(first)) return {k + 1, first};
    return merge_lanes(lane_max, lane_row);
}

void avx512_unit_lower_solve(double* b, std::size_t h, std::size_t c0, std::size_t m, std::size_t j) {
    double* const target = b + j * h;
    for (std::size_t p = c0; p + 1 < m; ++p) {
        double const* const multipliers = b + p * h;
        __m512d const a = _mm512_set1_pd(-target[p]);
        for_chunks(p + 1, m, h, [&](chunk const& c) {
            store(target, c, _mm512_mask3_fmadd_pd(a, load(multipliers, c), load(target, c), c.lanes));
        });
    }
}

}  // namespace veldra::detail
