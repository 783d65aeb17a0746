#include "eigen/tridiagonalize.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/checks.hpp"
#include "core/complex_arithmetic.hpp"
#include "kernels/gemm.hpp"
#include "kernels/kernel_set.hpp"
#include "kernels/matrix_vector.hpp"
#include "kernels/scaled_updates.hpp"
#include "kernels/transpose.hpp"
#include "kernels/vector_kernels.hpp"
#include "parallel/parallel_for.hpp"

namespace veldra::detail {

namespace {

// Steps per panel, and the row chunk of the trailing product: a chunk updates
// the columns up to its own last row, so only the lower trapezoid is touched.
constexpr std::size_t panel_steps = 32;
constexpr std::size_t trailing_chunk_rows = 512;

// The trailing product runs as pieces of at most 64 rows by 256 columns,
// each a product of its own on one thread: the pieces of a row strip end at
// the strip's last row, so that of the upper triangle only a triangle of 64
// rows per strip is computed, and each thread packs the operands it uses.
// The strips divide the 512-row chunks.
constexpr std::size_t trailing_piece_rows = 64;
constexpr std::size_t trailing_piece_cols = 256;

// Coordinates per index of the parallel packing of the trailing product's
// operands, and the cost of moving one element, in the product's unit of one
// multiply-add: the panel rows it reads were last written on other cores.
constexpr std::size_t packing_block = 64;
constexpr std::size_t packing_element_cost = 8;

struct trailing_piece {
    std::size_t row0, rows, col0, cols;
};

// The pieces of the trailing product of an R x R block at inner dimension
// `depth`, the strips from the bottom up so that the widest come first; empty
// when some piece would take another product route than the 512-row chunk it
// lies in, which would change its elements. Every element gets the terms the
// chunk gives it, in the same order, since each takes its k terms in
// increasing depth whatever the cut.
template <class T>
std::vector<trailing_piece> trailing_pieces(std::size_t R, std::size_t depth) {
    std::vector<trailing_piece> pieces;
    for (std::size_t strip = blocks_of(R, trailing_piece_rows); strip-- > 0;) {
        std::size_t const row0 = strip * trailing_piece_rows;
        std::size_t const rows = std::min(trailing_piece_rows, R - row0);
        std::size_t const chunk0 = row0 - row0 % trailing_chunk_rows;
        std::size_t const chunk_rows = std::min(trailing_chunk_rows, R - chunk0);
        for (std::size_t col0 = 0; col0 < row0 + rows; col0 += trailing_piece_cols) {
            std::size_t const cols = std::min(trailing_piece_cols, row0 + rows - col0);
            if (!gemm_cut_keeps_route<T>(chunk_rows, chunk0 + chunk_rows, depth, rows, cols)) return {};
            pieces.push_back({row0, rows, col0, cols});
        }
    }
    return pieces;
}

// x^H y: the path's dot product for float64, a serial sum in index order of
// conj(x_r) y_r for complex128.
double inner(double const* x, double const* y, std::size_t n) { return dot_product(x, y, n); }
complex inner(complex const* x, complex const* y, std::size_t n) { return conjugated_dot(x, 1, y, n); }

// conj(w) v by the plain rule, as complex_product forms it from conj(w) =
// (a, -b) when no NaN pair comes out.
inline complex plain_conjugated_product(complex const& w, complex const& v) {
    double const a = w.real(), b = -w.imag();
    return {a * v.real() - b * v.imag(), a * v.imag() + b * v.real()};
}

// out[p] = inner(rows + p*ld, v, m) for p < count, several rows per pass over
// v; each sum keeps its own order, so every value is inner's. float64 takes
// the path's row dots; complex128 runs four serial sums side by side, each
// term by the plain product rule, and sums again by inner any that came out
// NaN: only a term whose two parts are NaN takes the recovering rule, and
// such a term makes the plain sum NaN.
void panel_inner_products(double const* rows, std::size_t ld, std::size_t count, double const* v, std::size_t m,
                          double* out) {
    kernels_in_force().row_dots(rows, ld, count, v, m, out);
}
void panel_inner_products(complex const* rows, std::size_t ld, std::size_t count, complex const* v, std::size_t m,
                          complex* out) {
    std::size_t p = 0;
    for (; p + 4 <= count; p += 4) {
        complex const* const r0 = rows + p * ld;
        complex const* const r1 = r0 + ld;
        complex const* const r2 = r1 + ld;
        complex const* const r3 = r2 + ld;
        complex s0(0.0, 0.0), s1(0.0, 0.0), s2(0.0, 0.0), s3(0.0, 0.0);
        for (std::size_t r = 0; r < m; ++r) {
            s0 += plain_conjugated_product(r0[r], v[r]);
            s1 += plain_conjugated_product(r1[r], v[r]);
            s2 += plain_conjugated_product(r2[r], v[r]);
            s3 += plain_conjugated_product(r3[r], v[r]);
        }
        complex const sums[4] = {s0, s1, s2, s3};
        for (std::size_t q = 0; q < 4; ++q) {
            bool const nan = std::isnan(sums[q].real()) || std::isnan(sums[q].imag());
            out[p + q] = nan ? inner(rows + (p + q) * ld, v, m) : sums[q];
        }
    }
    for (; p < count; ++p) out[p] = inner(rows + p * ld, v, m);
}

// Turns v into the unit reflector vector and returns the sub-diagonal value
// b it leaves behind, in the caller's scale: (I - 2 v v^H) v_old = b e_1.
double form_step_reflector(buffer<double>& v) { return householder_in_place(v); }
complex form_step_reflector(buffer<complex>& v) {
    double const tau = rescale_tiny(v);
    double const nu = scaled_norm(v.data(), v.size());
    complex const beta = complex_product(complex(nu, 0.0), -phase_of(v[0]));
    v[0] = v[0] - beta;
    double const mu = scaled_norm(v.data(), v.size());
    for (complex& value : v) value = value / complex(mu, 0.0);
    return beta / complex(tau, 0.0);
}

// w = 2 y - 2 alpha v, element by element, unfused.
void form_update_vector(double const* y, double alpha, double const* v, double* w, std::size_t m) {
    double const twice_alpha = alpha + alpha;
    for (std::size_t r = 0; r < m; ++r) w[r] = (y[r] + y[r]) - twice_alpha * v[r];
}
void form_update_vector(complex const* y, complex const& alpha, complex const* v, complex* w, std::size_t m) {
    complex const two(2.0, 0.0);
    complex const twice_alpha = complex_product(two, alpha);
    for (std::size_t r = 0; r < m; ++r) w[r] = complex_product(two, y[r]) - complex_product(twice_alpha, v[r]);
}

// The reduction of one matrix: its working storage and the panel loop.
template <class T>
class reduction {
public:
    reduction(buffer<T>& A, std::size_t n)
        : A_(A),
          n_(n),
          b_(n, T(0)),
          panel_rows_(2 * panel_steps * n),
          coefficients_(6 * panel_steps),
          packed_left_(2 * panel_steps * n),
          packed_right_(2 * panel_steps * n) {
        result_.reflectors.resize(n);
    }

