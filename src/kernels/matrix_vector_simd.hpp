#pragma once
// The SIMD row kernels of the matrix-vector and symmetric products that the
// AVX2 and AVX-512F paths share, written once over a lane type L (see
// vector_kernels_simd.hpp) and inlined into the named kernels of
// matrix_vector_avx2.cpp and matrix_vector_avx512.cpp, each compiled for its
// own instruction set. Include only there.

#include <array>
#include <cstddef>

#include "kernels/matrix_vector.hpp"
#include "kernels/vector_kernels_simd.hpp"

namespace veldra::detail::simd {

// y[j..j+w) = fma(x_r, row[j..j+w), y[j..j+w)); returns the row values.
template <class L>
[[gnu::always_inline]] inline typename L::vector mirror(double const* row, typename L::vector x_r, double* y) {
    typename L::vector const a = L::load(row);
    L::store(y, L::fmadd(x_r, a, L::load(y)));
    return a;
}

// The one-row kernel of the symmetric product: the four accumulators of the
// dot product over blocks of 4·width, each block's y updates fused, their
// lanes summed to +0 in order, then tail(sum, row, x, x_r, y, m, r) for the
// columns from m on, as the path's dot product ends.
template <class L, double (*tail)(double, double const*, double const*, double, double*, std::size_t, std::size_t)>
[[gnu::always_inline]] inline double symmetric_row(double const* row, double const* x, double x_r, double* y,
                                                   std::size_t r) {
    using vector = typename L::vector;
    constexpr std::size_t w = L::width;
    vector const xr = L::broadcast(x_r);
    std::size_t const m = r - r % (4 * w);
    vector a0 = L::zero(), a1 = L::zero(), a2 = L::zero(), a3 = L::zero();
    for (std::size_t i = 0; i < m; i += 4 * w) {
        a0 = L::fmadd(mirror<L>(row + i, xr, y + i), L::load(x + i), a0);
        a1 = L::fmadd(mirror<L>(row + i + w, xr, y + i + w), L::load(x + i + w), a1);
        a2 = L::fmadd(mirror<L>(row + i + 2 * w, xr, y + i + 2 * w), L::load(x + i + 2 * w), a2);
        a3 = L::fmadd(mirror<L>(row + i + 3 * w, xr, y + i + 3 * w), L::load(x + i + 3 * w), a3);
    }
    double const sum = (((L::sum(a0) + 0.0) + L::sum(a1)) + L::sum(a2)) + L::sum(a3);
    return tail(sum, row, x, x_r, y, m, r);
}

// Rows r..r+3 of the symmetric product: the first phase over the columns
// below r rounded down to L::width, one pass over y in row order, then
// symmetric_rows_tail.
template <class L>
[[gnu::always_inline]] inline std::array<double, 4> symmetric_rows(double const* A_r, std::size_t lda, double const* x,
                                                                   double* y, std::size_t r) {
    using vector = typename L::vector;
    constexpr std::size_t w = L::width;
    double const* const row0 = A_r;
    double const* const row1 = A_r + lda;
    double const* const row2 = A_r + 2 * lda;
    double const* const row3 = A_r + 3 * lda;
    vector const x0 = L::broadcast(x[r]), x1 = L::broadcast(x[r + 1]);
    vector const x2 = L::broadcast(x[r + 2]), x3 = L::broadcast(x[r + 3]);
    vector s0 = L::zero(), s1 = L::zero(), s2 = L::zero(), s3 = L::zero();
    std::size_t const c0 = r - r % w;
    for (std::size_t j = 0; j < c0; j += w) {
        vector const a0 = L::load(row0 + j), a1 = L::load(row1 + j);
        vector const a2 = L::load(row2 + j), a3 = L::load(row3 + j);
        vector v = L::load(y + j);
        v = L::fmadd(x0, a0, v);
        v = L::fmadd(x1, a1, v);
        v = L::fmadd(x2, a2, v);
        v = L::fmadd(x3, a3, v);
        L::store(y + j, v);
        vector const xj = L::load(x + j);
        s0 = L::fmadd(a0, xj, s0);
        s1 = L::fmadd(a1, xj, s1);
        s2 = L::fmadd(a2, xj, s2);
        s3 = L::fmadd(a3, xj, s3);
    }
    std::array<double, 4> const partial = {L::sum(s0), L::sum(s1), L::sum(s2), L::sum(s3)};
    return symmetric_rows_tail<double>(A_r, lda, x, y, r, c0, partial);
}

// out[r] = dot(A + r·lda, x, n) for r < nrows, dot being the path's dot
// product over L: `rows` rows per pass over x, each x block loaded once
// serving them all, each row keeping the four accumulators of the dot
// product; the rows left over by dot itself.
template <class L, std::size_t rows, double (*dot)(double const*, double const*, std::size_t)>
[[gnu::always_inline]] inline void row_dots(double const* A, std::size_t lda, std::size_t nrows, double const* x,
                                            std::size_t n, double* out) {
    using vector = typename L::vector;
    constexpr std::size_t w = L::width;
    std::size_t const m = n - n % (4 * w);
    std::size_t r = 0;
    for (; r + rows <= nrows; r += rows) {
        double const* row[rows];
        vector s[rows][4];
        for (std::size_t k = 0; k < rows; ++k) {
            row[k] = A + (r + k) * lda;
            for (std::size_t q = 0; q < 4; ++q) s[k][q] = L::zero();
        }
        for (std::size_t i = 0; i < m; i += 4 * w) {
#pragma GCC unroll 4
            for (std::size_t q = 0; q < 4; ++q) {
                vector const xq = L::load(x + i + w * q);
#pragma GCC unroll 4
                for (std::size_t k = 0; k < rows; ++k) s[k][q] = L::fmadd(L::load(row[k] + i + w * q), xq, s[k][q]);
            }
        }
        for (std::size_t k = 0; k < rows; ++k)
            out[r + k] = L::finish_dot(s[k][0], s[k][1], s[k][2], s[k][3], row[k], x, m, n);
    }
    for (; r < nrows; ++r) out[r] = dot(A + r * lda, x, n);
}

// One group of width/2 complex elements of a Hermitian row a against x's
// group xj: P gathers (rho·x.re, iota·x.im) and Q (iota·x.re, rho·x.im) per
// element, and v, y's group, takes the row's contribution a_alternating·a +
// b·swapped, where a_alternating is (x_r.re, −x_r.re, ...) and b x_r.im
// broadcast for the row's own x_r.
template <class L>
[[gnu::always_inline]] inline void hermitian_step(typename L::vector a, typename L::vector xj,
                                                  typename L::vector a_alternating, typename L::vector b,
                                                  typename L::vector& P, typename L::vector& Q, typename L::vector& v) {
    typename L::vector const swapped = L::swap_parts(a);
    P = L::fmadd(a, xj, P);
    Q = L::fmadd(swapped, xj, Q);
    v = L::fmadd(a_alternating, a, v);
    v = L::fmadd(b, swapped, v);
}

// The element groups c0 to groups_end (both multiples of width/2) of one
// Hermitian row, continuing the accumulators P and Q; each group's y is
// loaded, takes the row's contribution and is stored back.
template <class L>
[[gnu::always_inline]] inline void hermitian_row_groups(double const* row, double const* x, double x_re, double x_im,
                                                        double* y, std::size_t c0, std::size_t groups_end,
                                                        typename L::vector& P, typename L::vector& Q) {
    typename L::vector const a_alternating = L::alternating(x_re);
    typename L::vector const b = L::broadcast(x_im);
    for (std::size_t j = c0; j < groups_end; j += L::width / 2) {
        typename L::vector v = L::load(y + 2 * j);
        hermitian_step<L>(L::load(row + 2 * j), L::load(x + 2 * j), a_alternating, b, P, Q, v);
        L::store(y + 2 * j, v);
    }
}

}  // namespace veldra::detail::simd
