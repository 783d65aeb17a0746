// The rotation-chain kernels for AVX2 (path 1). Built with -mavx2 -mfma
// and without contraction; every product is a separate
// multiplication, so the results equal the portable replay's bit for bit.

#include <immintrin.h>

#include <cmath>

#include "factor/rotation_kernels.hpp"

namespace veldra::detail {

namespace {

// Vectors per pass: enough independent work to hide the latency of the
// carried row's chain of dependences, few enough to stay in registers.
constexpr std::size_t real_vectors = 4;
// A register holds two complex elements, so a complex pass covers 4 columns where a real pass
// covers 16.
constexpr std::size_t complex_vectors = 2;

// The row a chain starts by carrying, and the one it ends by writing.
std::size_t carried_first(row_operation const* chain, bool backward) { return backward ? chain[0].j : chain[0].i; }
// Needs length of at least 1; with 0 the subtraction would wrap and index far outside the chain.
std::size_t carried_last(row_operation const* chain, std::size_t length, bool backward) {
    return backward ? chain[length - 1].i : chain[length - 1].j;
}

}  // namespace

// Replays the entire chain on 16 columns before moving to the next 16, so the shared row is loaded
// once and stored once per pass however long the chain is.
void avx2_rotate_chain(row_operation const* chain, std::size_t length, bool backward, double* a,
                         std::size_t ncols, std::size_t col0, std::size_t w) {
    constexpr std::size_t V = real_vectors;
    // There is no tail loop: if w were not a multiple of 16, the last pass would read and write
    // past the block.
    for (std::size_t k = col0; k < col0 + w; k += 4 * V) {
        __m256d carried[V];
        double const* first = a + carried_first(chain, backward) * ncols + k;
#pragma GCC unroll 4
        for (std::size_t v = 0; v < V; ++v) carried[v] = _mm256_loadu_pd(first + 4 * v);
        for (std::size_t r = 0; r < length; ++r) {
            __m256d const c = _mm256_set1_pd(chain[r].c);
            __m256d const s = _mm256_set1_pd(chain[r].s);
            double* const ri = a + chain[r].i * ncols + k;
            double* const rj = a + chain[r].j * ncols + k;
            if (backward) {
#pragma GCC unroll 4
                for (std::size_t v = 0; v < V; ++v) {
                    __m256d const x = _mm256_loadu_pd(ri + 4 * v);
                    // Row j must be stored before carried changes, since both results need the old
                    // value. With c = 0.6, s = 0.8, x = 5 and carried = 10, row j gets 6 - 4 = 2
                    // and carried becomes 3 + 8 = 11.
                    _mm256_storeu_pd(rj + 4 * v, _mm256_sub_pd(_mm256_mul_pd(c, carried[v]), _mm256_mul_pd(s, x)));
                    carried[v] = _mm256_add_pd(_mm256_mul_pd(c, x), _mm256_mul_pd(s, carried[v]));
                }
            } else {
#pragma GCC unroll 4
                for (std::size_t v = 0; v < V; ++v) {
                    __m256d const y = _mm256_loadu_pd(rj + 4 * v);
                    // The mirror case: carried plays row i, so the sum goes to memory and the
                    // difference is carried on.
                    _mm256_storeu_pd(ri + 4 * v, _mm256_add_pd(_mm256_mul_pd(c, carried[v]), _mm256_mul_pd(s, y)));
                    carried[v] = _mm256_sub_pd(_mm256_mul_pd(c, y), _mm256_mul_pd(s, carried[v]));
                }
            }
        }
        // The last rotation stored only one of its two rows; the other exists only in the
        // registers until this write.
        double* const last = a + carried_last(chain, length, backward) * ncols + k;
#pragma GCC unroll 4
        for (std::size_t v = 0; v < V; ++v) _mm256_storeu_pd(last + 4 * v, carried[v]);
    }
}

// Replays the chain on 4 complex columns per pass with the short product formula, and hands those
// columns to the full rule from the first rotation whose inputs are not all finite.
void avx2_rotate_complex_chain(row_operation const* chain, std::size_t length, bool backward,
                                 std::complex<double>* a, std::size_t ncols, std::size_t col0, std::size_t w) {
    constexpr std::size_t V = complex_vectors;
    // Arguments run from the highest slot down, so -0.0 lands in the even slots (real parts) and
    // +0.0 in the odd ones (imaginary parts).
    __m256d const z = _mm256_set_pd(0.0, -0.0, 0.0, -0.0);
    auto const row = [&](std::size_t i, std::size_t k) { return reinterpret_cast<double*>(a + i * ncols + k); };
    for (std::size_t k = col0; k < col0 + w; k += 2 * V) {
        __m256d carried[V];
        double const* first = row(carried_first(chain, backward), k);
#pragma GCC unroll 2
        for (std::size_t v = 0; v < V; ++v) carried[v] = _mm256_loadu_pd(first + 4 * v);
        // Declared outside the loop because its final value tells whether, and at which rotation,
        // the fast path stopped.
        std::size_t r = 0;
        for (; r < length; ++r) {
            double* const ri = row(chain[r].i, k);
            double* const rj = row(chain[r].j, k);
            double const* const other = backward ? ri : rj;
            __m256d x[V], y[V], zx[V], zy[V];
            int not_finite = 0;
#pragma GCC unroll 4
            for (std::size_t v = 0; v < V; ++v) {
                __m256d const o = _mm256_loadu_pd(other + 4 * v);
                x[v] = backward ? o : carried[v];
                y[v] = backward ? carried[v] : o;
                // The shuffle swaps real and imaginary parts within each element. Multiplying by a
                // zero gives a signed zero for a finite part and NaN for an infinite or NaN one.
                zx[v] = _mm256_mul_pd(z, _mm256_shuffle_pd(x[v], x[v], 0x5));
                zy[v] = _mm256_mul_pd(z, _mm256_shuffle_pd(y[v], y[v], 0x5));
                // An unordered comparison is true when either operand is NaN, so one test covers
                // both rows.
                not_finite |= _mm256_movemask_pd(_mm256_cmp_pd(zx[v], zy[v], _CMP_UNORD_Q));
            }
            // Leaves before anything of rotation r is stored or carried, so the rows and carried
            // still hold the state before it and the rule can redo it from there.
            if (not_finite != 0 || !std::isfinite(chain[r].c) || !std::isfinite(chain[r].s)) break;
            __m256d const c = _mm256_set1_pd(chain[r].c);
            __m256d const s = _mm256_set1_pd(chain[r].s);
            double* const written = backward ? rj : ri;
#pragma GCC unroll 4
            for (std::size_t v = 0; v < V; ++v) {
                // Adding the zero term is not idle: it settles the sign of a zero result, as when
                // -0.0 plus +0.0 gives +0.0.
                __m256d const cx = _mm256_add_pd(_mm256_mul_pd(c, x[v]), zx[v]);
                __m256d const sy = _mm256_add_pd(_mm256_mul_pd(s, y[v]), zy[v]);
                __m256d const cy = _mm256_add_pd(_mm256_mul_pd(c, y[v]), zy[v]);
                __m256d const sx = _mm256_add_pd(_mm256_mul_pd(s, x[v]), zx[v]);
                __m256d const new_x = _mm256_add_pd(cx, sy);
                __m256d const new_y = _mm256_sub_pd(cy, sx);
                _mm256_storeu_pd(written + 4 * v, backward ? new_y : new_x);
                carried[v] = backward ? new_x : new_y;
            }
        }
        std::complex<double> held[2 * V];
#pragma GCC unroll 4
        for (std::size_t v = 0; v < V; ++v) _mm256_storeu_pd(reinterpret_cast<double*>(held) + 4 * v, carried[v]);
        if (r < length) {
            // Rotation r itself is included: stopping at r = 3 in a chain of 10 passes on 7
            // rotations. Only this pass's columns are affected; the next pass starts again on the
            // fast path.
            rotate_complex_chain_by_rule(chain + r, length - r, backward, held, a, ncols, k, 2 * V);
        } else {
            std::complex<double>* const last = a + carried_last(chain, length, backward) * ncols + k;
            std::copy(held, held + 2 * V, last);
        }
    }
}

}  // namespace veldra::detail