    tridiagonal_reduction<T> run(buffer<double>& d, buffer<double>& e) {
        // Panels of steps first .. first + w - 1; the loop runs over steps
        // 1 .. n-1, so n = 0 and n = 1 have no panel at all.
        for (std::size_t first = 1; first < n_; first += panel_steps) {
            std::size_t const w = std::min(panel_steps, n_ - first);
            run_panel(first, w);
        }
        finish(d, e);
        return std::move(result_);
    }

private:
    // Row k of V and of W of the panel, stored interleaved (V_0, W_0, V_1,
    // ...) so that a sum over the panel's earlier steps in their order is one
    // multi-row update.
    T* V_row(std::size_t k) { return panel_rows_.data() + 2 * k * n_; }
    T* W_row(std::size_t k) { return panel_rows_.data() + (2 * k + 1) * n_; }

    // Row k of V and W is read only from its step's coordinate on, where a
    // reflecting step writes it whole and a skipped step zeroes it, so the
    // panel rows are never cleared as a whole.
    void run_panel(std::size_t first, std::size_t w) {
        next_column_ready_ = false;
        bool reflected = false;
        for (std::size_t k = 0; k < w; ++k) reflected = run_step(first + k, k, k + 1 < w) || reflected;
        // A panel whose steps were all skipped leaves V and W zero. Its
        // float64 product would only add (-0)(+0) = -0 to each element, which
        // changes none, so it is left out; a complex product's parts can
        // turn a -0 into +0, so it always runs.
        if (reflected || !std::is_same_v<T, double>) update_trailing(first + w - 1, w);
    }

