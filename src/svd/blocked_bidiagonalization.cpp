// The panel form of the float64 bidiagonal reduction. Within a panel of up to
// 32 steps the reflections are not applied to A. Row t of four panel arrays
// records step k0 + t instead, at true column coordinates:
//     U_p[t] = v (left reflector),  Y_p[t] = eta with H M = M - v eta^T,
//     V_p[t] = w (right reflector), X_p[t] = xi  with M G = M - xi w^T,
// so that the current matrix is A0 - U_p^T Y_p - X_p^T V_p, A0 being A at the
// start of the panel. Each step corrects the one column and row it needs on
// the fly and forms eta and xi from two passes over A0 (the O(n^2) work of a
// step, only reading A); after the panel the trailing matrix receives the
// whole update as one matrix product of depth 2p.

#include <algorithm>
#include <utility>

#include "core/complex_arithmetic.hpp"
#include "factor/householder.hpp"
#include "kernels/gemm.hpp"
#include "kernels/scaled_updates.hpp"
#include "parallel/parallel_for.hpp"
#include "parallel/partition.hpp"
#include "svd/bidiagonal_bases.hpp"
#include "svd/bidiagonalization.hpp"

namespace veldra::detail {

namespace {

constexpr std::size_t first_blocked_order = 128;
constexpr std::size_t panel_width = 32;
// Column tiles of the eta row are 64 to 1024 columns wide, about two per
// thread, and accumulate 16 rows per pass.
constexpr std::size_t narrowest_tile = 64;
constexpr std::size_t widest_tile = 1024;
constexpr std::size_t tiles_per_thread = 2;
constexpr std::size_t row_block = 16;

bool tail_is_nonzero(buffer<double> const& x) {
    return std::any_of(x.begin() + 1, x.end(), [](double value) { return value != 0.0; });
}

// The four p x n panel arrays of one panel, zero-filled, interleaved by step
// in two 2p x n row-major arrays: ux holds U_p[t] in row 2t and X_p[t] in row
// 2t+1, yv holds Y_p[t] in row 2t and V_p[t] in row 2t+1. The corrections
// that take the terms of one step before the next are then one multi-row
// update over stride n, those that take one kind of term over stride 2n, and
// the trailing update is one product of depth 2p.
struct panel_arrays {
    std::size_t p, n;
    buffer<double> ux, yv;
    panel_arrays(std::size_t p, std::size_t n) : p(p), n(n), ux(2 * p * n, 0.0), yv(2 * p * n, 0.0) {}
    double* U(std::size_t t) { return ux.data() + 2 * t * n; }
    double* X(std::size_t t) { return ux.data() + (2 * t + 1) * n; }
    double* Y(std::size_t t) { return yv.data() + 2 * t * n; }
    double* V(std::size_t t) { return yv.data() + (2 * t + 1) * n; }
};

// Column j of the current matrix from row j down: A0's column less the panel's
// t earlier steps, x -= Y_p[s][j] U_p[s] and then x -= V_p[s][j] X_p[s] for
// each s in turn.
buffer<double> current_column(buffer<double> const& A, std::size_t n, panel_arrays& panel, std::size_t j,
                              std::size_t t) {
    buffer<double> x(n - j);
    for (std::size_t r = j; r < n; ++r) x[r - j] = A[r * n + j];
    buffer<double> coef(2 * t);
    for (std::size_t q = 0; q < 2 * t; ++q) coef[q] = panel.yv[q * n + j];
    subtract_rows(x.data(), coef.data(), panel.ux.data() + j, n, 2 * t, n - j);
    return x;
}

// The width of the column tiles of the eta row: a multiple of 64, wide enough
// that a tile's rows are long runs of memory, narrow enough that every thread
// of the budget gets tiles. The width changes no value: each element of eta
// takes its terms in row order whatever the tiling.
std::size_t eta_tile_width(std::size_t columns) {
    return piece_width(columns, {narrowest_tile, tiles_per_thread, narrowest_tile, widest_tile});
}

// Y_p[t][j+1 .. n-1] = eta = 2 M^T v for the current matrix M, rows j .. n-1:
// 2 (A0^T v - Y_p^T (U_p v) - V_p^T (X_p v)), in column tiles. A tile
// accumulates A0^T v over blocks of rows, each row block one pass of the
// multi-row update along the tile, so that A is read in long row runs.
void form_left_update(buffer<double> const& A, std::size_t n, panel_arrays& panel, std::size_t j, std::size_t t,
                      buffer<double> const& v) {
    std::size_t const m = n - j;
    // ab[2s] = U_p[s] v, ab[2s+1] = X_p[s] v: the coefficients of Y_p[s], V_p[s].
    buffer<double> ab(2 * t);
    for (std::size_t q = 0; q < 2 * t; ++q) ab[q] = dot_product(panel.ux.data() + q * n + j, v.data(), m);
    buffer<double> minus_v(m);
    std::transform(v.begin(), v.end(), minus_v.begin(), negated<double>);
    std::size_t const columns = n - j - 1;
    std::size_t const width = eta_tile_width(columns);
    double const* const rows = A.data() + j * n;
    parallel_for(blocks_of(columns, width), 4 * width * m, [&](std::size_t tile) {
        std::size_t const c0 = j + 1 + tile * width;
        std::size_t const w = std::min(width, n - c0);
        double g[widest_tile] = {};
        for (std::size_t r0 = 0; r0 < m; r0 += row_block) {
            std::size_t const h = std::min(row_block, m - r0);
            subtract_rows(g, minus_v.data() + r0, rows + r0 * n + c0, n, h, w);
        }
        subtract_rows(g, ab.data(), panel.yv.data() + c0, n, 2 * t, w);
        double* const eta = panel.Y(t) + c0;
        for (std::size_t k = 0; k < w; ++k) eta[k] = 2.0 * g[k];
    });
}

// Row j of the current matrix right of the diagonal, after the left
// reflection of step t and before its right reflection.
buffer<double> current_row(buffer<double> const& A, std::size_t n, panel_arrays& panel, std::size_t j, std::size_t t) {
    std::size_t const m = n - j - 1;
    buffer<double> y(A.begin() + j * n + j + 1, A.begin() + (j + 1) * n);
    buffer<double> coef(t + 1);
    for (std::size_t s = 0; s <= t; ++s) coef[s] = panel.U(s)[j];
    subtract_rows(y.data(), coef.data(), panel.Y(0) + j + 1, 2 * n, t + 1, m);
    for (std::size_t s = 0; s < t; ++s) coef[s] = panel.X(s)[j];
    subtract_rows(y.data(), coef.data(), panel.V(0) + j + 1, 2 * n, t, m);
    return y;
}

// X_p[t][j+1 .. n-1] = xi = 2 M w for the current matrix M (this step's left
// reflection included), rows j+1 .. n-1: 2 (A0 w - U_p^T (Y_p w) - X_p^T (V_p w)).
void form_right_update(buffer<double> const& A, std::size_t n, panel_arrays& panel, std::size_t j, std::size_t t,
                       buffer<double> const& w) {
    std::size_t const m = n - j - 1;
    buffer<double> c1(t + 1), c2(t);
    for (std::size_t s = 0; s <= t; ++s) c1[s] = dot_product(panel.Y(s) + j + 1, w.data(), m);
    for (std::size_t s = 0; s < t; ++s) c2[s] = dot_product(panel.V(s) + j + 1, w.data(), m);
    buffer<double> z(m, 0.0);
    double const* const a = A.data();
    parallel_for(m, 8 * (n - j), [&](std::size_t q) { z[q] = dot_product(a + (j + 1 + q) * n + j + 1, w.data(), m); });
    subtract_rows(z.data(), c1.data(), panel.U(0) + j + 1, 2 * n, t + 1, m);
    subtract_rows(z.data(), c2.data(), panel.X(0) + j + 1, 2 * n, t, m);
    double* const xi = panel.X(t) + j + 1;
    for (std::size_t k = 0; k < m; ++k) xi[k] = 2.0 * z[k];
}

// A[k1..n-1][k1..n-1] -= U_p^T Y_p + X_p^T V_p on that block, as one product
// of depth 2p taking the two terms of each step in turn: (-ux)^T yv, the
// transposition and negation applied while the product packs its operand.
void update_trailing(buffer<double>& A, std::size_t n, panel_arrays& panel, std::size_t k1) {
    std::size_t const r = n - k1;
    gemm_operand<double> const left{panel.ux.data() + k1, n, operand_form::transposed, true};
    gemm_operand<double> const right{panel.yv.data() + k1, n};
    gemm_op<double>(r, r, 2 * panel.p, left, right, A.data() + k1 * n + k1, n);
}

}  // namespace

bidiagonal_record<double> record_bidiagonal(buffer<double>& A, std::size_t n, buffer<double>& d, buffer<double>& e) {
    if (n < first_blocked_order) return record_bidiagonal_unblocked<double>(A, n, d, e);
    bidiagonal_record<double> record{reflector_list<double>(n), reflector_list<double>(n), buffer<double>(n, 1.0),
                                     buffer<double>(n, 1.0)};
    reflector_list<double>& left = record.left;
    reflector_list<double>& right = record.right;

    for (std::size_t k0 = 0; k0 < n; k0 += panel_width) {
        std::size_t const k1 = std::min(k0 + panel_width, n);
        panel_arrays panel(k1 - k0, n);
        for (std::size_t j = k0; j < k1; ++j) {
            std::size_t const t = j - k0;
            buffer<double> x = current_column(A, n, panel, j, t);
            if (tail_is_nonzero(x)) {
                d[j] = householder_in_place(x);
                form_left_update(A, n, panel, j, t, x);
                std::copy(x.begin(), x.end(), panel.U(t) + j);
                left[j] = std::move(x);
            } else {
                d[j] = x[0];
            }
            if (j + 1 == n) break;

            buffer<double> y = current_row(A, n, panel, j, t);
            if (tail_is_nonzero(y)) {
                e[j] = householder_in_place(y);
                form_right_update(A, n, panel, j, t, y);
                std::copy(y.begin(), y.end(), panel.V(t) + j + 1);
                right[j] = std::move(y);
            } else {
                e[j] = y[0];
            }
        }
        if (k1 < n) update_trailing(A, n, panel, k1);
    }
    e[n - 1] = 0.0;
    return record;
}

template <>
void bidiagonalize<double>(buffer<double>& A, std::size_t n, buffer<double>& d, buffer<double>& e, buffer<double>& U,
                           buffer<double>& V, bool vectors) {
    bidiagonal_record<double> record = record_bidiagonal(A, n, d, e);
    if (vectors) form_bidiagonal_bases(record.left, std::move(record.right), record.sigma, record.tau, n, U, V);
}

}  // namespace veldra::detail
