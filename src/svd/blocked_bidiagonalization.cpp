// The panel form of the float64 bidiagonal reduction. Within a panel of up to
// 32 steps the reflections are not applied to A. Row t of four panel arrays
// records step k0 + t instead, at true column coordinates:
//     U_p[t] = v (left reflector),  Y_p[t] = eta with H M = M - v eta^T,
//     V_p[t] = w (right reflector), X_p[t] = xi  with M G = M - xi w^T,
// so that the current matrix is A0 - U_p^T Y_p - X_p^T V_p, A0 being A at the
// start of the panel. Each step corrects the one column and row it needs on
// the fly and forms eta and xi from two passes over A0 (the O(n^2) work of a
// step, only reading A); after the panel the trailing matrix receives the
// whole update as one matrix product of inner dimension 2p.

#include <algorithm>
#include <utility>

#include "factor/householder.hpp"
#include "factor/update_kernels.hpp"
#include "kernels/gemm.hpp"
#include "parallel/parallel_for.hpp"
#include "svd/bidiagonal_bases.hpp"
#include "svd/bidiagonalization.hpp"

namespace veldra::detail {

namespace {

constexpr std::size_t first_blocked_order = 128;
constexpr std::size_t panel_width = 32;
constexpr std::size_t tile_width = 64;

bool tail_is_nonzero(buffer<double> const& x) {
    return std::any_of(x.begin() + 1, x.end(), [](double value) { return value != 0.0; });
}

// The four p x n row-major panel arrays of one panel, zero-filled. Y_p and
// V_p share one 2p x n array, Y_p on top, which is the right factor of the
// trailing update as it stands.
struct panel_arrays {
    std::size_t p, n;
    buffer<double> u, x, yv;
    panel_arrays(std::size_t p, std::size_t n) : p(p), n(n), u(p * n, 0.0), x(p * n, 0.0), yv(2 * p * n, 0.0) {}
    double* U(std::size_t t) { return u.data() + t * n; }
    double* X(std::size_t t) { return x.data() + t * n; }
    double* Y(std::size_t t) { return yv.data() + t * n; }
    double* V(std::size_t t) { return yv.data() + (p + t) * n; }
};

// Column j of the current matrix from row j down: A0's column less the panel's
// t earlier steps, the two terms of one step before the next step.
buffer<double> current_column(buffer<double> const& A, std::size_t n, panel_arrays& panel, std::size_t j,
                              std::size_t t) {
    buffer<double> x(n - j);
    for (std::size_t r = j; r < n; ++r) x[r - j] = A[r * n + j];
    for (std::size_t s = 0; s < t; ++s) {
        add_scaled(x.data(), panel.U(s) + j, -panel.Y(s)[j], n - j);
        add_scaled(x.data(), panel.X(s) + j, -panel.V(s)[j], n - j);
    }
    return x;
}

// Y_p[t][j+1 .. n-1] = eta = 2 M^T v for the current matrix M, rows j .. n-1:
// 2 (A0^T v - Y_p^T (U_p v) - V_p^T (X_p v)), in tiles of 64 columns.
void form_left_update(buffer<double> const& A, std::size_t n, panel_arrays& panel, std::size_t j, std::size_t t,
                      buffer<double> const& v) {
    std::size_t const m = n - j;
    buffer<double> a(t), b(t);
    for (std::size_t s = 0; s < t; ++s) {
        a[s] = dot_product(panel.U(s) + j, v.data(), m);
        b[s] = dot_product(panel.X(s) + j, v.data(), m);
    }
    buffer<double> minus_v(m);
    std::transform(v.begin(), v.end(), minus_v.begin(), negated<double>);
    std::size_t const columns = n - j - 1;
    double const* const rows = A.data() + j * n;
    parallel_for(blocks_of(columns, tile_width), 256 * m, [&](std::size_t tile) {
        std::size_t const c0 = j + 1 + tile * tile_width;
        std::size_t const w = std::min(tile_width, n - c0);
        double g[tile_width] = {};
        subtract_rows(g, minus_v.data(), rows + c0, n, m, w);
        for (std::size_t i = 0; i < t; ++i) {
            add_scaled(g, panel.Y(i) + c0, -a[i], w);
            add_scaled(g, panel.V(i) + c0, -b[i], w);
        }
        double* const eta = panel.Y(t) + c0;
        for (std::size_t k = 0; k < w; ++k) eta[k] = 2.0 * g[k];
    });
}

// Row j of the current matrix right of the diagonal, after the left
// reflection of step t and before its right reflection.
buffer<double> current_row(buffer<double> const& A, std::size_t n, panel_arrays& panel, std::size_t j,
                           std::size_t t) {
    std::size_t const m = n - j - 1;
    buffer<double> y(A.begin() + j * n + j + 1, A.begin() + (j + 1) * n);
    for (std::size_t s = 0; s <= t; ++s) add_scaled(y.data(), panel.Y(s) + j + 1, -panel.U(s)[j], m);
    for (std::size_t s = 0; s < t; ++s) add_scaled(y.data(), panel.V(s) + j + 1, -panel.X(s)[j], m);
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
    parallel_for(m, 8 * (n - j), [&](std::size_t q) {
        z[q] = dot_product(a + (j + 1 + q) * n + j + 1, w.data(), m);
    });
    for (std::size_t s = 0; s <= t; ++s) add_scaled(z.data(), panel.U(s) + j + 1, -c1[s], m);
    for (std::size_t s = 0; s < t; ++s) add_scaled(z.data(), panel.X(s) + j + 1, -c2[s], m);
    double* const xi = panel.X(t) + j + 1;
    for (std::size_t k = 0; k < m; ++k) xi[k] = 2.0 * z[k];
}

// A[k1..n-1][k1..n-1] -= U_p^T Y_p + X_p^T V_p on that block: one product of
// inner dimension 2p, [-U_p^T, -X_p^T] [Y_p; V_p], whose terms each element
// receives in the order of the two separate products.
void update_trailing(buffer<double>& A, std::size_t n, panel_arrays& panel, std::size_t k1) {
    std::size_t const p = panel.p;
    std::size_t const r = n - k1;
    std::size_t const depth = 2 * p;
    buffer<double> left(r * depth);
    for (std::size_t i = 0; i < r; ++i)
        for (std::size_t s = 0; s < p; ++s) {
            left[i * depth + s] = -panel.U(s)[k1 + i];
            left[i * depth + p + s] = -panel.X(s)[k1 + i];
        }
    gemm<double>(r, r, depth, left.data(), depth, panel.Y(0) + k1, n, A.data() + k1 * n + k1, n);
}

}  // namespace

template <>
void bidiagonalize<double>(buffer<double>& A, std::size_t n, buffer<double>& d, buffer<double>& e,
                           buffer<double>& U, buffer<double>& V, bool vectors) {
    if (n < first_blocked_order) {
        bidiagonalize_unblocked<double>(A, n, d, e, U, V, vectors);
        return;
    }
    reflector_list<double> left(n);
    reflector_list<double> right(n);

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
    if (vectors) {
        buffer<double> const ones(n, 1.0);
        form_bidiagonal_bases(left, std::move(right), ones, ones, n, U, V);
    }
}

}  // namespace veldra::detail