    // Step i, row k of the panel; `next_in_panel` when step i+1 belongs to
    // the same panel. Returns whether the step reflected (was not skipped).
    bool run_step(std::size_t i, std::size_t k, bool next_in_panel) {
        std::size_t const n = n_;
        std::size_t const m = n - i;
        T* const a = A_.data();

        // Column i-1 from the diagonal down, brought up to date with the
        // panel's earlier steps.
        buffer<T> x = next_column_ready_ ? std::move(next_column_) : caught_up_column(i, k);
        next_column_ready_ = false;
        a[(i - 1) * n + (i - 1)] = x[0];

        buffer<T> v(x.begin() + 1, x.end());
        if (m < 2 || scaled_norm(v.data() + 1, m - 1) == 0.0) {
            b_[i - 1] = v[0];
            std::fill(V_row(k) + i, V_row(k) + n, T(0));
            std::fill(W_row(k) + i, W_row(k) + n, T(0));
            return false;
        }
        b_[i - 1] = form_step_reflector(v);

        // y = (A_t - sum_j (V_j W_j^H + W_j V_j^H)) v on coordinates i..n-1,
        // A_t the trailing matrix as the last panel left it. The product's
        // threads also take the panel's correction of y and, when step i+1
        // follows in this panel, gather its column and catch it up with
        // steps 0..k-1 of the panel; only step k's own terms come after.
        buffer<T> y(m);
        if (next_in_panel) next_column_.resize(m);
        hermitian_product(a + i * n + i, n, m, v.data(), y.data(), product_workspace_,
                          step_hooks(i, k, v.data(), y.data(), next_in_panel));

        // H A H = A - v w^H - w v^H with w = 2 y - 2 (v^H y) v.
        T const alpha = inner(v.data(), y.data(), m);
        std::copy(v.begin(), v.end(), V_row(k) + i);
        form_update_vector(y.data(), alpha, v.data(), W_row(k) + i, m);
        result_.reflectors[i] = std::move(v);
        if (next_in_panel) {
            T const last[2] = {conjugate(W_row(k)[i]), conjugate(V_row(k)[i])};
            subtract_rows(next_column_.data(), last, V_row(k) + i, n, 2, m);
            next_column_ready_ = true;
        }
        return true;
    }

    // Column i-1 of A from the diagonal down, less the panel's first k
    // steps: x -= conj(W_j[i-1]) V_j, then x -= conj(V_j[i-1]) W_j, for j in
    // order.
    buffer<T> caught_up_column(std::size_t i, std::size_t k) {
        std::size_t const n = n_;
        buffer<T> x(n - i + 1);
        for (std::size_t r = 0; r < x.size(); ++r) x[r] = A_[(i - 1 + r) * n + (i - 1)];
        T* const coef = coefficients_.data();
        for (std::size_t j = 0; j < k; ++j) {
            coef[2 * j] = conjugate(W_row(j)[i - 1]);
            coef[2 * j + 1] = conjugate(V_row(j)[i - 1]);
        }
        subtract_rows(x.data(), coef, panel_rows_.data() + (i - 1), n, 2 * k, x.size());
        return x;
    }

    // The work step i (row k) adds to its Hermitian product. Beside the row
    // blocks the caller takes the correction coefficients W_j^H v and
    // V_j^H v, and gathers step i+1's column (rows i.. of column i, which
    // the product only reads) and catches it up with the steps before k, each
    // element as caught_up_column would; after each strip of y is summed, the
    // strip gets y -= (W_j^H v) V_j, then y -= (V_j^H v) W_j, for j in order.
    // Every element thus sees the same operations in the same order as when
    // the whole vector is done at once.
    hermitian_product_hooks step_hooks(std::size_t i, std::size_t k, T const* v, T* y, bool gather) {
        std::size_t const n = n_;
        std::size_t const m = n - i;
        T* const y_coef = coefficients_.data();
        T* const x_coef = coefficients_.data() + 2 * panel_steps;
        for (std::size_t j = 0; j < k && gather; ++j) {
            x_coef[2 * j] = conjugate(W_row(j)[i]);
            x_coef[2 * j + 1] = conjugate(V_row(j)[i]);
        }
        T const* const rows = panel_rows_.data() + i;
        T* const next = gather ? next_column_.data() : nullptr;
        T const* const column = A_.data() + i * n + i;
        hermitian_product_hooks hooks;
        hooks.beside = [this, i, k, v, m, y_coef, x_coef, rows, next, column] {
            // The rows run V_0, W_0, V_1, ...; the coefficients pair W_j^H v
            // first, then V_j^H v.
            T* const dots = coefficients_.data() + 4 * panel_steps;
            panel_inner_products(rows, n_, 2 * k, v, m, dots);
            for (std::size_t j = 0; j < k; ++j) {
                y_coef[2 * j] = dots[2 * j + 1];
                y_coef[2 * j + 1] = dots[2 * j];
            }
            if (next == nullptr) return;
            std::size_t const n = n_;
            for (std::size_t r = 0; r < m; ++r) next[r] = column[r * n];
            subtract_rows(next, x_coef, rows, n, 2 * k, m);
        };
        hooks.after_strip = [=](std::size_t j0, std::size_t j1) {
            subtract_rows(y + j0, y_coef, rows + j0, n, 2 * k, j1 - j0);
        };
        // 2k terms per element; a complex term takes four float64
        // multiply-adds, as in the product's own count.
        hooks.strip_cost = 2 * k * (std::is_same_v<T, double> ? 1 : 4);
        return hooks;
    }

