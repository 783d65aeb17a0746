#pragma once
// The SIMD vector kernels written once over a lane type L (avx2_lanes,
// avx512_lanes): L::width float64 lanes per vector and the one instruction
// of its set behind each operation. vector_kernels_avx2.cpp and
// vector_kernels_avx512.cpp instantiate them, each compiled for its own
// instruction set, and include this header only there. The templates are
// inlined into the named kernels, but for the complex update, whose body
// each file instantiates out of line under its own lane type; the two
// instantiations are distinct functions, so no copy is shared between them. Every loop is the
// same at each width: blocks of four (dot, scaled add) or eight and then
// four (the updates) vectors, single vectors, then scalar fused steps; so
// each element's chain of operations, and the summation orders that
// vector_kernels.hpp states per path, follow from L::width alone.

#include <cmath>
#include <cstddef>

namespace veldra::detail::simd {

// Four accumulators over blocks of 4·width, then L::finish_dot.
template <class L>
[[gnu::always_inline]] inline double dot(double const* x, double const* y, std::size_t n) {
    constexpr std::size_t w = L::width;
    std::size_t const m = n - n % (4 * w);
    typename L::vector a0 = L::zero(), a1 = L::zero(), a2 = L::zero(), a3 = L::zero();
    for (std::size_t i = 0; i < m; i += 4 * w) {
        a0 = L::fmadd(L::load(x + i), L::load(y + i), a0);
        a1 = L::fmadd(L::load(x + i + w), L::load(y + i + w), a1);
        a2 = L::fmadd(L::load(x + i + 2 * w), L::load(y + i + 2 * w), a2);
        a3 = L::fmadd(L::load(x + i + 3 * w), L::load(y + i + 3 * w), a3);
    }
    return L::finish_dot(a0, a1, a2, a3, x, y, m, n);
}

template <class L>
[[gnu::always_inline]] inline void scaled_add(double* y, double const* x, double alpha, std::size_t n) {
    constexpr std::size_t w = L::width;
    typename L::vector const a = L::broadcast(alpha);
    std::size_t i = 0;
    for (; i + 4 * w <= n; i += 4 * w) {
        typename L::vector const y0 = L::fmadd(a, L::load(x + i), L::load(y + i));
        typename L::vector const y1 = L::fmadd(a, L::load(x + i + w), L::load(y + i + w));
        typename L::vector const y2 = L::fmadd(a, L::load(x + i + 2 * w), L::load(y + i + 2 * w));
        typename L::vector const y3 = L::fmadd(a, L::load(x + i + 3 * w), L::load(y + i + 3 * w));
        L::store(y + i, y0);
        L::store(y + i + w, y1);
        L::store(y + i + 2 * w, y2);
        L::store(y + i + 3 * w, y3);
    }
    for (; i + w <= n; i += w) L::store(y + i, L::fmadd(a, L::load(x + i), L::load(y + i)));
    for (; i < n; ++i) y[i] = std::fma(alpha, x[i], y[i]);
}

template <class L>
[[gnu::always_inline]] inline void subtract_products(double* row, double const* coef, double const* B, std::size_t ldb,
                                                     std::size_t k, std::size_t n) {
    constexpr std::size_t w = L::width;
    using vector = typename L::vector;
    std::size_t j = 0;
    // Eight independent accumulators keep the fused multiply-add units busy
    // through their latency; each element's chain is the same at any width.
    for (; j + 8 * w <= n; j += 8 * w) {
        vector r[8];
        for (int v = 0; v < 8; ++v) r[v] = L::load(row + j + w * v);
        for (std::size_t p = 0; p < k; ++p) {
            vector const c = L::broadcast(coef[p]);
            double const* b = B + p * ldb + j;
#pragma GCC unroll 8
            for (int v = 0; v < 8; ++v) r[v] = L::fnmadd(c, L::load(b + w * v), r[v]);
        }
        for (int v = 0; v < 8; ++v) L::store(row + j + w * v, r[v]);
    }
    for (; j + 4 * w <= n; j += 4 * w) {
        vector r0 = L::load(row + j), r1 = L::load(row + j + w);
        vector r2 = L::load(row + j + 2 * w), r3 = L::load(row + j + 3 * w);
        for (std::size_t p = 0; p < k; ++p) {
            vector const c = L::broadcast(coef[p]);
            double const* b = B + p * ldb + j;
            r0 = L::fnmadd(c, L::load(b), r0);
            r1 = L::fnmadd(c, L::load(b + w), r1);
            r2 = L::fnmadd(c, L::load(b + 2 * w), r2);
            r3 = L::fnmadd(c, L::load(b + 3 * w), r3);
        }
        L::store(row + j, r0);
        L::store(row + j + w, r1);
        L::store(row + j + 2 * w, r2);
        L::store(row + j + 3 * w, r3);
    }
    for (; j + w <= n; j += w) {
        vector r = L::load(row + j);
        for (std::size_t p = 0; p < k; ++p) r = L::fnmadd(L::broadcast(coef[p]), L::load(B + p * ldb + j), r);
        L::store(row + j, r);
    }
    for (; j < n; ++j) {
        double r = row[j];
        for (std::size_t p = 0; p < k; ++p) r = std::fma(-coef[p], B[p * ldb + j], r);
        row[j] = r;
    }
}

// One complex step on width/2 interleaved elements: r -= c*b, as
// re = fma(c.im, b.im, fma(-c.re, b.re, re)), im = fma(-c.im, b.re, fma(-c.re, b.im, im)).
template <class L>
[[gnu::always_inline]] inline typename L::vector subtract_complex_step(typename L::vector r, typename L::vector c_re,
                                                                       typename L::vector c_im_alternating,
                                                                       typename L::vector b) {
    r = L::fnmadd(c_re, b, r);
    return L::fmadd(c_im_alternating, L::swap_parts(b), r);
}

template <class L>
void subtract_complex_products(double* row, double const* coef, double const* B, std::size_t ldb, std::size_t k,
                               std::size_t n) {
    constexpr std::size_t w = L::width;  // doubles per vector
    constexpr std::size_t e = w / 2;     // complex elements per vector
    using vector = typename L::vector;
    std::size_t j = 0;
    // Eight independent accumulators per pass, as in the real update.
    for (; j + 8 * e <= n; j += 8 * e) {
        double* out = row + 2 * j;
        vector r[8];
        for (int v = 0; v < 8; ++v) r[v] = L::load(out + w * v);
        for (std::size_t p = 0; p < k; ++p) {
            vector const c_re = L::broadcast(coef[2 * p]);
            vector const c_im = L::alternating(coef[2 * p + 1]);
            double const* b = B + 2 * (p * ldb + j);
#pragma GCC unroll 8
            for (int v = 0; v < 8; ++v) r[v] = subtract_complex_step<L>(r[v], c_re, c_im, L::load(b + w * v));
        }
        for (int v = 0; v < 8; ++v) L::store(out + w * v, r[v]);
    }
    for (; j + 4 * e <= n; j += 4 * e) {
        double* out = row + 2 * j;
        vector r0 = L::load(out), r1 = L::load(out + w);
        vector r2 = L::load(out + 2 * w), r3 = L::load(out + 3 * w);
        for (std::size_t p = 0; p < k; ++p) {
            vector const c_re = L::broadcast(coef[2 * p]);
            vector const c_im = L::alternating(coef[2 * p + 1]);
            double const* b = B + 2 * (p * ldb + j);
            r0 = subtract_complex_step<L>(r0, c_re, c_im, L::load(b));
            r1 = subtract_complex_step<L>(r1, c_re, c_im, L::load(b + w));
            r2 = subtract_complex_step<L>(r2, c_re, c_im, L::load(b + 2 * w));
            r3 = subtract_complex_step<L>(r3, c_re, c_im, L::load(b + 3 * w));
        }
        L::store(out, r0);
        L::store(out + w, r1);
        L::store(out + 2 * w, r2);
        L::store(out + 3 * w, r3);
    }
    for (; j + e <= n; j += e) {
        vector r = L::load(row + 2 * j);
        for (std::size_t p = 0; p < k; ++p)
            r = subtract_complex_step<L>(r, L::broadcast(coef[2 * p]), L::alternating(coef[2 * p + 1]),
                                         L::load(B + 2 * (p * ldb + j)));
        L::store(row + 2 * j, r);
    }
    for (; j < n; ++j) {
        double re = row[2 * j];
        double im = row[2 * j + 1];
        for (std::size_t p = 0; p < k; ++p) {
            double const c_re = coef[2 * p];
            double const c_im = coef[2 * p + 1];
            double const b_re = B[2 * (p * ldb + j)];
            double const b_im = B[2 * (p * ldb + j) + 1];
            re = std::fma(c_im, b_im, std::fma(-c_re, b_re, re));
            im = std::fma(-c_im, b_re, std::fma(-c_re, b_im, im));
        }
        row[2 * j] = re;
        row[2 * j + 1] = im;
    }
}

}  // namespace veldra::detail::simd
