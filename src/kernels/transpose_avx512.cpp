/*
 * Transposes a float64 block with AVX-512F registers: full 8 × 8 tiles pass through three rounds
 * of two-source permutes, and leftover columns and rows are copied value by value. These regions
 * are disjoint and together cover the block, so each destination value is written once.
 */
#include <immintrin.h>

#include "kernels/transpose.hpp"

namespace veldra::detail {

namespace {

// The 8 × 8 block at src (row stride lds) transposed into dst (row stride ldd).
void transpose_8x8(double const* src, std::size_t lds, double* dst, std::size_t ldd) {
    __m512d r[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm512_loadu_pd(src + i * lds);
    // Pairs of rows interleaved element by element.
    __m512i const even_elements = _mm512_setr_epi64(0, 8, 2, 10, 4, 12, 6, 14);
    // Indices 0–7 pick from the first operand and 8–15 from the second: rows 0 and 1 give r0[1]
    // r1[1] r0[3] r1[3] and so on.
    __m512i const odd_elements = _mm512_setr_epi64(1, 9, 3, 11, 5, 13, 7, 15);
    __m512d t[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm512_permutex2var_pd(r[2 * i], even_elements, r[2 * i + 1]);
        t[2 * i + 1] = _mm512_permutex2var_pd(r[2 * i], odd_elements, r[2 * i + 1]);
    }
    // Quadruples of rows by 128-bit lanes.
    __m512i const even_lanes = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    __m512i const odd_lanes = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    __m512d u[8];
    for (int h = 0; h < 2; ++h) {
        __m512d const* p = t + 4 * h;
        // For h = 0, u[0] is r0[0] r1[0] r2[0] r3[0] r0[4] r1[4] r2[4] r3[4].
        u[4 * h + 0] = _mm512_permutex2var_pd(p[0], even_lanes, p[2]);  // columns 0 and 4
        u[4 * h + 1] = _mm512_permutex2var_pd(p[0], odd_lanes, p[2]);   // columns 2 and 6
        u[4 * h + 2] = _mm512_permutex2var_pd(p[1], even_lanes, p[3]);  // columns 1 and 5
        u[4 * h + 3] = _mm512_permutex2var_pd(p[1], odd_lanes, p[3]);   // columns 3 and 7
    }
    // The two halves of each column from rows 0–3 and rows 4–7.
    __m512i const low_halves = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
    __m512i const high_halves = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
    // u[1] holds columns 2 and 6, so q = 1 must store at 2·ldd and 6·ldd.
    int const column_of[4] = {0, 2, 1, 3};
    for (int q = 0; q < 4; ++q) {
        _mm512_storeu_pd(dst + column_of[q] * ldd, _mm512_permutex2var_pd(u[q], low_halves, u[4 + q]));
        _mm512_storeu_pd(dst + (column_of[q] + 4) * ldd, _mm512_permutex2var_pd(u[q], high_halves, u[4 + q]));
    }
}

}  // namespace

void avx512_transpose(double const* src, std::size_t lds, std::size_t rows, std::size_t cols, double* dst,
                      std::size_t ldd) {
    // Rounded down because a tile always loads eight full values from eight rows: with 19 rows, 16
    // go through tiles and rows 16–18 through the last loop.
    std::size_t const full_rows = rows / 8 * 8;
    std::size_t const full_cols = cols / 8 * 8;
    for (std::size_t r = 0; r < full_rows; r += 8) {
        for (std::size_t c = 0; c < full_cols; c += 8) transpose_8x8(src + r * lds + c, lds, dst + c * ldd + r, ldd);
        for (std::size_t c = full_cols; c < cols; ++c)
            for (std::size_t g = 0; g < 8; ++g) dst[c * ldd + r + g] = src[(r + g) * lds + c];
    }
    for (std::size_t r = full_rows; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) dst[c * ldd + r] = src[r * lds + c];
}

}  // namespace veldra::detail