    // A[L..n-1][L..n-1] -= sum_k (V_k W_k^H + W_k V_k^H) on its lower
    // trapezoid, as one product P B of inner dimension 2w.
    void update_trailing(std::size_t L, std::size_t w) {
        std::size_t const n = n_;
        std::size_t const R = n - L;
        std::size_t const depth = 2 * w;
        T* const P = packed_left_.data();
        T* const B = packed_right_.data();
        // In blocks of coordinates over the pool: P's rows are the panel
        // rows turned, V's then W's, through the tiled transpose; B's columns
        // are plain copies.
        auto const negated = [](T const& x) { return -x; };
        parallel_for(blocks_of(R, packing_block), packing_block * 2 * depth * packing_element_cost, [&](std::size_t b) {
            std::size_t const t0 = b * packing_block;
            std::size_t const count = std::min(packing_block, R - t0);
            transpose_into(V_row(0) + L + t0, 2 * n, w, count, P + t0 * depth, depth, negated);
            transpose_into(W_row(0) + L + t0, 2 * n, w, count, P + t0 * depth + w, depth, negated);
            for (std::size_t k = 0; k < w; ++k) {
                T const* const W = W_row(k) + L + t0;
                T const* const V = V_row(k) + L + t0;
                T* const B_W = B + k * R + t0;
                T* const B_V = B + (w + k) * R + t0;
                for (std::size_t c = 0; c < count; ++c) B_W[c] = conjugate(W[c]);
                for (std::size_t c = 0; c < count; ++c) B_V[c] = conjugate(V[c]);
            }
        });
        T* const corner = A_.data() + L * n + L;
        auto const product = [&](trailing_piece const& p) {
            gemm<T>(p.rows, p.cols, depth, P + p.row0 * depth, depth, B + p.col0, R, corner + p.row0 * n + p.col0, n);
        };
        std::vector<trailing_piece> const pieces = trailing_pieces<T>(R, depth);
        if (pieces.empty()) {
            for (std::size_t off = 0; off < R; off += trailing_chunk_rows)
                product({off, std::min(trailing_chunk_rows, R - off), 0, std::min(R, off + trailing_chunk_rows)});
            return;
        }
        std::size_t work = 0;
        for (trailing_piece const& p : pieces) work += p.rows * p.cols * depth;
        parallel_for(pieces.size(), work / pieces.size(), [&](std::size_t q) { product(pieces[q]); });
    }

    void finish(buffer<double>& d, buffer<double>& e) {
        std::size_t const n = n_;
        for (std::size_t c = 0; c < n; ++c) d[c] = real_part(A_[c * n + c]);
        for (std::size_t c = 0; c + 1 < n; ++c) e[c] = sub_diagonal_value(b_[c]);
        if (n > 0) e[n - 1] = 0.0;
        result_.phases.resize(n);
        if (n > 0) result_.phases[0] = T(1);
        for (std::size_t c = 0; c + 1 < n; ++c) result_.phases[c + 1] = next_phase(result_.phases[c], b_[c]);
    }

    static double sub_diagonal_value(double b) { return b; }
    static double sub_diagonal_value(complex const& b) { return std::abs(b); }
    static double next_phase(double, double) { return 1.0; }
    static complex next_phase(complex const& phase, complex const& b) {
        return complex_product(phase, std::conj(phase_of(b)));
    }

    buffer<T>& A_;
    std::size_t n_;
    buffer<T> b_;  // complex sub-diagonal values b_0 .. b_{n-2}
    // The panel's reflectors V_k and update vectors W_k at their true
    // coordinates, zeros before.
    buffer<T> panel_rows_;
    // Coefficients of the multi-row updates: of the column or of y, and of
    // the next column caught up beside y; then the panel rows' products
    // with v in row order.
    buffer<T> coefficients_;
    buffer<T> next_column_;  // step i+1's column, gathered during step i
    bool next_column_ready_ = false;
    buffer<T> packed_left_;
    buffer<T> packed_right_;
    buffer<T> product_workspace_;
    tridiagonal_reduction<T> result_;
};

}  // namespace

template <class T>
tridiagonal_reduction<T> tridiagonalize(buffer<T>& A, std::size_t n, buffer<double>& d, buffer<double>& e) {
    return reduction<T>(A, n).run(d, e);
}

template tridiagonal_reduction<double> tridiagonalize<double>(buffer<double>&, std::size_t, buffer<double>&,
                                                              buffer<double>&);
template tridiagonal_reduction<complex> tridiagonalize<complex>(buffer<complex>&, std::size_t, buffer<double>&,
                                                                buffer<double>&);

}  // namespace veldra::detail
